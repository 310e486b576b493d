/*
 * Dispatches the calling thread's queued window messages until the given milliseconds have passed,
 * waiting at most 5 ms for new input between rounds.
 */
#include <windows.h>

#include "support/manager/TestEquipmentManager.h"

namespace nc::test {

void PumpThreadMessages(int milliseconds) {
  const DWORD start = GetTickCount();
  MSG msg;
  while (static_cast<int>(GetTickCount() - start) < milliseconds) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

}  // namespace nc::test
