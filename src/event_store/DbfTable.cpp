/*
 * Reads and writes a dBase table file through a TFile. WriteNew lays down an empty table, and Load
 * parses the header and the field descriptors and counts the whole records present; the other
 * members depend on the lengths and count that Load sets. Header bytes 16..27 hold a live-row
 * note: the oldest live row, the deleted count and a check. With it, a full table can drop its
 * oldest row without reading every row. noteValid_ says whether the in-memory note may be trusted,
 * and the write methods order their steps so that a crash leaves a current note, a zeroed one, or
 * one VerifyLiveNote refuses. WriteHeader is the one place that rewrites the date, count and note
 * together.
 */
#include "event_store/DbfTable.h"

#include <algorithm>
#include <cstring>

#include "automation/DateTime.h"

namespace nc {

namespace {
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr unsigned char kTerminator = 0x0D;
// The note is 12 bytes: OldestLive at 16, Deleted at 20 and the NoteCheck value at 24.
constexpr std::size_t kNoteAt = 16;
constexpr std::size_t kNoteSize = 12;

// FNV-1a over a tag of ours, the record count and length and the note: a note copied
// from another count, or bytes someone else put there, do not pass.
std::uint32_t NoteCheck(std::uint32_t count, std::uint16_t recordLength, const TDbfLiveNote& note) {
  // 18 bytes: a four-byte tag, the count at 4, the record length at 8, OldestLive at 10 and
  // Deleted at 14, so the check changes when any of them does.
  unsigned char data[4 + 4 + 2 + 4 + 4] = {'N', 'C', '5', 'K'};
  PutU32(data + 4, count);
  PutU16(data + 8, recordLength);
  PutU32(data + 10, note.OldestLive);
  PutU32(data + 14, note.Deleted);
  std::uint32_t h = 2166136261u;
  for (unsigned char c : data) h = (h ^ c) * 16777619u;
  return h;
}

// Example with count 5: {3,2} passes; {3,1} fails because rows 1 and 2 must both be deleted; {6,4}
// fails because with no live row all 5 must be deleted.
bool NoteFits(std::uint32_t count, const TDbfLiveNote& n) {
  if (n.OldestLive < 1 || n.OldestLive > count + 1u || n.Deleted > count) return false;
  if (n.Deleted < n.OldestLive - 1) return false;    // the rows before the oldest live one
  return n.OldestLive <= count || n.Deleted == count;  // no live row: all are deleted
}

void EncodeLiveNote(unsigned char* bytes12, std::uint32_t count, std::uint16_t recordLength,
                    const TDbfLiveNote& note) {
  PutU32(bytes12, note.OldestLive);
  PutU32(bytes12 + 4, note.Deleted);
  PutU32(bytes12 + 8, NoteCheck(count, recordLength, note));
}
}  // namespace

void TodayBytes(unsigned char* p) {
  const DateTimeParts now = DecodeDateTime(SystemClock().Now());
  // The year byte is clamped, so a year past 2155 is stored as 255 rather than wrapping.
  p[0] = static_cast<unsigned char>(std::clamp(now.year - 1900, 0, 255));
  p[1] = static_cast<unsigned char>(now.month);
  p[2] = static_cast<unsigned char>(now.day);
}

bool TDbfTable::WriteNew(TFile& file, const std::vector<TDbfField>& fields,
                         std::uint8_t language, bool productionIndex, std::string& error) {
  // One byte for the deletion mark plus each field, and 32 bytes per descriptor plus the
  // terminator. Example: fields of 10 and 4 give record length 15 and header length 97, and buf is
  // 98 bytes with 0x1A at 97.
  std::size_t recordLength = 1;
  for (const TDbfField& f : fields) recordLength += f.Length;
  const std::size_t headerLength = kHeaderSize + kDescriptorSize * fields.size() + 1;
  std::vector<unsigned char> buf(headerLength + 1, 0);
  unsigned char* h = buf.data();
  h[0] = kVersion;
  TodayBytes(h + 1);
  PutU32(h + 4, 0);
  PutU16(h + 8, static_cast<std::uint16_t>(headerLength));
  PutU16(h + 10, static_cast<std::uint16_t>(recordLength));
  h[28] = productionIndex ? 1 : 0;
  h[29] = language;
  // The default note {1,0} is the exact note for zero rows, so Load trusts it on a fresh table.
  EncodeLiveNote(h + kNoteAt, 0, static_cast<std::uint16_t>(recordLength), TDbfLiveNote{});
  for (std::size_t i = 0; i < fields.size(); ++i) {
    unsigned char* d = h + kHeaderSize + i * kDescriptorSize;
    // Names longer than 10 are cut; byte 10 stays zero, which ends the name for Load's strnlen.
    std::memcpy(d, fields[i].Name.data(), std::min<std::size_t>(fields[i].Name.size(), 10));
    d[11] = static_cast<unsigned char>(fields[i].Type);
    d[16] = fields[i].Length;
    d[17] = fields[i].Decimals;
    d[31] = fields[i].Indexed ? 1 : 0;
  }
  buf[headerLength - 1] = kTerminator;
  buf[headerLength] = kEndOfFile;
  // Truncating first keeps bytes of any earlier content from lingering past the new end.
  if (!file.Truncate(0) || !file.WriteAt(0, buf.data(), buf.size())) {
    error = LastSystemError();
    return false;
  }
  return true;
}

bool TDbfTable::Load(TFile& file, std::string& problem) {
  fields_.clear();
  offsets_.clear();
  std::uint64_t size = 0;
  if (!file.Size(size)) {
    problem = LastSystemError();
    return false;
  }
  unsigned char h[kHeaderSize];
  std::size_t got = 0;
  if (!file.ReadAt(0, h, sizeof h, got)) {
    problem = LastSystemError();
    return false;
  }
  if (got < sizeof h) {
    problem = "header cut short";
    return false;
  }
  std::memcpy(header_, h, sizeof h);
  // Cleared before any check can fail, so a failed Load never leaves a trusted note from an
  // earlier file.
  noteValid_ = false;
  version_ = h[0];
  headerCount_ = GetU32(h + 4);
  headerLength_ = GetU16(h + 8);
  recordLength_ = GetU16(h + 10);
  mdxFlag_ = h[28];
  language_ = h[29];
  // Only the low three bits are tested, so version bytes with higher flag bits set are also
  // accepted.
  if ((version_ & 0x07) != 3) {
    problem = "not a dBase table (version byte " + std::to_string(version_) + ")";
    return false;
  }
  // At least one descriptor and its terminator must fit, and the header may not run past the file.
  if (headerLength_ < kHeaderSize + kDescriptorSize + 1 || headerLength_ > size) {
    problem = "header length " + std::to_string(headerLength_) + " does not fit the file";
    return false;
  }
  std::vector<unsigned char> desc(headerLength_ - kHeaderSize);
  if (!file.ReadAt(kHeaderSize, desc.data(), desc.size(), got) || got != desc.size()) {
    problem = "field descriptors cut short";
    return false;
  }
  descriptors_ = desc;
  std::size_t offset = 1;
  std::size_t pos = 0;
  // Offsets start at 1, past the deletion mark, and grow by each field's length.
  for (; pos + kDescriptorSize <= desc.size() && desc[pos] != kTerminator; pos += kDescriptorSize) {
    const unsigned char* d = desc.data() + pos;
    TDbfField f;
    const char* name = reinterpret_cast<const char*>(d);
    f.Name.assign(name, strnlen(name, 11));
    f.Type = static_cast<char>(d[11]);
    f.Length = d[16];
    f.Decimals = d[17];
    f.Indexed = d[31] != 0;
    fields_.push_back(f);
    offsets_.push_back(offset);
    offset += f.Length;
  }
  if (pos >= desc.size() || desc[pos] != kTerminator) {
    problem = "field descriptors are not terminated";
    return false;
  }
  if (fields_.empty() || offset != recordLength_) {
    problem = "record length " + std::to_string(recordLength_) + " does not match the fields";
    return false;
  }
  // Every whole record present counts, also beyond a header count that another program
  // (or a stop between a row and its count) left lower: writing at the count would
  // overwrite rows that are there.
  const std::uint64_t whole = (size - headerLength_) / recordLength_;
  // Example: a 1000-byte file with header 97 and records of 15 holds 60 whole records; the 3 bytes
  // left are the end mark and any cut tail.
  recordCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, UINT32_MAX));
  note_.OldestLive = GetU32(h + kNoteAt);
  note_.Deleted = GetU32(h + kNoteAt + 4);
  // The note is trusted only when the header count matches the rows present. A count that lags
  // means a stop between a row and its count, and the note then describes fewer rows.
  noteValid_ = headerCount_ == recordCount_ && NoteFits(recordCount_, note_) &&
               GetU32(h + kNoteAt + 8) == NoteCheck(recordCount_, recordLength_, note_);
  return true;
}

