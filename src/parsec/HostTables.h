// The host's upload tables read into plain rows, before anything goes on the line: a
// bad row then leaves every controller as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automation/DateTime.h"
#include "automation/Variant.h"

namespace nc {

// One card as the controller stores it.
struct TCardRow {
  std::uint32_t Card = 0;
  std::uint8_t Flags = 0;  // bit 7 always, bit 2 for a card that may pass in guard mode
  std::uint8_t Value1 = 0;
  std::uint8_t Value2 = 0;
};

// One time profile: days as a mask (bit n for day n of 1..6, bit 0 for day 7, bit 7
// always) and two intervals.
struct TTimeProfileRow {
  std::uint8_t Profile = 0;
  std::uint8_t DayMask = 0;
  TDateTime T1 = 0, T2 = 0, T3 = 0, T4 = 0;
};

// The card table [column, row]: 0 the card number, 1 a table of its two values, 3 the
// guard-mode flag. 0, or 1004 when a card number is none (every row is read still).
// Raises DriverError when the table, or a row's values, is not two-dimensional.
std::int32_t ReadCardRows(const Variant& table, std::vector<TCardRow>& rows);
// The profile table [column, row]: 0 the profile, 1..7 the days, 8..11 the times.
// Raises DriverError when the table is not two-dimensional.
void ReadTimeProfileRows(const Variant& table, std::vector<TTimeProfileRow>& rows);
// The holidays: a one-dimensional array of dates. Raises DriverError for any other shape.
void ReadHolidayRows(const Variant& dates, std::vector<TDateTime>& rows);

}  // namespace nc
