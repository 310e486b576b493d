#include <windows.h>

#include "automation/uTextConv.h"
#include "event_store/FileSys.h"

namespace nc {

namespace {

constexpr DWORD kLockBase = 0x7FFFFFF0;

std::wstring Wide(const std::string& utf8) {
  const std::u16string u16 = Utf8ToUtf16(utf8);
  return std::wstring(u16.begin(), u16.end());
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

}  // namespace

std::string LastSystemError() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n != 0 && text != nullptr) {
    std::u16string u16(reinterpret_cast<const char16_t*>(text), n);
    out = Utf16ToUtf8(u16);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
      out.pop_back();
  }
  if (text != nullptr) LocalFree(text);
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

bool ForceDirectories(const std::string& folder, std::string& error) {
  std::string path = folder;
  while (path.size() > 1 && IsPathDelim(path.back())) path.pop_back();
  if (path.empty()) return true;
  // Skip a drive ("C:") or a UNC server and share ("\\server\share").
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') start = 2;
  if (path.size() >= 2 && IsPathDelim(path[0]) && IsPathDelim(path[1])) {
    size_t seps = 0;
    for (start = 2; start < path.size() && seps < 2; ++start)
      if (IsPathDelim(path[start])) ++seps;
  }
  for (size_t i = start + 1; i <= path.size(); ++i) {
    if (i != path.size() && !IsPathDelim(path[i])) continue;
    const std::string part = path.substr(0, i);
    if (!CreateDirectoryW(Wide(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
        GetLastError() != ERROR_ACCESS_DENIED) {
      error = part + ": " + LastSystemError();
      return false;
    }
  }
  const DWORD attr = GetFileAttributesW(Wide(path).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = path + ": " + LastSystemError();
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

bool RenameFile(const std::string& from, const std::string& to, std::string& error) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0)) {
    error = LastSystemError();
    return false;
  }
  return true;
}

namespace {
bool MayWrite();
}

bool PutFileInPlace(const std::string& from, const std::string& to, std::string& error) {
  if (!MayWrite()) {
    error = LastSystemError();
    return false;
  }
  const std::wstring source = Wide(from), target = Wide(to), aside = Wide(to + ".old");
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
    MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    return false;
  }
  DeleteFileW(aside.c_str());
  return true;
}

void RestoreReplaced(const std::string& path) {
  const std::wstring target = Wide(path), aside = Wide(path + ".old");
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES)
    MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
}

bool TOsFile::IsAt(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION mine{}, named{};
  if (!GetFileInformationByHandle(static_cast<HANDLE>(handle_), &mine)) return false;
  HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool got = GetFileInformationByHandle(h, &named) != 0;
  CloseHandle(h);
  return got && mine.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == named.nFileIndexHigh && mine.nFileIndexLow == named.nFileIndexLow;
}

bool TOsFile::Open(const std::string& path, bool createNew, std::string& error) {
  Close();
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         createNew ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = path + ": " + LastSystemError();
    return false;
  }
  handle_ = h;
  return true;
}

void TOsFile::Close() {
  if (handle_ == nullptr) return;
  for (int slot = 0; slot < 2; ++slot)
    if (held_[slot]) Unlock(static_cast<TLockSlot>(slot));
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool TOsFile::IsOpen() const { return handle_ != nullptr; }

bool TOsFile::ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    OVERLAPPED ov = At(offset + got);
    DWORD n = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), static_cast<char*>(data) + got,
                  static_cast<DWORD>(size - got), &n, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (n == 0) break;
    got += n;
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
    SetLastError(ERROR_WRITE_FAULT);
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
      OVERLAPPED ov = At(offset);
      DWORD n = 0;
      WriteFile(static_cast<HANDLE>(handle_), data, static_cast<DWORD>(size / 2), &n, &ov);
      SetLastError(ERROR_WRITE_FAULT);
    }
    return false;
  }
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED ov = At(offset + done);
    DWORD n = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), static_cast<const char*>(data) + done,
                   static_cast<DWORD>(size - done), &n, &ov) || n == 0)
      return false;
    done += n;
  }
  TFileIoCounts& counts = FileIoCounts();
  ++counts.Writes;
  counts.WrittenBytes += done;
  return true;
}

bool TOsFile::Size(std::uint64_t& size) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &li)) return false;
  size = static_cast<std::uint64_t>(li.QuadPart);
  return true;
}

bool TOsFile::Truncate(std::uint64_t size) {
  if (!MayWrite()) return false;
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(static_cast<HANDLE>(handle_), li, nullptr, FILE_BEGIN) &&
         SetEndOfFile(static_cast<HANDLE>(handle_));
}

// Byte-range locks cannot change kind in place: a shared slot is given up before the
// exclusive one is asked for, and taken back when that fails.
bool TOsFile::TryLock(TLockSlot slot, bool exclusive) {
  const int s = static_cast<int>(slot);
  if (held_[s]) {
    if (heldExclusive_[s] == exclusive) return true;
    Unlock(slot);
    if (TryLock(slot, exclusive)) return true;
    TryLock(slot, heldExclusive_[s]);
    return false;
  }
  OVERLAPPED ov = At(kLockBase + static_cast<DWORD>(s));
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!LockFileEx(static_cast<HANDLE>(handle_), flags, 0, 1, 0, &ov)) return false;
  held_[s] = true;
  heldExclusive_[s] = exclusive;
  return true;
}

void TOsFile::Unlock(TLockSlot slot) {
  const int s = static_cast<int>(slot);
  if (!held_[s]) return;
  OVERLAPPED ov = At(kLockBase + static_cast<DWORD>(s));
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &ov);
  held_[s] = false;
}

}  // namespace nc
