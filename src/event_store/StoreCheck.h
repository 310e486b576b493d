// Reports on the event buffer without changing it: the table's header, rows and note,
// and both index tags against the rows. For the evbuf tool and the tests; the store
// itself asks only whether the index matches.
#pragma once

#include <string>
#include <vector>

namespace nc {

class TDbfTable;
class TFileSystem;
class TTransactBase;

// Compares the index with the rows (as read from the table); lines tell what differs.
bool CheckIndex(TFileSystem& files, const std::string& indexPath, const TDbfTable& table,
                const std::vector<char>& records, std::vector<std::string>& lines);

// Verifies the store's table and both index tags against the rows, under the store's
// locks. Lines describe what was found; false when anything is inconsistent. Raises an
// error when the table cannot be read at all.
bool CheckTable(TTransactBase& store, std::vector<std::string>& lines);

}  // namespace nc
