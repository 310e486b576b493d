/*
 * Tests T485Protocol against the simulated RS-485 line of LineTest. They cover the exact bytes of
 * each command frame and which replies are taken or refused: busy answers and their resends, the
 * broadcast address 127 (written, never read), short or malformed replies, status bits, and event
 * decoding with its date and card checks. The last tests cover input left over from an earlier
 * reply or arriving late, which is drained before the next frame. Opened() gives an open protocol,
 * FrameTexts() the written frames as hex text, and pauses, clock and lineClock are fixture state
 * that tests set or read.
 */
#include <functional>

#include "LineFixture.h"

using nc::EncodeDateTime;
using nc::T485Protocol;
using nc::test::LineTest;
namespace sim = nc::sim;

namespace {

// A name for failure messages, the call to make, and the single frame it must write, as
// space-separated hex bytes.
struct FrameCase {
  const char* name;
  std::function<bool(T485Protocol&)> call;
  const char* frame;
};

TEST_F(LineTest, EveryOperationWritesItsFrameByteForByte) {
  // Every frame is 0x2A, the address with bit 7 set (5 gives 0x85, 127 gives 0xFF), a command
  // byte, the data, two ASCII hex check characters, and 0x40. Card numbers go as eight ASCII hex
  // digits: 43981 is "0000ABCD". Each small value is ORed with 0x80, so 1, 2 and 5 become 81, 82
  // and 85, and 0x80 stays 80.
  const std::vector<FrameCase> cases = {
      {"ResetCards 5", [](T485Protocol& p) { return p.ResetCards(5); }, "2A 85 6A 43 35 40"},
      {"ResetHolidays 7", [](T485Protocol& p) { return p.ResetHolidays(7); }, "2A 87 6C 43 31 40"},
      {"ResetTimeProfiles 0", [](T485Protocol& p) { return p.ResetTimeProfiles(0); },
       "2A 80 6D 43 37 40"},
      {"UploadCard", [](T485Protocol& p) { return p.UploadCard(1, 43981, 0, 1, 2); },
       "2A 81 83 30 30 30 30 41 42 43 44 80 81 82 41 46 40"},
      {"UploadCard all bits", [](T485Protocol& p) { return p.UploadCard(126, 0xFFFFFFFFu, 0x7F, 0x80, 5); },
       "2A FE 83 46 46 46 46 46 46 46 46 FF 80 85 41 44 40"},
      {"WriteConfiguration",
       [](T485Protocol& p) {
         // The ten configuration bytes appear in the frame unchanged.
         return p.WriteConfiguration(3, "\x8A\x8B\x8C\x8D\x8E\x8F\x85\x81\x82\x83");
       },
       "2A 83 84 8A 8B 8C 8D 8E 8F 85 81 82 83 32 39 40"},
      {"UploadTimeProfile",
       [](T485Protocol& p) {
         // Only hour and minute are sent, each as BCD with 0x80 set and the minute first. 08:30:59
         // gives B0 88 (seconds dropped), 12:00 on 2020-01-01 gives 80 92 (date dropped), and
         // 13:15 and 17:45 give 95 93 and C5 97.
         return p.UploadTimeProfile(4, 2, 0x7F, EncodeDateTime(1899, 12, 30, 8, 30, 59),
                                    EncodeDateTime(2020, 1, 1, 12, 0), EncodeDateTime(1899, 12, 30, 13, 15),
                                    EncodeDateTime(1899, 12, 30, 17, 45));
       },
       "2A 84 85 82 FF B0 88 80 92 95 93 C5 97 32 38 40"},
      {"UploadHoliday", [](T485Protocol& p) { return p.UploadHoliday(2, EncodeDateTime(2019, 12, 31, 23, 59)); },
       "2A 82 86 92 B1 30 44 40"},
      {"SetDateTime broadcast",
       [](T485Protocol& p) { return p.SetDateTime(127, EncodeDateTime(2013, 3, 24, 14, 5, 9)); },
       "2A FF C2 85 94 80 A4 83 83 81 89 32 41 40"},
      {"SetMode 0", [](T485Protocol& p) { return p.SetMode(9, 0); }, "2A 89 E6 34 35 40"},
      {"RequestConfiguration", [](T485Protocol& p) { return p.RequestConfiguration(10); },
       "2A 8A EF 34 46 40"},
  };
  // Gives each address used below a simulated controller, so that calls waiting for a reply get
  // one.
  for (int a : {0, 7, 9}) sim::Line().Controller(a);
  sim::Line().Controller(10);
  sim::Line().Controller(126);
  Opened();
  for (const auto& c : cases) {
    // Cleared before every call, so a resend would show up as a second frame.
    sim::Line().ClearFrames();
    EXPECT_TRUE(c.call(Protocol())) << c.name;
    EXPECT_EQ(FrameTexts(), std::vector<std::string>{c.frame}) << c.name;
  }
}

TEST_F(LineTest, SetModeReachesTheControllerAndUnknownModesSendNothing) {
  auto& p = Opened();
  for (int mode = 0; mode <= 5; ++mode) {
    // Modes 0 to 5 are accepted and stored by the controller. 6 and -1 are refused before any
    // frame is written.
    EXPECT_TRUE(p.SetMode(5, mode));
    EXPECT_EQ(sim::Line().Controller(5).mode, mode);
  }
  sim::Line().ClearFrames();
  EXPECT_FALSE(p.SetMode(5, 6));
  EXPECT_FALSE(p.SetMode(5, -1));
  EXPECT_TRUE(sim::Line().Frames().empty());
}

TEST_F(LineTest, BroadcastIsWrittenButNeverRead) {
  auto& p = Opened();
  const int readsBefore = sim::Line().Calls().read;
  EXPECT_TRUE(p.ResetCards(127));
  EXPECT_TRUE(p.SetDateTime(127, EncodeDateTime(2013, 3, 24, 14, 5, 9)));
  EXPECT_EQ(sim::Line().Calls().read, readsBefore);
  EXPECT_EQ(FrameTexts().size(), 2u);
  // Every controller took the clock.
  EXPECT_EQ(sim::Line().Controller(3).clock, (nc::Bytes{0x85, 0x94, 0x80, 0xA4, 0x83, 0x83, 0x81, 0x89}));
}

TEST_F(LineTest, BusyAnswersResendTheSameFrameAfterAPause) {
  sim::Line().Controller(5).busyAnswers = 3;
  auto& p = Opened();
  EXPECT_TRUE(p.ResetCards(5));
  const auto frames = FrameTexts();
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& f : frames) EXPECT_EQ(f, "2A 85 6A 43 35 40");
  // Three busy answers give three resends of the identical frame, each after a pause of 50.
  EXPECT_EQ(pauses, (std::vector<unsigned>{50, 50, 50}));
}

