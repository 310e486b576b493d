// StoreEvent into a full table: it finds the oldest live row through the note in the
// table's header instead of reading every row. Whatever other users of the file did in
// between, the rows kept must be exactly the newest live ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "IndexReading.h"
#include "StoreEvents.h"
#include "support/StraightRows.h"
#include "support/TempFolder.h"
#include "automation/DriverError.h"
#include "event_store/DbfTable.h"
#include "event_store/FileSys.h"
#include "event_store/EventBuffer.h"
#include "support/FaultyFile.h"

namespace nc {
namespace {

using test::All;
using test::Consistent;
using test::Ev;
using test::Name;
using test::ReadBytes;
using test::U32At;
using test::TempFolder;
using test::TFaultyFileSystem;
using test::TFileIoCounts;
using test::WriteBytes;

std::vector<std::string> Names(std::initializer_list<int> numbers) {
  std::vector<std::string> out;
  for (int n : numbers) out.push_back(Name(Ev(n)));
  return out;
}

// The deletion marks of the rows, from the bytes of the file.
std::string Marks(const std::string& path) {
  const std::vector<char> b = ReadBytes(path);
  const std::size_t header = U32At(b, 8) & 0xFFFF, length = U32At(b, 10) & 0xFFFF;
  std::string out;
  for (std::uint32_t r = 0; r < U32At(b, 4); ++r) out += b[header + r * length];
  return out;
}

// Another user keeping the table open, so that no one can pack it.
std::unique_ptr<TOsFile> HoldOpen(const std::string& path) {
  auto f = std::make_unique<TOsFile>();
  std::string error;
  EXPECT_TRUE(f->Open(path, false, error)) << error;
  EXPECT_TRUE(f->TryLock(TLockSlot::Use, false));
  return f;
}

// A full table of `rows` live rows (events 0 .. rows-1), written straight into the
// file and then prepared by the store, which builds the index and the note.
void Fill(TTransactBase& store, int rows) { test::FillStraight(store, rows, Ev); }

TEST(StoreFullTable, KeepsExactlyTheNewestLiveEventsWhateverTheOtherUsersDid) {
  // A model of the live rows in file order against the store, through a random run of
  // stores by two users, removals that cannot pack, preparations and capacity changes.
  TempFolder dir;
  TTransactBase a, b;
  for (TTransactBase* s : {&a, &b}) {
    s->SetFolder(dir.Path("EvntBuf"));
    s->SetLockWait(500);
  }
  a.PrepareTable();
  std::mt19937 rng(2026);
  std::vector<int> model;
  std::size_t capacity = 6;
  a.SetCapacity(6);
  b.SetCapacity(6);
  std::unique_ptr<TOsFile> holder;
  int next = 0;
  for (int step = 0; step < 1500; ++step) {
    const unsigned pick = rng() % 100;
    std::string what;
    if (pick < 70) {
      TTransactBase& by = pick < 60 ? a : b;
      by.StoreEvent(Ev(next));
      model.push_back(next++);
      while (model.size() > capacity) model.erase(model.begin());
      what = "store";
    } else if (pick < 80) {
      std::vector<std::string> ids;
      for (unsigned k = rng() % 3; k > 0; --k) ids.push_back(std::to_string(rng() % 5));
      const int from = std::max(0, next - int(rng() % (3 * capacity + 3)));
      const int to = from + int(rng() % (capacity + 2));
      b.RemoveEvents(ids, Ev(from).EventTime, Ev(to).EventTime);
      model.erase(std::remove_if(model.begin(), model.end(),
                                 [&](int n) {
                                   const bool idMatches =
                                       ids.empty() || std::count(ids.begin(), ids.end(), Ev(n).ControllerID) > 0;
                                   return idMatches && n >= from && n <= to;
                                 }),
                  model.end());
      what = "remove";
    } else if (pick < 88) {
      if (holder)
        holder.reset();
      else
        holder = HoldOpen(a.TableFileName());
      what = "holder";
    } else if (pick < 92) {
      (pick % 2 ? a : b).PrepareTable();
      what = "prepare";
    } else {
      capacity = 1 + rng() % 9;
      a.SetCapacity(static_cast<std::int32_t>(capacity));
      b.SetCapacity(static_cast<std::int32_t>(capacity));
      what = "capacity " + std::to_string(capacity);
    }
    std::vector<std::string> want;
    for (int n : model) want.push_back(Name(Ev(n)));
    ASSERT_EQ(All(a), want) << "step " << step << ": " << what;
    if (step % 100 == 0) {
      ASSERT_TRUE(Consistent(a)) << "step " << step;
    }
  }
  holder.reset();
  EXPECT_TRUE(Consistent(a));
  a.PrepareTable();
  EXPECT_EQ(Marks(a.TableFileName()), std::string(model.size(), ' '));
}

TEST(StoreFullTable, DeletedRowsLeftAnywhereAreSkippedAndNeverCounted) {
  TempFolder dir;
  TTransactBase store, other;
  store.SetFolder(dir.Path("EvntBuf"));
  other.SetFolder(store.Folder());
  store.SetCapacity(6);
  store.PrepareTable();
  auto holder = HoldOpen(store.TableFileName());
  for (int n = 0; n < 10; ++n) store.StoreEvent(Ev(n));  // rows 1-4 deleted, 5-10 live
  EXPECT_EQ(Marks(store.TableFileName()), "****      ");
  // Another user removes events 5 and 7 between two stores and cannot pack.
  other.RemoveEvents({"0"}, Ev(5).EventTime, Ev(5).EventTime);
  other.RemoveEvents({"2"}, Ev(7).EventTime, Ev(7).EventTime);
  EXPECT_EQ(Marks(store.TableFileName()), "**** * *  ");
  store.StoreEvent(Ev(10));
  store.StoreEvent(Ev(11));  // six live again: nothing more goes
  EXPECT_EQ(All(store), Names({4, 6, 8, 9, 10, 11}));
  store.StoreEvent(Ev(12));  // event 4 goes
  store.StoreEvent(Ev(13));  // then event 6, past the deleted row of event 5
  store.StoreEvent(Ev(14));  // then event 8, past the deleted row of event 7
  EXPECT_EQ(Marks(store.TableFileName()), "*********      ");
  EXPECT_EQ(All(store), Names({9, 10, 11, 12, 13, 14}));
  EXPECT_TRUE(Consistent(store));
  holder.reset();
  store.StoreEvent(Ev(15));  // nine rows deleted, more than the capacity: packed
  EXPECT_EQ(Marks(store.TableFileName()), "      ");
  EXPECT_EQ(All(store), Names({10, 11, 12, 13, 14, 15}));
  EXPECT_TRUE(Consistent(store));
}

// Appends a row the way a program that knows nothing of the note would: the record and
// the header's count, nothing else.
void ForeignAppend(const std::string& path, const TEvent& e) {
  std::vector<char> b = ReadBytes(path);
  const std::size_t header = U32At(b, 8) & 0xFFFF, length = U32At(b, 10) & 0xFFFF;
  const std::uint32_t count = U32At(b, 4);
  std::string row(length, ' ');
  row.replace(1, e.ControllerID.size(), e.ControllerID);
  row.replace(11, 3, " 64");
  row.replace(14, 14, EventTimeText(e.EventTime));
  row.replace(28, 8, e.Card);
  b.resize(header + std::size_t(count) * length);
  b.insert(b.end(), row.begin(), row.end());
  b.push_back(0x1A);
  b[4] = static_cast<char>(count + 1);
  WriteBytes(path, b);
}

void SetMark(const std::string& path, std::uint32_t recno, char mark) {
  std::vector<char> b = ReadBytes(path);
  b[(U32At(b, 8) & 0xFFFF) + (recno - 1) * (U32At(b, 10) & 0xFFFF)] = mark;
  WriteBytes(path, b);
}

TEST(StoreFullTable, ChangesTheNoteDoesNotDescribeMakeTheStoreReadTheRowsAndLoseNothing) {
  // Capacity 5; events 0-6 stored: rows 1 and 2 deleted, events 2-6 live. Then someone
  // changes the file, and event 7 comes.
  const struct {
    const char* what;
    void (*change)(const std::string& path);
    std::vector<std::string> after;
  } cases[] = {
      {"nothing", [](const std::string&) {}, Names({3, 4, 5, 6, 7})},
      {"note bytes overwritten",
       [](const std::string& path) {
         std::vector<char> b = ReadBytes(path);
         for (int i = 16; i < 28; ++i) b[i] = static_cast<char>(0x5A + i);
         WriteBytes(path, b);
       },
       Names({3, 4, 5, 6, 7})},
      {"a row appended by another program",
       [](const std::string& path) { ForeignAppend(path, Ev(100)); },
       Names({4, 5, 6, 100, 7})},
      {"the oldest live row deleted without the note (a crash between the two writes)",
       [](const std::string& path) { SetMark(path, 3, '*'); }, Names({3, 4, 5, 6, 7})},
      {"the row before the oldest live one recalled",
       [](const std::string& path) { SetMark(path, 2, ' '); }, Names({3, 4, 5, 6, 7})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    TTransactBase store;
    store.SetFolder(dir.Path("EvntBuf"));
    store.SetCapacity(5);
    store.PrepareTable();
    for (int n = 0; n < 7; ++n) store.StoreEvent(Ev(n));
    ASSERT_EQ(Marks(store.TableFileName()), "**     ");
    c.change(store.TableFileName());
    store.StoreEvent(Ev(7));
    EXPECT_EQ(All(store), c.after);
    // The next stores trust the note again, and it holds.
    store.StoreEvent(Ev(8));
    std::vector<std::string> later(c.after.begin() + 1, c.after.end());
    later.push_back(Name(Ev(8)));
    EXPECT_EQ(All(store), later);
    store.PrepareTable();  // keys for a row appended behind the store's back
    EXPECT_TRUE(Consistent(store));
  }
}

TEST(StoreFullTable, ARemovalThatCannotPackACutShortTableLeavesItsRepairToTheNextStore) {
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  store.PrepareTable();
  for (int n = 0; n < 4; ++n) store.StoreEvent(Ev(n));
  std::vector<char> b = ReadBytes(store.TableFileName());
  b.resize(b.size() - 1 - 20);  // the last record half there
  WriteBytes(store.TableFileName(), b);
  auto holder = HoldOpen(store.TableFileName());
  store.RemoveEvents({}, Ev(0).EventTime, Ev(0).EventTime);
  EXPECT_EQ(All(store), Names({1, 2}));
  store.StoreEvent(Ev(9));  // takes the place of the lost row, in the index too
  EXPECT_EQ(All(store), Names({1, 2, 9}));
  EXPECT_TRUE(Consistent(store));
}

TEST(StoreFullTable, LoweringTheCapacityDropsTheOldestRowsDownToIt) {
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  store.PrepareTable();
  for (int n = 0; n < 12; ++n) store.StoreEvent(Ev(n));
  auto holder = HoldOpen(store.TableFileName());
  store.SetCapacity(4);
  store.StoreEvent(Ev(12));
  EXPECT_EQ(Marks(store.TableFileName()), "*********    ");
  EXPECT_EQ(All(store), Names({9, 10, 11, 12}));
  EXPECT_TRUE(Consistent(store));
}

TEST(StoreFullTable, ACrashAtAnyWriteLosesNoEventButTheOneBeingStored) {
  // Every write of one operation fails in turn, as a crash there would leave the files;
  // after the restart the next store must keep exactly the newest events. A store into
  // a small table, one into a table whose index splits its root at the crash, both with
  // and without a note, and a removal that cannot pack.
  enum class Op { Store, Remove };
  const struct {
    Op op;
    int capacity, before;
    bool withNote;
  } cases[] = {
      {Op::Store, 5, 7, true}, {Op::Store, 5, 7, false}, {Op::Store, 45, 50, true},
      {Op::Store, 45, 50, false}, {Op::Remove, 5, 7, true},
  };
  for (const auto& c : cases) {
    for (int k = 0;; ++k) {
      SCOPED_TRACE(std::string(c.op == Op::Store ? "store" : "remove") + ", capacity " +
                   std::to_string(c.capacity) + (c.withNote ? "" : ", no note") + ", write " +
                   std::to_string(k + 1) + " fails");
      TempFolder dir;
      TFaultyFileSystem files;
      TTransactBase store(files);
      store.SetFolder(dir.Path("EvntBuf"));
      store.SetCapacity(c.capacity);
      store.PrepareTable();
      for (int n = 0; n < c.before; ++n) store.StoreEvent(Ev(n));
      if (!c.withNote) {
        std::vector<char> b = ReadBytes(store.TableFileName());
        std::fill(b.begin() + 16, b.begin() + 28, char(0));
        WriteBytes(store.TableFileName(), b);
      }
      auto holder = c.op == Op::Remove ? HoldOpen(store.TableFileName()) : nullptr;
      const int oldest = c.before - c.capacity, next = c.before;
      std::vector<std::string> untouched;
      for (int n = oldest; n < next; ++n) untouched.push_back(Name(Ev(n)));
      files.LimitWrites(k);
      bool crashed = false;
      try {
        if (c.op == Op::Store)
          store.StoreEvent(Ev(next));
        else  // the second and third live rows
          store.RemoveEvents({}, Ev(oldest + 1).EventTime, Ev(oldest + 2).EventTime);
      } catch (const DriverError&) {
        crashed = true;
      }
      files.Unlimit();
      const std::vector<std::string> after = All(store);
      std::vector<std::string> done = untouched;
      if (c.op == Op::Store) {
        // Before the store, after the append, or all done.
        std::vector<std::string> appended = untouched;
        appended.push_back(Name(Ev(next)));
        done.assign(appended.begin() + 1, appended.end());
        EXPECT_TRUE(after == untouched || after == appended || after == done) << ::testing::PrintToString(after);
      } else {
        // The rows to go gone or not, one by one.
        done.erase(done.begin() + 1, done.begin() + 3);
        std::vector<std::string> firstGone = untouched;
        firstGone.erase(firstGone.begin() + 1);
        EXPECT_TRUE(after == untouched || after == firstGone || after == done) << ::testing::PrintToString(after);
      }
      if (!crashed) {
        EXPECT_EQ(after, done);
      }
      store.StoreEvent(Ev(next + 1));
      std::vector<std::string> want = after;
      want.push_back(Name(Ev(next + 1)));
      while (want.size() > std::size_t(c.capacity)) want.erase(want.begin());
      EXPECT_EQ(All(store), want);
      holder.reset();
      store.PrepareTable();  // an index cut off halfway is rebuilt at the next open
      EXPECT_TRUE(Consistent(store));
      if (!crashed) break;
    }
  }
}

struct StoreCost {
  double readBytes = 0, writtenBytes = 0, reads = 0, writes = 0;
  std::uint64_t tableBytes = 0;
};

// What StoreEvent reads and writes on average, over 200 stores into a full table.
StoreCost CostOfStores(int rows, bool dropNoteFirst = false) {
  TempFolder dir;
  TFaultyFileSystem files;
  TTransactBase store(files);
  store.SetFolder(dir.Path("EvntBuf"));
  store.SetCapacity(rows);
  Fill(store, rows);
  StoreCost cost;
  cost.tableBytes = ReadBytes(store.TableFileName()).size();
  if (dropNoteFirst) {
    std::vector<char> b = ReadBytes(store.TableFileName());
    std::fill(b.begin() + 16, b.begin() + 28, '\0');
    WriteBytes(store.TableFileName(), b);
  }
  const int stores = dropNoteFirst ? 1 : 200;
  const TFileIoCounts before = files.Counts();
  for (int i = 0; i < stores; ++i) store.StoreEvent(Ev(rows + i));
  const TFileIoCounts after = files.Counts();
  cost.readBytes = double(after.ReadBytes - before.ReadBytes) / stores;
  cost.writtenBytes = double(after.WrittenBytes - before.WrittenBytes) / stores;
  cost.reads = double(after.Reads - before.Reads) / stores;
  cost.writes = double(after.Writes - before.Writes) / stores;
  EXPECT_EQ(All(store).size(), std::size_t(rows));
  EXPECT_EQ(All(store).front(), Name(Ev(stores)));
  return cost;
}

TEST(StoreFullTable, AStoreTouchesAFewBlocksOfTheFilesWhateverTheirSize) {
  const StoreCost small = CostOfStores(5000), large = CostOfStores(50000);
  ASSERT_GT(small.tableBytes, 5000u * 36);
  ASSERT_GT(large.tableBytes, 50000u * 36);
  // Read: the table's header (161 bytes) and a few rows, the index's header pages
  // (2048 bytes) and tag headers, one path of 1024-byte blocks down each tag: at most
  // four levels for 50,000 keys of 50 per block.
  for (const StoreCost& c : {small, large}) {
    EXPECT_LT(c.readBytes, 161 + 10 * 36 + 2048 + 2 * 32 + 2 * 4 * 1024);
    EXPECT_LT(c.reads, 20);
    // Written: the row, two header updates, a mark, the leaf of EDATE_IND and now and
    // then a split.
    EXPECT_LT(c.writtenBytes, 4096);
    EXPECT_LT(c.writes, 12);
  }
  // Ten times the rows: at most one more level in each tag.
  EXPECT_LE(large.readBytes, small.readBytes + 2 * 1024);
  // Without a note the store reads the whole table, as it must.
  const StoreCost blind = CostOfStores(5000, true);
  EXPECT_GE(blind.readBytes, double(small.tableBytes) - 162);
}

}  // namespace
}  // namespace nc
