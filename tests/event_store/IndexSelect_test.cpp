// Selections and removals that go through the index: the same rows in the same order
// as the matching rules give them (worked out here on a model of the table), the scan
// when the index is stale or damaged, what a selection in a big table reads, and when
// removals pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "HostileIndex.h"
#include "StoreEvents.h"
#include "support/FaultyFile.h"
#include "support/StraightRows.h"
#include "support/TempFolder.h"
#include "event_store/DbfTable.h"
#include "event_store/FileSys.h"
#include "event_store/StoreCheck.h"
#include "event_store/EventBuffer.h"

namespace nc {
namespace {

using test::MakeHostile;
using test::ReadBytes;
using test::TempFolder;
using test::TFaultyFileSystem;
using test::THostileShape;
using test::U32At;
using test::WriteBytes;

// The table's layout, by hand: 32-byte header, four descriptors and the terminator,
// records of 1 + 10 + 3 + 14 + 8 bytes.
constexpr std::size_t kHeaderLength = 32 + 4 * 32 + 1;
constexpr std::size_t kRecordLength = 36;

std::string TimeText(int day, int hour, int minute, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "201301%02d%02d%02d%02d", day, hour, minute, second);
  return text;
}

// The table as the rules say it is: rows in the order stored, the oldest live rows
// dropped beyond the capacity, removals marking what the selection picks.
struct Model {
  struct Row {
    std::string id, time;
    int code;
    bool live;
  };
  std::vector<Row> rows;
  std::size_t capacity = 0;

