// The Parsec driver polling the simulated line: who is asked when, what is announced
// on the host's thread and how, and replies that are no replies.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "automation/ValueText.h"
#include "DriverFixture.h"
#include "automation/TextConversion.h"
#include "automation/ResultCodes.h"
#include "event_store/EventBuffer.h"
#include "services/HostMailbox.h"
#include "services/MessageLoop.h"

namespace nc::test {
namespace {

TEST_F(DriverTest, APassAsksEveryControllerInListOrderThenThoseWithEventsAgain) {
  for (int address : {3, 1, 2}) {
    sim::Line().InjectEvent(address, Event(64, 3, 20, 8, 0, address));
    sim::Line().InjectEvent(address, Event(65, 3, 20, 9, 0, address));
  }
  sim::Line().InjectEvent(1, Event(64, 3, 20, 10, 0, 1));
  InitAndOpen();
  ASSERT_EQ(Enable("3;1;2;4"), 0);
  sim::Line().ClearFrames();
  ASSERT_TRUE(Pass());
  // Command A1 to 3, 1, 2 and 4; then in turn to those that had an event until each
  // answers that it has none (no wire time passes here: the round is not used up).
  const std::uint8_t order[] = {0x83, 0x81, 0x82, 0x84, 0x83, 0x81, 0x82, 0x83, 0x81, 0x82, 0x81};
  const auto frames = sim::Line().Frames();
  ASSERT_EQ(frames.size(), std::size(order));
  for (std::size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(frames[i][1], order[i]) << i;
    EXPECT_EQ(frames[i][2], 0xA1) << i;
  }
  const auto calls = Announcements();
  const char* const announced[][2] = {{"3", "Entrance"}, {"1", "Entrance"}, {"2", "Entrance"},
                                      {"3", "Exit"},     {"1", "Exit"},     {"2", "Exit"}, {"1", "Entrance"}};
  ASSERT_EQ(calls.size(), std::size(announced));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].args[2].ToText(), announced[i][0]) << i;
    if (announced[i][1]) {
      EXPECT_EQ(calls[i].args[1].ToText(), announced[i][1]) << i;
    }
  }
  for (int address : {1, 2, 3}) EXPECT_TRUE(sim::Line().Controller(address).events.empty());
}

TEST_F(DriverTest, TheTimerTicksOnlyWhileEnabled) {
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 0));
  InitAndOpen();
  EXPECT_FALSE(Pass());
  ASSERT_EQ(Enable("1"), 0);
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  EXPECT_FALSE(Pass());
  EXPECT_EQ(sim::Line().Controller(1).events.size(), 1u);
}

TEST_F(DriverTest, TheHostMayDisableOrReleaseTheDriverInsideAnAnnouncement) {
  for (int address : {1, 2}) sim::Line().InjectEvent(address, Event(64, 3, 20, 8, 0, address));
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  manager->onCall = [this](const std::string& method) {
    if (method == "DataEvent") CodeOf("Disable", Variant());
  };
  Pass();
  // Nothing is announced after Disable and polling stays off; the second event, read
  // in the same pass, is not lost: it is in the buffer.
  EXPECT_EQ(manager->CountOf("DataEvent"), 1u);
  EXPECT_FALSE(driver->Polling());
  EXPECT_FALSE(Pass());
  EXPECT_EQ(manager->CountOf("DataEvent"), 1u);
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  TEvents rows;
  reader.SelectEvents({"2"}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2014, 1, 1), rows);
  EXPECT_EQ(rows.size(), 1u);

  sim::Line().InjectEvent(2, Event(65, 3, 20, 8, 0, 9));
  sim::Line().InjectEvent(2, Event(64, 3, 20, 8, 0, 10));
  ASSERT_EQ(Enable("2"), 0);
  manager->onCall = [this](const std::string& method) {
    if (method != "DataEvent") return;
    driver->Finalize();
    driver.reset();
  };
  ASSERT_TRUE(driver->RunPollPass());
  ASSERT_TRUE(driver->RunPollPass());
  DeliverPostedJobs();  // under the sanitizers: no use of the released object
  EXPECT_EQ(driver, nullptr);
  EXPECT_EQ(manager->CountOf("DataEvent"), 2u);
}

