// The line through a serial device server: the frame protocol over a TCP link to a
// converter that relays to the simulated controllers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <memory>
#include <string>

#include "SimLine.h"
#include "support/SimServer_posix.h"
#include "link/TcpLink.h"
#include "link/ControllerProtocol.h"
#include "support/TestClocks.h"

namespace nc::test {
namespace {

// A port that was just free, and is closed again: connecting there is refused.
std::uint16_t ClosedPort() {
  SimServer gone;
  return gone.Port();
}

class TcpLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim::Line().LoadScenario(
        "adapter TCP00001\n"
        "controller 5\n"
        "event 5 2 03-24 14:05:09 0012AB34\n"
        "event 5 2 03-24 14:06:10 0012AB35\n",
        error))
        << error;
    sim::Line().SetTiming(false);
    sim::Line().SetLogFile("");
  }
  // The link's back-off runs on this clock; replies are waited for in real time.
  std::unique_ptr<TTcpLink> Link(std::uint16_t port, const char* host = "127.0.0.1") {
    TServerEndpoint endpoint;
    EXPECT_TRUE(ParseServerEndpoint(host, std::to_string(port), endpoint));
    return std::make_unique<TTcpLink>(endpoint, backoffClock);
  }
  // A protocol whose line is that link; the link stays reachable through the pointer.
  T485Protocol& Protocol(std::unique_ptr<TTcpLink> link) {
    linkView = link.get();
    protocol = std::make_unique<T485Protocol>(sim::LineFunctions(), eventClock);
    protocol->Open(std::move(link));
    return *protocol;
  }

  // Until the background attempt has its outcome (taken by the link's next look).
  bool WaitForAttempt() {
    for (int i = 0; i < 500 && linkView->Reconnecting(); ++i) {
      if (linkView->Ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !linkView->Reconnecting();
  }

  FakeClock backoffClock;
  FakeClock eventClock;
  TTcpLink* linkView = nullptr;
  std::unique_ptr<T485Protocol> protocol;
};

TEST_F(TcpLineTest, EventsArriveThroughTheServerAsOnTheUsbLink) {
  SimServer server;
  eventClock.now = EncodeDateTime(2013, 3, 24, 15, 0, 0);
  T485Protocol& line = Protocol(Link(server.Port()));
  ASSERT_TRUE(linkView->Connected());
  int code = 0;
  std::string card;
  TDateTime time = 0;
  ASSERT_TRUE(line.ReadEvent(5, code, card, time));
  EXPECT_EQ(code, 2);
  EXPECT_EQ(card, "0012AB34");
  EXPECT_EQ(time, EncodeDateTime(2013, 3, 24, 14, 5, 9));
  ASSERT_TRUE(line.ReadEvent(5, code, card, time));
  EXPECT_EQ(card, "0012AB35");
  EXPECT_FALSE(line.ReadEvent(5, code, card, time));  // none left
  EXPECT_EQ(server.AcceptedSettled(), 1);
}

TEST_F(TcpLineTest, AReplyThatComesByteByByteIsReadWhole) {
  SimServer server;
  server.SetBehaviour(SimServer::Behaviour::ByteByByte);
  T485Protocol& line = Protocol(Link(server.Port()));
  TCtrlStatusBytes status;
  ASSERT_TRUE(line.ReadStatus(5, status));
  EXPECT_EQ(status.Address, 5);
}

TEST_F(TcpLineTest, BytesWaitingBeforeTheFrameBelongToNoReply) {
  SimServer server;
  // Noise that looks like the start of a frame, there before the first write.
  server.SendOnConnect({0x2A, 0x85, 0xA1});
  T485Protocol& line = Protocol(Link(server.Port()));
  ASSERT_EQ(server.AcceptedSettled(), 1);  // the noise is sent on accepting
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int code = 0;
  std::string card;
  TDateTime time = 0;
  ASSERT_TRUE(line.ReadEvent(5, code, card, time));
  EXPECT_EQ(card, "0012AB34");
  EXPECT_EQ(line.RejectedReplies(5), 0u);
}

TEST_F(TcpLineTest, AServerThatNeverAnswersGivesASilentExchangeAndKeepsTheConnection) {
  SimServer server;
  server.SetBehaviour(SimServer::Behaviour::Mute);
  T485Protocol& line = Protocol(Link(server.Port()));
  TCtrlStatusBytes status;
  EXPECT_FALSE(line.ReadStatus(5, status));
  EXPECT_EQ(line.LastOutcome(), TReplyOutcome::Silent);
  EXPECT_TRUE(linkView->Connected());
}

TEST_F(TcpLineTest, APeerThatAnswersGarbageGivesNoReplyAndTheNextFrameStartsClean) {
  SimServer server;
  server.SetBehaviour(SimServer::Behaviour::Garbage);
  T485Protocol& line = Protocol(Link(server.Port()));
  TCtrlStatusBytes status;
  EXPECT_FALSE(line.ReadStatus(5, status));
  EXPECT_EQ(line.LastOutcome(), TReplyOutcome::Rejected);
  EXPECT_EQ(line.RejectedReplies(5), 1u);
  // The rest of the noise is dropped before the next frame; a good answer counts.
  server.SetBehaviour(SimServer::Behaviour::Relay);
  EXPECT_TRUE(line.ReadStatus(5, status));
  EXPECT_EQ(status.Address, 5);
  EXPECT_TRUE(linkView->Connected());
}

TEST_F(TcpLineTest, ARefusedConnectionFailsEveryExchange) {
  const std::uint16_t closedPort = ClosedPort();
  T485Protocol& line = Protocol(Link(closedPort));
  EXPECT_FALSE(linkView->Connected());
  TCtrlStatusBytes status;
  EXPECT_FALSE(line.ReadStatus(5, status));
}

TEST_F(TcpLineTest, ADropFailsTheExchangeAndTheLinkReconnectsAfterItsBackOff) {
  SimServer server;
  T485Protocol& line = Protocol(Link(server.Port()));
  int code = 0;
  std::string card;
  TDateTime time = 0;
  ASSERT_TRUE(line.ReadEvent(5, code, card, time));
  server.DropClient();
  // The drop is seen at the next exchange: no event, and the second one stays unread.
  EXPECT_FALSE(line.ReadEvent(5, code, card, time));
  EXPECT_FALSE(linkView->Connected());
  // Within the first second nothing is tried.
  backoffClock.ticks += 999;
  EXPECT_FALSE(line.ReadEvent(5, code, card, time));
  EXPECT_FALSE(linkView->Reconnecting());
  EXPECT_EQ(server.AcceptedSettled(), 1);
  // Then an attempt starts in the background: the exchange that found the link down
  // fails at once, and the link is ready once the attempt has its connection.
  backoffClock.ticks += 1;
  EXPECT_FALSE(line.ReadEvent(5, code, card, time));
  EXPECT_TRUE(linkView->Reconnecting());
  ASSERT_TRUE(WaitForAttempt());
  EXPECT_TRUE(linkView->Ready());
  ASSERT_TRUE(line.ReadEvent(5, code, card, time));
  EXPECT_EQ(card, "0012AB35");
  EXPECT_EQ(server.AcceptedSettled(), 2);
  EXPECT_EQ(linkView->Connections(), 2u);
}

TEST_F(TcpLineTest, FailedAttemptsWaitTwiceAsLongEachTimeUpToThirtySeconds) {
  const std::uint16_t closedPort = ClosedPort();
  T485Protocol& line = Protocol(Link(closedPort));
  EXPECT_EQ(linkView->Attempts(), 1u);  // the one when the link was made
  TCtrlStatusBytes status;
  const std::uint32_t waits[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  std::uint32_t attempts = 1;
  for (std::uint32_t wait : waits) {
    backoffClock.ticks += wait - 1;
    EXPECT_FALSE(line.ReadStatus(5, status));
    EXPECT_EQ(linkView->Attempts(), attempts) << "tried before " << wait << " ms had passed";
    backoffClock.ticks += 1;
    EXPECT_FALSE(line.ReadStatus(5, status));
    EXPECT_EQ(linkView->Attempts(), ++attempts) << "not tried after " << wait << " ms";
    // The refusal comes back in the background; the next look takes it.
    ASSERT_TRUE(WaitForAttempt());
  }
}

// The reply reaches the socket while the thread is held up past the deadline.
TEST_F(TcpLineTest, AReplyThatCameWhileTheThreadWasHeldUpIsStillRead) {
  SimServer server;
  HeldUpClock late(50);
  auto link = Link(server.Port());
  linkView = link.get();
  protocol = std::make_unique<T485Protocol>(sim::LineFunctions(), eventClock, nullptr, &late);
  protocol->Open(std::move(link));
  int code = 0;
  std::string card;
  TDateTime time = 0;
  ASSERT_TRUE(protocol->ReadEvent(5, code, card, time));
  EXPECT_EQ(card, "0012AB34");
}

// The reply allowance worked by hand: four times the smoothed round trip (7/8 the old,
// 1/8 the new; the first sample taken whole), at least 40 ms and at most 1 s, and the
// most until a reply has been timed.
TEST(RoundTripAllowance, FollowsTheSmoothedRoundTripWithinItsBounds) {
  struct AllowanceCase {
    const char* name;
    std::vector<std::uint32_t> samples;
    std::uint32_t allowanceMs;
  };
  const AllowanceCase cases[] = {
      {"none yet", {}, 1000},
      {"fast replies", {2, 2, 2, 2}, 40},                  // 4 x 2 = 8, below the floor
      {"one 150 ms round trip", {150}, 600},               // 4 x 150
      {"150 ms throughout", std::vector<std::uint32_t>(10, 150), 600},
      {"fast, then 150 ms", {20, 150}, 145},               // 7/8 x 20 + 150/8 = 36.25; x 4
      {"150 ms, then fast", {150, 20}, 535},               // 7/8 x 150 + 20/8 = 133.75; x 4
      {"fast, then 400 ms", {2, 400}, 207},                // 1.75 + 50 = 51.75; x 4
      {"a huge one", {5000}, 1000},                        // 20 s, capped
      // 5000 x (7/8)^8 = 1718 ms and a little: still capped.
      {"eight fast ones after a huge one", {5000, 2, 2, 2, 2, 2, 2, 2, 2}, 1000},
  };
  for (const AllowanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRoundTripAllowance allowance;
    for (std::uint32_t sample : c.samples) allowance.Sample(sample);
    EXPECT_EQ(allowance.AllowanceMs(), c.allowanceMs);
  }
  // A sample counts for 10 s at most: 30 fast ones after a minute's sample the smoothed
  // trip is down to 10000 x (7/8)^30 = 182 ms and a little of the 2 ms ones.
  TRoundTripAllowance allowance;
  allowance.Sample(60000);
  for (int i = 0; i < 30; ++i) allowance.Sample(2);
  // x 4: about 730.
  EXPECT_GT(allowance.AllowanceMs(), 700u);
  EXPECT_LT(allowance.AllowanceMs(), 760u);
}

// A reply's first byte, where only a short wait is wanted (the scan): before any reply
// has been timed, four times the connection's set-up (one network round trip) within
// 40 ms..1 s, not the 1 s the full deadline allows; once a reply is timed, the same as
// the deadline's allowance.
TEST(RoundTripAllowance, AFirstByteIsWaitedForFourConnectTimesUntilAReplyIsTimed) {
  struct FirstByteCase {
    const char* name;
    int connectMs;  // -1: not timed
    std::vector<std::uint32_t> samples;
    std::uint32_t firstByteMs;
  };
  const FirstByteCase cases[] = {
      {"nothing known", -1, {}, 1000},
      {"a local server", 0, {}, 40},
      {"a LAN", 3, {}, 40},                        // 12, below the floor
      {"a VPN", 60, {}, 240},                      // 4 x 60
      {"a slow radio link", 400, {}, 1000},        // 1600, capped
      {"a minute's connect", 60000, {}, 1000},     // capped without overflow
      {"then a reply timed", 3, {150}, 600},       // the reply's figure, as the deadline's
      {"a reply timed, no connect", -1, {20}, 80},
  };
  for (const FirstByteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRoundTripAllowance allowance;
    if (c.connectMs >= 0) allowance.NoteConnectTime(static_cast<std::uint32_t>(c.connectMs));
    for (std::uint32_t sample : c.samples) allowance.Sample(sample);
    EXPECT_EQ(allowance.FirstByteAllowanceMs(), c.firstByteMs);
    // The full deadline's allowance knows nothing of the connection.
    EXPECT_EQ(allowance.AllowanceMs(), c.samples.empty() ? 1000u : c.firstByteMs);
  }
}

// Over a server 150 ms away, before any reply was timed: a short wait for status (25 ms
// and the first-byte allowance of a connection set up at once, 40 ms) gives up on
// controller 5; its reply comes during the next exchange and is noted as a late status
// answer, which the scan asks again. The next ask, with the allowance the late reply
// measured, gets its answer in time.
TEST_F(TcpLineTest, AStatusReplyAfterTheShortWaitIsNotedAsALateStatusAnswer) {
  SimServer server;
  server.SetReplyDelay(std::chrono::milliseconds(150));
  T485Protocol& line = Protocol(Link(server.Port()));
  EXPECT_EQ(linkView->FirstByteAllowanceMs(), kServerReplyAllowanceMs);
  TCtrlStatusBytes status;
  EXPECT_FALSE(line.ReadStatus(5, status, 25));
  EXPECT_EQ(line.LastOutcome(), TReplyOutcome::Silent);
  // Nobody at 6: its full wait (60 ms and the most allowance) sees 5's reply land.
  EXPECT_FALSE(line.ReadStatus(6, status));
  EXPECT_EQ(line.TakeLateStatusAnswers(), (std::vector<std::uint8_t>{5}));
  EXPECT_TRUE(line.TakeLateStatusAnswers().empty());
  EXPECT_GE(linkView->FirstByteAllowanceMs(), 4u * 150u);
  EXPECT_TRUE(line.ReadStatus(5, status, 25));
}

TEST_F(TcpLineTest, TheAllowanceFollowsTheServersRoundTrip) {
  SimServer server;
  server.SetReplyDelay(std::chrono::milliseconds(150));
  T485Protocol& line = Protocol(Link(server.Port()));
  // Nothing timed yet: the most is allowed, and a 150 ms reply is in time.
  EXPECT_EQ(linkView->ReplyAllowanceMs(), kMostServerReplyAllowanceMs);
  TCtrlStatusBytes status;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(line.ReadStatus(5, status)) << i;
  // Every round trip took at least the server's 150 ms.
  EXPECT_GE(linkView->ReplyAllowanceMs(), 4u * 150u);
  EXPECT_EQ(line.LateReplies(), 0u);
}

// An event read whose reply comes after the read gave up: the controller let go of the
// event, so the reply is that read's, found before the next frame; the next read gets
// its own reply, the next event.
TEST_F(TcpLineTest, AReplyAfterItsReadGaveUpIsThatReadsAndTheNextReadGetsItsOwn) {
  SimServer server;
  eventClock.now = EncodeDateTime(2013, 3, 24, 15, 0, 0);
  T485Protocol& line = Protocol(Link(server.Port()));
  std::vector<std::pair<int, Bytes>> late;
  line.SetLateReply([&](std::uint8_t address, TCommand command, const Bytes& reply) {
    EXPECT_EQ(command, TCommand::ReadEvent);
    late.emplace_back(address, reply);
  });
  TCtrlStatusBytes status;
  // Fast replies bring the allowance down to its floor.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(line.ReadStatus(5, status));
  ASSERT_LT(linkView->ReplyAllowanceMs(), 300u);
  server.DelayNextReply(std::chrono::milliseconds(400));
  int code = 0;
  std::string card;
  TDateTime time = 0;
  EXPECT_FALSE(line.ReadEvent(5, code, card, time));
  EXPECT_EQ(line.LastOutcome(), TReplyOutcome::Silent);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(line.ReadEvent(5, code, card, time));
  EXPECT_EQ(card, "0012AB35");
  // The simulator's own frame of the first event.
  const Bytes first = sim::MakeFrame(5, 0xA1, {sim::Bcd(9), 2 | 0x80, sim::Bcd(3), sim::Bcd(24), sim::Bcd(14),
                                               sim::Bcd(5), '0', '0', '1', '2', 'A', 'B', '3', '4'});
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].first, 5);
  EXPECT_EQ(late[0].second, first);
  EXPECT_EQ(line.LateReplies(), 1u);
  EXPECT_EQ(line.RejectedReplies(5), 0u);
  // The late reply counts as a round trip of at least the 500 ms waited (1/8 of it in the
  // smoothed figure), and 7/8 of that stays after the fast one since: 4 x 7/8 x 500/8,
  // about 219 ms at least.
  EXPECT_GE(linkView->ReplyAllowanceMs(), 218u);
}

