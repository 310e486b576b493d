/*
 * Creates a folder and each missing parent with POSIX mkdir, one path prefix at a time, then
 * checks that the whole path is a directory.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "automation/uPaths.h"

namespace nc {

std::string LastSystemError() { return std::strerror(errno); }

bool ForceDirectories(const std::string& folder, std::string& error) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return true;
  for (size_t i = 1; i <= path.size(); ++i) {
    // Only prefixes ending before a slash, and the whole path, are made: for "/a/b" these are "/a"
    // then "/a/b".
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = part + ": " + LastSystemError();
      return false;
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = path + ": not a folder";
    return false;
  }
  return true;
}

}  // namespace nc
