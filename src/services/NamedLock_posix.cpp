// Stand-in for named mutexes: a lock file per name in a runtime folder, held with an
// exclusive flock. The lock lives exactly as long as the holder keeps the file open,
// so a crashed holder never leaves a stale lock behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "services/NamedLock.h"

namespace nc::detail {
namespace {

std::string LockFolder() {
  if (const char* dir = std::getenv("NC5000_LOCK_DIR"); dir && *dir) return dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
    return std::string(run) + "/nc5000-locks";
  return "/tmp/nc5000-locks-" + std::to_string(getuid());
}

// Names may hold any character (Windows allows "\" in them): escape what a file name
// cannot carry. Letter case is kept, as Windows keeps it.
std::string LockPath(const std::string& name) {
  std::string file;
  for (unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '{' || c == '}' || c == '-' ||
                       c == '_' || c == '.';
    if (plain) {
      file += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      file += buf;
    }
  }
  if (file.empty() || file == "." || file == "..") file = "%" + file;
  return LockFolder() + "/" + file;
}

// The folder is the user's own, 0700, and no link: in a shared place such as /tmp another
// user could otherwise make it first and take or redirect every lock.
bool UsableLockFolder(const std::string& folder) {
  ::mkdir(folder.c_str(), 0700);
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

// The open lock file: closing it gives the lock back.
struct OsLockObject {
  int fd;
  explicit OsLockObject(int file) : fd(file) {}
  OsLockObject(const OsLockObject&) = delete;
  OsLockObject& operator=(const OsLockObject&) = delete;
  ~OsLockObject() { ::close(fd); }
};

void OsLockClose::operator()(OsLockObject* lock) const noexcept { delete lock; }

LockCreateResult OsCreateLock(const std::string& name, OsLock& lock) {
  lock.reset();
  if (!UsableLockFolder(LockFolder())) return LockCreateResult::AccessDenied;
  const int fd = ::open(LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno == EACCES ? LockCreateResult::AccessDenied : LockCreateResult::Failed;
  lock.reset(new OsLockObject(fd));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockCreateResult::Created;
  return errno == EWOULDBLOCK ? LockCreateResult::AlreadyExists : LockCreateResult::Failed;
}

bool OsLockExists(const std::string& name) {
  if (!UsableLockFolder(LockFolder())) return true;  // as Windows answers a lock it may not open
  const int fd = ::open(LockPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == EACCES;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace nc::detail