TEST_F(DriverTest, DataAndErrorEventsCarryTheirArguments) {
  sim::Line().InjectEvent(5, Event(64, 3, 20, 8, 15, 42, "0000ABCD"));
  sim::Line().InjectEvent(5, Event(20, 3, 21, 23, 59, 1));
  InitAndOpen();
  ASSERT_EQ(Enable("5"), 0);
  Pass();
  Pass();
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 2u);
  // DataEvent(device, name, address text, [address as a byte, card text, description]).
  EXPECT_EQ(calls[0].method, "DataEvent");
  EXPECT_EQ(calls[0].args[0].ToText(), "dev1");
  EXPECT_EQ(calls[0].args[1].ToText(), "Entrance");
  EXPECT_EQ(calls[0].args[2].ToText(), "5");
  EXPECT_EQ(calls[0].args[2].Type(), VarType::String);
  const VariantArray& value = calls[0].args[3].Array();
  ASSERT_EQ(value.Upper(0), 2);
  EXPECT_EQ(value.At(0).Type(), VarType::UI1);
  EXPECT_EQ(value.At(0).ToInt32(), 5);
  EXPECT_EQ(value.At(1).ToText(), "0000ABCD");
  EXPECT_EQ(value.At(2).ToText(), "Нормальный вход");
  // ErrorEvent(device, name, description, address text).
  EXPECT_EQ(calls[1].method, "ErrorEvent");
  EXPECT_EQ(calls[1].args[1].ToText(), "Broken");
  EXPECT_EQ(calls[1].args[2].ToText(), "Контроллер выключен");
  EXPECT_EQ(calls[1].args[3].Type(), VarType::String);
  EXPECT_EQ(calls[1].args[3].ToText(), "5");
}

struct CodeCase {
  int code;
  const char* announcedAs;  // "" for none
  bool buffered;
};

TEST_F(DriverTest, WhichCodesAreAnnouncedAndWhichBuffered) {
  const CodeCase cases[] = {
      {64, "DataEvent", true},  {65, "DataEvent", true},   {33, "DataEvent", true},  {38, "DataEvent", true},
      {2, "DataEvent", true},   {4, "DataEvent", true},    {18, "DataEvent", true},  {12, "ErrorEvent", true},
      {15, "ErrorEvent", true}, {20, "ErrorEvent", true},  {43, "ErrorEvent", true}, {45, "ErrorEvent", true},
      {3, "", false},           {100, "", false},          {0x5A, "", false},
  };
  InitAndOpen();
  ASSERT_EQ(Enable("9"), 0);
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    manager->calls.clear();
    sim::Line().InjectEvent(9, Event(c.code, 3, 20, 8, 0, 0, "00000001"));
    Pass();
    const auto calls = Announcements();
    if (*c.announcedAs) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].method, c.announcedAs);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    TEvents events;
    reader.SelectEvents({}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2014, 1, 1), events);
    EXPECT_EQ(!events.empty() && events.back().EventCode == c.code, c.buffered);
    reader.RemoveEvents({}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2014, 1, 1));
  }
}

TEST_F(DriverTest, AnEventWhoseAnnouncementFailedIsStillBuffered) {
  InitAndOpen();
  ASSERT_EQ(Enable("4"), 0);
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  TEvents events;

  // The manager's call fails.
  manager->failCalls = true;
  sim::Line().InjectEvent(4, Event(64, 3, 20, 8, 0, 1, "0000ABCD"));
  Pass();
  manager->failCalls = false;
  // No manager at all: the host closed the device but kept it enabled.
  ASSERT_TRUE(Procedure("Close", {}).ToBool());
  sim::Line().InjectEvent(4, Event(43, 3, 20, 8, 0, 2));
  Pass();

  reader.SelectEvents({}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2014, 1, 1), events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].EventCode, 64);
  EXPECT_EQ(events[0].Card, "0000ABCD");
  EXPECT_EQ(events[1].EventCode, 43);
  EXPECT_TRUE(sim::Line().Controller(4).events.empty());
}

