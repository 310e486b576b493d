/*
 * Tests TTransactBase, which keeps events in a dBase table, transact.dbf, with an index,
 * transact.mdx, inside a chosen folder. Each fixture test gets a fresh temporary folder and a lock
 * wait of 200. Small helpers build events, render them as text, read every event through one wide
 * SelectEvents call, and count the raw rows in the file. The tests cover folder naming, creation,
 * the selection rule, removal and packing, locking between users, capacity rollover, and damaged
 * rows, tables and indexes. Several tests open the table file themselves with TOsFile, either to
 * hold a lock as another process would or to write rows the store did not write.
 */
#include "event_store/EventBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "IndexReading.h"
#include "support/TempFolder.h"
#include "automation/DriverError.h"
#include "event_store/DbfTable.h"
#include "event_store/FileSys.h"
#include "event_store/StoreCheck.h"

namespace nc {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// Builds an event from calendar parts, with code 64 and card "0000ABCD" unless given. The code is
// narrowed to std::uint8_t, so a value above 255 wraps.
TEvent Ev(const std::string& id, int y, int mo, int d, int h, int mi, int s, int code = 64,
          const std::string& card = "0000ABCD") {
  TEvent e;
  e.ControllerID = id;
  e.EventTime = EncodeDateTime(y, mo, d, h, mi, s);
  e.EventCode = static_cast<std::uint8_t>(code);
  e.Card = card;
  return e;
}

// Renders each event as id@time#code[card], for example "3@20130115102030#64[0000ABCD]", so a
// whole result list can be compared as strings, in order.
std::vector<std::string> Describe(const TEvents& events) {
  std::vector<std::string> out;
  for (const TEvent& e : events)
    out.push_back(e.ControllerID + "@" + EventTimeText(e.EventTime) + "#" + std::to_string(e.EventCode) + "[" +
                  e.Card + "]");
  return out;
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    store.SetFolder(dir.Path("EvntBuf"));
    // Keeps waits for a held lock short, so a test that holds one gets an error instead of a long
    // stall.
    store.SetLockWait(200);
  }

  // An empty id list and the range 1900 to 2999 select every row whose time can be read. The call
  // is expected to return 0.
  TEvents All() {
    TEvents events;
    EXPECT_EQ(store.SelectEvents({}, EncodeDateTime(1900, 1, 1), EncodeDateTime(2999, 1, 1), events), 0);
    return events;
  }

  // Rows in the file, live and deleted.
  std::uint32_t FileRows() {
    // Reads only the table header. RecordCount includes rows marked deleted, so it differs from
    // All().size() until a pack removes them.
    TOsFile f;
    std::string error;
    EXPECT_TRUE(f.Open(store.TableFileName(), false, error)) << error;
    TDbfTable t;
    EXPECT_TRUE(t.Load(f, error)) << error;
    return t.RecordCount();
  }

  // By the store's own check and by the index read on its own.
  bool Consistent() { return test::Consistent(store); }

  TempFolder dir;
  TTransactBase store;
};

// The default capacity is 5000. SetFolder adds the delimiter only when it is missing, so setting a
// folder that already ends in one leaves it unchanged.
TEST_F(Store, StartsWithCapacity5000AndKeepsTheFolderWithADelimiter) {
  TTransactBase fresh;
  EXPECT_EQ(fresh.Capacity(), 5000);
  fresh.SetFolder(std::string("a") + kPathDelim + "b");
  EXPECT_EQ(fresh.Folder(), std::string("a") + kPathDelim + "b" + kPathDelim);
  EXPECT_EQ(fresh.TableFileName(), fresh.Folder() + "transact.dbf");
  EXPECT_EQ(fresh.IndexFileName(), fresh.Folder() + "transact.mdx");
  fresh.SetFolder(fresh.Folder());
  EXPECT_EQ(fresh.Folder(), std::string("a") + kPathDelim + "b" + kPathDelim);
}

