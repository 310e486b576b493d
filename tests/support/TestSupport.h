// Small helpers shared by the tests: the temporary folder and a clock the test sets.
#pragma once


#include "automation/uDateTime.h"
#include "support/TempFolder.h"

namespace nc::test {

class FakeClock final : public IClock {
 public:
  TDateTime now = 0;
  std::uint32_t ticks = 0;
  TDateTime Now() override { return now; }
  std::uint32_t TickCount() override { return ticks; }
};

}  // namespace nc::test
