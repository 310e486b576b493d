// Date-time values as the automation world keeps them: days since 1899-12-30 in a
// double, the time of day in the fraction. Calendar arithmetic, formatting with the
// module's own patterns, and an injectable clock.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

using TDateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int millisecond);

// False (and out untouched) when the parts do not form a valid date and time.
bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime& out);
// Throws DriverError for parts that are not a valid date and time.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                         int second = 0, int millisecond = 0);

// The automation calendar: 1 January 100 to 31 December 9999, to the millisecond.
// NaN, infinities and everything beyond are no dates.
bool IsValidDateTime(TDateTime value);
// False (and out untouched) for a value that is no date.
bool TryDecodeDateTime(TDateTime value, DateTimeParts& out);
// Throws DriverError (EConvertError) for a value that is no date.
DateTimeParts DecodeDateTime(TDateTime value);
// 0 = Sunday ... 6 = Saturday; throws like DecodeDateTime.
int DayOfWeek(TDateTime value);
// What log texts show in the place of a value that is no date.
extern const char kInvalidDateText[];

// Pattern letters: yyyy, mm (month), dd, hh, nn (minutes), ss, zzz; everything else is
// copied as it stands. "yyyymmddhhnnss" gives the time text of the event buffer.
std::string FormatDateTime(const std::string& pattern, TDateTime value);

// Text in the module's formats: "dd.MM.yyyy", "hh:mm:ss" or both separated by a blank;
// the date is left out at day zero and the time at midnight. Throws for no date.
std::string DateTimeToText(TDateTime value);
// Reads "dd.MM.yyyy", "dd.MM.yyyy hh:mm[:ss]" or "hh:mm[:ss]"; false when it cannot.
bool TryTextToDateTime(const std::string& text, TDateTime& out);

// The source of the current time; tests put their own in place.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual TDateTime Now() = 0;               // local date and time
  virtual std::uint32_t TickCount() = 0;     // milliseconds, wraps like GetTickCount
};

IClock& SystemClock();

}  // namespace nc
