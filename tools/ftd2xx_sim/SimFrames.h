// The frames as the simulated controllers read and write them. The simulator keeps its
// own names for the bytes, so that it checks the driver rather than agreeing with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nc::sim {

using Bytes = std::vector<std::uint8_t>;

// Start, address + 0x80, command, data, two check digits, end.
constexpr std::uint8_t kStartByte = 0x2A;
constexpr std::uint8_t kEndByte = 0x40;
constexpr std::uint8_t kAddressBase = 0x80;
constexpr std::size_t kBareFrameSize = 6;  // a frame without data
constexpr int kBroadcast = 127;

// The command bytes the controllers know.
namespace command {
constexpr std::uint8_t kResetCards = 0x6A;
constexpr std::uint8_t kResetHolidays = 0x6C;
constexpr std::uint8_t kResetTimeProfiles = 0x6D;
constexpr std::uint8_t kUploadCard = 0x83;
constexpr std::uint8_t kWriteConfiguration = 0x84;
constexpr std::uint8_t kUploadTimeProfile = 0x85;
constexpr std::uint8_t kUploadHoliday = 0x86;
constexpr std::uint8_t kReadStatus = 0xA0;
constexpr std::uint8_t kReadEvent = 0xA1;
constexpr std::uint8_t kBusy = 0xA2;  // the answer of a busy controller
constexpr std::uint8_t kSetDateTime = 0xC2;
// SetMode: one command a mode.
constexpr std::uint8_t kSetMode4 = 0xE2;
constexpr std::uint8_t kSetMode5 = 0xE3;
constexpr std::uint8_t kSetMode2 = 0xE4;
constexpr std::uint8_t kSetMode3 = 0xE5;
constexpr std::uint8_t kSetMode0 = 0xE6;
constexpr std::uint8_t kSetMode1 = 0xE7;
constexpr std::uint8_t kRequestConfiguration = 0xEF;
}  // namespace command

Bytes MakeFrame(int address, std::uint8_t command, const Bytes& data);
// Start and end bytes, an address and check digits that match: a frame a controller
// can read.
bool IsReadableFrame(const Bytes& frame);
std::uint8_t Bcd(int value);
int FromBcd(std::uint8_t b);
// 0 to 15 for a hexadecimal digit of either case, -1 for anything else.
int HexValue(char c);
std::string HexLine(const Bytes& bytes);  // "2A 85 6A 43 35 40"
bool ParseHexBytes(const std::string& text, Bytes& out);

}  // namespace nc::sim
