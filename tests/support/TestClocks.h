// Small helpers shared by the tests: the temporary folder and a clock the test sets.
#pragma once


#include <chrono>
#include <thread>

#include "automation/DateTime.h"
#include "support/TempFolder.h"

namespace nc::test {

class FakeClock final : public IClock {
 public:
  TDateTime now = 0;
  std::uint32_t ticks = 0;
  TDateTime Now() override { return now; }
  std::uint32_t TickCount() override { return ticks; }
};

// The tick of a thread that is held up right after it started waiting: the first reading
// is 0; the second comes after a real pause and is far past any deadline.
class HeldUpClock final : public IClock {
 public:
  explicit HeldUpClock(unsigned pauseMs = 0) : pauseMs_(pauseMs) {}
  TDateTime Now() override { return 0; }
  std::uint32_t TickCount() override {
    if (readings++ == 0) return 0;
    if (pauseMs_ > 0 && readings == 2) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
    return 10000;
  }
  int readings = 0;

 private:
  unsigned pauseMs_;
};

}  // namespace nc::test
