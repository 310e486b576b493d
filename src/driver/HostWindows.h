// The host's windows around modal dialogs. Real on Windows; natively there are none.
#pragma once

#include <cstdint>

namespace nc::host_windows {

using WindowHandle = std::uintptr_t;  // 0: no window

WindowHandle Foreground();
void SetEnabled(WindowHandle window, bool enabled);
// Brings the window to the foreground and gives it the focus (WM_SETFOCUS).
void Activate(WindowHandle window);

}  // namespace nc::host_windows
