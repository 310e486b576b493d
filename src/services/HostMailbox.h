// Work handed from another thread to the thread that made the mailbox: it runs there,
// in the order posted, whenever that thread processes its messages (never inside a call
// the thread is busy with). On Windows a message-only window; natively the thread's own
// loop, PumpMessages or DeliverPostedJobs, which the host console and the tests run
// (natively the mailbox lives beside the loop in MessageLoop_posix.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace nc {

class THostMailbox {
 public:
  using Job = std::function<void()>;

  // Belongs to the calling thread.
  THostMailbox();
  // On the owning thread; what was posted and has not run is dropped. A job may
  // destroy its own mailbox.
  ~THostMailbox();
  THostMailbox(const THostMailbox&) = delete;
  THostMailbox& operator=(const THostMailbox&) = delete;

  // From any thread.
  void Post(Job job);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs what has been posted to the calling thread's mailboxes, without waiting; the
// number of jobs run.
std::size_t DeliverPostedJobs();

}  // namespace nc
