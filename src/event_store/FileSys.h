// The little the event store needs from the operating system: one read-write file with
// positioned I/O and two advisory lock slots, renames, the clock, and a file system that
// opens such files and stands for the rest, so that a test can put its own layer between
// the store and the system.
// Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "automation/DateTime.h"
#include "automation/Paths.h"

namespace nc {

bool RemoveFile(const std::string& path);
// Renames without replacing an existing file.
bool RenameFile(const std::string& from, const std::string& to, std::string& error);
// Puts a complete file in place of another in one step, so that whoever opens `to`
// finds either the old file or the new one, never a mix. Where the system cannot
// replace a file that is open, the old one is first moved to `to` + ".old" (see
// RestoreReplaced).
bool PutFileInPlace(const std::string& from, const std::string& to, std::string& error);
// After a stop between the two renames of such a replacement: puts the old file back.
void RestoreReplaced(const std::string& path);

// Lock slots: byte ranges far beyond any data, so that locking never stands in the
// way of reading or writing the file itself.
enum class TLockSlot { Use = 0, Write = 1 };

// An open file as the table and index code use it.
class TFile {
 public:
  virtual ~TFile() = default;

  // Reads up to size bytes; got tells how many were there.
  virtual bool ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t& got) = 0;
  virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) = 0;
  virtual bool Size(std::uint64_t& size) = 0;
  virtual bool Truncate(std::uint64_t size) = 0;
  // Whether the open file is still the one the path names (a replacement put another
  // file under the name since it was opened).
  virtual bool IsAt(const std::string& path) = 0;

  // Takes a lock slot without waiting; false when another user holds a conflicting
  // lock. A shared slot held here may be turned exclusive by asking again.
  virtual bool TryLock(TLockSlot slot, bool exclusive) = 0;
  virtual void Unlock(TLockSlot slot) = 0;
};

// A file of the operating system. What it holds differs by system and stays in the
// system's source file.
class TOsFile final : public TFile {
 public:
  TOsFile();
  ~TOsFile() override;
  TOsFile(const TOsFile&) = delete;
  TOsFile& operator=(const TOsFile&) = delete;

  // Opens an existing file for reading and writing; with createNew the file must not
  // exist yet and is created.
  bool Open(const std::string& path, bool createNew, std::string& error);
  // Opens an existing file for reading only (shared locks only), as a reader of a table
  // it may not write does.
  bool OpenReadOnly(const std::string& path, std::string& error);
  void Close();
  // Exchanges the open files (and their locks) of two objects.
  void Swap(TOsFile& other) noexcept { handle_.swap(other.handle_); }

  bool ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t& got) override;
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override;
  bool Size(std::uint64_t& size) override;
  bool Truncate(std::uint64_t size) override;
  bool IsAt(const std::string& path) override;
  bool TryLock(TLockSlot slot, bool exclusive) override;
  void Unlock(TLockSlot slot) override;

 private:
  struct THandle;
  std::unique_ptr<THandle> handle_;
};

// Where the store's files come from, and all else it asks of the system. Every file
// the store reads or writes is opened here, every rename, removal and replacement goes
// through here, and so do its reads of the clock and its waits.
class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  // As TOsFile::Open; null when the file cannot be opened.
  virtual std::unique_ptr<TFile> Open(const std::string& path, bool createNew, std::string& error) = 0;
  // As TOsFile::OpenReadOnly.
  virtual std::unique_ptr<TFile> OpenReadOnly(const std::string& path, std::string& error) = 0;
  // As the free functions of these names.
  virtual bool PutFileInPlace(const std::string& from, const std::string& to, std::string& error) = 0;
  virtual void RestoreReplaced(const std::string& path) = 0;
  virtual bool RenameFile(const std::string& from, const std::string& to, std::string& error) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;
  // As FileExists and ForceDirectories.
  virtual bool Exists(const std::string& path) = 0;
  virtual bool MakeFolders(const std::string& folder, std::string& error) = 0;

  // The local date and time.
  virtual TDateTime Now() = 0;
  // Milliseconds on a clock that only goes forward, for deadlines.
  virtual std::uint64_t SteadyMs() = 0;
  // Waits before the next try of something another user holds.
  virtual void Pause(std::uint32_t milliseconds) = 0;
};

// The operating system's files.
TFileSystem& OsFileSystem();

}  // namespace nc
