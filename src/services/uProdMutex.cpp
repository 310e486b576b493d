/*
 * Keeps the list of named locks this process holds, each with a raw LockHandle from the OS layer.
 * The handle is a plain value, so every path that drops an entry, or a failed attempt, closes it
 * by hand with OsCloseLock.
 */
#include "services/uProdMutex.h"

#include <vector>

#include "automation/uTextConv.h"

namespace nc {
namespace {

struct NamedLock {
  std::string name;
  detail::LockHandle handle;
};

std::vector<NamedLock>& NamedLocks() {
  static std::vector<NamedLock> locks;
  return locks;
}

std::vector<NamedLock>::iterator FindLock(const std::string& name) {
  auto& locks = NamedLocks();
  for (auto it = locks.begin(); it != locks.end(); ++it)
    if (SameTextAnsi(it->name, name)) return it;
  return locks.end();
}

}  // namespace

bool AcquireNamedLock(const std::string& name) {
  if (FindLock(name) != NamedLocks().end()) return true;
  detail::LockHandle handle = 0;
  const auto result = detail::OsCreateLock(name, handle);
  if (result == detail::LockCreateResult::Created) {
    NamedLocks().push_back({name, handle});
    return true;
  }
  // Zero means the OS gave no handle. A non-zero one can come back with a failed result such as
  // AlreadyExists and must still be closed.
  if (handle != 0) detail::OsCloseLock(handle);
  return false;
}

bool ReleaseNamedLock(const std::string& name) {
  auto it = FindLock(name);
  if (it != NamedLocks().end()) {
    detail::OsCloseLock(it->handle);
    NamedLocks().erase(it);
  }
  return true;
}

bool NamedLockExists(const std::string& name) { return detail::OsLockExists(name); }

void ReleaseAllNamedLocks() {
  auto& locks = NamedLocks();
  while (!locks.empty()) {
    // Closed while the entry is still in the list, then popped, last first.
    detail::OsCloseLock(locks.back().handle);
    locks.pop_back();
  }
}

}  // namespace nc
