/*
 * Checks the Parsec event-code helpers against hand-written expectations by calling free functions
 * with fixed inputs. For chosen codes it checks the lookup's name, description, announcement kind
 * and storage flag. It sweeps all 256 byte values for the sets of stored and configuration codes.
 * It also covers hex card numbers, card number text, 14-digit event times and the event filter. No
 * state is shared between tests.
 */
#include "parsec/EventCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace nc {
namespace {

// One expected lookup result per code; rows with found false expect empty name and description
// strings.
struct EventCase {
  int code;
  bool found;
  const char* name;
  const char* description;
  TEventAnnounce announce;
  bool stored;
};

// Codes 1 and 13 have no entry yet are still announced and stored, so Found alone does not decide
// storage. Codes 0, 3, 90-92 and 127 expect no announcement and no storage.
const EventCase kEvents[] = {
    {1, false, "", "", TEventAnnounce::DataEvent, true},
    {2, true, "Hacked", "Взлом считывателя", TEventAnnounce::DataEvent, true},
    {3, false, "", "", TEventAnnounce::None, false},
    {4, true, "Hacked", "Вскрыт корпус контроллера", TEventAnnounce::DataEvent, true},
    {12, true, "Hacked", "Обрыв датчика двери", TEventAnnounce::ErrorEvent, true},
    {13, false, "", "", TEventAnnounce::ErrorEvent, true},
    {15, true, "Hacked", "Обрыв охранного датчика", TEventAnnounce::ErrorEvent, true},
    {16, true, "Hacked", "КЗ цепи охранного датчика", TEventAnnounce::ErrorEvent, true},
    {18, true, "Hacked", "Взлом внутреннего считывателя", TEventAnnounce::DataEvent, true},
    {20, true, "Broken", "Контроллер выключен", TEventAnnounce::ErrorEvent, true},
    {33, true, "EntranceDenied", "Нет доступа по блокировке", TEventAnnounce::DataEvent, true},
    {34, true, "EntranceDenied", "Нет ключа в БД контроллера", TEventAnnounce::DataEvent, true},
    {35, true, "EntranceDenied", "Нет доступа - режим охраны", TEventAnnounce::DataEvent, true},
    {38, true, "EntranceDenied", "Нет доступа временной профиль", TEventAnnounce::DataEvent, true},
    {43, true, "NotPowered", "Выключено сетевое питание", TEventAnnounce::ErrorEvent, true},
    {45, true, "Discharged", "Разряжен аккумулятор", TEventAnnounce::ErrorEvent, true},
    {64, true, "Entrance", "Нормальный вход", TEventAnnounce::DataEvent, true},
    {65, true, "Exit", "Нормальный выход", TEventAnnounce::DataEvent, true},
    {90, false, "", "", TEventAnnounce::None, false},
    {91, false, "", "", TEventAnnounce::None, false},
    {92, false, "", "", TEventAnnounce::None, false},
    {0, false, "", "", TEventAnnounce::None, false},
    {127, false, "", "", TEventAnnounce::None, false},
};

TEST(EventTable, NamesDescriptionsAnnouncementsAndStorage) {
  for (const EventCase& c : kEvents) {
    SCOPED_TRACE(c.code);
    // The lookups take a byte, and every listed code fits in one, so the cast loses nothing.
    const TEventInfo info = EventInfo(static_cast<std::uint8_t>(c.code));
    EXPECT_EQ(info.Found, c.found);
    EXPECT_EQ(info.Name, c.name);
    EXPECT_EQ(info.Description, c.description);
    EXPECT_EQ(EventAnnounce(static_cast<std::uint8_t>(c.code)), c.announce);
    EXPECT_EQ(IsStoredEvent(static_cast<std::uint8_t>(c.code)), c.stored);
  }
}

// Sweeping the whole byte range makes any extra stored code fail, not only a missing one. The set
// equals the kEvents rows whose stored flag is true.
TEST(EventTable, ExactlySeventeenCodesAreStored) {
  std::set<int> stored;
  for (int code = 0; code < 256; ++code)
    if (IsStoredEvent(static_cast<std::uint8_t>(code))) stored.insert(code);
  EXPECT_EQ(stored, (std::set<int>{1, 2, 4, 12, 13, 15, 16, 18, 20, 33, 34, 35, 38, 43, 45, 64, 65}));
}

// Both ends are inclusive: 90 and 92 are configuration codes, 89 and 93 are not.
TEST(EventTable, OnlyNinetyToNinetyTwoCarryTheConfiguration) {
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(IsConfigEvent(static_cast<std::uint8_t>(code)), code >= 90 && code <= 92) << code;
}

// Only upper-case hex digits are read, and any other character makes the whole result 0 rather
// than a partial value. Worked example: "0000ABCD" is 10*4096 + 11*256 + 12*16 + 13 = 43981.
// Sixteen F digits fill all 64 bits, and a 17th digit overflows to 0.
TEST(HexToNumber, ReadsUpperCaseHexAndGivesZeroForAnythingElse) {
  const struct {
    const char* text;
    std::uint64_t value;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"00A1B2C3", 10597059},
      {"0000ABCD", 43981},
      {"FFFFFFFF", 4294967295u},
      {"FFFFFFFFFFFFFFFF", UINT64_MAX},
      {"10000000000000000", 0},   // 64 bits: the 17th digit shifts the 1 out
      {"0000abcd", 0},            // lower case ends the conversion with 0
      {"ABCG", 0},
      {"12 4", 0},
      {" 1", 0},
      {"-1", 0},
      {"+1", 0},
  };
  // The text is quoted in the failure message so empty and blank-led inputs stay visible.
  for (const auto& c : cases) EXPECT_EQ(HexToNumber(c.text), c.value) << '"' << c.text << '"';
}

