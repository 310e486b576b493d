// An index changed in place while its note stayed as it was: an entry pointed at
// another row, an entry dropped, a key's bytes changed. The host's reads and deletions
// must still take exactly the rows a plain reading of the table gives (the XBase
// modules' reading, filtered here by the matching rule), and the index must come out
// rebuilt. An index written before its blocks carried checks still opens and is
// rebuilt once; ordinary stores never rebuild it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "IndexLies.h"
#include "XBaseState.h"
#include "support/FaultyFile.h"
#include "support/TempFolder.h"
#include "evbuf.h"
#include "event_store/StoreCheck.h"
#include "event_store/EventBuffer.h"

namespace nc {
namespace {

using test::ReadBytes;
using test::ReadByXBase;
using test::TempFolder;
using test::TFaultyFileSystem;
using test::TTagBytes;
using test::WriteBytes;
using test::XBaseState;

// Event n: controller 1 + n % 5, n minutes after 08:00 on 2013-01-01; row n + 1.
TEvent Ev(int n) {
  TEvent e;
  e.ControllerID = std::to_string(1 + n % 5);
  e.EventTime = EncodeDateTime(2013, 1, 1, 8, 0, 0) + n / 1440.0;
  e.EventCode = 64;
  e.Card = n % 2 ? "0000ABCD" : "";
  return e;
}

std::string At(int hour, int minute) {
  char text[16];
  std::snprintf(text, sizeof text, "20130101%02d%02d00", hour, minute);
  return text;
}

struct Query {
  std::vector<std::string> ids;
  std::string from, to;
};

// The live rows of the XBase modules' reading that the query takes, in file order.
std::vector<std::string> PlainReading(const XBaseState& s, const Query& q) {
  std::vector<std::string> out;
  for (const XBaseState::Row& r : s.rows) {
    if (r.deleted || r.time < q.from || q.to < r.time) continue;
    if (q.ids.empty() || std::find(q.ids.begin(), q.ids.end(), r.id) != q.ids.end())
      out.push_back(r.id + "|" + r.time);
  }
  return out;
}

std::size_t LiveRows(const XBaseState& s) {
  std::size_t live = 0;
  for (const XBaseState::Row& r : s.rows) live += r.deleted ? 0 : 1;
  return live;
}

TEventFilter FilterOf(const Query& q) {
  TEventFilter f;
  f.Controllers = &q.ids;
  f.FromText = q.from;
  f.ToText = q.to;
  return f;
}

std::vector<std::string> Selected(TTransactBase& store, const Query& q) {
  TEvents events;
  EXPECT_EQ(store.SelectEvents(FilterOf(q), events), 0);
  std::vector<std::string> out;
  for (const TEvent& e : events) out.push_back(e.ControllerID + "|" + EventTimeText(e.EventTime));
  return out;
}

// A buffer of 400 events stored one by one, as the driver stores them: ID_IND has one
// leaf, EDATE_IND eight under a branch.
void FillByStores(TTransactBase& store, int events = 400) {
  store.PrepareTable();
  for (int n = 0; n < events; ++n) store.StoreEvent(Ev(n));
}

struct Lie {
  const char* what;
  void (*craft)(std::vector<char>& mdx);
  bool storeAfter;  // one more event stored before the host reads
  Query query;
};

const Lie kLies[] = {
    {"an ID entry pointed at a later row of its controller",
     [](std::vector<char>& m) {
       // Controller 3's first row is row 3 (event 2); its next is row 8.
       const TTagBytes t = test::ReadTagBytes(m, 0);
       test::PointAt(m, test::ItemOfRow(t, 3), 8);
     },
     false, {{"3"}, At(8, 0), At(8, 30)}},
    {"an EDATE entry dropped from the middle of the tree",
     [](std::vector<char>& m) {
       const TTagBytes t = test::ReadTagBytes(m, 1);
       test::Drop(m, t, test::ItemOfRow(t, 200));  // 11:19
     },
     false, {{}, At(11, 15), At(11, 25)}},
    {"an EDATE entry dropped from the leaf the next key goes to, then one more event stored",
     [](std::vector<char>& m) {
       const TTagBytes t = test::ReadTagBytes(m, 1);
       const test::TLeafItem item = test::ItemOfRow(t, 399);  // 14:38
       ASSERT_EQ(item.block, t.lastLeaf);
       test::Drop(m, t, item);
     },
     true, {{}, At(14, 35), At(14, 45)}},
    {"an EDATE key changed to a time between its neighbours",
     [](std::vector<char>& m) {
       const TTagBytes t = test::ReadTagBytes(m, 1);
       test::Rekey(m, t, test::ItemOfRow(t, 150), "20130101102830");  // was 10:29:00
     },
     false, {{}, At(10, 29), At(10, 40)}},
    {"an ID key changed so that it sorts after its own",
     [](std::vector<char>& m) {
       // Controller 5's key, the last in the tag, becomes "50".
       const TTagBytes t = test::ReadTagBytes(m, 0);
       test::Rekey(m, t, test::ItemOfRow(t, 5), "50");
     },
     false, {{"5"}, At(9, 0), At(12, 0)}},
};

TEST(LyingIndex, ReadsAndDeletionsTakeTheRowsOfAPlainReadingAndTheIndexIsRebuilt) {
  for (const Lie& lie : kLies) {
    SCOPED_TRACE(lie.what);
    TempFolder dir;
    TTransactBase store;
    store.SetFolder(dir.Path("EvntBuf"));
    FillByStores(store);
    std::vector<char> m = ReadBytes(store.IndexFileName());
    const std::vector<char> header(m.begin(), m.begin() + 2048);
    lie.craft(m);
    ASSERT_TRUE(std::equal(header.begin(), header.end(), m.begin())) << "the note must stay as it was";
    WriteBytes(store.IndexFileName(), m);
    // evbuf check names the change and no longer says that selections go through the
    // index.
    std::ostringstream out, err;
    EXPECT_EQ(EvbufRun({"check", store.Folder()}, out, err), 1) << out.str();
    EXPECT_NE(out.str().find("changed in place"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("(selections read through the index)"), std::string::npos) << out.str();
    if (lie.storeAfter) store.StoreEvent(Ev(400));

    const XBaseState before = ReadByXBase(store);
    ASSERT_TRUE(before.complete);
    const std::vector<std::string> want = PlainReading(before, lie.query);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(Selected(store, lie.query), want);
    // The host takes what it read and deletes the same selection.
    EXPECT_EQ(store.RemoveEvents(FilterOf(lie.query)), 0);
    const XBaseState after = ReadByXBase(store);
    ASSERT_TRUE(after.complete);
    EXPECT_EQ(PlainReading(after, lie.query), std::vector<std::string>{});
    EXPECT_EQ(LiveRows(after), LiveRows(before) - want.size());
    // Rebuilt: both tags as the rows call for, read by the XBase modules and by the
    // store's own check.
    ASSERT_TRUE(after.index);
    test::ExpectIndexMatchesRows(after);
    std::vector<std::string> lines;
    EXPECT_TRUE(CheckTable(store, lines)) << ::testing::PrintToString(lines);
    EXPECT_EQ(Selected(store, {{}, At(8, 0), At(23, 59)}), PlainReading(after, {{}, At(8, 0), At(23, 59)}));
  }
}

TEST(LyingIndex, ASelectionThatMeetsALieAnswersRightOnEveryCallAndTheRemovalRebuilds) {
  // A reading holds the table shared and writes nothing: it reads every row each time,
  // and the removal that meets the lie mends the index.
  TempFolder dir;
  TFaultyFileSystem files;
  TTransactBase store(files);
  store.SetFolder(dir.Path("EvntBuf"));
  FillByStores(store);
  std::vector<char> m = ReadBytes(store.IndexFileName());
  kLies[1].craft(m);
  WriteBytes(store.IndexFileName(), m);
  const Query& q = kLies[1].query;
  const std::vector<std::string> want = PlainReading(ReadByXBase(store), q);
  const test::TFileIoCounts before = files.Counts();
  for (int call = 0; call < 3; ++call) EXPECT_EQ(Selected(store, q), want) << call;
  EXPECT_EQ(files.Counts().Writes, before.Writes);
  const int rebuilt = files.PutInPlaceAs(store.IndexFileName());
  EXPECT_EQ(store.RemoveEvents(FilterOf(q)), 0);
  EXPECT_EQ(files.PutInPlaceAs(store.IndexFileName()), rebuilt + 1);
  EXPECT_EQ(Selected(store, q), std::vector<std::string>{});
}

// The index as the store wrote it before its blocks carried checks: no mark in header
// bytes 56..59 and nothing in the last four bytes of each block.
void WithoutBlockChecks(std::vector<char>& m) {
  std::fill(m.begin() + 56, m.begin() + 60, '\0');
  for (std::size_t block = 2048; block + 1024 <= m.size(); block += 1024)
    std::fill(m.begin() + static_cast<long>(block + 1020), m.begin() + static_cast<long>(block + 1024), '\0');
}

TEST(LyingIndex, AnIndexWithoutBlockChecksOpensIsRebuiltOnceAndThenALieIsNoticed) {
  TempFolder dir;
  TFaultyFileSystem files;
  TTransactBase store(files);
  store.SetFolder(dir.Path("EvntBuf"));
  FillByStores(store);
  std::vector<char> m = ReadBytes(store.IndexFileName());
  WithoutBlockChecks(m);
  WriteBytes(store.IndexFileName(), m);
  const int rebuilt = files.PutInPlaceAs(store.IndexFileName());

  // Readable as it is: a reading takes the rows, the check finds it consistent.
  const Query all = {{}, At(8, 0), At(23, 59)};
  const XBaseState plain = ReadByXBase(store);
  EXPECT_EQ(Selected(store, all), PlainReading(plain, all));
  std::vector<std::string> lines;
  EXPECT_TRUE(CheckTable(store, lines)) << ::testing::PrintToString(lines);
  // "Enable" rebuilds it once; then neither opening again nor storing does.
  EXPECT_EQ(store.PrepareTable(), 0);
  EXPECT_EQ(files.PutInPlaceAs(store.IndexFileName()), rebuilt + 1);
  EXPECT_EQ(store.PrepareTable(), 0);
  for (int n = 400; n < 450; ++n) store.StoreEvent(Ev(n));
  EXPECT_EQ(files.PutInPlaceAs(store.IndexFileName()), rebuilt + 1);
  const XBaseState after = ReadByXBase(store);
  ASSERT_TRUE(after.complete);
  test::ExpectIndexMatchesRows(after);
  // Now a lie told by the index is noticed.
  m = ReadBytes(store.IndexFileName());
  kLies[0].craft(m);
  WriteBytes(store.IndexFileName(), m);
  EXPECT_EQ(Selected(store, kLies[0].query), PlainReading(after, kLies[0].query));
}

TEST(LyingIndex, AnIndexWithoutBlockChecksIsRebuiltOnceByTheFirstStore) {
  TempFolder dir;
  TFaultyFileSystem files;
  TTransactBase store(files);
  store.SetFolder(dir.Path("EvntBuf"));
  FillByStores(store, 120);
  std::vector<char> m = ReadBytes(store.IndexFileName());
  WithoutBlockChecks(m);
  WriteBytes(store.IndexFileName(), m);
  const int rebuilt = files.PutInPlaceAs(store.IndexFileName());
  for (int n = 120; n < 170; ++n) store.StoreEvent(Ev(n));
  EXPECT_EQ(files.PutInPlaceAs(store.IndexFileName()), rebuilt + 1);
  const XBaseState after = ReadByXBase(store);
  ASSERT_TRUE(after.complete);
  test::ExpectIndexMatchesRows(after);
}

TEST(LyingIndex, ThousandsOfStoresNeverRebuildTheIndexNorReadTheTable) {
  TempFolder dir;
  TFaultyFileSystem files;
  TTransactBase store(files);
  store.SetFolder(dir.Path("EvntBuf"));
  store.SetCapacity(2500);
  store.PrepareTable();
  const int created = files.PutInPlaceAs(store.IndexFileName());
  EXPECT_EQ(created, 1);
  const test::TFileIoCounts before = files.Counts();
  const int stores = 3000;  // the last 500 each drop the oldest row
  for (int n = 0; n < stores; ++n) store.StoreEvent(Ev(n));
  const test::TFileIoCounts after = files.Counts();
  EXPECT_EQ(files.PutInPlaceAs(store.IndexFileName()), created);
  EXPECT_EQ(files.PutInPlaceAs(store.TableFileName()), 0);
  // Each store reads the table's header (161 bytes) and a few rows, the index's header
  // pages (2048 bytes), its tag headers and one path of 1024-byte blocks down each tag
  // (three levels at most for 3000 keys of 50 a block); reading the table once would be
  // 36 bytes a row.
  const double perStore = double(after.ReadBytes - before.ReadBytes) / stores;
  EXPECT_LT(perStore, 161 + 10 * 36 + 2048 + 2 * 32 + 2 * 3 * 1024);
  const XBaseState s = ReadByXBase(store);
  ASSERT_TRUE(s.complete);
  EXPECT_EQ(LiveRows(s), 2500u);
  test::ExpectIndexMatchesRows(s);
}

}  // namespace
}  // namespace nc
