#include "event_store/EventBuffer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "automation/DriverError.h"
#include "automation/TextConversion.h"
#include "event_store/DbfTable.h"
#include "event_store/EventTableLayout.h"
#include "event_store/FileSys.h"
#include "event_store/MdxIndex.h"
#include "event_store/StoreCheck.h"
#include "event_store/StoreMessages.h"

namespace nc {

namespace {

using namespace event_table;

bool SchemaMatches(const TDbfTable& table, std::string& problem) {
  const auto& want = Fields();
  const auto& have = table.Fields();
  if (have.size() != want.size()) {
    problem = "the table has " + std::to_string(have.size()) + " fields, not " + std::to_string(want.size());
    return false;
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!SameTextAnsi(have[i].Name, want[i].Name) || have[i].Type != want[i].Type ||
        have[i].Length != want[i].Length || have[i].Decimals != want[i].Decimals) {
      problem = "field " + std::to_string(i + 1) + " is not " + want[i].Name;
      return false;
    }
  }
  return true;
}

[[noreturn]] void Fail(TStoreRes id, const std::string& detail) {
  throw DriverError(detail.empty() ? StoreRes(id) : StoreRes(id) + ": " + detail);
}

bool IsLive(const char* record) { return TDbfTable::IsLive(record); }

// The EVENT field: blanks, then decimal digits.
bool ParseCode(const std::string& text, std::uint8_t& code) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return false;
  unsigned value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + unsigned(text[i] - '0');
    if (value > 255) return false;
  }
  code = static_cast<std::uint8_t>(value);
  return true;
}

// Texts of the table are CP866; most are plain ASCII and need no conversion.
std::string FromTable(std::string text) {
  for (unsigned char c : text)
    if (c >= 0x80) return Cp866ToUtf8(text);
  return text;
}

std::string StemOf(const std::string& path) { return path.substr(0, path.size() - 4); }

