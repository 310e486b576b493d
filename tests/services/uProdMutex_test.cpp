/*
 * Runs the named-lock checks against the uProdMutex.h declarations. Held names are kept one entry
 * per name, ignoring case, and a release by any spelling ends the lock. Releasing an unknown name
 * succeeds, and module unload and ReleaseAllNamedLocks drop every held name. A lock held by a
 * child process started through HolderProcess refuses acquisition here and the other way round.
 */
#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "services/BaseLog.h"
#include "services/uProdMutex.h"

namespace {

// Names private to this run, so parallel runs cannot meet.
std::string Unique(const std::string& base) {
#if defined(_WIN32)
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  // Example: base "mine" in process 31 gives "NcTest-mine-31".
  return "NcTest-" + base + "-" + std::to_string(pid);
}

class NamedLockTest : public ::testing::Test {
 protected:
  // Releasing every lock here keeps a failed case from leaving a name held for the next one.
  void TearDown() override { nc::ReleaseAllNamedLocks(); }
};

TEST_F(NamedLockTest, AcquireTwiceHoldsOneLockUntilReleased) {
  const std::string name = Unique("twice");
  EXPECT_FALSE(nc::NamedLockExists(name));
  EXPECT_TRUE(nc::AcquireNamedLock(name));
  // A second acquisition of a held name is answered true without a second lock.
  EXPECT_TRUE(nc::AcquireNamedLock(name));
  EXPECT_TRUE(nc::NamedLockExists(name));
  EXPECT_TRUE(nc::ReleaseNamedLock(name));
  // One release ends it: the second acquisition did not create a second lock.
  EXPECT_FALSE(nc::NamedLockExists(name));
  EXPECT_TRUE(nc::AcquireNamedLock(name));
  EXPECT_TRUE(nc::NamedLockExists(name));
}

TEST_F(NamedLockTest, NamesDifferingInCaseAreOneEntry) {
  const std::string name = Unique("Case");
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(nc::AcquireNamedLock(name));
  // The upper-case spelling matches the held entry, so it is answered true.
  EXPECT_TRUE(nc::AcquireNamedLock(upper));
  // Answered from the list: no lock of the upper-case name was created.
  EXPECT_FALSE(nc::NamedLockExists(upper));
  EXPECT_TRUE(nc::ReleaseNamedLock(upper));
  EXPECT_FALSE(nc::NamedLockExists(name));
}

TEST_F(NamedLockTest, ReleasingANameNotHeldChangesNothing) {
  const std::string held = Unique("held");
  ASSERT_TRUE(nc::AcquireNamedLock(held));
  // A release of a name never acquired reports true.
  EXPECT_TRUE(nc::ReleaseNamedLock(Unique("never")));
  EXPECT_TRUE(nc::NamedLockExists(held));
}

TEST_F(NamedLockTest, ReleaseAllClosesEveryLock) {
  const std::string names[] = {Unique("all-1"), Unique("all-2"), Unique("all-3")};
  for (const auto& n : names) ASSERT_TRUE(nc::AcquireNamedLock(n));
  nc::ReleaseAllNamedLocks();
  for (const auto& n : names) EXPECT_FALSE(nc::NamedLockExists(n)) << n;
  for (const auto& n : names) EXPECT_TRUE(nc::AcquireNamedLock(n)) << n;
}

TEST_F(NamedLockTest, ModuleUnloadReleasesHeldLocks) {
  const std::string name = Unique("unload");
  // A null handle is enough to start module state for the unload that follows.
  nc::services::OnModuleLoad(nullptr);
  ASSERT_TRUE(nc::AcquireNamedLock(name));
  nc::services::OnModuleUnload();
  EXPECT_FALSE(nc::NamedLockExists(name));
}

TEST_F(NamedLockTest, ALockHeldByAnotherProcess) {
  const std::string name = Unique("other");
  nc::test::HolderProcess holder({"lock", name});
  ASSERT_TRUE(holder.WaitReady());
  EXPECT_TRUE(nc::NamedLockExists(name));
  EXPECT_FALSE(nc::AcquireNamedLock(name));
  // A refused acquisition adds no entry, so asking again still meets the child's lock and fails.
  EXPECT_FALSE(nc::AcquireNamedLock(name)) << "a refused attempt keeps nothing in the list";
  holder.Stop();
  EXPECT_FALSE(nc::NamedLockExists(name));
  EXPECT_TRUE(nc::AcquireNamedLock(name));
}

TEST_F(NamedLockTest, AnotherProcessIsRefusedWhileThisOneHolds) {
  const std::string name = Unique("mine");
  ASSERT_TRUE(nc::AcquireNamedLock(name));
  nc::test::HolderProcess other({"lock", name});
  // The child stays unready because this process holds the name.
  EXPECT_FALSE(other.WaitReady());
  other.Stop();
  EXPECT_TRUE(nc::NamedLockExists(name)) << "the refused process took nothing away";
}

}  // namespace
