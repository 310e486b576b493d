// The host mailbox: jobs posted from another thread run on the owner's thread, in order,
// only when it processes its messages; a job may destroy its own mailbox.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "services/HostMailbox.h"
#include "services/MessageLoop.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace nc {
namespace {

TEST(HostMailbox, JobsFromAnotherThreadRunHereInOrderWhenMessagesAreProcessed) {
  THostMailbox mailbox;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i)
      mailbox.Post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
  });
  poster.join();
  // Nothing runs until this thread processes its messages.
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(DeliverPostedJobs(), 5u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(DeliverPostedJobs(), 0u);
}

TEST(HostMailbox, PumpingMessagesRunsWhatIsPostedMeanwhile) {
  THostMailbox mailbox;
  int ran = 0;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mailbox.Post([&] { ++ran; });
  });
  PumpMessages(200);
  poster.join();
  EXPECT_EQ(ran, 1);
}

TEST(HostMailbox, AJobMayDestroyItsMailboxAndTheRestIsDropped) {
  auto mailbox = std::make_unique<THostMailbox>();
  THostMailbox other;
  std::vector<std::string> ran;
  mailbox->Post([&] {
    ran.push_back("first");
    mailbox.reset();
  });
  mailbox->Post([&] { ran.push_back("dropped"); });
  other.Post([&] { ran.push_back("other"); });
  DeliverPostedJobs();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "other"}));
}


// More jobs than a thread's message queue takes posts (ten thousand on Windows): none is
// stranded, and they still run in order.
TEST(HostMailbox, MoreJobsThanTheQueueTakesAllRunInOrder) {
  THostMailbox mailbox;
  constexpr int kJobs = 25000;
  std::vector<int> order;
  order.reserve(kJobs);
  std::thread poster([&] {
    for (int i = 0; i < kJobs; ++i) mailbox.Post([&order, i] { order.push_back(i); });
  });
  poster.join();
  EXPECT_EQ(DeliverPostedJobs(), std::size_t(kJobs));
  ASSERT_EQ(order.size(), std::size_t(kJobs));
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(order[i], i);
  // Posted after the queue emptied: a new message carries it.
  mailbox.Post([&order] { order.push_back(-1); });
  EXPECT_EQ(DeliverPostedJobs(), 1u);
  EXPECT_EQ(order.back(), -1);
}

#ifdef _WIN32
// The driver's own message pump (a dialog waiting for the line) meets the host's quit:
// it stops and leaves the quit in the queue for the host's loop.
TEST(MessageLoop, AQuitMetWhilePumpingIsLeftForTheHost) {
  THostMailbox mailbox;
  int ran = 0;
  mailbox.Post([&] { ++ran; });
  PostQuitMessage(7);
  EXPECT_FALSE(PumpMessages(50));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  // Nothing else was lost on the way.
  EXPECT_TRUE(PumpMessages(10));
  EXPECT_EQ(ran, 1);
}
#endif

}  // namespace
}  // namespace nc