TEST_F(DriverTest, CardNumFormatIsReadAtEveryAnnouncementAndEveryReading) {
  InitAndOpen();
  ASSERT_EQ(Enable("6"), 0);
  SetSetting("CardNumFormat", Variant(1));
  sim::Line().InjectEvent(6, Event(64, 3, 20, 8, 0, 1, "0000ABCD"));
  Pass();
  SetSetting("CardNumFormat", Variant(0));
  sim::Line().InjectEvent(6, Event(65, 3, 20, 8, 0, 2, "00A1B2C3"));
  Pass();
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[3].Array().At(1).ToText(), "43981");
  EXPECT_EQ(calls[1].args[3].Array().At(1).ToText(), "00A1B2C3");

  // The buffer keeps the card as received; the text follows the format when read.
  const Variant range = Vec({Vec({}), Variant::Date(EncodeDateTime(2013, 1, 1)),
                             Variant::Date(EncodeDateTime(2013, 12, 31, 23, 59, 59))});
  Variant out;
  SetSetting("CardNumFormat", Variant(1));
  ASSERT_TRUE(Call("GetEvents", range, out));
  const VariantArray& t = out.Array().At(0).Array();
  ASSERT_EQ(t.Upper(1), 1);
  EXPECT_EQ(t.At(3, 0).ToText(), "43981");
  EXPECT_EQ(t.At(3, 1).ToText(), "10597059");
  SetSetting("CardNumFormat", Variant(0));
  ASSERT_TRUE(Call("GetEvents", range, out));
  EXPECT_EQ(out.Array().At(0).Array().At(3, 0).ToText(), "0000ABCD");
}

struct NoisyCase {
  const char* what;
  sim::Bytes bytes;
};

TEST_F(DriverTest, ARefusedReplyIsCountedAndLoggedWithItsBytes) {
  InitAndOpen();
  SetSetting("DebugLogEnabled", Variant(true));
  ASSERT_EQ(Enable("2"), 0);
  sim::Bytes noisy = EventReply(2, 64, "0000ABCD");
  noisy[noisy.size() - 2] ^= 0x01;
  sim::Line().Controller(2).scripted.push_back(noisy);
  Pass();
  EXPECT_EQ(driver->Controller().Protocol().RejectedReplies(2), 1u);
  // The day's debug log names the controller and the bytes as they came.
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Text() + "dev1"))
    if (entry.path().filename().string().rfind("Debug_", 0) == 0) {
      std::ifstream in(entry.path(), std::ios::binary);
      log.assign(std::istreambuf_iterator<char>(in), {});
    }
  EXPECT_NE(log.find("2: " + sim::HexLine(noisy)), std::string::npos) << log;
}

// Controller 2 is polled; each reply stands for what noise or another controller could
// put on the line instead of its answer.
std::vector<NoisyCase> NoisyReplies() {
  sim::Bytes badCheck = EventReply(2, 64, "0000ABCD");
  badCheck[badCheck.size() - 2] ^= 0x01;
  sim::Bytes badStart = EventReply(2, 64, "0000ABCD");
  badStart[0] = 0x2B;
  sim::Bytes badAddress = EventReply(2, 64, "0000ABCD");
  badAddress[1] = 0x86;  // address 6, but the check digits still those of 2
  sim::Bytes noEnd = EventReply(2, 64, "0000ABCD");
  noEnd.pop_back();
  sim::Bytes wrongEnd = EventReply(2, 20, "");
  wrongEnd.back() = 0x41;
  return {{"bad check digits", badCheck},
          {"bad start byte", badStart},
          {"address of no controller asked", badAddress},
          {"end byte missing", noEnd},
          {"another byte where the end byte goes", wrongEnd},
          // A whole, valid frame, but controller 1's: its answer arriving late.
          {"the previous controller's late answer", EventReply(1, 65, "00001111")}};
}

