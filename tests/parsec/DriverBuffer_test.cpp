// The Parsec driver's event buffer: what the host reads and deletes, its capacity, and
// a buffer that cannot take events.
#include <filesystem>
#include <fstream>
#include <thread>

#include "automation/ValueText.h"
#include "DriverFixture.h"
#include "automation/TextConversion.h"
#include "automation/ResultCodes.h"
#include "event_store/EventBuffer.h"
#include "services/MessageLoop.h"

namespace nc::test {
namespace {

TEST_F(DriverTest, GetEventsReturnsTheBufferAndDeleteEventsRemovesWhatItSelects) {
  sim::Line().InjectEvent(5, Event(64, 3, 20, 8, 15, 42, "0000ABCD"));
  sim::Line().InjectEvent(7, Event(65, 3, 21, 9, 0, 0, "00000002"));
  sim::Line().InjectEvent(5, Event(45, 3, 22, 10, 30, 0));
  InitAndOpen();
  ASSERT_EQ(Enable("5;7"), 0);
  Pass();
  Pass();

  Variant out;
  const Variant from = Variant::Date(EncodeDateTime(2013, 3, 1));
  const Variant to = Variant::Date(EncodeDateTime(2013, 3, 31));
  ASSERT_TRUE(Call("GetEvents", Vec({Vec({Variant("5")}), from, to}), out));
  const VariantArray& t = out.Array().At(0).Array();
  ASSERT_EQ(t.Upper(0), 4);
  ASSERT_EQ(t.Upper(1), 1);
  EXPECT_EQ(t.At(0, 0).ToText(), "5");
  EXPECT_EQ(t.At(1, 0).Type(), VarType::Date);
  EXPECT_NEAR(t.At(1, 0).ToDate(), EncodeDateTime(2013, 3, 20, 8, 15, 42), kHalfSecond);
  EXPECT_EQ(t.At(2, 0).ToText(), "Entrance");
  EXPECT_EQ(t.At(4, 0).ToText(), "Нормальный вход");
  EXPECT_EQ(t.At(2, 1).ToText(), "Discharged");
  EXPECT_EQ(t.At(3, 1).ToText(), "");
  // Leading zeros name no controller: identifiers are kept without them.
  ASSERT_TRUE(Call("GetEvents", Vec({Vec({Variant("05")}), from, to}), out));
  EXPECT_EQ(out.Array().At(0).Array().Upper(1), -1);
  // Reading leaves the events; deleting takes exactly the selection.
  ASSERT_TRUE(Call("DeleteEvents", Vec({Vec({Variant("5")}), from, to}), out));
  ASSERT_TRUE(Call("GetEvents", Vec({Vec({}), from, to}), out));
  ASSERT_EQ(out.Array().At(0).Array().Upper(1), 0);
  EXPECT_EQ(out.Array().At(0).Array().At(0, 0).ToText(), "7");
  // Texts where dates belong are refused.
  EXPECT_EQ(CodeOf("GetEvents", Vec({Vec({}), Variant("01.03.2013"), to})), 1004);
}

TEST_F(DriverTest, EventRecCountIsTheBufferCapacity) {
  InitAndOpen();
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  TEvents events;
  const auto all = [&] {
    reader.SelectEvents({}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2014, 1, 1), events);
    return events.size();
  };

  SetSetting("EventRecCount", Variant(2));
  ASSERT_EQ(Enable("1"), 0);
  for (int s = 0; s < 3; ++s) sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, s));
  for (int s = 0; s < 3; ++s) Pass();
  EXPECT_EQ(all(), 2u);
  EXPECT_NEAR(events.front().EventTime, EncodeDateTime(2013, 3, 20, 8, 0, 1), kHalfSecond);

  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  SetSetting("EventRecCount", Variant(0));
  ASSERT_EQ(Enable("1"), 0);
  sim::Line().InjectEvent(1, Event(64, 3, 20, 9, 0, 0));
  Pass();
  EXPECT_EQ(all(), 2u);
  EXPECT_EQ(Announcements().size(), 4u);  // announced all the same

  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  SetSetting("EventRecCount", Variant(-7));
  ASSERT_EQ(Enable("1"), 0);
  EXPECT_EQ(driver->Controller().Buffer().Capacity(), TTransactBase::kDefaultCapacity);
}

