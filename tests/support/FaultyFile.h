// A file system for crash tests that stands between the store and the real files, as
// SQLite's crash-test layer does: it counts the reads and writes made through it, and
// after a set number of writes refuses every further write, truncation and replacement,
// as if the machine had stopped there. The first refused write may be torn: the first
// half of its bytes lands before it fails, as a write cut off by a power loss. Apart
// from the limit it can refuse renames, as a system does when another program holds
// the file. Everything else goes to the real file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "event_store/FileSys.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace nc::test {

inline void SetDiskFullError() {
#ifdef _WIN32
  SetLastError(ERROR_DISK_FULL);
#else
  errno = ENOSPC;
#endif
}

inline void SetAccessDeniedError() {
#ifdef _WIN32
  SetLastError(ERROR_ACCESS_DENIED);
#else
  errno = EACCES;
#endif
}

struct TFileIoCounts {
  std::uint64_t Reads = 0, ReadBytes = 0, Writes = 0, WrittenBytes = 0;
};

class TFaultyFileSystem final : public TFileSystem {
 public:
  explicit TFaultyFileSystem(TFileSystem& real = OsFileSystem()) : real_(real) {}

  // How many more writes (truncations and replacements count as writes) succeed;
  // negative: no limit.
  void LimitWrites(std::int64_t writes) { writesLeft_ = writes; }
  void Unlimit() {
    writesLeft_ = -1;
    tear_ = false;
  }
  // Whether the limit stopped something, or the next write would be refused.
  bool LimitReached() const { return writesLeft_ == 0; }
  // The first refused write that has more than one byte puts down half of them.
  void TearFirstRefusedWrite() { tear_ = true; }

  // The reads and writes that succeeded.
  const TFileIoCounts& Counts() const { return counts_; }

  // Every rename (not a replacement) from now on fails with "access denied".
  void RefuseRenames(bool refuse) { refuseRenames_ = refuse; }
  // How many renames were refused.
  int RefusedRenames() const { return refusedRenames_; }
  // How many times a file was put in place under this name (a rebuilt index, a packed
  // table).
  int PutInPlaceAs(const std::string& path) const {
    const auto found = putInPlace_.find(path);
    return found == putInPlace_.end() ? 0 : found->second;
  }

  std::unique_ptr<TFile> Open(const std::string& path, bool createNew, std::string& error) override {
    std::unique_ptr<TFile> file = real_.Open(path, createNew, error);
    if (!file) return nullptr;
    return std::make_unique<TFaultyFile>(std::move(file), *this);
  }

  std::unique_ptr<TFile> OpenReadOnly(const std::string& path, std::string& error) override {
    std::unique_ptr<TFile> file = real_.OpenReadOnly(path, error);
    if (!file) return nullptr;
    return std::make_unique<TFaultyFile>(std::move(file), *this);
  }

  bool PutFileInPlace(const std::string& from, const std::string& to, std::string& error) override {
    if (!TakeWrite()) {
      error = to + ": " + kStopped;
      return false;
    }
    if (!real_.PutFileInPlace(from, to, error)) return false;
    ++putInPlace_[to];
    return true;
  }

  bool RenameFile(const std::string& from, const std::string& to, std::string& error) override {
    if (refuseRenames_) {
      ++refusedRenames_;
      SetAccessDeniedError();
      error = to + ": " + LastSystemError();
      return false;
    }
    return real_.RenameFile(from, to, error);
  }

  void RestoreReplaced(const std::string& path) override { real_.RestoreReplaced(path); }
  bool RemoveFile(const std::string& path) override { return real_.RemoveFile(path); }
  bool Exists(const std::string& path) override { return real_.Exists(path); }
  bool MakeFolders(const std::string& folder, std::string& error) override { return real_.MakeFolders(folder, error); }
  TDateTime Now() override { return real_.Now(); }
  std::uint64_t SteadyMs() override { return real_.SteadyMs(); }
  void Pause(std::uint32_t milliseconds) override { real_.Pause(milliseconds); }

 private:
  static constexpr const char* kStopped = "stopped by the test's write limit";

  class TFaultyFile final : public TFile {
   public:
    TFaultyFile(std::unique_ptr<TFile> real, TFaultyFileSystem& owner) : real_(std::move(real)), owner_(owner) {}

    bool ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t& got) override {
      if (!real_->ReadAt(offset, data, size, got)) return false;
      ++owner_.counts_.Reads;
      owner_.counts_.ReadBytes += got;
      return true;
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
      if (!owner_.TakeWrite()) {
        if (owner_.tear_ && size > 1) {
          owner_.tear_ = false;
          real_->WriteAt(offset, data, size / 2);
        }
        return false;
      }
      if (!real_->WriteAt(offset, data, size)) return false;
      ++owner_.counts_.Writes;
      owner_.counts_.WrittenBytes += size;
      return true;
    }
    bool Size(std::uint64_t& size) override { return real_->Size(size); }
    bool Truncate(std::uint64_t size) override { return owner_.TakeWrite() && real_->Truncate(size); }
    bool IsAt(const std::string& path) override { return real_->IsAt(path); }
    bool TryLock(TLockSlot slot, bool exclusive) override { return real_->TryLock(slot, exclusive); }
    void Unlock(TLockSlot slot) override { real_->Unlock(slot); }

   private:
    std::unique_ptr<TFile> real_;
    TFaultyFileSystem& owner_;
  };

  // One write more, or false when none is left; a refused write leaves the system's
  // "disk full" as the last error, as a real full disk would.
  bool TakeWrite() {
    if (writesLeft_ == 0) {
      SetDiskFullError();
      return false;
    }
    if (writesLeft_ > 0) --writesLeft_;
    return true;
  }

  TFileSystem& real_;
  std::int64_t writesLeft_ = -1;
  bool tear_ = false;
  bool refuseRenames_ = false;
  int refusedRenames_ = 0;
  std::map<std::string, int> putInPlace_;
  TFileIoCounts counts_;
};

}  // namespace nc::test
