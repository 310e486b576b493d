// Real named mutexes. They are only existence markers: nobody waits on them.
#include <windows.h>

#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"
#include "services/uProdMutex.h"

namespace nc::detail {

struct OsLockObject {
  win::unique_handle mutex;
};

void OsLockClose::operator()(OsLockObject* lock) const noexcept { delete lock; }

LockCreateResult OsCreateLock(const std::string& name, OsLock& lock) {
  const std::wstring wide = win::Wide(name);
  // Asks for initial ownership. When the name already exists, the call still returns a handle to
  // that mutex and reports ERROR_ALREADY_EXISTS, so the handle is kept and the error is checked
  // afterwards.
  win::unique_handle mutex(CreateMutexW(nullptr, TRUE, wide.c_str()));
  const DWORD error = GetLastError();
  if (!mutex) {
    lock.reset();
    return error == ERROR_ACCESS_DENIED ? LockCreateResult::AccessDenied : LockCreateResult::Failed;
  }
  lock.reset(new OsLockObject{std::move(mutex)});
  if (error == ERROR_ALREADY_EXISTS) return LockCreateResult::AlreadyExists;
  if (error == ERROR_ACCESS_DENIED) return LockCreateResult::AccessDenied;
  return LockCreateResult::Created;
}

bool OsLockExists(const std::string& name) {
  const std::wstring wide = win::Wide(name);
  // A null handle still counts as an existing lock when access is denied: a mutex that cannot be
  // opened is there all the same.
  const win::unique_handle mutex(OpenMutexW(MUTEX_MODIFY_STATE, FALSE, wide.c_str()));
  const DWORD error = GetLastError();
  if (mutex) return true;
  return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
}

}  // namespace nc::detail
