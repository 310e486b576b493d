#include "services/MessageLoop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "services/HostMailbox.h"

namespace nc {

using Clock = std::chrono::steady_clock;

namespace {

// What other threads posted to this thread's mailboxes, in posting order. Shared with
// the mailboxes, which post from other threads.
struct ThreadPosts {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::pair<THostMailbox::Impl*, THostMailbox::Job>> queue;
};

std::shared_ptr<ThreadPosts>& ThisThreadPosts() {
  thread_local std::shared_ptr<ThreadPosts> posts = std::make_shared<ThreadPosts>();
  return posts;
}

// The thread's live mailboxes: a job of one that is gone never runs.
thread_local std::vector<THostMailbox::Impl*> t_mailboxes;

std::size_t RunPosted() {
  const std::shared_ptr<ThreadPosts> posts = ThisThreadPosts();
  std::size_t ran = 0;
  for (;;) {
    std::pair<THostMailbox::Impl*, THostMailbox::Job> next;
    {
      std::lock_guard<std::mutex> lock(posts->mutex);
      if (posts->queue.empty()) return ran;
      next = std::move(posts->queue.front());
      posts->queue.pop_front();
    }
    if (std::find(t_mailboxes.begin(), t_mailboxes.end(), next.first) == t_mailboxes.end()) continue;
    // The job may destroy its own mailbox, or the object that holds it.
    next.second();
    ++ran;
  }
}

// Waits until the deadline or until something is posted.
void WaitForPosts(Clock::time_point until) {
  const std::shared_ptr<ThreadPosts> posts = ThisThreadPosts();
  std::unique_lock<std::mutex> lock(posts->mutex);
  posts->posted.wait_until(lock, until, [&] { return !posts->queue.empty(); });
}

}  // namespace

struct THostMailbox::Impl {
  std::shared_ptr<ThreadPosts> posts;
};

THostMailbox::THostMailbox() : impl_(std::make_unique<Impl>()) {
  impl_->posts = ThisThreadPosts();
  t_mailboxes.push_back(impl_.get());
}

THostMailbox::~THostMailbox() {
  t_mailboxes.erase(std::remove(t_mailboxes.begin(), t_mailboxes.end(), impl_.get()), t_mailboxes.end());
  std::lock_guard<std::mutex> lock(impl_->posts->mutex);
  auto& queue = impl_->posts->queue;
  queue.erase(std::remove_if(queue.begin(), queue.end(), [this](const auto& p) { return p.first == impl_.get(); }),
              queue.end());
}

void THostMailbox::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(impl_->posts->mutex);
    impl_->posts->queue.emplace_back(impl_.get(), std::move(job));
  }
  impl_->posts->posted.notify_all();
}

std::size_t DeliverPostedJobs() { return RunPosted(); }

bool PumpMessages(std::uint32_t milliseconds) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    RunPosted();
    if (Clock::now() >= end) return true;
    WaitForPosts(end);
  }
}

}  // namespace nc