TEST_F(DriverTest, NoisyRepliesGiveNoEventAndNoRow) {
  InitAndOpen();
  ASSERT_EQ(Enable("2"), 0);
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  for (const NoisyCase& c : NoisyReplies()) {
    SCOPED_TRACE(c.what);
    sim::Line().Controller(2).scripted.push_back(c.bytes);
    Pass();
    EXPECT_TRUE(Announcements().empty());
    TEvents rows;
    reader.SelectEvents({}, EncodeDateTime(2000, 1, 1), EncodeDateTime(2099, 1, 1), rows);
    EXPECT_TRUE(rows.empty());
  }
  // The same reply as it should be goes through.
  sim::Line().Controller(2).scripted.push_back(EventReply(2, 64, "0000ABCD"));
  Pass();
  EXPECT_EQ(Announcements().size(), 1u);
}

TEST_F(PacedDriverTest, EventsAreAnnouncedOnTheHostsThreadInReadOrder) {
  for (int round = 0; round < 2; ++round)
    for (int address : {3, 1, 2}) sim::Line().InjectEvent(address, Event(64, 3, 20, 8, round, address));
  std::vector<std::thread::id> threads;
  manager->onCall = [&](const std::string& method) {
    if (method == "DataEvent") threads.push_back(std::this_thread::get_id());
  };
  InitAndOpen();
  ASSERT_EQ(Enable("3;1;2"), 0);
  ASSERT_TRUE(PumpUntil([&] { return Announcements().size() >= 6; }));
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 6u);
  const char* expected[] = {"3", "1", "2", "3", "1", "2"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(calls[i].args[2].ToText(), expected[i]) << i;
  ASSERT_EQ(threads.size(), 6u);
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(CodeOf("Disable", Variant()), 0);
}

TEST_F(PacedDriverTest, NothingIsAnnouncedInsideACommandTheHostWaitsOn) {
  bool insideCommand = false;
  int announcedInside = 0;
  manager->onCall = [&](const std::string& method) {
    if (method == "DataEvent" && insideCommand) ++announcedInside;
  };
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  const Variant all = Vec({Variant(VariantArray::Vector(0)), Variant::Date(EncodeDateTime(2000, 1, 1)),
                           Variant::Date(EncodeDateTime(2099, 1, 1))});
  for (int i = 0; i < 20; ++i) {
    sim::Line().InjectEvent(1 + i % 2, Event(64, 3, 20, 8, 0, i % 60));
    insideCommand = true;
    Variant out;
    EXPECT_TRUE(Call("GetEvents", all, out));
    EXPECT_EQ(CodeOf("SetMode", Vec({Vec({Variant("1")}), Variant(1)})), 0);
    insideCommand = false;
    PumpMessages(5);
  }
  ASSERT_TRUE(PumpUntil([&] { return Announcements().size() == 20; }));
  EXPECT_EQ(announcedInside, 0);
}

TEST_F(PacedDriverTest, ACommandsFramesGoOutTogetherBetweenPasses) {
  InitAndOpen();
  ASSERT_EQ(Enable("1;2;3"), 0);
  PumpMessages(120);  // a few passes go by
  std::vector<Variant> cards;
  for (int i = 1; i <= 5; ++i) cards.push_back(Variant(std::to_string(i)));
  ASSERT_EQ(CodeOf("UploadCards", Vec({Variant(0), Vec({Variant("2")}), Cards(cards)})), 0);
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  const auto frames = sim::Line().Frames();
  std::size_t clear = 0;
  while (clear < frames.size() && frames[clear][2] != 0x6A) ++clear;
  ASSERT_LT(clear + 5, frames.size());
  EXPECT_GT(clear, 0u);  // polling came first
  for (std::size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(frames[clear + i][1], 0x82);
    EXPECT_EQ(frames[clear + i][2], 0x83) << "frame " << clear + i << " is not the upload's";
  }
  // Each card reached the controller.
  EXPECT_EQ(sim::Line().Controller(2).cards.size(), 5u);
}