bool TDbfTable::ReadRecords(TFile& file, std::vector<char>& out) {
  out.resize(std::size_t(recordCount_) * recordLength_);
  std::size_t got = 0;
  if (!file.ReadAt(headerLength_, out.data(), out.size(), got)) return false;
  if (got != out.size()) {  // cut while we read: keep the whole records
    recordCount_ = static_cast<std::uint32_t>(got / recordLength_);
    out.resize(std::size_t(recordCount_) * recordLength_);
    // The note described the longer table, so it no longer applies.
    noteValid_ = false;
  }
  return true;
}

bool TDbfTable::ReadRows(TFile& file, std::uint32_t first, std::uint32_t count, std::vector<char>& out) const {
  // Bounds are 1-based: with 10 records and first 8, count may be at most 3.
  if (first == 0 || first > recordCount_ || count > recordCount_ - first + 1) return false;
  out.resize(std::size_t(count) * recordLength_);
  std::size_t got = 0;
  return file.ReadAt(headerLength_ + std::uint64_t(first - 1) * recordLength_, out.data(), out.size(), got) &&
         got == out.size();
}

bool TDbfTable::WriteHeader(TFile& file, std::uint32_t count) {
  unsigned char h[kNoteAt + kNoteSize];
  // Bytes 0..27 are copied and byte 0, the version, is left out of the write.
  std::memcpy(h, header_, sizeof h);
  TodayBytes(h + 1);
  PutU32(h + 4, count);
  // The note is encoded against the new count, so its check matches the count written beside it.
  if (noteValid_)
    EncodeLiveNote(h + kNoteAt, count, recordLength_, note_);
  else
    std::memset(h + kNoteAt, 0, kNoteSize);
  if (!file.WriteAt(1, h + 1, sizeof h - 1)) return false;
  // The cached header and counts change only after the write succeeds.
  std::memcpy(header_, h, sizeof h);
  headerCount_ = recordCount_ = count;
  return true;
}