TEST_F(Store, PrepareCreatesMissingFoldersTableAndIndex) {
  // None of dev, 42 or EvntBuf exists yet, so PrepareTable must create the whole chain of folders.
  store.SetFolder(dir.Path("dev") + kPathDelim + "42" + kPathDelim + "EvntBuf");
  EXPECT_EQ(store.PrepareTable(), 0);
  EXPECT_TRUE(FileExists(store.TableFileName()));
  EXPECT_TRUE(FileExists(store.IndexFileName()));
  EXPECT_TRUE(All().empty());
  EXPECT_TRUE(Consistent());
}

TEST_F(Store, PrepareFailureRaisesTheCreationMessage) {
  // A plain file stands where a folder is needed, so creating the table fails. The DriverError
  // text must start with the creation message and carry more text after it.
  WriteBytes(dir.Path("plain"), {'x'});
  store.SetFolder(dir.Path("plain") + kPathDelim + "EvntBuf");
  try {
    store.PrepareTable();
    FAIL() << "no error";
  } catch (const DriverError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Ошибка создания таблицы:  ", 0), 0u) << e.what();
    EXPECT_GT(std::strlen(e.what()), std::strlen("Ошибка создания таблицы:  "));
  }
}

// Rows come back in the order they were stored, not sorted by time. The 14 January event stays
// second.
TEST_F(Store, StoredEventsComeBackAsTheyWereInFileOrder) {
  store.PrepareTable();
  store.StoreEvent(Ev("3", 2013, 1, 15, 10, 20, 30));
  store.StoreEvent(Ev("7", 2013, 1, 14, 0, 0, 0, 13, ""));
  store.StoreEvent(Ev("127", 2013, 1, 16, 23, 59, 59, 2, "FFFFFFFF"));
  EXPECT_EQ(Describe(All()), (std::vector<std::string>{"3@20130115102030#64[0000ABCD]", "7@20130114000000#13[]",
                                                       "127@20130116235959#2[FFFFFFFF]"}));
  EXPECT_TRUE(Consistent());
}

TEST_F(Store, StoreEventCreatesAMissingTable) {
  store.StoreEvent(Ev("1", 2013, 1, 1, 0, 0, 0));
  EXPECT_EQ(All().size(), 1u);
  EXPECT_TRUE(Consistent());
}

// Both bounds are inclusive: the row at exactly 2013-01-01 00:00:00 matches, and so does 23:59:59
// on the 31st. Ids match exactly, so "01" is not "1" and "A" is not "a". The rows on 2012-12-31
// and 2013-02-01 fall outside.
TEST_F(Store, SelectionRuleBoundsInclusiveIdsExact) {
  store.PrepareTable();
  const TEvent rows[] = {
      Ev("1", 2012, 12, 31, 23, 59, 59), Ev("1", 2013, 1, 1, 0, 0, 0),   Ev("7", 2013, 1, 31, 23, 59, 59),
      Ev("01", 2013, 1, 10, 0, 0, 0),    Ev("2", 2013, 1, 10, 0, 0, 0),  Ev("7", 2013, 2, 1, 0, 0, 0),
      Ev("a", 2013, 1, 10, 0, 0, 0),
  };
  for (const TEvent& e : rows) store.StoreEvent(e);
  const TDateTime from = EncodeDateTime(2013, 1, 1, 0, 0, 0);
  const TDateTime to = EncodeDateTime(2013, 1, 31, 23, 59, 59, 999);  // milliseconds cut off
  const struct {
    std::vector<std::string> ids;
    std::vector<std::string> ids_and_times;
  } cases[] = {
      {{}, {"1@20130101000000", "7@20130131235959", "01@20130110000000", "2@20130110000000", "a@20130110000000"}},
      {{"1", "7"}, {"1@20130101000000", "7@20130131235959"}},
      {{"01"}, {"01@20130110000000"}},
      {{"A"}, {}},
      {{"9"}, {}},
  };
  for (const auto& c : cases) {
    TEvents events;
    EXPECT_EQ(store.SelectEvents(c.ids, from, to, events), 0);
    std::vector<std::string> got;
    for (const TEvent& e : events) got.push_back(e.ControllerID + "@" + EventTimeText(e.EventTime));
    EXPECT_EQ(got, c.ids_and_times) << ::testing::PrintToString(c.ids);
  }
}

