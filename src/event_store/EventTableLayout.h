// The layout of the event table "transact.dbf" and of its production index: the fields,
// the two tags and the keys the rows give them. The store writes by it; its check
// compares by it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "event_store/DbfTable.h"
#include "event_store/MdxIndex.h"

namespace nc::event_table {

extern const char kStem[];   // the files' name without extension

enum Field : std::size_t { fID = 0, fEVENT = 1, fEDATE = 2, fCARD = 3 };
const std::vector<TDbfField>& Fields();

// Tag order follows the fields: ID_IND over ID, EDATE_IND over EDATE.
const std::vector<TMdxTagDef>& Tags();

// A text of the table (CP866) in UTF-8.
std::string FromTable(std::string text);

// The key of tag t in one row.
std::string RowKey(const TDbfTable& table, const char* record, std::size_t t);
// The key of every tag in one row, in tag order.
std::vector<std::string> RowKeysOfEveryTag(const TDbfTable& table, const char* record);
// The keys of every tag in the last of the records (as read from the table); none when
// there are no records. The index's cover names these.
std::vector<std::string> LastRowKeys(const TDbfTable& table, const std::vector<char>& records);
// The keys of tag t for every row of the records, in record order.
std::vector<TMdxEntry> RowKeys(const TDbfTable& table, const std::vector<char>& records, std::size_t t);

}  // namespace nc::event_table
