// StoreEvent into a full table (append, index upkeep, deleting the oldest row) and
// SelectEvents over a full table. Run by hand: build/native/tests/event_store/event_store_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "event_store/uTransactBase.h"

namespace nc {
namespace {

// Each benchmark gets its own temporary folder with a random number in its name. It is removed
// through the error_code overload, so a failed removal is ignored instead of thrown.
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

// Event i is i seconds after 2013-01-01, and its id cycles through "0" to "7".
TEvent EventAt(int i) {
  TEvent e;
  e.ControllerID = std::to_string(i % 8);
  e.EventTime = EncodeDateTime(2013, 1, 1) + i / 86400.0;
  e.EventCode = 64;
  e.Card = "0000ABCD";
  return e;
}

void FillTable(TTransactBase& store, int rows) {
  // Creates the table first. Filling 5000 rows reaches the default capacity, so every later
  // StoreEvent also deletes the oldest row.
  store.PrepareTable();
  for (int i = 0; i < rows; ++i) store.StoreEvent(EventAt(i));
  store.PrepareTable();  // packed: exactly the live rows
}

void BM_StoreEventIntoFullTable(benchmark::State& state) {
  BenchFolder dir;
  TTransactBase store;
  store.SetFolder(dir.path.string());
  FillTable(store, 5000);
  // Numbering goes on from 5000, so each new event is later than every stored row.
  int i = 5000;
  for (auto _ : state) store.StoreEvent(EventAt(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreEventIntoFullTable)->Unit(benchmark::kMicrosecond);

void BM_SelectEventsOver5000Rows(benchmark::State& state) {
  BenchFolder dir;
  TTransactBase store;
  store.SetFolder(dir.path.string());
  FillTable(store, 5000);
  const std::vector<std::string> ids = {"1", "7"};
  TEvents events;
  for (auto _ : state) {
    // Arg 0 selects all ids and Arg 1 only "1" and "7". The one-day range covers all 5000 rows,
    // which are one second apart.
    store.SelectEvents(state.range(0) ? ids : std::vector<std::string>{}, EncodeDateTime(2013, 1, 1),
                       EncodeDateTime(2013, 1, 2), events);
    benchmark::DoNotOptimize(events.data());
  }
  state.counters["rows"] = static_cast<double>(events.size());
}
BENCHMARK(BM_SelectEventsOver5000Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PrepareTablePacks5000Rows(benchmark::State& state) {
  BenchFolder dir;
  TTransactBase store;
  store.SetFolder(dir.path.string());
  FillTable(store, 5000);
  // FillTable already packed the table, so every timed PrepareTable runs on a table with nothing
  // deleted.
  for (auto _ : state) store.PrepareTable();
}
BENCHMARK(BM_PrepareTablePacks5000Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nc

BENCHMARK_MAIN();