// A bound of the selection that the EDATE keys can be compared with: a full time text.
// (A row's key is its text padded, so a shorter bound would not order the same way.)
bool IsTimeText(const std::string& text) {
  if (text.size() != 14) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A controller ID whose key the ID tag can be searched for: plain ASCII that fits the
// field and that a row's text can equal (no trailing blank).
bool IsPlainId(const std::string& id) {
  if (id.empty() || id.size() > Fields()[fID].Length || id.back() == ' ') return false;
  for (char c : id)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// A key without the blanks or zero bytes that pad it, as a row's text is read.
std::string Trimmed(std::string key) {
  while (!key.empty() && (key.back() == ' ' || key.back() == '\0')) key.pop_back();
  return key;
}

// Rows read at once when scanning, and the widest gap between two wanted rows that is
// read through rather than skipped.
constexpr std::uint32_t kScanRows = 4096;
constexpr std::uint32_t kGapRows = 32;

}  // namespace

class TTransactBase::Session {
 public:
  explicit Session(TTransactBase& owner)
      : owner_(owner), files_(*owner.files_), path_(owner.TableFileName()), indexPath_(owner.IndexFileName()) {}

  // Opens the table with the use lock shared and the write lock exclusive (a change)
  // or shared (a reading). With create, a missing table is created and an unusable one
  // set aside and replaced by a fresh one; without, a missing table gives false and an
  // unusable one an error.
  bool Open(bool change, bool create) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      RestoreReplaced(path_);
      if (!FileExists(path_)) {
        if (!create) return false;
        if (CreateTable()) return true;
        continue;  // someone else created it meanwhile
      }
      std::string error;
      // A reading needs no more than read access: a table it may not write still reads.
      dbf_ = change || create ? files_.Open(path_, false, error) : files_.OpenReadOnly(path_, error);
      if (!dbf_) {
        if (!FileExists(path_)) continue;
        Fail(TStoreRes::OpenFailed, error);
      }
      WaitLock(TLockSlot::Use, false);
      WaitLock(TLockSlot::Write, change);
      // A pack put a new table in place while we waited: this one is gone.
      if (!dbf_->IsAt(path_)) {
        dbf_.reset();
        continue;
      }
      std::string problem;
      if (table_.Load(*dbf_, problem) && SchemaMatches(table_, problem)) {
        created_ = false;
        // A table cut short has lost rows the index still holds.
        cutShort_ = table_.HeaderCount() != table_.RecordCount();
        return true;
      }
      // Only the operations that need a table to write into replace an unusable one.
      if (!create) Fail(TStoreRes::Damaged, problem);
      if (!dbf_->TryLock(TLockSlot::Use, true)) Fail(TStoreRes::Busy, problem);
      dbf_.reset();
      SetAside();
    }
    Fail(TStoreRes::OpenFailed, path_);
  }

  bool Created() const { return created_; }
  TDbfTable& Table() { return table_; }
  TFile& File() { return *dbf_; }
  const std::vector<char>& Records() const { return records_; }
  std::size_t Count() const { return records_.size() / table_.RecordLength(); }
  const char* Record(std::size_t i) const { return records_.data() + i * table_.RecordLength(); }

  // Reads every row into memory; the operations that only append and drop the oldest
  // row do without.
  void LoadRecords() {
    if (!table_.ReadRecords(*dbf_, records_)) Fail(TStoreRes::ReadFailed, LastSystemError());
    loaded_ = true;
  }

  void Append(const std::vector<char>& record) {
    if (!table_.AppendRecord(*dbf_, record.data())) Fail(TStoreRes::WriteFailed, LastSystemError());
    if (loaded_) records_.insert(records_.end(), record.begin(), record.end());
    if (cutShort_)
      RebuildIndex();
    else
      IndexAppend(table_.RecordCount(), record.data());
    cutShort_ = false;
  }

  // Deletes row i (0-based) of the rows read.
  void Delete(std::size_t i) {
    if (!table_.MarkDeleted(*dbf_, static_cast<std::uint32_t>(i + 1)))
      Fail(TStoreRes::WriteFailed, LastSystemError());
    records_[i * table_.RecordLength()] = TDbfTable::kDeleted;
  }

  // Deletes the oldest live row as the table's note names it, without reading the rows.
  void DeleteOldestLive() {
    std::uint32_t recno = 0;
    if (!table_.DeleteOldestLive(*dbf_, recno)) Fail(TStoreRes::WriteFailed, LastSystemError());
    if (loaded_) records_[(recno - 1) * std::size_t(table_.RecordLength())] = TDbfTable::kDeleted;
  }

  // After a reading of every row: the note that lets the next stores skip it. A table
  // cut short waits for the next append, which also rebuilds the index.
  void WriteNote() {
    if (cutShort_) return;
    const TDbfLiveNote note = table_.NoteOf(records_);
    if (table_.HasLiveNote() && table_.LiveNote().OldestLive == note.OldestLive &&
        table_.LiveNote().Deleted == note.Deleted)
      return;
    if (!table_.WriteLiveNote(*dbf_, note)) Fail(TStoreRes::WriteFailed, LastSystemError());
  }

  // Rows beyond a header count that was left lower are the table's rows: the header
  // says so from now on, and the index holds them.
  void CountRowsPresent() {
    if (table_.HeaderCount() >= table_.RecordCount()) return;
    if (!table_.CountRecordsPresent(*dbf_)) Fail(TStoreRes::WriteFailed, LastSystemError());
    cutShort_ = false;
    RebuildIndex();
  }

  std::size_t DeletedCount() {
    if (!loaded_) LoadRecords();
    std::size_t deleted = 0;
    for (std::size_t i = 0; i < Count(); ++i) deleted += IsLive(Record(i)) ? 0 : 1;
    return deleted;
  }

  // Exclusive use of the file, asked without waiting.
  bool TryExclusive() { return dbf_->TryLock(TLockSlot::Use, true); }

  // Drops the deleted rows and rebuilds the index; needs exclusive use. The live rows
  // go into a side file, locked before anyone can see it, which then takes the table's
  // name in one step; the index follows the same way. A stop anywhere leaves the old
  // table or the new one, each whole; between the two an index that the next open
  // finds wrong and rebuilds.
  void Pack() {
    if (!loaded_) LoadRecords();
    std::vector<char> live;
    live.reserve(records_.size());
    for (std::size_t i = 0; i < Count(); ++i)
      if (IsLive(Record(i))) live.insert(live.end(), Record(i), Record(i) + table_.RecordLength());
    const std::string side = path_ + ".part";
    std::string error;
    std::unique_ptr<TFile> packed = OpenSide(side, error);
    if (!packed) Fail(TStoreRes::WriteFailed, error);
    // The cause is taken where it happens: what runs after may change the system's.
    if (!packed->TryLock(TLockSlot::Use, true) || !packed->TryLock(TLockSlot::Write, true))
      error = side + ": " + StoreRes(TStoreRes::Busy);
    else if (!table_.WriteCopy(*packed, live))
      error = side + ": " + LastSystemError();
    if (!error.empty()) {
      packed.reset();
      RemoveFile(side);
      Fail(TStoreRes::WriteFailed, error);
    }
    if (!files_.PutFileInPlace(side, path_, error)) {
      packed.reset();
      RemoveFile(side);
      Fail(TStoreRes::WriteFailed, error);
    }
    // From here on this session holds the new table.
    dbf_.reset();
    dbf_ = std::move(packed);
    records_.swap(live);
    std::string problem;
    if (!table_.Load(*dbf_, problem)) Fail(TStoreRes::ReadFailed, problem);
    RebuildIndex();
  }

  // Writes the whole index afresh from the rows, into a side file put in place whole;
  // deleted rows keep their keys until a pack, as a dBase index does.
  void RebuildIndex() {
    if (!loaded_) LoadRecords();
    // The index read through is let go first: a system may not replace an open file.
    mdx_.reset();
    const std::string side = indexPath_ + ".part";
    std::string error;
    std::unique_ptr<TFile> mdx = OpenSide(side, error);
    if (!mdx) Fail(TStoreRes::WriteFailed, error);
    std::vector<std::vector<TMdxEntry>> entries;
    for (std::size_t t = 0; t < Tags().size(); ++t)
      entries.push_back(TMdxIndex::TagEntries(Tags()[t], RowKeys(table_, records_, t)));
    const bool built = TMdxIndex::Build(*mdx, kStem, Tags(), entries, error,
                                        static_cast<std::uint32_t>(Count()), LastKeys());
    mdx.reset();
    if (!built || !files_.PutFileInPlace(side, indexPath_, error)) {
      RemoveFile(side);
      Fail(TStoreRes::WriteFailed, error);
    }
  }

  // A side file, new and empty: one a stopped writer left behind is removed first, and
  // the name is created afresh, so that nothing planted under it (a link) is written
  // through. Only the holder of the table's write lock writes side files, so no two
  // writers meet in one.
  std::unique_ptr<TFile> OpenSide(const std::string& side, std::string& error) {
    RemoveFile(side);
    return files_.Open(side, true, error);
  }

  // Whether the index matches the rows read.
  bool IndexMatches() {
    std::vector<std::string> ignored;
    return CheckIndex(files_, indexPath_, table_, records_, ignored);
  }

 private:
  void WaitLock(TLockSlot slot, bool exclusive) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(owner_.lockWaitMs_);
    while (!dbf_->TryLock(slot, exclusive)) {
      if (std::chrono::steady_clock::now() >= deadline) Fail(TStoreRes::Busy, "");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Creates the table and its index; false when the file appeared meanwhile. The table
  // is written whole under a passing name and then put in place without replacing
  // anything, so no one ever finds a half-written table under the real name.
  bool CreateTable() {
    std::string error;
    if (!ForceDirectories(owner_.Folder(), error))
      throw DriverError(StoreRes(TStoreRes::CreateFailed) + error);
    std::random_device rd;
    const std::string passing = path_ + "." + std::to_string(rd()) + ".new";
    {
      std::unique_ptr<TFile> fresh = files_.Open(passing, true, error);
      if (!fresh) throw DriverError(StoreRes(TStoreRes::CreateFailed) + error);
      const bool written = TDbfTable::WriteNew(*fresh, Fields(), TDbfTable::kLangCp866, true, error);
      fresh.reset();
      if (!written) {
        RemoveFile(passing);
        throw DriverError(StoreRes(TStoreRes::CreateFailed) + error);
      }
    }
    if (!RenameFile(passing, path_, error)) {
      RemoveFile(passing);
      if (FileExists(path_)) return false;
      throw DriverError(StoreRes(TStoreRes::CreateFailed) + error);
    }
    dbf_ = files_.Open(path_, false, error);
    if (!dbf_) throw DriverError(StoreRes(TStoreRes::CreateFailed) + error);
    WaitLock(TLockSlot::Use, false);
    WaitLock(TLockSlot::Write, true);
    std::string problem;
    if (!table_.Load(*dbf_, problem) || !table_.ReadRecords(*dbf_, records_))
      throw DriverError(StoreRes(TStoreRes::CreateFailed) + problem);
    loaded_ = true;
    try {
      RebuildIndex();  // from the rows: another user may have added some already
    } catch (const DriverError& e) {
      throw DriverError(StoreRes(TStoreRes::CreateFailed) + e.what());
    }
    created_ = true;
    return true;
  }

  // Moves an unusable table and its index beside it under a new name.
  void SetAside() {
    const std::string stamp = EventTimeText(SystemClock().Now());
    const std::string base = StemOf(path_) + "_damaged_" + stamp;
    std::string stem = base;
    for (int n = 2; FileExists(stem + ".dbf") || FileExists(stem + ".mdx"); ++n)
      stem = base + "_" + std::to_string(n);
    std::string error;
    if (!RenameFile(path_, stem + ".dbf", error)) Fail(TStoreRes::SetAsideFailed, error);
    if (FileExists(indexPath_)) RenameFile(indexPath_, stem + ".mdx", error);
    owner_.setAside_ = stem + ".dbf";
  }

  // Adds the keys of the row just appended to both tags, along one path of each tree,
  // when the index holds every row before it; otherwise it is built afresh.
  void IndexAppend(std::uint32_t recno, const char* record) {
    std::string problem;
    std::unique_ptr<TFile> mdx = files_.Open(indexPath_, false, problem);
    TMdxIndex index;
    if (!mdx || !index.Open(*mdx, Tags(), problem) || !index.Covers(recno - 1, KeysOfRow(recno - 1))) {
      mdx.reset();
      RebuildIndex();
      return;
    }
    for (std::size_t t = 0; t < Tags().size(); ++t) {
      if (!index.Insert(t, RowKey(table_, record, t), recno, problem)) {
        mdx.reset();
        RebuildIndex();
        return;
      }
    }
    if (!index.WriteCover(recno, KeysOf(record))) Fail(TStoreRes::WriteFailed, LastSystemError());
  }

  std::vector<std::string> KeysOf(const char* record) const { return RowKeysOfEveryTag(table_, record); }
  // The same of row recno read from the file; none for row 0.
  std::vector<std::string> KeysOfRow(std::uint32_t recno) {
    if (recno == 0) return {};
    std::vector<char> row;
    if (!table_.ReadRows(*dbf_, recno, 1, row)) return {};
    return KeysOf(row.data());
  }

 public:
  // Opens the index for reading through it; true when it holds the keys of every row
  // of the table and of no other.
  bool IndexCovers() {
    if (cutShort_) return false;
    std::string problem;
    mdx_ = files_.OpenReadOnly(indexPath_, problem);
    if (!mdx_ || !index_.Open(*mdx_, Tags(), problem)) {
      mdx_.reset();
      return false;
    }
    const std::vector<std::string> last = KeysOfRow(table_.RecordCount());
    if (table_.RecordCount() > 0 && last.empty()) return false;
    return index_.Covers(table_.RecordCount(), last);
  }

  // Which rows can match a selection, as the index tells: none, all from `from` on, or
  // only the rows listed (with their EDATE keys, in record order).
  struct TCandidates {
    bool none = false;
    std::uint32_t from = 1;
    bool listed = false;
    std::vector<TMdxEntry> rows;
  };

  // False when the index cannot tell (or turns out damaged). Needs IndexCovers().
  bool Propose(const TEventFilter& filter, TCandidates& c) {
    const std::uint32_t count = table_.RecordCount();
    std::string problem;
    std::vector<TMdxEntry> found;
    const auto* ids = filter.Controllers;
    bool plainIds = ids != nullptr && !ids->empty();
    if (plainIds)
      for (const std::string& id : *ids) plainIds = plainIds && IsPlainId(id);
    if (plainIds) {
      // The ID tag keeps the first row of each key (deleted or not): no row of the
      // listed controllers comes before the earliest of theirs.
      const std::size_t length = Fields()[fID].Length;
      std::uint32_t first = 0;
      for (const std::string& id : *ids) {
        const std::string lo = id + std::string(length - id.size(), '\0');
        const std::string hi = id + std::string(length - id.size(), ' ');
        if (index_.Find(0, lo, hi, 64, found, problem) != TMdxFind::Found) return false;
        for (const TMdxEntry& e : found) {
          if (Trimmed(e.Key) != id) continue;
          if (e.Recno == 0 || e.Recno > count) return false;
          const std::vector<std::string> keys = KeysOfRow(e.Recno);
          if (keys.empty() || keys[0] != e.Key) return false;
          if (first == 0 || e.Recno < first) first = e.Recno;
        }
      }
      if (first == 0) {
        c.none = true;
        return true;
      }
      c.from = first;
    }
    if (IsTimeText(filter.FromText) && IsTimeText(filter.ToText)) {
      // When the time range holds much of the table, reading it all in order is cheaper.
      const std::size_t most = std::max<std::size_t>(64, (count - c.from + 1) / 8);
      const TMdxFind result = index_.Find(1, filter.FromText, filter.ToText, most, found, problem);
      if (result == TMdxFind::Damaged) return false;
      if (result == TMdxFind::Found) {
        c.listed = true;
        c.rows.clear();
        for (const TMdxEntry& e : found) {
          if (e.Recno == 0 || e.Recno > count) return false;
          if (e.Recno >= c.from) c.rows.push_back(e);
        }
        std::sort(c.rows.begin(), c.rows.end(),
                  [](const TMdxEntry& a, const TMdxEntry& b) { return a.Recno < b.Recno; });
      }
    }
    return true;
  }

  // Calls take(recno, record, id, time) for every live row that matches the selection, in record
  // order. Through the index the candidates it proposes are read and each is checked
  // as in a scan; false when a row does not hold the key the index has for it (the
  // caller then scans). Without the index every row is read, a block at a time.
  template <class Take>
  bool ForEachMatch(const TEventFilter& filter, bool viaIndex, Take take) {
    TCandidates c;
    if (viaIndex && !Propose(filter, c)) return false;
    if (c.none) return true;
    const std::size_t length = table_.RecordLength();
    auto consider = [&](std::uint32_t recno, const char* record) {
      if (!IsLive(record)) return;
      std::string id = FromTable(table_.FieldText(record, fID));
      std::string time = table_.FieldText(record, fEDATE);
      if (EventMatches(filter, id, time)) take(recno, record, id, time);
    };
    std::vector<char> block;
    if (!c.listed) {
      for (std::uint32_t at = c.from; at <= table_.RecordCount(); at += kScanRows) {
        const std::uint32_t n = std::min(kScanRows, table_.RecordCount() - at + 1);
        if (!table_.ReadRows(*dbf_, at, n, block)) Fail(TStoreRes::ReadFailed, LastSystemError());
        for (std::uint32_t i = 0; i < n; ++i) consider(at + i, block.data() + i * length);
      }
      return true;
    }
    // Neighbouring candidates are read together.
    const std::vector<TMdxEntry>& rows = c.rows;
    for (std::size_t i = 0; i < rows.size();) {
      std::size_t j = i + 1;
      while (j < rows.size() && rows[j].Recno - rows[j - 1].Recno <= kGapRows) ++j;
      const std::uint32_t first = rows[i].Recno;
      if (!table_.ReadRows(*dbf_, first, rows[j - 1].Recno - first + 1, block))
        Fail(TStoreRes::ReadFailed, LastSystemError());
      for (std::size_t k = i; k < j; ++k) {
        if (k > i && rows[k].Recno == rows[k - 1].Recno) return false;  // one row twice
        const char* record = block.data() + std::size_t(rows[k].Recno - first) * length;
        if (RowKey(table_, record, 1) != rows[k].Key) return false;
        consider(rows[k].Recno, record);
      }
      i = j;
    }
    return true;
  }

  bool CutShort() const { return cutShort_; }

  // Marks row recno deleted.
  void MarkRow(std::uint32_t recno) {
    if (!table_.MarkDeleted(*dbf_, recno)) Fail(TStoreRes::WriteFailed, LastSystemError());
    if (loaded_) records_[(recno - 1) * std::size_t(table_.RecordLength())] = TDbfTable::kDeleted;
  }

  // After the rows were read: an index that does not match them is built afresh; one
  // that matches gets its cover.
  void RefreshIndex() {
    if (!loaded_) LoadRecords();
    if (cutShort_) return;
    std::string problem;
    std::unique_ptr<TFile> mdx = files_.Open(indexPath_, false, problem);
    TMdxIndex index;
    if (mdx && IndexMatches() && index.Open(*mdx, Tags(), problem)) {
      if (!index.Covers(table_.RecordCount(), LastKeys()) && !index.WriteCover(table_.RecordCount(), LastKeys()))
        Fail(TStoreRes::WriteFailed, LastSystemError());
      return;
    }
    mdx.reset();
    RebuildIndex();
  }

 private:
  std::vector<std::string> LastKeys() const {
    return Count() == 0 ? std::vector<std::string>{} : KeysOf(Record(Count() - 1));
  }

  TTransactBase& owner_;
  TFileSystem& files_;
  std::string path_, indexPath_;
  std::unique_ptr<TFile> dbf_;
  TDbfTable table_;
  std::vector<char> records_;
  std::unique_ptr<TFile> mdx_;   // the index, when read through
  TMdxIndex index_;
  bool created_ = false;
  bool cutShort_ = false;
  bool loaded_ = false;
};