  void Store(const std::string& id, const std::string& time, int code) {
    rows.push_back({id, time, code, true});
    std::size_t live = 0;
    for (const Row& r : rows) live += r.live ? 1 : 0;
    for (Row& r : rows)
      if (live > capacity && r.live) {
        r.live = false;
        --live;
      }
  }
  static bool Matches(const Row& r, const std::vector<std::string>& ids, const std::string& from,
                      const std::string& to) {
    if (r.time < from || to < r.time) return false;
    return ids.empty() || std::find(ids.begin(), ids.end(), r.id) != ids.end();
  }
  std::vector<std::string> Select(const std::vector<std::string>& ids, const std::string& from,
                                  const std::string& to) const {
    std::vector<std::string> out;
    for (const Row& r : rows)
      if (r.live && Matches(r, ids, from, to)) out.push_back(r.id + "|" + r.time + "|" + std::to_string(r.code));
    return out;
  }
  void Remove(const std::vector<std::string>& ids, const std::string& from, const std::string& to) {
    for (Row& r : rows)
      if (r.live && Matches(r, ids, from, to)) r.live = false;
  }
};

std::vector<std::string> Selected(TTransactBase& store, const std::vector<std::string>& ids, const std::string& from,
                                  const std::string& to) {
  TEventFilter filter;
  filter.Controllers = &ids;
  filter.FromText = from;
  filter.ToText = to;
  TEvents events;
  EXPECT_EQ(store.SelectEvents(filter, events), 0);
  std::vector<std::string> out;
  for (const TEvent& e : events)
    out.push_back(e.ControllerID + "|" + EventTimeText(e.EventTime) + "|" + std::to_string(e.EventCode));
  return out;
}

void Remove(TTransactBase& store, const std::vector<std::string>& ids, const std::string& from, const std::string& to) {
  TEventFilter filter;
  filter.Controllers = &ids;
  filter.FromText = from;
  filter.ToText = to;
  EXPECT_EQ(store.RemoveEvents(filter), 0);
}

TEST(IndexSelect, SelectionsAndRemovalsAgreeWithAModelOfRandomTables) {
  // IDs that pad, cut, convert and nearly match: the index holds "1234567890" for the
  // eleven digits, CP866 bytes for the Cyrillic one, " 7" apart from "7".
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"1", "1"}, {"7", "7"}, {"01", "01"}, {" 7", " 7"}, {"12", "12"}, {"", ""},
      {"Жук", "Жук"}, {"12345678901", "1234567890"}};
  const std::vector<std::string> asked = {"1", "7", "01", " 7", "12", "", "Жук", "1234567890", "12345678901",
                                          "99", "1 ", "жук"};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TempFolder dir;
    TTransactBase store;
    store.SetFolder(dir.Path("EvntBuf"));
    Model model;
    model.capacity = 120 + rng() % 200;
    store.SetCapacity(static_cast<std::int32_t>(model.capacity));
    store.PrepareTable();
    auto someTime = [&] {
      // Many equal times, so that equal keys run across the index's blocks.
      return TimeText(1 + rng() % 3, rng() % 24, int(rng() % 4) * 15, 0);
    };
    auto someBound = [&] {
      // Often exactly the time of a row, which may also be a separator of the tree.
      return model.rows.empty() || rng() % 2 ? someTime() : model.rows[rng() % model.rows.size()].time;
    };
    auto someIds = [&] {
      std::vector<std::string> ids;
      for (unsigned n = rng() % 4; n > 0; --n) ids.push_back(asked[rng() % asked.size()]);
      return ids;
    };
    auto someRange = [&](std::string& from, std::string& to) {
      switch (rng() % 5) {
        case 0:  // everything
          from = TimeText(1, 0, 0, 0);
          to = TimeText(9, 0, 0, 0);
          break;
        case 1:  // bounds that are not time texts compare as texts
          from = "2013010";
          to = "20130102";
          break;
        default:
          from = someBound();
          to = someBound();
          if (to < from) std::swap(from, to);
      }
    };
    for (int op = 0; op < 700; ++op) {
      const unsigned kind = rng() % 20;
      if (kind < 14) {
        const auto& id = stored[rng() % stored.size()];
        const std::string time = someTime();
        const int code = int(rng() % 128);
        TEvent e;
        e.ControllerID = id.first;
        e.EventCode = static_cast<std::uint8_t>(code);
        ASSERT_TRUE(TryEventTimeFromText(time, e.EventTime));
        store.StoreEvent(e);
        model.Store(id.second, time, code);
      } else if (kind < 16) {
        const std::vector<std::string> ids = someIds();
        std::string from, to;
        someRange(from, to);
        Remove(store, ids, from, to);
        model.Remove(ids, from, to);
        ASSERT_EQ(Selected(store, ids, from, to), std::vector<std::string>{});
      } else if (kind == 16) {
        store.PrepareTable();
      } else {
        const std::vector<std::string> ids = someIds();
        std::string from, to;
        someRange(from, to);
        ASSERT_EQ(Selected(store, ids, from, to), model.Select(ids, from, to))
            << "op " << op << ", " << ids.size() << " IDs, " << from << " to " << to;
      }
    }
    ASSERT_EQ(Selected(store, {}, "", "9"), model.Select({}, "", "9"));
    std::vector<std::string> lines;
    EXPECT_TRUE(CheckTable(store, lines)) << ::testing::PrintToString(lines);
  }
}

// Ten controllers, one event every 43.2 s (2000 a day), written straight into the table.
void FillBig(TTransactBase& store, int rows) {
  test::FillStraight(store, rows, [](int i) {
    const int second = i * 432 / 10;  // from 2013-01-01 00:00:00
    TEvent e;
    e.ControllerID = std::to_string(1 + i % 10);
    e.EventCode = 64;
    e.EventTime = EncodeDateTime(2013, 1, 1 + second / 86400, second / 3600 % 24, second / 60 % 60, second % 60);
    return e;
  });
}