TEST_F(Store, RemoveThenSelectGivesNothingAndPacks) {
  store.PrepareTable();
  // Days 1, 3 and 5 go to id 1, and days 2 and 4 to id 2. Removing id 1 from day 1 to day 4
  // deletes days 1 and 3. Nobody else holds the table, so the removal packs and the file keeps
  // only the three live rows.
  for (int d = 1; d <= 5; ++d) store.StoreEvent(Ev(d % 2 ? "1" : "2", 2013, 1, d, 0, 0, 0));
  const std::vector<std::string> ids = {"1"};
  const TDateTime from = EncodeDateTime(2013, 1, 1), to = EncodeDateTime(2013, 1, 4);
  EXPECT_EQ(store.RemoveEvents(ids, from, to), 0);
  TEvents events;
  store.SelectEvents(ids, from, to, events);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(Describe(All()).size(), 3u);  // 2 on day 2 and 4, 1 on day 5
  EXPECT_EQ(FileRows(), 3u);              // packed
  EXPECT_TRUE(Consistent());
}

// A non-exclusive Use lock held by another handle stops any pack. The removal only marks the rows,
// leaving 2 live rows and 4 in the file.
TEST_F(Store, RemoveWhileAnotherUserHasTheTableOpenMarksButDoesNotPack) {
  store.PrepareTable();
  for (int d = 1; d <= 4; ++d) store.StoreEvent(Ev("1", 2013, 1, d, 0, 0, 0));
  {
    TOsFile other;  // another process using the table
    std::string error;
    ASSERT_TRUE(other.Open(store.TableFileName(), false, error));
    ASSERT_TRUE(other.TryLock(TLockSlot::Use, false));
    store.RemoveEvents({}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2013, 1, 2));
    EXPECT_EQ(All().size(), 2u);
    EXPECT_EQ(FileRows(), 4u);
    EXPECT_TRUE(Consistent());
    // Preparing cannot pack either; it still leaves a consistent table.
    EXPECT_EQ(store.PrepareTable(), 0);
    EXPECT_EQ(FileRows(), 4u);
  }
  // The other handle closed at the end of the block, releasing its lock, so this preparation can
  // pack the file down to the 2 live rows.
  EXPECT_EQ(store.PrepareTable(), 0);
  EXPECT_EQ(FileRows(), 2u);
  EXPECT_EQ(All().size(), 2u);
  EXPECT_TRUE(Consistent());
}

// Another handle holds the Write lock exclusively. With a wait of 30, StoreEvent and SelectEvents
// both give up with a DriverError, so reading waits on that lock too. After the unlock, storing
// works again.
TEST_F(Store, AChangeWaitsForAnotherWriterAndGivesUpWithAnError) {
  store.PrepareTable();
  TOsFile other;
  std::string error;
  ASSERT_TRUE(other.Open(store.TableFileName(), false, error));
  ASSERT_TRUE(other.TryLock(TLockSlot::Write, true));
  store.SetLockWait(30);
  EXPECT_THROW(store.StoreEvent(Ev("1", 2013, 1, 1, 0, 0, 0)), DriverError);
  TEvents events;
  EXPECT_THROW(store.SelectEvents({}, 0, 100000, events), DriverError);
  other.Unlock(TLockSlot::Write);
  store.StoreEvent(Ev("1", 2013, 1, 1, 0, 0, 0));
  EXPECT_EQ(All().size(), 1u);
}

TEST_F(Store, TwoUsersStoringAtOnceLoseNothingAndKeepTheIndexRight) {
  // Each store opens the file on its own, as two processes would; the locks keep the
  // appends apart, and the reader between them sees whole tables only.
  auto writer = [this](const std::string& id) {
    TTransactBase s;
    s.SetFolder(store.Folder());
    for (int i = 0; i < 150; ++i) s.StoreEvent(Ev(id, 2013, 1, 1 + i % 28, i % 24, 0, 0));
  };
  // 300 events stay below the default capacity of 5000, so no event is deleted for room. Every one
  // of the 300 must arrive.
  std::thread a(writer, "1"), b(writer, "2");
  for (int i = 0; i < 20; ++i) {
    try {
      All();
    } catch (const DriverError&) {
      // the table may not exist yet
    }
  }
  a.join();
  b.join();
  const TEvents events = All();
  EXPECT_EQ(events.size(), 300u);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const TEvent& e) { return e.ControllerID == "1"; }), 150);
  EXPECT_TRUE(Consistent());
}

