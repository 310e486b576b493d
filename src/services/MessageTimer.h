// A timer of the calling thread's message loop: it ticks only while that thread
// processes its messages, so a tick never interrupts a call in progress. On Windows a
// message-only window with a system timer; natively the thread's own loop is
// PumpMessages, which the host console and the tests run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace nc {

class TMessageTimer {
 public:
  using Handler = std::function<void()>;

  // Created disabled; the handler runs on the creating thread.
  TMessageTimer(std::uint32_t intervalMs, Handler onTick);
  ~TMessageTimer();
  TMessageTimer(const TMessageTimer&) = delete;
  TMessageTimer& operator=(const TMessageTimer&) = delete;

  // Enabling starts a new interval; enabling an enabled timer changes nothing.
  void SetEnabled(bool enabled);
  bool Enabled() const;
  std::uint32_t Interval() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Processes the calling thread's messages, timer ticks among them, for about the given
// time, then returns.
void PumpMessages(std::uint32_t milliseconds);

// One tick of every enabled timer of the calling thread, at once and in creation
// order, as if each interval had just run out; the number that ticked.
std::size_t TickEnabledTimers();

}  // namespace nc
