// Bytes that come from disk are outside input: whatever a table file and its index
// hold, the store neither crashes nor loses its ability to take new events.
#include <gtest/gtest.h>

#include <random>

#include "support/TempFolder.h"
#include "automation/DriverError.h"
#include "event_store/EventBuffer.h"

namespace nc {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

TEvent Event(int n) {
  TEvent e;
  e.ControllerID = std::to_string(1 + n % 5);
  e.EventTime = EncodeDateTime(2013, 1, 1 + n % 28, n % 24, n % 60, 0);
  e.EventCode = static_cast<std::uint8_t>(n % 2 ? 64 : 34);
  e.Card = n % 3 ? "0000ABCD" : "";
  return e;
}

TEST(StoreCorruption, RandomDamageNeverCrashesAndNewEventsAreStillKept) {
  TempFolder dir;
  TTransactBase original;
  original.SetFolder(dir.Path("good"));
  original.PrepareTable();
  for (int i = 0; i < 300; ++i) original.StoreEvent(Event(i));
  const std::vector<char> table = ReadBytes(original.TableFileName());
  const std::vector<char> index = ReadBytes(original.IndexFileName());
  ASSERT_FALSE(table.empty());
  ASSERT_FALSE(index.empty());

  std::mt19937 rng(866);
  for (int round = 0; round < 120; ++round) {
    std::vector<char> damagedTable = table, damagedIndex = index;
    std::vector<char>& target = round % 3 == 2 ? damagedIndex : damagedTable;
    // Early rounds hit the headers, later ones anywhere; some cut the file short.
    const std::size_t span = round < 20 ? std::min<std::size_t>(target.size(), 600) : target.size();
    const int hits = 1 + static_cast<int>(rng() % 16);
    for (int h = 0; h < hits; ++h) target[rng() % span] = static_cast<char>(rng());
    if (round % 7 == 0) target.resize(rng() % target.size());

    TTransactBase store;
    store.SetFolder(dir.Path("case" + std::to_string(round)));
    store.SetLockWait(100);
    store.PrepareTable();  // creates the folder and a fresh table
    WriteBytes(store.TableFileName(), damagedTable);
    WriteBytes(store.IndexFileName(), damagedIndex);

    TEvents seen;
    try {
      store.SelectEvents({}, EncodeDateTime(1900, 1, 1), EncodeDateTime(2999, 1, 1), seen);
    } catch (const DriverError&) {
      // An unreadable table may be refused here; it must not crash.
    }
    ASSERT_NO_THROW(store.PrepareTable()) << "round " << round;
    TEvent fresh = Event(1000);
    fresh.ControllerID = "99";
    ASSERT_NO_THROW(store.StoreEvent(fresh)) << "round " << round;
    TEvents after;
    ASSERT_EQ(store.SelectEvents({"99"}, EncodeDateTime(1900, 1, 1), EncodeDateTime(2999, 1, 1), after), 0);
    ASSERT_EQ(after.size(), 1u) << "round " << round;
    EXPECT_EQ(after[0].Card, fresh.Card);
  }
}

}  // namespace
}  // namespace nc
