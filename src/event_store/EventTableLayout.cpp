/*
 * Holds the event table's four fields and its two index tags, and cuts each row's index keys
 * straight out of the raw record bytes at the field's offset and length. Both the store and its
 * consistency check take keys from here, so they compare the same bytes.
 */
#include "event_store/EventTableLayout.h"

#include "automation/TextConversion.h"

namespace nc::event_table {

const char kStem[] = "transact";

const std::vector<TDbfField>& Fields() {
  // The ID and EDATE lengths here must equal the key lengths of the two tags below, since a key is
  // the field's bytes as they stand.
  static const std::vector<TDbfField> fields = {
      {"ID", 'C', 10, 0, true},
      {"EVENT", 'N', 3, 0, false},
      {"EDATE", 'C', 14, 0, true},
      {"CARD", 'C', 8, 0, false},
  };
  return fields;
}

const std::vector<TMdxTagDef>& Tags() {
  static const std::vector<TMdxTagDef> tags = {
      {"ID_IND", "ID", 10, true},
      {"EDATE_IND", "EDATE", 14, false},
  };
  return tags;
}

// Most texts are plain ASCII and need no conversion.
std::string FromTable(std::string text) {
  for (unsigned char c : text)
    if (c >= 0x80) return Cp866ToUtf8(text);
  return text;
}

std::string RowKey(const TDbfTable& table, const char* record, std::size_t t) {
  // Maps tag number to field number, so t must be below Tags().size().
  static const std::size_t kTagField[] = {fID, fEDATE};
  const std::size_t field = kTagField[t];
  // The key is the raw CP866 bytes, with no trimming or conversion, so index order is byte order.
  return std::string(record + table.FieldOffset(field), table.Fields()[field].Length);
}

std::vector<std::string> RowKeysOfEveryTag(const TDbfTable& table, const char* record) {
  std::vector<std::string> keys;
  for (std::size_t t = 0; t < Tags().size(); ++t) keys.push_back(RowKey(table, record, t));
  return keys;
}

std::vector<std::string> LastRowKeys(const TDbfTable& table, const std::vector<char>& records) {
  // A trailing partial record is dropped by the division: records holding 3.5 rows give count 3.
  const std::size_t count = records.size() / table.RecordLength();
  if (count == 0) return {};
  return RowKeysOfEveryTag(table, records.data() + (count - 1) * table.RecordLength());
}

std::vector<TMdxEntry> RowKeys(const TDbfTable& table, const std::vector<char>& records, std::size_t t) {
  const std::size_t rowLength = table.RecordLength();
  std::vector<TMdxEntry> keys;
  keys.reserve(records.size() / rowLength);
  // recno counts from 1, as table record numbers do, and every record gets one, deleted or not.
  for (std::size_t at = 0, recno = 1; at + rowLength <= records.size(); at += rowLength, ++recno)
    keys.push_back({RowKey(table, records.data() + at, t), static_cast<std::uint32_t>(recno)});
  return keys;
}

}  // namespace nc::event_table
