// The simulated line in timing mode keeps the vendor library's time. Every figure here
// is worked by hand from 9600 baud 8N1 (a byte is 10/9600 s), the controller's 1 ms
// turn-round and the adapter's latency tick, and checked on a clock that only moves
// when the line waits.
#include <gtest/gtest.h>

#include <chrono>

#include "SimLine.h"
#include "link/ControllerProtocol.h"
#include "support/SimTicks.h"

namespace nc::test {
namespace {

namespace sim = nc::sim;

constexpr std::int64_t kMs = 1000000;
// An idle poll: 6 bytes out (6.25 ms), the turn-round (1 ms), 6 bytes back (6.25 ms).
constexpr std::int64_t kIdleReplyDoneNs = 13500000;
const char kIdlePoll[] = "\x2A\x81\xA1\x30\x41\x40";  // 0xA1 to controller 1

class SimTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Line().LoadDefault();
    sim::Line().SetLogFile("");
    sim::Line().SetTiming(true);
    sim::Line().SetClock(&clock);
    ASSERT_EQ(d2xx.OpenEx(const_cast<char*>("SIM00001"), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    ASSERT_EQ(d2xx.SetTimeouts(handle, 60, 60), FT_OK);
  }
  void TearDown() override {
    if (handle) d2xx.Close(handle);
    sim::Line().SetClock(nullptr);
    sim::Line().SetTiming(false);
    sim::Line().Reset();
  }
  void WriteIdlePoll() {
    FT_DWORD written = 0;
    ASSERT_EQ(d2xx.Write(handle, const_cast<char*>(kIdlePoll), 6, &written), FT_OK);
    ASSERT_EQ(written, 6u);
  }
  // Reads; the bytes that came and how long the call took.
  FT_DWORD Read(FT_DWORD count, std::int64_t& tookNs) {
    std::uint8_t buffer[100] = {};
    FT_DWORD got = 0;
    const std::int64_t start = clock.now;
    EXPECT_EQ(d2xx.Read(handle, buffer, count, &got), FT_OK);
    tookNs = clock.now - start;
    return got;
  }
  FT_DWORD Waiting() {
    FT_DWORD n = 0;
    EXPECT_EQ(d2xx.GetQueueStatus(handle, &n), FT_OK);
    return n;
  }

  sim::ManualSimClock clock;
  const D2xxFunctions& d2xx = sim::LineFunctions();
  FT_HANDLE handle = nullptr;
};

struct ReadCase {
  unsigned latencyMs;
  bool eventChar;
  FT_DWORD asked;
  std::int64_t returnsAfterNs;
  FT_DWORD got;
};

TEST_F(SimTimingTest, AReadReturnsWhenTheBytesAskedForAreThereOrTheTimeOutHasPassed) {
  const ReadCase cases[] = {
      // Asked for 100, as the old exchange did: the whole 60 ms time-out, then what came.
      {16, false, 100, 60 * kMs, 6},
      // The last byte lands at 13.5 ms; the host sees it at the next 16 ms tick...
      {16, false, 6, 16 * kMs, 6},
      // ...or at the next 2 ms tick...
      {2, false, 6, 14 * kMs, 6},
      // ...or the moment it lands when it is the event character.
      {2, true, 6, kIdleReplyDoneNs, 6},
      {16, true, 6, kIdleReplyDoneNs, 6},
      // Three bytes are in by 10.375 ms and handed over at the 12 ms tick.
      {2, true, 3, 12 * kMs, 3},
  };
  int n = 0;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(n);
    // Each case starts on a whole 2 s, where every 2 ms and 16 ms tick falls.
    clock.now = ++n * 2000 * kMs;
    ASSERT_EQ(d2xx.SetLatencyTimer(handle, static_cast<FT_UCHAR>(c.latencyMs)), FT_OK);
    ASSERT_EQ(d2xx.SetChars(handle, 0x40, c.eventChar ? 1 : 0, 0, 0), FT_OK);
    WriteIdlePoll();
    std::int64_t took = 0;
    EXPECT_EQ(Read(c.asked, took), c.got);
    EXPECT_EQ(took, c.returnsAfterNs);
    ASSERT_EQ(d2xx.Purge(handle, FT_PURGE_RX), FT_OK);
  }
}

TEST_F(SimTimingTest, TheQueueHoldsWhatTheHostHasBeenHandedAtThatMoment) {
  clock.now = 2000 * kMs;
  WriteIdlePoll();  // latency 16 ms, no event character: handed over at 2016 ms
  const std::pair<std::int64_t, FT_DWORD> moments[] = {
      {2006 * kMs, 0}, {2013 * kMs + 500000, 0}, {2015 * kMs, 0}, {2016 * kMs, 6}, {2040 * kMs, 6}};
  for (const auto& [at, waiting] : moments) {
    clock.now = at;
    EXPECT_EQ(Waiting(), waiting) << at;
  }
}

TEST_F(SimTimingTest, ALateAnswerArrivesAfterTheTimeOutAndWaitsInTheInput) {
  sim::Line().Controller(1).extraDelayMs = 80;
  clock.now = 2000 * kMs;
  WriteIdlePoll();
  std::int64_t took = 0;
  EXPECT_EQ(Read(6, took), 0u);
  EXPECT_EQ(took, 60 * kMs);
  // Sent at 2087.25 ms, in by 2093.5 ms, handed over at the 2096 ms tick.
  clock.now = 2095 * kMs;
  EXPECT_EQ(Waiting(), 0u);
  clock.now = 2096 * kMs;
  EXPECT_EQ(Waiting(), 6u);
  // The library keeps it: the next frame's read finds the late answer first.
  sim::Line().Controller(1).extraDelayMs = 0;
  WriteIdlePoll();
  EXPECT_EQ(Waiting(), 6u);
  std::uint8_t buffer[6] = {};
  FT_DWORD got = 0;
  ASSERT_EQ(d2xx.Read(handle, buffer, 6, &got), FT_OK);
  EXPECT_EQ(clock.now, 2096 * kMs);  // there already: no wait
  EXPECT_EQ(sim::HexLine(sim::Bytes(buffer, buffer + got)), "2A 81 A1 30 41 40");
  // A purge drops what has arrived, not what is still on the wire.
  EXPECT_EQ(d2xx.Purge(handle, FT_PURGE_RX), FT_OK);
  clock.now = 2200 * kMs;
  EXPECT_EQ(Waiting(), 6u);
  EXPECT_EQ(d2xx.Purge(handle, FT_PURGE_RX), FT_OK);
  EXPECT_EQ(Waiting(), 0u);
}

TEST_F(SimTimingTest, LatencyOutsideTwoTo255IsRefused) {
  EXPECT_EQ(d2xx.SetLatencyTimer(handle, 1), FT_INVALID_PARAMETER);
  EXPECT_EQ(d2xx.SetLatencyTimer(handle, 0), FT_INVALID_PARAMETER);
  EXPECT_EQ(d2xx.SetLatencyTimer(handle, 2), FT_OK);
  EXPECT_EQ(d2xx.SetLatencyTimer(handle, 255), FT_OK);
  EXPECT_EQ(sim::Line().AdapterSettingsOf("SIM00001").latencyMs, 255u);
}

// A reply the protocol handed on as an earlier request's, come late.
struct LateSeen {
  int address;
  TCommand command;
  sim::Bytes reply;
};

// The protocol on the line, each exchange timed on the injected clock; the late
// replies it hands on are kept in `late`.
class ProtocolTimingTest : public SimTimingTest {
 protected:
  void SetUp() override {
    SimTimingTest::SetUp();
    d2xx.Close(handle);
    handle = nullptr;
    clock.now = 1000 * kMs;
    protocol = std::make_unique<T485Protocol>(d2xx, ticks, [this](unsigned ms) { clock.now += ms * kMs; }, &ticks);
    protocol->SetLateReply([this](std::uint8_t a, TCommand c, const Bytes& r) { late.push_back({a, c, r}); });
    ASSERT_TRUE(protocol->Open());
  }
  void TearDown() override {
    protocol.reset();
    SimTimingTest::TearDown();
  }
  std::int64_t Timed(const std::function<void()>& exchange) {
    const std::int64_t start = clock.now;
    exchange();
    return clock.now - start;
  }

