/*
 * Builds the controllers' frames and checks and decodes their replies. BuildFrame lays out start
 * byte, offset address, command and data, then the XOR of all those bytes as two upper-case hex
 * digits, then the end byte. IsCompleteFrame recomputes that XOR, and IsValidReply adds the start
 * and address checks on top of it. ExpectedReplyLength tells a reader how many bytes to wait for.
 * Numbers travel as BCD bytes with bit 7 set; ResolveEventTime supplies the year that an event
 * reply lacks.
 */
#include "link/Frame.h"

#include <algorithm>
#include <iterator>

namespace nc {

const char kHexDigits[17] = "0123456789ABCDEF";

Bytes BuildFrame(std::uint8_t address, TCommand command, const Bytes& data) {
  Bytes frame;
  frame.reserve(data.size() + kFrameOverhead);
  frame.push_back(kFrameStart);
  // The address is offset and masked to one byte, so address 5 goes out as 0x85.
  frame.push_back(static_cast<std::uint8_t>((address + kAddressOffset) & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(command));
  frame.insert(frame.end(), data.begin(), data.end());
  std::uint8_t check = 0;
  // The XOR covers every byte so far (start, address, command, data), the same span
  // IsCompleteFrame checks.
  for (std::uint8_t b : frame) check ^= b;
  // A check value of 0x3C goes out as the digits '3' then 'C'.
  frame.push_back(static_cast<std::uint8_t>(kHexDigits[check >> 4]));
  frame.push_back(static_cast<std::uint8_t>(kHexDigits[check & 0x0F]));
  frame.push_back(kFrameEnd);
  return frame;
}

bool IsCompleteFrame(const Bytes& bytes, std::size_t n) {
  // The size test keeps the indexing below inside the buffer when n exceeds what has arrived.
  if (n < kFrameOverhead || bytes.size() < n || bytes[n - 1] != kFrameEnd) return false;
  std::uint8_t check = 0;
  // The condition i + 3 < n leaves out the two check digits and the end byte; for n = 6 only bytes
  // 0 to 2 are XORed.
  for (std::size_t i = 0; i + 3 < n; ++i) check ^= bytes[i];
  return bytes[n - 3] == static_cast<std::uint8_t>(kHexDigits[check >> 4]) &&
         bytes[n - 2] == static_cast<std::uint8_t>(kHexDigits[check & 0x0F]);
}

bool IsValidReply(const Bytes& reply, std::uint8_t address) {
  return reply.size() >= kFrameOverhead && reply[0] == kFrameStart &&
         reply[1] == static_cast<std::uint8_t>((address + kAddressOffset) & 0xFF) &&
         IsCompleteFrame(reply, reply.size());
}

std::size_t ExpectedReplyLength(TCommand command, const Bytes& received) {
  // Until six bytes are in, six is awaited: every reply is at least that long.
  if (received.size() < kFrameOverhead) return kFrameOverhead;
  // A busy controller answers with the busy status in the command position and no data.
  if (received[kCommandOffset] == kStatusBusy) return kFrameOverhead;
  switch (command) {
    case TCommand::ReadStatus:
      return kStatusReplyLength;
    case TCommand::ReadEvent:
      // The data bytes of an event have bit 7 set and the check digits never have, so
      // the shortest complete frame is the reply.
      if (IsCompleteFrame(received, kFrameOverhead)) return kFrameOverhead;
      // No six-byte frame and fewer than 12 bytes in, so the reader waits for 12.
      if (received.size() < kEventReplyLength) return kEventReplyLength;
      if (IsCompleteFrame(received, kEventReplyLength)) return kEventReplyLength;
      // Neither a 6- nor a 12-byte frame checks out, so the card-carrying length is awaited.
      return kCardEventReplyLength;
    default:
      return kFrameOverhead;
  }
}

std::uint8_t NumberByte(int value) {
  // Value 45 gives 4*16 + 5 + 0x80 = 0xC5; keeping values to 0–79 keeps the tens nibble below 8,
  // clear of bit 7.
  return static_cast<std::uint8_t>(((value / 10) * 16 + value % 10 + kFlagBit) & 0xFF);
}

int DecodeNumberByte(std::uint8_t byte) {
  // The masks leave the low seven bits, so 0xC5 becomes 0x45 and decodes to 45.
  const int low7 = byte & ~kFlagBit & 0xFF;
  return (low7 >> 4) * 10 + (low7 & 0x0F);
}

Bytes DateTimeData(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  // Only the year's last two digits go out, units before tens.
  return {NumberByte(p.minute),     NumberByte(p.hour),  NumberByte(DayOfWeek(value)),
          NumberByte(p.day),        NumberByte(p.month), NumberByte(p.year % 10),
          NumberByte(p.year / 10 % 10), NumberByte(p.second)};
}

bool ModeCommand(int mode, TCommand& command) {
  // The index is the mode number; the command bytes are not in numeric order.
  static const TCommand kByMode[] = {TCommand::SetMode0, TCommand::SetMode1, TCommand::SetMode2,
                                     TCommand::SetMode3, TCommand::SetMode4, TCommand::SetMode5};
  if (mode < 0 || mode >= static_cast<int>(std::size(kByMode))) return false;
  command = kByMode[mode];
  return true;
}

bool ResolveEventTime(int month, int day, int hour, int minute, int second, TDateTime now,
                      TDateTime& out) {
  const int current = DecodeDateTime(now).year;
  // Trying the next year first means the first acceptable candidate is the latest. Early in a
  // year, a late-year event gets the previous year because the other two candidates lie more than
  // a day ahead.
  for (int year : {current + 1, current, current - 1}) {
    DateTimeParts parts;
    parts.year = year;
    parts.month = month;
    parts.day = day;
    parts.hour = hour;
    parts.minute = minute;
    parts.second = second;
    parts.millisecond = 0;
    TDateTime candidate = 0;
    // TryEncodeDateTime fails on dates no year makes real, such as 31 April, and then the next
    // year down is tried.
    if (TryEncodeDateTime(parts, candidate) && candidate <= now + 1.0) {
      out = candidate;
      return true;
    }
  }
  return false;
}

bool DecodeStatusReply(const Bytes& reply, std::uint8_t address, TCtrlStatusBytes& status) {
  // Only the length is checked here; the caller must already have checked start, address and check
  // digits.
  if (reply.size() != kStatusReplyLength) return false;
  // The two data bytes are raw: high byte first.
  const unsigned word = reply[3] * 256u + reply[4];
  status = TCtrlStatusBytes{};
  status.Address = address;
  // Either bit 2 or bit 3 of the word sets the flag.
  status.Flag23 = (word & 0x000C) != 0 ? 1 : 0;
  status.Flag12 = (word >> 12) & 1;
  status.Flag13 = (word >> 13) & 1;
  return true;
}

TEventReply DecodeEventReply(const Bytes& reply, TDateTime now, int& code, std::string& card,
                             TDateTime& time) {
  // 6 bytes: no event.
  if (reply.size() != kEventReplyLength && reply.size() != kCardEventReplyLength) return TEventReply::None;
  TDateTime when = 0;
  // Data bytes after start, address and command: [3] second, [4] code, [5] month, [6] day, [7]
  // hour, [8] minute.
  if (!ResolveEventTime(DecodeNumberByte(reply[5]), DecodeNumberByte(reply[6]),
                        DecodeNumberByte(reply[7]), DecodeNumberByte(reply[8]),
                        DecodeNumberByte(reply[3]), now, when))
    return TEventReply::None;
  std::string field;
  if (reply.size() == kCardEventReplyLength) {
    // Bytes 9 to 16 are the card field, ahead of the check digits at 17 and 18 and the end byte at
    // 19.
    field.assign(reply.begin() + 9, reply.begin() + 17);
    // A card field is eight hexadecimal digits (lower case kept as it came); anything
    // else, a control character above all, is a corrupt reply that passed the check
    // digits, and no event.
    const bool digits = std::all_of(field.begin(), field.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
    // On this path code, time and card keep their previous values.
    if (!digits) return TEventReply::CorruptCard;
  }
  // The code is the low seven bits, 0 to 127.
  code = reply[4] & ~kFlagBit & 0xFF;
  time = when;
  card = field;
  return TEventReply::Event;
}

}  // namespace nc