TEST_F(LineTest, ABusyControllerIsGivenUpAfterTwentyResends) {
  sim::Line().Controller(5).busyAnswers = 1000;
  auto& p = Opened();
  EXPECT_FALSE(p.ResetCards(5));
  // 1000 busy answers: the first frame plus 20 resends, then failure. With exactly 20 busy
  // answers, the 21st frame gets a real answer.
  EXPECT_EQ(FrameTexts().size(), 21u);
  EXPECT_EQ(pauses.size(), 20u);
  // Exactly at the limit the last answer still counts.
  sim::Line().Controller(5).busyAnswers = 20;
  sim::Line().ClearFrames();
  EXPECT_TRUE(p.ResetCards(5));
  EXPECT_EQ(FrameTexts().size(), 21u);
}

TEST_F(LineTest, AShortReplyWithTheBusyByteIsNoReplyAndNotResent) {
  // Five bytes are no frame: not a busy answer either, so no pause and no resend.
  sim::Line().Controller(5).scripted.push_back({0x2A, 0x85, 0xA2, 0x30, 0x40});
  auto& p = Opened();
  EXPECT_FALSE(p.ResetCards(5));
  EXPECT_EQ(FrameTexts().size(), 1u);
  EXPECT_TRUE(pauses.empty());
  // The refused reply is counted against address 5.
  EXPECT_EQ(p.RejectedReplies(5), 1u);
}

TEST_F(LineTest, SilenceFailsWhereAReplyIsRequiredOnly) {
  sim::Line().Controller(5).silent = true;
  auto& p = Opened();
  EXPECT_FALSE(p.ResetCards(5));
  EXPECT_FALSE(p.RequestConfiguration(5));
  nc::TCtrlStatusBytes status;
  EXPECT_FALSE(p.ReadStatus(5, status));
  // A silent controller fails the calls that wait for an answer. SetDateTime to one address still
  // succeeds, so it reads no answer.
  EXPECT_TRUE(p.SetDateTime(5, EncodeDateTime(2013, 3, 24)));
}

