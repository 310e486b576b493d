// The event buffer: the dBase table "transact.dbf" (with its production index
// "transact.mdx") in the driver's own folder, one row per event. Every operation opens
// the table, does its work and closes it again. Several users of the file (a second
// driver, the evbuf tool) are kept apart by locks on the file: a shared "use" lock for
// as long as the table is open, which a pack needs exclusively, and a "write" lock that
// a change takes exclusively and a reading takes shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "automation/DateTime.h"
#include "event_store/EventRecord.h"
#include "event_store/UngivenRows.h"

namespace nc {

class TDbfTable;
class TFileSystem;
struct TBufferPlace;

class TTransactBase {
 public:
  static constexpr std::int32_t kDefaultCapacity = 5000;

  // Files are opened through the operating system's file system, or through the given
  // one (which must outlive the store).
  TTransactBase();
  explicit TTransactBase(TFileSystem& files);

  // The most live rows kept; 0: no event is stored.
  std::int32_t Capacity() const { return capacity_; }
  void SetCapacity(std::int32_t capacity) { capacity_ = capacity < 0 ? 0 : capacity; }
  // Asked before a store packs the table (a rewrite of the whole file): false puts the
  // pack off to a later store, as when someone waits for the line.
  void SetPackGate(std::function<bool()> mayPack) { mayPack_ = std::move(mayPack); }
  // The table's folder, kept with a trailing path delimiter.
  const std::string& Folder() const { return folder_; }
  void SetFolder(const std::string& folder);
  std::string TableFileName() const;
  std::string IndexFileName() const;
  // How long an operation waits for another user's lock before it gives up.
  void SetLockWait(std::uint32_t milliseconds) { lockWaitMs_ = milliseconds; }

  // Makes sure the table exists and is clean: creates it (and its folder), or packs it
  // when it has deleted rows and no one else uses it. An index whose note does not name
  // the table's rows is mended; with checkIndex every key is compared with the rows
  // (which reads the whole table), otherwise a table with nothing deleted and an index
  // that names its rows is left as it is without reading it. Returns 0; a table that
  // cannot be created raises "Ошибка создания таблицы:  " and the cause.
  int PrepareTable(bool checkIndex = false);
  // Appends one event, then deletes the oldest live rows beyond the capacity. While the
  // table header's note of its live rows holds, this reads and writes a few blocks of
  // the files whatever their size; otherwise it reads every row and writes the note.
  // False when the capacity is 0 (nothing is stored).
  bool StoreEvent(const TEvent& event);
  // Every row of the given controllers (empty: all) with its time between the bounds,
  // both included, in file order. Rows whose time is not a valid time text are left out.
  int SelectEvents(const std::vector<std::string>& ids, TDateTime dateFrom, TDateTime dateTo,
                   TEvents& events);
  // Deletes what SelectEvents with the same arguments would return (rows with an
  // invalid time text too, when their text lies within the bounds): the rows are
  // marked, and the table packed once the marked rows are a tenth of it.
  // A table that cannot be read raises an error here and in SelectEvents; PrepareTable
  // and StoreEvent set such a table aside and start a fresh one.
  int RemoveEvents(const std::vector<std::string>& ids, TDateTime dateFrom, TDateTime dateTo);
  // The same with the selection given as time texts.
  int SelectEvents(const TEventFilter& filter, TEvents& events);
  int RemoveEvents(const TEventFilter& filter);

  // For checks from outside the store: opens the table for reading as SelectEvents
  // does and shows its header and every row to `look` while the locks are held. False
  // when there is no table; an unreadable one raises an error.
  using TTableLook = std::function<void(const TDbfTable& table, const std::vector<char>& records)>;
  bool Inspect(const TTableLook& look);
  TFileSystem& Files() const { return *files_; }

  // From now on a removal keeps the rows stored since this call that no selection has
  // returned yet (the host deletes what it read, while events keep coming); the rows
  // stored before go as the removal says. Called again, it starts afresh.
  void HoldBackUngivenRows();

  // The name a damaged table was last set aside under ("" when none was).
  const std::string& SetAsideName() const { return setAside_; }

 private:
  // What each operation's session works with.
  TBufferPlace Place();

  TFileSystem* files_;
  std::int32_t capacity_ = kDefaultCapacity;
  std::function<bool()> mayPack_;
  std::string folder_;
  std::uint32_t lockWaitMs_ = 5000;
  std::string setAside_;
  bool holdBack_ = false;
  TUngivenRows ungiven_;
};

}  // namespace nc
