// The index read on its own, from the bytes of the files: the rows' keys from the table
// (header, field lengths, records) and each tag's entries by walking its tree from the
// tag header. What the tags must hold is worked out with standard containers, so no
// check leans on the code that builds or reads the index.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/TempFolder.h"
#include "event_store/StoreCheck.h"
#include "event_store/EventBuffer.h"

namespace nc::test {

using TKeyEntries = std::vector<std::pair<std::string, std::uint32_t>>;

inline std::uint32_t LeU32(const std::vector<char>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The ID and EDATE keys of every row, in record order (fields ID 10, EVENT 3, EDATE 14).
inline void RowKeys(const std::vector<char>& table, std::vector<std::string>& ids, std::vector<std::string>& dates) {
  const std::uint32_t count = LeU32(table, 4);
  const std::size_t header = LeU32(table, 8) & 0xFFFF, length = LeU32(table, 10) & 0xFFFF;
  for (std::uint32_t r = 0; r < count && header + (r + 1) * length <= table.size(); ++r) {
    const char* row = &table[header + r * length];
    ids.emplace_back(row + 1, 10);
    dates.emplace_back(row + 1 + 10 + 3, 14);
  }
}

// A tag's entries in tree order; tagEntry is the tag's place in the tag table (0, 1).
// Gives up (with a failure) on a block out of the file or a tree deeper than 16.
inline TKeyEntries TreeEntries(const std::vector<char>& index, int tagEntry) {
  TKeyEntries out;
  const std::size_t th = std::size_t(LeU32(index, 544 + 32 * tagEntry)) * 512;
  const std::size_t keyLength = static_cast<unsigned char>(index[th + 12]);
  const std::size_t item = static_cast<unsigned char>(index[th + 18]);
  struct Walker {
    const std::vector<char>& b;
    std::size_t keyLength, item;
    TKeyEntries& out;
    void Block(std::uint32_t page, int depth) {
      const std::size_t at = std::size_t(page) * 512;
      if (depth > 16 || at + 1024 > b.size()) {
        ADD_FAILURE() << "block " << page << " at depth " << depth;
        return;
      }
      const std::uint32_t n = LeU32(b, at);
      const bool leaf = LeU32(b, at + 8 + n * item) == 0;
      for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t ptr = LeU32(b, at + 8 + k * item);
        if (leaf)
          out.emplace_back(std::string(&b[at + 8 + k * item + 4], keyLength), ptr);
        else
          Block(ptr, depth + 1);
      }
      if (!leaf) Block(LeU32(b, at + 8 + n * item), depth + 1);
    }
  } walker{index, keyLength, item, out};
  walker.Block(LeU32(index, th), 0);
  return out;
}

// ID_IND: the first row of each ID; EDATE_IND: every row, by time, then record number.
inline void ExpectIndexMatchesRows(const std::string& tablePath, const std::string& indexPath) {
  std::vector<std::string> ids, dates;
  RowKeys(ReadBytes(tablePath), ids, dates);
  std::map<std::string, std::uint32_t> first;
  std::multimap<std::string, std::uint32_t> byDate;
  for (std::uint32_t r = 0; r < ids.size(); ++r) {
    first.emplace(ids[r], r + 1);
    byDate.emplace(dates[r], r + 1);
  }
  const std::vector<char> index = ReadBytes(indexPath);
  ASSERT_GE(index.size(), 2048u);
  EXPECT_EQ(TreeEntries(index, 0), TKeyEntries(first.begin(), first.end()));
  EXPECT_EQ(TreeEntries(index, 1), TKeyEntries(byDate.begin(), byDate.end()));
}

// The store's own check of its table and index, and the index read on its own.
inline bool Consistent(TTransactBase& store) {
  std::vector<std::string> lines;
  const bool ok = CheckTable(store, lines);
  if (!ok)
    for (const std::string& l : lines) ADD_FAILURE() << l;
  ExpectIndexMatchesRows(store.TableFileName(), store.IndexFileName());
  return ok;
}

}  // namespace nc::test
