/*
 * POSIX forms of the platform-dependent path operations: errno text, appending to a file without
 * following a final link, and creating each missing level of a folder path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "automation/Paths.h"

namespace nc {

std::string LastSystemError() { return std::strerror(errno); }

bool AppendToRegularFile(const std::string& path, const std::string& bytes) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_APPEND places each write at
  // the current end.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried; a zero-byte write ends the loop as a failure rather than
    // spinning.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

bool ForceDirectories(const std::string& folder, std::string& error) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return true;
  // Each '/' and the end close a prefix to create: "/a/b" tries "/a", then "/a/b"; EEXIST passes,
  // so existing levels are fine.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = part + ": " + LastSystemError();
      return false;
    }
  }
  struct stat st;
  // EEXIST also comes back for a plain file, so this last check confirms that the path is a
  // folder.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = path + ": not a folder";
    return false;
  }
  return true;
}

}  // namespace nc