TEST_F(DriverTest, ASilentControllerIsPolledLessOftenUntilItAnswers) {
  sim::Line().Controller(5).silent = true;
  InitAndOpen();
  ASSERT_EQ(Enable("1;5;2"), 0);
  auto framesTo = [](int address) {
    std::size_t n = 0;
    for (const auto& f : sim::Line().Frames()) n += f[1] == 0x80 + address ? 1 : 0;
    return n;
  };
  sim::Line().ClearFrames();
  // Skipped for 1, 2, 4, 8, 16, 16 passes after each miss: polled in passes 1, 3, 6,
  // 11, 20, 37 and 54 of 60.
  for (int pass = 1; pass <= 60; ++pass) ASSERT_TRUE(Pass());
  EXPECT_EQ(framesTo(5), 7u);
  EXPECT_EQ(framesTo(1), 60u);
  EXPECT_EQ(framesTo(2), 60u);
  // It answers at its next turn, pass 71, and is polled every pass again.
  sim::Line().Controller(5).silent = false;
  sim::Line().ClearFrames();
  for (int pass = 61; pass <= 77; ++pass) ASSERT_TRUE(Pass());
  EXPECT_EQ(framesTo(5), 7u);
}

TEST_F(DriverTest, ABusyAnswerEndsTheTurnAndOneBusyForEverBacksOffAsASilentOne) {
  sim::Line().Controller(5).busyAnswers = 1000;
  InitAndOpen();
  ASSERT_EQ(Enable("5"), 0);
  sim::Line().ClearFrames();
  // One ask a pass, no resend within it, as long as the busy answers stay within the
  // resend limit; the one past it backs off like silence: pass 22 leaves it out.
  for (unsigned pass = 1; pass <= 1u + kMaxBusyResends; ++pass) {
    ASSERT_TRUE(Pass());
    EXPECT_EQ(sim::Line().Frames().size(), pass);
  }
  ASSERT_TRUE(Pass());
  EXPECT_EQ(sim::Line().Frames().size(), 1u + kMaxBusyResends);
  ASSERT_TRUE(Pass());
  EXPECT_EQ(sim::Line().Frames().size(), 2u + kMaxBusyResends);
  for (const auto& frame : Frames()) EXPECT_EQ(frame.substr(0, 8), "2A 85 A1");
  // No pause was slept: the busy answers never held the line.
  EXPECT_EQ(sleeps, 0);
}

TEST_F(DriverTest, AHundredAndTwentySixControllersAreEachAskedInOnePass) {
  std::string list;
  for (int address = 0; address <= 125; ++address) {
    sim::Line().Controller(address);
    if (address % 5 == 0) sim::Line().InjectEvent(address, Event(64, 3, 20, 8, 0, address % 60, "0000ABCD"));
    list += (address ? ";" : "") + std::to_string(address);
  }
  InitAndOpen();
  ASSERT_EQ(Enable(list), 0);
  sim::Line().ClearFrames();
  ASSERT_TRUE(Pass());
  // Every one in turn, then the 26 that had an event once more (none has another).
  const auto frames = sim::Line().Frames();
  ASSERT_EQ(frames.size(), 126u + 26u);
  for (int address = 0; address <= 125; ++address) EXPECT_EQ(frames[address][1], 0x80 + address);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(frames[126 + i][1], 0x80 + 5 * i);
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 26u);
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].args[2].ToText(), std::to_string(i * 5));
}


