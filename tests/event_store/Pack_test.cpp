// The pack: the live rows go into a side file that is put in place whole, so a stop at
// any point leaves either the table before the pack or the one after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "StoreEvents.h"
#include "support/TempFolder.h"
#include "automation/DriverError.h"
#include "event_store/DbfTable.h"
#include "event_store/FileSys.h"
#include "event_store/StoreCheck.h"
#include "event_store/uTransactBase.h"
#include "support/FaultyFile.h"

namespace nc {
namespace {

using test::All;
using test::Ev;
using test::Name;
using test::ReadBytes;
using test::U32At;
using test::TempFolder;
using test::TFaultyFileSystem;
using test::WriteBytes;

// A table of 12 events whose rows 1, 2, 5 and 9 are deleted, left unpacked because
// another user had it open.
void DeletedRowsLeft(TTransactBase& store) {
  store.PrepareTable();
  for (int n = 0; n < 12; ++n) store.StoreEvent(Ev(n));
  TOsFile other;
  std::string error;
  ASSERT_TRUE(other.Open(store.TableFileName(), false, error)) << error;
  ASSERT_TRUE(other.TryLock(TLockSlot::Use, false));
  for (int n : {0, 1, 4, 8}) store.RemoveEvents({}, Ev(n).EventTime, Ev(n).EventTime);
}

TEST(Pack, AStopAtAnyWriteOfAPackLeavesEveryEventExactlyOnce) {
  std::vector<std::string> live;
  for (int n = 0; n < 12; ++n)
    if (n != 0 && n != 1 && n != 4 && n != 8) live.push_back(Name(Ev(n)));
  for (int k = 0;; ++k) {
    SCOPED_TRACE("write " + std::to_string(k + 1) + " of the pack fails");
    ASSERT_LT(k, 100);
    TempFolder dir;
    TFaultyFileSystem files;
    TTransactBase store(files);
    store.SetFolder(dir.Path("EvntBuf"));
    DeletedRowsLeft(store);
    ASSERT_EQ(All(store), live);
    files.LimitWrites(k);
    bool stopped = false;
    try {
      store.PrepareTable();
    } catch (const DriverError&) {
      stopped = true;
    }
    files.Unlimit();
    // Whatever the stop left, the rows as the store and as the bytes say are the live
    // events once each.
    EXPECT_EQ(All(store), live);
    const std::vector<char> b = ReadBytes(store.TableFileName());
    const std::uint32_t count = U32At(b, 4), header = U32At(b, 8) & 0xFFFF, length = U32At(b, 10) & 0xFFFF;
    ASSERT_GE(b.size(), header + std::size_t(count) * length);
    std::map<std::string, int> seen;
    for (std::uint32_t r = 0; r < count; ++r) {
      const char* row = &b[header + std::size_t(r) * length];
      if (row[0] == ' ') ++seen[std::string(row + 1, length - 1)];
    }
    EXPECT_EQ(seen.size(), live.size());
    for (const auto& [row, times] : seen) EXPECT_EQ(times, 1) << row;
    store.StoreEvent(Ev(12));
    std::vector<std::string> want = live;
    want.push_back(Name(Ev(12)));
    EXPECT_EQ(All(store), want);
    store.PrepareTable();
    std::vector<std::string> lines;
    EXPECT_TRUE(CheckTable(store, lines)) << ::testing::PrintToString(lines);
    if (!stopped) {
      EXPECT_EQ(count, live.size());
      break;
    }
  }
}

TEST(Pack, ARowWhoseMarkIsNeitherBlankNorStarIsDamagedNotLive) {
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  store.SetCapacity(3);
  store.PrepareTable();
  for (int n = 0; n < 3; ++n) store.StoreEvent(Ev(n));
  // Row 2's mark torn: neither selected, nor counted against the capacity, nor kept.
  // Without the header's note, so that the store reads the rows.
  std::vector<char> b = ReadBytes(store.TableFileName());
  std::fill(b.begin() + 16, b.begin() + 28, '\0');
  const std::size_t header = U32At(b, 8) & 0xFFFF, length = U32At(b, 10) & 0xFFFF;
  for (const char mark : {'\0', 'X', '\x1A'}) {
    SCOPED_TRACE(int(mark));
    b[header + length] = mark;
    WriteBytes(store.TableFileName(), b);
    EXPECT_EQ(All(store), (std::vector<std::string>{Name(Ev(0)), Name(Ev(2))}));
  }
  store.StoreEvent(Ev(3));
  EXPECT_EQ(All(store), (std::vector<std::string>{Name(Ev(0)), Name(Ev(2)), Name(Ev(3))}));
  store.PrepareTable();
  const std::vector<char> packed = ReadBytes(store.TableFileName());
  EXPECT_EQ(U32At(packed, 4), 3u);
  EXPECT_EQ(All(store), (std::vector<std::string>{Name(Ev(0)), Name(Ev(2)), Name(Ev(3))}));
}

TEST(Pack, APackWritesAnExactNoteAndTheIndexHeaderKeepsItsPageCountAndDate) {
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  DeletedRowsLeft(store);
  store.PrepareTable();
  const std::vector<char> t = ReadBytes(store.TableFileName());
  EXPECT_EQ(U32At(t, 4), 8u);
  EXPECT_EQ(U32At(t, 16), 1u);  // oldest live row
  EXPECT_EQ(U32At(t, 20), 0u);  // none deleted
  // Many appends: the index grows by whole blocks; its header counts them and carries
  // today's date (set back to 1990 first, so a write of it is seen).
  std::vector<char> m = ReadBytes(store.IndexFileName());
  m[44] = 90, m[45] = 1, m[46] = 1;
  WriteBytes(store.IndexFileName(), m);
  for (int n = 100; n < 400; ++n) store.StoreEvent(Ev(n));
  m = ReadBytes(store.IndexFileName());
  EXPECT_EQ(std::size_t(U32At(m, 32)) * 512, m.size());
  const DateTimeParts today = DecodeDateTime(SystemClock().Now());
  EXPECT_EQ(int(static_cast<unsigned char>(m[44])) + 1900, today.year);
  EXPECT_EQ(int(m[45]), today.month);
  EXPECT_EQ(int(m[46]), today.day);
  // Each tag header's page count too.
  for (std::size_t entry : {544u, 576u}) {
    const std::size_t th = std::size_t(U32At(m, entry)) * 512;
    EXPECT_EQ(std::size_t(U32At(m, th + 4)) * 512, m.size()) << entry;
  }
}

TEST(Pack, AStoreKeepsTheEventItStoresWhenMarksChangedBehindTheNote) {
  // Rows 2 and 3 marked by a writer that left the note (and its check) as it was: the
  // note counts three live rows where one is.
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  store.SetCapacity(2);
  store.PrepareTable();
  for (int n = 0; n < 2; ++n) store.StoreEvent(Ev(n));
  store.SetCapacity(3);
  store.StoreEvent(Ev(2));
  std::vector<char> b = ReadBytes(store.TableFileName());
  const std::size_t header = U32At(b, 8) & 0xFFFF, length = U32At(b, 10) & 0xFFFF;
  ASSERT_EQ(U32At(b, 16), 1u);  // the note: oldest live row 1, none deleted
  ASSERT_EQ(U32At(b, 20), 0u);
  b[header + length] = '*';
  b[header + 2 * length] = '*';
  WriteBytes(store.TableFileName(), b);
  store.SetCapacity(2);
  store.StoreEvent(Ev(3));
  EXPECT_EQ(All(store), (std::vector<std::string>{Name(Ev(0)), Name(Ev(3))}));
  std::vector<std::string> lines;
  EXPECT_TRUE(CheckTable(store, lines)) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace nc
