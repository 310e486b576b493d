/*
 * Runs the calling thread's message timers with no operating-system timer behind them. Each timer
 * keeps its next due time, and PumpMessages sleeps until the earliest due time inside its window,
 * fires that timer and looks again. A thread-local registry in creation order ties each timer to
 * the thread that made it. Every firing path checks the registry again because a handler may
 * destroy timers. TickEnabledTimers fires every enabled timer at once.
 */
#include "services/MessageTimer.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace nc {

using Clock = std::chrono::steady_clock;

struct TMessageTimer::Impl {
  std::uint32_t interval;
  Handler handler;
  bool enabled = false;
  // Meaningful only while enabled; it is set on enabling and before each tick.
  Clock::time_point due;
};

namespace {

// The thread's timers in creation order; a timer belongs to the thread that made it.
thread_local std::vector<TMessageTimer::Impl*> t_timers;

bool StillRegistered(TMessageTimer::Impl* timer) {
  return std::find(t_timers.begin(), t_timers.end(), timer) != t_timers.end();
}

// Runs one tick; the handler may disable or even destroy its own timer.
void Fire(TMessageTimer::Impl* timer) {
  // Counted from now rather than from the old due time, so a late tick brings no catch-up ticks.
  timer->due = Clock::now() + std::chrono::milliseconds(timer->interval);
  TMessageTimer::Handler handler = timer->handler;
  handler();
}

}  // namespace

TMessageTimer::TMessageTimer(std::uint32_t intervalMs, Handler onTick)
    : impl_(std::make_unique<Impl>()) {
  impl_->interval = intervalMs;
  impl_->handler = std::move(onTick);
  t_timers.push_back(impl_.get());
}

TMessageTimer::~TMessageTimer() {
  t_timers.erase(std::remove(t_timers.begin(), t_timers.end(), impl_.get()), t_timers.end());
}

void TMessageTimer::SetEnabled(bool enabled) {
  if (impl_->enabled == enabled) return;
  impl_->enabled = enabled;
  if (enabled) impl_->due = Clock::now() + std::chrono::milliseconds(impl_->interval);
}

bool TMessageTimer::Enabled() const { return impl_->enabled; }
std::uint32_t TMessageTimer::Interval() const { return impl_->interval; }

void PumpMessages(std::uint32_t milliseconds) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    TMessageTimer::Impl* next = nullptr;
    for (TMessageTimer::Impl* timer : t_timers)
      if (timer->enabled && (!next || timer->due < next->due)) next = timer;
    // With no enabled timer, or the earliest one due after the deadline, the call just sleeps out
    // the rest of the time.
    if (!next || next->due > end) {
      std::this_thread::sleep_until(end);
      return;
    }
    std::this_thread::sleep_until(next->due);
    if (StillRegistered(next) && next->enabled) Fire(next);
  }
}

std::size_t TickEnabledTimers() {
  // A copy, because handlers may create or destroy timers while the loop walks it.
  const std::vector<TMessageTimer::Impl*> snapshot = t_timers;
  std::size_t ticked = 0;
  for (TMessageTimer::Impl* timer : snapshot) {
    if (!StillRegistered(timer) || !timer->enabled) continue;
    Fire(timer);
    ++ticked;
  }
  return ticked;
}

}  // namespace nc
