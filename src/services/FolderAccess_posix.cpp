#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "automation/DriverError.h"
#include "services/FolderAccess.h"

namespace nc {

void OpenFolderToEveryone(const std::string& path) {
  const auto isLink = [](const std::string& part) {
    struct stat st;
    return ::lstat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  if (PathPassesThroughLink(path, isLink)) throw DriverError("The log folder lies behind a link: " + path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw DriverError("Cannot open the log folder: " + path);
  struct stat st;
  const bool owned = ::fstat(fd, &st) == 0 && (st.st_uid == 0 || st.st_uid == ::geteuid());
  if (owned) ::fchmod(fd, 0777);
  ::close(fd);
  if (!owned) throw DriverError("The log folder belongs to another user: " + path);
}

}  // namespace nc
