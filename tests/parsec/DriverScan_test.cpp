// The scan of the line through the driver: each address is a job of its own on the
// line's worker, so a polling pass runs between two of them.
#include <string>
#include <vector>

#include "DriverFixture.h"

namespace nc::test {
namespace {

using DriverScanTest = DriverTest;

std::vector<int> Addresses(const std::vector<TScanFound>& found) {
  std::vector<int> out;
  for (const TScanFound& f : found) out.push_back(f.address);
  return out;
}

TEST_F(DriverScanTest, APollingPassRunsBetweenTwoAddressesAndTheScanFindsEveryController) {
  InitAndOpen();
  ASSERT_EQ(Enable("2"), 0);
  sim::Line().InjectEvent(2, Event(64, 3, 20, 8, 0, 1, "0000ABCD"));
  sim::Line().Controller(4).status = 0x1000;
  sim::Line().ClearFrames();
  std::vector<TScanFound> found;
  int calls = 0;
  const std::int32_t code = driver->ScanLine(
      [&](int done, int total) {
        ++calls;
        EXPECT_EQ(total, 127);
        // Between addresses 49 and 50, as the worker's passes come.
        if (done == 50) {
          EXPECT_TRUE(Pass());
        }
        return true;
      },
      found);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(calls, 127);
  // The default line: controllers 1 to 5.
  ASSERT_EQ(Addresses(found), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(found[3].status.Flag12, 1);
  // The pass's polls of controller 2 (0xA1 to 0x82) lie between the status frames to
  // addresses 49 (0xB1) and 50 (0xB2), and the event was announced.
  const std::vector<std::string> frames = Frames();
  std::size_t at49 = 0, at50 = 0, firstPoll = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].rfind("2A B1 A0", 0) == 0) at49 = i;
    if (frames[i].rfind("2A B2 A0", 0) == 0) at50 = i;
    if (!firstPoll && frames[i].rfind("2A 82 A1", 0) == 0) firstPoll = i;
  }
  EXPECT_GT(firstPoll, at49);
  EXPECT_LT(firstPoll, at50);
  ASSERT_EQ(Announcements().size(), 1u);
  EXPECT_EQ(Announcements()[0].method, "DataEvent");
}

TEST_F(DriverScanTest, ACancelStopsTheScanAndTheDriverAnswersDone) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  sim::Line().ClearFrames();
  std::vector<TScanFound> found;
  EXPECT_EQ(driver->ScanLine([](int done, int) { return done < 3; }, found), 0);
  EXPECT_EQ(Addresses(found), (std::vector<int>{1, 2}));
  EXPECT_EQ(Frames().size(), 3u);
}

TEST_F(DriverScanTest, WithoutALineNothingIsAskedAndTheExchangeFails) {
  InitAndOpen();
  std::vector<TScanFound> found;
  int calls = 0;
  EXPECT_EQ(driver->ScanLine([&](int, int) { return ++calls, true; }, found), 11503);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(Frames().empty());
}

}  // namespace
}  // namespace nc::test