// 5001 events one second apart, at the default capacity of 5000. The 5001st deletes the oldest
// row, the one at 00:00:00, so the first live row is 00:00:01.
TEST_F(Store, TheEventAfterCapacityDeletesTheOldestSoCapacityLiveRowsRemain) {
  store.PrepareTable();
  const TDateTime start = EncodeDateTime(2013, 1, 1);
  for (int i = 0; i < 5001; ++i) {
    TEvent e = Ev(std::to_string(i % 3), 2013, 1, 1, 0, 0, 0);
    // A TDateTime counts days, so i / 86400.0 adds i seconds. For example, i = 5000 gives
    // 01:23:20.
    e.EventTime = start + i / 86400.0;
    store.StoreEvent(e);
  }
  const TEvents events = All();
  ASSERT_EQ(events.size(), 5000u);
  EXPECT_EQ(EventTimeText(events.front().EventTime), "20130101000001");  // the first one went
  EXPECT_EQ(EventTimeText(events.back().EventTime), EventTimeText(start + 5000 / 86400.0));
  EXPECT_TRUE(Consistent());
}

// Capacity 3, with packs kept away by another handle. After day 1 is removed, days 2 and 3 are
// live. Storing day 4 deletes nothing, because capacity counts live rows only. Each later store
// deletes one, so the front is always day d - 2.
TEST_F(Store, CapacityCountsLiveRowsOnlyAndDeletedRowsDoNotPileUp) {
  store.PrepareTable();
  store.SetCapacity(3);
  for (int d = 1; d <= 3; ++d) store.StoreEvent(Ev("1", 2013, 1, d, 0, 0, 0));
  TOsFile other;  // keeps packs away
  std::string error;
  ASSERT_TRUE(other.Open(store.TableFileName(), false, error));
  ASSERT_TRUE(other.TryLock(TLockSlot::Use, false));
  store.RemoveEvents({}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2013, 1, 1));  // first row marked
  for (int d = 4; d <= 9; ++d) {
    store.StoreEvent(Ev("1", 2013, 1, d, 0, 0, 0));
    const TEvents events = All();
    ASSERT_EQ(events.size(), 3u) << d;
    EXPECT_EQ(EventTimeText(events.front().EventTime), EventTimeText(EncodeDateTime(2013, 1, d - 2)));
  }
  other.Close();
  // Once the other handle is closed, packs can run again. After 21 more events the file must hold
  // no more than 2 * 3 + 1 = 7 rows.
  for (int d = 10; d <= 30; ++d) store.StoreEvent(Ev("1", 2013, 1, d, 0, 0, 0));
  EXPECT_EQ(All().size(), 3u);
  EXPECT_LE(FileRows(), 2u * 3 + 1);
  EXPECT_TRUE(Consistent());
}

TEST_F(Store, CapacityZeroStoresNothingAndLeavesTheFileAlone) {
  // At capacity 0, StoreEvent leaves both files unchanged byte for byte. For a store with no table
  // yet, it creates no file at all.
  store.PrepareTable();
  store.StoreEvent(Ev("1", 2013, 1, 1, 0, 0, 0));
  const std::vector<char> before = ReadBytes(store.TableFileName());
  const std::vector<char> indexBefore = ReadBytes(store.IndexFileName());
  store.SetCapacity(0);
  store.StoreEvent(Ev("2", 2013, 1, 2, 0, 0, 0));
  EXPECT_EQ(ReadBytes(store.TableFileName()), before);
  EXPECT_EQ(ReadBytes(store.IndexFileName()), indexBefore);
  TTransactBase none;
  none.SetFolder(dir.Path("other"));
  none.SetCapacity(0);
  none.StoreEvent(Ev("2", 2013, 1, 2, 0, 0, 0));
  EXPECT_FALSE(FileExists(none.TableFileName()));
}

