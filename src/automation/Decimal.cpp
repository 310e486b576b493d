/*
 * Converts OLE-style decimals to and from text, doubles and scaled 64-bit integers by working on
 * the 96-bit magnitude as three 32-bit limbs. Magnitude::Of unpacks a DecimalValue, MulAdd and
 * DivMod do the limb arithmetic, DivideRounded removes scale digits with half-to-even rounding,
 * and Store packs the result back. Parsing builds the magnitude one digit at a time, then applies
 * the exponent by shifting the scale. Last, it rounds down to the 28-digit scale limit.
 */
#include "automation/Decimal.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace nc {
namespace {

// The magnitude as three 32-bit limbs, least significant first.
struct Magnitude {
  // limb[2] holds hi and limbs 0 and 1 split lo, so the three limbs span the whole 96-bit
  // magnitude.
  std::uint32_t limb[3] = {0, 0, 0};

  static Magnitude Of(const DecimalValue& v) {
    Magnitude m;
    m.limb[0] = static_cast<std::uint32_t>(v.lo);
    m.limb[1] = static_cast<std::uint32_t>(v.lo >> 32);
    m.limb[2] = v.hi;
    return m;
  }
  void Store(DecimalValue& v) const {
    v.lo = (std::uint64_t{limb[1]} << 32) | limb[0];
    v.hi = limb[2];
  }
  bool IsZero() const { return !limb[0] && !limb[1] && !limb[2]; }
  // this = this * 10 + digit; false (and this unchanged) on overflow.
  bool MulAdd(std::uint32_t factor, std::uint32_t addend) {
    // The addend enters as the first carry, so MulAdd(1, 1) adds one and MulAdd(10, 0) appends a
    // zero digit; a carry left after the top limb is the overflow.
    Magnitude r;
    std::uint64_t carry = addend;
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t x = std::uint64_t{limb[i]} * factor + carry;
      r.limb[i] = static_cast<std::uint32_t>(x);
      carry = x >> 32;
    }
    if (carry) return false;
    *this = r;
    return true;
  }
  // this = this / divisor; returns the remainder.
  std::uint32_t DivMod(std::uint32_t divisor) {
    std::uint64_t rest = 0;
    // Long division from the top limb down: the remainder is always below the divisor, so x stays
    // under divisor * 2^32 and each quotient limb fits 32 bits.
    for (int i = 2; i >= 0; --i) {
      const std::uint64_t x = (rest << 32) | limb[i];
      limb[i] = static_cast<std::uint32_t>(x / divisor);
      rest = x % divisor;
    }
    return static_cast<std::uint32_t>(rest);
  }
  // Divides by 10 `times` times, rounding half to even.
  void DivideRounded(int times) {
    if (times <= 0) return;
    bool sticky = false;
    std::uint32_t last = 0;
    for (int i = 0; i < times; ++i) {
      // sticky collects the remainders of every division but the last, and last is the most
      // significant removed digit. Example: 12345 twice gives 1234 with last 5, then 123 with last
      // 4 and sticky true.
      sticky = sticky || last != 0;
      last = DivMod(10);
    }
    // Example with one division: 1235 gives 123 with last 5 and nothing below, and 123 is odd, so
    // it becomes 124; 1245 gives 124, which is even and stays.
    if (last > 5 || (last == 5 && (sticky || (limb[0] & 1)))) {
      Magnitude saved = *this;
      if (!MulAdd(1, 1)) *this = saved;  // cannot overflow after a division by 10
    }
  }
};

}  // namespace

bool IsZero(const DecimalValue& value) { return value.lo == 0 && value.hi == 0; }

std::string DecimalToText(const DecimalValue& value) {
  Magnitude m = Magnitude::Of(value);
  std::string digits;  // least significant first
  while (!m.IsZero()) digits += static_cast<char>('0' + m.DivMod(10));
  const std::size_t scale = value.scale;
  while (digits.size() <= scale) digits += '0';
  // Trailing zeros of the fraction carry nothing.
  std::size_t drop = 0;
  while (drop < scale && digits[drop] == '0') ++drop;
  // Example: magnitude 12300 at scale 3 gives digits "00321" and drop 2, so the text is "12" and
  // then ",3".
  std::string text;
  // A zero magnitude with the sign set prints without '-'.
  if (value.negative && !IsZero(value)) text += '-';
  for (std::size_t i = digits.size(); i-- > scale;) text += digits[i];
  if (drop < scale) {
    text += ',';
    for (std::size_t i = scale; i-- > drop;) text += digits[i];
  }
  return text;
}

double DecimalToDouble(const DecimalValue& value) {
  // hi * 2^64 + lo rebuilds the magnitude; past 2^53 the double rounds it.
  const double magnitude = static_cast<double>(value.hi) * 18446744073709551616.0 + static_cast<double>(value.lo);
  const double result = magnitude / std::pow(10.0, value.scale);
  return value.negative ? -result : result;
}

