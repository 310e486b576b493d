// Decimal numbers as OLE automation keeps them: a 96-bit magnitude, a power-of-ten
// scale of 0 to 28 and a sign. Exact text and integer conversions, no floating point
// on the way.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

struct DecimalValue {
  std::uint32_t hi = 0;  // the top 32 bits of the magnitude
  std::uint64_t lo = 0;  // the low 64 bits
  std::uint8_t scale = 0;
  bool negative = false;
};

constexpr std::uint8_t kMaxDecimalScale = 28;

bool IsZero(const DecimalValue& value);
// "-1234,5678": the module's decimal separator, no trailing zeros after it.
std::string DecimalToText(const DecimalValue& value);
double DecimalToDouble(const DecimalValue& value);
// The value times 10^scale, rounded half to even (scale 0: an integer, 4: currency);
// false when that does not fit 64 bits.
bool DecimalToScaled(const DecimalValue& value, int scale, std::int64_t& out);
// value / 10^scale.
DecimalValue DecimalFromScaled(std::int64_t value, std::uint8_t scale);
DecimalValue DecimalFromUnsigned(std::uint64_t value);
// Digits with an optional sign, "," or "." before the fraction and an exponent;
// more fraction digits than fit are rounded. False when the text is no number or too big.
bool TryTextToDecimal(const std::string& text, DecimalValue& out);
// To 15 significant digits, as OLE converts a double; false for NaN, infinities and
// magnitudes beyond the decimal range.
bool TryDoubleToDecimal(double value, DecimalValue& out);

}  // namespace nc
