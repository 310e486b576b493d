#include "services/FolderAccess.h"

namespace nc {

namespace {
// Both delimiters, whatever the platform: a Windows path is read the same anywhere.
bool IsDelim(char c) { return c == '/' || c == '\\'; }
}  // namespace

void OpenFolderToEveryone(const std::string& path) { detail::OpenFolderToEveryone(path, [] {}); }

bool PathPassesThroughLink(const std::string& path, const std::function<bool(const std::string&)>& isLink) {
  std::size_t start = 0;
  // "C:\" or "\\server\share\" is where the path starts, not a folder along it.
  if (path.size() >= 2 && path[1] == ':') start = 2;
  if (path.size() >= 2 && IsDelim(path[0]) && IsDelim(path[1])) {
    int delimiters = 0;
    for (start = 2; start < path.size() && delimiters < 2; ++start)
      if (IsDelim(path[start])) ++delimiters;
  }
  for (std::size_t i = start + 1; i <= path.size(); ++i) {
    if (i != path.size() && !IsDelim(path[i])) continue;
    if (IsDelim(path[i - 1])) continue;  // "//" or a trailing delimiter
    if (isLink(path.substr(0, i))) return true;
  }
  return false;
}

}  // namespace nc
