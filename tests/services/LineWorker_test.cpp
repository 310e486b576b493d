// The line worker: jobs run on its own thread, in order, between passes, each caller
// waiting for its own; stopping ends the thread after the work in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/LineWorker.h"

namespace nc {
namespace {

// What ran, in order, from any thread.
class Journal {
 public:
  // Notes arrive from the worker thread and the test thread, so every access takes the mutex;
  // Entries returns a copy made under it.
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(what);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

TEST(LineWorker, JobsRunOnTheWorkerInOrderAndReturnTheirResults) {
  Journal journal;
  std::thread::id passThread;
  // The worker gets 50, a pass that receives the stopping flag, and a flag that is false here; the
  // test then starts a pass itself through RunPass, and passThread records where passes run.
  TLineWorker worker(50, [&](const std::atomic<bool>&) { passThread = std::this_thread::get_id(); }, false);
  std::vector<std::thread::id> jobThreads;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(worker.Run([&, i] {
      jobThreads.push_back(std::this_thread::get_id());
      journal.Note("job " + std::to_string(i));
    }));
  // Each Run waits for its job, so all three jobs have run before this pass, and Passes reports
  // only this one.
  ASSERT_TRUE(worker.RunPass());
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"job 0", "job 1", "job 2"}));
  ASSERT_EQ(jobThreads.size(), 3u);
  for (const auto& id : jobThreads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, passThread);
  }
  EXPECT_EQ(worker.Passes(), 1u);
}

TEST(LineWorker, AJobHandedOverDuringAPassRunsAfterIt) {
  Journal journal;
  std::atomic<bool> inPass{false};
  std::atomic<bool> release{false};
  TLineWorker worker(
      50,
      [&](const std::atomic<bool>&) {
        // exchange returns the previous value, so only the first pass sees false; later passes
        // return without notes.
        if (inPass.exchange(true)) return;  // only the first pass is watched
        journal.Note("pass begins");
        while (!release) std::this_thread::yield();
        journal.Note("pass ends");
      },
      true);
  while (!inPass) std::this_thread::yield();
  // The test thread is blocked inside Run while this thread ends the pass 20 ms later, so the job
  // is handed over during a pass.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  ASSERT_TRUE(worker.Run([&] { journal.Note("job"); }));
  releaser.join();
  const auto entries = journal.Entries();
  // Later passes add no entries, so the first three show that the job waited for the watched pass
  // to end.
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0], "pass begins");
  EXPECT_EQ(entries[1], "pass ends");
  EXPECT_EQ(entries[2], "job");
}

TEST(LineWorker, AJobsExceptionReachesItsCaller) {
  TLineWorker worker(50, [](const std::atomic<bool>&) {}, false);
  // The job throws on the worker thread, and Run rethrows it on the caller's.
  EXPECT_THROW(worker.Run([] { throw std::runtime_error("line fault"); }), std::runtime_error);
  // The worker goes on.
  int ran = 0;
  EXPECT_TRUE(worker.Run([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST(LineWorker, StopWaitsForThePassInProgressAndRefusesLaterJobs) {
  std::atomic<bool> inPass{false};
  std::atomic<int> exchangesDone{0};
  TLineWorker worker(
      50,
      [&](const std::atomic<bool>& stopping) {
        inPass = true;
        // Ten "exchanges", the pass looking at the flag between them.
        for (int i = 0; i < 10 && !stopping; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          ++exchangesDone;
        }
      },
      true);
  while (!inPass) std::this_thread::yield();
  // Stop returns once the pass has seen the stopping flag; if an exchange were still going,
  // exchangesDone would grow during the 10 ms wait.
  worker.Stop();
  const int done = exchangesDone;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(exchangesDone, done);
  EXPECT_TRUE(worker.Stopping());
  bool ran = false;
  // After Stop, Run returns false without running the job.
  EXPECT_FALSE(worker.Run([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(LineWorker, AWaitingCallerMayProcessItsOwnWorkMeanwhile) {
  std::atomic<bool> release{false};
  TLineWorker worker(50, [](const std::atomic<bool>&) {}, false);
  int rounds = 0;
  // The second callable runs on the caller's thread while it waits; the job spins until the third
  // round sets release, so Run returns only after at least three rounds.
  const bool ran = worker.Run([&] { while (!release) std::this_thread::yield(); },
                              [&] {
                                // The caller's thread stays its own: here a dialog pumps.
                                if (++rounds == 3) release = true;
                              });
  EXPECT_TRUE(ran);
  EXPECT_GE(rounds, 3);
}

}  // namespace
}  // namespace nc