  SimTicks ticks{clock, EncodeDateTime(2013, 3, 24, 14, 5, 9)};
  std::unique_ptr<T485Protocol> protocol;
  std::vector<LateSeen> late;
};

TEST_F(ProtocolTimingTest, OpeningAsksForTheShortTickAndTheEndByteAsEventCharacter) {
  const sim::AdapterSettings a = sim::Line().AdapterSettingsOf("SIM00001");
  EXPECT_EQ(a.latencyMs, 2u);
  EXPECT_TRUE(a.eventCharOn);
  EXPECT_EQ(a.eventChar, 0x40);
}

TEST_F(ProtocolTimingTest, EachExchangeEndsWithItsReplysLastByte) {
  int code = 0;
  std::string card;
  TDateTime time = 0;
  // Idle: 6 out, 1 ms, 6 back.
  EXPECT_EQ(Timed([&] { EXPECT_FALSE(protocol->ReadEvent(1, code, card, time)); }), kIdleReplyDoneNs);
  EXPECT_EQ(protocol->LastOutcome(), TReplyOutcome::Answered);
  // An event with a card: 6.25 + 1 + 20.8333 ms.
  sim::SimEvent e;
  e.code = 64;
  e.month = 3;
  e.day = 20;
  e.card = "0000ABCD";
  sim::Line().InjectEvent(1, e);
  clock.now = 2000 * kMs;
  EXPECT_EQ(Timed([&] { EXPECT_TRUE(protocol->ReadEvent(1, code, card, time)); }), 28083333);
  EXPECT_EQ(card, "0000ABCD");
  // Without a card: 6.25 + 1 + 12.5 ms.
  e.card.clear();
  sim::Line().InjectEvent(1, e);
  clock.now = 3000 * kMs;
  EXPECT_EQ(Timed([&] { EXPECT_TRUE(protocol->ReadEvent(1, code, card, time)); }), 19750000);
  EXPECT_EQ(code, 64);
  // A controller that never answers costs the one deadline.
  clock.now = 4000 * kMs;
  EXPECT_EQ(Timed([&] { EXPECT_FALSE(protocol->ReadEvent(9, code, card, time)); }), 60 * kMs);
  EXPECT_EQ(protocol->LastOutcome(), TReplyOutcome::Silent);
}

TEST_F(ProtocolTimingTest, StatusBytesEqualToTheEndByteDoNotCutTheReplyShort) {
  struct StatusCase {
    std::uint16_t word;
    std::uint8_t flag23, flag12, flag13;
  };
  const StatusCase cases[] = {{0x400C, 1, 0, 0}, {0x3040, 0, 1, 1}, {0x4040, 0, 0, 0}};
  int n = 0;
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.word);
    sim::Line().Controller(4).status = c.word;
    clock.now = (10 + ++n) * 1000 * kMs;
    TCtrlStatusBytes status;
    // 6 out, 1 ms, 8 back: 6.25 + 1 + 8.3333 ms.
    EXPECT_EQ(Timed([&] { ASSERT_TRUE(protocol->ReadStatus(4, status)); }), 15583333);
    EXPECT_EQ(status.Flag23, c.flag23);
    EXPECT_EQ(status.Flag12, c.flag12);
    EXPECT_EQ(status.Flag13, c.flag13);
  }
}

