#include "event_store/BufferSession.h"

#include <random>

#include "automation/DriverError.h"
#include "automation/TextConversion.h"
#include "event_store/EventRecord.h"
#include "event_store/EventTableLayout.h"
#include "event_store/StoreCheck.h"
#include "event_store/StoreMessages.h"

namespace nc {

using namespace event_table;

namespace {

// Whether the table has the event table's fields; problem names the first that differs.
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

std::string StemOf(const std::string& path) { return path.substr(0, path.size() - 4); }

}  // namespace

TBufferSession::TBufferSession(const TBufferPlace& place)
    : place_(place), files_(*place_.Files), path_(place_.TablePath), indexPath_(place_.IndexPath) {}

bool TBufferSession::Open(bool change, bool create) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    files_.RestoreReplaced(path_);
    if (!files_.Exists(path_)) {
      if (!create) return false;
      if (CreateTable()) return true;
      continue;  // someone else created it meanwhile
    }
    std::string error;
    // A reading needs no more than read access: a table it may not write still reads.
    dbf_ = change || create ? files_.Open(path_, false, error) : files_.OpenReadOnly(path_, error);
    if (!dbf_) {
      if (!files_.Exists(path_)) continue;
      RaiseStoreError(TStoreRes::OpenFailed, error);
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
    if (!create) RaiseStoreError(TStoreRes::Damaged, problem);
    if (!dbf_->TryLock(TLockSlot::Use, true)) RaiseStoreError(TStoreRes::Busy, problem);
    dbf_.reset();
    SetAside();
  }
  RaiseStoreError(TStoreRes::OpenFailed, path_);
}

void TBufferSession::LoadRecords() {
  if (!table_.ReadRecords(*dbf_, records_)) RaiseStoreError(TStoreRes::ReadFailed, LastSystemError());
  loaded_ = true;
}

void TBufferSession::Append(const std::vector<char>& record) {
  if (!table_.AppendRecord(*dbf_, record.data())) RaiseStoreError(TStoreRes::WriteFailed, LastSystemError());
  if (loaded_) records_.insert(records_.end(), record.begin(), record.end());
  if (cutShort_)
    RebuildIndex();
  else
    IndexAppend(table_.RecordCount(), record.data());
  cutShort_ = false;
}

void TBufferSession::Delete(std::size_t i) {
  if (!table_.MarkDeleted(*dbf_, static_cast<std::uint32_t>(i + 1)))
    RaiseStoreError(TStoreRes::WriteFailed, LastSystemError());
  records_[i * table_.RecordLength()] = TDbfTable::kDeleted;
}

void TBufferSession::MarkRow(std::uint32_t recno) {
  if (!table_.MarkDeleted(*dbf_, recno)) RaiseStoreError(TStoreRes::WriteFailed, LastSystemError());
  if (loaded_) records_[(recno - 1) * std::size_t(table_.RecordLength())] = TDbfTable::kDeleted;
}

std::uint32_t TBufferSession::DeleteOldestLive() {
  std::uint32_t recno = 0;
  if (!table_.DeleteOldestLive(*dbf_, recno)) RaiseStoreError(TStoreRes::WriteFailed, LastSystemError());
  if (loaded_) records_[(recno - 1) * std::size_t(table_.RecordLength())] = TDbfTable::kDeleted;
  return recno;
}

void TBufferSession::WriteNote() {
  if (cutShort_) return;
  const TDbfLiveNote note = table_.NoteOf(records_);
  if (table_.HasLiveNote() && table_.LiveNote().OldestLive == note.OldestLive &&
      table_.LiveNote().Deleted == note.Deleted)
    return;
  if (!table_.WriteLiveNote(*dbf_, note)) RaiseStoreError(TStoreRes::WriteFailed, LastSystemError());
}

