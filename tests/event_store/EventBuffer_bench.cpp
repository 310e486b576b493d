// StoreEvent into full tables (append, index upkeep, deleting the oldest row) of
// growing size, and SelectEvents over a full table. Run by hand:
//   build/native/tests/event_store/event_store_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "event_store/DbfTable.h"
#include "event_store/FileSys.h"
#include "event_store/EventBuffer.h"
#include "support/FaultyFile.h"
#include "support/StraightRows.h"

namespace nc {
namespace {

struct BenchFolder {
  BenchFolder() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() / ("evbench_" + std::to_string(rd()));
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

TEvent EventAt(int i) {
  TEvent e;
  e.ControllerID = std::to_string(i % 8);
  e.EventTime = EncodeDateTime(2013, 1, 1) + i / 86400.0;
  e.EventCode = 64;
  e.Card = "0000ABCD";
  return e;
}

// A table of `rows` live rows with a fresh index.
void FillTable(TTransactBase& store, int rows) { test::FillStraight(store, rows, EventAt); }

// Each call appends one row and deletes the oldest live one; every `capacity` calls
// the deleted rows outnumber the live ones and the table is packed (counted in).
void BM_StoreEventIntoFullTable(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  BenchFolder dir;
  test::TFaultyFileSystem files;  // no limit: it only counts
  TTransactBase store(files);
  store.SetFolder(dir.path.string());
  store.SetCapacity(rows);
  FillTable(store, rows);
  int i = rows;
  const test::TFileIoCounts before = files.Counts();
  for (auto _ : state) store.StoreEvent(EventAt(i++));
  const test::TFileIoCounts after = files.Counts();
  state.SetItemsProcessed(state.iterations());
  // Bytes of the table and index files read and written per call, packs included.
  const double calls = static_cast<double>(state.iterations());
  state.counters["read_B"] = static_cast<double>(after.ReadBytes - before.ReadBytes) / calls;
  state.counters["written_B"] = static_cast<double>(after.WrittenBytes - before.WrittenBytes) / calls;
}
BENCHMARK(BM_StoreEventIntoFullTable)->Arg(5000)->Arg(50000)->Arg(500000)->Unit(benchmark::kMicrosecond);

// The same when the header's note of the live rows cannot be trusted (a program that
// does not keep it changed the file): the store reads every row, once, and writes the
// note again. Here the note is wiped before every call.
void BM_StoreEventIntoFullTableWithoutNote(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  BenchFolder dir;
  TTransactBase store;
  store.SetFolder(dir.path.string());
  store.SetCapacity(rows);
  FillTable(store, rows);
  TOsFile f;
  std::string error;
  if (!f.Open(store.TableFileName(), false, error)) throw std::runtime_error(error);
  const unsigned char none[12] = {};
  int i = rows;
  for (auto _ : state) {
    state.PauseTiming();
    f.WriteAt(16, none, sizeof none);
    state.ResumeTiming();
    store.StoreEvent(EventAt(i++));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreEventIntoFullTableWithoutNote)->Arg(5000)->Arg(50000)->Arg(500000)->Unit(benchmark::kMicrosecond);

void BM_SelectEventsOver5000Rows(benchmark::State& state) {
  BenchFolder dir;
  TTransactBase store;
  store.SetFolder(dir.path.string());
  FillTable(store, 5000);
  const std::vector<std::string> ids = {"1", "7"};
  TEvents events;
  for (auto _ : state) {
    store.SelectEvents(state.range(0) ? ids : std::vector<std::string>{}, EncodeDateTime(2013, 1, 1),
                       EncodeDateTime(2013, 1, 2), events);
    benchmark::DoNotOptimize(events.data());
  }
  state.counters["rows"] = static_cast<double>(events.size());
}
BENCHMARK(BM_SelectEventsOver5000Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Opening a table with nothing deleted and an index that holds every row: nothing to
// read beyond the headers and the last row, whatever the size.
void BM_PrepareTableWithNothingDeleted(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  BenchFolder dir;
  TTransactBase store;
  store.SetFolder(dir.path.string());
  FillTable(store, rows);
  for (auto _ : state) store.PrepareTable();
}
BENCHMARK(BM_PrepareTableWithNothingDeleted)->Arg(5000)->Arg(50000)->Arg(500000)->Unit(benchmark::kMicrosecond);

// A pack rewrites the table and builds the index afresh. Here 5 % of the rows are
// deleted (a third of controller 1's), as removals leave them until they reach a tenth;
// the preparation packs them. A removal that brings the deleted rows to a tenth pays
// the same.
void BM_PrepareTablePacks(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  BenchFolder dir;
  TTransactBase store;
  store.SetFolder(dir.path.string());
  store.SetCapacity(rows);
  for (auto _ : state) {
    state.PauseTiming();
    FillTable(store, rows);
    store.RemoveEvents({"1"}, EventAt(0).EventTime, EventAt(rows * 2 / 5).EventTime);
    state.ResumeTiming();
    store.PrepareTable();
  }
}
BENCHMARK(BM_PrepareTablePacks)->Arg(5000)->Arg(50000)->Arg(500000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nc

BENCHMARK_MAIN();