// Ten controllers at wire speed (the line's clock moves only by wire time): those with a
// backlog are asked again within the pass, and every other one is still asked at least
// every half second. The wire allows about 26.9 events a second with nine idle exchanges
// (121.5 ms) in every 500 ms round.
TEST_F(DriverTest, ABacklogDrainsAtWireSpeedWhileEveryOtherControllerIsAskedEveryHalfSecond) {
  for (int backlogged : {1, 2}) {
    SCOPED_TRACE(backlogged);
    constexpr int kEvents = 150;
    sim::Line().LoadDefault();
    sim::Line().SetTiming(true);
    lineClock.now = 1000LL * 1000000;
    for (int address = 1; address <= 10; ++address) sim::Line().Controller(address);
    for (int address = 1; address <= backlogged; ++address)
      for (int i = 0; i < kEvents; ++i) sim::Line().InjectEvent(address, Event(64, 3, 20, 8, i / 60, i % 60, "0000ABCD"));
    if (backlogged == 1) InitAndOpen();
    manager->calls.clear();
    ASSERT_EQ(Enable("1;2;3;4;5;6;7;8;9;10"), 0);
    sim::Line().ClearFrames();
    for (int pass = 0; pass < 200 && Announcements().size() < std::size_t(kEvents * backlogged); ++pass)
      ASSERT_TRUE(Pass());
    ASSERT_EQ(Announcements().size(), std::size_t(kEvents * backlogged));
    const auto frames = sim::Line().Frames();
    const auto times = sim::Line().FrameTimes();
    ASSERT_EQ(frames.size(), times.size());
    std::int64_t lastAsk[11] = {};
    std::int64_t worstGapNs = 0, drainedAt = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const int address = frames[i][1] - 0x80;
      if (address > backlogged) {
        if (lastAsk[address] != 0) worstGapNs = std::max(worstGapNs, times[i] - lastAsk[address]);
        lastAsk[address] = times[i];
      } else {
        drainedAt = times[i];
      }
    }
    EXPECT_LE(worstGapNs, 500LL * 1000000);
    const double seconds = (drainedAt - times.front()) / 1e9;
    EXPECT_GE(kEvents * backlogged / seconds, 24.0) << seconds << " s";
    for (int address = 1; address <= backlogged; ++address) EXPECT_TRUE(sim::Line().Controller(address).events.empty());
    ASSERT_EQ(CodeOf("Disable", Variant()), 0);
    sim::Line().SetTiming(false);
  }
}

// A host command starts after the exchange in progress, whatever the line holds: busy
// controllers, or many silent ones. Seen on the line: between the look at the frames just
// before the call and the command's own frame (SetDateTime, to all) at most the exchange
// in progress goes out, and one more when this thread is held up between the look and the
// call (a loaded machine under Wine does that); before, busy resends and whole passes put
// tens of frames there.
TEST_F(PacedDriverTest, AHostCommandWaitsAtMostForTheExchangeInProgress) {
  struct LineShape {
    const char* name;
    int controllers;
    int silent;  // the first ones
    int busy;    // the next ones
  };
  const LineShape shapes[] = {{"five busy", 6, 0, 5}, {"120 of 126 silent", 126, 120, 0}};
  // Exchanges take their wire time (13.5 ms idle or busy, 66.25 ms silent): the moment
  // between the look and the call is short beside one.
  UseRealLineTime();
  InitAndOpen();
  for (const LineShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    sim::Line().LoadDefault();
    std::string list;
    for (int a = 1; a <= shape.controllers; ++a) {
      sim::SimController& c = sim::Line().Controller(a);
      c.silent = a <= shape.silent;
      if (a > shape.silent && a <= shape.silent + shape.busy) c.busyAnswers = 1000000;
      list += (a > 1 ? ";" : "") + std::to_string(a);
    }
    sim::Line().SetTiming(true);
    ASSERT_EQ(Enable(list), 0);
    PumpMessages(100);
    const Variant when = Vec({Variant(), Variant::Date(EncodeDateTime(2026, 12, 13, 12, 0, 0))});
    for (int call = 0; call < 20; ++call) {
      const std::size_t before = sim::Line().Frames().size();
      ASSERT_EQ(CodeOf("SetDateTime", when), 0) << lastError;
      const auto frames = sim::Line().Frames();
      std::size_t own = before;
      while (own < frames.size() && frames[own][1] != 0xFF) ++own;
      ASSERT_LT(own, frames.size());
      EXPECT_LE(own - before, 2u) << "call " << call;
      PumpMessages(7);
    }
    ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  }
  sim::Line().SetTiming(false);
}

