// Process-wide named locks: a lock claims a resource against every other process of
// the session. The list remembers what this process holds so that it can be released
// by name and, at unload, all at once.
#pragma once

#include <memory>
#include <string>

namespace nc {

// True when this process now holds the lock (also when it already did). Names that
// differ only in letter case are one entry of the list.
bool AcquireNamedLock(const std::string& name);
// Forgets and closes the lock of that name if this process holds it; always true.
bool ReleaseNamedLock(const std::string& name);
// True when a lock of that name exists, held by this or any other process.
bool NamedLockExists(const std::string& name);
// Closes every held lock, last first. Runs at module unload.
void ReleaseAllNamedLocks();

namespace detail {
// One operating-system lock object, given back when its owner drops it. What it holds
// is each OS's own business.
struct OsLockObject;
struct OsLockClose {
  void operator()(OsLockObject* lock) const noexcept;
};
using OsLock = std::unique_ptr<OsLockObject, OsLockClose>;

enum class LockCreateResult { Created, AlreadyExists, AccessDenied, Failed };
// lock is set whenever the system gave one (also for AlreadyExists).
LockCreateResult OsCreateLock(const std::string& name, OsLock& lock);
bool OsLockExists(const std::string& name);
}  // namespace detail

}  // namespace nc
