// The scan of the line on the simulated USB line in timing mode, on the real clock: what
// an operator waits for. Wall time counts; an empty line costs the short wait at every
// address, a full one a status exchange at every address (15.6 ms on the wire).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "SimLine.h"
#include "link/LineScan.h"

namespace {

namespace sim = nc::sim;

void Scan(benchmark::State& state, const std::string& controllers, std::size_t expected) {
  std::string error;
  if (!sim::Line().LoadScenario("adapter SIM00001\ntiming on\n" + controllers, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  sim::Line().SetLogFile("");
  nc::T485Protocol line(sim::LineFunctions());
  if (!line.Open()) {
    state.SkipWithError("the simulated adapter did not open");
    return;
  }
  int wrong = 0;
  for (auto _ : state) {
    std::vector<nc::TScanFound> found;
    nc::ScanLine(line, found);
    if (found.size() != expected) ++wrong;
  }
  state.counters["wrong_scans"] = wrong;
  line.Close();
  sim::Line().Reset();
}

void EmptyLine(benchmark::State& state) { Scan(state, "", 0); }

void FullLine(benchmark::State& state) {
  std::string controllers;
  for (int a = 0; a <= 126; ++a) controllers += "controller " + std::to_string(a) + "\n";
  Scan(state, controllers, 127);
}

BENCHMARK(EmptyLine)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FullLine)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
