// The thread that owns a line: a pass every period, start to start (at once when a pass
// ran over), and the jobs other threads hand it, in order, each caller waiting for its
// own: between passes, and inside a pass wherever it offers them the line (between two
// exchanges). Nothing of the caller's thread is called from here.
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

  // On the worker, inside a pass: runs the jobs that wait, and those that come while
  // they run; nothing inside a job. False when the worker is stopping.
  bool ServeWaitingJobs();
  // On the worker, inside a pass: waits up to ms, running the jobs that come meanwhile;
  // ends at once when the worker is stopping (then false).
  bool PauseServingJobs(std::uint32_t ms);
  // Whether a job waits to run.
  bool JobsWaiting() const;
  // Whether the caller is the worker's own thread.
  bool OnWorker() const { return std::this_thread::get_id() == thread_.get_id(); }

  struct Shared;

 private:
  void Loop();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace nc
