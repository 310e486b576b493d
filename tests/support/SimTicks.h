// The protocol's reply clock read off the simulated line's clock: with a clock that
// moves only when the line waits, a read time-out runs out without real waiting.
#pragma once

#include "SimLine.h"
#include "automation/DateTime.h"

namespace nc::test {

class SimTicks final : public IClock {
 public:
  explicit SimTicks(sim::SimClock& clock, TDateTime now = 0) : clock_(clock), now_(now) {}
  TDateTime Now() override { return now_; }
  std::uint32_t TickCount() override { return static_cast<std::uint32_t>(clock_.NowNs() / 1000000); }

 private:
  sim::SimClock& clock_;
  TDateTime now_;
};

}  // namespace nc::test
