// The Parsec driver's host commands on the line: cards, time profiles, holidays, modes,
// the clock and the status table.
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

TEST_F(DriverTest, UploadCardsSendsEachRowWithItsAttributes) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  const Variant table = Table(4, {{Variant("43981"), Values({3, 7}), Variant("ignored"), Variant(true)},
                                  {Variant(42), Values({9}), Variant(), Variant(false)},
                                  {Variant("$10"), Values({}), Variant(), Variant()}});
  ASSERT_EQ(CodeOf("UploadCards", Vec({Variant(0), Vec({Variant("1"), Variant(2)}), table})), 0);
  for (int address : {1, 2}) {
    SCOPED_TRACE(address);
    const sim::SimController& c = sim::Line().Controller(address);
    EXPECT_EQ(c.resets, 1);
    ASSERT_EQ(c.cards.size(), 3u);
    // Attribute bytes as they went out: flags 0x80 (+0x04), then value1, value2, each
    // with bit 7 set on the wire.
    EXPECT_EQ(c.cards.at(0xABCD), (sim::Bytes{0x84, 0x83, 0x87}));
    EXPECT_EQ(c.cards.at(42), (sim::Bytes{0x80, 0x89, 0x80}));
    EXPECT_EQ(c.cards.at(16), (sim::Bytes{0x80, 0x80, 0x80}));
  }
}

TEST_F(DriverTest, CardNumbersUseAllThirtyTwoBits) {
  struct Case {
    Variant card;
    bool accepted;
    std::uint32_t sent;
  };
  const Case cases[] = {
      {Variant("3000000000"), true, 0xB2D05E00u}, {Variant("$B2D05E00"), true, 0xB2D05E00u},
      {Variant("4294967295"), true, 0xFFFFFFFFu}, {Variant("0"), true, 0u},
      {Variant("0x7fffffff"), true, 0x7FFFFFFFu}, {Variant(" +12"), true, 12u},
      {Variant(3000000000.0), true, 0xB2D05E00u}, {Variant("4294967296"), false, 0},
      {Variant("abc"), false, 0},                 {Variant("-1"), false, 0},
      {Variant(""), false, 0},                    {Variant(), false, 0},
      {Variant("12,5"), false, 0},                {Variant("$1FFFFFFFF"), false, 0},
  };
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(ValueToText(c.card));
    sim::Line().Controller(1).cards.clear();
    sim::Line().ClearFrames();
    // A good card first: a bad one further down stops the call before anything is sent.
    const std::int32_t code = CodeOf("UploadCards", Vec({Variant(0), Addresses({"1"}), Cards({Variant("5"), c.card})}));
    if (c.accepted) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(sim::Line().Controller(1).cards.count(c.sent), 1u);
    } else {
      EXPECT_EQ(code, 1004);
      EXPECT_TRUE(sim::Line().Frames().empty());
    }
  }
}

TEST_F(DriverTest, IdentifiersThatAreNoBusAddressRefuseTheWholeCall) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  const Variant profiles = Table(12, {{Variant(1)}});
  const Variant holidays = Vec({Variant::Date(EncodeDateTime(2013, 5, 9))});
  for (const auto& ids : {Addresses({"1", "abc"}), Addresses({"260"}), Addresses({"1", "-1"}),
                          Addresses({"128"}), Addresses({"2", ""}), Addresses({"127"}), Addresses({"1", "$7F"})}) {
    SCOPED_TRACE(ValueToText(ids));
    sim::Line().ClearFrames();
    EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), ids, Cards({Variant("5")})})), 11504);
    EXPECT_EQ(lastError, "Не верный адрес контроллера");
    EXPECT_EQ(CodeOf("UploadTimeProfiles", Vec({Variant(1), ids, profiles})), 11504);
    EXPECT_EQ(CodeOf("UploadHolidays", Vec({Variant(0), ids, holidays})), 11504);
    EXPECT_EQ(CodeOf("SetMode", Vec({ids, Variant(1)})), 11504);
    EXPECT_TRUE(sim::Line().Frames().empty());
  }
  // Hexadecimal and blank-led identifiers follow the integer rule.
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({"$03", " 3"}), Variant(1)})), 0);
  EXPECT_EQ(sim::Line().Controller(3).mode, 1);
}

TEST_F(DriverTest, UploadLoopWithAFailingLastCard) {
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  const Variant cards = Cards({Variant("10"), Variant("11")});
  const auto failLastCardOfController1 = [] {
    sim::SimController& c = sim::Line().Controller(1);
    c.scripted.push_back(sim::MakeFrame(1, 0x83, {}));  // the first card is taken
    c.scripted.push_back(sim::Bytes{});                 // the second goes unanswered
  };
  // Appending: controller 2 gets nothing after the failure.
  failLastCardOfController1();
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(1), Addresses({"1", "2"}), cards})), 11503);
  EXPECT_EQ(lastError, "Ошибка обмена с контроллером");
  EXPECT_TRUE(sim::Line().Controller(2).cards.empty());
  EXPECT_EQ(sim::Line().Controller(2).resets, 0);
  // Replacing: controller 2 is cleared first, and then loaded; the failure on
  // controller 1 is still the call's answer.
  failLastCardOfController1();
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1", "2"}), cards})), 11503);
  EXPECT_EQ(sim::Line().Controller(2).resets, 1);
  EXPECT_EQ(sim::Line().Controller(2).cards.size(), 2u);
}