TEST(IndexSelect, ABigTableIsReadOnlyWhereTheSelectionLies) {
  TempFolder dir;
  TFaultyFileSystem files;  // no limit: it counts
  TTransactBase store(files);
  store.SetFolder(dir.Path("EvntBuf"));
  const int rows = 60000;  // 30 days
  store.SetCapacity(rows);
  FillBig(store, rows);
  const std::uint64_t tableSize = ReadBytes(store.TableFileName()).size();  // 2.16 MB
  // What a selection of one day may read, by hand: the day's 2000 rows of all ten
  // controllers (72 KB), the EDATE blocks holding their keys (40 leaves of 50 entries
  // and the branches above them) and a few header blocks: under 200 KB.
  const std::uint64_t aDaysReading = 200 * 1024;

  // Opening again: nothing deleted, the index whole.
  test::TFileIoCounts before = files.Counts();
  EXPECT_EQ(store.PrepareTable(), 0);
  EXPECT_LT(files.Counts().ReadBytes - before.ReadBytes, 16u * 1024);
  EXPECT_EQ(files.Counts().Writes, before.Writes);

  // Controller 3's last day: rows 2, 12, 22, ... (from 0) from row 58000 on (day 30
  // begins at second 29 * 86400, row 58000).
  std::vector<std::string> want;
  for (int i = 58000 + 2; i < rows; i += 10) {
    const int second = i * 432 / 10;
    want.push_back("3|" + TimeText(1 + second / 86400, second / 3600 % 24, second / 60 % 60, second % 60) + "|64");
  }
  ASSERT_EQ(want.size(), 200u);
  const std::string from = TimeText(30, 0, 0, 0), to = TimeText(30, 23, 59, 59);
  before = files.Counts();
  EXPECT_EQ(Selected(store, {"3"}, from, to), want);
  EXPECT_LT(files.Counts().ReadBytes - before.ReadBytes, aDaysReading);

  // Removing them marks 200 rows: a few blocks written, nothing read in bulk, no pack.
  before = files.Counts();
  Remove(store, {"3"}, from, to);
  EXPECT_LT(files.Counts().ReadBytes - before.ReadBytes, aDaysReading);
  // 200 marks of one byte and the header's note.
  EXPECT_LT(files.Counts().WrittenBytes - before.WrittenBytes, 1024u);
  EXPECT_EQ(ReadBytes(store.TableFileName()).size(), tableSize);
  EXPECT_EQ(Selected(store, {"3"}, from, to), std::vector<std::string>{});
  EXPECT_EQ(Selected(store, {"4"}, from, to).size(), 200u);
  std::vector<std::string> lines;
  EXPECT_TRUE(CheckTable(store, lines)) << ::testing::PrintToString(lines);
}

// A table of 60 events (controller n % 5, one a minute from 08:00) and what the index
// may have suffered since.
struct Damage {
  const char* what;
  void (*apply)(TTransactBase& store);
};

void AppendRowByHand(TTransactBase& store) {
  // A program that knows nothing of the index: controller 9 at 08:30:30, count + 1.
  std::vector<char> t = ReadBytes(store.TableFileName());
  const std::uint32_t count = U32At(t, 4);
  std::string row = " 9         " " 64" "20130101083030" "        ";
  ASSERT_EQ(row.size(), kRecordLength);
  t.resize(kHeaderLength + count * kRecordLength);
  t.insert(t.end(), row.begin(), row.end());
  t.push_back(0x1A);
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<char>((count + 1) >> (8 * i));
  WriteBytes(store.TableFileName(), t);
}

void RemoveIndex(TTransactBase& store) { ASSERT_TRUE(RemoveFile(store.IndexFileName())); }

void PointAKeyAtAnotherRow(TTransactBase& store) {
  // The EDATE entry of the event at 08:30 (row 31) names row 12 instead, which holds
  // 08:11: the index still lies in order, but row 31 is no candidate any more.
  std::vector<char> m = ReadBytes(store.IndexFileName());
  const std::string key = "20130101083000";
  auto at = std::search(m.begin(), m.end(), key.begin(), key.end());
  ASSERT_NE(at, m.end());
  const std::size_t pointer = static_cast<std::size_t>(at - m.begin()) - 4;
  ASSERT_EQ(U32At(m, pointer), 31u);
  m[pointer] = 12;
  WriteBytes(store.IndexFileName(), m);
}

void MakeTheTreeHostile(TTransactBase& store) {
  std::vector<char> m = ReadBytes(store.IndexFileName());
  MakeHostile(m, 1, THostileShape::SharedLeaves);
  WriteBytes(store.IndexFileName(), m);
}

void WipeTheIndexNote(TTransactBase& store) {
  std::vector<char> m = ReadBytes(store.IndexFileName());
  std::fill(m.begin() + 48, m.begin() + 56, '\0');
  WriteBytes(store.IndexFileName(), m);
}

