// The configured controllers and their text form (the ControllersList parameter):
// entries separated by ";", fields by "|": ID, name, reader-in flag, reader-out flag.
#pragma once

#include <string>
#include <vector>

namespace nc {

struct TACItem {
  std::string ID;
  std::string Name;
  bool ReaderIn = false;
  bool ReaderOut = false;
};

class TACList {
 public:
  // Empty entries are skipped; within an entry the fields are read by position, so an
  // empty field stays empty and the fields after it keep their meaning.
  void LoadFromText(const std::string& text);
  std::string SaveToText() const;
  std::size_t Count() const { return items_.size(); }
  const TACItem& Items(std::size_t index) const { return items_.at(index); }
  TACItem& Add() { return items_.emplace_back(); }
  void Clear() { items_.clear(); }
  const std::vector<TACItem>& All() const { return items_; }

 private:
  std::vector<TACItem> items_;
};

}  // namespace nc
