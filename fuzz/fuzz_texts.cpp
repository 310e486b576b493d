// Date, number and card texts, and the conversions back to text: any text is read or
// refused, and what is read writes back as a text that reads the same.
#include <cmath>
#include <string>

#include "FuzzInput.h"
#include "automation/DriverError.h"
#include "automation/DateTime.h"
#include "automation/TextConversion.h"
#include "parsec/EventCodes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nc::fuzz::TInput in(data, size);
  const std::uint8_t which = in.Byte();
  const double raw = in.Take<double>();
  const std::int64_t scaled = in.Take<std::int64_t>();
  const std::string text = in.Rest();
  std::int32_t i32 = 0;
  if (nc::TryParseInt32(text, i32) && nc::ParseInt32Def(std::to_string(i32), i32 ^ 1) != i32) __builtin_trap();
  std::uint32_t u32 = 0;
  if (nc::TryParseUInt32(text, u32)) {
    std::uint32_t again = 0;
    if (!nc::TryParseUInt32(std::to_string(u32), again) || again != u32) __builtin_trap();
  }
  double d = 0;
  if (nc::TryTextToDouble(text, d)) nc::FloatToText(d);
  nc::TDateTime t = 0;
  if (nc::TryEventTimeFromText(text, t)) {
    nc::TDateTime again = 0;
    if (!nc::TryEventTimeFromText(nc::EventTimeText(t), again) || std::fabs(again - t) > 1e-9) __builtin_trap();
  }
  if (nc::TryTextToDateTime(text, t)) nc::DateTimeToText(t);
  nc::HexToNumber(text);
  nc::CardNumberText(text, which & 1);
  nc::Cp866ToUtf8(nc::Utf8ToCp866(text));
  nc::Cp1251ToUtf8(nc::Utf8ToCp1251(text));
  nc::Utf16ToUtf8(nc::Utf8ToUtf16(text));
  nc::Utf8Left(text, which);
  // Numbers and dates from their bits, over the whole range.
  nc::FloatToText(raw);
  nc::CurrencyToText(scaled);
  if (which & 2) {
    // A value that is no date is refused, and that is the only other answer allowed.
    try {
      nc::DateTimeToText(raw);
    } catch (const nc::DriverError&) {
    }
    try {
      nc::EventTimeText(raw);
    } catch (const nc::DriverError&) {
    }
  }
  return 0;
}