TEST_F(DriverTest, AFailureEarlierInTheCallIsNotReportedAsSuccess) {
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  sim::Line().Controller(1).silent = true;
  // Controller 1 fails its clear, controller 2 takes everything: the host still hears
  // of the failure.
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1", "2"}), Cards({Variant("10")})})), 11503);
  EXPECT_EQ(sim::Line().Controller(2).cards.size(), 1u);
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({"1", "2"}), Variant(4)})), 11503);
  EXPECT_EQ(sim::Line().Controller(2).mode, 4);
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({}), Variant(4)})), 0);
}

TEST_F(DriverTest, UploadCardsOfABadShapeRaiseBeforeSending) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  sim::Line().ClearFrames();
  // Column 1 not a table; a one-dimensional card table.
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1"}),
                                       Table(4, {{Variant("5"), Values({1})}, {Variant("6"), Variant(3)}})})),
            1001);
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1"}), Vec({Variant("5")})})), 1001);
  EXPECT_TRUE(sim::Line().Frames().empty());
  // Wrong kinds of the three elements.
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant("0"), Addresses({"1"}), Cards({Variant("5")})})), 1004);
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Variant("1"), Cards({Variant("5")})})), 1004);
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1"}), Variant("5")})), 1004);
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1"})})), 1004);
  EXPECT_TRUE(sim::Line().Frames().empty());
}

TEST_F(DriverTest, UploadTimeProfilesBuildsTheDayMaskAndTimes) {
  InitAndOpen();
  ASSERT_EQ(Enable("3"), 0);
  const TDateTime day = EncodeDateTime(1899, 12, 30);
  const Variant t1 = Variant::Date(day + EncodeDateTime(1899, 12, 30, 8, 30) - day);
  const Variant t2 = Variant::Date(EncodeDateTime(1899, 12, 30, 12, 0));
  const Variant t3 = Variant::Date(EncodeDateTime(1899, 12, 30, 13, 5));
  const Variant t4 = Variant::Date(EncodeDateTime(1899, 12, 30, 17, 45));
  // Monday, Wednesday and Sunday ticked; the profile number as text.
  const Variant row1[] = {Variant("2"), Variant(true), Variant(false), Variant(true), Variant(false),
                          Variant(false), Variant(false), Variant(true), t1, t2, t3, t4};
  const Variant table = Table(12, {std::vector<Variant>(std::begin(row1), std::end(row1)),
                                   {Variant("x"), Variant(true), Variant(true), Variant(true), Variant(true),
                                    Variant(true), Variant(true), Variant(false), t1, t1, t1, t1}});
  ASSERT_EQ(CodeOf("UploadTimeProfiles", Vec({Variant(0), Addresses({"3"}), table})), 0);
  const sim::SimController& c = sim::Line().Controller(3);
  EXPECT_EQ(c.resets, 1);
  ASSERT_EQ(c.timeProfiles.size(), 2u);
  // Profile 2, mask 0x80|0x02|0x08|0x01, then minute and hour of each time as BCD.
  EXPECT_EQ(c.timeProfiles[0], (sim::Bytes{0x82, 0x8B, 0xB0, 0x88, 0x80, 0x92, 0x85, 0x93, 0xC5, 0x97}));
  // A profile number that is no number is 0; every weekday but Sunday.
  EXPECT_EQ(c.timeProfiles[1], (sim::Bytes{0x80, 0xFE, 0xB0, 0x88, 0xB0, 0x88, 0xB0, 0x88, 0xB0, 0x88}));
  // Times that are no dates raise, before anything is sent.
  sim::Line().ClearFrames();
  EXPECT_EQ(CodeOf("UploadTimeProfiles", Vec({Variant(1), Addresses({"3"}),
                                              Table(12, {{Variant(1), Variant(), Variant(), Variant(), Variant(),
                                                          Variant(), Variant(), Variant(), t1, t1, t1,
                                                          Variant("утро")}})})),
            1001);
  EXPECT_TRUE(sim::Line().Frames().empty());
}

TEST_F(DriverTest, UploadHolidaysSendsEveryDate) {
  InitAndOpen();
  ASSERT_EQ(Enable("4"), 0);
  const Variant dates =
      Vec({Variant::Date(EncodeDateTime(2013, 1, 7)), Variant::Date(EncodeDateTime(2013, 5, 9)), Variant("08.03.2013")});
  ASSERT_EQ(CodeOf("UploadHolidays", Vec({Variant(0), Addresses({"4"}), dates})), 0);
  const sim::SimController& c = sim::Line().Controller(4);
  EXPECT_EQ(c.resets, 1);
  EXPECT_EQ(c.holidays, (std::vector<std::pair<int, int>>{{1, 7}, {5, 9}, {3, 8}}));
  // A Date far outside the calendar is refused, nothing sent.
  sim::Line().ClearFrames();
  EXPECT_EQ(CodeOf("UploadHolidays", Vec({Variant(1), Addresses({"4"}), Vec({Variant::Date(2958466.0)})})),
            1001);
  EXPECT_TRUE(sim::Line().Frames().empty());
}

