/*
 * Tests how TACList reads and writes its text form and how TCtrlEvents keeps its items. In the
 * text, entries are separated by ";" and fields by "|": ID, Name, ReaderIn, ReaderOut. Empty
 * entries are skipped, and missing fields read as an empty name or false flags. Text written by
 * SaveToText reads back as the same list. TCtrlEvents gives nullptr for an index out of range and
 * ignores a Delete out of range.
 */
#include <gtest/gtest.h>

#include "access_control/ControllerList.h"
#include "access_control/AccessControllerBase.h"

namespace nc {
namespace {

TEST(ControllerList, LoadFromText) {
  struct Case {
    const char* text;
    std::vector<TACItem> items;
  };
  // The last case shows how the flags are read: "abc" reads as false, and a non-zero number such
  // as 2 (or 7 in the long test) reads as true.
  const Case cases[] = {
      {"", {}},
      {"12|Вход|1", {{"12", "Вход", true, false}}},
      {";;12|A|0|1;", {{"12", "A", false, true}}},
      {"3|Проходная|1|0;7|Склад|1|1", {{"3", "Проходная", true, false}, {"7", "Склад", true, true}}},
      // An empty name stays empty and the flags keep their places.
      {"5||1|1", {{"5", "", true, true}}},
      {"5|||1", {{"5", "", false, true}}},
      {"9", {{"9", "", false, false}}},
      {"4|x|abc|2", {{"4", "x", false, true}}},
  };
  for (const Case& c : cases) {
    TACList list;
    // The extra item added first must be gone after loading, which shows that LoadFromText
    // replaces the list instead of appending to it.
    list.Add();  // loading replaces what was there
    list.LoadFromText(c.text);
    ASSERT_EQ(list.Count(), c.items.size()) << c.text;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(list.Items(i).ID, c.items[i].ID) << c.text;
      EXPECT_EQ(list.Items(i).Name, c.items[i].Name) << c.text;
      EXPECT_EQ(list.Items(i).ReaderIn, c.items[i].ReaderIn) << c.text;
      EXPECT_EQ(list.Items(i).ReaderOut, c.items[i].ReaderOut) << c.text;
    }
  }
}

TEST(ControllerList, ALongListWithEmptyEntriesReadsEveryEntryInOrder) {
  // 64,000 entries, every fifth followed by an empty one: each item as written.
  std::string text = ";";
  // For example, entry 3 reads "3|N3|1|7;", and entry 5 reads "5|N5|1|;" followed by the extra
  // ";".
  for (int i = 0; i < 64000; ++i) {
    text += std::to_string(i) + "|N" + std::to_string(i) + "|" + std::to_string(i % 2) + "|" +
            (i % 3 == 0 ? "7" : "") + ";";
    // An empty entry follows every entry whose number divides by 5. It must not become an item or
    // shift the later ones.
    if (i % 5 == 0) text += ";";
  }
  TACList list;
  list.LoadFromText(text);
  ASSERT_EQ(list.Count(), 64000u);
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const TACItem& item = list.Items(i);
    ASSERT_EQ(item.ID, std::to_string(i));
    ASSERT_EQ(item.Name, "N" + std::to_string(i));
    // i % 2 writes "1" for odd i, so only odd entries have ReaderIn set.
    ASSERT_EQ(item.ReaderIn, i % 2 == 1) << i;
    ASSERT_EQ(item.ReaderOut, i % 3 == 0) << i;
  }
}

TEST(ControllerList, SavedTextReadsBackTheSame) {
  TACList list;
  list.LoadFromText("3|Проходная|1|0;5||1|1");
  EXPECT_EQ(list.SaveToText(), "3|Проходная|1|0;5||1|1");
  TACList again;
  again.LoadFromText(list.SaveToText());
  EXPECT_EQ(again.Count(), 2u);
  EXPECT_EQ(again.Items(1).Name, "");
  EXPECT_TRUE(again.Items(1).ReaderOut);
}


// Items and Delete take 0-based indexes. An index outside 0..Count()-1 gives nullptr for Items and
// does nothing for Delete.
TEST(EventList, OwnsItsEvents) {
  TCtrlEvents events;
  events.Add().ControllerID = "1";
  events.Add().ControllerID = "2";
  events.Add().ControllerID = "3";
  EXPECT_EQ(events.Count(), 3);
  EXPECT_EQ(events.Items(1)->ControllerID, "2");
  EXPECT_EQ(events.Items(3), nullptr);
  EXPECT_EQ(events.Items(-1), nullptr);
  // Deleting index 1 moves the item with ID "3" down to index 1.
  events.Delete(1);
  EXPECT_EQ(events.Count(), 2);
  EXPECT_EQ(events.Items(1)->ControllerID, "3");
  events.Delete(7);
  EXPECT_EQ(events.Count(), 2);
  events.Clear();
  EXPECT_EQ(events.Count(), 0);
}

}  // namespace
}  // namespace nc
