// Real named mutexes. They are only existence markers: nobody waits on them.
#include <windows.h>

#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"
#include "services/NamedLock.h"

namespace nc::detail {

struct OsLockObject {
  win::unique_handle mutex;
};

void OsLockClose::operator()(OsLockObject* lock) const noexcept { delete lock; }

LockCreateResult OsCreateLock(const std::string& name, OsLock& lock) {
  const std::wstring wide = win::Wide(name);
  // Only a failure or an existing object is promised to set the error: a value left
  // from an earlier call must not pass for "access denied".
  SetLastError(ERROR_SUCCESS);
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
  SetLastError(ERROR_SUCCESS);
  const win::unique_handle mutex(OpenMutexW(MUTEX_MODIFY_STATE, FALSE, wide.c_str()));
  const DWORD error = GetLastError();
  if (mutex) return true;
  return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
}

}  // namespace nc::detail