TEST(IndexSelect, AStaleOrDamagedIndexGivesWayToTheScanAndIsMendedByTheNextRemoval) {
  const Damage damages[] = {
      {"a row appended by a program that keeps no index", AppendRowByHand},
      {"no index file", RemoveIndex},
      {"a key that names a row holding another time", PointAKeyAtAnotherRow},
      {"a tree whose branches share their leaves", MakeTheTreeHostile},
      {"the index's note of its rows wiped", WipeTheIndexNote},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    TempFolder dir;
    TTransactBase store;
    store.SetFolder(dir.Path("EvntBuf"));
    store.PrepareTable();
    for (int n = 0; n < 60; ++n) {
      TEvent e;
      e.ControllerID = std::to_string(n % 5);
      e.EventTime = EncodeDateTime(2013, 1, 1, 8, n, 0);
      e.EventCode = 64;
      store.StoreEvent(e);
    }
    d.apply(store);
    const bool extraRow = d.apply == AppendRowByHand;
    const std::string from = "20130101082500", to = "20130101083500";
    // Controllers 0 and 9 from 08:25 to 08:35: minutes 25, 30 and 35, and the row
    // appended last (08:30:30).
    std::vector<std::string> want = {"0|20130101082500|64", "0|20130101083000|64", "0|20130101083500|64"};
    if (extraRow) want.push_back("9|20130101083030|64");
    EXPECT_EQ(Selected(store, {"0", "9"}, from, to), want);
    EXPECT_EQ(Selected(store, {}, from, to).size(), extraRow ? 12u : 11u);
    Remove(store, {"0", "9"}, from, to);
    EXPECT_EQ(Selected(store, {"0", "9"}, from, to), std::vector<std::string>{});
    EXPECT_EQ(test::All(store).size(), 57u);
    std::vector<std::string> lines;
    EXPECT_TRUE(CheckTable(store, lines)) << ::testing::PrintToString(lines);
  }
}

// Which rows of the table file carry the deletion mark, read from the bytes.
std::vector<int> MarkedRows(const std::string& table) {
  const std::vector<char> t = ReadBytes(table);
  std::vector<int> marked;
  for (std::uint32_t r = 0; r < U32At(t, 4); ++r)
    if (t[kHeaderLength + r * kRecordLength] == '*') marked.push_back(int(r) + 1);
  return marked;
}

TEST(IndexSelect, RemovedRowsStayMarkedUntilTheyAreATenthOfTheTableOrTheTableIsPrepared) {
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  store.SetCapacity(40);
  store.PrepareTable();
  for (int n = 0; n < 40; ++n) store.StoreEvent(test::Ev(n));
  auto removeEvent = [&](int n) { store.RemoveEvents({}, test::Ev(n).EventTime, test::Ev(n).EventTime); };
  removeEvent(3);
  removeEvent(17);
  removeEvent(30);
  // Three of forty: marked where they are.
  EXPECT_EQ(MarkedRows(store.TableFileName()), (std::vector<int>{4, 18, 31}));
  EXPECT_EQ(U32At(ReadBytes(store.TableFileName()), 4), 40u);
  // The capacity counts live rows: three more fit before the oldest goes.
  for (int n = 40; n < 43; ++n) store.StoreEvent(test::Ev(n));
  EXPECT_EQ(test::All(store).front(), test::Name(test::Ev(0)));
  store.StoreEvent(test::Ev(43));
  EXPECT_EQ(test::All(store).front(), test::Name(test::Ev(1)));
  // Rows 1, 4, 18, 31 marked out of 44: one more removal makes five, above a tenth.
  EXPECT_EQ(MarkedRows(store.TableFileName()), (std::vector<int>{1, 4, 18, 31}));
  removeEvent(20);
  EXPECT_EQ(MarkedRows(store.TableFileName()), std::vector<int>{});
  EXPECT_EQ(U32At(ReadBytes(store.TableFileName()), 4), 39u);
  // One removal under a tenth stays marked until the table is prepared.
  removeEvent(21);
  EXPECT_EQ(MarkedRows(store.TableFileName()).size(), 1u);
  store.PrepareTable();
  EXPECT_EQ(MarkedRows(store.TableFileName()), std::vector<int>{});
  EXPECT_EQ(U32At(ReadBytes(store.TableFileName()), 4), 38u);
  std::vector<std::string> lines;
  EXPECT_TRUE(CheckTable(store, lines)) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace nc
