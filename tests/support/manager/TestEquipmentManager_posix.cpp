#include <chrono>
#include <thread>

#include "support/manager/TestEquipmentManager.h"

namespace nc::test {

// Natively there is no message loop; waiting is all that pumping means.
void PumpThreadMessages(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace nc::test