TEST_F(DriverTest, SetModeSendsTheModeToEveryController) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  ASSERT_EQ(CodeOf("SetMode", Vec({Addresses({"1", "2"}), Variant(3)})), 0);
  EXPECT_EQ(sim::Line().Controller(1).mode, 3);
  EXPECT_EQ(sim::Line().Controller(2).mode, 3);
  sim::Line().ClearFrames();
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({"1"}), Variant(7)})), 11503);
  EXPECT_TRUE(sim::Line().Frames().empty());
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({"1"}), Variant("3")})), 1004);
}

TEST_F(DriverTest, SetDateTimeIsOneBroadcastFrame) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  sim::Line().ClearFrames();
  ASSERT_EQ(CodeOf("SetDateTime", Vec({Variant("whatever"), Variant::Date(EncodeDateTime(2013, 3, 24, 14, 5, 9))})), 0);
  // 2A, 127 + 0x80, C2, minute, hour, day of week (Sunday 0), day, month, year units,
  // year tens, second, check digits, 40.
  ASSERT_EQ(Frames(), std::vector<std::string>{"2A FF C2 85 94 80 A4 83 83 81 89 32 41 40"});
  // Every controller of the line took it.
  for (int address : {1, 2, 3, 4, 5})
    EXPECT_EQ(sim::Line().Controller(address).clock, (sim::Bytes{0x85, 0x94, 0x80, 0xA4, 0x83, 0x83, 0x81, 0x89}));
  sim::Line().ClearFrames();
  EXPECT_EQ(CodeOf("SetDateTime", Vec({Vec({}), Variant("24.03.2013 14:05:09")})), 1004);
  EXPECT_EQ(CodeOf("SetDateTime", Vec({Vec({}), Variant::Date(2958466.0)})), 1004);
  EXPECT_TRUE(sim::Line().Frames().empty());
}

TEST_F(DriverTest, GetStatusRowsFollowTheIdentifiers) {
  sim::Line().Controller(3).status = 0x3004;  // bits 2, 12 and 13
  sim::Line().Controller(4).status = 0x0000;
  sim::Line().Controller(6).silent = true;
  InitAndOpen();
  ASSERT_EQ(Enable("3"), 0);
  Variant out;
  ASSERT_TRUE(Call("GetStatus", Addresses({"3", "x", "260", "4", "6"}), out));
  // No wrapping: the table itself.
  const VariantArray& t = out.Array();
  ASSERT_EQ(t.DimCount(), 2u);
  ASSERT_EQ(t.Upper(0), 7);
  ASSERT_EQ(t.Upper(1), 4);
  EXPECT_EQ(t.At(0, 0).Type(), VarType::UI1);
  EXPECT_EQ(t.At(0, 0).ToInt32(), 3);
  EXPECT_TRUE(t.At(1, 0).IsEmpty());
  EXPECT_TRUE(t.At(2, 0).ToBool());
  EXPECT_TRUE(t.At(6, 0).ToBool());
  EXPECT_TRUE(t.At(7, 0).ToBool());
  EXPECT_EQ(t.At(0, 3).ToInt32(), 4);
  EXPECT_FALSE(t.At(2, 3).ToBool());
  EXPECT_FALSE(t.At(6, 3).ToBool());
  for (std::int32_t row : {1, 2, 4})
    for (std::int32_t c = 0; c < 8; ++c) EXPECT_TRUE(t.At(c, row).IsEmpty()) << row << "," << c;
  // Neither "x" nor "260" was asked: only 3, 4 and 6 saw a status request.
  int requests = 0;
  for (const auto& f : sim::Line().Frames()) requests += f[2] == 0xA0;
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(CodeOf("GetStatus", Variant("3")), 1004);
}

TEST_F(DriverTest, CommandsBeforeEnableFailWithAnExchangeError) {
  InitAndOpen();
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({"1"}), Variant(1)})), 11503);
  EXPECT_EQ(CodeOf("GetDateTime", Variant()), 1003);
}

TEST_F(DriverTest, GetStatusOfTheBroadcastAddressSendsNothing) {
  InitAndOpen();
  ASSERT_EQ(Enable("3"), 0);
  sim::Line().ClearFrames();
  Variant out;
  ASSERT_TRUE(Call("GetStatus", Addresses({"3", "127"}), out));
  for (const std::string& frame : Frames()) EXPECT_EQ(frame.find("2A FF"), std::string::npos) << frame;
  const VariantArray& table = out.Array();
  EXPECT_EQ(table.At(0, 0).ToText(), "3");
  EXPECT_TRUE(table.At(0, 1).IsEmpty());
}

// A buffer that cannot take an event stops the polling: the host hears of it once, the
// controllers keep their events meanwhile (no 0xA1 goes out), and a trial every few
// seconds brings polling back as soon as the buffer takes events again.

}  // namespace
}  // namespace nc::test
