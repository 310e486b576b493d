// The Parsec driver reading and writing a controller's configuration, and the link the
// dialogs open for it.
#include <filesystem>
#include <fstream>
#include <thread>

#include "automation/ValueText.h"
#include "DriverFixture.h"
#include "automation/TextConversion.h"
#include "automation/ResultCodes.h"
#include "event_store/EventBuffer.h"
#include "services/MessageLoop.h"

namespace nc::test {
namespace {

TEST_F(DriverTest, ConfigurationPartsAreJoinedInCodeOrderWhateverTheirArrival) {
  InitAndOpen();
  ASSERT_EQ(Enable("8"), 0);
  sim::SimController& c = sim::Line().Controller(8);
  c.scripted.push_back(sim::MakeFrame(8, 0xEF, {}));
  c.scripted.push_back(EventReply(8, 0x5B, "22222222"));
  c.scripted.push_back(EventReply(8, 0x5A, "11111111"));
  c.scripted.push_back(EventReply(8, 64, "0000ABCD"));  // an ordinary event meanwhile
  c.scripted.push_back(EventReply(8, 0x5C, "33333333"));
  std::string text = "old";
  EXPECT_EQ(driver->ReadConfiguration(8, text), 0);
  DeliverPostedJobs();  // what the read met on the way is announced here
  EXPECT_EQ(text, "111111112222222233333333");
  // The ordinary event went the usual way.
  ASSERT_EQ(Announcements().size(), 1u);
  EXPECT_EQ(Announcements()[0].args[1].ToText(), "Entrance");
}

TEST_F(DriverTest, ConfigurationFromTheSimulatedControllerBlock) {
  InitAndOpen();
  ASSERT_EQ(Enable("2"), 0);
  sim::Line().Controller(2).config = {0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x85, 0x81, 0x82, 0x83, 0x80, 0x80};
  std::string text;
  ASSERT_EQ(driver->ReadConfiguration(2, text), 0);
  EXPECT_EQ(text, "8A8B8C8D8E8F858182838080");
}

TEST_F(DriverTest, ConfigurationWithoutItsLastPartTimesOutAfterTwentySeconds) {
  InitAndOpen();
  ASSERT_EQ(Enable("8"), 0);
  sim::SimController& c = sim::Line().Controller(8);
  c.scripted.push_back(sim::MakeFrame(8, 0xEF, {}));
  c.scripted.push_back(EventReply(8, 0x5A, "11111111"));
  c.scripted.push_back(EventReply(8, 0x5B, "22222222"));
  sim::Line().ClearFrames();
  clock.step = 100;
  clock.readings = 0;
  std::string text = "old";
  EXPECT_EQ(driver->ReadConfiguration(8, text), 11505);
  EXPECT_EQ(text, "");
  // The request, then polls of that controller all the while, pass after pass.
  const auto frames = Frames();
  ASSERT_GT(frames.size(), 10u);
  EXPECT_EQ(frames[0].substr(0, 8), "2A 88 EF");
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].substr(0, 8), "2A 88 A1") << i;
  EXPECT_GT(clock.ticks, 20000u);
  // A silent controller refuses the request itself.
  sim::Line().Controller(9).silent = true;
  EXPECT_EQ(driver->ReadConfiguration(9, text), 11503);
}

// The dialogs read and write one controller with the link alone: no list, no polling,
// and the library given back with the link.
TEST_F(DriverTest, TheConfigurationLinkNeedsNoListAndPollsNothing) {
  InitAndOpen();
  sim::Line().Controller(2).config = {0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x85, 0x81, 0x82, 0x83, 0x80, 0x80};
  std::string error, text;
  ASSERT_EQ(driver->OpenConfigurationLink(error), 0) << error;
  EXPECT_FALSE(driver->Connected());
  EXPECT_EQ(loads, 1);
  sim::Line().ClearFrames();
  Pass();
  EXPECT_TRUE(Frames().empty());
  ASSERT_EQ(driver->ReadConfiguration(2, text), 0);
  EXPECT_EQ(text, "8A8B8C8D8E8F858182838080");
  EXPECT_EQ(driver->SendConfiguration(2, std::string(10, '\x80')), 0);
  for (const std::string& frame : Frames()) EXPECT_EQ(frame.substr(0, 6), "2A 82 ") << frame;
  EXPECT_EQ(Frames().back().substr(0, 39), "2A 82 84 80 80 80 80 80 80 80 80 80 80 ");
  driver->CloseConfigurationLink();
  EXPECT_EQ(unloads, 1);
  EXPECT_FALSE(driver->Connected());
}

// A driver the host connected keeps its link and its polling.
TEST_F(DriverTest, TheConfigurationLinkLeavesAConnectedDriverPolling) {
  InitAndOpen();
  ASSERT_EQ(Enable("2"), 0);
  std::string error;
  EXPECT_EQ(driver->OpenConfigurationLink(error), 0);
  driver->CloseConfigurationLink();
  EXPECT_TRUE(driver->Connected());
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(unloads, 0);
  sim::Line().ClearFrames();
  ASSERT_TRUE(Pass());
  ASSERT_FALSE(Frames().empty());
  EXPECT_EQ(Frames().front().substr(0, 8), "2A 82 A1");
}

// Without the library there is no link, and nothing is held afterwards.
TEST_F(DriverTest, TheConfigurationLinkWithoutTheLibrary) {
  InitAndOpen();
  libraryPresent = false;
  std::string error;
  EXPECT_EQ(driver->OpenConfigurationLink(error), 11502);
  EXPECT_FALSE(error.empty());
  driver->CloseConfigurationLink();
  EXPECT_EQ(unloads, 0);
  EXPECT_FALSE(driver->Polling());
}

}  // namespace
}  // namespace nc::test