TTransactBase::TTransactBase() : TTransactBase(OsFileSystem()) {}
TTransactBase::TTransactBase(TFileSystem& files) : files_(&files) {}

void TTransactBase::SetFolder(const std::string& folder) { folder_ = IncludeTrailingPathDelimiter(folder); }

std::string TTransactBase::TableFileName() const { return folder_ + kStem + ".dbf"; }
std::string TTransactBase::IndexFileName() const { return folder_ + kStem + ".mdx"; }

int TTransactBase::PrepareTable(bool checkIndex) {
  setAside_.clear();
  std::string error;
  if (!ForceDirectories(folder_, error)) throw DriverError(StoreRes(TStoreRes::CreateFailed) + error);
  Session s(*this);
  s.Open(true, true);
  if (s.Created()) return 0;
  // Nothing deleted, by the header's note, and an index that holds every row: nothing
  // to do, whatever the table's size.
  if (!checkIndex && !s.CutShort() && s.Table().VerifyLiveNote(s.File()) && s.Table().LiveNote().Deleted == 0 &&
      s.IndexCovers())
    return 0;
  s.LoadRecords();
  s.CountRowsPresent();
  // A pack rewrites the whole table: only when there are deleted rows to drop and no one
  // else has the table open. One that fails leaves the table as it was, which serves.
  if (s.DeletedCount() > 0 && s.TryExclusive()) {
    try {
      s.Pack();
      return 0;
    } catch (const DriverError&) {
    }
  }
  // An index that does not match the rows is rebuilt (safe under the write lock: readers
  // take the write lock shared).
  s.RefreshIndex();
  s.WriteNote();
  return 0;
}

