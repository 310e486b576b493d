// The controllers' RS-485 frames: command bytes, building a frame, checking and
// decoding a reply, and the event's time. Usable without a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "automation/DateTime.h"
#include "link/LineLink.h"

namespace nc {

// Status record of one controller.
struct TCtrlStatusBytes {
  std::uint8_t Address = 0;
  std::uint8_t Reserved1 = 0;
  std::uint8_t Flag23 = 0;  // bit 2 or 3 of the status word
  std::uint8_t Reserved3 = 0;
  std::uint8_t Reserved4 = 0;
  std::uint8_t Reserved5 = 0;
  std::uint8_t Flag12 = 0;  // bit 12
  std::uint8_t Flag13 = 0;  // bit 13
};

// The controllers' command bytes, and the status byte a busy controller answers with.
enum class TCommand : std::uint8_t {
  ResetCards = 0x6A,
  ResetHolidays = 0x6C,
  ResetTimeProfiles = 0x6D,
  UploadCard = 0x83,
  WriteConfiguration = 0x84,
  UploadTimeProfile = 0x85,
  UploadHoliday = 0x86,
  ReadStatus = 0xA0,
  ReadEvent = 0xA1,
  SetDateTime = 0xC2,
  // SetMode: the controller defines what each mode means.
  SetMode0 = 0xE6,
  SetMode1 = 0xE7,
  SetMode2 = 0xE4,
  SetMode3 = 0xE5,
  SetMode4 = 0xE2,
  SetMode5 = 0xE3,
  RequestConfiguration = 0xEF,
};
constexpr std::uint8_t kStatusBusy = 0xA2;

// A frame: start byte, address + 0x80, command, data, two check digits, end byte.
constexpr std::uint8_t kFrameStart = 0x2A;  // '*'
constexpr std::uint8_t kFrameEnd = 0x40;    // '@'
constexpr std::uint8_t kAddressOffset = 0x80;
// Set in every data byte a command sends, so that none equals the start or end byte.
constexpr std::uint8_t kFlagBit = 0x80;
constexpr std::size_t kFrameOverhead = 6;  // a frame without data
constexpr std::size_t kCommandOffset = 2;
constexpr std::size_t kReplyBufferSize = 100;

constexpr std::uint8_t kBroadcastAddress = 127;
// Whether a number names a controller: 0 to 126. The broadcast address reaches every
// controller and none answers it, so a frame there asking for an event would let go of
// the events of all of them unread.
constexpr bool IsControllerAddress(long long value) { return value >= 0 && value < kBroadcastAddress; }
// One deadline for a whole reply, however many reads it takes.
constexpr std::uint32_t kReplyDeadlineMs = 60;
constexpr std::size_t kStatusReplyLength = 8;
constexpr std::size_t kEventReplyLength = 12;
constexpr std::size_t kCardEventReplyLength = 20;

// Upper-case hexadecimal digits, as the frames carry check sums and card numbers.
extern const char kHexDigits[17];

Bytes BuildFrame(std::uint8_t address, TCommand command, const Bytes& data);
// The first n bytes form a frame: end byte last, check digits over the bytes before them.
bool IsCompleteFrame(const Bytes& bytes, std::size_t n);
// A reply the controller at that address could have sent: start byte, address, check
// digits and end byte all as they must be.
bool IsValidReply(const Bytes& reply, std::uint8_t address);
// How long the reply to a command is, judged by the bytes come so far: 6 until there
// are 6; then 6 for a busy answer, 8 for the status, 6, 12 or 20 for an event (the
// shortest frame that is complete), 6 for everything else.
std::size_t ExpectedReplyLength(TCommand command, const Bytes& received);
// v from 0 to 79: two BCD digits with bit 7 set.
std::uint8_t NumberByte(int value);
int DecodeNumberByte(std::uint8_t byte);
// Minute, hour, day of week (Sunday 0), day, month, year units, year tens, second.
Bytes DateTimeData(TDateTime value);
// SetMode's command for a mode; false when the mode has none.
bool ModeCommand(int mode, TCommand& command);
// The event's year, which the reply does not carry: the latest of the previous,
// current and next year that gives a valid date and time not later than one day after
// now. False when none does.
bool ResolveEventTime(int month, int day, int hour, int minute, int second, TDateTime now,
                      TDateTime& out);

// The status record in a valid status reply of the controller at that address; false
// when the reply is not a status reply's length.
bool DecodeStatusReply(const Bytes& reply, std::uint8_t address, TCtrlStatusBytes& status);

// What a valid reply to ReadEvent holds.
enum class TEventReply {
  None,         // no event: 6 bytes, another length, or a date no year makes valid
  Event,        // an event, with or without card
  CorruptCard,  // a card field that is no eight hexadecimal digits
};
// Decodes an event reply; code, card and time are set only for an event. now gives the
// event's year.
TEventReply DecodeEventReply(const Bytes& reply, TDateTime now, int& code, std::string& card,
                             TDateTime& time);

}  // namespace nc
