/*
 * Tests the named locks: AcquireNamedLock, NamedLockExists, ReleaseNamedLock and
 * ReleaseAllNamedLocks. This process keeps a list of held names, one entry per name whatever the
 * case or the number of acquisitions. A lock held by a child process, run through HolderProcess,
 * refuses acquisition here and the other way round. On POSIX the locks live in the folder named by
 * NC5000_LOCK_DIR, which is made 0700 for the user and refused when it is a link or another
 * user's, and a lock file that is a link is not opened.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/ChildProcess.h"
#include "services/EventLogLocation.h"
#include "services/NamedLock.h"

namespace {

// Names private to this run, so parallel runs cannot meet.
std::string Unique(const std::string& base) {
#if defined(_WIN32)
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  // Example: base "twice" in process 4242 gives "NcTest-twice-4242".
  return "NcTest-" + base + "-" + std::to_string(pid);
}

class NamedLockTest : public ::testing::Test {
 protected:
  // Releasing every lock after each case keeps a failed case from leaving a name held for the next
  // one.
  void TearDown() override { nc::ReleaseAllNamedLocks(); }
};

#if !defined(_WIN32)
// The lock folder natively: the user's own, 0700, never a link; lock files are not
// opened through links either. Each case points NC5000_LOCK_DIR at a folder it shapes.
class LockFolderTest : public NamedLockTest {
 protected:
  void SetUp() override {
    const char* old = std::getenv("NC5000_LOCK_DIR");
    saved_ = old ? old : "";
    root_ = std::filesystem::temp_directory_path() / ("nc-lockdir-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    // The folder is only named here; the first acquisition must create it.
    folder_ = (root_ / "locks").string();
    setenv("NC5000_LOCK_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    // Locks are released before their folder is removed and the variable restored.
    NamedLockTest::TearDown();
    setenv("NC5000_LOCK_DIR", saved_.c_str(), 1);
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
  std::string folder_, saved_;
};

TEST_F(LockFolderTest, TheFolderIsMadePrivate) {
  ASSERT_TRUE(nc::AcquireNamedLock(Unique("private")));
  struct stat st;
  // lstat inspects the folder itself, not what a link would lead to.
  ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(LockFolderTest, AFolderThatIsALinkIsRefused) {
  const auto elsewhere = root_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(symlink(elsewhere.c_str(), folder_.c_str()), 0);
  EXPECT_FALSE(nc::AcquireNamedLock(Unique("linked")));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(LockFolderTest, AFolderOfAnotherUserIsRefused) {
  std::filesystem::create_directories(folder_);
  // Mode 0777 leaves ownership as the only reason for a refusal.
  ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
  // Root hands the folder to uid 65534 and anyone else tries the next uid; gid -1 leaves the
  // group, and a failed chown skips the case.
  const uid_t other = geteuid() == 0 ? 65534 : geteuid() + 1;
  if (chown(folder_.c_str(), other, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "cannot give the folder away";
  EXPECT_FALSE(nc::AcquireNamedLock(Unique("theirs")));
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(LockFolderTest, ALockFileThatIsALinkIsNotOpenedThrough) {
  // Acquiring one lock creates the folder, so a link can be planted inside it.
  ASSERT_TRUE(nc::AcquireNamedLock(Unique("first")));  // makes the folder
  const auto victim = root_ / "victim";
  std::ofstream(victim) << "keep";
  const std::string name = Unique("planted");
  // The planted link carries the lock file's name and points at victim.
  ASSERT_EQ(symlink(victim.c_str(), (folder_ + "/" + name).c_str()), 0);
  EXPECT_FALSE(nc::AcquireNamedLock(name));
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}
#endif

TEST_F(NamedLockTest, AcquireTwiceHoldsOneLockUntilReleased) {
  const std::string name = Unique("twice");
  EXPECT_FALSE(nc::NamedLockExists(name));
  EXPECT_TRUE(nc::AcquireNamedLock(name));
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
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(nc::AcquireNamedLock(name));
  EXPECT_TRUE(nc::AcquireNamedLock(upper));
  // Answered from the list: no lock of the upper-case name was created.
  EXPECT_FALSE(nc::NamedLockExists(upper));
  EXPECT_TRUE(nc::ReleaseNamedLock(upper));
  EXPECT_FALSE(nc::NamedLockExists(name));
}

TEST_F(NamedLockTest, ReleasingANameNotHeldChangesNothing) {
  const std::string held = Unique("held");
  ASSERT_TRUE(nc::AcquireNamedLock(held));
  // Releasing a name never held still reports true and leaves other entries in place.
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
  // OnModuleLoad with a null handle starts module state, so OnModuleUnload can end it and release
  // what is held.
  nc::services::OnModuleLoad(nullptr);
  ASSERT_TRUE(nc::AcquireNamedLock(name));
  nc::services::OnModuleUnload();
  EXPECT_FALSE(nc::NamedLockExists(name));
}

TEST_F(NamedLockTest, ALockHeldByAnotherProcess) {
  const std::string name = Unique("other");
  // The child, started with "lock" and the name, takes the lock; WaitReady reports that it holds
  // it.
  nc::test::HolderProcess holder({"lock", name});
  ASSERT_TRUE(holder.WaitReady());
  EXPECT_TRUE(nc::NamedLockExists(name));
  EXPECT_FALSE(nc::AcquireNamedLock(name));
  EXPECT_FALSE(nc::AcquireNamedLock(name)) << "a refused attempt keeps nothing in the list";
  // Once the child stops, its lock is gone and this process can take the name.
  holder.Stop();
  EXPECT_FALSE(nc::NamedLockExists(name));
  EXPECT_TRUE(nc::AcquireNamedLock(name));
}

TEST_F(NamedLockTest, AnotherProcessIsRefusedWhileThisOneHolds) {
  const std::string name = Unique("mine");
  ASSERT_TRUE(nc::AcquireNamedLock(name));
  nc::test::HolderProcess other({"lock", name});
  // The child cannot take a name held here, so it never reports ready.
  EXPECT_FALSE(other.WaitReady());
  other.Stop();
  EXPECT_TRUE(nc::NamedLockExists(name)) << "the refused process took nothing away";
}

}  // namespace
