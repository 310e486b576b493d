#include <windows.h>

#include "link/ftd2xx.h"

namespace nc {

const char* const kD2xxLibraryName = "ftd2xx.dll";

namespace detail {
void* OsLoadLibrary(const char* name) { return reinterpret_cast<void*>(LoadLibraryA(name)); }
void* OsFindFunction(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void OsFreeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
}  // namespace detail

}  // namespace nc
