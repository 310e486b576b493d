/*
 * Windows side of TOsFile and the free file functions. Every file is opened with read, write and
 * delete sharing, so another user may rename or replace it while it is open. Reads and writes give
 * their offset in an OVERLAPPED on a synchronous handle, and lock slots are one-byte LockFileEx
 * ranges far past the data. Since Windows cannot report which locks a handle holds, THandle
 * records them for Close and for changing a lock's kind. Replacing falls back to moving the old
 * file aside, and RestoreReplaced mends a stop between those moves.
 */
#include <windows.h>

#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"
#include "event_store/FileSys.h"

namespace nc {

namespace {

constexpr DWORD kLockBase = 0x7FFFFFF0;

// Splits a 64-bit offset into its two halves; for example, offset 0x100000010 gives Offset 0x10
// and OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

void UnlockSlot(HANDLE h, int slot) {
  OVERLAPPED ov = At(kLockBase + static_cast<DWORD>(slot));
  // An unlock must name the same offset and length as the lock it frees.
  UnlockFileEx(h, 0, 1, 0, &ov);
}

}  // namespace

// The handle and the lock slots taken through it, which Windows does not tell.
struct TOsFile::THandle {
  win::unique_hfile file;
  // Indexed by TLockSlot value: 0 is Use, 1 is Write.
  bool held[2] = {false, false};
  bool heldExclusive[2] = {false, false};
  HANDLE h() const { return file.get(); }
  void Close() {
    if (!file) return;
    // Slots are freed explicitly before the handle closes.
    for (int slot = 0; slot < 2; ++slot)
      if (held[slot]) UnlockSlot(h(), slot);
    held[0] = held[1] = false;
    file.reset();
  }
  ~THandle() { Close(); }
};

bool RemoveFile(const std::string& path) { return DeleteFileW(win::Wide(path).c_str()) != 0; }

bool RenameFile(const std::string& from, const std::string& to, std::string& error) {
  // No replace flag, so the call fails when `to` already exists.
  if (!MoveFileExW(win::Wide(from).c_str(), win::Wide(to).c_str(), 0)) {
    error = LastSystemError();
    return false;
  }
  return true;
}

bool PutFileInPlace(const std::string& from, const std::string& to, std::string& error) {
  const std::wstring source = win::Wide(from), target = win::Wide(to), aside = win::Wide(to + ".old");
  // Direct replacement first; write-through means the move is on disk before the call returns.
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  // A target still open somewhere (opened with FILE_SHARE_DELETE, as all of ours are)
  // can be renamed but not replaced: move it aside, put the new one in, drop the old.
  DeleteFileW(aside.c_str());
  if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    error = to + ": " + LastSystemError();
    return false;
  }
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    error = to + ": " + LastSystemError();
    // Moves the old file back so the name is not left empty; if this also fails, RestoreReplaced
    // can do it later.
    MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    return false;
  }
  DeleteFileW(aside.c_str());
  return true;
}

void RestoreReplaced(const std::string& path) {
  const std::wstring target = win::Wide(path), aside = win::Wide(path + ".old");
  // Acts only when the target is gone and the .old exists, which is a stop after the move aside;
  // when both exist nothing is touched.
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES)
    MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
}

TOsFile::TOsFile() : handle_(std::make_unique<THandle>()) {}
TOsFile::~TOsFile() = default;

bool TOsFile::IsAt(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION mine{}, named{};
  if (!GetFileInformationByHandle(handle_->h(), &mine)) return false;
  // Access 0 opens for attributes only, and full sharing keeps this open from failing against the
  // store's own.
  const win::unique_hfile named_file(CreateFileW(win::Wide(path).c_str(), 0,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A path that no longer opens means the open file is not there any more.
  if (!named_file) return false;
  const bool got = GetFileInformationByHandle(named_file.get(), &named) != 0;
  return got && mine.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == named.nFileIndexHigh && mine.nFileIndexLow == named.nFileIndexLow;
}

namespace {
// The link itself, not what it points at; then only a regular file is taken.
HANDLE OpenRegular(const std::string& path, DWORD access, DWORD disposition, std::string& error) {
  const std::wstring name = win::Wide(path);
  win::unique_hfile file(CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (!file) {
    error = path + ": " + LastSystemError();
    return INVALID_HANDLE_VALUE;
  }
  // Returning without release lets unique_hfile close the rejected handle.
  if (!win::IsPlainObject(file.get(), name, false)) {
    error = path + ": not a regular file";
    return INVALID_HANDLE_VALUE;
  }
  return file.release();
}
}  // namespace

bool TOsFile::Open(const std::string& path, bool createNew, std::string& error) {
  Close();
  handle_->file.reset(OpenRegular(path, GENERIC_READ | GENERIC_WRITE, createNew ? CREATE_NEW : OPEN_EXISTING, error));
  return static_cast<bool>(handle_->file);
}

bool TOsFile::OpenReadOnly(const std::string& path, std::string& error) {
  Close();
  handle_->file.reset(OpenRegular(path, GENERIC_READ, OPEN_EXISTING, error));
  return static_cast<bool>(handle_->file);
}

void TOsFile::Close() { handle_->Close(); }

bool TOsFile::ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    OVERLAPPED ov = At(offset + got);
    DWORD n = 0;
    if (!ReadFile(handle_->h(), static_cast<char*>(data) + got, static_cast<DWORD>(size - got), &n, &ov)) {
      // End of file ends the loop with a short count in got, not an error.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  return true;
}

bool TOsFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED ov = At(offset + done);
    DWORD n = 0;
    // A write of zero bytes counts as failure, so the loop cannot spin.
    if (!WriteFile(handle_->h(), static_cast<const char*>(data) + done, static_cast<DWORD>(size - done), &n, &ov) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

bool TOsFile::Size(std::uint64_t& size) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(handle_->h(), &li)) return false;
  size = static_cast<std::uint64_t>(li.QuadPart);
  return true;
}

bool TOsFile::Truncate(std::uint64_t size) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(size);
  // This moves the file pointer, which ReadAt and WriteAt never rely on, since each gives its own
  // offset.
  return SetFilePointerEx(handle_->h(), li, nullptr, FILE_BEGIN) && SetEndOfFile(handle_->h());
}

// Byte-range locks cannot change kind in place: a shared slot is given up before the
// exclusive one is asked for, and taken back when that fails.
bool TOsFile::TryLock(TLockSlot slot, bool exclusive) {
  const int s = static_cast<int>(slot);
  THandle& f = *handle_;
  if (f.held[s]) {
    // A slot already held in the asked kind is not locked again, so a single Unlock always frees
    // it.
    if (f.heldExclusive[s] == exclusive) return true;
    Unlock(slot);
    if (TryLock(slot, exclusive)) return true;
    // Unlock cleared only held, so heldExclusive still names the old kind to take back.
    TryLock(slot, f.heldExclusive[s]);
    return false;
  }
  OVERLAPPED ov = At(kLockBase + static_cast<DWORD>(s));
  // No waiting here: a conflicting lock fails at once.
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!LockFileEx(f.h(), flags, 0, 1, 0, &ov)) return false;
  f.held[s] = true;
  f.heldExclusive[s] = exclusive;
  return true;
}

void TOsFile::Unlock(TLockSlot slot) {
  const int s = static_cast<int>(slot);
  // An unheld slot is left alone, so calling Unlock twice does not unlock twice.
  if (!handle_->held[s]) return;
  UnlockSlot(handle_->h(), s);
  handle_->held[s] = false;
}

}  // namespace nc
