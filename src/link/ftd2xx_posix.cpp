/*
 * Binds the library hooks to dlopen, dlsym and dlclose; RTLD_NOW resolves all symbols at load, so
 * unresolved imports fail there.
 */
#include <dlfcn.h>

#include "link/ftd2xx.h"

namespace nc {

const char* const kD2xxLibraryName = "libftd2xx.so";

namespace detail {
void* OsLoadLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void* OsFindFunction(void* library, const char* name) { return dlsym(library, name); }
void OsFreeLibrary(void* library) { dlclose(library); }
}  // namespace detail

}  // namespace nc
