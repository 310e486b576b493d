// The little the event store needs from the operating system: one read-write file with
// positioned I/O and two advisory lock slots, folders and renames.
// Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "automation/uPaths.h"

namespace nc {

// Creates the folder and every missing parent; false (and the reason) when it cannot.
bool ForceDirectories(const std::string& folder, std::string& error);
bool RemoveFile(const std::string& path);
// Renames without replacing an existing file.
bool RenameFile(const std::string& from, const std::string& to, std::string& error);
// Puts a complete file in place of another in one step, so that whoever opens `to`
// finds either the old file or the new one, never a mix. Where the system cannot
// replace a file that is open, the old one is first moved to `to` + ".old" (see
// RestoreReplaced). Counts as a write for FileWritesLeft.
bool PutFileInPlace(const std::string& from, const std::string& to, std::string& error);
// After a stop between the two renames of such a replacement: puts the old file back.
void RestoreReplaced(const std::string& path);

// Lock slots: byte ranges far beyond any data, so that locking never stands in the
// way of reading or writing the file itself.
enum class TLockSlot { Use = 0, Write = 1 };

class TOsFile {
 public:
  TOsFile() = default;
  ~TOsFile() { Close(); }
  TOsFile(const TOsFile&) = delete;
  TOsFile& operator=(const TOsFile&) = delete;

  // Opens an existing file for reading and writing; with createNew the file must not
  // exist yet and is created.
  bool Open(const std::string& path, bool createNew, std::string& error);
  void Close();
  // Exchanges the open files (and their locks) of two objects.
  void Swap(TOsFile& other) noexcept {
#ifdef _WIN32
    std::swap(handle_, other.handle_);
    std::swap(held_, other.held_);
    std::swap(heldExclusive_, other.heldExclusive_);
#else
    std::swap(fd_, other.fd_);
#endif
  }
  bool IsOpen() const;

  // Reads up to size bytes; got tells how many were there.
  bool ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t& got);
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  bool Size(std::uint64_t& size);
  bool Truncate(std::uint64_t size);
  // Whether the open file is still the one the path names (a replacement put another
  // file under the name since it was opened).
  bool IsAt(const std::string& path);

  // Takes a lock slot without waiting; false when another user holds a conflicting
  // lock. A shared slot held here may be turned exclusive by asking again.
  bool TryLock(TLockSlot slot, bool exclusive);
  void Unlock(TLockSlot slot);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
  bool held_[2] = {false, false};
  bool heldExclusive_[2] = {false, false};
#else
  int fd_ = -1;
#endif
};

// Text of the last operating-system error.
std::string LastSystemError();

// Reads and writes made through TOsFile by the calling thread, so that a test can tell
// how much of a file an operation touches.
struct TFileIoCounts {
  std::uint64_t Reads = 0, ReadBytes = 0, Writes = 0, WrittenBytes = 0;
};
TFileIoCounts& FileIoCounts();

// For tests of what a crash leaves: how many more writes (and truncations) by this
// thread succeed; after them every one fails, as if the machine had stopped there.
// Negative: no limit.
std::int64_t& FileWritesLeft();
// With FileWritesLeft: when set, the first write that finds none left puts down the
// first half of its bytes before it fails, as a write cut off by a power loss; then the
// flag clears itself.
bool& FileTornStop();

}  // namespace nc
