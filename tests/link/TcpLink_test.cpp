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
