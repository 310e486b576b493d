// Finding the controllers on the line: every address asked for its status, in turn,
// with a short wait where nobody answers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "link/ControllerProtocol.h"
#include "link/Frame.h"

namespace nc {

// How long a scan waits for a reply to begin, from the frame's write; the link's
// allowance comes on top. On the USB line a status reply's first byte is at the host
// after 6.25 ms of frame, 1 ms of turn-round, 1 ms of its own and the adapter's latency
// tick (2 ms as we set it, 16 ms where the library cannot set it): 10.3 to 24.3 ms.
constexpr std::uint32_t kScanFirstByteMs = 25;
// Addresses 0 to 126: the broadcast address has nobody to answer.
constexpr int kScanAddresses = kBroadcastAddress;

struct TScanFound {
  std::uint8_t address = 0;
  TCtrlStatusBytes status;
};

// Told after every address: how many are done, of how many. False stops the scan
// before the next address.
using ScanProgress = std::function<bool(int done, int total)>;

// Asks one address; true with its status when a controller answered there. A reply that
// began in time but was unusable (noise, a spoilt or wrong frame) is asked for once more
// with the full deadline: somebody is there.
bool ProbeAddress(T485Protocol& line, std::uint8_t address, TCtrlStatusBytes& status);

// Asks again, with the full deadline, the controllers whose status answer came after the
// short wait (it landed during a later exchange), and adds those that answer to found in
// address order. Their slowness is the way to the line's, not noise.
void ProbeLateAnswerers(T485Protocol& line, std::vector<TScanFound>& found);

// How a scan in steps ended.
enum class TScanEnd { Done, Stopped, NoLine };
// Runs one step of a scan where the line is (the driver: a job on its worker); false when
// the line is not there.
using ScanStep = std::function<void(T485Protocol& line)>;
using ScanOnLine = std::function<bool(const ScanStep& step)>;

// Probes addresses 0 to 126 in order, each address a step of its own, then asks the late
// answerers again; found lists those that answered (so far, when stopped). A line gone
// before the last address ends it (NoLine); gone at the end, what was found stands.
TScanEnd ScanLineInSteps(const ScanOnLine& onLine, std::vector<TScanFound>& found, const ScanProgress& progress);

// The same on a line at hand; false when progress stopped it.
bool ScanLine(T485Protocol& line, std::vector<TScanFound>& found, const ScanProgress& progress = nullptr);

}  // namespace nc
