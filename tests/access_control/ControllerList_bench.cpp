// Reading the ControllersList text: the time should grow with the text, not its square.
#include <benchmark/benchmark.h>

#include <string>

#include "access_control/ControllerList.h"

namespace {

void BM_LoadFromText(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i) text += std::to_string(i) + "|Controller " + std::to_string(i) + "|1|0;";
  for (auto _ : state) {
    nc::TACList list;
    list.LoadFromText(text);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadFromText)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
