/*
 * Parses and writes the ControllersList text held by TACList. LoadFromText walks the text once,
 * cutting at each ';', splits every non-empty entry at '|' and fills a new item by field position;
 * SaveToText joins the items back with the same separators and writes each flag as '1' or '0'.
 */
#include "access_control/ControllerList.h"

#include "automation/TextConversion.h"

namespace nc {
namespace {

// Starts with one empty field, so fields[0] exists even for an entry without '|'; "a||1" gives
// "a", "" and "1".
std::vector<std::string> SplitFields(const std::string& entry) {
  std::vector<std::string> fields(1);
  for (const char c : entry) {
    if (c == '|') fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

// A missing field, text TryParseInt32 rejects, and zero all read as false; any other number is
// true.
bool FlagOf(const std::vector<std::string>& fields, std::size_t index) {
  std::int32_t value = 0;
  return index < fields.size() && TryParseInt32(fields[index], value) && value != 0;
}

}  // namespace

void TACList::LoadFromText(const std::string& text) {
  // One pass: each entry is cut out where its ";" is found, never looked up again from
  // the start of the text.
  items_.clear();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      const std::vector<std::string> fields = SplitFields(text.substr(start, end - start));
      TACItem& item = Add();
      item.ID = fields[0];
      item.Name = fields.size() > 1 ? fields[1] : std::string();
      item.ReaderIn = FlagOf(fields, 2);
      item.ReaderOut = FlagOf(fields, 3);
    }
    start = end + 1;
  }
}

std::string TACList::SaveToText() const {
  std::string text;
  for (const TACItem& item : items_) {
    if (!text.empty()) text += ';';
    text += item.ID + "|" + item.Name + "|" + (item.ReaderIn ? "1" : "0") + "|" + (item.ReaderOut ? "1" : "0");
  }
  return text;
}

}  // namespace nc