bool DecimalToScaled(const DecimalValue& value, int scale, std::int64_t& out) {
  Magnitude m = Magnitude::Of(value);
  // Raising the scale multiplies by 10 per step and fails once the 96 bits overflow.
  for (int s = value.scale; s < scale; ++s)
    if (!m.MulAdd(10, 0)) return false;
  // A target scale at or above the value's scale gives a count of zero or less, which does
  // nothing. Example: 12.345 (12345, scale 3) to scale 2 divides once; the remainder is 5 with
  // nothing below it and 1234 is even, so the result is 1234.
  m.DivideRounded(value.scale - scale);
  if (m.limb[2]) return false;
  const std::uint64_t magnitude = (std::uint64_t{m.limb[1]} << 32) | m.limb[0];
  // The negative limit is 2^63, so the int64 minimum fits; 0 - magnitude then wraps to its
  // two's-complement form.
  const std::uint64_t limit = value.negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  out = value.negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

DecimalValue DecimalFromUnsigned(std::uint64_t value) {
  DecimalValue d;
  d.lo = value;
  return d;
}

DecimalValue DecimalFromScaled(std::int64_t value, std::uint8_t scale) {
  DecimalValue d;
  d.negative = value < 0;
  // Negating as unsigned gives the int64 minimum its magnitude of 2^63.
  d.lo = d.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  d.scale = scale;
  return d;
}

bool TryTextToDecimal(const std::string& text, DecimalValue& out) {
  std::size_t i = 0, end = text.size();
  while (i < end && text[i] == ' ') ++i;
  while (end > i && text[end - 1] == ' ') --end;
  DecimalValue d;
  // Only one leading sign is read.
  if (i < end && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  Magnitude m;
  int scale = 0;        // digits taken after the separator
  int dropped = 0;      // integer digits that did not fit (an error) or fraction digits that did not
  std::uint32_t firstDropped = 0;
  bool stickyDropped = false;
  bool anyDigit = false, inFraction = false;
  for (; i < end; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      const std::uint32_t digit = static_cast<std::uint32_t>(c - '0');
      // A digit is taken while nothing has been dropped, the fraction has fewer than 29 digits and
      // the 96 bits hold it; a 29th fraction digit is kept for the rounding at the scale limit.
      if (dropped == 0 && (!inFraction || scale < kMaxDecimalScale + 1) && m.MulAdd(10, digit)) {
        if (inFraction) ++scale;
        continue;
      }
      // A whole-part digit that does not fit fails the parse; a fraction digit goes on to the
      // rounding below.
      if (!inFraction) return false;  // the whole part does not fit
      // Half-to-even needs only the first dropped digit and whether any later dropped digit is
      // nonzero.
      if (dropped++ == 0) firstDropped = digit;
      else stickyDropped = stickyDropped || digit != 0;
    } else if ((c == ',' || c == '.') && !inFraction) {
      inFraction = true;
    } else {
      // Any other character ends the digits: it may start the exponent, and otherwise the check
      // after the exponent refuses it.
      break;
    }
  }
  if (!anyDigit) return false;
  int exponent = 0;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    // An 'e' with nothing after it, or only a sign, fails.
    if (i == end) return false;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      // Refusing exponents above 100 at once keeps the accumulator from overflowing.
      if (exponent > 100) return false;
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != end) return false;
  // Dropped fraction digits round the kept magnitude half to even; the increment can fail only at
  // the very top of the range.
  if (dropped && (firstDropped > 5 || (firstDropped == 5 && (stickyDropped || (m.limb[0] & 1))))) {
    if (!m.MulAdd(1, 1)) return false;
  }
  // Example: "1.25e1" takes 125 at scale 2 and ends at scale 1, that is 12.5; "5e2" reaches scale
  // -2 and the loop turns it into 500 at scale 0.
  scale -= exponent;
  for (; scale < 0; ++scale)
    if (!m.MulAdd(10, 0)) return false;
  // A 29th fraction digit or a negative exponent can leave the scale above 28; the surplus is
  // divided off with rounding.
  if (scale > kMaxDecimalScale) {
    m.DivideRounded(scale - kMaxDecimalScale);
    scale = kMaxDecimalScale;
  }
  m.Store(d);
  d.scale = static_cast<std::uint8_t>(scale);
  // Zero is never stored as negative.
  if (IsZero(d)) d.negative = false;
  out = d;
  return true;
}

bool TryDoubleToDecimal(double value, DecimalValue& out) {
  // 7.9228162514264338e28 is 2^96, the first magnitude that 96 bits cannot hold.
  if (!std::isfinite(value) || std::fabs(value) >= 7.9228162514264338e28) return false;
  char text[40];
  // %.15g can produce exponent forms such as "1e+20", which the text parser reads, and the parser
  // accepts either '.' or ',' as the separator.
  std::snprintf(text, sizeof text, "%.15g", value);
  return TryTextToDecimal(text, out);
}

}  // namespace nc