bool TDbfTable::AppendRecord(TFile& file, const char* record) {
  // The record and the end mark first, the count last: a crash in between leaves a
  // table whose header still describes whole records.
  std::vector<char> buf(record, record + recordLength_);
  buf.push_back(kEndOfFile);
  // The write starts right after the last whole record, over the old end mark and any cut tail.
  const std::uint64_t at = headerLength_ + std::uint64_t(recordCount_) * recordLength_;
  if (!file.WriteAt(at, buf.data(), buf.size())) return false;
  // A note that held for the whole records still holds with one more: a live row
  // after the oldest one, or the first live row of a table that had none.
  if (noteValid_ && !IsLive(record)) {
    // Example: count 4 with note {5,4} (nothing live) plus a deleted row gives {6,5}.
    if (note_.OldestLive == recordCount_ + 1) ++note_.OldestLive;
    ++note_.Deleted;
  }
  return WriteHeader(file, recordCount_ + 1);
}

bool TDbfTable::MarkDeleted(TFile& file, std::uint32_t recno) {
  if (noteValid_) {
    const unsigned char none[kNoteSize] = {};
    // The note on disk is zeroed before the mark changes, so a crash between the two leaves no
    // stale note.
    if (!file.WriteAt(kNoteAt, none, sizeof none)) return false;
    std::memset(header_ + kNoteAt, 0, kNoteSize);
    noteValid_ = false;
  }
  const std::uint64_t at = headerLength_ + std::uint64_t(recno - 1) * recordLength_;
  return file.WriteAt(at, &kDeleted, 1);
}

bool TDbfTable::RewriteRecords(TFile& file, const std::vector<char>& records) {
  // Whatever note the header holds goes before the rows move, so that a crash halfway
  // leaves none that could be taken for true.
  const unsigned char none[kNoteSize] = {};
  if (!file.WriteAt(kNoteAt, none, sizeof none)) return false;
  std::memset(header_ + kNoteAt, 0, kNoteSize);
  std::vector<char> buf(records);
  buf.push_back(kEndOfFile);
  if (!file.WriteAt(headerLength_, buf.data(), buf.size())) return false;
  // The note is rebuilt from the rows just written, and the file is then cut after the new end
  // mark so no old rows remain beyond it.
  recordCount_ = static_cast<std::uint32_t>(records.size() / recordLength_);
  note_ = NoteOf(records);
  noteValid_ = true;
  if (!WriteHeader(file, recordCount_)) return false;
  return file.Truncate(headerLength_ + buf.size());
}

bool TDbfTable::WriteCopy(TFile& file, const std::vector<char>& records) const {
  std::vector<unsigned char> buf(kHeaderSize);
  std::memcpy(buf.data(), header_, kHeaderSize);
  buf.insert(buf.end(), descriptors_.begin(), descriptors_.end());
  // Unlike RewriteRecords, this writes the whole file in one call and leaves the in-memory state
  // untouched.
  const std::uint32_t count = static_cast<std::uint32_t>(records.size() / recordLength_);
  TodayBytes(&buf[1]);
  PutU32(&buf[4], count);
  EncodeLiveNote(&buf[kNoteAt], count, recordLength_, NoteOf(records));
  buf.insert(buf.end(), records.begin(), records.end());
  buf.push_back(static_cast<unsigned char>(kEndOfFile));
  return file.Truncate(0) && file.WriteAt(0, buf.data(), buf.size());
}