void TBufferSession::CountRowsPresent() {
  if (table_.HeaderCount() >= table_.RecordCount()) return;
  if (!table_.CountRecordsPresent(*dbf_)) RaiseStoreError(TStoreRes::WriteFailed, LastSystemError());
  cutShort_ = false;
  RebuildIndex();
}

std::size_t TBufferSession::DeletedCount() {
  if (!loaded_) LoadRecords();
  std::size_t deleted = 0;
  for (std::size_t i = 0; i < Count(); ++i) deleted += TDbfTable::IsLive(Record(i)) ? 0 : 1;
  return deleted;
}

bool TBufferSession::TryExclusive() { return dbf_->TryLock(TLockSlot::Use, true); }

// Drops the deleted rows and rebuilds the index; needs exclusive use. The live rows
// go into a side file, locked before anyone can see it, which then takes the table's
// name in one step; the index follows the same way. A stop anywhere leaves the old
// table or the new one, each whole; between the two an index that the next open
// finds wrong and rebuilds.
void TBufferSession::Pack() {
  if (!loaded_) LoadRecords();
  std::vector<char> live;
  live.reserve(records_.size());
  for (std::size_t i = 0; i < Count(); ++i)
    if (TDbfTable::IsLive(Record(i))) live.insert(live.end(), Record(i), Record(i) + table_.RecordLength());
  const std::string side = path_ + ".part";
  std::string error;
  std::unique_ptr<TFile> packed = OpenSide(side, error);
  if (!packed) RaiseStoreError(TStoreRes::WriteFailed, error);
  // The cause is taken where it happens: what runs after may change the system's.
  if (!packed->TryLock(TLockSlot::Use, true) || !packed->TryLock(TLockSlot::Write, true))
    error = side + ": " + StoreRes(TStoreRes::Busy);
  else if (!table_.WriteCopy(*packed, live))
    error = side + ": " + LastSystemError();
  if (!error.empty()) {
    packed.reset();
    files_.RemoveFile(side);
    RaiseStoreError(TStoreRes::WriteFailed, error);
  }
  if (!files_.PutFileInPlace(side, path_, error)) {
    packed.reset();
    files_.RemoveFile(side);
    RaiseStoreError(TStoreRes::WriteFailed, error);
  }
  // From here on this session holds the new table.
  dbf_.reset();
  dbf_ = std::move(packed);
  records_.swap(live);
  std::string problem;
  if (!table_.Load(*dbf_, problem)) RaiseStoreError(TStoreRes::ReadFailed, problem);
  RebuildIndex();
}

void TBufferSession::RebuildIndex() {
  if (!loaded_) LoadRecords();
  // The index read through is let go first: a system may not replace an open file.
  mdx_.reset();
  const std::string side = indexPath_ + ".part";
  std::string error;
  std::unique_ptr<TFile> mdx = OpenSide(side, error);
  if (!mdx) RaiseStoreError(TStoreRes::WriteFailed, error);
  std::vector<std::vector<TMdxEntry>> entries;
  for (std::size_t t = 0; t < Tags().size(); ++t)
    entries.push_back(TMdxIndex::TagEntries(Tags()[t], RowKeys(table_, records_, t)));
  const bool built = TMdxIndex::Build(*mdx, kStem, Tags(), entries, error,
                                      static_cast<std::uint32_t>(Count()), LastKeys());
  mdx.reset();
  if (!built || !files_.PutFileInPlace(side, indexPath_, error)) {
    files_.RemoveFile(side);
    RaiseStoreError(TStoreRes::WriteFailed, error);
  }
}

// A side file, new and empty: one a stopped writer left behind is removed first, and
// the name is created afresh, so that nothing planted under it (a link) is written
// through. Only the holder of the table's write lock writes side files, so no two
// writers meet in one.
std::unique_ptr<TFile> TBufferSession::OpenSide(const std::string& side, std::string& error) {
  files_.RemoveFile(side);
  return files_.Open(side, true, error);
}

// Whether the index matches the rows read.
bool TBufferSession::IndexMatches() {
  std::vector<std::string> ignored;
  return CheckIndex(files_, indexPath_, table_, records_, ignored);
}

