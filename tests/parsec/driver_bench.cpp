// The driver's own cost on the simulated line without wire time: a poll of one
// controller (with and without an event), a polling pass over ten controllers, and
// "GetEvents" of 5000 buffered events through the dispatcher. Run by hand:
// build/native/tests/parsec/parsec_driver_bench
#include <benchmark/benchmark.h>

#include <memory>

#include "support/FakeManager.h"
#include "SimLine.h"
#include "support/TestSupport.h"
#include "parsec/te4_ManagerACParsec.h"

namespace nc::test {
namespace {

// Builds a driver on the simulated line with every wait removed, so that only the driver's own
// work is timed. It runs Init, Open, sets the list and capacity, then enables. A failed enable
// throws rather than letting a benchmark time a driver that does not poll.
struct BenchDriver {
  explicit BenchDriver(const std::string& list, std::int32_t capacity = 5000) {
    sim::Line().LoadDefault();
    // With timing off, the simulator answers at once with no 9600-baud delay.
    sim::Line().SetTiming(false);
    sim::Line().SetLogFile("");
    environment.d2xx = &sim::LineFunctions();
    environment.sleep = [](unsigned) {};
    environment.load = [] { return true; };
    environment.unload = [] {};
    // Unpaced: no polling runs on its own, so each poll or pass happens only when a benchmark
    // calls it.
    environment.pacedPolling = false;
    driver = std::make_unique<TManagerACParsec>(environment);
    driver->Initialize();
    manager = new FakeManager;
    managerValue = Variant(manager);
    // Enable refuses a device folder that is not absolute, so the buffer table goes in the
    // temporary folder.
    manager->properties["DevicesFolder"] = folder.Text();
    Procedure("Init", {managerValue, Variant()});
    Procedure("Open", {Variant("bench"), Variant()});
    driver->SetSettingValue("ControllersList", Variant(list));
    driver->SetSettingValue("EventRecCount", Variant(capacity));
    std::string error;
    // A nonzero code means the line was not opened.
    if (driver->DoEnable(error) != 0) throw std::runtime_error("enable failed");
  }
  ~BenchDriver() {
    driver->Finalize();
    // Resetting the line leaves no controllers, events or frames for the next benchmark.
    sim::Line().Reset();
  }
  // The dispatcher takes its arguments by reference. The references point into this call's own
  // copy of values, which lives until InvokeByName returns.
  void Procedure(const std::string& name, std::vector<Variant> values) {
    std::vector<Variant> args;
    for (Variant& v : values) args.push_back(Variant::ByRef(&v, VarType::Variant));
    Variant result;
    driver->InvokeByName(name, args, &result);
  }

  TempFolder folder;
  TLinkEnvironment environment;
  std::unique_ptr<TManagerACParsec> driver;
  FakeManager* manager = nullptr;
  Variant managerValue;
};

sim::SimEvent Entrance(int second) {
  sim::SimEvent e;
  e.code = 64;
  e.month = 1;
  e.day = 12;
  e.hour = 8;
  // Keeps the second in range as n keeps growing; n = 75 gives 15.
  e.second = second % 60;
  e.card = "0000ABCD";
  return e;
}

// Wire time at 9600 baud 8N1: 10 bits a byte.
double WireMs(int bytes) { return bytes * 10.0 / 9600.0 * 1000.0; }

void BM_PollWithoutEvent(benchmark::State& state) {
  BenchDriver b("1");
  for (auto _ : state) b.driver->Controller().PollEvent(1);
  // A 6-byte poll and a 6-byte empty reply: 12 bytes × 10 bits / 9600 gives 12.5 ms.
  state.counters["wire_ms"] = WireMs(6 + 6);
}
BENCHMARK(BM_PollWithoutEvent)->Unit(benchmark::kMicrosecond);

void BM_PollWithEntrance(benchmark::State& state) {
  BenchDriver b("1");
  int n = 0;
  for (auto _ : state) {
    // Injecting the event and clearing the manager's record of calls stay outside the timing.
    // Clearing also keeps that record from growing over many iterations.
    state.PauseTiming();
    sim::Line().InjectEvent(1, Entrance(n++));
    b.manager->calls.clear();
    state.ResumeTiming();
    b.driver->Controller().PollEvent(1);  // read, announce, buffer
  }
  // Poll plus a 20-byte event reply: 26 bytes, about 27.1 ms.
  state.counters["wire_ms"] = WireMs(6 + 20);
}
BENCHMARK(BM_PollWithEntrance)->Unit(benchmark::kMicrosecond);

// At 9600 baud the wall time is the wire time; the CPU time is what the driver (and the
// simulator's bookkeeping) costs on top.
void BM_PollWithEntranceAtLineSpeed(benchmark::State& state) {
  BenchDriver b("1");
  // Timing on makes each poll take real wire time. It is switched off again before the function
  // returns.
  sim::Line().SetTiming(true);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim::Line().InjectEvent(1, Entrance(n++));
    b.manager->calls.clear();
    state.ResumeTiming();
    b.driver->Controller().PollEvent(1);
  }
  sim::Line().SetTiming(false);
  state.counters["wire_ms"] = WireMs(6 + 20);
}
// Fixed at 60 iterations because each one takes about 27 ms of wall time.
BENCHMARK(BM_PollWithEntranceAtLineSpeed)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_PollingPassOverTenControllers(benchmark::State& state) {
  sim::Line().LoadDefault();
  BenchDriver b("1;2;3;4;5;6;7;8;9;10");
  // Makes sure addresses 6 to 10 have simulated controllers, so all ten answer each pass.
  for (int a = 6; a <= 10; ++a) sim::Line().Controller(a);
  for (auto _ : state) b.driver->RunPollPass();
  // Ten polls with empty replies: 10 × 12.5 = 125 ms.
  state.counters["wire_ms"] = 10 * WireMs(6 + 6);
}
BENCHMARK(BM_PollingPassOverTenControllers)->Unit(benchmark::kMicrosecond);

void BM_GetEventsOf5000ThroughTheDispatcher(benchmark::State& state) {
  BenchDriver b("1");
  TEvent e;
  e.ControllerID = "1";
  e.EventCode = 64;
  e.Card = "0000ABCD";
  for (int i = 0; i < 5000; ++i) {
    // i / 86400 days puts the events one second apart. The default capacity of 5000 keeps all of
    // them.
    e.EventTime = EncodeDateTime(2013, 1, 1) + i / 86400.0;
    b.driver->Controller().Buffer().StoreEvent(e);
  }
  // An empty controller list selects every controller, and 2000 to 2099 covers the stored dates.
  const Variant in(VariantArray::Of({Variant(VariantArray::Vector(0)), Variant::Date(EncodeDateTime(2000, 1, 1)),
                                     Variant::Date(EncodeDateTime(2099, 1, 1))}));
  std::int32_t rows = 0;
  for (auto _ : state) {
    Variant out;
    std::vector<Variant> args{in, Variant::ByRef(&out, VarType::Variant), Variant(0)};
    Variant result;
    b.driver->InvokeByName("GetEvents", args, &result);
    // The second dimension's upper bound plus one is the row count, 5000 when every event is
    // returned.
    rows = out.Array().At(0).Array().Upper(1) + 1;
  }
  state.counters["rows"] = rows;
}
BENCHMARK(BM_GetEventsOf5000ThroughTheDispatcher)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nc::test

BENCHMARK_MAIN();
