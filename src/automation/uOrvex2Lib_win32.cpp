// The module's own path, version resource and the shell's data folders.
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "automation/uOrvex2Lib.h"
#include "automation/uPaths.h"
#include "automation/uTextConv.h"

namespace nc {
namespace {

// Reads up to the terminating null of the wide text.
std::string FromWide(const wchar_t* text) {
  return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text)));
}

std::wstring ToWide(const std::string& text) {
  const std::u16string w = Utf8ToUtf16(text);
  return std::wstring(w.begin(), w.end());
}

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

bool ShellFolder(int csidl, std::string& out) {
  wchar_t path[MAX_PATH] = {};
  // CSIDL_FLAG_CREATE asks the shell to create the folder when it is missing. An empty path counts
  // as failure, just like a failed call.
  if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path)) || !path[0])
    return false;
  out = FromWide(path);
  return true;
}

}  // namespace

// Any failure leaves all four fields at zero. Major and minor are the high and low words of the
// most significant version half, and release and build are those of the least significant half.
FileVersionInfo FileVersion(const std::string& path) {
  FileVersionInfo v;
  const std::wstring file = ToWide(path.empty() ? ModulePath() : path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return v;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return v;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // The root block "\\" holds the fixed file info; a shorter block than that structure is treated
  // as absent.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || !fixed ||
      len < sizeof(VS_FIXEDFILEINFO))
    return v;
  v.major = HIWORD(fixed->dwFileVersionMS);
  v.minor = LOWORD(fixed->dwFileVersionMS);
  v.release = HIWORD(fixed->dwFileVersionLS);
  v.build = LOWORD(fixed->dwFileVersionLS);
  return v;
}

std::string ModulePath() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
  // A name that fills all MAX_PATH slots comes back with n equal to MAX_PATH. The extra slot then
  // keeps the text null-terminated.
  path[n < MAX_PATH ? n : MAX_PATH] = 0;
  return FromWide(path);
}

std::string CommonDataFolder() {
  std::string folder;
  // The all-users folder is tried first, then the current user's, then the module's own folder.
  if (!ShellFolder(CSIDL_COMMON_APPDATA, folder) && !ShellFolder(CSIDL_APPDATA, folder))
    folder = ExtractFilePath(ModulePath());  // neither shell folder: the module's own
  return IncludeTrailingPathDelimiter(folder);
}

}  // namespace nc
