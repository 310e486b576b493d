// Real named mutexes. They are only existence markers: nobody waits on them.
#include <windows.h>

#include "automation/uTextConv.h"
#include "services/uProdMutex.h"

namespace nc::detail {

LockCreateResult OsCreateLock(const std::string& name, LockHandle& handle) {
  const std::u16string wide = Utf8ToUtf16(name);
  HANDLE h = CreateMutexW(nullptr, TRUE, reinterpret_cast<LPCWSTR>(wide.c_str()));
  const DWORD error = GetLastError();
  handle = reinterpret_cast<LockHandle>(h);
  if (h == nullptr) {
    return error == ERROR_ACCESS_DENIED ? LockCreateResult::AccessDenied
                                        : LockCreateResult::Failed;
  }
  if (error == ERROR_ALREADY_EXISTS) return LockCreateResult::AlreadyExists;
  if (error == ERROR_ACCESS_DENIED) return LockCreateResult::AccessDenied;
  return LockCreateResult::Created;
}

void OsCloseLock(LockHandle handle) {
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)));
}

bool OsLockExists(const std::string& name) {
  const std::u16string wide = Utf8ToUtf16(name);
  HANDLE h = OpenMutexW(MUTEX_MODIFY_STATE, FALSE, reinterpret_cast<LPCWSTR>(wide.c_str()));
  const DWORD error = GetLastError();
  if (h != nullptr) {
    CloseHandle(h);
    return true;
  }
  return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
}

}  // namespace nc::detail
