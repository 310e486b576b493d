/*
 * Runs a line's periodic pass, and the jobs other threads queue, on one worker thread. Run pushes
 * a QueuedJob into the Shared deque and waits on the condition variable until the job is marked
 * done, either by the worker loop or by a pass serving jobs through ServeWaitingJobs or
 * PauseServingJobs. Stop marks every unstarted job done without running it. Callers hold Shared
 * through a shared_ptr, so it stays valid while they wait even if the worker goes.
 */
#include "services/LineWorker.h"

#include <chrono>
#include <deque>
#include <exception>

namespace nc {

namespace {
using Clock = std::chrono::steady_clock;

// done lets the caller stop waiting; ran tells whether the job actually ran, since Stop sets done
// alone.
struct QueuedJob {
  TLineWorker::Job job;
  bool done = false;
  bool ran = false;
  std::exception_ptr failure;
};
}  // namespace

// What the worker and its callers share; a caller keeps it while it waits, so that a
// worker destroyed meanwhile (the host released the object) leaves it valid.
struct TLineWorker::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<QueuedJob>> jobs;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> passes{0};
  std::uint32_t periodMs = 50;
  bool paced = true;
  Pass pass;
  bool inJob = false;  // the worker's own

  // Takes the first job and runs it with the mutex let go; the lock is held again after.
  void RunFirstJob(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<QueuedJob> job = jobs.front();
    jobs.pop_front();
    inJob = true;
    // The lock is released so that callers can queue more jobs, and Stop can set stopping, while
    // the job runs.
    lock.unlock();
    try {
      job->job();
    } catch (...) {
      job->failure = std::current_exception();
    }
    lock.lock();
    inJob = false;
    job->ran = true;
    job->done = true;
    changed.notify_all();
  }
};

TLineWorker::TLineWorker(std::uint32_t periodMs, Pass pass, bool paced) : shared_(std::make_shared<Shared>()) {
  shared_->periodMs = periodMs;
  shared_->paced = paced;
  shared_->pass = std::move(pass);
  thread_ = std::thread([this] { Loop(); });
}

TLineWorker::~TLineWorker() { Stop(); }

bool TLineWorker::Stopping() const { return shared_->stopping; }
std::uint64_t TLineWorker::Passes() const { return shared_->passes; }

void TLineWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  // When Stop is called on the worker itself, from a job or a pass, the join is skipped, since a
  // thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // Whoever still waits hears that its job will not run.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  for (const auto& job : shared_->jobs) job->done = true;
  shared_->jobs.clear();
  shared_->changed.notify_all();
}

void TLineWorker::Loop() {
  Shared& s = *shared_;
  Clock::time_point nextPass = Clock::now();
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.stopping) {
    if (!s.jobs.empty()) {
      s.RunFirstJob(lock);
      continue;
    }
    // Jobs come before passes. With periodMs 50 and a pass running from 0 ms to 70 ms, nextPass is
    // 50, already past, so the next pass starts at once.
    if (s.paced && Clock::now() >= nextPass) {
      const Clock::time_point start = Clock::now();
      lock.unlock();
      ++s.passes;
      s.pass(s.stopping);
      lock.lock();
      // Start to start: a pass that ran over is followed at once.
      nextPass = start + std::chrono::milliseconds(s.periodMs);
      continue;
    }
    if (s.paced)
      s.changed.wait_until(lock, nextPass);
    else
      s.changed.wait(lock);
  }
}

bool TLineWorker::Run(const Job& job, const std::function<void()>& whileWaiting) {
  const std::shared_ptr<Shared> shared = shared_;
  // On the worker the job runs inline; queuing it would wait on the very thread doing the waiting.
  if (std::this_thread::get_id() == thread_.get_id()) {
    job();
    return true;
  }
  auto queued = std::make_shared<QueuedJob>();
  queued->job = job;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->stopping) return false;
    shared->jobs.push_back(queued);
  }
  shared->changed.notify_all();
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (!queued->done) {
    if (!whileWaiting) {
      shared->changed.wait(lock);
      continue;
    }
    lock.unlock();
    whileWaiting();
    lock.lock();
    // Wakes every millisecond to call whileWaiting again, even when nothing notifies.
    shared->changed.wait_for(lock, std::chrono::milliseconds(1));
  }
  if (queued->failure) std::rethrow_exception(queued->failure);
  return queued->ran;
}

bool TLineWorker::ServeWaitingJobs() {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  // Inside a job the queue is left alone, so jobs do not nest.
  if (s.inJob) return !s.stopping;
  while (!s.stopping && !s.jobs.empty()) s.RunFirstJob(lock);
  return !s.stopping;
}

bool TLineWorker::PauseServingJobs(std::uint32_t ms) {
  Shared& s = *shared_;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.stopping) {
    if (!s.inJob && !s.jobs.empty()) {
      s.RunFirstJob(lock);
      continue;
    }
    if (s.changed.wait_until(lock, until) == std::cv_status::timeout) break;
  }
  return !s.stopping;
}

bool TLineWorker::JobsWaiting() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return !shared_->jobs.empty();
}

bool TLineWorker::RunPass() {
  const std::shared_ptr<Shared> shared = shared_;
  // Queued as an ordinary job, so the pass runs on the worker in order with other jobs and is
  // counted like a paced pass.
  return Run([shared] {
    ++shared->passes;
    shared->pass(shared->stopping);
  });
}

}  // namespace nc