// Writes a row with any texts straight into the table.
void PutRawRow(const std::string& path, const std::string& id, const std::string& code, const std::string& date) {
  TOsFile f;
  std::string error;
  ASSERT_TRUE(f.Open(path, false, error));
  TDbfTable t;
  ASSERT_TRUE(t.Load(f, error));
  // The record starts as all spaces. Fields 0, 1 and 2 get the id, code and date texts unchecked,
  // and the index is not touched.
  std::vector<char> r(t.RecordLength(), ' ');
  t.SetFieldText(r.data(), 0, id);
  t.SetFieldText(r.data(), 1, code);
  t.SetFieldText(r.data(), 2, date);
  ASSERT_TRUE(t.AppendRecord(f, r.data()));
}

// The raw rows have a 12-digit time, hour 25, a letter in the date, and a code that is not a
// number. Selection skips all four. A removal over the whole month still deletes them, and the
// file packs down to 0 rows.
TEST_F(Store, RowsWithABadTimeAreSkippedBySelectionButRemovable) {
  store.PrepareTable();
  store.StoreEvent(Ev("1", 2013, 1, 10, 0, 0, 0));
  PutRawRow(store.TableFileName(), "1", "64", "201301151230");    // 12 digits
  PutRawRow(store.TableFileName(), "1", "64", "20130130250000");  // hour 25
  PutRawRow(store.TableFileName(), "1", "64", "2013011X000000");
  PutRawRow(store.TableFileName(), "1", "6x", "20130112000000");  // bad code
  store.PrepareTable();  // the rows written behind the store's back get their keys
  store.StoreEvent(Ev("1", 2013, 1, 20, 0, 0, 0));
  const TDateTime from = EncodeDateTime(2013, 1, 1), to = EncodeDateTime(2013, 1, 31);
  TEvents events;
  EXPECT_EQ(store.SelectEvents({}, from, to, events), 0);
  EXPECT_EQ(Describe(events), (std::vector<std::string>{"1@20130110000000#64[0000ABCD]", "1@20130120000000#64[0000ABCD]"}));
  EXPECT_TRUE(Consistent());
  store.RemoveEvents({}, from, to);
  EXPECT_EQ(FileRows(), 0u);
}

// Cutting 21 bytes drops the one-byte end mark and 20 bytes of the third record. Reading returns
// the two whole rows. The next StoreEvent repairs the file in place, sets nothing aside, and
// writes its row after those two.
TEST_F(Store, ACutShortTableIsReadAsFarAsItGoesAndRepairedByTheNextEvent) {
  store.PrepareTable();
  for (int d = 1; d <= 3; ++d) store.StoreEvent(Ev("1", 2013, 1, d, 0, 0, 0));
  std::vector<char> b = ReadBytes(store.TableFileName());
  b.resize(b.size() - 1 - 20);  // the last record half there, no end mark
  WriteBytes(store.TableFileName(), b);
  EXPECT_EQ(All().size(), 2u);
  store.StoreEvent(Ev("2", 2013, 1, 9, 0, 0, 0));
  EXPECT_EQ(Describe(All()), (std::vector<std::string>{"1@20130101000000#64[0000ABCD]", "1@20130102000000#64[0000ABCD]",
                                                       "2@20130109000000#64[0000ABCD]"}));
  EXPECT_TRUE(store.SetAsideName().empty());
  EXPECT_TRUE(Consistent());
}

