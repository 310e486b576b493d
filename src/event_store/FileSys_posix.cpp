#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "event_store/FileSys.h"

namespace nc {

namespace {
constexpr off_t kLockBase = 0x7FFFFFF0;
}

// The open file description: its locks go with it.
struct TOsFile::THandle {
  int fd = -1;
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~THandle() { Close(); }
};

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to, std::string& error) {
  // link + unlink: never replaces an existing file. Where the file system has no hard
  // links, a plain rename after making sure the name is free.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return true;
    error = LastSystemError();
    return false;
  }
  if (errno == EEXIST) {
    error = to + ": " + LastSystemError();
    return false;
  }
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0 || ::rename(from.c_str(), to.c_str()) != 0) {
    error = to + ": " + LastSystemError();
    return false;
  }
  return true;
}

bool PutFileInPlace(const std::string& from, const std::string& to, std::string& error) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    error = to + ": " + LastSystemError();
    return false;
  }
  return true;
}

// rename(2) replaces in one step: nothing is ever moved aside here.
void RestoreReplaced(const std::string&) {}

TOsFile::TOsFile() : handle_(std::make_unique<THandle>()) {}
TOsFile::~TOsFile() = default;

bool TOsFile::IsAt(const std::string& path) {
  struct stat mine, named;
  return ::fstat(handle_->fd, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

namespace {
// Never through a link, and only a regular file: a link planted in the folder must not
// make the store write over whatever it points at.
int OpenRegular(const std::string& path, int flags, std::string& error) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    error = path + ": " + LastSystemError();
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

bool TOsFile::Open(const std::string& path, bool createNew, std::string& error) {
  Close();
  handle_->fd = OpenRegular(path, O_RDWR | (createNew ? O_CREAT | O_EXCL : 0), error);
  return handle_->fd >= 0;
}

bool TOsFile::OpenReadOnly(const std::string& path, std::string& error) {
  Close();
  handle_->fd = OpenRegular(path, O_RDONLY, error);
  return handle_->fd >= 0;
}

void TOsFile::Close() { handle_->Close(); }

bool TOsFile::ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(handle_->fd, static_cast<char*>(data) + got, size - got,
                              static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool TOsFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(handle_->fd, static_cast<const char*>(data) + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool TOsFile::Size(std::uint64_t& size) {
  struct stat st;
  if (::fstat(handle_->fd, &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool TOsFile::Truncate(std::uint64_t size) { return ::ftruncate(handle_->fd, static_cast<off_t>(size)) == 0; }

// Open-file-description locks: they belong to this open file, so two opens in one
// process exclude each other as two processes do, and a shared lock turns exclusive
// atomically.
bool TOsFile::TryLock(TLockSlot slot, bool exclusive) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + static_cast<off_t>(slot);
  fl.l_len = 1;
  return ::fcntl(handle_->fd, F_OFD_SETLK, &fl) == 0;
}

void TOsFile::Unlock(TLockSlot slot) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + static_cast<off_t>(slot);
  fl.l_len = 1;
  ::fcntl(handle_->fd, F_OFD_SETLK, &fl);
}

}  // namespace nc