TDbfLiveNote TDbfTable::NoteOf(const std::vector<char>& records) const {
  const std::uint32_t count = static_cast<std::uint32_t>(records.size() / recordLength_);
  TDbfLiveNote note;
  // Example: marks '*',' ','*',' ' give {2,2}; no records give {1,0}.
  note.OldestLive = count + 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!IsLive(&records[std::size_t(i) * recordLength_]))
      ++note.Deleted;
    else if (note.OldestLive > count)
      note.OldestLive = i + 1;
  }
  return note;
}

bool TDbfTable::WriteLiveNote(TFile& file, const TDbfLiveNote& note) {
  note_ = note;
  // A note that does not fit the count is not written; WriteHeader then zeroes the stored note.
  noteValid_ = NoteFits(recordCount_, note);
  return WriteHeader(file, recordCount_);
}

bool TDbfTable::VerifyLiveNote(TFile& file) {
  if (!noteValid_) return false;
  // The row before the oldest live one and that row itself.
  const std::uint32_t first = note_.OldestLive > 1 ? note_.OldestLive - 1 : 1;
  const std::uint32_t last = std::min(note_.OldestLive, recordCount_);
  if (first <= last) {
    std::vector<char> rows(std::size_t(last - first + 1) * recordLength_);
    std::size_t got = 0;
    if (!file.ReadAt(headerLength_ + std::uint64_t(first - 1) * recordLength_, rows.data(), rows.size(), got) ||
        got != rows.size()) {
      noteValid_ = false;
      return false;
    }
    for (std::uint32_t r = first; r <= last; ++r) {
      const bool deleted = !IsLive(&rows[std::size_t(r - first) * recordLength_]);
      // Rows before OldestLive must be deleted, and the row itself must be live.
      if (deleted != (r < note_.OldestLive)) {
        noteValid_ = false;
        return false;
      }
    }
  }
  return true;
}

bool TDbfTable::FindLive(TFile& file, std::uint32_t from, std::uint32_t& recno) {
  // Mostly the very next row is live: a few rows first, more while deleted ones follow.
  const std::uint32_t most = std::max<std::uint32_t>(8, 4096u / recordLength_);
  std::vector<char> rows;
  for (std::uint32_t at = from, block = 8; at <= recordCount_; at += block, block = std::min(block * 2, most)) {
    // The last block is cut at the final record. A start past the count reads nothing and yields
    // count + 1.
    const std::uint32_t n = std::min(block, recordCount_ - at + 1);
    rows.resize(std::size_t(n) * recordLength_);
    std::size_t got = 0;
    if (!file.ReadAt(headerLength_ + std::uint64_t(at - 1) * recordLength_, rows.data(), rows.size(), got) ||
        got != rows.size())
      return false;
    for (std::uint32_t i = 0; i < n; ++i)
      if (IsLive(&rows[std::size_t(i) * recordLength_])) {
        recno = at + i;
        return true;
      }
  }
  recno = recordCount_ + 1;
  return true;
}

bool TDbfTable::DeleteOldestLive(TFile& file, std::uint32_t& recno) {
  if (!noteValid_ || note_.OldestLive > recordCount_) return false;
  recno = note_.OldestLive;
  const std::uint64_t at = headerLength_ + std::uint64_t(recno - 1) * recordLength_;
  // The mark is written before the note moves, matching the crash order VerifyLiveNote checks.
  if (!file.WriteAt(at, &kDeleted, 1)) return false;
  std::uint32_t next = 0;
  if (!FindLive(file, recno + 1, next)) {
    // The note is dropped in memory and zeroed on disk, so it cannot name the row just deleted as
    // live.
    noteValid_ = false;
    WriteHeader(file, recordCount_);
    return false;
  }
  note_.OldestLive = next;
  ++note_.Deleted;
  return WriteHeader(file, recordCount_);
}

std::string TDbfTable::FieldText(const char* record, std::size_t index) const {
  const char* p = record + offsets_[index];
  std::size_t len = fields_[index].Length;
  while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\0')) --len;
  return std::string(p, len);
}

void TDbfTable::SetFieldText(char* record, std::size_t index, const std::string& text) const {
  char* p = record + offsets_[index];
  const std::size_t len = fields_[index].Length;
  const std::size_t n = std::min(len, text.size());
  // The field is blank-filled first. Example: "42" in a numeric field of 5 becomes "   42"; longer
  // text keeps its first len characters in either type.
  std::memset(p, ' ', len);
  if (fields_[index].Type == 'N')
    std::memcpy(p + (len - n), text.data(), n);
  else
    std::memcpy(p, text.data(), n);
}

}  // namespace nc