// The simulator's own frame of an event that controller sends.
sim::Bytes EventFrame(int address, const sim::SimEvent& e) {
  sim::Bytes data{sim::Bcd(e.second), static_cast<std::uint8_t>(e.code | 0x80), sim::Bcd(e.month), sim::Bcd(e.day),
                  sim::Bcd(e.hour), sim::Bcd(e.minute)};
  data.insert(data.end(), e.card.begin(), e.card.end());
  return sim::MakeFrame(address, 0xA1, data);
}

sim::SimEvent CardEvent(const std::string& card) {
  sim::SimEvent e;
  e.code = 64;
  e.month = 3;
  e.day = 20;
  e.card = card;
  return e;
}

TEST_F(ProtocolTimingTest, AnotherControllersLateAnswerIsNotTakenForThisOnesReply) {
  // Controller 1 answers 55 ms late: after its exchange gave up, while 2 is asked.
  const sim::SimEvent e = CardEvent("0000ABCD");
  sim::Line().InjectEvent(1, e);
  sim::Line().Controller(1).extraDelayMs = 55;
  sim::Line().Controller(2).silent = true;
  int code = 0;
  std::string card;
  TDateTime time = 0;
  EXPECT_FALSE(protocol->ReadEvent(1, code, card, time));
  EXPECT_EQ(protocol->LastOutcome(), TReplyOutcome::Silent);
  EXPECT_FALSE(protocol->ReadEvent(2, code, card, time));
  // 1's answer came during 2's read: it is 1's event, and 2 stays silent.
  EXPECT_EQ(protocol->LastOutcome(), TReplyOutcome::Silent);
  EXPECT_EQ(protocol->RejectedReplies(2), 0u);
  EXPECT_EQ(protocol->RejectedReplies(1), 0u);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].address, 1);
  EXPECT_EQ(late[0].command, TCommand::ReadEvent);
  EXPECT_EQ(late[0].reply, EventFrame(1, e));
}

