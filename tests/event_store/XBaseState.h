// The event buffer as Debian's XBase modules read it (xbase_state.pl, a reader this team
// did not write): every row with its deletion mark, and both index tags' entries in the
// order their trees give them. The test program names the script in
// NC_XBASE_STATE_SCRIPT.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "event_store/EventBuffer.h"

namespace nc::test {

struct XBaseState {
  struct Row {
    std::uint32_t recno;
    bool deleted;
    std::string id, time;
  };
  std::vector<Row> rows;
  std::vector<std::pair<std::string, std::uint32_t>> ids, dates;  // tag entries in tree order
  bool complete = false;
  bool index = true;
};

inline XBaseState ReadByXBase(TTransactBase& store) {
  XBaseState s;
  const std::string command = std::string("perl '") + NC_XBASE_STATE_SCRIPT + "' '" + store.TableFileName() + "' '" +
                              store.IndexFileName() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return s;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::vector<std::string> f;
    std::size_t at = text.find(' ') + 1;
    if (text.rfind("ROW ", 0) == 0) {
      const std::size_t sp = text.find(' ', at);
      XBaseState::Row r;
      r.recno = static_cast<std::uint32_t>(std::stoul(text.substr(at, sp - at)));
      std::string rest = text.substr(sp + 1);
      for (std::size_t p; (p = rest.find('|')) != std::string::npos; rest.erase(0, p + 1)) f.push_back(rest.substr(0, p));
      f.push_back(rest);
      if (f.size() != 5) {
        ADD_FAILURE() << text;
        continue;
      }
      r.deleted = f[0] == "1";
      r.id = f[1];
      r.time = f[3];
      s.rows.push_back(r);
    } else if (text.rfind("KEY ", 0) == 0) {
      const std::size_t sp = text.find(' ', at), bar = text.rfind('|');
      const std::string tag = text.substr(at, sp - at);
      auto entry = std::make_pair(text.substr(sp + 1, bar - sp - 1),
                                  static_cast<std::uint32_t>(std::stoul(text.substr(bar + 1))));
      (tag == "ID_IND" ? s.ids : s.dates).push_back(entry);
    } else if (text == "NOINDEX") {
      s.index = false;
    } else if (text == "END") {
      s.complete = true;
    } else {
      ADD_FAILURE() << "XBase: " << text;
    }
  }
  const int rc = pclose(pipe);
  if (rc != 0) s.complete = false;
  return s;
}

// Both tags as the rows call for: ID_IND the first row of each ID, EDATE_IND every row
// by time and then record number (deleted rows keep their keys until a pack).
inline void ExpectIndexMatchesRows(const XBaseState& s) {
  std::map<std::string, std::uint32_t> firstOfId;
  std::vector<std::pair<std::string, std::uint32_t>> dates;
  for (const auto& r : s.rows) {
    firstOfId.emplace(r.id, r.recno);
    dates.emplace_back(r.time, r.recno);
  }
  std::sort(dates.begin(), dates.end());
  EXPECT_EQ(s.ids, (std::vector<std::pair<std::string, std::uint32_t>>(firstOfId.begin(), firstOfId.end())));
  EXPECT_EQ(s.dates, dates);
}

}  // namespace nc::test
