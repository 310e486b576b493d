// The scan of the line's addresses on the simulated line in timing mode: which addresses
// it lists, what it costs on the line's clock (worked by hand from 9600 baud 8N1, the
// controller's 1 ms turn-round and the short first-byte wait), and that it can be
// stopped.
#include "link/LineScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LineFixture.h"

namespace nc::test {
namespace {

namespace sim = nc::sim;

constexpr std::int64_t kMsNs = 1000000;
// A status exchange: 6 bytes out, the turn-round, 8 bytes back; the last one is the end
// byte, which the adapter hands over the moment it lands.
constexpr std::int64_t kStatusExchangeNs = sim::WireNs(6) + sim::kTurnRoundNs + sim::WireNs(8);

class LineScanTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    lineClock.now = 2000 * kMsNs;
  }
  void Load(const std::string& scenario) {
    std::string error;
    ASSERT_TRUE(sim::Line().LoadScenario("adapter SIM00001\ntiming on\n" + scenario, error)) << error;
    sim::Line().SetClock(&lineClock);
  }
  static std::vector<int> Addresses(const std::vector<TScanFound>& found) {
    std::vector<int> out;
    for (const TScanFound& f : found) out.push_back(f.address);
    return out;
  }
  // The addresses the frames went to, in order, from the frames' own address byte.
  std::vector<int> FrameAddresses() const {
    std::vector<int> out;
    for (const auto& f : sim::Line().Frames()) out.push_back(f.at(1) - 0x80);
    return out;
  }
};

TEST_F(LineScanTest, ListsTheAnsweringControllersWithTheirStatusInShortWaitsForTheSilentOnes) {
  Load("controller 1\nstatus 2 3004\nstatus 3 0008\nstatus 126 2000\n");
  T485Protocol& line = Opened();
  const std::int64_t start = lineClock.now;
  std::vector<TScanFound> found;
  EXPECT_TRUE(ScanLine(line, found));
  EXPECT_EQ(Addresses(found), (std::vector<int>{1, 2, 3, 126}));
  // 123 silent addresses cost the short wait each, counted from the write's return
  // (which is at once); the 4 that answer, their exchange on the wire.
  EXPECT_EQ(lineClock.now - start, 123 * std::int64_t{kScanFirstByteMs} * kMsNs + 4 * kStatusExchangeNs);
  // Every address asked once, in order, with the status command; none broadcast.
  std::vector<int> expected;
  for (int a = 0; a <= 126; ++a) expected.push_back(a);
  EXPECT_EQ(FrameAddresses(), expected);
  for (const auto& f : sim::Line().Frames()) EXPECT_EQ(f.at(2), 0xA0);
  // The status as the status word gives it: 0x3004 has bits 2, 12 and 13; 0x0008 bit
  // 3; 0x2000 bit 13; controller 1 none.
  ASSERT_EQ(found.size(), 4u);
  const std::uint8_t flags[4][4] = {{1, 0, 0, 0}, {2, 1, 1, 1}, {3, 1, 0, 0}, {126, 0, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].status.Address, flags[i][0]);
    EXPECT_EQ(found[i].status.Flag23, flags[i][1]);
    EXPECT_EQ(found[i].status.Flag12, flags[i][2]);
    EXPECT_EQ(found[i].status.Flag13, flags[i][3]);
  }
}

TEST_F(LineScanTest, AnEmptyLineCostsTheShortWaitAtEveryAddress) {
  Load("");
  T485Protocol& line = Opened();
  const std::int64_t start = lineClock.now;
  std::vector<TScanFound> found;
  EXPECT_TRUE(ScanLine(line, found));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(lineClock.now - start, 127 * std::int64_t{kScanFirstByteMs} * kMsNs);
  EXPECT_EQ(sim::Line().Frames().size(), 127u);
}

TEST_F(LineScanTest, AReplyBegunWithinTheShortWaitIsReadToTheFullDeadline) {
  // Controller 4's first byte lands at 6.25 + 1 + 12 + 1.04 ms and is handed over by the
  // next 2 ms tick, within the short wait; its last byte lands at 6.25 + 1 + 12 + 8.33 =
  // 27.58 ms, after it.
  Load("status 4 0004\nlate 4 12\n");
  T485Protocol& line = Opened();
  std::vector<TScanFound> found;
  EXPECT_TRUE(ScanLine(line, found));
  ASSERT_EQ(Addresses(found), (std::vector<int>{4}));
  EXPECT_EQ(found[0].status.Flag23, 1);
  // Found at the first ask.
  EXPECT_EQ(sim::Line().Frames().size(), 127u);
}