TEST_F(ProtocolTimingTest, ALateEventReplyDuringAnotherControllersReadIsTheFirstOnesAndTheSecondGetsItsOwn) {
  // 1 answers 55 ms late: its last byte at 6.25 + 1 + 55 + 20.83 = 83.08 ms, after its
  // 60 ms were up. 2, asked at 60 ms, answers 25 ms late: its reply from 92.25 ms on,
  // after 1's has come.
  const sim::SimEvent first = CardEvent("0000ABCD");
  const sim::SimEvent second = CardEvent("0000DCBA");
  sim::Line().InjectEvent(1, first);
  sim::Line().InjectEvent(2, second);
  sim::Line().Controller(1).extraDelayMs = 55;
  sim::Line().Controller(2).extraDelayMs = 25;
  int code = 0;
  std::string card;
  TDateTime time = 0;
  EXPECT_EQ(Timed([&] { EXPECT_FALSE(protocol->ReadEvent(1, code, card, time)); }), 60 * kMs);
  // 2's own reply ends the read, with 2's event: 6.25 + 1 + 25 + 20.83 ms.
  EXPECT_EQ(Timed([&] { EXPECT_TRUE(protocol->ReadEvent(2, code, card, time)); }), 53083333);
  EXPECT_EQ(card, "0000DCBA");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].address, 1);
  EXPECT_EQ(late[0].reply, EventFrame(1, first));
  EXPECT_EQ(protocol->LateReplies(), 1u);
  EXPECT_EQ(protocol->RejectedReplies(1) + protocol->RejectedReplies(2), 0u);
  // Each controller let go of its event once.
  EXPECT_TRUE(sim::Line().Controller(1).events.empty());
  EXPECT_TRUE(sim::Line().Controller(2).events.empty());
}

TEST_F(ProtocolTimingTest, ALateReplyRightBehindAReplyCutShortIsStillTaken) {
  // 1 answers 80 ms late (from 87.25 to 108.08 ms). The next read, at 60 ms, gets a reply
  // cut short on the wire (half an event frame, 67.25 to 77.67 ms), and the late one's
  // bytes come in behind those before that read's 120 ms are up. Read as one they are no
  // frame; the whole frame behind the cut is 1's first event: the answer to that earlier
  // read when the second asked another controller, or the second's own when it asked 1
  // again (a controller's answer to its own command is taken as the current one's).
  for (const int second : {2, 1}) {
    SCOPED_TRACE(second);
    clock.now += 2000 * kMs;  // nothing of the case before is remembered
    const std::uint32_t rejectedBefore = protocol->RejectedReplies(static_cast<std::uint8_t>(second));
    const sim::SimEvent first = CardEvent("0000ABCD");
    sim::Line().InjectEvent(1, first);
    sim::Line().Controller(1).extraDelayMs = 80;
    late.clear();
    int code = 0;
    std::string card;
    TDateTime time = 0;
    EXPECT_FALSE(protocol->ReadEvent(1, code, card, time));
    sim::Line().Controller(1).extraDelayMs = 0;
    const Bytes other = EventFrame(second, CardEvent("00001234"));
    sim::Line().Controller(second).scripted.push_back(Bytes(other.begin(), other.begin() + 10));
    const bool read = protocol->ReadEvent(static_cast<std::uint8_t>(second), code, card, time);
    if (second == 1) {
      EXPECT_TRUE(read);
      EXPECT_EQ(card, "0000ABCD");
      EXPECT_TRUE(late.empty());
    } else {
      EXPECT_FALSE(read);
      ASSERT_EQ(late.size(), 1u);
      EXPECT_EQ(late[0].address, 1);
      EXPECT_EQ(late[0].command, TCommand::ReadEvent);
      EXPECT_EQ(late[0].reply, EventFrame(1, first));
    }
    EXPECT_EQ(protocol->RejectedReplies(static_cast<std::uint8_t>(second)), rejectedBefore + 1) << "the cut reply";
  }
}

TEST_F(ProtocolTimingTest, ALateReplyWaitingBeforeTheNextFrameIsTakenNotPurged) {
  const sim::SimEvent e = CardEvent("0000ABCD");
  sim::Line().InjectEvent(1, e);
  sim::Line().Controller(1).extraDelayMs = 55;
  int code = 0;
  std::string card;
  TDateTime time = 0;
  EXPECT_FALSE(protocol->ReadEvent(1, code, card, time));
  clock.now += 100 * kMs;  // the reply is in the adapter's input by now
  sim::Line().Controller(1).extraDelayMs = 0;
  TCtrlStatusBytes status;
  ASSERT_TRUE(protocol->ReadStatus(1, status));
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].address, 1);
  EXPECT_EQ(late[0].command, TCommand::ReadEvent);
  EXPECT_EQ(late[0].reply, EventFrame(1, e));
  // The next read finds no event: the late one is not answered twice.
  EXPECT_FALSE(protocol->ReadEvent(1, code, card, time));
  EXPECT_EQ(protocol->LastOutcome(), TReplyOutcome::Answered);
  EXPECT_EQ(late.size(), 1u);
}

