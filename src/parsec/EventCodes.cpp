/*
 * Maps one-byte controller event codes to a name, a description from ParsecRes and an announcement
 * kind through one static table, and keeps a separate list of the codes the event buffer stores.
 * EventInfo and EventAnnounce both look codes up through FindEvent. A code in the table without a
 * name still has an announcement kind, but EventInfo reports it as not found. Card texts are
 * passed through unchanged or turned from upper-case hex into decimal for the host.
 */
#include "parsec/EventCodes.h"

#include <cstring>

#include "parsec/ParsecTexts.h"

namespace nc {

namespace {

struct EventRow {
  std::uint8_t code;
  const char* name;        // nullptr: no name
  int description;         // TParsecRes, or -1
  TEventAnnounce announce;
};

constexpr int kNone = -1;

// Codes 1 and 13 have an announcement kind but no name: EventAnnounce gives DataEvent or
// ErrorEvent for them, while EventInfo leaves Found false, so callers that skip unnamed codes drop
// them. A code absent here, such as 3, gives None.
const EventRow kEventTable[] = {
    {1, nullptr, kNone, TEventAnnounce::DataEvent},
    {2, "Hacked", int(TParsecRes::EvReaderHacked), TEventAnnounce::DataEvent},
    {4, "Hacked", int(TParsecRes::EvCaseOpened), TEventAnnounce::DataEvent},
    {12, "Hacked", int(TParsecRes::EvDoorSensorBroken), TEventAnnounce::ErrorEvent},
    {13, nullptr, kNone, TEventAnnounce::ErrorEvent},
    {15, "Hacked", int(TParsecRes::EvAlarmSensorBroken), TEventAnnounce::ErrorEvent},
    {16, "Hacked", int(TParsecRes::EvAlarmSensorShorted), TEventAnnounce::ErrorEvent},
    {18, "Hacked", int(TParsecRes::EvInternalReaderHacked), TEventAnnounce::DataEvent},
    {20, "Broken", int(TParsecRes::EvControllerOff), TEventAnnounce::ErrorEvent},
    {33, "EntranceDenied", int(TParsecRes::EvDeniedBlocked), TEventAnnounce::DataEvent},
    {34, "EntranceDenied", int(TParsecRes::EvDeniedNoKey), TEventAnnounce::DataEvent},
    {35, "EntranceDenied", int(TParsecRes::EvDeniedGuardMode), TEventAnnounce::DataEvent},
    {38, "EntranceDenied", int(TParsecRes::EvDeniedTimeProfile), TEventAnnounce::DataEvent},
    {43, "NotPowered", int(TParsecRes::EvMainsOff), TEventAnnounce::ErrorEvent},
    {45, "Discharged", int(TParsecRes::EvBatteryLow), TEventAnnounce::ErrorEvent},
    {64, "Entrance", int(TParsecRes::EvEntrance), TEventAnnounce::DataEvent},
    {65, "Exit", int(TParsecRes::EvExit), TEventAnnounce::DataEvent},
};

// The buffered codes, searched in this order.
const std::uint8_t kStoredCodes[17] = {12, 13, 15, 16, 20, 43, 45, 64, 65,
                                       34, 33, 35, 38, 1,  2,  18, 4};

// Linear scan of the 17 rows; a code not listed gives nullptr.
const EventRow* FindEvent(std::uint8_t code) {
  for (const EventRow& row : kEventTable)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace

TEventInfo EventInfo(std::uint8_t code) {
  TEventInfo info;
  const EventRow* row = FindEvent(code);
  // Every named row carries a real description, so the cast below never meets kNone.
  if (row == nullptr || row->name == nullptr) return info;
  info.Found = true;
  info.Name = row->name;
  info.Description = ParsecRes(static_cast<TParsecRes>(row->description));
  return info;
}

TEventAnnounce EventAnnounce(std::uint8_t code) {
  const EventRow* row = FindEvent(code);
  return row == nullptr ? TEventAnnounce::None : row->announce;
}

bool IsStoredEvent(std::uint8_t code) {
  for (std::uint8_t stored : kStoredCodes)
    if (stored == code) return true;
  return false;
}

bool IsConfigEvent(std::uint8_t code) { return code >= 90 && code <= 92; }

std::uint64_t HexToNumber(const std::string& text) {
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return 0;
    // Worked example: "1F" gives 0*16+1 = 1, then 1*16+15 = 31; a lower-case "f" would end the
    // loop with 0.
    value = value * 16 + digit;
  }
  return value;
}

std::string CardNumberText(const std::string& card, std::int32_t cardNumFormat) {
  if (cardNumFormat == 0) return card;
  // Any other format turns "00FF" into "255", and a card with a non-hex character into "0".
  return std::to_string(HexToNumber(card));
}

}  // namespace nc
