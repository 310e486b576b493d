/*
 * UTF-8 text helpers built on one small decoder, NextCodePoint, and one encoder, AppendUtf8. On
 * them rest conversions to and from the Windows-1251 and 866 code pages, which share the
 * EncodeSingleByte and DecodeSingleByte templates over a table of the 128 high bytes; conversion
 * to and from UTF-16; counting and cutting by code point; and a case-insensitive comparison done
 * in the 1251 form. Alongside sit number parsing and formatting with a comma as decimal separator,
 * hex-pair decoding and escaping of control bytes.
 */
#include "automation/TextConversion.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace nc {
namespace {

const char16_t kCp1251Mixed[64] = {
    0x402, 0x403, 0x201a, 0x453, 0x201e, 0x2026, 0x2020, 0x2021, 0x20ac, 0x2030, 0x409,
    0x2039, 0x40a, 0x40c, 0x40b, 0x40f, 0x452, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x98, 0x2122, 0x459, 0x203a, 0x45a, 0x45c, 0x45b, 0x45f, 0xa0,
    0x40e, 0x45e, 0x408, 0xa4, 0x490, 0xa6, 0xa7, 0x401, 0xa9, 0x404, 0xab, 0xac,
    0xad, 0xae, 0x407, 0xb0, 0xb1, 0x406, 0x456, 0x491, 0xb5, 0xb6, 0xb7, 0x451,
    0x2116, 0x454, 0xbb, 0x458, 0x405, 0x455, 0x457};

// Code points for the bytes 0x80..0xFF of code page 866, in byte order: index k stands for byte
// 0x80 + k.
const char16_t kCp866High[128] = {
    0x410, 0x411, 0x412, 0x413, 0x414, 0x415, 0x416, 0x417, 0x418, 0x419, 0x41a, 0x41b,
    0x41c, 0x41d, 0x41e, 0x41f, 0x420, 0x421, 0x422, 0x423, 0x424, 0x425, 0x426, 0x427,
    0x428, 0x429, 0x42a, 0x42b, 0x42c, 0x42d, 0x42e, 0x42f, 0x430, 0x431, 0x432, 0x433,
    0x434, 0x435, 0x436, 0x437, 0x438, 0x439, 0x43a, 0x43b, 0x43c, 0x43d, 0x43e, 0x43f,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c,
    0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588,
    0x2584, 0x258c, 0x2590, 0x2580, 0x440, 0x441, 0x442, 0x443, 0x444, 0x445, 0x446,
    0x447, 0x448, 0x449, 0x44a, 0x44b, 0x44c, 0x44d, 0x44e, 0x44f, 0x401, 0x451, 0x404,
    0x454, 0x407, 0x457, 0x40e, 0x45e, 0xb0, 0x2219, 0xb7, 0x221a, 0x2116, 0xa4, 0x25a0,
    0xa0};

// Windows-1251: the table above for 0x80..0xBF, then А..я in order for 0xC0..0xFF.
struct Cp1251Table {
  char16_t high[128];
  // kCp1251 fills the same 128-entry layout, and kCp1251High names its array so both code pages go
  // through the same templates with N = 128.
  Cp1251Table() {
    for (int i = 0; i < 64; ++i) high[i] = kCp1251Mixed[i];
    for (int i = 0; i < 64; ++i) high[64 + i] = static_cast<char16_t>(0x410 + i);
  }
};
const Cp1251Table kCp1251;
const char16_t (&kCp1251High)[128] = kCp1251.high;

// Decodes one code point; invalid sequences give U+FFFD and advance one byte.
char32_t NextCodePoint(const std::string& s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    // cont gives the six payload bits of the k-th following byte, or -1 when it is missing or is
    // not a continuation byte; then the lead byte alone becomes U+FFFD and decoding resumes at the
    // next byte.
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) { ++i; return b0; }
  if ((b0 & 0xE0) == 0xC0) {
    const int c1 = cont(1);
    // For example D0 96: (0x10 << 6) | 0x16 = 0x416.
    if (c1 >= 0) { i += 2; return ((b0 & 0x1F) << 6) | c1; }
  } else if ((b0 & 0xF0) == 0xE0) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) { i += 3; return ((b0 & 0x0F) << 12) | (c1 << 6) | c2; }
  } else if ((b0 & 0xF8) == 0xF0) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      i += 4;
      return ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
    }
  }
  ++i;
  return 0xFFFD;
}