TEST_F(LineTest, WithoutAnAdapterNothingTouchesTheLine) {
  sim::Line().Reset();
  auto& p = Protocol();
  EXPECT_FALSE(p.Open());
  EXPECT_FALSE(p.ResetCards(5));
  EXPECT_FALSE(p.SetDateTime(127, EncodeDateTime(2013, 3, 24)));
  nc::TCtrlStatusBytes status;
  EXPECT_FALSE(p.ReadStatus(5, status));
  // With no adapter, Open fails and not one write reaches the line.
  EXPECT_EQ(sim::Line().Calls().write, 0);
}

TEST_F(LineTest, AfterCloseEveryOperationFails) {
  auto& p = Opened();
  // Close empties the adapter list and closes the port. Later calls fail without writing.
  p.Close();
  EXPECT_EQ(p.Adapters().Count(), 0);
  EXPECT_EQ(sim::Line().OpenPorts(), 0);
  EXPECT_FALSE(p.ResetCards(5));
  EXPECT_TRUE(sim::Line().Frames().empty());
}

struct StatusCase {
  std::uint16_t word;
  int flag23, flag12, flag13;
};

TEST_F(LineTest, StatusBitsComeFromTheStatusWord) {
  // Flag23 follows bit 2 or bit 3 (0x0004, 0x0008), Flag12 follows 0x1000 and Flag13 follows
  // 0x2000. 0xCFF3 sets every other bit and no flag. The reserved fields start at 9 and must come
  // back zero.
  const StatusCase cases[] = {{0x0000, 0, 0, 0}, {0x0004, 1, 0, 0}, {0x0008, 1, 0, 0},
                              {0x000C, 1, 0, 0}, {0x0003, 0, 0, 0}, {0x1000, 0, 1, 0},
                              {0x2000, 0, 0, 1}, {0xCFF3, 0, 0, 0}, {0xFFFF, 1, 1, 1}};
  auto& p = Opened();
  for (const auto& c : cases) {
    sim::Line().Controller(4).status = c.word;
    nc::TCtrlStatusBytes s;
    s.Reserved1 = s.Reserved3 = 9;
    ASSERT_TRUE(p.ReadStatus(4, s)) << c.word;
    EXPECT_EQ(s.Address, 4);
    EXPECT_EQ(s.Flag23, c.flag23) << std::hex << c.word;
    EXPECT_EQ(s.Flag12, c.flag12) << std::hex << c.word;
    EXPECT_EQ(s.Flag13, c.flag13) << std::hex << c.word;
    EXPECT_EQ(s.Reserved1 + s.Reserved3 + s.Reserved4 + s.Reserved5, 0);
  }
}

TEST_F(LineTest, AStatusReplyCutShortIsNoStatus) {
  // Four of the eight bytes: the status word cannot be told, so none is invented.
  sim::Line().Controller(4).scripted.push_back({0x2A, 0x84, 0xA0, 0x30});
  auto& p = Opened();
  nc::TCtrlStatusBytes s;
  s.Flag12 = 7;
  EXPECT_FALSE(p.ReadStatus(4, s));
  // A refused reply leaves the output untouched.
  EXPECT_EQ(s.Flag12, 7);
  EXPECT_EQ(p.RejectedReplies(4), 1u);
}

TEST_F(LineTest, StatusOfTheBroadcastAddressIsNotInvented) {
  auto& p = Opened();
  nc::TCtrlStatusBytes s;
  // The frame goes out to 127, but no status is read back for it, so the call fails.
  EXPECT_FALSE(p.ReadStatus(127, s));
  EXPECT_EQ(FrameTexts().size(), 1u);
}

