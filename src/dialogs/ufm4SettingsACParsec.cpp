/*
 * Converts the controller list between its stored text and device rows. Entries are separated by
 * ';' and fields by '|', giving code, name, then the two reader flags as 0 or 1. Alongside that it
 * renders a row for display, picks the lowest unused numeric code for a new row, and gathers the
 * texts of the model information panel.
 */
#include "dialogs/ufm4SettingsACParsec.h"

#include "automation/uTextConv.h"

namespace nc {

namespace {

// Always yields at least one piece: an empty text gives one empty piece, and "a;;b" gives "a", ""
// and "b".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (c == separator)
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  return pieces;
}

// A missing field, a non-number or 0 reads as false; any other integer, such as "2" or "-1", reads
// as true.
bool FlagField(const std::vector<std::string>& fields, std::size_t index) {
  std::int32_t value = 0;
  return index < fields.size() && TryParseInt32(fields[index], value) && value != 0;
}

}  // namespace

std::vector<std::string> RowDisplay(const TDeviceItem& item) {
  return {item.Code, item.Name, item.ReaderIn ? "True" : "False", item.ReaderOut ? "True" : "False"};
}

std::vector<TDeviceItem> LoadControllerList(const std::string& text) {
  std::vector<TDeviceItem> rows;
  for (const std::string& entry : Split(text, ';')) {
    if (entry.empty()) continue;  // two separators in a row, or one at an end
    const std::vector<std::string> fields = Split(entry, '|');
    TDeviceItem item;
    // fields[0] always exists, because Split never returns an empty vector.
    item.Code = fields[0];
    if (fields.size() > 1) item.Name = fields[1];
    item.ReaderIn = FlagField(fields, 2);
    item.ReaderOut = FlagField(fields, 3);
    rows.push_back(item);
  }
  return rows;
}

std::string ControllerListText(const std::vector<TDeviceItem>& rows) {
  std::string text;
  for (const TDeviceItem& row : rows) {
    if (!text.empty()) text += ';';
    // A row with code "5", name "Gate", ReaderIn set and ReaderOut clear becomes "5|Gate|1|0"; ';'
    // goes only between rows.
    text += row.Code + '|' + row.Name + '|' + (row.ReaderIn ? '1' : '0') + '|' + (row.ReaderOut ? '1' : '0');
  }
  return text;
}

// Tries "1", "2" and so on against every row with SameTextAnsi. With codes "1" and "3" taken it
// returns "2"; if all 10000 are taken the result is empty.
std::string NextFreeCode(const std::vector<TDeviceItem>& rows) {
  for (int code = 1; code <= 10000; ++code) {
    const std::string candidate = std::to_string(code);
    bool taken = false;
    for (const TDeviceItem& row : rows) taken = taken || SameTextAnsi(row.Code, candidate);
    if (!taken) return candidate;
  }
  return std::string();
}

TModelInfoTexts ModelInfoTexts(const TDeviceInfoStruct& info) {
  TModelInfoTexts t;
  t.Caption = info.ModelName;
  t.ModelName = info.ModelName;
  t.Version = VersionText(info.VersionMajor, info.VersionMinor, info.VersionBuild);
  t.Web = info.DeveloperWeb;
  t.Type = info.EquipmentType;
  t.Model = info.ModelName;
  t.Developer = info.DeveloperName;
  t.Description = info.Description;
  t.Contact = ContactText(info.DeveloperEmail, info.DeveloperWeb, info.DeveloperPhone, info.DeveloperAddress);
  return t;
}

}  // namespace nc