// The configuration read runs as steps among the line's exchanges: the others are polled
// meanwhile, an ordinary event of the controller read is stored and announced, the host's
// commands are answered, and Disable from inside ends the read at once.
TEST_F(PacedDriverTest, DisableInsideAConfigurationReadEndsItWhileTheOthersWerePolled) {
  sim::SimController& c = sim::Line().Controller(8);
  c.scripted.push_back(sim::MakeFrame(8, 0xEF, {}));
  c.scripted.push_back(EventReply(8, 0x5A, "11111111"));
  c.scripted.push_back(EventReply(8, 64, "0000ABCD"));  // then the other parts never come
  InitAndOpen();
  // Controller 8 is not listed: no pass of the polling takes its scripted answers first.
  ASSERT_EQ(Enable("1;2"), 0);
  THostMailbox hostThread;
  const Variant all = Vec({Variant(VariantArray::Vector(0)), Variant::Date(EncodeDateTime(2000, 1, 1)),
                           Variant::Date(EncodeDateTime(2099, 1, 1))});
  std::size_t rowsSeen = 0, framesAtDisable = 0;
  std::int32_t disableCode = -1;
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    hostThread.Post([&] {
      Variant out;
      if (Call("GetEvents", all, out)) rowsSeen = out.Array().At(0).Array().Upper(1) + 1;
      disableCode = CodeOf("Disable", Variant());
      framesAtDisable = sim::Line().Frames().size();
    });
  });
  std::string text = "old";
  sim::Line().ClearFrames();
  EXPECT_EQ(driver->ReadConfiguration(8, text), 11505);
  later.join();
  EXPECT_EQ(text, "");
  EXPECT_EQ(disableCode, 0);
  EXPECT_EQ(rowsSeen, 1u);  // the entrance met on the way, in the buffer
  EXPECT_FALSE(driver->Polling());
  const auto frames = Frames();
  EXPECT_EQ(frames.size(), framesAtDisable) << "nothing asked after Disable";
  // The request goes out after the exchange in progress at the call, if any.
  std::size_t request = 0;
  while (request < frames.size() && frames[request].substr(0, 8) != "2A 88 EF") ++request;
  ASSERT_LE(request, 1u);
  std::size_t others = 0;
  for (std::size_t i = request + 1; i < frames.size(); ++i)
    if (frames[i].substr(0, 8) == "2A 81 A1" || frames[i].substr(0, 8) == "2A 82 A1") ++others;
  EXPECT_GT(others, 2u) << "the others were polled during the read";
  PumpMessages(20);
  ASSERT_EQ(Announcements().size(), 1u);
  EXPECT_EQ(Announcements()[0].args[2].ToText(), "8");
}

// A controller's answer that comes after its read gave up (the controller let go of the
// event all the same): taken as that read's, stored and announced once, as a polled one.
TEST_F(DriverTest, ALateEventReplyIsStoredAndAnnouncedOnceAsAPolledOne) {
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 15, 42, "0000ABCD"));
  sim::Line().Controller(1).lateReplies = 1;
  sim::Line().Controller(1).lateReplyMs = 100;
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  ASSERT_TRUE(Pass());  // 1's read gives up after its 60 ms on the line's clock
  EXPECT_EQ(manager->CountOf("DataEvent"), 0u);
  EXPECT_TRUE(sim::Line().Controller(1).events.empty());  // handed out
  lineClock.now += 100 * 1000000LL;                        // the answer has arrived
  for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(Pass());
  ASSERT_EQ(manager->CountOf("DataEvent"), 1u);
  for (const auto& call : manager->calls) {
    if (call.method == "DataEvent") {
      EXPECT_EQ(call.args[3].Array().At(1).ToText(), "0000ABCD");
    }
  }
  const TEvents rows = BufferRows({"1"});
  EXPECT_EQ(rows.size(), 1u);
}

}  // namespace
}  // namespace nc::test
