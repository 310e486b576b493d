// Our production index read by a reader this team did not write: index_dump of Debian's
// libdbd-xbase-perl (XBase::Index), walking both tags of transact.mdx.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "support/TempFolder.h"
#include "event_store/DbfTable.h"
#include "event_store/FileSys.h"
#include "event_store/EventBuffer.h"

namespace nc {
namespace {

using test::TempFolder;

// "key recno" lines of one tag, as index_dump prints them.
std::vector<std::pair<std::string, std::uint32_t>> Dump(const std::string& index, const std::string& tag) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  const std::string command = "index_dump '" + index + "' " + tag + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t space = text.find_last_of(' ');
    if (space == std::string::npos) {
      ADD_FAILURE() << "index_dump: " << text;
      continue;
    }
    std::string key = text.substr(0, space);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    out.emplace_back(key, static_cast<std::uint32_t>(std::stoul(text.substr(space + 1))));
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// What each tag must hold, from the rows of the table read on their own.
void Expected(const std::string& table, std::vector<std::pair<std::string, std::uint32_t>>& ids,
              std::vector<std::pair<std::string, std::uint32_t>>& dates) {
  TOsFile f;
  std::string error;
  ASSERT_TRUE(f.Open(table, false, error)) << error;
  TDbfTable t;
  ASSERT_TRUE(t.Load(f, error)) << error;
  std::vector<char> rows;
  ASSERT_TRUE(t.ReadRecords(f, rows));
  std::map<std::string, std::uint32_t> firstOfId;
  std::multimap<std::string, std::uint32_t> byDate;
  for (std::uint32_t r = 0; r < t.RecordCount(); ++r) {
    const char* rec = rows.data() + r * t.RecordLength();
    firstOfId.emplace(t.FieldText(rec, 0), r + 1);  // keeps the first
    byDate.emplace(t.FieldText(rec, 2), r + 1);     // equal keys stay in record order
  }
  ids.assign(firstOfId.begin(), firstOfId.end());
  dates.assign(byDate.begin(), byDate.end());
}

TEST(XBaseReader, ReadsBothTagsOfTheIndexTheStoreKeeps) {
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  store.PrepareTable();
  std::mt19937 rng(5);
  const TDateTime start = EncodeDateTime(2013, 1, 1);
  auto event = [&](int i) {
    TEvent e;
    e.ControllerID = std::to_string(rng() % 41);
    // Mostly rising, some late arrivals and some equal times.
    e.EventTime = start + ((i % 9 == 0) ? double(rng() % 3000) : double(i / 2)) / 1440.0;
    e.EventCode = 64;
    return e;
  };
  for (int i = 0; i < 3200; ++i) store.StoreEvent(event(i));  // three levels in EDATE_IND
  {
    TOsFile other;  // keeps the deleted rows (and their keys) in the file
    std::string error;
    ASSERT_TRUE(other.Open(store.TableFileName(), false, error));
    ASSERT_TRUE(other.TryLock(TLockSlot::Use, false));
    store.RemoveEvents({"3", "4"}, start, start + 10);
  }
  for (int i = 3200; i < 3400; ++i) store.StoreEvent(event(i));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "kept up by appends" : "rebuilt by a pack");
    std::vector<std::pair<std::string, std::uint32_t>> ids, dates;
    Expected(store.TableFileName(), ids, dates);
    ASSERT_GT(dates.size(), 3000u);
    EXPECT_EQ(Dump(store.IndexFileName(), "ID_IND"), ids);
    EXPECT_EQ(Dump(store.IndexFileName(), "EDATE_IND"), dates);
    store.PrepareTable();
    for (int i = 3400; i < 5000; ++i) store.StoreEvent(event(i));
  }
}

// The rows as dbf_dump (XBase's own table reader) prints them: the live rows only.
std::vector<std::string> DumpRows(const std::string& table) {
  std::vector<std::string> out;
  const std::string command = "dbf_dump --fs '|' '" + table + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    out.push_back(text);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

TEST(XBaseReader, ReadsTheRowsOfATableWhoseHeaderCarriesTheLiveRowNote) {
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  store.SetCapacity(4);
  store.PrepareTable();
  TOsFile other;  // keeps the deleted rows in the file
  std::string error;
  ASSERT_TRUE(other.Open(store.TableFileName(), false, error));
  ASSERT_TRUE(other.TryLock(TLockSlot::Use, false));
  for (int d = 1; d <= 6; ++d) {
    TEvent e;
    e.ControllerID = std::to_string(d);
    e.EventTime = EncodeDateTime(2013, 1, d, 8, 0, 0);
    e.EventCode = static_cast<std::uint8_t>(60 + d);
    e.Card = d % 2 ? "0000ABCD" : "";
    store.StoreEvent(e);
  }
  store.RemoveEvents({"4"}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2013, 1, 31));
  // Rows 1, 2 and 4 deleted; the header's reserved bytes hold a note.
  const std::vector<char> b = test::ReadBytes(store.TableFileName());
  ASSERT_EQ(b[16], 3);
  ASSERT_EQ(b[20], 3);
  EXPECT_EQ(DumpRows(store.TableFileName()),
            (std::vector<std::string>{"3|63|20130103080000|0000ABCD", "5|65|20130105080000|0000ABCD",
                                      "6|66|20130106080000|"}));
}

}  // namespace
}  // namespace nc
