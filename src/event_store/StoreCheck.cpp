/*
 * Reports on the event buffer's table and index without writing to either. CheckTable has the
 * store inspect its table and hands the header and raw records to CheckRows. CheckRows checks the
 * code page, the production index flag, the header's record count, the live-row note and the EDATE
 * texts, then calls CheckIndex. CheckIndex opens the index read-only, compares each tag with
 * entries rebuilt from the rows, and adds a note on whether selections can go through the index.
 * Every finding is appended to lines, and any inconsistency makes the result false.
 */
#include "event_store/StoreCheck.h"

#include <algorithm>
#include <cstdio>

#include "automation/DriverError.h"
#include "event_store/EventTableLayout.h"
#include "event_store/FileSys.h"
#include "event_store/EventRecord.h"
#include "event_store/StoreMessages.h"
#include "event_store/EventBuffer.h"

namespace nc {

using namespace event_table;

bool CheckIndex(TFileSystem& files, const std::string& indexPath, const TDbfTable& table,
                const std::vector<char>& records, std::vector<std::string>& lines) {
  std::string problem;
  // Each way of failing to reach the index adds one line and returns false at once, so no tag is
  // compared.
  if (!files.Exists(indexPath)) {
    lines.push_back("index: " + indexPath + " is missing");
    return false;
  }
  const std::unique_ptr<TFile> mdx = files.OpenReadOnly(indexPath, problem);
  if (!mdx) {
    lines.push_back("index: " + problem);
    return false;
  }
  TMdxIndex index;
  if (!index.Open(*mdx, Tags(), problem)) {
    lines.push_back("index: " + problem);
    return false;
  }
  bool ok = true;
  for (std::size_t t = 0; t < Tags().size(); ++t) {
    const TMdxTagDef& tag = Tags()[t];
    std::vector<TMdxEntry> have;
    std::vector<std::string> problems;
    const bool sound = index.ReadTag(t, have, problems);
    // The wanted entries are built from each row's key for tag t, so a correct tag holds the same
    // keys and record numbers in the same order.
    const std::vector<TMdxEntry> want = TMdxIndex::TagEntries(tag, RowKeys(table, records, t));
    std::size_t mismatch = 0;
    // Only the shared prefix is compared; for example, 10 stored against 12 wanted entries
    // compares 10 pairs, and the size test below still marks the tag INCONSISTENT.
    for (std::size_t k = 0; k < std::min(have.size(), want.size()); ++k)
      if (have[k].Key != want[k].Key || have[k].Recno != want[k].Recno) ++mismatch;
    std::string line = "tag " + tag.Name + " (key " + tag.Expression + (tag.Unique ? ", unique" : "") +
                       "): " + std::to_string(have.size()) + " keys";
    // ReadTag's own problems come before the tag's summary line.
    for (const std::string& p : problems) lines.push_back(p);
    if (!sound || have.size() != want.size() || mismatch != 0) {
      ok = false;
      line += ", expected " + std::to_string(want.size());
      if (mismatch != 0) line += ", " + std::to_string(mismatch) + " differ from the rows";
      line += ": INCONSISTENT";
    } else {
      line += ", consistent";
    }
    lines.push_back(line);
  }
  const std::size_t count = records.size() / table.RecordLength();
  // These notes only say how selections will read; none of them changes ok.
  if (!index.BlocksChecked())
    lines.push_back("index note: written before the index's blocks carried checks (selections read every row "
                    "until the next removal, append or preparation builds the index afresh)");
  else if (!index.Covers(static_cast<std::uint32_t>(count), LastRowKeys(table, records)))
    lines.push_back("index note: does not name these rows (selections read every row until the next removal, "
                    "append or preparation mends the index)");
  else if (index.ChangedBlocks() != 0)
    lines.push_back("index note: rows 1 to " + std::to_string(count) +
                    ", but the index was changed in place since (a selection that meets a changed block reads "
                    "every row; the removal or append that meets one, or evbuf prepare, builds the index afresh)");
  else
    lines.push_back("index note: rows 1 to " + std::to_string(count) + " (selections read through the index)");
  return ok;
}

namespace {

// The table's header, rows and note against each other, then the index.
bool CheckRows(TFileSystem& files, const std::string& indexPath, const TDbfTable& table,
               const std::vector<char>& records, std::vector<std::string>& lines) {
  bool ok = true;
  char buf[160];
  std::snprintf(buf, sizeof buf, "header: version 0x%02X, language driver 0x%02X, production index flag %s",
                table.Version(), table.Language(), table.ProductionIndexFlag() ? "set" : "NOT set");
  lines.push_back(buf);
  // A table in any other code page is inconsistent, with a line of its own.
  if (table.Language() != TDbfTable::kLangCp866) {
    lines.push_back("code page: not 866: INCONSISTENT");
    ok = false;
  }
  // The header line above already says NOT set, so this failure adds no line of its own.
  if (!table.ProductionIndexFlag()) ok = false;
  // Only whole records count; trailing bytes shorter than one record are ignored.
  const std::size_t count = records.size() / table.RecordLength();
  std::size_t live = 0, badTime = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char* record = records.data() + i * table.RecordLength();
    if (TDbfTable::IsLive(record)) ++live;
    TDateTime t;
    if (!TryEventTimeFromText(table.FieldText(record, fEDATE), t)) ++badTime;
  }
  std::string line = "records: " + std::to_string(count) + " (" + std::to_string(live) + " live, " +
                     std::to_string(count - live) + " deleted)";
  // The header's count must equal the number of records actually read.
  if (table.HeaderCount() != count) {
    line += "; the header counts " + std::to_string(table.HeaderCount()) + ": INCONSISTENT";
    ok = false;
  }
  lines.push_back(line);
  // A missing note is reported but does not make the table inconsistent.
  if (!table.HasLiveNote()) {
    lines.push_back("live-row note: none (the next store reads every row)");
  } else {
    const TDbfLiveNote have = table.LiveNote(), want = table.NoteOf(records);
    line = "live-row note: oldest live row " + std::to_string(have.OldestLive) + ", " +
           std::to_string(have.Deleted) + " deleted";
    // The stored note must equal the note computed from the rows in both fields.
    if (have.OldestLive != want.OldestLive || have.Deleted != want.Deleted) {
      line += "; the rows say " + std::to_string(want.OldestLive) + " and " + std::to_string(want.Deleted) +
              ": INCONSISTENT";
      ok = false;
    }
    lines.push_back(line);
  }
  // Bad EDATE texts are only counted and reported; they never make the result false.
  if (badTime != 0) lines.push_back("rows whose EDATE is not a valid time text: " + std::to_string(badTime));
  if (!CheckIndex(files, indexPath, table, records, lines)) ok = false;
  return ok;
}

}  // namespace

bool CheckTable(TTransactBase& store, std::vector<std::string>& lines) {
  lines.push_back("table: " + store.TableFileName());
  // Stays false unless Inspect runs the callback; when it finds no table, the throw below means no
  // result line is written.
  bool ok = false;
  const bool found = store.Inspect([&](const TDbfTable& table, const std::vector<char>& records) {
    ok = CheckRows(store.Files(), store.IndexFileName(), table, records, lines);
  });
  if (!found) throw DriverError(StoreRes(TStoreRes::OpenFailed) + ": " + store.TableFileName());
  lines.push_back(ok ? "result: consistent" : "result: INCONSISTENT");
  return ok;
}

}  // namespace nc
