// Events for the store tests, told apart by their number, and the store's contents as
// their names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "event_store/EventBuffer.h"

namespace nc::test {

// Event number n: controller n % 5, n seconds after the start; every event differs.
inline TEvent Ev(int n) {
  TEvent e;
  e.ControllerID = std::to_string(n % 5);
  e.EventTime = EncodeDateTime(2013, 1, 1) + n / 86400.0;
  e.EventCode = 64;
  e.Card = "0000ABCD";
  return e;
}

inline std::string Name(const TEvent& e) { return e.ControllerID + "@" + EventTimeText(e.EventTime); }

// Every event the store selects, by name, in file order.
inline std::vector<std::string> All(TTransactBase& store) {
  TEvents events;
  EXPECT_EQ(store.SelectEvents({}, EncodeDateTime(1900, 1, 1), EncodeDateTime(2999, 1, 1), events), 0);
  std::vector<std::string> out;
  for (const TEvent& e : events) out.push_back(Name(e));
  return out;
}

// A little-endian number in a file's bytes.
inline std::uint32_t U32At(const std::vector<char>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace nc::test
