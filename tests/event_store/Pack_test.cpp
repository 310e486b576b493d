// The pack: the live rows go into a side file that is put in place whole, so a stop at
// any point leaves either the table before the pack or the one after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "StoreEvents.h"
#include "support/TempFolder.h"
#include "automation/DriverError.h"
#include "event_store/DbfTable.h"
#include "event_store/FileSys.h"
#include "event_store/StoreCheck.h"
#include "event_store/EventBuffer.h"
#include "support/FaultyFile.h"

#ifndef _WIN32
#include <unistd.h>
#endif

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

std::vector<std::string> LiveAfterDeletedRowsLeft() {
  std::vector<std::string> live;
  for (int n = 0; n < 12; ++n)
    if (n != 0 && n != 1 && n != 4 && n != 8) live.push_back(Name(Ev(n)));
  return live;
}

// A pack rewrites the whole table: "Enable" must not pay for it when there is nothing
// to drop.
TEST(Pack, PrepareLeavesATableWithoutDeletedRowsAsItIs) {
  TempFolder dir;
  TFaultyFileSystem files;
  TTransactBase store(files);
  store.SetFolder(dir.Path("EvntBuf"));
  store.PrepareTable();
  for (int n = 0; n < 12; ++n) store.StoreEvent(Ev(n));
  const std::vector<char> table = ReadBytes(store.TableFileName()), index = ReadBytes(store.IndexFileName());
  const std::uint64_t writes = files.Counts().Writes;
  EXPECT_EQ(store.PrepareTable(), 0);
  EXPECT_EQ(files.Counts().Writes, writes);
  EXPECT_EQ(ReadBytes(store.TableFileName()), table);
  EXPECT_EQ(ReadBytes(store.IndexFileName()), index);
}

// The pack is housekeeping: one that cannot write leaves the table it had, and the
// buffer goes on serving.
TEST(Pack, APackThatFailsLeavesTheTableAndPrepareSucceeds) {
  TempFolder dir;
  TFaultyFileSystem files;
  TTransactBase store(files);
  store.SetFolder(dir.Path("EvntBuf"));
  DeletedRowsLeft(store);
  const std::vector<char> table = ReadBytes(store.TableFileName());
  files.LimitWrites(0);
  EXPECT_EQ(store.PrepareTable(), 0);
  files.Unlimit();
  EXPECT_EQ(ReadBytes(store.TableFileName()), table);
  EXPECT_EQ(All(store), LiveAfterDeletedRowsLeft());
  EXPECT_FALSE(std::filesystem::exists(store.TableFileName() + ".part"));
}

std::string DiskFullText() {
#ifdef _WIN32
  // The system's wording, in UTF-8 as the store's messages are.
  wchar_t wide[512] = {};
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_DISK_FULL, 0, wide,
                 512, nullptr);
  char text[1024] = {};
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  std::string out = text;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
#else
  return std::strerror(ENOSPC);
#endif
}

// The message names what went wrong where it went wrong, not an earlier, harmless
// failure (the side file's name was free: "No such file").
TEST(Pack, APackThatCannotWriteSaysTheDiskIsFull) {
  TempFolder dir;
  TFaultyFileSystem files;
  TTransactBase store(files);
  store.SetFolder(dir.Path("EvntBuf"));
  DeletedRowsLeft(store);
  files.LimitWrites(1);  // the deletion mark goes down, the pack's copy does not
  try {
    store.RemoveEvents({}, Ev(2).EventTime, Ev(2).EventTime);
    ADD_FAILURE() << "the pack did not fail";
  } catch (const DriverError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(DiskFullText()), std::string::npos) << message;
#ifndef _WIN32
    EXPECT_EQ(message.find(std::strerror(ENOENT)), std::string::npos) << message;
#endif
  }
  files.Unlimit();
}

#ifndef _WIN32
// Links planted in the buffer's folder are never written through.
TEST(Pack, ALinkInPlaceOfTheSideFileIsNotWrittenThrough) {
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  DeletedRowsLeft(store);
  const std::string victim = dir.Path("victim");
  WriteBytes(victim, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(symlink(victim.c_str(), (store.TableFileName() + ".part").c_str()), 0);
  EXPECT_EQ(store.PrepareTable(), 0);
  EXPECT_EQ(ReadBytes(victim), (std::vector<char>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(All(store), LiveAfterDeletedRowsLeft());
}

TEST(Pack, ATableThatIsALinkIsRefusedAndNotWritten) {
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  std::filesystem::create_directories(dir.Path("EvntBuf"));
  const std::string victim = dir.Path("victim");
  WriteBytes(victim, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(symlink(victim.c_str(), store.TableFileName().c_str()), 0);
  EXPECT_THROW(store.PrepareTable(), DriverError);
  EXPECT_THROW(store.StoreEvent(Ev(1)), DriverError);
  EXPECT_EQ(ReadBytes(victim), (std::vector<char>{'k', 'e', 'e', 'p'}));
}
#endif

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
    // A pack that stops leaves the table it had and is no failure of its own; the
    // index rebuild after a pack that got its table in place may still fail.
    try {
      store.PrepareTable();
    } catch (const DriverError&) {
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
    // Until the limit lets the whole pack through.
    if (count == live.size()) break;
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
