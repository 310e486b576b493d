// One buffered event, the event buffer's time text and its selection of events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automation/DateTime.h"

namespace nc {

// Event time in the buffer's form "yyyymmddhhnnss"; milliseconds are cut off.
std::string EventTimeText(TDateTime value);
// Reads a 14-digit time text back; false when it is not one (digits, valid date and time).
bool TryEventTimeFromText(const std::string& text, TDateTime& out);

// One buffered event.
struct TEvent {
  std::string ControllerID;       // decimal address without leading zeros
  TDateTime EventTime = 0;
  std::uint8_t EventCode = 0;
  std::string Card;               // 8 characters as received, or empty
};

using TEvents = std::vector<TEvent>;

// The selection of the buffer: controllers (not owned; empty or null = all) and the
// inclusive bounds as time texts.
struct TEventFilter {
  const std::vector<std::string>* Controllers = nullptr;
  std::string FromText;
  std::string ToText;
};

// The record filter: exact, case-sensitive controller IDs, bounds compared as text.
bool EventMatches(const TEventFilter& filter, const std::string& id, const std::string& timeText);

}  // namespace nc