// The shortest form by value: 0x416 is below 0x800, so it takes two bytes, 0xC0 | 0x10 = 0xD0 and
// 0x80 | 0x16 = 0x96.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <std::size_t N>
std::string EncodeSingleByte(const std::string& text, const char16_t (&high)[N]) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = NextCodePoint(text, i);
    // ASCII passes through; any other code point is searched in the table, entry k becoming byte
    // 256 - N + k (0x80 + k for N = 128). A code point the table lacks, including the U+FFFD of
    // invalid input, becomes '?'.
    if (cp < 0x80) { out += static_cast<char>(cp); continue; }
    char byte = '?';
    for (std::size_t k = 0; k < N; ++k) {
      if (high[k] == cp) { byte = static_cast<char>(256 - N + k); break; }
    }
    out += byte;
  }
  return out;
}

template <std::size_t N>
std::string DecodeSingleByte(const std::string& text, const char16_t (&high)[N]) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes below 256 - N keep their value; the rest are looked up at b - (256 - N).
    if (b < 256 - N) AppendUtf8(out, b);
    else AppendUtf8(out, high[b - (256 - N)]);
  }
  return out;
}

// Upper-cases in the 1251 form: ASCII letters and the bytes from 0xE0 by subtracting 32, the other
// letters by the pairs below; anything else is unchanged.
unsigned char FoldCp1251(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0) return c - 32;  // а..я -> А..Я
  switch (c) {
    case 0xB8: return 0xA8;  // ё
    case 0xBA: return 0xAA;  // є
    case 0xBF: return 0xAF;  // ї
    case 0xB3: return 0xB2;  // і
    case 0xA2: return 0xA1;  // ў
    case 0xB4: return 0xA5;  // ґ
    case 0xBC: return 0xA3;  // ј
    case 0xBE: return 0xBD;  // ѕ
    case 0x83: return 0x81;  // ѓ
    case 0x90: return 0x80;  // ђ
    case 0x9A: return 0x8A;  // љ
    case 0x9C: return 0x8C;  // њ
    case 0x9D: return 0x8D;  // ќ
    case 0x9E: return 0x8E;  // ћ
    case 0x9F: return 0x8F;  // џ
    default: return c;
  }
}

}  // namespace

namespace {
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string EscapeControls(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and 0x7F become \x and two upper-case hex digits, so a tab gives "\x09";
    // bytes from 0x80 stay, which keeps UTF-8 intact.
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

bool DecodeHexPairs(const std::string& digits, std::string& bytes) {
  // bytes is cleared first and set only after every pair decodes, so any failure leaves it empty;
  // "4a0F" gives the two bytes 0x4A and 0x0F.
  bytes.clear();
  if (digits.size() % 2 != 0) return false;
  std::string decoded;
  decoded.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexDigitValue(digits[i]), low = HexDigitValue(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    decoded += static_cast<char>(high * 16 + low);
  }
  bytes = std::move(decoded);
  return true;
}

bool TryParseInt32(const std::string& text, std::int32_t& out) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // Leading spaces, one sign, then an optional "$", "x" or "0x" for hexadecimal; nothing may
  // follow the digits, not even a space, and a prefix without digits is refused.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return false;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value * (hex ? 16 : 10) + digit;
    // Checked after each digit, so the 64-bit sum cannot overflow: hexadecimal may use all 32
    // bits, and decimal may reach 2^31 so that "-2147483648" fits.
    if (hex ? value > 0xFFFFFFFFull : value > 0x80000000ull) return false;
  }
  if (hex) {
    auto bits = static_cast<std::uint32_t>(value);
    // Hexadecimal is a bit pattern: "$FFFFFFFF" gives -1, and "-$1" negates in 32 bits to the same
    // -1.
    if (negative) bits = 0u - bits;
    out = static_cast<std::int32_t>(bits);
    return true;
  }
  if (!negative && value > 0x7FFFFFFFull) return false;
  out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                 : static_cast<std::int32_t>(value);
  return true;
}

bool TryParseUInt32(const std::string& text, std::uint32_t& out) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '+') ++i;
  std::int32_t value = 0;
  const std::string rest = text.substr(i);
  // After one optional '+', a sign or a space is refused, so "+-1" and "+ 1" fail; hexadecimal
  // goes to TryParseInt32, where "$FFFFFFFF" comes back as -1 and is reread as 4294967295.
  if (rest.empty() || rest[0] == '+' || rest[0] == '-' || rest[0] == ' ') return false;
  const bool hex = rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X' ||
                   (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'));
  if (hex) {
    // The signed reader takes all 32 bits of a hexadecimal text.
    if (!TryParseInt32(rest, value)) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
  }
  std::uint64_t decimal = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return false;
    decimal = decimal * 10 + unsigned(c - '0');
    // Decimal text stops as soon as the value passes 4294967295.
    if (decimal > 0xFFFFFFFFull) return false;
  }
  out = static_cast<std::uint32_t>(decimal);
  return true;
}

