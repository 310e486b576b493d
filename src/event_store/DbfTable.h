// A dBase IV table file (.dbf): the 32-byte header, 32-byte field descriptors ended by
// 0x0D, fixed-length records that start with the deletion mark (' ' live, '*' deleted;
// any other byte there is a damaged row, which counts as not live), and 0x1A after the
// last record. Only what the event buffer needs: character and
// numeric fields, append, delete mark, pack. The file itself is opened by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "event_store/FileSys.h"

namespace nc {

struct TDbfField {
  std::string Name;        // at most 10 characters
  char Type = 'C';         // 'C' character, 'N' numeric
  std::uint8_t Length = 0;
  std::uint8_t Decimals = 0;
  bool Indexed = false;    // has a tag in the production index
};

// The live-row note: what the header says of the deletion marks, so that a full table
// can give up its oldest row without reading every row. It is kept in header bytes
// 16..27, which the dBase IV layout reserves for multi-user processing and which the
// readers we know (dbfread, XBase) skip. It carries a check over itself and the record
// count, so a writer that knows nothing of it (and changes the count, or those bytes)
// leaves a note that no longer holds, and the rows are then read instead.
struct TDbfLiveNote {
  std::uint32_t OldestLive = 1;   // the first live row; the record count + 1 when none is
  std::uint32_t Deleted = 0;      // rows not live: marked deleted (or damaged)
};

class TDbfTable {
 public:
  static constexpr std::uint8_t kVersion = 0x03;         // dBase IV, no memo file
  static constexpr std::uint8_t kLangCp866 = 0x65;       // language driver: Russian DOS
  static constexpr char kLive = ' ';
  static constexpr char kDeleted = '*';
  static constexpr char kEndOfFile = 0x1A;

  // Writes an empty table into an empty file.
  static bool WriteNew(TFile& file, const std::vector<TDbfField>& fields, std::uint8_t language,
                       bool productionIndex, std::string& error);

  // Reads the header. False with the reason when the file cannot be used as a table;
  // a file cut short is usable: RecordCount() counts the whole records present, whatever
  // the header's count says.
  bool Load(TFile& file, std::string& problem);

  const std::vector<TDbfField>& Fields() const { return fields_; }
  std::size_t FieldOffset(std::size_t index) const { return offsets_[index]; }
  std::uint8_t Version() const { return version_; }
  std::uint8_t Language() const { return language_; }
  bool ProductionIndexFlag() const { return mdxFlag_ != 0; }
  std::uint32_t HeaderCount() const { return headerCount_; }    // as the header says
  std::uint32_t RecordCount() const { return recordCount_; }    // whole records present
  std::uint16_t RecordLength() const { return recordLength_; }

  // Makes the header count the records present, where it counted fewer.
  bool CountRecordsPresent(TFile& file) {
    return headerCount_ >= recordCount_ || WriteHeader(file, recordCount_);
  }

  // All records, RecordCount() * RecordLength() bytes.
  bool ReadRecords(TFile& file, std::vector<char>& out);
  // Records first to first + count - 1 (1-based, within RecordCount()), into out.
  bool ReadRows(TFile& file, std::uint32_t first, std::uint32_t count, std::vector<char>& out) const;
  // Appends one record (RecordLength() bytes, mark included) after the last whole one.
  bool AppendRecord(TFile& file, const char* record);
  // Sets the deletion mark of record recno (1-based). The note is dropped first, so
  // that no crash leaves a note that counts fewer deleted rows than there are.
  bool MarkDeleted(TFile& file, std::uint32_t recno);
  // Replaces every record by the given ones and cuts the file after them.
  bool RewriteRecords(TFile& file, const std::vector<char>& records);
  // Writes this table's header and fields with the given records (and their exact
  // note) into another, empty file, in one write: the pack's side file.
  bool WriteCopy(TFile& file, const std::vector<char>& records) const;
  static bool IsLive(const char* record) { return record[0] == kLive; }

  // The live-row note as loaded and kept up since; only to be used when HasLiveNote().
  // It holds as long as every writer of the file keeps it (all writes of this class do):
  // a program that sets deletion marks without it is not seen until the rows are read.
  bool HasLiveNote() const { return noteValid_; }
  const TDbfLiveNote& LiveNote() const { return note_; }
  // Checks the note against the rows it names: the oldest live row is live and the
  // one before it deleted. A note that fails is dropped (in memory).
  bool VerifyLiveNote(TFile& file);
  // Deletes the oldest live row (its number in recno): the mark first, then the note
  // moves to the next live row. A crash between the two leaves a note whose oldest row
  // is deleted, which VerifyLiveNote refuses. Needs a verified note and a live row.
  bool DeleteOldestLive(TFile& file, std::uint32_t& recno);
  // The first live row from `from` on, reading a block of rows at a time; count + 1
  // when there is none.
  bool FindLive(TFile& file, std::uint32_t from, std::uint32_t& recno);
  // Writes a note found by reading every row.
  bool WriteLiveNote(TFile& file, const TDbfLiveNote& note);
  // The note the given records (RecordCount() of them, as read) call for.
  TDbfLiveNote NoteOf(const std::vector<char>& records) const;

  // A field's text as stored, trailing blanks removed.
  std::string FieldText(const char* record, std::size_t index) const;
  // Puts text into a field: character fields left-aligned, numeric right-aligned,
  // blank-padded, cut to the field's length.
  void SetFieldText(char* record, std::size_t index, const std::string& text) const;

 private:
  // Rewrites header bytes 1..27 in one write: today's date, the count and the note
  // (zeros when there is none).
  bool WriteHeader(TFile& file, std::uint32_t count);

  std::vector<TDbfField> fields_;
  std::vector<std::size_t> offsets_;
  std::vector<unsigned char> descriptors_;   // header bytes 32 up to the header's end
  unsigned char header_[32] = {};
  std::uint8_t version_ = 0, language_ = 0, mdxFlag_ = 0;
  std::uint32_t headerCount_ = 0, recordCount_ = 0;
  std::uint16_t headerLength_ = 0, recordLength_ = 0;
  TDbfLiveNote note_;
  bool noteValid_ = false;
};

// Little-endian numbers of the dBase files.
inline void PutU16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint16_t GetU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetU32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
// Today as the three date bytes of the dBase headers: year - 1900, month, day.
void TodayBytes(unsigned char* p);

}  // namespace nc