void TTransactBase::StoreEvent(const TEvent& event) {
  if (capacity_ <= 0) return;
  Session s(*this);
  s.Open(true, true);
  TDbfTable& table = s.Table();
  std::vector<char> record(table.RecordLength(), ' ');
  record[0] = TDbfTable::kLive;
  table.SetFieldText(record.data(), fID, Utf8ToCp866(event.ControllerID));
  table.SetFieldText(record.data(), fEVENT, std::to_string(unsigned(event.EventCode)));
  table.SetFieldText(record.data(), fEDATE, EventTimeText(event.EventTime));
  table.SetFieldText(record.data(), fCARD, Utf8ToCp866(event.Card));
  const std::size_t capacity = std::size_t(capacity_);
  std::size_t deleted = 0;

  bool appended = false, readRows = true;
  if (table.VerifyLiveNote(s.File())) {
    // The header knows where the oldest live row is and how many rows are deleted:
    // append, then drop the oldest live rows beyond the capacity, each found from the
    // last without reading the table.
    s.Append(record);
    appended = true;
    const std::size_t live = table.RecordCount() - table.LiveNote().Deleted;
    // The rows to drop are found before any is marked: a note that counts more live
    // rows than there are (marks changed behind its back) would lead the search to the
    // row just stored, and then the rows are read instead.
    std::size_t found = 0;
    for (std::uint32_t at = table.LiveNote().OldestLive; found + capacity < live && at < table.RecordCount();
         ++found)
      if (!table.FindLive(s.File(), at + 1, at)) Fail(TStoreRes::ReadFailed, LastSystemError());
    if (found + capacity >= live) {
      for (std::size_t n = found; n > 0; --n) s.DeleteOldestLive();
      deleted = table.LiveNote().Deleted;
      readRows = false;
    }
  }
  if (readRows) {
    // No note to trust (a writer that does not keep it, a crash, a table cut short),
    // or one found wrong: read every row, and leave a note for the next stores.
    s.LoadRecords();
    if (!appended) s.Append(record);
    std::size_t live = 0;
    for (std::size_t i = 0; i < s.Count(); ++i)
      if (IsLive(s.Record(i))) ++live;
    // The oldest live rows go, as many as needed; rows deleted before do not count.
    for (std::size_t i = 0; i < s.Count() && live > capacity; ++i) {
      if (!IsLive(s.Record(i))) continue;
      s.Delete(i);
      --live;
    }
    s.WriteNote();
    deleted = s.Count() - live;
  }
  // Without removals from the host nothing else packs while the driver runs: keep the
  // deleted rows from piling up without bound.
  if (deleted > capacity && s.TryExclusive()) s.Pack();
}

