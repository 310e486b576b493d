#include "event_store/RowSelection.h"

#include <algorithm>
#include <vector>

#include "event_store/BufferSession.h"
#include "event_store/EventTableLayout.h"
#include "event_store/StoreMessages.h"

namespace nc {

using namespace event_table;

namespace {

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

// Which rows can match a selection, as the index tells: none, all from `from` on, or
// only the rows listed (with their EDATE keys, in record order).
struct TCandidates {
  bool none = false;
  std::uint32_t from = 1;
  bool listed = false;
  std::vector<TMdxEntry> rows;
};

// False when the index cannot tell (or turns out damaged). Needs IndexCovers().
bool Propose(TBufferSession& s, const TEventFilter& filter, TCandidates& c) {
  const std::uint32_t count = s.Table().RecordCount();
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
      if (s.Index().Find(0, lo, hi, 64, found, problem) != TMdxFind::Found) return false;
      for (const TMdxEntry& e : found) {
        if (Trimmed(e.Key) != id) continue;
        if (e.Recno == 0 || e.Recno > count) return false;
        const std::vector<std::string> keys = s.KeysOfRow(e.Recno);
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
    const TMdxFind result = s.Index().Find(1, filter.FromText, filter.ToText, most, found, problem);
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

}  // namespace

bool ForEachMatch(TBufferSession& s, const TEventFilter& filter, bool viaIndex, const TTakeRow& take) {
  const TDbfTable& table = s.Table();
  TCandidates c;
  if (viaIndex && !Propose(s, filter, c)) return false;
  if (c.none) return true;
  const std::size_t length = table.RecordLength();
  auto consider = [&](std::uint32_t recno, const char* record) {
    if (!TDbfTable::IsLive(record)) return;
    std::string id = FromTable(table.FieldText(record, fID));
    std::string time = table.FieldText(record, fEDATE);
    if (EventMatches(filter, id, time)) take(recno, record, id, time);
  };
  std::vector<char> block;
  if (!c.listed) {
    for (std::uint32_t at = c.from; at <= table.RecordCount(); at += kScanRows) {
      const std::uint32_t n = std::min(kScanRows, table.RecordCount() - at + 1);
      if (!table.ReadRows(s.File(), at, n, block)) RaiseStoreError(TStoreRes::ReadFailed, LastSystemError());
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
    if (!table.ReadRows(s.File(), first, rows[j - 1].Recno - first + 1, block))
      RaiseStoreError(TStoreRes::ReadFailed, LastSystemError());
    for (std::size_t k = i; k < j; ++k) {
      if (k > i && rows[k].Recno == rows[k - 1].Recno) return false;  // one row twice
      const char* record = block.data() + std::size_t(rows[k].Recno - first) * length;
      if (RowKey(table, record, 1) != rows[k].Key) return false;
      consider(rows[k].Recno, record);
    }
    i = j;
  }
  return true;
}

}  // namespace nc
