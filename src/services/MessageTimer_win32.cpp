#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "automation/WinSystem_win32.h"
#include "services/MessageTimer.h"

namespace nc {

struct TMessageTimer::Impl {
  std::uint32_t interval;
  Handler handler;
  bool enabled = false;
  HWND window = nullptr;
  DWORD thread = GetCurrentThreadId();
};

namespace {

constexpr UINT_PTR kTimerId = 1;
const wchar_t kWindowClass[] = L"NcParsecMessageTimer";

// Every timer of the module; each ticks on the thread that made it. A thread_local list
// would keep the DLL loaded after the host frees it.
std::vector<TMessageTimer::Impl*> g_timers;
std::mutex g_timersLock;  // objects of other apartments make and drop timers too

bool StillRegistered(TMessageTimer::Impl* timer) {
  std::lock_guard<std::mutex> lock(g_timersLock);
  return std::find(g_timers.begin(), g_timers.end(), timer) != g_timers.end();
}

// The handler is the last thing done: it may destroy the timer and its window.
void Fire(TMessageTimer::Impl* timer) {
  TMessageTimer::Handler handler = timer->handler;
  handler();
}

LRESULT CALLBACK TimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kTimerId) {
    auto* timer = reinterpret_cast<TMessageTimer::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (timer && timer->enabled && StillRegistered(timer)) Fire(timer);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The window class is registered once per module; a second registration by the same
// module answers "already exists", which is fine.
void RegisterTimerClass(HINSTANCE module) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = TimerWindowProc;
  wc.hInstance = module;
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);
}

}  // namespace

TMessageTimer::TMessageTimer(std::uint32_t intervalMs, Handler onTick)
    : impl_(std::make_unique<Impl>()) {
  impl_->interval = intervalMs;
  impl_->handler = std::move(onTick);
  const HINSTANCE module = win::CurrentModule();
  RegisterTimerClass(module);
  impl_->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (impl_->window) SetWindowLongPtrW(impl_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
  std::lock_guard<std::mutex> lock(g_timersLock);
  g_timers.push_back(impl_.get());
}

TMessageTimer::~TMessageTimer() {
  {
    std::lock_guard<std::mutex> lock(g_timersLock);
    g_timers.erase(std::remove(g_timers.begin(), g_timers.end(), impl_.get()), g_timers.end());
  }
  if (impl_->window) {
    KillTimer(impl_->window, kTimerId);
    SetWindowLongPtrW(impl_->window, GWLP_USERDATA, 0);
    DestroyWindow(impl_->window);
  }
}

void TMessageTimer::SetEnabled(bool enabled) {
  if (impl_->enabled == enabled) return;
  impl_->enabled = enabled;
  if (!impl_->window) return;
  if (enabled)
    SetTimer(impl_->window, kTimerId, impl_->interval, nullptr);
  else
    KillTimer(impl_->window, kTimerId);
}

bool TMessageTimer::Enabled() const { return impl_->enabled; }
std::uint32_t TMessageTimer::Interval() const { return impl_->interval; }

void PumpMessages(std::uint32_t milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= milliseconds) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
  }
}

std::size_t TickEnabledTimers() {
  std::vector<TMessageTimer::Impl*> snapshot;
  {
    std::lock_guard<std::mutex> lock(g_timersLock);
    snapshot = g_timers;
  }
  std::size_t ticked = 0;
  for (TMessageTimer::Impl* timer : snapshot) {
    if (!StillRegistered(timer) || !timer->enabled || timer->thread != GetCurrentThreadId()) continue;
    Fire(timer);
    ++ticked;
  }
  return ticked;
}

}  // namespace nc
