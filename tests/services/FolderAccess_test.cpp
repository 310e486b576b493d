/*
 * Checks two folder services on the paths they are given. PathPassesThroughLink walks a path
 * prefix by prefix, handing each folder to the predicate while skipping a leading drive or share,
 * and reports whether any prefix was a link. OpenFolderToEveryone grants mode 0777, and throws
 * DriverError with nothing changed when the folder or one above it is a link, when another user
 * owns it, or when a folder along the path is swapped after the check. The detail overload takes a
 * hook that runs in that gap, and each POSIX case starts from a fresh per-process root holding a
 * 0700 target.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "automation/DriverError.h"
#include "services/FolderAccess.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Every folder along the path is asked about, the drive or share at its start is not.
TEST(PathPassesThroughLink, AsksEveryFolderAlongThePath) {
  struct Case {
    const char* path;
    std::vector<std::string> asked;
  };
  // Doubled delimiters stay inside a prefix and a trailing one adds no empty part: "/var//log/"
  // yields "/var" then "/var//log". For a share path the first prefix asked already holds the
  // share and the next folder.
  const Case cases[] = {
      {"/var/log/nc", {"/var", "/var/log", "/var/log/nc"}},
      {"/var//log/", {"/var", "/var//log"}},
      {"C:\\ProgramData\\Telmo\\Logs", {"C:\\ProgramData", "C:\\ProgramData\\Telmo", "C:\\ProgramData\\Telmo\\Logs"}},
      {"\\\\server\\share\\logs\\nc", {"\\\\server\\share\\logs", "\\\\server\\share\\logs\\nc"}},
      {"relative/part", {"relative", "relative/part"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    EXPECT_FALSE(nc::PathPassesThroughLink(c.path, [&](const std::string& part) {
      asked.push_back(part);
      // Answering no for every part lets the walk reach the end, so the whole list is recorded and
      // the result is false.
      return false;
    }));
    EXPECT_EQ(asked, c.asked) << c.path;
  }
  const std::set<std::string> links = {"C:\\ProgramData\\Telmo"};
  const auto isLink = [&](const std::string& part) { return links.count(part) != 0; };
  // A link in the middle counts for longer paths, and as the last part too; a sibling beneath the
  // same parent does not.
  EXPECT_TRUE(nc::PathPassesThroughLink("C:\\ProgramData\\Telmo\\Logs", isLink));
  EXPECT_TRUE(nc::PathPassesThroughLink("C:\\ProgramData\\Telmo", isLink));
  EXPECT_FALSE(nc::PathPassesThroughLink("C:\\ProgramData\\Other\\Logs", isLink));
}

#ifndef _WIN32
class OpenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and remove_all clears what an earlier run with the
    // same id left.
    root = std::filesystem::temp_directory_path() / ("nc-open-folder-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "target");
    // Starting from 0700 makes a grant show as 0777 and a refusal as an unchanged 0700, whatever
    // the umask gave.
    ASSERT_EQ(chmod((root / "target").c_str(), 0700), 0);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  unsigned ModeOf(const std::filesystem::path& p) {
    struct stat st;
    // stat follows links, and the mask keeps permission, setuid, setgid and sticky bits but drops
    // the file type; a failed stat gives 0, which no case expects.
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::filesystem::path root;
};

TEST_F(OpenFolder, APlainFolderIsOpened) {
  nc::OpenFolderToEveryone((root / "target").string());
  EXPECT_EQ(ModeOf(root / "target"), 0777u);
}

// A link in place of the folder, or above it, turns the grant away from its target.
TEST_F(OpenFolder, AFolderBehindALinkIsRefusedAndItsTargetLeft) {
  std::filesystem::create_directory_symlink(root / "target", root / "link");
  EXPECT_THROW(nc::OpenFolderToEveryone((root / "link").string()), nc::DriverError);
  std::filesystem::create_directory_symlink(root, root / "up");
  EXPECT_THROW(nc::OpenFolderToEveryone((root / "up" / "target").string()), nc::DriverError);
  EXPECT_EQ(ModeOf(root / "target"), 0700u);
}

// A folder along the path swapped for a link between the check and the opening: the
// folder reached is not the one checked, and neither gets the grant.
TEST_F(OpenFolder, AFolderSwappedForALinkAfterTheCheckIsRefused) {
  std::filesystem::create_directories(root / "chain" / "target");
  std::filesystem::create_directories(root / "elsewhere" / "target");
  ASSERT_EQ(chmod((root / "chain" / "target").c_str(), 0700), 0);
  ASSERT_EQ(chmod((root / "elsewhere" / "target").c_str(), 0700), 0);
  // The hook renames the checked chain away and puts a link to elsewhere in its place, so the same
  // path now reaches elsewhere/target.
  EXPECT_THROW(nc::detail::OpenFolderToEveryone((root / "chain" / "target").string(),
                                                [&] {
                                                  std::filesystem::rename(root / "chain", root / "chain-checked");
                                                  std::filesystem::create_directory_symlink(root / "elsewhere",
                                                                                            root / "chain");
                                                }),
               nc::DriverError);
  ASSERT_TRUE(std::filesystem::is_symlink(root / "chain"));
  EXPECT_EQ(ModeOf(root / "elsewhere" / "target"), 0700u);
  EXPECT_EQ(ModeOf(root / "chain-checked" / "target"), 0700u);
}

// The same folder spelled with "." and ".." and doubled delimiters is no link.
TEST_F(OpenFolder, AnotherSpellingOfAPlainFolderIsOpened) {
  nc::OpenFolderToEveryone(root.string() + "/./target/..//target/");
  EXPECT_EQ(ModeOf(root / "target"), 0777u);
}

TEST_F(OpenFolder, AFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  // The folder goes to another uid and gid, so its owner no longer matches the caller.
  ASSERT_EQ(chown((root / "target").c_str(), 65534, 65534), 0);
  EXPECT_THROW(nc::OpenFolderToEveryone((root / "target").string()), nc::DriverError);
  EXPECT_EQ(ModeOf(root / "target"), 0700u);
}
#endif

}  // namespace
