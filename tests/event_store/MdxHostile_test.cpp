// Indexes shaped to hurt: the walk visits each block once and holds no more entries
// than the file's blocks can carry; the store takes such an index for damaged and
// rebuilds it.
#include <gtest/gtest.h>

#include "HostileIndex.h"
#include "support/TempFolder.h"
#include "event_store/FileSys.h"
#include "event_store/MdxIndex.h"
#include "event_store/StoreCheck.h"
#include "event_store/EventBuffer.h"

namespace nc {
namespace {

using test::HostileU32;
using test::MakeHostile;
using test::ReadBytes;
using test::TempFolder;
using test::THostileShape;
using test::WriteBytes;

const std::vector<TMdxTagDef> kTags = {{"ID_IND", "ID", 10, true}, {"EDATE_IND", "EDATE", 14, false}};

const struct {
  const char* what;
  THostileShape shape;
  int levels;
} kShapes[] = {
    {"one child 64 times, three levels", THostileShape::OneChildManyTimes, 3},
    {"one child 64 times, four levels", THostileShape::OneChildManyTimes, 4},
    {"leaves shared by two branches", THostileShape::SharedLeaves, 0},
    {"a chain of forty branches", THostileShape::DeepChain, 0},
};

std::vector<char> EmptyIndex(const TempFolder& dir) {
  TOsFile f;
  std::string error;
  const std::string path = dir.Path("base.mdx");
  EXPECT_TRUE(f.Open(path, true, error)) << error;
  EXPECT_TRUE(TMdxIndex::Build(f, "transact", kTags, {{}, {}}, error)) << error;
  f.Close();
  return ReadBytes(path);
}

TEST(MdxHostile, EachBlockIsVisitedOnceAndTheEntriesStayWithinWhatTheFileCarries) {
  TempFolder dir;
  const std::vector<char> base = EmptyIndex(dir);
  for (const auto& s : kShapes) {
    for (int tag = 0; tag < 2; ++tag) {
      SCOPED_TRACE(std::string(s.what) + ", tag " + kTags[tag].Name);
      std::vector<char> b = base;
      MakeHostile(b, tag, s.shape, s.levels);
      const std::string path = dir.Path("hostile.mdx");
      WriteBytes(path, b);
      // Entries per block, by hand: (1024 - 12) / item length, items of 16 and 20 bytes.
      const std::size_t perBlock = tag == 0 ? 63 : 50;
      const std::size_t blocks = (b.size() - 2048) / 1024;
      TOsFile f;
      std::string problem;
      ASSERT_TRUE(f.Open(path, false, problem)) << problem;
      TMdxIndex index;
      ASSERT_TRUE(index.Open(f, kTags, problem)) << problem;
      // Four levels of 64 pointers are 16.7 million paths: without the guard the walk
      // would hold that many entries, so the test bounds it first (no blow-up here).
      if (s.levels >= 4) {
        std::vector<char> three = base;
        MakeHostile(three, tag, s.shape, 3);
        WriteBytes(path, three);
        TOsFile g;
        ASSERT_TRUE(g.Open(path, false, problem));
        TMdxIndex probe;
        ASSERT_TRUE(probe.Open(g, kTags, problem)) << problem;
        std::vector<TMdxEntry> out;
        std::vector<std::string> problems;
        probe.ReadTag(tag, out, problems);
        ASSERT_LE(out.size(), perBlock * ((three.size() - 2048) / 1024)) << "the walk follows shared blocks";
        WriteBytes(path, b);
      }
      std::vector<TMdxEntry> out;
      std::vector<std::string> problems;
      EXPECT_FALSE(index.ReadTag(tag, out, problems));
      EXPECT_FALSE(problems.empty());
      EXPECT_LE(out.size(), perBlock * blocks);
    }
  }
}

TEST(MdxHostile, TheStoreRebuildsSuchAnIndexWhenAnotherUserHoldsTheTable) {
  for (const auto& s : kShapes) {
    SCOPED_TRACE(s.what);
    TempFolder dir;
    TTransactBase store;
    store.SetFolder(dir.Path("EvntBuf"));
    store.PrepareTable();
    for (int n = 0; n < 5; ++n) {
      TEvent e;
      e.ControllerID = std::to_string(n);
      e.EventTime = EncodeDateTime(2013, 1, 1, 8, n, 0);
      e.EventCode = 64;
      store.StoreEvent(e);
    }
    std::vector<char> b = ReadBytes(store.IndexFileName());
    MakeHostile(b, 1, s.shape, s.levels);
    WriteBytes(store.IndexFileName(), b);
    TOsFile other;
    std::string error;
    ASSERT_TRUE(other.Open(store.TableFileName(), false, error)) << error;
    ASSERT_TRUE(other.TryLock(TLockSlot::Use, false));
    std::vector<std::string> lines;
    EXPECT_FALSE(CheckTable(store, lines));
    store.PrepareTable();
    lines.clear();
    EXPECT_TRUE(CheckTable(store, lines)) << ::testing::PrintToString(lines);
    // Rebuilt: the tree holds the five rows, a leaf right under the tag header.
    const std::vector<char> m = ReadBytes(store.IndexFileName());
    const std::size_t th = std::size_t(HostileU32(m, 576)) * 512;
    const std::size_t root = std::size_t(HostileU32(m, th)) * 512;
    EXPECT_EQ(HostileU32(m, root), 5u);
  }
}

}  // namespace
}  // namespace nc
