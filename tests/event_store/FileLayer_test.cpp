// The file layer under the store: an open file's exchange, and the crash tests' fault
// layer, whose effect is read back from the disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempFolder.h"
#include "event_store/FileSys.h"
#include "support/FaultyFile.h"

namespace nc {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::TFaultyFileSystem;
using test::WriteBytes;

std::vector<char> Bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

TEST(OsFile, SwapExchangesTheOpenFilesAndTheirLocks) {
  TempFolder dir;
  const std::string first = dir.Path("first"), second = dir.Path("second");
  WriteBytes(first, Bytes("1"));
  WriteBytes(second, Bytes("2"));
  std::string error;
  TOsFile a, b, other;
  ASSERT_TRUE(a.Open(first, false, error)) << error;
  ASSERT_TRUE(b.Open(second, false, error)) << error;
  ASSERT_TRUE(a.TryLock(TLockSlot::Use, true));
  a.Swap(b);
  EXPECT_TRUE(a.IsAt(second));
  EXPECT_TRUE(b.IsAt(first));
  // The exclusive lock on the first file went with it.
  ASSERT_TRUE(other.Open(first, false, error)) << error;
  EXPECT_FALSE(other.TryLock(TLockSlot::Use, false));
  b.Close();
  EXPECT_TRUE(other.TryLock(TLockSlot::Use, false));
  EXPECT_TRUE(a.TryLock(TLockSlot::Use, true));  // the second file, unlocked
}

// Four writes in turn: two writes, a truncation and a replacement, under a write limit,
// with or without tearing the first refused write.
TEST(FaultyFileSystem, RefusesEveryWriteBeyondTheLimitAndTearsTheFirstOneRefused) {
  const struct {
    int limit;
    bool tear;
    std::vector<bool> done;   // the four results
    const char* left;         // the file afterwards
  } cases[] = {
      {-1, false, {true, true, true, true}, "ZZ"},
      {0, false, {false, false, false, false}, "AAAAAAAA"},
      {0, true, {false, false, false, false}, "BBAAAAAA"},
      {1, true, {true, false, false, false}, "BBBBCCAA"},
      {2, false, {true, true, false, false}, "BBBBCCCC"},
      {2, true, {true, true, false, false}, "BBBBCCCC"},   // a truncation is not torn
      {3, true, {true, true, true, false}, "BBBBCC"},
      {4, false, {true, true, true, true}, "ZZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + (c.tear ? ", torn" : ""));
    TempFolder dir;
    const std::string path = dir.Path("file"), side = dir.Path("side");
    WriteBytes(path, Bytes("AAAAAAAA"));
    WriteBytes(side, Bytes("ZZ"));
    TFaultyFileSystem files;
    std::string error;
    std::unique_ptr<TFile> f = files.Open(path, false, error);
    ASSERT_TRUE(f) << error;
    files.LimitWrites(c.limit);
    if (c.tear) files.TearFirstRefusedWrite();
    std::vector<bool> done;
    done.push_back(f->WriteAt(0, "BBBB", 4));
    done.push_back(f->WriteAt(4, "CCCC", 4));
    done.push_back(f->Truncate(6));
    f.reset();
    done.push_back(files.PutFileInPlace(side, path, error));
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(ReadBytes(path), Bytes(c.left));
    EXPECT_EQ(std::filesystem::exists(side), !c.done[3]);
    EXPECT_EQ(files.LimitReached(), c.limit >= 0);
  }
}

TEST(FaultyFileSystem, CountsTheReadsAndWritesThatSucceed) {
  TempFolder dir;
  const std::string path = dir.Path("file");
  WriteBytes(path, Bytes("AAAAAAAA"));
  TFaultyFileSystem files;
  std::string error;
  std::unique_ptr<TFile> f = files.Open(path, false, error);
  ASSERT_TRUE(f) << error;
  char buf[16];
  std::size_t got = 0;
  ASSERT_TRUE(f->ReadAt(2, buf, sizeof buf, got));
  EXPECT_EQ(got, 6u);
  ASSERT_TRUE(f->WriteAt(8, "BBB", 3));
  files.LimitWrites(0);
  EXPECT_FALSE(f->WriteAt(0, "CCCC", 4));
  EXPECT_EQ(files.Counts().Reads, 1u);
  EXPECT_EQ(files.Counts().ReadBytes, 6u);
  EXPECT_EQ(files.Counts().Writes, 1u);
  EXPECT_EQ(files.Counts().WrittenBytes, 3u);
  EXPECT_EQ(ReadBytes(path), Bytes("AAAAAAAABBB"));
}

}  // namespace
}  // namespace nc
