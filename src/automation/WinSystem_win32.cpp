/*
 * Converts text between the program's UTF-8 and the wide UTF-16 text of the Windows API, and
 * between wide text and the process's ANSI code page. It also checks that an open handle and its
 * name both name a plain file or folder, and finds the module this code is linked into and its
 * file name. The conversion pairs mirror each other, and each returns an empty string for empty or
 * unconvertible input.
 */
#include "automation/WinSystem_win32.h"

#include "automation/TextConversion.h"

namespace nc::win {

// On Windows wchar_t is 16 bits, so each UTF-16 unit copies straight into the wide string.
std::wstring Wide(const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string Utf8(const wchar_t* text, std::size_t length) {
  if (!text) return std::string();
  return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
}

std::string Utf8(const std::wstring& wide) { return Utf8(wide.data(), wide.size()); }

std::wstring WideFromAnsi(const std::string& ansi) {
  if (ansi.empty()) return std::wstring();
  // A first call with no buffer only asks for the needed length; zero or less means the text could
  // not be converted, which gives an empty result.
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], n);
  return wide;
}

std::string AnsiFromWide(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string ansi(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &ansi[0], n, nullptr, nullptr);
  return ansi;
}

// The check fails when the handle's information cannot be read. A name whose attributes cannot be
// read, for example because it no longer exists, does not fail it; only a reparse point seen
// through the name does.
bool IsPlainObject(HANDLE handle, const std::wstring& name, bool folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  const bool isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD named = GetFileAttributesW(name.c_str());
  return isFolder == folder && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         (named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
}

HMODULE CurrentModule() {
  // Any address inside this function lies in the module it was linked into.
  HMODULE module = nullptr;
  // With the unchanged-refcount flag, the handle needs no FreeLibrary. If the call fails, module
  // stays nullptr.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&CurrentModule), &module);
  return module;
}

std::wstring ModuleFileName(HMODULE module) {
  // A cut-off name fills the buffer exactly: grow it until the name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    // A result equal to the buffer size means the name was cut off. For example, 260 characters in
    // a 260-slot buffer doubles the buffer to 520 and tries again.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return std::wstring();  // longer than any Windows path
    path.resize(path.size() * 2);
  }
}

}  // namespace nc::win
