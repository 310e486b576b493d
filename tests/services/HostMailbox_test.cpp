// The host mailbox: jobs posted from another thread run on the owner's thread, in order,
// only when it processes its messages; a job may destroy its own mailbox.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "services/HostMailbox.h"
#include "services/MessageLoop.h"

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

}  // namespace
}  // namespace nc