// A value that is no number takes its parameter's default: the driver neither refuses to
// start nor stops announcing, and the debug log says it once.
TEST_F(DriverTest, ANumberParameterThatIsNoNumberTakesItsDefault) {
  InitAndOpen();
  std::filesystem::create_directories(folder.Root() / "dev1");  // where the log goes
  SetSetting("DebugLogEnabled", Variant(true));
  SetSetting("EventRecCount", Variant(""));
  SetSetting("CardNumFormat", Variant("abc"));
  ASSERT_EQ(Enable("1"), 0);
  EXPECT_EQ(driver->Controller().Buffer().Capacity(), 5000);
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 1, "0000ABCD"));
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 2, "0000ABCE"));
  Pass();
  Pass();
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 2u);
  // 0, the default, is hexadecimal: the card as it came.
  EXPECT_EQ(calls[0].args[3].Array().At(1).ToText(), "0000ABCD");
  EXPECT_EQ(calls[1].args[3].Array().At(1).ToText(), "0000ABCE");
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Root() / "dev1"))
    if (entry.path().filename().string().rfind("Debug_", 0) == 0) log += test::ReadFileBytes(entry.path());
  const auto times = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(times(Utf8ToCp1251("Параметр CardNumFormat")), 1u) << log;
  EXPECT_EQ(times(Utf8ToCp1251("Параметр EventRecCount")), 1u) << log;
}

TEST_F(DriverTest, ABufferThatCannotTakeAnEventStopsThePolling) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 1, "0000ABCD"));
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 2, "0000ABCE"));
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 3, "0000ABCF"));
  // A folder where the table was: nothing can be stored.
  const std::string table = BufferFolder() + "transact.dbf";
  std::filesystem::remove(table);
  std::filesystem::create_directories(table);
  sim::Line().ClearFrames();
  Pass();
  Pass();
  Pass();
  auto calls = Announcements();
  ASSERT_EQ(calls.size(), 2u);
  // The buffer's fault as it happened, then the event the controller let go of.
  EXPECT_EQ(calls[0].method, "ErrorEvent");
  EXPECT_EQ(calls[0].args[1].ToText(), "BufferError");
  EXPECT_FALSE(calls[0].args[2].ToText().empty());
  EXPECT_EQ(calls[0].args[3].ToText(), "");
  EXPECT_EQ(calls[1].method, "DataEvent");
  EXPECT_EQ(Frames().size(), 1u) << "one poll, then none while the buffer cannot keep events";
  EXPECT_EQ(sim::Line().Controller(1).events.size(), 2u);

  // The buffer can be had again; the next trial, some seconds on, finds it.
  std::filesystem::remove(table);
  Pass();
  EXPECT_EQ(Frames().size(), 1u) << "no trial before its time";
  clock.ticks += TManagerACParsec::kBufferTrialMs;
  Pass();
  Pass();
  calls = Announcements();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].args[3].Array().At(1).ToText(), "0000ABCE");
  EXPECT_EQ(calls[3].args[3].Array().At(1).ToText(), "0000ABCF");
  const TEvents kept = BufferRows();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].Card, "0000ABCE");
}

// A damaged table the store sets aside while polling is reported the same way; the event
// goes into the fresh table and polling goes on.
TEST_F(DriverTest, ADamagedTableSetAsideWhilePollingIsReported) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  test::WriteBytes(BufferFolder() + "transact.dbf", {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'b', 'l', 'e'});
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 1, "0000ABCD"));
  Pass();
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "ErrorEvent");
  EXPECT_EQ(calls[0].args[1].ToText(), "BufferError");
  EXPECT_NE(calls[0].args[2].ToText().find("transact"), std::string::npos) << calls[0].args[2].ToText();
  EXPECT_EQ(calls[1].method, "DataEvent");
  const TEvents kept = BufferRows();
  EXPECT_EQ(kept.size(), 1u);
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 2, "0000ABCE"));
  Pass();
  EXPECT_EQ(Announcements().size(), 3u);
}

}  // namespace
}  // namespace nc::test
