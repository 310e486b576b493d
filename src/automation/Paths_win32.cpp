/*
 * Windows forms of the platform-dependent path operations, turning UTF-8 names into wide ones
 * through win::Wide: appending to a file opened by its own name, system error text from
 * FormatMessageW, and creating each missing level of a folder path after its drive or share
 * prefix.
 */
#include <windows.h>

#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"
#include "automation/Paths.h"

namespace nc {

bool AppendToRegularFile(const std::string& path, const std::string& bytes) {
  // The name itself, not what a link there points at.
  const std::wstring name = win::Wide(path);
  // FILE_APPEND_DATA without plain write access puts every write at the end, OPEN_ALWAYS creates a
  // missing file, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target.
  const win::unique_hfile file(CreateFileW(name.c_str(), FILE_APPEND_DATA,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                           nullptr));
  if (!file || !win::IsPlainObject(file.get(), name, false)) return false;
  DWORD written = 0;
  // One WriteFile call: a short write counts as failure.
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

std::string LastSystemError() {
  const DWORD code = GetLastError();
  win::unique_hlocal<wchar_t*> text;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
  std::string out;
  if (n != 0 && text) {
    out = win::Utf8(text.get(), n);
    // System texts end with a line break and sometimes a space; both are trimmed.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
      out.pop_back();
  }
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

bool ForceDirectories(const std::string& folder, std::string& error) {
  std::string path = folder;
  while (path.size() > 1 && IsPathDelim(path.back())) path.pop_back();
  if (path.empty()) return true;
  // Skip a drive ("C:") or a UNC server and share ("\\server\share").
  size_t start = 0;
  // For "C:\a\b", start is 2 and the first prefix tried is "C:\a", so the drive root is never
  // created.
  if (path.size() >= 2 && path[1] == ':') start = 2;
  if (path.size() >= 2 && IsPathDelim(path[0]) && IsPathDelim(path[1])) {
    size_t seps = 0;
    // The loop stops one past the second delimiter after the leading pair: for "\\srv\share\d" the
    // only prefix tried is the whole path, and the server and share are never created.
    for (start = 2; start < path.size() && seps < 2; ++start)
      if (IsPathDelim(path[start])) ++seps;
  }
  for (size_t i = start + 1; i <= path.size(); ++i) {
    if (i != path.size() && !IsPathDelim(path[i])) continue;
    const std::string part = path.substr(0, i);
    // Access denied is passed over like an existing level; the attribute check below decides
    // whether the full path ended up a folder.
    if (!CreateDirectoryW(win::Wide(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
        GetLastError() != ERROR_ACCESS_DENIED) {
      error = part + ": " + LastSystemError();
      return false;
    }
  }
  const DWORD attr = GetFileAttributesW(win::Wide(path).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = path + ": " + LastSystemError();
    return false;
  }
  return true;
}

}  // namespace nc
