/*
 * Keeps this process's list of held named locks on top of the OS layer. Acquiring records a lock
 * only when the OS reports Created. Releasing erases the entry, and the entry's OsLock gives the
 * OS object back.
 */
#include "services/NamedLock.h"

#include <vector>

#include "automation/TextConversion.h"

namespace nc {
namespace {

struct NamedLock {
  std::string name;
  detail::OsLock lock;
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
  // A lock already held under this name in any letter case makes no second OS object.
  if (FindLock(name) != NamedLocks().end()) return true;
  detail::OsLock lock;
  // On AlreadyExists the OsLock still holds an object, which is dropped as it leaves scope.
  if (detail::OsCreateLock(name, lock) != detail::LockCreateResult::Created) return false;
  NamedLocks().push_back({name, std::move(lock)});
  return true;
}

bool ReleaseNamedLock(const std::string& name) {
  auto it = FindLock(name);
  if (it != NamedLocks().end()) NamedLocks().erase(it);
  return true;
}

bool NamedLockExists(const std::string& name) { return detail::OsLockExists(name); }

void ReleaseAllNamedLocks() {
  auto& locks = NamedLocks();
  while (!locks.empty()) locks.pop_back();
}

}  // namespace nc