std::int32_t ParseInt32Def(const std::string& text, std::int32_t fallback) {
  std::int32_t value = 0;
  return TryParseInt32(text, value) ? value : fallback;
}

std::string FloatToText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  char buf[64];
  // Fifteen significant digits, a comma as separator, trailing zeros dropped, and E notation for
  // exponents below -5 or from 15 up: 1234.5 prints as 1.23450000000000e+03, giving digits 12345
  // and exponent 3, so "1234,5"; 0.001 gives "0,001" and 1e20 gives "1E20".
  std::snprintf(buf, sizeof buf, "%.14e", value);  // d.dddddddddddddde±XX: 15 digits
  std::string mantissa(buf, std::strchr(buf, 'e'));
  const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  const bool negative = mantissa[0] == '-';
  std::string digits;
  for (const char c : mantissa)
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out += "," + digits.substr(1);
    out += "E" + std::to_string(exponent);
  } else if (exponent >= 0) {
    const std::size_t intLen = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= intLen) {
      // Whole numbers are padded: 1200 has digits 12 and exponent 3, so two zeros fill the four
      // places.
      out += digits + std::string(intLen - digits.size(), '0');
    } else {
      out += digits.substr(0, intLen) + "," + digits.substr(intLen);
    }
  } else {
    out += "0," + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

std::string CurrencyToText(std::int64_t scaled) {
  const bool negative = scaled < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(scaled) : scaled;
  std::string out = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  // The value holds ten-thousandths; adding 10000 pads the remainder to four digits before the
  // lead digit is cut: 10050 gives 1 and "0050", trimmed to "005", so "1,005".
  std::string frac = std::to_string(10000 + magnitude % 10000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += "," + frac;
  return out;
}

bool TryTextToDouble(const std::string& text, double& out) {
  std::string s;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t end = text.size();
  while (end > i && text[end - 1] == ' ') --end;
  if (i == end) return false;
  // Only digits, signs, 'e' and the comma (turned into a point) pass, so "1,5" reads as 1.5 while
  // "1.5" and "inf" are refused; strtod must consume all that remains, so "1,5,5" fails.
  for (; i < end; ++i) {
    const char c = text[i];
    if (c == ',') s += '.';
    else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E') s += c;
    else return false;
  }
  char* stop = nullptr;
  const double value = std::strtod(s.c_str(), &stop);
  if (stop == s.c_str() || *stop != '\0') return false;
  out = value;
  return true;
}

std::size_t Utf8Length(const std::string& text) {
  std::size_t count = 0;
  // Each step of the decoder counts once, so an invalid byte counts as one character.
  for (std::size_t i = 0; i < text.size(); ++count) NextCodePoint(text, i);
  return count;
}

std::string Utf8Left(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  // Cuts after whole sequences only: Utf8Left("Жx", 1) keeps both bytes of Ж.
  for (std::size_t n = 0; n < count && i < text.size(); ++n) NextCodePoint(text, i);
  return text.substr(0, i);
}

std::string Utf8ToCp1251(const std::string& text) { return EncodeSingleByte(text, kCp1251High); }
std::string Cp1251ToUtf8(const std::string& text) { return DecodeSingleByte(text, kCp1251High); }
std::string Utf8ToCp866(const std::string& text) { return EncodeSingleByte(text, kCp866High); }
std::string Cp866ToUtf8(const std::string& text) { return DecodeSingleByte(text, kCp866High); }

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    // U+1F600 becomes 0xF600 after the subtraction, then 0xD800 + 0x3D and 0xDC00 + 0x200, that is
    // D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate joins only with a following low one; any other surrogate becomes U+FFFD.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

bool SameTextAnsi(const std::string& a, const std::string& b) {
  // Both texts go through the 1251 form first, so characters that form lacks all become '?' and
  // match one another.
  const std::string x = Utf8ToCp1251(a), y = Utf8ToCp1251(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (FoldCp1251(static_cast<unsigned char>(x[i])) != FoldCp1251(static_cast<unsigned char>(y[i])))
      return false;
  }
  return true;
}

std::string WithoutOuterBlanks(const std::string& text, const char* blanks) {
  // blanks is a set of characters stripped from both ends; empty or all-blank text gives "".
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace nc
