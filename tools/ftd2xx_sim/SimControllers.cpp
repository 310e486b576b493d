// The controllers' side of the line: which frames they read, and what each controller
// answers and remembers.
#include <algorithm>
#include <ctime>

#include "SimLine.h"

namespace nc::sim {

namespace {

// Fills the event's date and time from the host's local clock.
void NowParts(SimEvent& e) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  e.month = tm.tm_mon + 1;
  e.day = tm.tm_mday;
  e.hour = tm.tm_hour;
  e.minute = tm.tm_min;
  e.second = tm.tm_sec;
}

}  // namespace

// Priority for an addressed frame: no controller or silent gives nothing, then pending busy
// answers, then scripted replies, then normal behaviour. A broadcast makes every controller act on
// the frame but none answers, and silent, busy and scripted settings do not apply to it.
Bytes SimLine::Answer(const Bytes& frame) {
  // A frame the controllers cannot read goes unanswered, as on the wire.
  if (!IsReadableFrame(frame)) return {};
  const int address = frame[1] - kAddressBase;
  const std::uint8_t command = frame[2];
  // The data lies between the command byte and the two checksum digits and end byte.
  const Bytes data(frame.begin() + 3, frame.end() - 3);
  if (address == kBroadcast) {
    for (auto& [a, c] : controllers_) Perform(a, c, command, data);
    return {};
  }
  auto it = controllers_.find(address);
  if (it == controllers_.end()) return {};
  SimController& c = it->second;
  if (c.silent) return {};
  if (c.busyAnswers > 0) {
    --c.busyAnswers;
    return MakeFrame(address, command::kBusy, {});
  }
  if (!c.scripted.empty()) {
    Bytes answer = c.scripted.front();
    c.scripted.pop_front();
    return answer;
  }
  return Perform(address, c, command, data);
}

// Carries out one command on the controller's state and returns its answer; most commands answer
// with a bare frame echoing the command, and data of the wrong size gets no answer at all.
Bytes SimLine::Perform(int address, SimController& c, std::uint8_t command, const Bytes& data) {
  const Bytes ack = MakeFrame(address, command, {});
  switch (command) {
    case command::kResetCards:
      c.cards.clear();
      ++c.resets;
      return ack;
    case command::kResetHolidays:
      c.holidays.clear();
      ++c.resets;
      return ack;
    case command::kResetTimeProfiles:
      c.timeProfiles.clear();
      ++c.resets;
      return ack;
    case command::kUploadCard: {
      // Eleven data bytes: eight hex characters giving the card number ("0000ABCD" is 0xABCD),
      // then three bytes stored under it. A card already present is replaced.
      if (data.size() != 11) return {};
      std::uint32_t card = 0;
      for (int i = 0; i < 8; ++i) {
        const int v = HexValue(static_cast<char>(data[static_cast<std::size_t>(i)]));
        if (v < 0) return {};
        card = card * 16 + static_cast<std::uint32_t>(v);
      }
      c.cards[card] = Bytes(data.begin() + 8, data.end());
      return ack;
    }
    case command::kWriteConfiguration:
      // Only the part that fits is copied: shorter data leaves the rest of the configuration as it
      // was, longer data is cut off.
      for (std::size_t i = 0; i < data.size() && i < c.config.size(); ++i) c.config[i] = data[i];
      return ack;
    case command::kUploadTimeProfile:
      c.timeProfiles.push_back(data);
      return ack;
    case command::kUploadHoliday:
      if (data.size() != 2) return {};
      c.holidays.emplace_back(FromBcd(data[0]), FromBcd(data[1]));
      return ack;
    case command::kReadStatus:
      return MakeFrame(address, command::kReadStatus,
                       {static_cast<std::uint8_t>(c.status >> 8), static_cast<std::uint8_t>(c.status & 0xFF)});
    case command::kReadEvent: {
      // With no events left the answer is a bare frame, which Write does not count as an event.
      if (c.events.empty()) return ack;
      const SimEvent e = c.events.front();
      c.events.pop_front();
      // Seconds come first, then the code with the top bit set, then month, day, hour and minute
      // in BCD, then the card characters.
      Bytes d{Bcd(e.second), static_cast<std::uint8_t>(e.code | 0x80), Bcd(e.month), Bcd(e.day),
              Bcd(e.hour), Bcd(e.minute)};
      d.insert(d.end(), e.card.begin(), e.card.end());
      return MakeFrame(address, command::kReadEvent, d);
    }
    case command::kSetDateTime:
      if (data.size() != 8) return {};
      c.clock = data;
      return ack;
    case command::kSetMode4: case command::kSetMode5: case command::kSetMode2:
    case command::kSetMode3: case command::kSetMode0: case command::kSetMode1: {
      // In the order of the command bytes.
      static const int kModes[] = {4, 5, 2, 3, 0, 1};
      // The index is command minus kSetMode4, so the six mode commands must have consecutive byte
      // values starting there.
      c.mode = kModes[command - command::kSetMode4];
      return ack;
    }
    case command::kRequestConfiguration: {
      // The configuration comes back as three events, codes 0x5A to 0x5C, whose card
      // fields carry it.
      for (int part = 0; part < 3; ++part) {
        SimEvent e;
        NowParts(e);
        e.code = 0x5A + part;
        // Each part is four configuration bytes, so c.config must hold 12; HexLine gives "AA BB CC
        // DD" and removing the spaces leaves eight characters, the length of a card.
        e.card = HexLine(Bytes(c.config.begin() + part * 4, c.config.begin() + part * 4 + 4));
        e.card.erase(std::remove(e.card.begin(), e.card.end(), ' '), e.card.end());
        c.events.push_back(e);
      }
      return ack;
    }
    default:
      return {};
  }
}

}  // namespace nc::sim