// A controller whose reply begins after the short wait (here 6.25 + 1 + 30 + 1.04 ms from
// the write) is taken for silent, but its reply lands while the next address is asked:
// it is asked again after the sweep, with the full deadline, and listed. Its slowness is
// the line's (a long cable, a server's buffering), not noise: it must not be lost.
TEST_F(LineScanTest, AnAddressWhoseReplyCameAfterTheShortWaitIsAskedAgainAtTheEnd) {
  Load("status 7 1000\nlate 7 30\ncontroller 9\n");
  T485Protocol& line = Opened();
  std::vector<TScanFound> found;
  EXPECT_TRUE(ScanLine(line, found));
  ASSERT_EQ(Addresses(found), (std::vector<int>{7, 9}));
  EXPECT_EQ(found[0].status.Flag12, 1);
  std::vector<int> expected;
  for (int a = 0; a <= 126; ++a) expected.push_back(a);
  expected.push_back(7);
  EXPECT_EQ(FrameAddresses(), expected);
}

struct GarbageCase {
  const char* name;
  const char* reply;  // controller 5's first answer
};

TEST_F(LineScanTest, AControllerWhoseFirstReplyIsUnusableIsAskedAgainWithTheFullDeadline) {
  const GarbageCase cases[] = {
      {"a status reply with a wrong check", "2A 85 A0 B0 84 30 30 40"},
      {"noise", "55 AA 55"},
      {"an acknowledgement in place of the status", "2A 85 A0 30 46 40"},
  };
  for (const GarbageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Load(std::string("status 5 1000\nreply 5 ") + c.reply + "\n");
    T485Protocol& line = Opened();
    // The second answer comes 30 ms late: after the short wait, within the full one.
    bool delayed = false;
    line.SetRejectNotice([&delayed](std::uint8_t address, const Bytes&) {
      if (address == 5) {
        sim::Line().Controller(5).extraDelayMs = 30;
        delayed = true;
      }
    });
    std::vector<TScanFound> found;
    EXPECT_TRUE(ScanLine(line, found));
    ASSERT_EQ(Addresses(found), (std::vector<int>{5}));
    EXPECT_EQ(found[0].status.Flag12, 1);
    const std::vector<int> frames = FrameAddresses();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), 5), 2);
    EXPECT_EQ(frames.size(), 128u);
    EXPECT_TRUE(delayed);
    sim::Line().Controller(5).extraDelayMs = 0;
  }
}

TEST_F(LineScanTest, ReportsProgressAfterEveryAddress) {
  Load("controller 7\n");
  T485Protocol& line = Opened();
  std::vector<std::pair<int, int>> calls;
  std::vector<TScanFound> found;
  EXPECT_TRUE(ScanLine(line, found, [&](int done, int total) {
    calls.emplace_back(done, total);
    return true;
  }));
  ASSERT_EQ(calls.size(), 127u);
  for (int i = 0; i < 127; ++i) EXPECT_EQ(calls[i], std::make_pair(i + 1, 127));
  EXPECT_EQ(Addresses(found), (std::vector<int>{7}));
}

TEST_F(LineScanTest, ACancelStopsBeforeTheNextAddress) {
  Load("controller 3\ncontroller 12\n");
  T485Protocol& line = Opened();
  std::vector<TScanFound> found;
  int calls = 0;
  EXPECT_FALSE(ScanLine(line, found, [&](int done, int) {
    ++calls;
    return done < 11;  // stop once 0 to 10 are done
  }));
  EXPECT_EQ(calls, 11);
  std::vector<int> expected;
  for (int a = 0; a <= 10; ++a) expected.push_back(a);
  EXPECT_EQ(FrameAddresses(), expected);
  EXPECT_EQ(Addresses(found), (std::vector<int>{3}));
}

TEST_F(LineScanTest, AClosedLineFindsNothing) {
  Load("controller 1\n");
  std::vector<TScanFound> found;
  EXPECT_TRUE(ScanLine(Protocol(), found));
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(sim::Line().Frames().empty());
}

}  // namespace
}  // namespace nc::test