int TTransactBase::SelectEvents(const std::vector<std::string>& ids, TDateTime dateFrom, TDateTime dateTo,
                                TEvents& events) {
  TEventFilter filter;
  filter.Controllers = &ids;
  filter.FromText = EventTimeText(dateFrom);
  filter.ToText = EventTimeText(dateTo);
  return SelectEvents(filter, events);
}

int TTransactBase::RemoveEvents(const std::vector<std::string>& ids, TDateTime dateFrom, TDateTime dateTo) {
  TEventFilter filter;
  filter.Controllers = &ids;
  filter.FromText = EventTimeText(dateFrom);
  filter.ToText = EventTimeText(dateTo);
  return RemoveEvents(filter);
}

int TTransactBase::SelectEvents(const TEventFilter& filter, TEvents& events) {
  events.clear();
  Session s(*this);
  if (!s.Open(false, false)) return 0;
  const TDbfTable& table = s.Table();
  auto take = [&](std::uint32_t, const char* record, std::string& id, const std::string& time) {
    TEvent event;
    // A row that does not hold a valid time or code is left out, not the whole answer.
    if (!TryEventTimeFromText(time, event.EventTime)) return;
    if (!ParseCode(table.FieldText(record, fEVENT), event.EventCode)) return;
    event.ControllerID = std::move(id);
    event.Card = FromTable(table.FieldText(record, fCARD));
    events.push_back(std::move(event));
  };
  if (!s.IndexCovers() || !s.ForEachMatch(filter, true, take)) {
    events.clear();
    s.ForEachMatch(filter, false, take);
  }
  return 0;
}

