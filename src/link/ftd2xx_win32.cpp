#include <windows.h>

#include <string>

#include "automation/WinSystem_win32.h"
#include "link/ftd2xx.h"

namespace nc {

const char* const kD2xxLibraryName = "ftd2xx.dll";

namespace {

// The folder part of a full file name, with its delimiter; "" without one.
std::wstring FolderOf(const std::wstring& file) {
  const std::size_t at = file.find_last_of(L"\\/");
  return at == std::wstring::npos ? std::wstring() : file.substr(0, at + 1);
}

}  // namespace

namespace detail {

// Only from folders an administrator controls: the system folder (where FTDI's installer
// puts it), the host program's folder and the driver's own, in that order; never the
// host's current folder or PATH, where anyone may plant a DLL that would then run inside
// the host. Full paths: search flags with a bare name do not work everywhere, and
// changing the process's DLL folders would change them for the whole host.
void* OsLoadLibrary(const char* name) {
  const std::wstring file = win::Wide(name);
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring folders[] = {
      length > 0 && length < MAX_PATH ? std::wstring(system, length) + L"\\" : std::wstring(),
      FolderOf(win::ModuleFileName(nullptr)),
      FolderOf(win::ModuleFileName(win::CurrentModule())),
  };
  for (const std::wstring& folder : folders) {
    if (folder.empty()) continue;
    const std::wstring path = folder + file;
    // Its own imports are looked for beside it and in the system folder only, not in
    // the current folder or PATH either.
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Windows 7 without its DLL-folder update knows no such flags: there the imports are
    // looked for beside it first, as that system can.
    if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
      library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library != nullptr) return reinterpret_cast<void*>(library);
  }
  return nullptr;
}

void* OsFindFunction(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void OsFreeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace detail

}  // namespace nc
