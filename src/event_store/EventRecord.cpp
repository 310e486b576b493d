/*
 * Converts event times to and from the buffer's 14-digit time text and decides whether one row
 * falls within a selection. Selection compares texts, not times, and this works because every
 * valid text has the same fixed width of digits, so text order is time order.
 */
#include "event_store/EventRecord.h"

namespace nc {

std::string EventTimeText(TDateTime value) { return FormatDateTime("yyyymmddhhnnss", value); }

bool TryEventTimeFromText(const std::string& text, TDateTime& out) {
  // Only exactly 14 characters, all decimal digits, are read on; anything else fails before any
  // date is built.
  if (text.size() != 14) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto num = [&](size_t pos, size_t len) {
    int value = 0;
    for (size_t i = pos; i < pos + len; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  DateTimeParts parts;
  parts.year = num(0, 4);
  parts.month = num(4, 2);
  parts.day = num(6, 2);
  parts.hour = num(8, 2);
  parts.minute = num(10, 2);
  parts.second = num(12, 2);
  parts.millisecond = 0;
  // The date and time are checked as a whole here, so well-formed digits that name no real date
  // still fail.
  return TryEncodeDateTime(parts, out);
}

bool EventMatches(const TEventFilter& filter, const std::string& id, const std::string& timeText) {
  const bool inRange = !(timeText < filter.FromText) && !(filter.ToText < timeText);
  // A null or empty controller list selects every controller, so only the bounds decide.
  if (filter.Controllers == nullptr || filter.Controllers->empty()) return inRange;
  if (!inRange) return false;
  for (const std::string& wanted : *filter.Controllers)
    if (wanted == id) return true;
  return false;
}

}  // namespace nc
