#include "event_store/EventBuffer.h"

#include <unordered_map>

#include "automation/DriverError.h"
#include "automation/TextConversion.h"
#include "event_store/BufferSession.h"
#include "event_store/EventTableLayout.h"
#include "event_store/FileSys.h"
#include "event_store/RowSelection.h"
#include "event_store/StoreMessages.h"

namespace nc {

namespace {

using namespace event_table;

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

// The selection of the given controllers between two times, both included.
TEventFilter FilterOf(const std::vector<std::string>& ids, TDateTime dateFrom, TDateTime dateTo) {
  TEventFilter filter;
  filter.Controllers = &ids;
  filter.FromText = EventTimeText(dateFrom);
  filter.ToText = EventTimeText(dateTo);
  return filter;
}

// What tells rows apart for the host: everything but the deletion mark.
std::string RowContent(const TDbfTable& table, const char* record) {
  return std::string(record + 1, table.RecordLength() - 1);
}

}  // namespace

TTransactBase::TTransactBase() : TTransactBase(OsFileSystem()) {}
TTransactBase::TTransactBase(TFileSystem& files) : files_(&files) {}

void TTransactBase::SetFolder(const std::string& folder) { folder_ = IncludeTrailingPathDelimiter(folder); }

std::string TTransactBase::TableFileName() const { return folder_ + kStem + ".dbf"; }
std::string TTransactBase::IndexFileName() const { return folder_ + kStem + ".mdx"; }

TBufferPlace TTransactBase::Place() {
  TBufferPlace place;
  place.Files = files_;
  place.Folder = folder_;
  place.TablePath = TableFileName();
  place.IndexPath = IndexFileName();
  place.LockWaitMs = lockWaitMs_;
  place.SetAsideName = &setAside_;
  return place;
}

int TTransactBase::PrepareTable(bool checkIndex) {
  setAside_.clear();
  std::string error;
  if (!files_->MakeFolders(folder_, error)) throw DriverError(StoreRes(TStoreRes::CreateFailed) + error);
  TBufferSession s(Place());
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

void TTransactBase::HoldBackUngivenRows() {
  holdBack_ = true;
  ungiven_.Clear();
}

bool TTransactBase::StoreEvent(const TEvent& event) {
  if (capacity_ <= 0) return false;
  TBufferSession s(Place());
  const std::string setAsideBefore = setAside_;
  s.Open(true, true);
  // The rows held back went with a table set aside.
  if (setAside_ != setAsideBefore) ungiven_.Clear();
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
      if (!table.FindLive(s.File(), at + 1, at)) RaiseStoreError(TStoreRes::ReadFailed, LastSystemError());
    if (found + capacity >= live) {
      for (std::size_t n = found; n > 0; --n) {
        const std::uint32_t recno = s.DeleteOldestLive();
        if (!ungiven_.Empty()) {
          std::vector<char> row;
          if (!table.ReadRows(s.File(), recno, 1, row)) RaiseStoreError(TStoreRes::ReadFailed, LastSystemError());
          ungiven_.Forget(RowContent(table, row.data()));
        }
      }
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
      if (TDbfTable::IsLive(s.Record(i))) ++live;
    // The oldest live rows go, as many as needed; rows deleted before do not count.
    for (std::size_t i = 0; i < s.Count() && live > capacity; ++i) {
      if (!TDbfTable::IsLive(s.Record(i))) continue;
      ungiven_.Forget(RowContent(table, s.Record(i)));
      s.Delete(i);
      --live;
    }
    s.WriteNote();
    deleted = s.Count() - live;
  }
  if (holdBack_) ungiven_.Stored(RowContent(table, record.data()));
  // Without removals from the host nothing else packs while the driver runs: keep the
  // deleted rows from piling up without bound.
  if (deleted > capacity && (!mayPack_ || mayPack_()) && s.TryExclusive()) s.Pack();
  return true;
}

int TTransactBase::SelectEvents(const std::vector<std::string>& ids, TDateTime dateFrom, TDateTime dateTo,
                                TEvents& events) {
  return SelectEvents(FilterOf(ids, dateFrom, dateTo), events);
}

int TTransactBase::RemoveEvents(const std::vector<std::string>& ids, TDateTime dateFrom, TDateTime dateTo) {
  return RemoveEvents(FilterOf(ids, dateFrom, dateTo));
}

int TTransactBase::SelectEvents(const TEventFilter& filter, TEvents& events) {
  events.clear();
  TBufferSession s(Place());
  if (!s.Open(false, false)) return 0;
  const TDbfTable& table = s.Table();
  std::vector<std::string> given;
  auto take = [&](std::uint32_t, const char* record, std::string& id, const std::string& time) {
    TEvent event;
    // A row that does not hold a valid time or code is left out, not the whole answer.
    if (!TryEventTimeFromText(time, event.EventTime)) return;
    if (!ParseCode(table.FieldText(record, fEVENT), event.EventCode)) return;
    event.ControllerID = std::move(id);
    event.Card = FromTable(table.FieldText(record, fCARD));
    events.push_back(std::move(event));
    if (!ungiven_.Empty()) given.push_back(RowContent(table, record));
  };
  if (!s.IndexCovers() || !ForEachMatch(s, filter, true, take)) {
    events.clear();
    given.clear();
    ForEachMatch(s, filter, false, take);
  }
  for (const std::string& content : given) ungiven_.Forget(content);
  return 0;
}

int TTransactBase::RemoveEvents(const TEventFilter& filter) {
  TBufferSession s(Place());
  if (!s.Open(true, false)) return 0;
  TDbfTable& table = s.Table();
  const bool noteHeld = !s.CutShort() && table.VerifyLiveNote(s.File());
  const TDbfLiveNote before = table.LiveNote();
  std::vector<std::uint32_t> doomed;
  // Of each content, as many rows as were stored and not yet given stay.
  std::unordered_map<std::string, std::uint32_t> kept;
  auto take = [&](std::uint32_t recno, const char* record, const std::string&, const std::string&) {
    if (!ungiven_.Empty()) {
      std::string content = RowContent(table, record);
      std::uint32_t& keptOfThis = kept[content];
      if (keptOfThis < ungiven_.Count(content)) {
        ++keptOfThis;
        return;
      }
    }
    doomed.push_back(recno);
  };
  const bool indexHeld = s.IndexCovers() && ForEachMatch(s, filter, true, take);
  if (!indexHeld) {
    doomed.clear();
    kept.clear();
    ForEachMatch(s, filter, false, take);
  }
  for (std::uint32_t recno : doomed) s.MarkRow(recno);
  // The rows are marked, not dropped: packing rewrites the whole table, so it waits
  // until the marked rows are a tenth of it (or the next preparation).
  std::size_t deleted = 0;
  if (noteHeld) {
    TDbfLiveNote note = before;
    note.Deleted += static_cast<std::uint32_t>(doomed.size());
    if (!doomed.empty() && !table.FindLive(s.File(), before.OldestLive, note.OldestLive))
      RaiseStoreError(TStoreRes::ReadFailed, LastSystemError());
    if (!doomed.empty() && !table.WriteLiveNote(s.File(), note))
      RaiseStoreError(TStoreRes::WriteFailed, LastSystemError());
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
  TBufferSession s(Place());
  if (!s.Open(false, false)) return false;
  s.LoadRecords();
  look(s.Table(), s.Records());
  return true;
}

}  // namespace nc
