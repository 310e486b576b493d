/*
 * Frames are built and checked as a start byte, the address plus kAddressBase, a command, data,
 * two uppercase hex digits of the XOR of every byte before them, and an end byte. The helpers also
 * convert BCD and hex text.
 */
#include "SimFrames.h"

namespace nc::sim {

namespace {
const char kHexDigits[] = "0123456789ABCDEF";
}  // namespace

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The top bit is ignored, matching Bcd, which sets it: 0x95 gives 15.
int FromBcd(std::uint8_t b) { return ((b & 0x7F) >> 4) * 10 + (b & 0x0F); }

Bytes MakeFrame(int address, std::uint8_t command, const Bytes& data) {
  Bytes f;
  f.reserve(data.size() + kBareFrameSize);
  f.push_back(kStartByte);
  f.push_back(static_cast<std::uint8_t>((address + kAddressBase) & 0xFF));
  f.push_back(command);
  for (auto b : data) f.push_back(b);
  std::uint8_t x = 0;
  for (auto b : f) x ^= b;
  f.push_back(static_cast<std::uint8_t>(kHexDigits[x >> 4]));
  f.push_back(static_cast<std::uint8_t>(kHexDigits[x & 15]));
  f.push_back(kEndByte);
  return f;
}

bool IsReadableFrame(const Bytes& frame) {
  if (frame.size() < kBareFrameSize || frame.front() != kStartByte || frame.back() != kEndByte ||
      frame[1] < kAddressBase)
    return false;
  std::uint8_t x = 0;
  // XOR over every byte before the two checksum digits, as in MakeFrame; lowercase checksum digits
  // do not match.
  for (std::size_t i = 0; i + 3 < frame.size(); ++i) x ^= frame[i];
  return frame[frame.size() - 3] == kHexDigits[x >> 4] && frame[frame.size() - 2] == kHexDigits[x & 15];
}

std::uint8_t Bcd(int value) {
  // Sets the top bit and keeps the tens modulo 8, so 45 gives 0xC5 and values up to 79 come back
  // through FromBcd unchanged.
  return static_cast<std::uint8_t>(0x80 | ((value / 10 % 8) << 4) | (value % 10));
}

std::string HexLine(const Bytes& bytes) {
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) line += ' ';
    line += kHexDigits[bytes[i] >> 4];
    line += kHexDigits[bytes[i] & 15];
  }
  return line;
}

// Spaces and tabs are ignored anywhere, so "A B" reads as 0xAB; an odd digit count or a non-hex
// character fails, and empty text succeeds with no bytes.
bool ParseHexBytes(const std::string& text, Bytes& out) {
  out.clear();
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t') digits += c;
  if (digits.size() % 2) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = HexValue(digits[i]), lo = HexValue(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

}  // namespace nc::sim
