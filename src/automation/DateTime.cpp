/*
 * Converts between TDateTime doubles and calendar parts on the proleptic Gregorian calendar.
 * Encoding counts days from 0001-01-01 with DaysFromCivilEpoch and subtracts kEpochOffset;
 * decoding adds the offset back and splits the count with CivilFromDays. The throwing wrappers,
 * DayOfWeek, FormatDateTime and DateTimeToText all go through TryDecodeDateTime, so they refuse
 * the same values. The text reader and RealClock build their values with the same encoder.
 */
#include "automation/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "automation/DriverError.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace nc {
namespace {

constexpr double kMsPerDay = 86400000.0;
// 1 January 100 and the day after 31 December 9999, in days since 30 December 1899.
constexpr double kFirstDay = -657434.0;
constexpr double kDayAfterLast = 2958466.0;
constexpr int kFirstYear = 100;
constexpr int kLastYear = 9999;

// Days from 0001-01-01 (proleptic Gregorian) to the given date, 0-based.
long long DaysFromCivilEpoch(int y, int m, int d) {
  long long days = 0;
  const long long py = y - 1;
  // Counts the days and leap days of the years before y: for y = 2001, py = 2000 gives 730000 +
  // 500 - 20 + 5 = 730485.
  days = py * 365 + py / 4 - py / 100 + py / 400;
  static const int kCum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // kCum[m - 1] holds the days before month m in a common year, and one day is added after
  // February in a leap year. Callers reach here only with m from 1 to 12.
  days += kCum[m - 1] + (m > 2 && IsLeapYear(y) ? 1 : 0);
  return days + d - 1;
}

// This is 693593 days; adding it to a TDateTime's whole days gives the count CivilFromDays
// expects.
const long long kEpochOffset = DaysFromCivilEpoch(1899, 12, 30);

void CivilFromDays(long long days, int& y, int& m, int& d) {
  // days counted from 0001-01-01
  long long n400 = days / 146097;
  long long rem = days % 146097;
  long long n100 = rem / 36524;
  // A 400-year cycle is 4 * 36524 + 1 days long. Its last day, rem 146096, would give n100 = 4, so
  // it is kept in century 3.
  if (n100 == 4) n100 = 3;
  rem -= n100 * 36524;
  long long n4 = rem / 1461;
  rem -= n4 * 1461;
  long long n1 = rem / 365;
  // The same rule applies to the last day of a four-year cycle: rem 1460 gives 1460 / 365 = 4,
  // which is kept as year 3, leaving rem 365, the 366th day.
  if (n1 == 4) n1 = 3;
  rem -= n1 * 365;
  y = static_cast<int>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
  m = 1;
  // rem is now the 0-based day of the year, and months are peeled off using that year's lengths;
  // rem 59 in a leap year gives 29 February.
  while (rem >= DaysInMonth(y, m)) {
    rem -= DaysInMonth(y, m);
    ++m;
  }
  d = static_cast<int>(rem) + 1;
}

void AppendNumber(std::string& out, int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out += buf;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool IsValidDate(int year, int month, int day) {
  return year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int millisecond) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         millisecond >= 0 && millisecond < 1000;
}

bool TryEncodeDateTime(const DateTimeParts& p, TDateTime& out) {
  if (!IsValidDate(p.year, p.month, p.day) ||
      !IsValidTime(p.hour, p.minute, p.second, p.millisecond))
    return false;
  const double days = static_cast<double>(DaysFromCivilEpoch(p.year, p.month, p.day) - kEpochOffset);
  // Builds the time of day as a fraction: 12:00:00.000 gives 43200000 / 86400000 = 0.5.
  const double frac =
      (((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond) / kMsPerDay;
  // Before the epoch the fraction still counts forward from midnight.
  out = days >= 0 ? days + frac : days - frac;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  TDateTime value = 0;
  if (!TryEncodeDateTime({year, month, day, hour, minute, second, millisecond}, value))
    throw DriverError("EConvertError", "Неверная дата или время");
  return value;
}

const char kInvalidDateText[] = "Неверная дата";

bool TryDecodeDateTime(TDateTime value, DateTimeParts& out) {
  // Both bounds are a day wide of the calendar: rounding is checked by the year below,
  // and no value that reaches the integer conversions can overflow them.
  if (!(value > kFirstDay - 1.0 && value < kDayAfterLast + 1.0)) return false;
  double whole = std::trunc(value);
  // The fraction is taken by absolute value and rounded to whole milliseconds. For example, -1.25
  // gives whole -1 and 21600000 ms, which is 06:00 on 1899-12-29.
  long long ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  if (ms >= static_cast<long long>(kMsPerDay)) {  // rounding reached the next midnight
    ms -= static_cast<long long>(kMsPerDay);
    // The carry moves away from zero, matching the encoder's sign rule: 0.99999999999 rounds to
    // 86400000 ms and becomes day 1 at 00:00.
    whole += value < 0 ? -1 : 1;
  }
  DateTimeParts p;
  CivilFromDays(static_cast<long long>(whole) + kEpochOffset, p.year, p.month, p.day);
  if (p.year < kFirstYear || p.year > kLastYear) return false;
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  out = p;
  return true;
}

bool IsValidDateTime(TDateTime value) {
  DateTimeParts ignored;
  return TryDecodeDateTime(value, ignored);
}

DateTimeParts DecodeDateTime(TDateTime value) {
  DateTimeParts p;
  if (!TryDecodeDateTime(value, p)) throw DriverError("EConvertError", "Неверная дата или время");
  return p;
}

int DayOfWeek(TDateTime value) {
  if (!IsValidDateTime(value)) throw DriverError("EConvertError", "Неверная дата или время");
  const long long days = static_cast<long long>(std::trunc(value));
  // 1899-12-30 was a Saturday.
  return static_cast<int>(((days + 6) % 7 + 7) % 7);
}

std::string FormatDateTime(const std::string& pattern, TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    // Tokens are tried in a fixed order at each position, so "mm" is always the month and "nn" the
    // minutes; any other character is copied one at a time.
    auto starts = [&](const char* token) { return pattern.compare(i, std::char_traits<char>::length(token), token) == 0; };
    if (starts("yyyy")) { AppendNumber(out, p.year, 4); i += 4; }
    else if (starts("zzz")) { AppendNumber(out, p.millisecond, 3); i += 3; }
    else if (starts("mm")) { AppendNumber(out, p.month, 2); i += 2; }
    else if (starts("dd")) { AppendNumber(out, p.day, 2); i += 2; }
    else if (starts("hh")) { AppendNumber(out, p.hour, 2); i += 2; }
    else if (starts("nn")) { AppendNumber(out, p.minute, 2); i += 2; }
    else if (starts("ss")) { AppendNumber(out, p.second, 2); i += 2; }
    else { out += pattern[i]; ++i; }
  }
  return out;
}

std::string DateTimeToText(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);  // refuses what is no date
  // Any value whose whole part is zero counts as having no date: 0.5 gives "12:00:00", while 0
  // itself falls through to "30.12.1899".
  const bool hasDate = std::trunc(value) != 0;
  const bool hasTime = p.hour || p.minute || p.second || p.millisecond;
  if (hasDate && hasTime) return FormatDateTime("dd.mm.yyyy hh:nn:ss", value);
  if (hasTime) return FormatDateTime("hh:nn:ss", value);
  return FormatDateTime("dd.mm.yyyy", value);
}

bool TryTextToDateTime(const std::string& text, TDateTime& out) {
  int d = 0, mo = 0, y = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  DateTimeParts p;
  // Each format ends with %c, which matches only a non-blank leftover, so text is accepted only
  // when the count equals the fields before it; "1.2.2020 10:00:00 x" counts 7 and is refused.
  if (std::sscanf(text.c_str(), " %d.%d.%d %d:%d:%d %c", &d, &mo, &y, &h, &mi, &s, &tail) == 6 ||
      std::sscanf(text.c_str(), " %d.%d.%d %d:%d %c", &d, &mo, &y, &h, &mi, &tail) == 5) {
    p = {y, mo, d, h, mi, s, 0};
  } else if (std::sscanf(text.c_str(), " %d.%d.%d %c", &d, &mo, &y, &tail) == 3) {
    p = {y, mo, d, 0, 0, 0, 0};
  } else if (std::sscanf(text.c_str(), " %d:%d:%d %c", &h, &mi, &s, &tail) == 3 ||
             std::sscanf(text.c_str(), " %d:%d %c", &h, &mi, &tail) == 2) {
    // Time-only text becomes a fraction with no date part: "18:00" gives 64800 / 86400 = 0.75.
    if (!IsValidTime(h, mi, s, 0)) return false;
    out = ((h * 60.0 + mi) * 60.0 + s) / 86400.0;
    return true;
  } else {
    return false;
  }
  return TryEncodeDateTime(p, out);
}

namespace {
class RealClock final : public IClock {
 public:
  TDateTime Now() override {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, ms);
  }
  // Monotonic and fine to the millisecond on both systems: the reply deadlines are
  // counted with it, and GetTickCount steps 10 to 16 ms on real machines.
  std::uint32_t TickCount() override {
    using namespace std::chrono;
    // The cast keeps only the low 32 bits, so the count wraps every 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
};
}  // namespace

IClock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace nc