int TTransactBase::RemoveEvents(const TEventFilter& filter) {
  Session s(*this);
  if (!s.Open(true, false)) return 0;
  TDbfTable& table = s.Table();
  const bool noteHeld = !s.CutShort() && table.VerifyLiveNote(s.File());
  const TDbfLiveNote before = table.LiveNote();
  std::vector<std::uint32_t> doomed;
  auto take = [&](std::uint32_t recno, const char*, const std::string&, const std::string&) {
    doomed.push_back(recno);
  };
  const bool indexHeld = s.IndexCovers() && s.ForEachMatch(filter, true, take);
  if (!indexHeld) {
    doomed.clear();
    s.ForEachMatch(filter, false, take);
  }
  for (std::uint32_t recno : doomed) s.MarkRow(recno);
  // The rows are marked, not dropped: packing rewrites the whole table, so it waits
  // until the marked rows are a tenth of it (or the next preparation).
  std::size_t deleted = 0;
  if (noteHeld) {
    TDbfLiveNote note = before;
    note.Deleted += static_cast<std::uint32_t>(doomed.size());
    if (!doomed.empty() && !table.FindLive(s.File(), before.OldestLive, note.OldestLive))
      Fail(TStoreRes::ReadFailed, LastSystemError());
    if (!doomed.empty() && !table.WriteLiveNote(s.File(), note)) Fail(TStoreRes::WriteFailed, LastSystemError());
    deleted = note.Deleted;
  } else {
    // No note to go by: the rows are read, and the note written for the next time.
    s.LoadRecords();
    s.WriteNote();
    deleted = s.DeletedCount();
  }
  if (deleted > 0 && deleted * 10 >= table.RecordCount() && s.TryExclusive()) {
    s.Pack();
    return 0;
  }
  // An index found unusable on the way is mended while the write lock is held.
  if (!indexHeld) s.RefreshIndex();
  return 0;
}

bool TTransactBase::Inspect(const TTableLook& look) {
  Session s(*this);
  if (!s.Open(false, false)) return false;
  s.LoadRecords();
  look(s.Table(), s.Records());
  return true;
}

}  // namespace nc