// A library whose reads wake before their time-out and hand over what they see then (a
// reply half arrived): the reply is read on until it is whole, and its event is not lost.
TEST_F(ProtocolTimingTest, AReadThatComesBackEarlyWithPartOfTheReplyIsReadOn) {
  struct EarlyCase {
    std::int64_t earlyNs;
    bool card;
    std::int64_t doneNs;  // the reply's last byte, worked from the wire
  };
  const EarlyCase cases[] = {
      {1 * kMs, true, 28083333}, {5 * kMs, true, 28083333}, {15 * kMs, false, 19750000}, {3 * kMs, false, 19750000}};
  std::int64_t at = 1000 * kMs;
  for (const EarlyCase& c : cases) {
    SCOPED_TRACE(c.earlyNs);
    sim::Line().SetEarlyWake(c.earlyNs);
    sim::SimEvent e;
    e.code = 64;
    e.month = 3;
    e.day = 20;
    e.card = c.card ? "0000ABCD" : "";
    sim::Line().InjectEvent(1, e);
    clock.now = (at += 1000 * kMs);
    int code = 0;
    std::string card;
    TDateTime time = 0;
    const std::int64_t took = Timed([&] { EXPECT_TRUE(protocol->ReadEvent(1, code, card, time)); });
    EXPECT_EQ(code, 64);
    EXPECT_EQ(card, e.card);
    EXPECT_GE(took, c.doneNs);
    EXPECT_LT(took, 60 * kMs);
    EXPECT_EQ(protocol->RejectedReplies(1), 0u);
    EXPECT_TRUE(sim::Line().Controller(1).events.empty());
  }
  // A silent controller still costs the whole deadline, however early the reads wake.
  sim::Line().SetEarlyWake(7 * kMs);
  clock.now = (at += 1000 * kMs);
  int code = 0;
  std::string card;
  TDateTime time = 0;
  EXPECT_EQ(Timed([&] { EXPECT_FALSE(protocol->ReadEvent(9, code, card, time)); }), 60 * kMs);
}


// On the real clock (under Wine too, where a sleep may come back early): a read never
// returns before its time-out, and a reply on its way is read whole.
TEST(SimTimingRealClock, AReadNeverReturnsBeforeItsTimeOutAndReadsAReplyOnItsWayWhole) {
  sim::Line().LoadDefault();
  sim::Line().SetLogFile("");
  sim::Line().SetClock(nullptr);
  sim::Line().SetTiming(true);
  const D2xxFunctions& d2xx = sim::LineFunctions();
  FT_HANDLE handle = nullptr;
  ASSERT_EQ(d2xx.OpenEx(const_cast<char*>("SIM00001"), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
  ASSERT_EQ(d2xx.SetLatencyTimer(handle, 2), FT_OK);
  ASSERT_EQ(d2xx.SetChars(handle, 0x40, 1, 0, 0), FT_OK);
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Nothing comes: the whole time-out, never less.
    ASSERT_EQ(d2xx.SetTimeouts(handle, 7, 60), FT_OK);
    std::uint8_t buffer[100] = {};
    FT_DWORD got = 0;
    auto start = Clock::now();
    ASSERT_EQ(d2xx.Read(handle, buffer, 6, &got), FT_OK);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(7));
    EXPECT_EQ(got, 0u);
    // An idle poll's answer is whole at 13.5 ms: asked for with 60 ms, all 6 bytes come.
    ASSERT_EQ(d2xx.SetTimeouts(handle, 60, 60), FT_OK);
    FT_DWORD written = 0;
    ASSERT_EQ(d2xx.Write(handle, const_cast<char*>("\x2A\x81\xA1\x30\x41\x40"), 6, &written), FT_OK);
    start = Clock::now();
    ASSERT_EQ(d2xx.Read(handle, buffer, 6, &got), FT_OK);
    EXPECT_EQ(got, 6u);
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(13500 - 2000));  // no sooner than it can be there
  }
  d2xx.Close(handle);
  sim::Line().SetTiming(false);
  sim::Line().Reset();
}

}  // namespace
}  // namespace nc::test
