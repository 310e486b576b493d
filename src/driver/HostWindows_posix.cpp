/*
 * No host windows here: Foreground gives 0, the others do nothing.
 */
#include "driver/HostWindows.h"

namespace nc::host_windows {

WindowHandle Foreground() { return 0; }
void SetEnabled(WindowHandle, bool) {}
void Activate(WindowHandle) {}

}  // namespace nc::host_windows
