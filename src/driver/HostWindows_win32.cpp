/*
 * Maps window handles to Win32 calls; a handle of 0 is skipped when enabling or activating.
 */
#include <windows.h>

#include "driver/HostWindows.h"

namespace nc::host_windows {

WindowHandle Foreground() { return reinterpret_cast<WindowHandle>(GetForegroundWindow()); }

void SetEnabled(WindowHandle window, bool enabled) {
  if (window) EnableWindow(reinterpret_cast<HWND>(window), enabled ? TRUE : FALSE);
}

void Activate(WindowHandle window) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  // A window already in front gets neither the foreground call nor the focus message.
  if (!hwnd || GetForegroundWindow() == hwnd) return;
  SetForegroundWindow(hwnd);
  SendMessageW(hwnd, WM_SETFOCUS, 0, 0);
}

}  // namespace nc::host_windows
