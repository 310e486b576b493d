// What one exchange costs through a serial device server, beside the wire's own time.
// Run by hand through with-ser2net.sh (see the README):
//   tests/link/with-ser2net.sh build/native/tools/ftd2xx_sim/nc-sim-serial
//     tests/parsec/ser2net.sim /tmp/ser2net-bench -- build/native/tests/link/link_tcp_bench
// Wall time is what the polling waits; CPU time is this process's share of it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "link/TcpLink.h"
#include "link/ControllerProtocol.h"

namespace {

// A status exchange on the wire: 6 bytes out, 8 back, 10 bits each at 9600 baud, and
// the controller's 1 ms turn-round: 15.6 ms.
constexpr double kStatusWireMs = (6 + 8) * 10 * 1000.0 / 9600 + 1;

void StatusThroughServer(benchmark::State& state) {
  const char* server = std::getenv("NC_TCP_SERVER");
  nc::TServerEndpoint endpoint;
  const std::string text = server ? server : "";
  const auto colon = text.rfind(':');
  if (colon == std::string::npos ||
      !nc::ParseServerEndpoint(text.substr(0, colon), text.substr(colon + 1), endpoint)) {
    state.SkipWithError("NC_TCP_SERVER is not set: run through with-ser2net.sh");
    return;
  }
  nc::T485Protocol line;
  auto link = std::make_unique<nc::TTcpLink>(endpoint);
  if (!link->Connected()) {
    state.SkipWithError("the server cannot be reached");
    return;
  }
  line.Open(std::move(link));
  int failed = 0;
  for (auto _ : state) {
    nc::TCtrlStatusBytes status;
    if (!line.ReadStatus(5, status)) ++failed;
  }
  state.counters["wire_ms"] = kStatusWireMs;
  state.counters["failed"] = failed;
}
BENCHMARK(StatusThroughServer)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
