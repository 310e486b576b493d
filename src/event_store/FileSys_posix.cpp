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

std::string LastSystemError() { return std::strerror(errno); }

bool ForceDirectories(const std::string& folder, std::string& error) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return true;
  for (size_t i = 1; i <= path.size(); ++i) {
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

namespace {
bool MayWrite();
}

bool PutFileInPlace(const std::string& from, const std::string& to, std::string& error) {
  if (!MayWrite() || ::rename(from.c_str(), to.c_str()) != 0) {
    error = to + ": " + LastSystemError();
    return false;
  }
  return true;
}

// rename(2) replaces in one step: nothing is ever moved aside here.
void RestoreReplaced(const std::string&) {}

bool TOsFile::IsAt(const std::string& path) {
  struct stat mine, named;
  return ::fstat(fd_, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

bool TOsFile::Open(const std::string& path, bool createNew, std::string& error) {
  Close();
  const int flags = O_RDWR | O_CLOEXEC | (createNew ? O_CREAT | O_EXCL : 0);
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    error = path + ": " + LastSystemError();
    return false;
  }
  return true;
}

void TOsFile::Close() {
  if (fd_ >= 0) ::close(fd_);  // releases the open file description's locks
  fd_ = -1;
}

bool TOsFile::IsOpen() const { return fd_ >= 0; }

bool TOsFile::ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd_, static_cast<char*>(data) + got, size - got,
                              static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  TFileIoCounts& counts = FileIoCounts();
  ++counts.Reads;
  counts.ReadBytes += got;
  return true;
}

namespace {
bool MayWrite() {
  std::int64_t& left = FileWritesLeft();
  if (left == 0) {
    errno = EIO;
    return false;
  }
  if (left > 0) --left;
  return true;
}
}  // namespace

bool TOsFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (!MayWrite()) {
    if (FileTornStop() && size > 1) {
      FileTornStop() = false;
      const ssize_t n = ::pwrite(fd_, data, size / 2, static_cast<off_t>(offset));
      (void)n;
      errno = EIO;
    }
    return false;
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, static_cast<const char*>(data) + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  TFileIoCounts& counts = FileIoCounts();
  ++counts.Writes;
  counts.WrittenBytes += done;
  return true;
}

bool TOsFile::Size(std::uint64_t& size) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool TOsFile::Truncate(std::uint64_t size) { return MayWrite() && ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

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
  return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

void TOsFile::Unlock(TLockSlot slot) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + static_cast<off_t>(slot);
  fl.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

}  // namespace nc
