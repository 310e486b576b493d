// The module's own path, version resource and the shell's data folders.
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "automation/WinSystem_win32.h"
#include "automation/ModuleInfo.h"
#include "automation/Paths.h"

namespace nc {
namespace {

bool ShellFolder(int csidl, std::string& out) {
  wchar_t path[MAX_PATH] = {};
  // CSIDL_FLAG_CREATE creates the folder when it is missing; an empty path counts as a failure.
  if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path)) || !path[0])
    return false;
  out = win::Utf8(path);
  return true;
}

}  // namespace

FileVersionInfo FileVersion(const std::string& path) {
  FileVersionInfo v;
  const std::wstring file = win::Wide(path.empty() ? ModulePath() : path);
  DWORD ignored = 0;
  // A size of zero means the file has no version resource, and the version stays all zeros.
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return v;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return v;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // "\\" asks for the fixed-size root block; a block shorter than the structure is refused rather
  // than read.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || !fixed ||
      len < sizeof(VS_FIXEDFILEINFO))
    return v;
  // Each 32-bit field packs two parts, high word first: MS holds major and minor, LS holds release
  // and build.
  v.major = HIWORD(fixed->dwFileVersionMS);
  v.minor = LOWORD(fixed->dwFileVersionMS);
  v.release = HIWORD(fixed->dwFileVersionLS);
  v.build = LOWORD(fixed->dwFileVersionLS);
  return v;
}

std::string ModulePath() {
  return win::Utf8(win::ModuleFileName(win::CurrentModule()));
}

std::string CommonDataFolder() {
  std::string folder;
  // The all-users folder is tried first, then the current user's.
  if (!ShellFolder(CSIDL_COMMON_APPDATA, folder) && !ShellFolder(CSIDL_APPDATA, folder))
    folder = ExtractFilePath(ModulePath());  // neither shell folder: the module's own
  return IncludeTrailingPathDelimiter(folder);
}

}  // namespace nc
