// The thread that owns a line: a pass every period, start to start (at once when a pass
// ran over), and between passes the jobs other threads hand it, in order, each caller
// waiting for its own. Nothing of the caller's thread is called from here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace nc {

class TLineWorker {
 public:
  // The pass looks at `stopping` between exchanges and ends early when it is set.
  using Pass = std::function<void(const std::atomic<bool>& stopping)>;
  using Job = std::function<void()>;

  // Unpaced: passes run only when asked for (RunPass), as tests want them.
  TLineWorker(std::uint32_t periodMs, Pass pass, bool paced = true);
  ~TLineWorker();
  TLineWorker(const TLineWorker&) = delete;
  TLineWorker& operator=(const TLineWorker&) = delete;

  // Ends the thread after the pass or job in progress; jobs not begun do not run.
  void Stop();
  bool Stopping() const;

  // Runs the job on the worker and waits for it; false when it did not run because the
  // worker stopped. An exception of the job reaches the caller. whileWaiting, when
  // given, is called over and over while the job runs (a dialog pumps its messages).
  bool Run(const Job& job, const std::function<void()>& whileWaiting = nullptr);
  // One pass at once, between whatever else is queued; false when stopped.
  bool RunPass();
  // Passes begun since the start.
  std::uint64_t Passes() const;

  struct Shared;

 private:
  void Loop();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace nc
