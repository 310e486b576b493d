// The frame pieces, without a line: number bytes, date-time data, modes, the event's
// year, and decoding status and event replies.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "automation/DateTime.h"
#include "link/Frame.h"

using nc::EncodeDateTime;

namespace {

TEST(FramePieces, NumberBytesAreBcdWithBitSeven) {
  // Each value is stored as two decimal digits with bit 7 set, for example 23 becomes 0x80 + 0x23
  // = 0xA3.
  const std::pair<int, int> cases[] = {{0, 0x80}, {9, 0x89}, {10, 0x90}, {23, 0xA3}, {59, 0xD9}, {79, 0xF9}};
  for (auto [value, byte] : cases) {
    EXPECT_EQ(nc::NumberByte(value), byte) << value;
    EXPECT_EQ(nc::DecodeNumberByte(static_cast<std::uint8_t>(byte)), value) << value;
    // Decoding masks bit 7 off, so 0x23 also decodes to 23.
    EXPECT_EQ(nc::DecodeNumberByte(static_cast<std::uint8_t>(byte & 0x7F)), value) << "bit 7 ignored";
  }
}

TEST(FramePieces, DateTimeDataCarriesWeekdayAndYearDigits) {
  // Sunday 2013-03-24 from the controller's manual; then a Saturday in another decade.
  EXPECT_EQ(nc::DateTimeData(EncodeDateTime(2013, 3, 24, 14, 5, 9)),
            (nc::Bytes{0x85, 0x94, 0x80, 0xA4, 0x83, 0x83, 0x81, 0x89}));
  // Every byte has bit 7 set, as NumberByte gives.
  EXPECT_EQ(nc::DateTimeData(EncodeDateTime(2026, 12, 12, 0, 59, 30)),
            (nc::Bytes{0xD9, 0x80, 0x86, 0x92, 0x92, 0x86, 0x82, 0xB0}));
}

TEST(FramePieces, ModeTable) {
  // 0: no command.
  const std::pair<int, std::uint8_t> cases[] = {{0, 0xE6}, {1, 0xE7}, {2, 0xE4}, {3, 0xE5},
                                                {4, 0xE2}, {5, 0xE3}, {6, 0},    {-1, 0}};
  for (auto [mode, expected] : cases) {
    nc::TCommand command{};
    const bool known = nc::ModeCommand(mode, command);
    // When ModeCommand rejects a mode its output is ignored and 0 is compared, so the table's 0
    // means unknown mode, not a command byte; 6 and -1 are the unknown ones.
    EXPECT_EQ(known ? static_cast<std::uint8_t>(command) : 0, expected) << mode;
  }
}

struct YearCase {
  const char* name;
  nc::TDateTime now;
  int month, day, hour, minute;
  const char* expected;  // yyyymmddhhnn, or empty for no valid date
};

// The year is the latest one that puts the event no later than one day after now. For example,
// with now at 2013-06-15 12:00, June 16 11:00 is 23 hours ahead and stays in 2013, but June 17
// 11:00 is 47 hours ahead and goes to 2012.
TEST(EventYear, LatestYearNotLaterThanOneDayAhead) {
  // The leap-day cases show that a 29 February is found one year back (2029 to 2028) but not two
  // years back (2026 to 2024).
  const YearCase cases[] = {
      {"same day", EncodeDateTime(2013, 3, 24, 14, 0), 3, 24, 13, 59, "201303241359"},
      {"old event of Dec 31 read on Jan 1", EncodeDateTime(2014, 1, 1, 0, 10), 12, 31, 23, 59, "201312312359"},
      {"clock of the controller ahead over New Year", EncodeDateTime(2013, 12, 31, 23, 50), 1, 1, 0, 5, "201401010005"},
      {"less than a day ahead", EncodeDateTime(2013, 6, 15, 12, 0), 6, 16, 11, 0, "201306161100"},
      {"more than a day ahead is last year's", EncodeDateTime(2013, 6, 15, 12, 0), 6, 17, 11, 0, "201206171100"},
      {"29 February in a leap year", EncodeDateTime(2028, 3, 1, 8, 0), 2, 29, 7, 0, "202802290700"},
      {"29 February read the next year", EncodeDateTime(2029, 1, 10, 8, 0), 2, 29, 7, 0, "202802290700"},
      {"29 February with the controller's clock ahead", EncodeDateTime(2028, 2, 28, 23, 0), 2, 29, 7, 0, "202802290700"},
      {"29 February with no leap year near", EncodeDateTime(2026, 3, 1, 8, 0), 2, 29, 7, 0, ""},
      {"month 13", EncodeDateTime(2013, 3, 24), 13, 1, 0, 0, ""},
      {"day 0", EncodeDateTime(2013, 3, 24), 3, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // -1 is never a result of the cases, so a stale value shows up in the check below.
    nc::TDateTime out = -1;
    // Seconds are passed as 0, so only month, day, hour and minute vary.
    const bool ok = nc::ResolveEventTime(c.month, c.day, c.hour, c.minute, 0, c.now, out);
    // An empty expected string means no valid date, so the call must fail.
    if (*c.expected == '\0') {
      EXPECT_FALSE(ok) << c.name;
    } else {
      ASSERT_TRUE(ok) << c.name;
      EXPECT_EQ(nc::FormatDateTime("yyyymmddhhnn", out), c.expected) << c.name;
    }
  }
}

TEST(StatusReply, FlagsComeFromTheStatusWordHighByteFirst) {
  // Start, address 3, 0xA0, the word's two bytes, two check digits (not examined here), end.
  const std::pair<std::pair<std::uint8_t, std::uint8_t>, std::array<int, 3>> cases[] = {
      {{0x00, 0x00}, {0, 0, 0}}, {{0x00, 0x04}, {1, 0, 0}}, {{0x00, 0x08}, {1, 0, 0}},
      {{0x10, 0x00}, {0, 1, 0}}, {{0x20, 0x00}, {0, 0, 1}}, {{0x04, 0x10}, {0, 0, 0}},
      {{0x30, 0x0C}, {1, 1, 1}}};
  // The word's high byte comes first. Bit 2 or bit 3 sets Flag23, bit 12 sets Flag12 and bit 13
  // sets Flag13. 0x0410 sets none, and 0x300C sets all three.
  for (const auto& [bytes, flags] : cases) {
    const nc::Bytes reply{0x2A, 0x83, 0xA0, bytes.first, bytes.second, 0x30, 0x30, 0x40};
    nc::TCtrlStatusBytes status;
    // 9 is a marker: a successful decode must reset the whole record, not only the flag fields.
    status.Reserved1 = 9;
    ASSERT_TRUE(nc::DecodeStatusReply(reply, 3, status));
    EXPECT_EQ(status.Address, 3);
    EXPECT_EQ(status.Reserved1, 0) << "the record starts afresh";
    EXPECT_EQ(status.Flag23, flags[0]) << int(bytes.first) << " " << int(bytes.second);
    EXPECT_EQ(status.Flag12, flags[1]) << int(bytes.first) << " " << int(bytes.second);
    EXPECT_EQ(status.Flag13, flags[2]) << int(bytes.first) << " " << int(bytes.second);
  }
}

TEST(StatusReply, OnlyAnEightByteReplyIsAStatus) {
  nc::TCtrlStatusBytes status;
  // 7 is a marker showing that a failed decode writes nothing.
  status.Flag12 = 7;
  // Six bytes, too short; the next one has nine bytes, too long.
  EXPECT_FALSE(nc::DecodeStatusReply({0x2A, 0x83, 0xA0, 0x30, 0x30, 0x40}, 3, status));
  EXPECT_FALSE(nc::DecodeStatusReply({0x2A, 0x83, 0xA0, 0x10, 0x00, 0x00, 0x30, 0x30, 0x40}, 3, status));
  EXPECT_EQ(status.Flag12, 7) << "left as it was";
}

// An event of 2013-03-24 14:05:09, code 2: second, code, month, day, hour, minute.
nc::Bytes EventReply(const std::string& card) {
  // The reply is 9 bytes with no card, and the 3 bytes appended below make 12. An 8-character card
  // makes 20.
  nc::Bytes reply{0x2A, 0x85, 0xA1, 0x89, 0x82, 0x83, 0xA4, 0x94, 0x85};
  for (char c : card) reply.push_back(static_cast<std::uint8_t>(c));
  for (std::uint8_t b : {0x30, 0x30, 0x40}) reply.push_back(b);
  return reply;
}

TEST(EventReply, TwelveBytesAreAnEventWithoutCardAndTwentyWithIt) {
  const nc::TDateTime now = EncodeDateTime(2013, 3, 24, 15, 0);
  int code = -1;
  std::string card = "unchanged";
  nc::TDateTime time = 0;
  ASSERT_EQ(nc::DecodeEventReply(EventReply(""), now, code, card, time), nc::TEventReply::Event);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(card, "");
  EXPECT_EQ(nc::FormatDateTime("yyyy-mm-dd hh:nn:ss", time), "2013-03-24 14:05:09");

  code = -1;
  ASSERT_EQ(nc::DecodeEventReply(EventReply("0012ab34"), now, code, card, time), nc::TEventReply::Event);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(card, "0012ab34") << "lower case kept";
}

TEST(EventReply, NoEventOrACorruptCardLeavesTheResultsAlone) {
  const nc::TDateTime now = EncodeDateTime(2013, 3, 24, 15, 0);
  int code = -1;
  std::string card = "unchanged";
  nc::TDateTime time = 0;
  EXPECT_EQ(nc::DecodeEventReply({0x2A, 0x85, 0xA1, 0x30, 0x30, 0x40}, now, code, card, time),
            nc::TEventReply::None);
  nc::Bytes thirteen = EventReply("");
  // An extra byte after the minute gives 13 bytes, a length that is neither 12 nor 20.
  thirteen.insert(thirteen.begin() + 9, 0x80);
  EXPECT_EQ(nc::DecodeEventReply(thirteen, now, code, card, time), nc::TEventReply::None);
  nc::Bytes month13 = EventReply("");
  // Index 5 is the month byte, and 0x93 decodes as 13.
  month13[5] = 0x93;
  EXPECT_EQ(nc::DecodeEventReply(month13, now, code, card, time), nc::TEventReply::None);
  // 'G' is not a hex digit and byte 0x01 is not printable, and either one makes the card corrupt.
  EXPECT_EQ(nc::DecodeEventReply(EventReply("0012AB3G"), now, code, card, time), nc::TEventReply::CorruptCard);
  EXPECT_EQ(nc::DecodeEventReply(EventReply(std::string("0012AB3\x01", 8)), now, code, card, time),
            nc::TEventReply::CorruptCard);
  // No rejected reply touched code, card or time.
  EXPECT_EQ(code, -1);
  EXPECT_EQ(card, "unchanged");
  EXPECT_EQ(time, 0);
}
}  // namespace