TEST_F(LineTest, EventRepliesOfTwelveAndTwentyBytes) {
  // Events carry month and day but no year, so the year comes from this clock. An empty card gives
  // a twelve-byte reply, and an eight-digit card adds eight bytes, making twenty.
  clock.now = EncodeDateTime(2013, 3, 24, 14, 5, 9);
  sim::Line().InjectEvent(5, {64, 3, 20, 8, 15, 42, "0000ABCD"});
  sim::Line().InjectEvent(5, {20, 3, 21, 23, 59, 1, ""});
  auto& p = Opened();
  int code = -1;
  std::string card = "x";
  nc::TDateTime time = 0;

  ASSERT_TRUE(p.ReadEvent(5, code, card, time));
  EXPECT_EQ(code, 64);
  EXPECT_EQ(card, "0000ABCD");
  EXPECT_EQ(nc::FormatDateTime("yyyymmddhhnnss", time), "20130320081542");

  ASSERT_TRUE(p.ReadEvent(5, code, card, time));
  EXPECT_EQ(code, 20);
  EXPECT_EQ(card, "");
  EXPECT_EQ(nc::FormatDateTime("yyyymmddhhnnss", time), "20130321235901");

  // Queue empty: the 6-byte answer.
  EXPECT_FALSE(p.ReadEvent(5, code, card, time));
  // Each read, including the one that finds the queue empty, sends the same request frame with
  // command 0xA1.
  EXPECT_EQ(FrameTexts(), std::vector<std::string>(3, "2A 85 A1 30 45 40"));
}

TEST_F(LineTest, EventRepliesOfOtherLengthsOrBadFieldsGiveNoEvent) {
  // The data is second, event code, month, day, hour and minute, each with bit 7 set and in BCD
  // where it is a number. So 09, code 0x40, 03-14 08:15.
  const nc::Bytes twelve = sim::MakeFrame(5, 0xA1, {0x89, 0xC0, 0x83, 0x94, 0x88, 0x95});
  auto cut = [](nc::Bytes b, std::size_t n) { b.resize(n); return b; };
  auto longer = twelve;
  // Adds a byte before the check characters: thirteen bytes. The cut copies keep five and eleven.
  longer.insert(longer.end() - 3, 0x30);
  const std::vector<nc::Bytes> replies = {
      cut(twelve, 5), cut(twelve, 11), longer,
      sim::MakeFrame(5, 0xA1, {0x89, 0xC0, 0x93, 0x94, 0x88, 0x95}),  // month 13
      sim::MakeFrame(5, 0xA1, {0x89, 0xC0, 0x82, 0xB0, 0x88, 0x95}),  // 30 February
      sim::MakeFrame(5, 0xA1, {0x89, 0xC0, 0x83, 0x94, 0xA4, 0x95}),  // hour 24
      sim::MakeFrame(5, 0xA1, {0xE0, 0xC0, 0x83, 0x94, 0x88, 0x95}),  // second 60
  };
  for (const auto& r : replies) sim::Line().Controller(5).scripted.push_back(r);
  auto& p = Opened();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    int code = -1;
    std::string card = "unchanged";
    nc::TDateTime time = 0;
    EXPECT_FALSE(p.ReadEvent(5, code, card, time)) << "reply " << i;
    // A refused reply changes none of the outputs.
    EXPECT_EQ(code, -1) << "reply " << i;
    EXPECT_EQ(card, "unchanged") << "reply " << i;
  }
  // The well-formed reply itself is an event.
  sim::Line().Controller(5).scripted.push_back(twelve);
  int code = -1;
  std::string card;
  nc::TDateTime time = 0;
  EXPECT_TRUE(p.ReadEvent(5, code, card, time));
  // 0xC0 without bit 7 is code 0x40.
  EXPECT_EQ(code, 0x40);
}

// A card field is eight hexadecimal digits; a control character or anything else there
// is noise that passed the check digits, and no event. Lower case is kept as it came.
TEST_F(LineTest, CardFieldsThatAreNoHexDigitsGiveNoEvent) {
  const auto withCard = [](const std::string& card) {
    nc::Bytes d{0x89, 0xC0, 0x83, 0x94, 0x88, 0x95};
    // The card's eight bytes follow the six event bytes, giving the twenty-byte reply.
    d.insert(d.end(), card.begin(), card.end());
    return sim::MakeFrame(5, 0xA1, d);
  };
  const struct {
    std::string card;
    bool event;
  } cases[] = {{"0000ABCD", true}, {"0000abcd", true}, {"0000AB\rD", false}, {std::string("0000\0BCD", 8), false},
               {"0000ABCG", false}, {"0000 BCD", false}, {"0000AB;D", false}};
  for (const auto& c : cases) sim::Line().Controller(5).scripted.push_back(withCard(c.card));
  auto& p = Opened();
  for (const auto& c : cases) {
    int code = -1;
    std::string card = "unchanged";
    nc::TDateTime time = 0;
    EXPECT_EQ(p.ReadEvent(5, code, card, time), c.event) << c.card;
    EXPECT_EQ(card, c.event ? c.card : "unchanged") << c.card;
  }
}