// A server that sends without end: the drain before a frame takes a few kilobytes, not
// all it is sent; the link is dropped, the exchange fails, and the link comes back.
TEST_F(TcpLineTest, AFloodingServerIsDroppedAfterAFewKilobytesAndReconnected) {
  SimServer server;
  server.SetBehaviour(SimServer::Behaviour::Flood);
  T485Protocol& line = Protocol(Link(server.Port()));
  TCtrlStatusBytes status;
  // The first frame starts the flood; its read takes a frame's worth of noise and ends.
  EXPECT_FALSE(line.ReadStatus(5, status));
  EXPECT_EQ(line.LastOutcome(), TReplyOutcome::Rejected);
  EXPECT_TRUE(linkView->Connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(line.ReadStatus(5, status));
  EXPECT_FALSE(linkView->Connected());
  EXPECT_EQ(linkView->Floods(), 1u);
  // The server did send more than the drain takes.
  EXPECT_GT(server.Flooded(), kDrainLimitBytes);
  server.SetBehaviour(SimServer::Behaviour::Relay);
  backoffClock.ticks += kFirstReconnectMs;
  EXPECT_FALSE(line.ReadStatus(5, status));  // finds the link down and starts the attempt
  ASSERT_TRUE(WaitForAttempt());
  ASSERT_TRUE(line.ReadStatus(5, status));
  EXPECT_EQ(status.Address, 5);
  EXPECT_EQ(server.AcceptedSettled(), 2);
}

TEST_F(TcpLineTest, IPv6Loopback) {
  std::unique_ptr<SimServer> server;
  try {
    server = std::make_unique<SimServer>(AF_INET6);
  } catch (const std::exception&) {
    GTEST_SKIP() << "this machine has no IPv6 loopback";
  }
  T485Protocol& line = Protocol(Link(server->Port(), "[::1]"));
  TCtrlStatusBytes status;
  ASSERT_TRUE(line.ReadStatus(5, status));
  EXPECT_EQ(status.Address, 5);
}

}  // namespace
}  // namespace nc::test
