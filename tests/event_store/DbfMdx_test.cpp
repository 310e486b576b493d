/*
 * Tests the dBase table code and the multiple-index file code against byte layouts read straight
 * from disk. Each test makes fresh files in a TempFolder through NewTable or IndexFile and drives
 * TDbfTable or TMdxIndex through an open TOsFile. It then reads the raw bytes with ReadBytes to
 * compare offsets, or damages them with WriteBytes and reopens the file to see the damage refused.
 * The table tests Load a table from the file before any append, deletion or rewrite on it, and
 * reload it to see what reached the header. The index tests compare each tree, walked both by the
 * test's own byte reader and by ReadTag, with the entries standard containers sort out for the
 * same rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "IndexReading.h"
#include "support/TempFolder.h"
#include "event_store/DbfTable.h"
#include "event_store/MdxIndex.h"

namespace nc {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// Four fields, ID and EDATE flagged for a tag. Their widths 10 + 3 + 14 + 8, plus the one-byte
// deletion mark, give the 36-byte records the tests index into: ID at byte 1, EVENT at 11, EDATE
// at 14 and CARD at 28 of a record.
const std::vector<TDbfField> kFields = {
    {"ID", 'C', 10, 0, true}, {"EVENT", 'N', 3, 0, false}, {"EDATE", 'C', 14, 0, true}, {"CARD", 'C', 8, 0, false}};

// Opens with the second argument true, as the tests do only where a file is to be made, and writes
// an empty table with kFields, CP866 and the production-index flag. Failures are reported with
// EXPECT, so the caller still gets the path back.
std::string NewTable(const TempFolder& dir) {
  const std::string path = dir.Path("t.dbf");
  TOsFile f;
  std::string error;
  EXPECT_TRUE(f.Open(path, true, error)) << error;
  EXPECT_TRUE(TDbfTable::WriteNew(f, kFields, TDbfTable::kLangCp866, true, error)) << error;
  return path;
}

// The buffer starts as spaces, so the deletion mark at byte 0 reads as live and the unset CARD
// field stays blank. The code goes in as decimal text.
std::vector<char> Record(const TDbfTable& t, const std::string& id, int code, const std::string& time) {
  std::vector<char> r(t.RecordLength(), ' ');
  t.SetFieldText(r.data(), 0, id);
  t.SetFieldText(r.data(), 1, std::to_string(code));
  t.SetFieldText(r.data(), 2, time);
  return r;
}

TEST(DbfTable, NewTableHasThePublishedHeaderLayout) {
  TempFolder dir;
  const std::vector<char> b = ReadBytes(NewTable(dir));
  ASSERT_EQ(b.size(), 162u);  // 32 + 4 * 32 + terminator, then the end-of-file mark
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(std::memcmp(&b[4], "\0\0\0\0", 4), 0);                     // no records
  EXPECT_EQ(static_cast<unsigned char>(b[8]) | (b[9] << 8), 161);         // header length
  // 1 + 10 + 3 + 14 + 8 = 36, the deletion mark plus the four field widths.
  EXPECT_EQ(static_cast<unsigned char>(b[10]) | (b[11] << 8), 36);        // record length
  EXPECT_EQ(b[28], 1);                                                    // production index
  EXPECT_EQ(static_cast<unsigned char>(b[29]), 0x65);                     // CP866
  EXPECT_EQ(std::string(&b[32], 2), "ID");
  EXPECT_EQ(b[32 + 11], 'C');
  EXPECT_EQ(b[32 + 16], 10);
  EXPECT_EQ(b[32 + 31], 1);                                               // ID has a tag
  EXPECT_EQ(std::string(&b[64], 5), "EVENT");
  EXPECT_EQ(b[64 + 11], 'N');
  EXPECT_EQ(b[64 + 16], 3);
  EXPECT_EQ(b[64 + 31], 0);
  EXPECT_EQ(b[160], 0x0D);
  EXPECT_EQ(b[161], 0x1A);
}

TEST(DbfTable, AppendDeleteAndRewriteKeepHeaderAndRecordsInStep) {
  TempFolder dir;
  const std::string path = NewTable(dir);
  TOsFile f;
  std::string error;
  ASSERT_TRUE(f.Open(path, false, error));
  TDbfTable t;
  ASSERT_TRUE(t.Load(f, error)) << error;
  EXPECT_EQ(t.Fields().size(), 4u);
  EXPECT_EQ(t.Language(), TDbfTable::kLangCp866);
  EXPECT_TRUE(t.ProductionIndexFlag());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.AppendRecord(f, Record(t, std::to_string(i), 64, "20130101000000").data()));
  // The three records get ids "0" to "2" and record numbers 1 to 3. MarkDeleted takes the 1-based
  // number, so the '*' lands at byte 36 of the rows read back.
  ASSERT_TRUE(t.MarkDeleted(f, 2));
  TDbfTable again;
  ASSERT_TRUE(again.Load(f, error));
  EXPECT_EQ(again.HeaderCount(), 3u);
  std::vector<char> rows;
  ASSERT_TRUE(again.ReadRecords(f, rows));
  ASSERT_EQ(rows.size(), 3u * 36);
  EXPECT_EQ(rows[0], ' ');
  EXPECT_EQ(rows[36], '*');
  EXPECT_EQ(again.FieldText(&rows[72], 0), "2");
  EXPECT_EQ(std::string(&rows[72 + 11], 3), " 64");  // numbers right-aligned
  // Keeping only the first 36 bytes rewrites the file to one record: the count at byte 4 drops to
  // 1 and the end-of-file mark follows that record.
  std::vector<char> kept(rows.begin(), rows.begin() + 36);
  ASSERT_TRUE(again.RewriteRecords(f, kept));
  const std::vector<char> b = ReadBytes(path);
  EXPECT_EQ(b.size(), 161u + 36 + 1);
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(b.back(), 0x1A);
}

TEST(DbfTable, FieldTextIsCutToTheFieldAndPadded) {
  TempFolder dir;
  TOsFile f;
  std::string error;
  ASSERT_TRUE(f.Open(NewTable(dir), false, error));
  TDbfTable t;
  ASSERT_TRUE(t.Load(f, error));
  std::vector<char> r(36, 'x');
  // CARD is 8 wide at offset 28, so ten characters are cut to their first eight. An empty text
  // fills the field with spaces, which FieldText gives back as an empty string.
  t.SetFieldText(r.data(), 3, "0123456789");
  EXPECT_EQ(std::string(&r[28], 8), "01234567");
  t.SetFieldText(r.data(), 3, "");
  EXPECT_EQ(std::string(&r[28], 8), "        ");
  EXPECT_EQ(t.FieldText(r.data(), 3), "");
}

TEST(DbfTable, CutShortFileKeepsItsWholeRecords) {
  TempFolder dir;
  const std::string path = NewTable(dir);
  {
    TOsFile f;
    std::string error;
    ASSERT_TRUE(f.Open(path, false, error));
    TDbfTable t;
    ASSERT_TRUE(t.Load(f, error));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.AppendRecord(f, Record(t, std::to_string(i), 1, "20130101000000").data()));
  }
  std::vector<char> b = ReadBytes(path);
  b.resize(161 + 2 * 36 + 10);  // the third record half written
  WriteBytes(path, b);
  TOsFile f;
  std::string error;
  ASSERT_TRUE(f.Open(path, false, error));
  TDbfTable t;
  ASSERT_TRUE(t.Load(f, error)) << error;
  // The header still counts 3, but RecordCount counts only the whole records present, 2. The
  // append therefore lands in slot 3 over the ten partial bytes, and the file ends at 161 + 3 * 36
  // + 1.
  EXPECT_EQ(t.HeaderCount(), 3u);
  EXPECT_EQ(t.RecordCount(), 2u);
  ASSERT_TRUE(t.AppendRecord(f, Record(t, "9", 1, "20130101000000").data()));
  std::vector<char> rows;
  ASSERT_TRUE(t.ReadRecords(f, rows));
  ASSERT_EQ(rows.size(), 3u * 36);
  EXPECT_EQ(t.FieldText(&rows[72], 0), "9");
  EXPECT_EQ(ReadBytes(path).size(), 161u + 3 * 36 + 1);
}

TEST(DbfTable, HeadersThatDoNotDescribeTheFileAreRefused) {
  const struct {
    const char* what;
    void (*damage)(std::vector<char>&);
  } cases[] = {
      {"cut inside the header", [](std::vector<char>& b) { b.resize(20); }},
      {"empty file", [](std::vector<char>& b) { b.clear(); }},
      {"not a dBase version", [](std::vector<char>& b) { b[0] = 0x30; }},
      {"header longer than the file", [](std::vector<char>& b) { b[9] = 0x10; }},
      {"header too short for a field", [](std::vector<char>& b) { b[8] = 40; b[9] = 0; }},
      {"record length unlike the fields", [](std::vector<char>& b) { b[10] = 40; }},
      {"no descriptor terminator", [](std::vector<char>& b) { b[160] = 'X'; }},
  };
  // Each case starts from a valid empty table and changes one thing; Load must fail and fill in a
  // message. Setting byte 9 to 0x10 makes the header length 161 + 4096, past the 162-byte file.
  // Setting byte 10 to 40 claims 40-byte records where the fields add up to 36.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string path = NewTable(dir);
    std::vector<char> b = ReadBytes(path);
    c.damage(b);
    WriteBytes(path, b);
    TOsFile f;
    std::string problem;
    ASSERT_TRUE(f.Open(path, false, problem));
    TDbfTable t;
    EXPECT_FALSE(t.Load(f, problem));
    EXPECT_FALSE(problem.empty());
  }
}

// ---- the live-row note in header bytes 16..27 ----

std::uint32_t U32At(const std::vector<char>& b, std::size_t at) {
  // Each byte goes through unsigned char first, so a byte above 0x7F is not sign-extended into the
  // higher bits of the little-endian result.
  return std::uint32_t(static_cast<unsigned char>(b[at])) | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
         std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
}

// A table of `rows` live rows, written through TDbfTable.
std::string TableWithRows(const TempFolder& dir, int rows) {
  // Rows get ids "1" upward, so each id matches its 1-based record number.
  const std::string path = NewTable(dir);
  TOsFile f;
  std::string error;
  EXPECT_TRUE(f.Open(path, false, error));
  TDbfTable t;
  EXPECT_TRUE(t.Load(f, error));
  for (int i = 0; i < rows; ++i)
    EXPECT_TRUE(t.AppendRecord(f, Record(t, std::to_string(i + 1), 64, "20130101000000").data()));
  return path;
}

// The deletion marks of the file's rows, read from the bytes.
std::string Marks(const std::string& path) {
  // Record r, counted from 0, starts at 161 + r * 36. This takes one character per counted row
  // from the count at byte 4: ' ' for live, '*' for deleted.
  const std::vector<char> b = ReadBytes(path);
  std::string out;
  for (std::uint32_t r = 0; r < U32At(b, 4); ++r) out += b[161 + r * 36];
  return out;
}

TEST(DbfTable, TheNoteSitsInTheReservedBytesAndFollowsAppendsAndDeletions) {
  TempFolder dir;
  const std::string path = NewTable(dir);
  std::vector<char> b = ReadBytes(path);
  EXPECT_EQ(U32At(b, 16), 1u);  // empty table: the oldest live row would be row 1
  EXPECT_EQ(U32At(b, 20), 0u);  // nothing deleted
  TOsFile f;
  std::string error;
  ASSERT_TRUE(f.Open(path, false, error));
  TDbfTable t;
  ASSERT_TRUE(t.Load(f, error));
  ASSERT_TRUE(t.HasLiveNote());
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(t.AppendRecord(f, Record(t, std::to_string(i), 64, "20130101000000").data()));
  std::uint32_t recno = 0;
  // DeleteOldestLive marks the row the note names and moves OldestLive past it. Two calls give
  // records 1 and 2 and leave OldestLive 3 and Deleted 2, while the record count stays 6.
  ASSERT_TRUE(t.VerifyLiveNote(f));
  ASSERT_TRUE(t.DeleteOldestLive(f, recno));
  EXPECT_EQ(recno, 1u);
  ASSERT_TRUE(t.DeleteOldestLive(f, recno));
  EXPECT_EQ(recno, 2u);
  b = ReadBytes(path);
  EXPECT_EQ(Marks(path), "**    ");
  EXPECT_EQ(U32At(b, 4), 6u);
  EXPECT_EQ(U32At(b, 16), 3u);
  EXPECT_EQ(U32At(b, 20), 2u);
  // The bytes around the note are the ones dBase gives a meaning to: untouched.
  EXPECT_EQ(std::string(&b[12], 4), std::string(4, '\0'));
  EXPECT_EQ(b[28], 1);
  EXPECT_EQ(static_cast<unsigned char>(b[29]), 0x65);
  // A second object loaded from the same file shows the note is read back from the header bytes.
  TDbfTable again;
  ASSERT_TRUE(again.Load(f, error));
  ASSERT_TRUE(again.HasLiveNote());
  EXPECT_EQ(again.LiveNote().OldestLive, 3u);
  EXPECT_EQ(again.LiveNote().Deleted, 2u);
  EXPECT_TRUE(again.VerifyLiveNote(f));
}

TEST(DbfTable, DeletingTheOldestSkipsRowsDeletedBeforeAndAPackStartsTheNoteAfresh) {
  TempFolder dir;
  const std::string path = TableWithRows(dir, 7);
  TOsFile f;
  std::string error;
  ASSERT_TRUE(f.Open(path, false, error));
  TDbfTable t;
  ASSERT_TRUE(t.Load(f, error));
  ASSERT_TRUE(t.MarkDeleted(f, 2));
  ASSERT_TRUE(t.MarkDeleted(f, 3));
  ASSERT_TRUE(t.MarkDeleted(f, 5));
  // MarkDeleted drops the note, so with rows 2, 3 and 5 deleted there is none. NoteOf then works
  // it out from the marks: row 1 is the oldest live one, and three rows carry the mark.
  EXPECT_FALSE(t.HasLiveNote());
  std::vector<char> rows;
  ASSERT_TRUE(t.ReadRecords(f, rows));
  const TDbfLiveNote found = t.NoteOf(rows);
  EXPECT_EQ(found.OldestLive, 1u);
  EXPECT_EQ(found.Deleted, 3u);
  ASSERT_TRUE(t.WriteLiveNote(f, found));
  std::uint32_t recno = 0;
  ASSERT_TRUE(t.DeleteOldestLive(f, recno));  // row 1; rows 2 and 3 are deleted already
  EXPECT_EQ(recno, 1u);
  // OldestLive jumps from 1 to 4 because rows 2 and 3 are already marked. Deleted counts every
  // marked row, not only those before OldestLive, so it reaches 5 after two deletions.
  EXPECT_EQ(t.LiveNote().OldestLive, 4u);
  ASSERT_TRUE(t.DeleteOldestLive(f, recno));  // row 4; row 5 is deleted already
  EXPECT_EQ(recno, 4u);
  EXPECT_EQ(Marks(path), "*****  ");
  TDbfTable again;
  ASSERT_TRUE(again.Load(f, error));
  ASSERT_TRUE(again.HasLiveNote());
  EXPECT_EQ(again.LiveNote().OldestLive, 6u);
  EXPECT_EQ(again.LiveNote().Deleted, 5u);
  // Deleting the last live rows leaves a note that names none.
  ASSERT_TRUE(again.DeleteOldestLive(f, recno));
  ASSERT_TRUE(again.DeleteOldestLive(f, recno));
  EXPECT_EQ(recno, 7u);
  // With all 7 rows deleted, OldestLive is 8, one past the count, and one more DeleteOldestLive
  // fails.
  EXPECT_EQ(again.LiveNote().OldestLive, 8u);
  EXPECT_FALSE(again.DeleteOldestLive(f, recno));
  // A rewrite to two rows, the first deleted and the second live, notes exactly that.
  ASSERT_TRUE(again.ReadRecords(f, rows));
  // File rows 2 and 3 are kept, their marks set to deleted and live. The rewritten header counts 2
  // rows, names row 2 as oldest live and notes 1 deleted.
  std::vector<char> kept(rows.begin() + 36, rows.begin() + 3 * 36);
  kept[0] = '*';
  kept[36] = ' ';
  ASSERT_TRUE(again.RewriteRecords(f, kept));
  const std::vector<char> b = ReadBytes(path);
  EXPECT_EQ(U32At(b, 4), 2u);
  EXPECT_EQ(U32At(b, 16), 2u);
  EXPECT_EQ(U32At(b, 20), 1u);
}

TEST(DbfTable, ANoteThatNoLongerDescribesTheFileIsNotTaken) {
  // What writers that do not know the note leave behind, and crashes between our writes.
  const struct {
    const char* what;
    void (*change)(std::vector<char>& b);
    bool loads;      // HasLiveNote after Load
    bool verifies;   // VerifyLiveNote after that
  } cases[] = {
      {"untouched", [](std::vector<char>&) {}, true, true},
      {"note bytes zeroed", [](std::vector<char>& b) { std::fill(b.begin() + 16, b.begin() + 28, '\0'); }, false, false},
      {"check byte changed", [](std::vector<char>& b) { b[25] ^= 0x40; }, false, false},
      {"deleted count changed", [](std::vector<char>& b) { b[20] = 0; }, false, false},
      {"a row appended by a program that keeps the count only",
       [](std::vector<char>& b) {
         // Copies the last row in before the end-of-file mark and raises the count to 6 without
         // touching the note.
         std::vector<char> row(b.end() - 1 - 36, b.end() - 1);
         b.insert(b.end() - 1, row.begin(), row.end());
         b[4] = 6;
       },
       false, false},
      {"count lowered, the last row gone",
       [](std::vector<char>& b) {
         // Removes the last row and lowers the count to 4, again leaving the note as written.
         b.erase(b.end() - 1 - 36, b.end() - 1);
         b[4] = 4;
       },
       false, false},
      {"the file cut short", [](std::vector<char>& b) { b.resize(b.size() - 20); }, false, false},
      {"the oldest live row deleted without the note (a crash between the two)",
       [](std::vector<char>& b) { b[161 + 2 * 36] = '*'; }, true, false},
      {"the row before the oldest live one recalled", [](std::vector<char>& b) { b[161 + 36] = ' '; }, true, false},
  };
  // Every case begins from five rows with rows 1 and 2 deleted through the note, so OldestLive is
  // 3 and Deleted 2. Byte 161 + 2 * 36 is row 3's mark and 161 + 36 is row 2's. Those last two
  // cases keep the header consistent, so Load takes the note and only VerifyLiveNote, reading the
  // marks, refuses it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string path = TableWithRows(dir, 5);
    {
      TOsFile f;
      std::string error;
      ASSERT_TRUE(f.Open(path, false, error));
      TDbfTable t;
      ASSERT_TRUE(t.Load(f, error));
      std::uint32_t recno = 0;
      ASSERT_TRUE(t.DeleteOldestLive(f, recno));
      ASSERT_TRUE(t.DeleteOldestLive(f, recno));  // rows 1 and 2 deleted; the oldest live is 3
    }
    std::vector<char> b = ReadBytes(path);
    ASSERT_EQ(U32At(b, 16), 3u);
    c.change(b);
    WriteBytes(path, b);
    TOsFile f;
    std::string error;
    ASSERT_TRUE(f.Open(path, false, error));
    TDbfTable t;
    ASSERT_TRUE(t.Load(f, error)) << error;
    EXPECT_EQ(t.HasLiveNote(), c.loads);
    EXPECT_EQ(t.VerifyLiveNote(f), c.verifies);
    // A failed VerifyLiveNote also drops the note held in memory, so HasLiveNote follows the
    // verify result.
    EXPECT_EQ(t.HasLiveNote(), c.verifies);
  }
}

TEST(DbfTable, EveryOtherWriteDropsTheNoteOnDiskBeforeItChangesAMark) {
  TempFolder dir;
  const std::string path = TableWithRows(dir, 4);
  TOsFile f;
  std::string error;
  ASSERT_TRUE(f.Open(path, false, error));
  TDbfTable t;
  ASSERT_TRUE(t.Load(f, error));
  // Marking row 3 zeroes all twelve note bytes on disk. The later append keeps them zero, so a
  // reader finds no note rather than a stale one.
  ASSERT_TRUE(t.MarkDeleted(f, 3));
  std::vector<char> b = ReadBytes(path);
  EXPECT_EQ(std::string(&b[16], 12), std::string(12, '\0'));
  EXPECT_EQ(Marks(path), "  * ");
  // Appends without a note leave none either, whatever the bytes held.
  ASSERT_TRUE(t.AppendRecord(f, Record(t, "9", 64, "20130101000000").data()));
  b = ReadBytes(path);
  EXPECT_EQ(std::string(&b[16], 12), std::string(12, '\0'));
  TDbfTable again;
  ASSERT_TRUE(again.Load(f, error));
  EXPECT_FALSE(again.HasLiveNote());
}

// ---- production index ----

const std::vector<TMdxTagDef> kTags = {{"ID_IND", "ID", 10, true}, {"EDATE_IND", "EDATE", 14, false}};

// Pads or cuts to exactly n characters, as a fixed-width character field holds a key.
std::string Pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// dir is declared before path, so it is constructed when path's initializer calls dir.Path. The
// file stays open in the struct, so tests can Open a TMdxIndex on it after Build.
struct IndexFile {
  TempFolder dir;
  TOsFile file;
  std::string path = dir.Path("t.mdx");

  // entries holds one vector per tag of kTags, in tag order, and the tests pass each in key order.
  // The index is named "t", which the header shows as "T".
  void Build(const std::vector<std::vector<TMdxEntry>>& entries) {
    std::string error;
    ASSERT_TRUE(file.Open(path, true, error)) << error;
    ASSERT_TRUE(TMdxIndex::Build(file, "t", kTags, entries, error)) << error;
  }
};

// Only the first problem is printed on failure; out is returned whether or not ReadTag succeeded.
std::vector<TMdxEntry> ReadTag(TMdxIndex& index, std::size_t tag) {
  std::vector<TMdxEntry> out;
  std::vector<std::string> problems;
  EXPECT_TRUE(index.ReadTag(tag, out, problems)) << (problems.empty() ? "" : problems.front());
  return out;
}

// ASSERT in a void helper ends only this helper. The streamed index names the first entry that
// differs.
void ExpectSame(const std::vector<TMdxEntry>& have, const std::vector<TMdxEntry>& want) {
  ASSERT_EQ(have.size(), want.size());
  for (std::size_t i = 0; i < have.size(); ++i) {
    ASSERT_EQ(have[i].Key, want[i].Key) << i;
    ASSERT_EQ(have[i].Recno, want[i].Recno) << i;
  }
}

TEST(MdxIndex, TagEntriesSortByKeyThenRecordAndUniqueKeepsTheFirst) {
  const std::vector<TMdxEntry> rows = {{"7", 1}, {"1", 2}, {"7", 3}, {"1", 4}, {"3", 5}};
  // The rows arrive in record order, so the unique tag keeps each key's lowest record number: key
  // "7" keeps 1 and key "1" keeps 2. The other tag keeps both records of a key, in record order.
  const auto unique = TMdxIndex::TagEntries(kTags[0], rows);
  ExpectSame(unique, {{"1", 2}, {"3", 5}, {"7", 1}});
  const auto all = TMdxIndex::TagEntries(kTags[1], rows);
  ExpectSame(all, {{"1", 2}, {"1", 4}, {"3", 5}, {"7", 1}, {"7", 3}});
}

TEST(MdxIndex, FileHeaderTagTableAndTagHeadersFollowTheDBaseLayout) {
  IndexFile ix;
  ix.Build({{{Pad("1", 10), 1}}, {{"20130101000000", 1}}});
  const std::vector<char> b = ReadBytes(ix.path);
  // Even one key per tag takes the 2048 bytes before the first tag header plus four 1024-byte
  // blocks, and the file grows in whole 512-byte pages.
  ASSERT_GE(b.size(), 2048u + 4 * 1024);
  EXPECT_EQ(b.size() % 512, 0u);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(std::string(&b[4]), "T");
  EXPECT_EQ(b[20], 2);                                              // pages per block
  EXPECT_EQ(static_cast<unsigned char>(b[22]) | (b[23] << 8), 1024);
  EXPECT_EQ(b[24], 1);                                              // production index
  EXPECT_EQ(b[25], 48);
  EXPECT_EQ(b[26], 32);
  EXPECT_EQ(b[28], 2);                                              // tags in use
  // Bytes 32..33 count 512-byte pages, and that count times 512 equals the file size.
  EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(b[32]) | (b[33] << 8)) * 512, b.size());
  // Tag table from byte 544: ID_IND first, EDATE_IND second and below it by name.
  EXPECT_EQ(std::string(&b[544 + 4]), "ID_IND");
  EXPECT_EQ(b[544 + 15], 0x10);
  EXPECT_EQ(b[544 + 16], 2);  // "EDATE_IND" < "ID_IND"
  EXPECT_EQ(b[544 + 20], 'C');
  EXPECT_EQ(std::string(&b[576 + 4]), "EDATE_IND");
  EXPECT_EQ(b[576 + 18], 1);
  // A tag-table entry begins with the page number of its tag header: 4 * 512 = 2048.
  const std::size_t idHeader = (static_cast<unsigned char>(b[544]) | (b[545] << 8)) * 512u;
  EXPECT_EQ(idHeader, 2048u);
  EXPECT_EQ(b[idHeader + 8] & 0x40, 0x40);                          // unique
  EXPECT_EQ(b[idHeader + 9], 'C');
  EXPECT_EQ(b[idHeader + 12], 10);                                  // key length
  // An item is a 4-byte record number plus the key rounded up to a multiple of four. That is 4 +
  // 12 = 16 for the 10-byte ID and 4 + 16 = 20 for the 14-byte EDATE, so (1024 - 12) / 16 = 63 ID
  // items fit a block.
  EXPECT_EQ(b[idHeader + 18], 16);                                  // item length
  EXPECT_EQ(b[idHeader + 14], (1024 - 12) / 16);                    // keys per block
  EXPECT_EQ(b[idHeader + 23], 0x40);
  EXPECT_EQ(std::string(&b[idHeader + 24]), "ID");
  const std::size_t dateHeader = (static_cast<unsigned char>(b[576]) | (b[577] << 8)) * 512u;
  EXPECT_EQ(b[dateHeader + 8] & 0x40, 0);
  EXPECT_EQ(b[dateHeader + 18], 20);
  EXPECT_EQ(std::string(&b[dateHeader + 24]), "EDATE");
  // The root of ID_IND is a leaf with one key: count, record number, key, then 0.
  const std::size_t root = (static_cast<unsigned char>(b[idHeader]) | (b[idHeader + 1] << 8)) * 512u;
  // In the leaf, the count is at byte 0 and items start at byte 8. The first item's record number
  // is at 8 and its key at 12, and the next item, at 8 + 16, is all zero.
  EXPECT_EQ(b[root], 1);
  EXPECT_EQ(b[root + 8], 1);
  EXPECT_EQ(std::string(&b[root + 12], 10), Pad("1", 10));
  EXPECT_EQ(std::memcmp(&b[root + 8 + 16], "\0\0\0\0", 4), 0);
}

// What a tag must hold, worked out with standard containers: a unique tag the first
// record of each key, the other every record, by key and then record number.
test::TKeyEntries Expected(const std::vector<TMdxEntry>& rows, bool unique) {
  // multimap places an equal key after the ones already there, and the rows arrive in record
  // order, so equal keys stay by record number. map's emplace ignores a key it already has,
  // keeping the first record.
  std::multimap<std::string, std::uint32_t> all;
  std::map<std::string, std::uint32_t> first;
  for (const TMdxEntry& e : rows) {
    all.emplace(e.Key, e.Recno);
    first.emplace(e.Key, e.Recno);
  }
  return unique ? test::TKeyEntries(first.begin(), first.end()) : test::TKeyEntries(all.begin(), all.end());
}

// Turns entries into (key, record) pairs so they compare with Expected's result as whole
// containers.
test::TKeyEntries AsPairs(const std::vector<TMdxEntry>& entries) {
  test::TKeyEntries out;
  for (const TMdxEntry& e : entries) out.emplace_back(e.Key, e.Recno);
  return out;
}

TEST(MdxIndex, BulkBuiltTreesOfSeveralLevelsReadBackInOrder) {
  std::vector<TMdxEntry> rows;
  std::mt19937 rng(7);
  for (std::uint32_t r = 1; r <= 6000; ++r)
    rows.push_back({"2013" + std::to_string(1000000000 + rng() % 9000000), r});
  std::vector<TMdxEntry> ids;
  // ids repeat every 4000 records, so records r and r + 4000 share a key and the unique tag keeps
  // r, giving 4000 keys.
  for (std::uint32_t r = 1; r <= 6000; ++r) ids.push_back({Pad(std::to_string(r % 4000), 10), r});
  IndexFile ix;
  ix.Build({TMdxIndex::TagEntries(kTags[0], ids), TMdxIndex::TagEntries(kTags[1], rows)});
  // The trees walked from the bytes on their own, and as the index reads them.
  const std::vector<char> b = ReadBytes(ix.path);
  // TreeEntries walks the bytes without TMdxIndex, so this check does not rest on the index's own
  // reading.
  EXPECT_EQ(test::TreeEntries(b, 0), Expected(ids, true));
  EXPECT_EQ(test::TreeEntries(b, 1), Expected(rows, false));
  TMdxIndex index;
  std::string problem;
  ASSERT_TRUE(index.Open(ix.file, kTags, problem)) << problem;
  EXPECT_EQ(AsPairs(ReadTag(index, 0)), Expected(ids, true));
  EXPECT_EQ(AsPairs(ReadTag(index, 1)), Expected(rows, false));
}

TEST(MdxIndex, InsertsSplitLeavesBranchesAndTheRootAndKeepEveryKeyInPlace) {
  IndexFile ix;
  ix.Build({{}, {}});
  TMdxIndex index;
  std::string problem;
  ASSERT_TRUE(index.Open(ix.file, kTags, problem)) << problem;
  std::vector<TMdxEntry> ids, dates;
  std::mt19937 rng(11);
  for (std::uint32_t r = 1; r <= 6000; ++r) {
    // Mostly rising times with some out of order and many equal ones; few IDs.
    const std::uint32_t t = (r % 7 == 0) ? rng() % 4000 : r / 2;
    const std::string date = "2013" + std::to_string(1000000000 + t);
    // rng() % 50 gives at most 50 distinct IDs. Most ID inserts therefore meet a key already in
    // the unique tag, and the expected tree keeps that key's first record.
    const std::string id = Pad(std::to_string(rng() % 50), 10);
    ASSERT_TRUE(index.Insert(0, id, r, problem)) << problem;
    ASSERT_TRUE(index.Insert(1, date, r, problem)) << problem;
    ids.push_back({id, r});
    dates.push_back({date, r});
    // Every 1500 inserts the file's bytes are walked, so splits are checked as they happen and not
    // only at the end.
    if (r % 1500 == 0) {
      const std::vector<char> b = ReadBytes(ix.path);
      EXPECT_EQ(test::TreeEntries(b, 0), Expected(ids, true)) << r;
      EXPECT_EQ(test::TreeEntries(b, 1), Expected(dates, false)) << r;
    }
  }
  // Opened again from the file, the index reads the same.
  TMdxIndex again;
  ASSERT_TRUE(again.Open(ix.file, kTags, problem)) << problem;
  EXPECT_EQ(AsPairs(ReadTag(again, 1)), Expected(dates, false));
  // 6000 keys of 50 per block need three levels at least.
  const std::vector<char> b = ReadBytes(ix.path);
  // EDATE items are 20 bytes, so (1024 - 12) / 20 = 50 fit a block. 6000 keys fill at least 120
  // leaves past the first 2048 bytes.
  EXPECT_GT(b.size(), 2048u + 120 * 1024);
}

TEST(MdxIndex, DamagedTreesAreReportedNotFollowed) {
  std::vector<TMdxEntry> rows;
  // 300 rising dates in EDATE_IND only. At 50 items a block they fill six leaves, so the root is a
  // branch.
  for (std::uint32_t r = 1; r <= 300; ++r) rows.push_back({"2013" + std::to_string(1000000000 + r), r});
  const struct {
    const char* what;
    void (*damage)(std::vector<char>& b, std::size_t root, std::size_t firstLeaf);
  } cases[] = {
      {"keys swapped in a leaf",
       [](std::vector<char>& b, std::size_t, std::size_t leaf) {
         // The first key spans leaf bytes 12..25 and the second starts 20 bytes later at 32, so
         // this exchanges the first two keys and puts them out of order.
         std::swap_ranges(&b[leaf + 12], &b[leaf + 26], &b[leaf + 32]);
       }},
      {"branch pointing at itself",
       [](std::vector<char>& b, std::size_t root, std::size_t) {
         // A branch's first item at byte 8 holds a child page number. Writing the root's own page
         // there would send a walk back to the root.
         b[root + 8] = static_cast<char>(root / 512);
         b[root + 9] = static_cast<char>(root / 512 >> 8);
       }},
      {"count beyond a block", [](std::vector<char>& b, std::size_t, std::size_t leaf) { b[leaf + 1] = 1; }},
      {"child beyond the file", [](std::vector<char>& b, std::size_t root, std::size_t) { b[root + 11] = 0x40; }},
  };
  // Each block's check refuses the changed block; without the checks (an index written
  // before them: no mark in header bytes 56..59) the walk must find the damage itself.
  for (const bool checks : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (checks ? "" : ", no block checks"));
      IndexFile ix;
      ix.Build({{}, rows});
      std::vector<char> b = ReadBytes(ix.path);
      if (!checks) std::fill(b.begin() + 56, b.begin() + 60, '\0');
      // EDATE_IND's tag header page is in the second tag-table entry at 576. Its first two bytes
      // give the root page, and the root's first item gives the first leaf page, each times 512.
      const std::size_t header = (static_cast<unsigned char>(b[576]) | (b[577] << 8)) * 512u;
      const std::size_t root = (static_cast<unsigned char>(b[header]) | (b[header + 1] << 8)) * 512u;
      const std::size_t leaf = (static_cast<unsigned char>(b[root + 8]) | (b[root + 9] << 8)) * 512u;
      // Setting byte 1 of the leaf adds 256 to its count, far above the 50 items a block holds.
      // Byte 11 of the root is the top byte of its first child's number, so 0x40 there names a
      // page far past the file's end.
      c.damage(b, root, leaf);
      WriteBytes(ix.path, b);
      TMdxIndex index;
      std::string problem;
      ASSERT_TRUE(index.Open(ix.file, kTags, problem)) << problem;
      EXPECT_EQ(index.BlocksChecked(), checks);
      std::vector<TMdxEntry> out;
      std::vector<std::string> problems;
      EXPECT_FALSE(index.ReadTag(1, out, problems));
      ASSERT_FALSE(problems.empty());
      // A count beyond the block is refused before its check can be computed.
      const bool countRefused = std::string(c.what) == "count beyond a block";
      EXPECT_EQ(problems.front().find("changed in place") != std::string::npos, checks && !countRefused)
          << problems.front();
    }
}

TEST(MdxIndex, OpenRefusesOtherTagsAndCutFiles) {
  IndexFile ix;
  ix.Build({{}, {}});
  TMdxIndex index;
  std::string problem;
  const std::vector<TMdxTagDef> other = {{"ID_IND", "ID", 10, false}, {"EDATE_IND", "EDATE", 14, false}};
  // Open compares the file's tags with the definitions given: ID_IND without the unique flag, or a
  // tag named ID_X, is refused.
  EXPECT_FALSE(index.Open(ix.file, other, problem));
  const std::vector<TMdxTagDef> renamed = {{"ID_X", "ID", 10, true}, {"EDATE_IND", "EDATE", 14, false}};
  EXPECT_FALSE(index.Open(ix.file, renamed, problem));
  // 3000 bytes ends inside ID_IND's tag header, which spans 2048..3071, and short of the pages the
  // header counts.
  ASSERT_TRUE(ix.file.Truncate(3000));
  EXPECT_FALSE(index.Open(ix.file, kTags, problem));
}

}  // namespace
}  // namespace nc