// The answer is in the adapter's queue when the thread comes back after the deadline:
// the controller has let go of its event, so the reply must still be read.
TEST_F(LineTest, AReplyTheAdapterHoldsIsReadEvenWhenTheThreadComesBackLate) {
  sim::Line().Controller(5).events.push_back({2, 3, 24, 14, 1, 0, "0012AB34"});
  nc::test::HeldUpClock late;
  // The pause function does nothing, and `late` replaces the fixture's tick source.
  T485Protocol p(sim::LineFunctions(), clock, [](unsigned) {}, &late);
  ASSERT_TRUE(p.Open());
  int code = 0;
  std::string card;
  nc::TDateTime time = 0;
  ASSERT_TRUE(p.ReadEvent(5, code, card, time));
  EXPECT_EQ(card, "0012AB34");
  EXPECT_GE(late.readings, 2);  // the deadline was seen as passed
}

TEST_F(LineTest, EventReadOnNewYearsDayKeepsLastYear) {
  // The clock says 2014-01-01 just after midnight and the event says 12-31. Taking the clock's
  // year would date it nearly a year ahead, so the year before is used.
  clock.now = EncodeDateTime(2014, 1, 1, 0, 0, 30);
  sim::Line().InjectEvent(2, {1, 12, 31, 23, 59, 58, "12345678"});
  auto& p = Opened();
  int code = 0;
  std::string card;
  nc::TDateTime time = 0;
  ASSERT_TRUE(p.ReadEvent(2, code, card, time));
  EXPECT_EQ(nc::FormatDateTime("yyyymmddhhnnss", time), "20131231235958");
}

TEST_F(LineTest, ConfigurationArrivesAsThreeEventsAfterTheRequest) {
  // Twelve configuration bytes come back as three events, codes 0x5A, 0x5B and 0x5C, each carrying
  // four bytes as eight hex digits in its card field.
  sim::Line().Controller(3).config = {0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x85, 0x81, 0x82, 0x83, 0x80, 0x80};
  auto& p = Opened();
  ASSERT_TRUE(p.RequestConfiguration(3));
  const std::pair<int, std::string> parts[] = {{0x5A, "8A8B8C8D"}, {0x5B, "8E8F8581"}, {0x5C, "82838080"}};
  for (const auto& [expectedCode, expectedCard] : parts) {
    int code = 0;
    std::string card;
    nc::TDateTime time = 0;
    ASSERT_TRUE(p.ReadEvent(3, code, card, time));
    EXPECT_EQ(code, expectedCode);
    EXPECT_EQ(card, expectedCard);
  }
}

TEST_F(LineTest, UploadsReachTheController) {
  auto& p = Opened();
  ASSERT_TRUE(p.UploadCard(2, 0x00ABCDEF, 1, 2, 3));
  ASSERT_TRUE(p.UploadHoliday(2, EncodeDateTime(2020, 5, 9)));
  ASSERT_TRUE(p.WriteConfiguration(2, std::string(10, '\x80')));
  auto& c = sim::Line().Controller(2);
  ASSERT_EQ(c.cards.count(0x00ABCDEF), 1u);
  // Card 0x00ABCDEF is stored with its three values ORed with 0x80, the holiday as month 5 and day
  // 9. ResetCards then empties the cards.
  EXPECT_EQ(c.cards[0x00ABCDEF], (nc::Bytes{0x81, 0x82, 0x83}));
  EXPECT_EQ(c.holidays, (std::vector<std::pair<int, int>>{{5, 9}}));
  ASSERT_TRUE(p.ResetCards(2));
  EXPECT_TRUE(c.cards.empty());
}

}  // namespace