void TBufferSession::WaitLock(TLockSlot slot, bool exclusive) {
  const std::uint64_t deadline = files_.SteadyMs() + place_.LockWaitMs;
  while (!dbf_->TryLock(slot, exclusive)) {
    if (files_.SteadyMs() >= deadline) RaiseStoreError(TStoreRes::Busy, "");
    files_.Pause(2);
  }
}

// Creates the table and its index; false when the file appeared meanwhile. The table
// is written whole under a passing name and then put in place without replacing
// anything, so no one ever finds a half-written table under the real name.
bool TBufferSession::CreateTable() {
  std::string error;
  if (!files_.MakeFolders(place_.Folder, error))
    throw DriverError(StoreRes(TStoreRes::CreateFailed) + error);
  std::random_device rd;
  const std::string passing = path_ + "." + std::to_string(rd()) + ".new";
  {
    std::unique_ptr<TFile> fresh = files_.Open(passing, true, error);
    if (!fresh) throw DriverError(StoreRes(TStoreRes::CreateFailed) + error);
    const bool written = TDbfTable::WriteNew(*fresh, Fields(), TDbfTable::kLangCp866, true, error);
    fresh.reset();
    if (!written) {
      files_.RemoveFile(passing);
      throw DriverError(StoreRes(TStoreRes::CreateFailed) + error);
    }
  }
  if (!files_.RenameFile(passing, path_, error)) {
    files_.RemoveFile(passing);
    if (files_.Exists(path_)) return false;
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
void TBufferSession::SetAside() {
  const std::string stamp = EventTimeText(files_.Now());
  const std::string base = StemOf(path_) + "_damaged_" + stamp;
  std::string stem = base;
  for (int n = 2; files_.Exists(stem + ".dbf") || files_.Exists(stem + ".mdx"); ++n)
    stem = base + "_" + std::to_string(n);
  std::string error;
  if (!files_.RenameFile(path_, stem + ".dbf", error)) RaiseStoreError(TStoreRes::SetAsideFailed, error);
  if (files_.Exists(indexPath_)) files_.RenameFile(indexPath_, stem + ".mdx", error);
  *place_.SetAsideName = stem + ".dbf";
}

// Adds the keys of the row just appended to both tags, along one path of each tree,
// when the index holds every row before it; otherwise it is built afresh.
void TBufferSession::IndexAppend(std::uint32_t recno, const char* record) {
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
  if (!index.WriteCover(recno, KeysOf(record))) RaiseStoreError(TStoreRes::WriteFailed, LastSystemError());
}

void TBufferSession::RefreshIndex() {
  if (!loaded_) LoadRecords();
  if (cutShort_) return;
  std::string problem;
  std::unique_ptr<TFile> mdx = files_.Open(indexPath_, false, problem);
  TMdxIndex index;
  // One written before its blocks carried checks is built afresh, once.
  if (mdx && IndexMatches() && index.Open(*mdx, Tags(), problem) && index.BlocksChecked()) {
    if (!index.Covers(table_.RecordCount(), LastKeys()) && !index.WriteCover(table_.RecordCount(), LastKeys()))
      RaiseStoreError(TStoreRes::WriteFailed, LastSystemError());
    return;
  }
  mdx.reset();
  RebuildIndex();
}

bool TBufferSession::IndexCovers() {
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

std::vector<std::string> TBufferSession::KeysOfRow(std::uint32_t recno) {
  if (recno == 0) return {};
  std::vector<char> row;
  if (!table_.ReadRows(*dbf_, recno, 1, row)) return {};
  return KeysOf(row.data());
}

std::vector<std::string> TBufferSession::LastKeys() const { return LastRowKeys(table_, records_); }

std::vector<std::string> TBufferSession::KeysOf(const char* record) const { return RowKeysOfEveryTag(table_, record); }

}  // namespace nc
