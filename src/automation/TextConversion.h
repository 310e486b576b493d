// Text conversions of the module: number text in the module's formats, the integer
// parsing rule of the driver, UTF-8 helpers and the two single-byte code pages the
// driver writes (Windows-1251 for ANSI text, CP866 inside the event table).
#pragma once

#include <cstdint>
#include <string>

namespace nc {

// Integer text: optional leading blanks, optional sign, then decimal digits, or
// hexadecimal digits after "$", "x" or "0x". Decimal values must fit 32 signed bits;
// hexadecimal ones may use all 32 bits (they wrap to negative).
bool TryParseInt32(const std::string& text, std::int32_t& out);
std::int32_t ParseInt32Def(const std::string& text, std::int32_t fallback);
// The same text form for a value from 0 to 4294967295 (a card number): decimal or
// hexadecimal, an optional "+", no "-".
bool TryParseUInt32(const std::string& text, std::uint32_t& out);

// The text with every control character (below 0x20, and 0x7F) written as \xNN, so
// that what came from outside cannot break or forge a line of a log or a listing.
std::string EscapeControls(const std::string& text);
// The text without the blanks and tabs around it, as a field typed by hand is taken;
// blanks names other characters to take off.
std::string WithoutOuterBlanks(const std::string& text, const char* blanks = " \t");

// Pairs of hexadecimal digits (either case) as bytes, high digit first; false, and
// nothing in bytes, for an odd count or any other character.
bool DecodeHexPairs(const std::string& digits, std::string& bytes);

// Shortest general text of a float, up to 15 significant digits, decimal ",".
std::string FloatToText(double value);
// Currency (scaled by 10000) as decimal text with "," and no trailing zeros.
std::string CurrencyToText(std::int64_t scaled);
// Reads a number written with "," (or without a fraction); false when it cannot.
bool TryTextToDouble(const std::string& text, double& out);

// Code points of a UTF-8 text, and the text cut to its first n code points.
std::size_t Utf8Length(const std::string& text);
std::string Utf8Left(const std::string& text, std::size_t count);

std::string Utf8ToCp1251(const std::string& text);  // unmapped characters become '?'
std::string Cp1251ToUtf8(const std::string& text);
std::string Utf8ToCp866(const std::string& text);
std::string Cp866ToUtf8(const std::string& text);
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// Name comparison of methods and parameters: equal without regard to letter case in
// the ANSI code page (Latin and Cyrillic letters).
bool SameTextAnsi(const std::string& a, const std::string& b);

}  // namespace nc
