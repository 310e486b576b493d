// transact.dbf and transact.mdx from outside: the input holds both files (a 16-bit
// length, the table, then the index; an index of no bytes is no index at all). The store
// opens them as the driver does: checks, selects, stores, removes and prepares; the
// index is also searched as selections search it, whatever its trees hold.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FuzzInput.h"
#include "automation/DriverError.h"
#include "event_store/EventTableLayout.h"
#include "event_store/FileSys.h"
#include "event_store/MdxIndex.h"
#include "event_store/StoreCheck.h"
#include "event_store/EventBuffer.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path p = std::filesystem::temp_directory_path() / ("nc_fuzz_store_" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return folder;
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

nc::TEvent Event(int n) {
  nc::TEvent e;
  e.ControllerID = std::to_string(n % 7);
  e.EventTime = nc::EncodeDateTime(2013, 1, 1 + n % 28, n % 24, 0, 0);
  e.EventCode = 64;
  e.Card = "0000ABCD";
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nc::fuzz::TInput in(data, size);
  const std::uint8_t steps = in.Byte();
  const std::uint16_t tableLength = in.Take<std::uint16_t>();
  const std::vector<std::uint8_t> table = in.Bytes(tableLength);
  const std::string index = in.Rest();
  const std::filesystem::path& folder = Folder();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove(e.path(), ec);
  Write(folder / "transact.dbf", std::string(table.begin(), table.end()));
  if (!index.empty()) Write(folder / "transact.mdx", index);

  if (!index.empty()) {
    nc::TOsFile f;
    std::string problem;
    nc::TMdxIndex mdx;
    if (f.Open((folder / "transact.mdx").string(), false, problem) && mdx.Open(f, nc::event_table::Tags(), problem)) {
      const struct {
        std::size_t tag;
        std::string lo, hi;
        std::size_t most;
      } searches[] = {{0, "1", "3         ", 64}, {1, "20130105000000", "20130120000000", 1000}};
      for (const auto& s : searches) {
        std::vector<nc::TMdxEntry> found;
        const nc::TMdxFind result = mdx.Find(s.tag, s.lo, s.hi, s.most, found, problem);
        if (found.size() > s.most) __builtin_trap();
        if (result == nc::TMdxFind::Found)
          for (const nc::TMdxEntry& e : found)
            if (e.Key < s.lo || s.hi < e.Key) __builtin_trap();
      }
    }
  }

  nc::TTransactBase store;
  store.SetFolder(folder.string());
  store.SetCapacity(1 + steps % 8);
  store.SetLockWait(0);
  const nc::TDateTime from = nc::EncodeDateTime(2000, 1, 1), to = nc::EncodeDateTime(2099, 1, 1);
  try {
    std::vector<std::string> lines;
    nc::CheckTable(store, lines);
  } catch (const nc::DriverError&) {
  }
  try {
    nc::TEvents events;
    store.SelectEvents({}, from, to, events);
  } catch (const nc::DriverError&) {
  }
  // A store goes into the table as found (or a fresh one set in its place): the event
  // is then the last one selected.
  try {
    store.StoreEvent(Event(steps));
    nc::TEvents events;
    store.SelectEvents({}, from, to, events);
    if (events.empty() || events.back().EventTime != Event(steps).EventTime ||
        events.back().ControllerID != Event(steps).ControllerID)
      __builtin_trap();
  } catch (const nc::DriverError&) {
  }
  try {
    if (steps & 0x10) store.RemoveEvents({"1", "3"}, from, to);
    store.PrepareTable();
    store.StoreEvent(Event(steps + 1));
  } catch (const nc::DriverError&) {
  }
  return 0;
}