namespace {

// Which optional functions the library table keeps, and whether the second command still gets its
// own reply.
struct OptionalCase {
  const char* library;
  bool purge, queueStatus;
  bool nextReplyIsItsOwn;
};

TEST_F(LineTest, WhatAnEarlierReplyLeftInTheInputIsDroppedBeforeTheNextFrame) {
  // Controller 5 answers its card reset with the acknowledgement and two stray bytes.
  const OptionalCase cases[] = {
      {"purge", true, true, true},
      {"queue status only", false, true, true},
      // The eleven functions alone cannot drop it: the stray bytes come before the next
      // reply, which is found behind them (they are refused).
      {"the eleven functions", false, false, true},
  };
  for (const OptionalCase& c : cases) {
    SCOPED_TRACE(c.library);
    sim::Line().LoadDefault();
    nc::D2xxFunctions table = sim::LineFunctions();
    if (!c.purge) table.Purge = nullptr;
    if (!c.queueStatus) table.GetQueueStatus = nullptr;
    // The latency timer and SetChars are removed in every case, so the protocol must not call
    // them.
    table.SetLatencyTimer = nullptr;
    table.SetChars = nullptr;
    nc::T485Protocol protocol(table, clock, [](unsigned) {}, &ticks);
    ASSERT_TRUE(protocol.Open());
    // A valid acknowledgement followed by 0x2A 0x85, the start of a frame that never ends.
    sim::Bytes answer = sim::MakeFrame(5, 0x6A, {});
    answer.push_back(0x2A);
    answer.push_back(0x85);
    sim::Line().Controller(5).scripted.push_back(answer);
    EXPECT_TRUE(protocol.ResetCards(5));
    EXPECT_EQ(protocol.ResetHolidays(5), c.nextReplyIsItsOwn);
    // Nothing was asked of the adapter that the library lacks.
    EXPECT_EQ(sim::Line().Calls().latency, 0);
    // Purge is called only when the table provides it.
    EXPECT_EQ(sim::Line().Calls().purge > 0, c.purge);
  }
}

}  // namespace

namespace {

// Without timing the simulator still keeps a late answer back until the line's clock has
// passed its arrival: the read gives up at its 60 ms, the answer waits unseen, and the
// drain before a frame once the clock is past it finds it.
TEST_F(LineTest, InFastModeALateAnswerIsThereOnlyOnceTheLinesClockHasPassedItsArrival) {
  nc::sim::SimEvent e;
  e.code = 2;
  e.month = 3;
  e.day = 24;
  e.hour = 14;
  e.minute = 1;
  e.card = "0012AB34";
  sim::Line().InjectEvent(5, e);
  sim::Line().Controller(5).lateReplies = 1;
  // The next answer arrives once, 100 ms late, longer than the read waits.
  sim::Line().Controller(5).lateReplyMs = 100;
  auto& p = Opened();
  std::vector<std::pair<int, nc::Bytes>> late;
  // Records the address and bytes of each reply that turns up after its read gave up.
  p.SetLateReply([&](std::uint8_t address, nc::TCommand, const nc::Bytes& reply) { late.emplace_back(address, reply); });
  int code = 0;
  std::string card;
  nc::TDateTime time = 0;
  const std::int64_t start = lineClock.now;
  EXPECT_FALSE(p.ReadEvent(5, code, card, time));
  EXPECT_EQ(p.LastOutcome(), nc::TReplyOutcome::Silent);
  EXPECT_EQ(lineClock.now - start, 60 * 1000000);  // the read's time-out, not the answer's 100 ms
  // At 60 ms the answer is not there: the status read gets its own reply at once.
  nc::TCtrlStatusBytes status;
  ASSERT_TRUE(p.ReadStatus(5, status));
  EXPECT_TRUE(late.empty());
  // Past 100 ms the drain before the next frame finds it: the first read's answer.
  lineClock.now = start + 110 * 1000000;
  ASSERT_TRUE(p.ReadStatus(5, status));
  // The late answer as the simulator encodes the event: second 0, code 2 with bit 7 set, then
  // month, day, hour and minute in BCD, then the card's characters.
  const sim::Bytes first = sim::MakeFrame(5, 0xA1, {sim::Bcd(0), 2 | 0x80, sim::Bcd(3), sim::Bcd(24), sim::Bcd(14),
                                                    sim::Bcd(1), '0', '0', '1', '2', 'A', 'B', '3', '4'});
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].first, 5);
  EXPECT_EQ(late[0].second, first);
  // One answer late, the next ones as before.
  sim::Line().InjectEvent(5, e);
  ASSERT_TRUE(p.ReadEvent(5, code, card, time));
  EXPECT_EQ(card, "0012AB34");
  // The next event is read in time, and the late-reply callback is not called again.
  EXPECT_EQ(late.size(), 1u);
}

}  // namespace
