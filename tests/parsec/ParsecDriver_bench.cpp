// The driver's own cost on the simulated line without wire time: a poll of one
// controller (with and without an event), a polling pass over ten controllers, and
// "GetEvents" of 5000 buffered events through the dispatcher. Then the line at wire
// speed, against the simulator in timing mode (the vendor library's timing): one
// exchange, the polling rate of ten controllers with and without a silent one, how long
// the host's thread is kept per 50 ms, and how long an event waits to be announced.
// Last, "GetEvents" and "DeleteEvents" of one controller's last day out of big buffers.
// Run by hand: build/native/tests/parsec/parsec_driver_bench
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "services/HostMailbox.h"
#include "services/MessageLoop.h"

#include "support/FakeManager.h"
#include "support/SimServer_posix.h"
#include "link/TcpLink.h"
#include "SimLine.h"
#include "support/TestClocks.h"
#include "parsec/ParsecDriver.h"
#include "support/StraightRows.h"

namespace nc::test {
namespace {

struct BenchDriver {
  // shapeLine runs on the fresh line before the driver connects.
  explicit BenchDriver(const std::string& list, std::int32_t capacity = 5000, bool paced = false,
                       const std::function<void()>& shapeLine = nullptr,
                       const std::function<void(TManagerACParsec&)>& configure = nullptr) {
    sim::Line().LoadDefault();
    if (shapeLine) shapeLine();
    sim::Line().SetTiming(false);
    sim::Line().SetLogFile("");
    environment.d2xx = &sim::LineFunctions();
    environment.sleep = [](unsigned) {};
    environment.load = [] { return true; };
    environment.unload = [] {};
    environment.pacedPolling = paced;
    driver = std::make_unique<TManagerACParsec>(environment);
    driver->Initialize();
    manager = new FakeManager;
    managerValue = Variant(manager);
    manager->properties["DevicesFolder"] = folder.Text();
    Procedure("Init", {managerValue, Variant()});
    Procedure("Open", {Variant("bench"), Variant()});
    driver->SetSettingValue("ControllersList", Variant(list));
    driver->SetSettingValue("EventRecCount", Variant(capacity));
    if (configure) configure(*driver);
    std::string error;
    if (driver->DoEnable(error) != 0) throw std::runtime_error("enable failed");
  }
  ~BenchDriver() {
    driver->Finalize();
    sim::Line().Reset();
  }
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
  e.second = second % 60;
  e.card = "0000ABCD";
  return e;
}

// Wire time at 9600 baud 8N1: 10 bits a byte.
double WireMs(int bytes) { return bytes * 10.0 / 9600.0 * 1000.0; }
// An exchange's: the frame, the controller's 1 ms turn-round, the reply.
double ExchangeWireMs(int sent, int received) { return WireMs(sent) + 1.0 + WireMs(received); }

void BM_PollWithoutEvent(benchmark::State& state) {
  BenchDriver b("1");
  for (auto _ : state) b.driver->PollController(1);
  state.counters["wire_ms"] = ExchangeWireMs(6, 6);
}
BENCHMARK(BM_PollWithoutEvent)->Unit(benchmark::kMicrosecond);

void BM_PollWithEntrance(benchmark::State& state) {
  BenchDriver b("1");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim::Line().InjectEvent(1, Entrance(n++));
    b.manager->calls.clear();
    state.ResumeTiming();
    b.driver->PollController(1);  // read, announce, buffer
  }
  state.counters["wire_ms"] = ExchangeWireMs(6, 20);
}
BENCHMARK(BM_PollWithEntrance)->Unit(benchmark::kMicrosecond);

using WallClock = std::chrono::steady_clock;

double Ms(WallClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread, in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The list "1;2;...;n".
std::string ControllerList(int count) {
  std::string list;
  for (int a = 1; a <= count; ++a) list += (a > 1 ? ";" : "") + std::to_string(a);
  return list;
}

// Controllers 1 to count on the line, the first `silent` of them never answering.
std::function<void()> Controllers(int count, int silent = 0) {
  return [count, silent] {
    for (int a = 1; a <= count; ++a) sim::Line().Controller(a).silent = a <= silent;
  };
}

// One exchange at wire speed, as the vendor's library times it. Wall time is the figure
// (the wire time plus what the adapter adds); run with repetitions for the median.
void BM_IdleExchangeAtLineSpeed(benchmark::State& state) {
  BenchDriver b("1");
  sim::Line().SetTiming(true);
  for (auto _ : state) b.driver->PollController(1);
  sim::Line().SetTiming(false);
  state.counters["wire_ms"] = ExchangeWireMs(6, 6);
}
BENCHMARK(BM_IdleExchangeAtLineSpeed)->Iterations(40)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EventExchangeAtLineSpeed(benchmark::State& state) {
  BenchDriver b("1");
  sim::Line().SetTiming(true);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim::Line().InjectEvent(1, Entrance(n++));
    b.manager->calls.clear();
    state.ResumeTiming();
    b.driver->PollController(1);  // read, buffer, hand to the host's thread
  }
  sim::Line().SetTiming(false);
  state.counters["wire_ms"] = ExchangeWireMs(6, 20);
}
BENCHMARK(BM_EventExchangeAtLineSpeed)->Iterations(40)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The driver polling on its own at wire speed while the host's thread processes its
// messages, as a host does, for the benchmark's time. Reported: polls a second of the
// responsive controllers, the host thread's CPU time per 50 ms tick and its longest
// stretch of work, the process CPU time per second.
struct LiveFigures {
  double pollsPerSecond = 0;        // all controllers that answer
  double hostBusyMsPerTick = 0;     // host thread CPU per 50 ms
  double longestHostStretchMs = 0;  // CPU of the longest round of the host's message loop
  double p99HostStretchMs = 0;      // ...and of the 99th percentile round
  double processCpuMsPerSecond = 0;
  double announced = 0;
};

LiveFigures RunLive(int controllers, int silent, int eventsEvery, double seconds) {
  BenchDriver b(ControllerList(controllers), 5000, true, Controllers(controllers, silent));
  sim::Line().SetTiming(true);
  // Let the back-off of the silent ones settle before counting.
  if (silent) PumpMessages(4000);
  sim::Line().ClearFrames();
  const double hostCpu0 = ThreadCpuMs(), processCpu0 = ProcessCpuMs();
  const auto start = WallClock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::vector<double> rounds;
  int injected = 0;
  auto nextInjection = start;
  while (WallClock::now() < end) {
    if (eventsEvery > 0 && WallClock::now() >= nextInjection) {
      sim::Line().InjectEvent(silent + 1 + injected % (controllers - silent), Entrance(injected));
      ++injected;
      nextInjection += std::chrono::milliseconds(eventsEvery);
    }
    // As a host's message loop: the CPU one round takes bounds its longest stretch.
    const double before = ThreadCpuMs();
    PumpMessages(5);
    rounds.push_back(ThreadCpuMs() - before);
  }
  const double wallMs = Ms(WallClock::now() - start);
  LiveFigures f;
  std::size_t polls = 0;
  for (const auto& frame : sim::Line().Frames())
    if (frame[1] - 0x80 > silent) ++polls;
  f.pollsPerSecond = polls / (wallMs / 1000.0);
  f.hostBusyMsPerTick = (ThreadCpuMs() - hostCpu0) / (wallMs / 50.0);
  std::sort(rounds.begin(), rounds.end());
  f.longestHostStretchMs = rounds.back();
  f.p99HostStretchMs = rounds[rounds.size() * 99 / 100];
  f.processCpuMsPerSecond = (ProcessCpuMs() - processCpu0) / (wallMs / 1000.0);
  f.announced = static_cast<double>(b.manager->CountOf("DataEvent"));
  sim::Line().SetTiming(false);
  return f;
}

void Report(benchmark::State& state, const LiveFigures& f) {
  state.counters["polls_per_s"] = f.pollsPerSecond;
  state.counters["wire_polls_per_s"] = 1000.0 / ExchangeWireMs(6, 6);
  state.counters["host_busy_ms_per_tick"] = f.hostBusyMsPerTick;
  state.counters["host_longest_ms"] = f.longestHostStretchMs;
  state.counters["host_p99_ms"] = f.p99HostStretchMs;
  state.counters["process_cpu_ms_per_s"] = f.processCpuMsPerSecond;
  state.counters["announced"] = f.announced;
}

void BM_TenIdleControllersLive(benchmark::State& state) {
  LiveFigures f;
  for (auto _ : state) f = RunLive(10, 0, 0, 5.0);
  Report(state, f);
}
BENCHMARK(BM_TenIdleControllersLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The nine that answer, with the tenth dead: compare polls_per_s with nine idle.
void BM_NineIdleControllersLive(benchmark::State& state) {
  LiveFigures f;
  for (auto _ : state) f = RunLive(9, 0, 0, 5.0);
  Report(state, f);
}
BENCHMARK(BM_NineIdleControllersLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NineIdleAndOneSilentControllerLive(benchmark::State& state) {
  LiveFigures f;
  for (auto _ : state) f = RunLive(10, 1, 0, 5.0);
  Report(state, f);
}
BENCHMARK(BM_NineIdleAndOneSilentControllerLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// With events flowing (one every 100 ms) the host's thread announces them.
void BM_TenControllersWithEventsLive(benchmark::State& state) {
  LiveFigures f;
  for (auto _ : state) f = RunLive(10, 0, 100, 5.0);
  Report(state, f);
}
BENCHMARK(BM_TenControllersWithEventsLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_126ControllersWithEventsLive(benchmark::State& state) {
  LiveFigures f;
  for (auto _ : state) f = RunLive(126, 0, 100, 8.0);
  Report(state, f);
}
BENCHMARK(BM_126ControllersWithEventsLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// From the moment an event's reply is whole at the adapter to its announcement on the
// host's thread, with ten controllers polled live and the host processing messages.
void BM_EventReadToAnnouncementLive(benchmark::State& state) {
  BenchDriver b(ControllerList(10), 5000, true, Controllers(10));
  sim::Line().SetTiming(true);
  double worstMs = 0, totalMs = 0;
  int n = 0;
  for (auto _ : state) {
    b.manager->calls.clear();
    const int address = 1 + n % 10;
    sim::Line().InjectEvent(address, Entrance(n));
    ++n;
    while (b.manager->CountOf("DataEvent") == 0) PumpMessages(5);
    const double waited = (sim::RealSimClock().NowNs() - sim::Line().Controller(address).lastEventArrivedNs) / 1e6;
    worstMs = std::max(worstMs, waited);
    totalMs += waited;
  }
  sim::Line().SetTiming(false);
  state.counters["worst_read_to_announce_ms"] = worstMs;
  state.counters["mean_read_to_announce_ms"] = totalMs / n;
  state.counters["pass_wire_ms"] = 10 * ExchangeWireMs(6, 6);
}
BENCHMARK(BM_EventReadToAnnouncementLive)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PollingPassOverTenControllers(benchmark::State& state) {
  BenchDriver b(ControllerList(10), 5000, false, Controllers(10));
  for (auto _ : state) b.driver->RunPollPass();
  state.counters["wire_ms"] = 10 * ExchangeWireMs(6, 6);
}
BENCHMARK(BM_PollingPassOverTenControllers)->Unit(benchmark::kMicrosecond);

void BM_GetEventsOf5000ThroughTheDispatcher(benchmark::State& state) {
  BenchDriver b("1");
  TEvent e;
  e.ControllerID = "1";
  e.EventCode = 64;
  e.Card = "0000ABCD";
  for (int i = 0; i < 5000; ++i) {
    e.EventTime = EncodeDateTime(2013, 1, 1) + i / 86400.0;
    b.driver->Controller().Buffer().StoreEvent(e);
  }
  const Variant in(VariantArray::Of({Variant(VariantArray::Vector(0)), Variant::Date(EncodeDateTime(2000, 1, 1)),
                                     Variant::Date(EncodeDateTime(2099, 1, 1))}));
  std::int32_t rows = 0;
  for (auto _ : state) {
    Variant out;
    std::vector<Variant> args{in, Variant::ByRef(&out, VarType::Variant), Variant(0)};
    Variant result;
    b.driver->InvokeByName("GetEvents", args, &result);
    rows = out.Array().At(0).Array().Upper(1) + 1;
  }
  state.counters["rows"] = rows;
}
BENCHMARK(BM_GetEventsOf5000ThroughTheDispatcher)->Unit(benchmark::kMillisecond);

// A buffer of `rows` events of ten controllers, one every 43.2 s (2000 a day, 200 of
// each controller), the newest at the end. Written straight into the table (half a
// million StoreEvent calls would take long); the store then prepares it and builds its
// index from the rows.
struct BigBuffer {
  static constexpr int kControllers = 10;
  static constexpr double kStepDays = 43.2 / 86400.0;

  explicit BigBuffer(int rows) : b(ControllerList(kControllers), rows), rows(rows) {
    FillStraight(b.driver->Controller().Buffer(), rows, [this](int i) {
      TEvent e;
      e.ControllerID = std::to_string(1 + i % kControllers);
      e.EventCode = 64;
      e.EventTime = TimeOf(i);
      e.Card = "0000ABCD";
      return e;
    });
  }
  TDateTime TimeOf(int i) const { return EncodeDateTime(2013, 1, 1) + i * kStepDays; }
  // The host's usual call: controller 3, the day up to the newest event.
  Variant LastDayOfController3() const {
    const TDateTime newest = TimeOf(rows - 1);
    return Variant(VariantArray::Of({Variant(VariantArray::Of({Variant("3")})), Variant::Date(newest - 1.0),
                                     Variant::Date(newest)}));
  }
  bool Call(const std::string& method, const Variant& in, Variant& out) {
    std::vector<Variant> args{in, Variant::ByRef(&out, VarType::Variant), Variant(0)};
    Variant result;
    b.driver->InvokeByName(method, args, &result);
    return result.ToBool();
  }

  BenchDriver b;
  int rows;
};

// Wall time (the store works on the line's worker); the process's CPU time beside it.
void BM_GetEventsOfOneControllersDay(benchmark::State& state) {
  BigBuffer buffer(static_cast<int>(state.range(0)));
  const Variant in = buffer.LastDayOfController3();
  std::int32_t rows = 0;
  const double cpuBefore = ProcessCpuMs();
  for (auto _ : state) {
    Variant out;
    if (!buffer.Call("GetEvents", in, out)) state.SkipWithError("GetEvents failed");
    rows = out.Array().At(0).Array().Upper(1) + 1;
  }
  state.counters["rows"] = rows;
  state.counters["cpu_ms"] = (ProcessCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GetEventsOfOneControllersDay)->Arg(5000)->Arg(500000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each call deletes the day's rows of controller 3 from the same table: the table and
// its index are put back as they were (not timed) before the next. The pack that
// follows once the deleted rows reach a tenth of the table is measured on its own in
// event_store_bench (BM_PrepareTablePacks).
void BM_DeleteEventsOfOneControllersDay(benchmark::State& state) {
  BigBuffer buffer(static_cast<int>(state.range(0)));
  const Variant in = buffer.LastDayOfController3();
  TTransactBase& store = buffer.b.driver->Controller().Buffer();
  const TDateTime newest = buffer.TimeOf(buffer.rows - 1);
  TEvents day;
  store.SelectEvents({"3"}, newest - 1.0, newest, day);
  namespace fs = std::filesystem;
  const fs::path table = store.TableFileName(), index = store.IndexFileName();
  fs::copy_file(table, table.string() + ".kept", fs::copy_options::overwrite_existing);
  fs::copy_file(index, index.string() + ".kept", fs::copy_options::overwrite_existing);
  double cpuMs = 0;
  for (auto _ : state) {
    const double cpuBefore = ProcessCpuMs();
    Variant out;
    if (!buffer.Call("DeleteEvents", in, out)) state.SkipWithError("DeleteEvents failed");
    cpuMs += ProcessCpuMs() - cpuBefore;
    state.PauseTiming();
    fs::copy_file(table.string() + ".kept", table, fs::copy_options::overwrite_existing);
    fs::copy_file(index.string() + ".kept", index, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(day.size());
  state.counters["cpu_ms"] = cpuMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DeleteEventsOfOneControllersDay)->Arg(5000)->Arg(500000)->UseRealTime()->Unit(benchmark::kMillisecond);


// ---- the host's wait for the line -------------------------------------------------
// From the host's call to the start of the command's own work, with the line busy in
// the ways a site has it. The start of GetStatus's work is its own frame on the wire (the
// line's clock is the same steady clock as the call's); GetEvents and Disable are timed
// whole, from the call to its return.

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now().time_since_epoch()).count();
}

struct HostWaits {
  std::vector<double> status, events, disable;
  static double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
  static double P99(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * 99 / 100];
  }
};

// GetStatus of one answering controller: ms from the call to its own frame.
double StatusWaitMs(BenchDriver& b, int address) {
  sim::Line().ClearFrames();
  const std::int64_t called = SteadyNs();
  Variant out;
  std::vector<Variant> args{Variant(VariantArray::Of({Variant(std::to_string(address))})),
                            Variant::ByRef(&out, VarType::Variant), Variant(0)};
  Variant result;
  b.driver->InvokeByName("GetStatus", args, &result);
  const auto frames = sim::Line().Frames();
  const auto times = sim::Line().FrameTimes();
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i][1] == 0x80 + address && frames[i][2] == 0xA0) return (times[i] - called) / 1e6;
  return -1;  // the command sent nothing
}

double CallMs(BenchDriver& b, const std::string& method, const Variant& in) {
  const auto start = WallClock::now();
  Variant out;
  std::vector<Variant> args{in, Variant::ByRef(&out, VarType::Variant), Variant(0)};
  Variant result;
  b.driver->InvokeByName(method, args, &result);
  return Ms(WallClock::now() - start);
}

Variant ADayOfEvents() {
  return Variant(VariantArray::Of({Variant(VariantArray::Vector(0)), Variant::Date(EncodeDateTime(2026, 1, 12)),
                                   Variant::Date(EncodeDateTime(2026, 1, 13))}));
}

void ReportWaits(benchmark::State& state, const HostWaits& w) {
  state.counters["status_wait_max_ms"] = HostWaits::Max(w.status);
  state.counters["status_wait_p99_ms"] = HostWaits::P99(w.status);
  state.counters["status_calls"] = static_cast<double>(w.status.size());
  state.counters["get_events_max_ms"] = HostWaits::Max(w.events);
  state.counters["disable_max_ms"] = HostWaits::Max(w.disable);
  state.counters["silent_exchange_ms"] = ExchangeWireMs(6, 0) + 60.0 - 1.0;
}

// Host commands while the line is held by busy or silent controllers. Shape 0: six
// controllers, five of them answering busy for ever; shape 1: 126 configured, 120 of them
// silent. Controller 1 answers.
void BM_HostCommandWaitLive(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const int count = shape == 0 ? 6 : 126;
  HostWaits w;
  for (auto _ : state) {
    BenchDriver b(ControllerList(count), 5000, true, [&] {
      for (int a = 1; a <= count; ++a) {
        sim::SimController& c = sim::Line().Controller(a);
        if (shape == 0 && a > 1) c.busyAnswers = 100000000;
        if (shape == 1) c.silent = a > 6;
      }
    });
    sim::Line().SetTiming(true);
    PumpMessages(shape == 1 ? 9000 : 500);  // the silent ones asked once and backed off
    for (int i = 0; i < 1000; ++i) {
      w.status.push_back(StatusWaitMs(b, 1));
      PumpMessages(3);
    }
    for (int i = 0; i < 200; ++i) {
      w.events.push_back(CallMs(b, "GetEvents", ADayOfEvents()));
      PumpMessages(3);
    }
    for (int i = 0; i < 20; ++i) {
      w.disable.push_back(CallMs(b, "Disable", Variant()));
      std::string error;
      b.driver->DoEnable(error);
      PumpMessages(shape == 1 ? 300 : 100);
    }
    sim::Line().SetTiming(false);
  }
  ReportWaits(state, w);
}
BENCHMARK(BM_HostCommandWaitLive)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Host commands while a configuration read that never completes runs: ten controllers,
// controller 8 acknowledges the request and never sends the parts. The read waits on the
// host's thread, which answers the host's calls meanwhile (posted here from a timer).
void BM_HostCommandWaitDuringAConfigurationReadLive(benchmark::State& state) {
  HostWaits w;
  for (auto _ : state) {
    BenchDriver b(ControllerList(10), 5000, true, Controllers(10));
    sim::Line().SetTiming(true);
    THostMailbox host;
    std::atomic<bool> reading{true};
    std::atomic<int> pending{0};
    std::thread timer([&] {
      while (reading) {
        if (pending == 0) {
          ++pending;
          host.Post([&] {
            if (w.status.size() < 1000) {
              w.status.push_back(StatusWaitMs(b, 1));
            } else if (w.events.size() < 200) {
              w.events.push_back(CallMs(b, "GetEvents", ADayOfEvents()));
            }
            --pending;
          });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    while (w.status.size() < 1000 || w.events.size() < 200) {
      sim::Line().Controller(8).scripted.push_back(sim::MakeFrame(8, 0xEF, {}));
      std::string text;
      b.driver->ReadConfiguration(8, text);
    }
    reading = false;
    timer.join();
    PumpMessages(20);
    sim::Line().SetTiming(false);
  }
  ReportWaits(state, w);
}
BENCHMARK(BM_HostCommandWaitDuringAConfigurationReadLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Ten controllers at wire speed, the first `backlogged` holding 5000 events between them
// (the buffer on): events drained a second, and the longest time between two asks of
// an idle one (the wire allows about 26.9 a second with asks every 500 ms).
void BM_BacklogDrainLive(benchmark::State& state) {
  const int backlogged = static_cast<int>(state.range(0));
  double perSecond = 0, worstGapMs = 0;
  for (auto _ : state) {
    BenchDriver b(ControllerList(10), 10000, true, [&] {
      for (int a = 1; a <= 10; ++a) sim::Line().Controller(a);
      for (int i = 0; i < 5000; ++i) sim::Line().InjectEvent(1 + i % backlogged, Entrance(i));
    });
    sim::Line().ClearFrames();
    sim::Line().SetTiming(true);
    const auto start = WallClock::now();
    auto left = [&] {
      std::size_t n = 0;
      for (int a = 1; a <= backlogged; ++a) n += sim::Line().Controller(a).events.size();
      return n;
    };
    while (left() > 0) PumpMessages(50);
    const double seconds = Ms(WallClock::now() - start) / 1000.0;
    perSecond = 5000 / seconds;
    const auto frames = sim::Line().Frames();
    const auto times = sim::Line().FrameTimes();
    std::int64_t last[11] = {};
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const int a = frames[i][1] - 0x80;
      if (a <= backlogged || a > 10) continue;
      if (last[a]) worst = std::max(worst, times[i] - last[a]);
      last[a] = times[i];
    }
    worstGapMs = worst / 1e6;
    state.counters["announced"] = static_cast<double>(b.manager->CountOf("DataEvent"));
    sim::Line().SetTiming(false);
  }
  state.counters["events_per_s"] = perSecond;
  state.counters["worst_idle_ask_gap_ms"] = worstGapMs;
  state.counters["wire_events_per_s"] = 1000.0 / ExchangeWireMs(6, 20) * (500.0 - 9 * ExchangeWireMs(6, 6)) / 500.0;
}
BENCHMARK(BM_BacklogDrainLive)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);


// Host commands while the server link is down and an attempt to reconnect hangs (the
// server's queue is full): a command that needs the line answers at once, GetStatus with
// empty rows, the buffer as always; Disable does not wait for the attempt.
void BM_HostCommandWhileReconnectingLive(benchmark::State& state) {
  HostWaits w;
  std::vector<double> setMode;
  for (auto _ : state) {
    std::unique_ptr<SimServer> server;
    std::uint16_t port = 0;
    const auto shapeLine = [&] {
      std::string error;
      sim::Line().LoadScenario("adapter TCP00001\ncontroller 5\n", error);
      server = std::make_unique<SimServer>();
      port = server->Port();
    };
    BenchDriver b("5", 5000, true, shapeLine, [&port](TManagerACParsec& d) {
      d.SetSettingValue("InterfaceType", Variant(1));
      d.SetSettingValue("IPAddress", Variant("127.0.0.1"));
      d.SetSettingValue("IPPort", Variant(std::to_string(port)));
    });
    PumpMessages(200);
    server.reset();
    HangingServer hanging(port);
    PumpMessages(1500);  // the drop found, the back-off over: an attempt hangs
    const Variant mode(VariantArray::Of({Variant(VariantArray::Of({Variant("5")})), Variant(1)}));
    const Variant one(VariantArray::Of({Variant("5")}));
    for (int i = 0; i < 1000; ++i) {
      setMode.push_back(CallMs(b, "SetMode", mode));
      w.status.push_back(CallMs(b, "GetStatus", one));
      PumpMessages(3);
    }
    for (int i = 0; i < 200; ++i) w.events.push_back(CallMs(b, "GetEvents", ADayOfEvents()));
    w.disable.push_back(CallMs(b, "Disable", Variant()));
    state.counters["attempts_left_running"] = TTcpLink::AttemptsRunning();
  }
  ReportWaits(state, w);
  state.counters["set_mode_max_ms"] = HostWaits::Max(setMode);
}
BENCHMARK(BM_HostCommandWhileReconnectingLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);


// The host's waits over a serial device server in this process (it relays each frame's
// answer at once unless told to hold it, so the line's own wire time is left out): six
// controllers, five of them silent.
void HostWaitsOverAServer(benchmark::State& state, std::chrono::milliseconds replyDelay, unsigned settleMs,
                          int statusCalls, int eventCalls) {
  HostWaits w;
  for (auto _ : state) {
    std::unique_ptr<SimServer> server;
    std::uint16_t port = 0;
    const auto shapeLine = [&] {
      std::string error;
      sim::Line().LoadScenario("adapter TCP00001\ncontroller 1\nsilent 2\nsilent 3\nsilent 4\nsilent 5\nsilent 6\n",
                               error);
      server = std::make_unique<SimServer>();
      if (replyDelay.count() > 0) server->SetReplyDelay(replyDelay);
      port = server->Port();
    };
    BenchDriver b(ControllerList(6), 5000, true, shapeLine, [&port](TManagerACParsec& d) {
      d.SetSettingValue("InterfaceType", Variant(1));
      d.SetSettingValue("IPAddress", Variant("127.0.0.1"));
      d.SetSettingValue("IPPort", Variant(std::to_string(port)));
    });
    PumpMessages(settleMs);
    for (int i = 0; i < statusCalls; ++i) {
      w.status.push_back(StatusWaitMs(b, 1));
      PumpMessages(3);
    }
    for (int i = 0; i < eventCalls; ++i) w.events.push_back(CallMs(b, "GetEvents", ADayOfEvents()));
    w.disable.push_back(CallMs(b, "Disable", Variant()));
  }
  ReportWaits(state, w);
}

// A fast network: a silent exchange is the line's 60 ms plus the 40 ms allowance.
void BM_HostCommandWaitOverAServerLive(benchmark::State& state) {
  HostWaitsOverAServer(state, std::chrono::milliseconds(0), 500, 1000, 200);
}
BENCHMARK(BM_HostCommandWaitOverAServerLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every answer 150 ms late (a VPN or radio link): the reply allowance follows the round
// trip (four of them), so a silent exchange costs the line's 60 ms plus about 600 ms.
// Fewer calls: each may wait that long.
void BM_HostCommandWaitOverASlowServerLive(benchmark::State& state) {
  HostWaitsOverAServer(state, std::chrono::milliseconds(150), 3000, 40, 20);
}
BENCHMARK(BM_HostCommandWaitOverASlowServerLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nc::test

BENCHMARK_MAIN();
