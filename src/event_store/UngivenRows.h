// Rows stored since the host last enabled the driver that no selection has given the
// host yet, known by their content (a row's bytes after its deletion mark): a host that
// reads a range and then deletes it must not lose the rows stored in between. Rows of
// the same content are alike to the host, so only their number matters; record numbers
// would not survive a pack.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace nc {

class TUngivenRows {
 public:
  void Clear() { rows_.clear(); }
  bool Empty() const { return rows_.empty(); }
  // A row stored.
  void Stored(const std::string& content) { ++rows_[content]; }
  // A row gone without the host (a capacity trim), or given to it: one fewer of that
  // content is held back.
  void Forget(const std::string& content) {
    const auto it = rows_.find(content);
    if (it == rows_.end()) return;
    if (--it->second == 0) rows_.erase(it);
  }
  // How many rows of that content a removal keeps.
  std::uint32_t Count(const std::string& content) const {
    const auto it = rows_.find(content);
    return it == rows_.end() ? 0 : it->second;
  }

 private:
  std::unordered_map<std::string, std::uint32_t> rows_;
};

}  // namespace nc