// For each unusable file, and for both PrepareTable and StoreEvent, reading throws and leaves the
// file where it is. The repairing call moves the old file to a new name in the same folder with
// its bytes kept, then makes a fresh table. Only the StoreEvent path holds one event afterwards.
TEST_F(Store, AnUnusableTableIsSetAsideAndAFreshOneCreated) {
  const struct {
    const char* what;
    std::vector<char> bytes;
  } cases[] = {
      {"empty file", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"another table", {}},  // filled below: a dBase table with other fields
  };
  for (const auto& c : cases) {
    for (bool byPrepare : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (byPrepare ? " / prepare" : " / store"));
      TempFolder local;
      TTransactBase s;
      s.SetFolder(local.Path());
      std::filesystem::create_directories(local.Path());
      std::vector<char> bytes = c.bytes;
      if (std::string(c.what) == "another table") {
        TOsFile f;
        std::string error;
        ASSERT_TRUE(f.Open(s.TableFileName(), true, error));
        // A well-formed table whose only field is a 20-character NAME, so its layout is not the
        // store's.
        ASSERT_TRUE(TDbfTable::WriteNew(f, {{"NAME", 'C', 20, 0, false}}, 0x65, false, error));
        f.Close();
        bytes = ReadBytes(s.TableFileName());
      }
      WriteBytes(s.TableFileName(), bytes);
      TEvents events;
      EXPECT_THROW(s.SelectEvents({}, 0, 1e6, events), DriverError);  // reading never moves it
      if (byPrepare) {
        EXPECT_EQ(s.PrepareTable(), 0);
      } else {
        s.StoreEvent(Ev("5", 2013, 1, 1, 0, 0, 0));
      }
      ASSERT_FALSE(s.SetAsideName().empty());
      EXPECT_EQ(ReadBytes(s.SetAsideName()), bytes);  // kept, not deleted
      EXPECT_NE(s.SetAsideName(), s.TableFileName());
      EXPECT_EQ(s.SetAsideName().rfind(local.Path(), 0), 0u);  // beside it
      EXPECT_EQ(s.SelectEvents({}, 0, 1e6, events), 0);
      EXPECT_EQ(events.size(), byPrepare ? 0u : 1u);
      std::vector<std::string> lines;
      EXPECT_TRUE(CheckTable(s, lines));
    }
  }
}

TEST_F(Store, AMissingOrDamagedIndexIsRebuilt) {
  store.PrepareTable();
  for (int d = 1; d <= 3; ++d) store.StoreEvent(Ev("1", 2013, 1, d, 0, 0, 0));
  // With the index deleted, CheckTable fails. The next StoreEvent rebuilds the index.
  std::filesystem::remove(store.IndexFileName());
  std::vector<std::string> lines;
  EXPECT_FALSE(CheckTable(store, lines));
  store.StoreEvent(Ev("2", 2013, 1, 4, 0, 0, 0));
  EXPECT_TRUE(Consistent());
  std::vector<char> b = ReadBytes(store.IndexFileName());
  // The index is cut to 1000 bytes. PrepareTable rebuilds it, and all 4 rows are still selectable.
  b.resize(1000);
  WriteBytes(store.IndexFileName(), b);
  store.PrepareTable();
  EXPECT_TRUE(Consistent());
  EXPECT_EQ(All().size(), 4u);
}

// A row appended straight into the table has no keys in the index. CheckTable reports this, and
// its last line contains "INCONSISTENT".
TEST_F(Store, CheckFindsAnIndexThatNoLongerMatchesTheRows) {
  store.PrepareTable();
  for (int d = 1; d <= 3; ++d) store.StoreEvent(Ev(std::to_string(d), 2013, 1, d, 0, 0, 0));
  // A row appended behind the store's back has no keys in the index.
  PutRawRow(store.TableFileName(), "9", "64", "20130109000000");
  std::vector<std::string> lines;
  EXPECT_FALSE(CheckTable(store, lines));
  EXPECT_NE(lines.back().find("INCONSISTENT"), std::string::npos);
}

// The ids are stored as 5, 3, 5, 3. Removing the first row of id 5 packs the file to three rows.
// The unique tag must then name the day 3 row as the first of id 5, which Consistent checks.
TEST_F(Store, TheUniqueTagKeepsTheFirstRowOfEachIdThroughPacks) {
  store.PrepareTable();
  store.StoreEvent(Ev("5", 2013, 1, 1, 0, 0, 0));
  store.StoreEvent(Ev("3", 2013, 1, 2, 0, 0, 0));
  store.StoreEvent(Ev("5", 2013, 1, 3, 0, 0, 0));
  store.StoreEvent(Ev("3", 2013, 1, 4, 0, 0, 0));
  EXPECT_TRUE(Consistent());
  store.RemoveEvents({"5"}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2013, 1, 1));
  EXPECT_TRUE(Consistent());
  EXPECT_EQ(FileRows(), 3u);
}

}  // namespace
}  // namespace nc