// Format 0 returns the card text unchanged, even lower case or empty. Every other format tried (1,
// 2, -1) gives the decimal of HexToNumber, so "0000abcd" and "" both become "0".
TEST(CardNumberText, FormatZeroKeepsTheFieldOtherFormatsGiveDecimal) {
  const struct {
    const char* card;
    int format;
    const char* text;
  } cases[] = {
      {"0000ABCD", 0, "0000ABCD"}, {"0000ABCD", 1, "43981"},   {"", 1, "0"},
      {"", 0, ""},                 {"0000abcd", 1, "0"},       {"0000abcd", 0, "0000abcd"},
      {"00A1B2C3", 1, "10597059"}, {"FFFFFFFF", 2, "4294967295"}, {"00000001", -1, "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(CardNumberText(c.card, c.format), c.text) << c.card << '/' << c.format;
}

TEST(EventTime, TextCutsMillisecondsAndReadsBack) {
  // The 999 milliseconds are dropped, not rounded: second 05 stays 05.
  EXPECT_EQ(EventTimeText(EncodeDateTime(2013, 1, 2, 3, 4, 5, 999)), "20130102030405");
  EXPECT_EQ(EventTimeText(EncodeDateTime(2099, 12, 31, 23, 59, 59)), "20991231235959");
  TDateTime t = 0;
  // The text read back gives the exact same TDateTime, so formatting and parsing round-trip.
  ASSERT_TRUE(TryEventTimeFromText("20130102030405", t));
  EXPECT_EQ(EventTimeText(t), "20130102030405");
  EXPECT_DOUBLE_EQ(t, EncodeDateTime(2013, 1, 2, 3, 4, 5));
}

TEST(EventTime, RejectsTextsThatAreNotFourteenDigitsOfAValidTime) {
  // Refused for a length other than 14, a non-digit, a leading blank, and fields out of range:
  // February 30, hour 24, minute 60, month 13.
  for (const char* bad : {"", "2013010203040", "201301020304050", "2013-1-020304 ", "20130230000000",
                          "20130102240000", "20130102006000", "20131301000000", " 2013010203040"}) {
    // The output is preset to 42 and must stay 42, so a failed parse leaves it untouched.
    TDateTime t = 42;
    EXPECT_FALSE(TryEventTimeFromText(bad, t)) << bad;
    EXPECT_EQ(t, 42) << bad;
  }
}

// Time bounds are inclusive at both ends. Ids match as exact strings, so "01", "17" and "1 " do
// not match "1", and "A" does not match "a". An empty list matches every controller, just as a
// null pointer does.
TEST(EventFilter, BoundsInclusiveIdsExactAndCaseSensitive) {
  const std::vector<std::string> none;
  const std::vector<std::string> oneAndSeven = {"1", "7"};
  const std::vector<std::string> letters = {"a"};
  const struct {
    const std::vector<std::string>* ids;
    const char* id;
    const char* time;
    bool match;
  } cases[] = {
      {&none, "5", "20130101000000", true},    // lower bound included
      {&none, "5", "20130131235959", true},    // upper bound included
      {&none, "5", "20121231235959", false},
      {&none, "5", "20130201000000", false},
      {nullptr, "5", "20130115000000", true},  // no list at all: every controller
      {&oneAndSeven, "1", "20130115000000", true},
      {&oneAndSeven, "7", "20130115000000", true},
      {&oneAndSeven, "01", "20130115000000", false},
      {&oneAndSeven, "17", "20130115000000", false},
      {&oneAndSeven, "1 ", "20130115000000", false},
      {&oneAndSeven, "7", "20130201000000", false},
      {&letters, "A", "20130115000000", false},
      {&letters, "a", "20130115000000", true},
  };
  for (const auto& c : cases) {
    // A fresh filter per case keeps fields from carrying over between cases.
    TEventFilter f;
    f.Controllers = c.ids;
    f.FromText = "20130101000000";
    f.ToText = "20130131235959";
    EXPECT_EQ(EventMatches(f, c.id, c.time), c.match) << c.id << ' ' << c.time;
  }
}

}  // namespace
}  // namespace nc
