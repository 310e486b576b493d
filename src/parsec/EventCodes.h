// What the driver makes of a controller's event: its name and Russian description, how
// it is announced, whether the event buffer keeps it, and the text of its card number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automation/DateTime.h"
#include "event_store/EventRecord.h"

namespace nc {

// How an event is passed to the equipment manager at once.
enum class TEventAnnounce { None, DataEvent, ErrorEvent };

struct TEventInfo {
  bool Found = false;        // false: the code has no name (and no description)
  std::string Name;          // fixed Latin name, e.g. "Entrance"
  std::string Description;   // Russian, UTF-8
};

// Name and description of an event code; Found = false and empty texts for a code
// without a name.
TEventInfo EventInfo(std::uint8_t code);
// The announcement kind of a code; None for codes the driver does not announce.
TEventAnnounce EventAnnounce(std::uint8_t code);
// True when the event buffer keeps events with this code.
bool IsStoredEvent(std::uint8_t code);
// Codes 90 to 92 carry the parts of the controller configuration, not events.
bool IsConfigEvent(std::uint8_t code);

// Upper-case hexadecimal digits only; any other character gives 0, so does "".
std::uint64_t HexToNumber(const std::string& text);
// The card text the host receives: unchanged with format 0, else the decimal value.
std::string CardNumberText(const std::string& card, std::int32_t cardNumFormat);

}  // namespace nc
