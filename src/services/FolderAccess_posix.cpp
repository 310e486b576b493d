/*
 * Grants everyone access to a log folder after ruling out links. PathPassesThroughLink asks lstat
 * about each folder along the path, and realpath records where the folder must be. The folder
 * opened afterwards must resolve through /proc/self/fd to that same place. Only a folder owned by
 * root or the effective user is made mode 0777.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "automation/DriverError.h"
#include "services/FolderAccess.h"

namespace nc {

namespace {
// Where an open folder really is, every link resolved.
std::string FinalPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX + 1];
  // readlink writes no terminator; an empty result never equals the realpath result, so the caller
  // throws.
  const ssize_t n = ::readlink(link, target, PATH_MAX);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}
}  // namespace

namespace detail {

void OpenFolderToEveryone(const std::string& path, const std::function<void()>& afterCheck) {
  const auto isLink = [](const std::string& part) {
    struct stat st;
    return ::lstat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  if (PathPassesThroughLink(path, isLink)) throw DriverError("The log folder lies behind a link: " + path);
  // No link along it: its final path is the path itself, made absolute and plain.
  char checked[PATH_MAX + 1];
  if (::realpath(path.c_str(), checked) == nullptr) throw DriverError("Cannot open the log folder: " + path);
  afterCheck();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw DriverError("Cannot open the log folder: " + path);
  // A link swapped in during afterCheck moves the handle's final path away from the one realpath
  // gave.
  if (FinalPath(fd) != checked) {
    ::close(fd);
    throw DriverError("The log folder lies behind a link: " + path);
  }
  struct stat st;
  const bool owned = ::fstat(fd, &st) == 0 && (st.st_uid == 0 || st.st_uid == ::geteuid());
  if (owned) ::fchmod(fd, 0777);
  ::close(fd);
  if (!owned) throw DriverError("The log folder belongs to another user: " + path);
}

}  // namespace detail

}  // namespace nc
