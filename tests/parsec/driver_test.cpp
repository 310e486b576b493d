// The Parsec driver against the in-process simulated line: connecting, polling and
// announcing, the event buffer, every host command and the driver's error texts.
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

const std::string kNoManager = "Менеджер оборудования недоступен";
// Times go through the buffer's text form: equal to the second, not to the last bit.
constexpr double kHalfSecond = 0.5 / 86400.0;

// --- connecting -----------------------------------------------------------------------

TEST_F(DriverTest, EnableWithAnEmptyListAnswers11001AndOpensNothing) {
  InitAndOpen();
  EXPECT_EQ(Enable(""), 11001);
  EXPECT_EQ(lastError, "Список контроллеров пуст");
  EXPECT_EQ(loads, 0);
  EXPECT_FALSE(driver->Polling());
  EXPECT_EQ(sim::Line().OpenPorts(), 0);
}

TEST_F(DriverTest, EnableWithoutTheLibraryAnswers11502) {
  libraryPresent = false;
  InitAndOpen();
  EXPECT_EQ(Enable("5|Вход|1|0"), 11502);
  EXPECT_EQ(lastError, "Ошибка загрузки библиотеки ftd2xx.dll");
  EXPECT_FALSE(driver->Polling());
  // A refused object has nothing to give back.
  EXPECT_EQ(CodeOf("Disable", Variant()), 0);
  EXPECT_EQ(unloads, 0);
}

// The identifier names a folder inside DevicesFolder: nothing that leads out of it.
TEST_F(DriverTest, OpenRefusesIdentifiersThatLeaveTheDevicesFolder) {
  ASSERT_TRUE(Procedure("Init", {managerValue, Variant()}).ToBool());
  const struct {
    const char* id;
    bool ok;
  } cases[] = {{"dev1", true},   {"Касса 1", true}, {"../../x", false}, {"..", false}, {".", false},
               {"a/b", false},   {"a\\b", false},  {"C:x", false},     {"x\ty", false}, {"a..b", false}};
  for (const auto& c : cases) {
    Variant text;
    const bool ok = Procedure("Open", {Variant(std::string(c.id)), text}).ToBool();
    EXPECT_EQ(ok, c.ok) << c.id;
  }
  Variant text;
  std::vector<Variant> args{Variant("../x"), Variant::ByRef(&text, VarType::Variant)};
  Variant result;
  driver->InvokeByName("Open", args, &result);
  EXPECT_EQ(text.ToText(), "Ошибка входных параметров команды");
}

// Without a device folder of its own, or with a relative one, the buffer would land in
// whatever folder the host runs in: "Enable" refuses instead.
TEST_F(DriverTest, EnableWithoutAnAbsoluteDeviceFolderRefusesAndWritesNothing) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(folder.Root());
  ASSERT_TRUE(Procedure("Init", {managerValue, Variant()}).ToBool());
  EXPECT_EQ(Enable("5|Вход|1|0"), 1001);  // no "Open": no identifier
  EXPECT_NE(lastError.find("DevicesFolder"), std::string::npos) << lastError;
  manager->properties["DevicesFolder"] = "relative";
  ASSERT_TRUE(Procedure("Open", {Variant("dev1"), Variant()}).ToBool());
  EXPECT_EQ(Enable("5|Вход|1|0"), 1001);
  EXPECT_FALSE(driver->Polling());
  EXPECT_EQ(sim::Line().OpenPorts(), 0);
  EXPECT_EQ(folder.FileCount(), 0u);
  std::filesystem::current_path(before);
}

// An adapter another driver instance or program holds is not a missing library: the
// operator is told which of the two it is.
TEST_F(DriverTest, EnableWhileAnotherHoldsTheAdapterSaysSo) {
  libraryPresent = false;
  environment.inUse = [] { return true; };
  driver = std::make_unique<TManagerACParsec>(environment);
  driver->Initialize();
  InitAndOpen();
  EXPECT_EQ(Enable("5"), 11506);
  EXPECT_EQ(lastError, "Адаптер NI-01 используется другой программой или другим экземпляром драйвера");
  EXPECT_FALSE(driver->Polling());
  environment.inUse = [] { return false; };
  driver->Finalize();
  driver = std::make_unique<TManagerACParsec>(environment);
  driver->Initialize();
  InitAndOpen();
  EXPECT_EQ(Enable("5"), 11502);
  EXPECT_EQ(lastError, "Ошибка загрузки библиотеки ftd2xx.dll");
}

TEST_F(DriverTest, EnableBeforeInitFailsForWantOfAManager) {
  EXPECT_EQ(Enable("5|Вход|1|0"), 1001);
  EXPECT_EQ(lastError, kNoManager);
  EXPECT_FALSE(driver->Polling());
}

TEST_F(DriverTest, EnableOpensTheAdapterPreparesTheTableAndStartsTheTimer) {
  InitAndOpen();
  ASSERT_EQ(Enable("3|Проходная|1|0;7|Склад|1|1"), 0);
  EXPECT_TRUE(driver->Polling());
  EXPECT_EQ(sim::Line().OpenPorts(), 1);
  EXPECT_TRUE(std::filesystem::exists(BufferFolder() + "transact.dbf"));
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  EXPECT_FALSE(driver->Polling());
  EXPECT_EQ(sim::Line().OpenPorts(), 0);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(unloads, 1);
}

TEST_F(DriverTest, EnablingTwiceReloadsTheLibraryItHolds) {
  InitAndOpen();
  ASSERT_EQ(Enable("3"), 0);
  ASSERT_EQ(Enable("4"), 0);
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(unloads, 1);
  EXPECT_EQ(driver->PolledAddresses(), std::vector<std::uint8_t>{4});
  EXPECT_EQ(sim::Line().OpenPorts(), 1);
}

// Only controllers' addresses, 0 to 126, are polled: a poll of 127 (2A FF A1) would
// reach every controller, none answering, each letting go of an event.
TEST_F(DriverTest, EntriesThatNameNoControllerAddressAreNotPolled) {
  InitAndOpen();
  ASSERT_EQ(Enable("abc|Дверь|1|1;3|A|1|0;260|B|0|0;-1;127"), 0);
  EXPECT_EQ(driver->PolledAddresses(), (std::vector<std::uint8_t>{3}));
  sim::Line().ClearFrames();
  Pass();
  for (const std::string& frame : Frames()) EXPECT_NE(frame.substr(0, 5), "2A FF") << frame;
  // The list itself is reported as the operator wrote it.
  Variant out;
  ASSERT_TRUE(Call("GetControllers", Variant(), out));
  EXPECT_EQ(out.Array().At(0).Array().Upper(1), 4);
  EXPECT_EQ(CodeOf("Disable", Variant()), 0);
  // Entries, none of them usable: the addresses are at fault, the list is not empty.
  EXPECT_EQ(Enable("abc;260;x|y;127"), 11504);
  EXPECT_EQ(lastError, "Не верный адрес контроллера");
  EXPECT_FALSE(driver->Polling());
  EXPECT_EQ(Enable(""), 11001);
}

TEST_F(DriverTest, GetControllersIsEmptyBeforeEnableAndTheListAfter) {
  InitAndOpen();
  Variant out;
  ASSERT_TRUE(Call("GetControllers", Variant(), out));
  ASSERT_EQ(out.Array().At(0).Array().Dims().size(), 2u);
  EXPECT_EQ(out.Array().At(0).Array().Upper(0), 3);
  EXPECT_EQ(out.Array().At(0).Array().Upper(1), -1);

  ASSERT_EQ(Enable("3|Проходная|1|0;7|Склад|1|1"), 0);
  ASSERT_TRUE(Call("GetControllers", Variant(), out));
  const VariantArray& t = out.Array().At(0).Array();
  ASSERT_EQ(t.Upper(1), 1);
  EXPECT_EQ(t.At(0, 0).ToText(), "3");
  EXPECT_EQ(t.At(1, 0).ToText(), "Проходная");
  EXPECT_TRUE(t.At(2, 0).ToBool());
  EXPECT_FALSE(t.At(3, 0).ToBool());
  EXPECT_EQ(t.At(0, 1).ToText(), "7");
  EXPECT_EQ(t.At(1, 1).ToText(), "Склад");
  EXPECT_TRUE(t.At(3, 1).ToBool());
  EXPECT_EQ(t.At(2, 1).Type(), VarType::Bool);
}

// --- polling --------------------------------------------------------------------------

TEST_F(DriverTest, OneTickAsksEveryControllerForOneEventInListOrder) {
  for (int address : {3, 1, 2}) {
    sim::Line().InjectEvent(address, Event(64, 3, 20, 8, 0, address));
    sim::Line().InjectEvent(address, Event(65, 3, 20, 9, 0, address));
  }
  InitAndOpen();
  ASSERT_EQ(Enable("3;1;2"), 0);
  sim::Line().ClearFrames();
  ASSERT_TRUE(Pass());
  // Three frames of command A1, to 3, 1 and 2.
  const auto frames = sim::Line().Frames();
  ASSERT_EQ(frames.size(), 3u);
  const std::uint8_t order[] = {0x83, 0x81, 0x82};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i][1], order[i]);
    EXPECT_EQ(frames[i][2], 0xA1);
  }
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args[2].ToText(), "3");
  EXPECT_EQ(calls[1].args[2].ToText(), "1");
  EXPECT_EQ(calls[2].args[2].ToText(), "2");
  for (int address : {1, 2, 3}) EXPECT_EQ(sim::Line().Controller(address).events.size(), 1u);
  // The tick switched the timer back on.
  EXPECT_TRUE(driver->Polling());
  Pass();
  for (int address : {1, 2, 3}) EXPECT_TRUE(sim::Line().Controller(address).events.empty());
  EXPECT_EQ(Announcements().size(), 6u);
}

TEST_F(DriverTest, TheTimerTicksOnlyWhileEnabled) {
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 0));
  InitAndOpen();
  EXPECT_FALSE(Pass());
  ASSERT_EQ(Enable("1"), 0);
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  EXPECT_FALSE(Pass());
  EXPECT_EQ(sim::Line().Controller(1).events.size(), 1u);
}

TEST_F(DriverTest, TheHostMayDisableOrReleaseTheDriverInsideAnAnnouncement) {
  for (int address : {1, 2}) sim::Line().InjectEvent(address, Event(64, 3, 20, 8, 0, address));
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  manager->onCall = [this](const std::string& method) {
    if (method == "DataEvent") CodeOf("Disable", Variant());
  };
  Pass();
  // Nothing is announced after Disable and polling stays off; the second event, read
  // in the same pass, is not lost: it is in the buffer.
  EXPECT_EQ(manager->CountOf("DataEvent"), 1u);
  EXPECT_FALSE(driver->Polling());
  EXPECT_FALSE(Pass());
  EXPECT_EQ(manager->CountOf("DataEvent"), 1u);
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  TEvents rows;
  reader.SelectEvents({"2"}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2014, 1, 1), rows);
  EXPECT_EQ(rows.size(), 1u);

  sim::Line().InjectEvent(2, Event(65, 3, 20, 8, 0, 9));
  sim::Line().InjectEvent(2, Event(64, 3, 20, 8, 0, 10));
  ASSERT_EQ(Enable("2"), 0);
  manager->onCall = [this](const std::string& method) {
    if (method != "DataEvent") return;
    driver->Finalize();
    driver.reset();
  };
  ASSERT_TRUE(driver->RunPollPass());
  ASSERT_TRUE(driver->RunPollPass());
  DeliverPostedJobs();  // under the sanitizers: no use of the released object
  EXPECT_EQ(driver, nullptr);
  EXPECT_EQ(manager->CountOf("DataEvent"), 2u);
}

TEST_F(DriverTest, DataAndErrorEventsCarryTheirArguments) {
  sim::Line().InjectEvent(5, Event(64, 3, 20, 8, 15, 42, "0000ABCD"));
  sim::Line().InjectEvent(5, Event(20, 3, 21, 23, 59, 1));
  InitAndOpen();
  ASSERT_EQ(Enable("5"), 0);
  Pass();
  Pass();
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 2u);
  // DataEvent(device, name, address text, [address as a byte, card text, description]).
  EXPECT_EQ(calls[0].method, "DataEvent");
  EXPECT_EQ(calls[0].args[0].ToText(), "dev1");
  EXPECT_EQ(calls[0].args[1].ToText(), "Entrance");
  EXPECT_EQ(calls[0].args[2].ToText(), "5");
  EXPECT_EQ(calls[0].args[2].Type(), VarType::String);
  const VariantArray& value = calls[0].args[3].Array();
  ASSERT_EQ(value.Upper(0), 2);
  EXPECT_EQ(value.At(0).Type(), VarType::UI1);
  EXPECT_EQ(value.At(0).ToInt32(), 5);
  EXPECT_EQ(value.At(1).ToText(), "0000ABCD");
  EXPECT_EQ(value.At(2).ToText(), "Нормальный вход");
  // ErrorEvent(device, name, description, address text).
  EXPECT_EQ(calls[1].method, "ErrorEvent");
  EXPECT_EQ(calls[1].args[1].ToText(), "Broken");
  EXPECT_EQ(calls[1].args[2].ToText(), "Контроллер выключен");
  EXPECT_EQ(calls[1].args[3].Type(), VarType::String);
  EXPECT_EQ(calls[1].args[3].ToText(), "5");
}

struct CodeCase {
  int code;
  const char* announcedAs;  // "" for none
  bool buffered;
};

TEST_F(DriverTest, WhichCodesAreAnnouncedAndWhichBuffered) {
  const CodeCase cases[] = {
      {64, "DataEvent", true},  {65, "DataEvent", true},   {33, "DataEvent", true},  {38, "DataEvent", true},
      {2, "DataEvent", true},   {4, "DataEvent", true},    {18, "DataEvent", true},  {12, "ErrorEvent", true},
      {15, "ErrorEvent", true}, {20, "ErrorEvent", true},  {43, "ErrorEvent", true}, {45, "ErrorEvent", true},
      {3, "", false},           {100, "", false},          {0x5A, "", false},
  };
  InitAndOpen();
  ASSERT_EQ(Enable("9"), 0);
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    manager->calls.clear();
    sim::Line().InjectEvent(9, Event(c.code, 3, 20, 8, 0, 0, "00000001"));
    Pass();
    const auto calls = Announcements();
    if (*c.announcedAs) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].method, c.announcedAs);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    TEvents events;
    reader.SelectEvents({}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2014, 1, 1), events);
    EXPECT_EQ(!events.empty() && events.back().EventCode == c.code, c.buffered);
    reader.RemoveEvents({}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2014, 1, 1));
  }
}

TEST_F(DriverTest, AnEventWhoseAnnouncementFailedIsStillBuffered) {
  InitAndOpen();
  ASSERT_EQ(Enable("4"), 0);
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  TEvents events;

  // The manager's call fails.
  manager->failCalls = true;
  sim::Line().InjectEvent(4, Event(64, 3, 20, 8, 0, 1, "0000ABCD"));
  Pass();
  manager->failCalls = false;
  // No manager at all: the host closed the device but kept it enabled.
  ASSERT_TRUE(Procedure("Close", {}).ToBool());
  sim::Line().InjectEvent(4, Event(43, 3, 20, 8, 0, 2));
  Pass();

  reader.SelectEvents({}, EncodeDateTime(2013, 1, 1), EncodeDateTime(2014, 1, 1), events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].EventCode, 64);
  EXPECT_EQ(events[0].Card, "0000ABCD");
  EXPECT_EQ(events[1].EventCode, 43);
  EXPECT_TRUE(sim::Line().Controller(4).events.empty());
}

TEST_F(DriverTest, CardNumFormatIsReadAtEveryAnnouncementAndEveryReading) {
  InitAndOpen();
  ASSERT_EQ(Enable("6"), 0);
  SetSetting("CardNumFormat", Variant(1));
  sim::Line().InjectEvent(6, Event(64, 3, 20, 8, 0, 1, "0000ABCD"));
  Pass();
  SetSetting("CardNumFormat", Variant(0));
  sim::Line().InjectEvent(6, Event(65, 3, 20, 8, 0, 2, "00A1B2C3"));
  Pass();
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[3].Array().At(1).ToText(), "43981");
  EXPECT_EQ(calls[1].args[3].Array().At(1).ToText(), "00A1B2C3");

  // The buffer keeps the card as received; the text follows the format when read.
  const Variant range = Vec({Vec({}), Variant::Date(EncodeDateTime(2013, 1, 1)),
                             Variant::Date(EncodeDateTime(2013, 12, 31, 23, 59, 59))});
  Variant out;
  SetSetting("CardNumFormat", Variant(1));
  ASSERT_TRUE(Call("GetEvents", range, out));
  const VariantArray& t = out.Array().At(0).Array();
  ASSERT_EQ(t.Upper(1), 1);
  EXPECT_EQ(t.At(3, 0).ToText(), "43981");
  EXPECT_EQ(t.At(3, 1).ToText(), "10597059");
  SetSetting("CardNumFormat", Variant(0));
  ASSERT_TRUE(Call("GetEvents", range, out));
  EXPECT_EQ(out.Array().At(0).Array().At(3, 0).ToText(), "0000ABCD");
}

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

// --- configuration --------------------------------------------------------------------

sim::Bytes EventReply(int address, int code, const std::string& card) {
  sim::Bytes d{sim::Bcd(9), static_cast<std::uint8_t>(code | 0x80), sim::Bcd(3), sim::Bcd(24), sim::Bcd(14),
               sim::Bcd(5)};
  d.insert(d.end(), card.begin(), card.end());
  return sim::MakeFrame(address, 0xA1, d);
}

TEST_F(DriverTest, ConfigurationPartsAreJoinedInCodeOrderWhateverTheirArrival) {
  InitAndOpen();
  ASSERT_EQ(Enable("8"), 0);
  sim::SimController& c = sim::Line().Controller(8);
  c.scripted.push_back(sim::MakeFrame(8, 0xEF, {}));
  c.scripted.push_back(EventReply(8, 0x5B, "22222222"));
  c.scripted.push_back(EventReply(8, 0x5A, "11111111"));
  c.scripted.push_back(EventReply(8, 64, "0000ABCD"));  // an ordinary event meanwhile
  c.scripted.push_back(EventReply(8, 0x5C, "33333333"));
  std::string text = "old";
  EXPECT_EQ(driver->ReadConfiguration(8, text), 0);
  DeliverPostedJobs();  // what the read met on the way is announced here
  EXPECT_EQ(text, "111111112222222233333333");
  // The ordinary event went the usual way.
  ASSERT_EQ(Announcements().size(), 1u);
  EXPECT_EQ(Announcements()[0].args[1].ToText(), "Entrance");
}

TEST_F(DriverTest, ConfigurationFromTheSimulatedControllerBlock) {
  InitAndOpen();
  ASSERT_EQ(Enable("2"), 0);
  sim::Line().Controller(2).config = {0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x85, 0x81, 0x82, 0x83, 0x80, 0x80};
  std::string text;
  ASSERT_EQ(driver->ReadConfiguration(2, text), 0);
  EXPECT_EQ(text, "8A8B8C8D8E8F858182838080");
}

TEST_F(DriverTest, ConfigurationWithoutItsLastPartTimesOutAfterTwentySeconds) {
  InitAndOpen();
  ASSERT_EQ(Enable("8"), 0);
  sim::SimController& c = sim::Line().Controller(8);
  c.scripted.push_back(sim::MakeFrame(8, 0xEF, {}));
  c.scripted.push_back(EventReply(8, 0x5A, "11111111"));
  c.scripted.push_back(EventReply(8, 0x5B, "22222222"));
  sim::Line().ClearFrames();
  clock.step = 100;
  clock.readings = 0;
  std::string text = "old";
  EXPECT_EQ(driver->ReadConfiguration(8, text), 11505);
  EXPECT_EQ(text, "");
  // It polled the line all the while: one reading of the clock per poll, plus the start.
  EXPECT_EQ(clock.readings, 20000u / 100u + 2u);
  EXPECT_EQ(sim::Line().Frames().size(), 1u + clock.readings - 1u);
  // A silent controller refuses the request itself.
  sim::Line().Controller(9).silent = true;
  EXPECT_EQ(driver->ReadConfiguration(9, text), 11503);
}

// The dialogs read and write one controller with the link alone: no list, no polling,
// and the library given back with the link.
TEST_F(DriverTest, TheConfigurationLinkNeedsNoListAndPollsNothing) {
  InitAndOpen();
  sim::Line().Controller(2).config = {0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x85, 0x81, 0x82, 0x83, 0x80, 0x80};
  std::string error, text;
  ASSERT_EQ(driver->OpenConfigurationLink(error), 0) << error;
  EXPECT_FALSE(driver->Connected());
  EXPECT_EQ(loads, 1);
  sim::Line().ClearFrames();
  Pass();
  EXPECT_TRUE(Frames().empty());
  ASSERT_EQ(driver->ReadConfiguration(2, text), 0);
  EXPECT_EQ(text, "8A8B8C8D8E8F858182838080");
  EXPECT_EQ(driver->SendConfiguration(2, std::string(10, '\x80')), 0);
  for (const std::string& frame : Frames()) EXPECT_EQ(frame.substr(0, 6), "2A 82 ") << frame;
  EXPECT_EQ(Frames().back().substr(0, 39), "2A 82 84 80 80 80 80 80 80 80 80 80 80 ");
  driver->CloseConfigurationLink();
  EXPECT_EQ(unloads, 1);
  EXPECT_FALSE(driver->Connected());
}

// A driver the host connected keeps its link and its polling.
TEST_F(DriverTest, TheConfigurationLinkLeavesAConnectedDriverPolling) {
  InitAndOpen();
  ASSERT_EQ(Enable("2"), 0);
  std::string error;
  EXPECT_EQ(driver->OpenConfigurationLink(error), 0);
  driver->CloseConfigurationLink();
  EXPECT_TRUE(driver->Connected());
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(unloads, 0);
  sim::Line().ClearFrames();
  ASSERT_TRUE(Pass());
  ASSERT_FALSE(Frames().empty());
  EXPECT_EQ(Frames().front().substr(0, 8), "2A 82 A1");
}

// Without the library there is no link, and nothing is held afterwards.
TEST_F(DriverTest, TheConfigurationLinkWithoutTheLibrary) {
  InitAndOpen();
  libraryPresent = false;
  std::string error;
  EXPECT_EQ(driver->OpenConfigurationLink(error), 11502);
  EXPECT_FALSE(error.empty());
  driver->CloseConfigurationLink();
  EXPECT_EQ(unloads, 0);
  EXPECT_FALSE(driver->Polling());
}

// --- replies that are no replies -------------------------------------------------------

struct NoisyCase {
  const char* what;
  sim::Bytes bytes;
};

TEST_F(DriverTest, ARefusedReplyIsCountedAndLoggedWithItsBytes) {
  InitAndOpen();
  SetSetting("DebugLogEnabled", Variant(true));
  ASSERT_EQ(Enable("2"), 0);
  sim::Bytes noisy = EventReply(2, 64, "0000ABCD");
  noisy[noisy.size() - 2] ^= 0x01;
  sim::Line().Controller(2).scripted.push_back(noisy);
  Pass();
  EXPECT_EQ(driver->Controller().Protocol().RejectedReplies(2), 1u);
  // The day's debug log names the controller and the bytes as they came.
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Text() + "dev1"))
    if (entry.path().filename().string().rfind("Debug_", 0) == 0) {
      std::ifstream in(entry.path(), std::ios::binary);
      log.assign(std::istreambuf_iterator<char>(in), {});
    }
  EXPECT_NE(log.find("2: " + sim::HexLine(noisy)), std::string::npos) << log;
}

// Controller 2 is polled; each reply stands for what noise or another controller could
// put on the line instead of its answer.
std::vector<NoisyCase> NoisyReplies() {
  sim::Bytes badCheck = EventReply(2, 64, "0000ABCD");
  badCheck[badCheck.size() - 2] ^= 0x01;
  sim::Bytes badStart = EventReply(2, 64, "0000ABCD");
  badStart[0] = 0x2B;
  sim::Bytes badAddress = EventReply(2, 64, "0000ABCD");
  badAddress[1] = 0x86;  // address 6, but the check digits still those of 2
  sim::Bytes noEnd = EventReply(2, 64, "0000ABCD");
  noEnd.pop_back();
  sim::Bytes wrongEnd = EventReply(2, 20, "");
  wrongEnd.back() = 0x41;
  return {{"bad check digits", badCheck},
          {"bad start byte", badStart},
          {"address of no controller asked", badAddress},
          {"end byte missing", noEnd},
          {"another byte where the end byte goes", wrongEnd},
          // A whole, valid frame, but controller 1's: its answer arriving late.
          {"the previous controller's late answer", EventReply(1, 65, "00001111")}};
}

TEST_F(DriverTest, NoisyRepliesGiveNoEventAndNoRow) {
  InitAndOpen();
  ASSERT_EQ(Enable("2"), 0);
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  for (const NoisyCase& c : NoisyReplies()) {
    SCOPED_TRACE(c.what);
    sim::Line().Controller(2).scripted.push_back(c.bytes);
    Pass();
    EXPECT_TRUE(Announcements().empty());
    TEvents rows;
    reader.SelectEvents({}, EncodeDateTime(2000, 1, 1), EncodeDateTime(2099, 1, 1), rows);
    EXPECT_TRUE(rows.empty());
  }
  // The same reply as it should be goes through.
  sim::Line().Controller(2).scripted.push_back(EventReply(2, 64, "0000ABCD"));
  Pass();
  EXPECT_EQ(Announcements().size(), 1u);
}

// --- uploads --------------------------------------------------------------------------

Variant Values(std::initializer_list<std::int32_t> items) {
  VariantArray values = VariantArray::Table(1, static_cast<std::int32_t>(items.size()));
  std::int32_t j = 0;
  for (std::int32_t v : items) values.At(0, j++) = Variant(v);
  return Variant(std::move(values));
}

// One card row per number, each with the attributes 3 and 7 and the flag set.
Variant Cards(const std::vector<Variant>& cards) {
  std::vector<std::vector<Variant>> rows;
  for (const Variant& c : cards) rows.push_back({c, Values({3, 7}), Variant(), Variant(true)});
  return Table(4, rows);
}

Variant Addresses(std::initializer_list<const char*> ids) {
  VariantArray a = VariantArray::Vector(static_cast<std::int32_t>(ids.size()));
  std::int32_t i = 0;
  for (const char* id : ids) a.At(i++) = Variant(id);
  return Variant(std::move(a));
}

TEST_F(DriverTest, UploadCardsSendsEachRowWithItsAttributes) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  const Variant table = Table(4, {{Variant("43981"), Values({3, 7}), Variant("ignored"), Variant(true)},
                                  {Variant(42), Values({9}), Variant(), Variant(false)},
                                  {Variant("$10"), Values({}), Variant(), Variant()}});
  ASSERT_EQ(CodeOf("UploadCards", Vec({Variant(0), Vec({Variant("1"), Variant(2)}), table})), 0);
  for (int address : {1, 2}) {
    SCOPED_TRACE(address);
    const sim::SimController& c = sim::Line().Controller(address);
    EXPECT_EQ(c.resets, 1);
    ASSERT_EQ(c.cards.size(), 3u);
    // Attribute bytes as they went out: flags 0x80 (+0x04), then value1, value2, each
    // with bit 7 set on the wire.
    EXPECT_EQ(c.cards.at(0xABCD), (sim::Bytes{0x84, 0x83, 0x87}));
    EXPECT_EQ(c.cards.at(42), (sim::Bytes{0x80, 0x89, 0x80}));
    EXPECT_EQ(c.cards.at(16), (sim::Bytes{0x80, 0x80, 0x80}));
  }
}

TEST_F(DriverTest, CardNumbersUseAllThirtyTwoBits) {
  struct Case {
    Variant card;
    bool accepted;
    std::uint32_t sent;
  };
  const Case cases[] = {
      {Variant("3000000000"), true, 0xB2D05E00u}, {Variant("$B2D05E00"), true, 0xB2D05E00u},
      {Variant("4294967295"), true, 0xFFFFFFFFu}, {Variant("0"), true, 0u},
      {Variant("0x7fffffff"), true, 0x7FFFFFFFu}, {Variant(" +12"), true, 12u},
      {Variant(3000000000.0), true, 0xB2D05E00u}, {Variant("4294967296"), false, 0},
      {Variant("abc"), false, 0},                 {Variant("-1"), false, 0},
      {Variant(""), false, 0},                    {Variant(), false, 0},
      {Variant("12,5"), false, 0},                {Variant("$1FFFFFFFF"), false, 0},
  };
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(ValueToText(c.card));
    sim::Line().Controller(1).cards.clear();
    sim::Line().ClearFrames();
    // A good card first: a bad one further down stops the call before anything is sent.
    const std::int32_t code = CodeOf("UploadCards", Vec({Variant(0), Addresses({"1"}), Cards({Variant("5"), c.card})}));
    if (c.accepted) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(sim::Line().Controller(1).cards.count(c.sent), 1u);
    } else {
      EXPECT_EQ(code, 1004);
      EXPECT_TRUE(sim::Line().Frames().empty());
    }
  }
}

TEST_F(DriverTest, IdentifiersThatAreNoBusAddressRefuseTheWholeCall) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  const Variant profiles = Table(12, {{Variant(1)}});
  const Variant holidays = Vec({Variant::Date(EncodeDateTime(2013, 5, 9))});
  for (const auto& ids : {Addresses({"1", "abc"}), Addresses({"260"}), Addresses({"1", "-1"}),
                          Addresses({"128"}), Addresses({"2", ""}), Addresses({"127"}), Addresses({"1", "$7F"})}) {
    SCOPED_TRACE(ValueToText(ids));
    sim::Line().ClearFrames();
    EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), ids, Cards({Variant("5")})})), 11504);
    EXPECT_EQ(lastError, "Не верный адрес контроллера");
    EXPECT_EQ(CodeOf("UploadTimeProfiles", Vec({Variant(1), ids, profiles})), 11504);
    EXPECT_EQ(CodeOf("UploadHolidays", Vec({Variant(0), ids, holidays})), 11504);
    EXPECT_EQ(CodeOf("SetMode", Vec({ids, Variant(1)})), 11504);
    EXPECT_TRUE(sim::Line().Frames().empty());
  }
  // Hexadecimal and blank-led identifiers follow the integer rule.
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({"$03", " 3"}), Variant(1)})), 0);
  EXPECT_EQ(sim::Line().Controller(3).mode, 1);
}

TEST_F(DriverTest, UploadLoopWithAFailingLastCard) {
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  const Variant cards = Cards({Variant("10"), Variant("11")});
  const auto failLastCardOfController1 = [] {
    sim::SimController& c = sim::Line().Controller(1);
    c.scripted.push_back(sim::MakeFrame(1, 0x83, {}));  // the first card is taken
    c.scripted.push_back(sim::Bytes{});                 // the second goes unanswered
  };
  // Appending: controller 2 gets nothing after the failure.
  failLastCardOfController1();
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(1), Addresses({"1", "2"}), cards})), 11503);
  EXPECT_EQ(lastError, "Ошибка обмена с контроллером");
  EXPECT_TRUE(sim::Line().Controller(2).cards.empty());
  EXPECT_EQ(sim::Line().Controller(2).resets, 0);
  // Replacing: controller 2 is cleared first, and then loaded; the failure on
  // controller 1 is still the call's answer.
  failLastCardOfController1();
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1", "2"}), cards})), 11503);
  EXPECT_EQ(sim::Line().Controller(2).resets, 1);
  EXPECT_EQ(sim::Line().Controller(2).cards.size(), 2u);
}

TEST_F(DriverTest, AFailureEarlierInTheCallIsNotReportedAsSuccess) {
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  sim::Line().Controller(1).silent = true;
  // Controller 1 fails its clear, controller 2 takes everything: the host still hears
  // of the failure.
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1", "2"}), Cards({Variant("10")})})), 11503);
  EXPECT_EQ(sim::Line().Controller(2).cards.size(), 1u);
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({"1", "2"}), Variant(4)})), 11503);
  EXPECT_EQ(sim::Line().Controller(2).mode, 4);
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({}), Variant(4)})), 0);
}

TEST_F(DriverTest, UploadCardsOfABadShapeRaiseBeforeSending) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  sim::Line().ClearFrames();
  // Column 1 not a table; a one-dimensional card table.
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1"}),
                                       Table(4, {{Variant("5"), Values({1})}, {Variant("6"), Variant(3)}})})),
            1001);
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1"}), Vec({Variant("5")})})), 1001);
  EXPECT_TRUE(sim::Line().Frames().empty());
  // Wrong kinds of the three elements.
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant("0"), Addresses({"1"}), Cards({Variant("5")})})), 1004);
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Variant("1"), Cards({Variant("5")})})), 1004);
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1"}), Variant("5")})), 1004);
  EXPECT_EQ(CodeOf("UploadCards", Vec({Variant(0), Addresses({"1"})})), 1004);
  EXPECT_TRUE(sim::Line().Frames().empty());
}

TEST_F(DriverTest, UploadTimeProfilesBuildsTheDayMaskAndTimes) {
  InitAndOpen();
  ASSERT_EQ(Enable("3"), 0);
  const TDateTime day = EncodeDateTime(1899, 12, 30);
  const Variant t1 = Variant::Date(day + EncodeDateTime(1899, 12, 30, 8, 30) - day);
  const Variant t2 = Variant::Date(EncodeDateTime(1899, 12, 30, 12, 0));
  const Variant t3 = Variant::Date(EncodeDateTime(1899, 12, 30, 13, 5));
  const Variant t4 = Variant::Date(EncodeDateTime(1899, 12, 30, 17, 45));
  // Monday, Wednesday and Sunday ticked; the profile number as text.
  const Variant row1[] = {Variant("2"), Variant(true), Variant(false), Variant(true), Variant(false),
                          Variant(false), Variant(false), Variant(true), t1, t2, t3, t4};
  const Variant table = Table(12, {std::vector<Variant>(std::begin(row1), std::end(row1)),
                                   {Variant("x"), Variant(true), Variant(true), Variant(true), Variant(true),
                                    Variant(true), Variant(true), Variant(false), t1, t1, t1, t1}});
  ASSERT_EQ(CodeOf("UploadTimeProfiles", Vec({Variant(0), Addresses({"3"}), table})), 0);
  const sim::SimController& c = sim::Line().Controller(3);
  EXPECT_EQ(c.resets, 1);
  ASSERT_EQ(c.timeProfiles.size(), 2u);
  // Profile 2, mask 0x80|0x02|0x08|0x01, then minute and hour of each time as BCD.
  EXPECT_EQ(c.timeProfiles[0], (sim::Bytes{0x82, 0x8B, 0xB0, 0x88, 0x80, 0x92, 0x85, 0x93, 0xC5, 0x97}));
  // A profile number that is no number is 0; every weekday but Sunday.
  EXPECT_EQ(c.timeProfiles[1], (sim::Bytes{0x80, 0xFE, 0xB0, 0x88, 0xB0, 0x88, 0xB0, 0x88, 0xB0, 0x88}));
  // Times that are no dates raise, before anything is sent.
  sim::Line().ClearFrames();
  EXPECT_EQ(CodeOf("UploadTimeProfiles", Vec({Variant(1), Addresses({"3"}),
                                              Table(12, {{Variant(1), Variant(), Variant(), Variant(), Variant(),
                                                          Variant(), Variant(), Variant(), t1, t1, t1,
                                                          Variant("утро")}})})),
            1001);
  EXPECT_TRUE(sim::Line().Frames().empty());
}

TEST_F(DriverTest, UploadHolidaysSendsEveryDate) {
  InitAndOpen();
  ASSERT_EQ(Enable("4"), 0);
  const Variant dates =
      Vec({Variant::Date(EncodeDateTime(2013, 1, 7)), Variant::Date(EncodeDateTime(2013, 5, 9)), Variant("08.03.2013")});
  ASSERT_EQ(CodeOf("UploadHolidays", Vec({Variant(0), Addresses({"4"}), dates})), 0);
  const sim::SimController& c = sim::Line().Controller(4);
  EXPECT_EQ(c.resets, 1);
  EXPECT_EQ(c.holidays, (std::vector<std::pair<int, int>>{{1, 7}, {5, 9}, {3, 8}}));
  // A Date far outside the calendar is refused, nothing sent.
  sim::Line().ClearFrames();
  EXPECT_EQ(CodeOf("UploadHolidays", Vec({Variant(1), Addresses({"4"}), Vec({Variant::Date(2958466.0)})})),
            1001);
  EXPECT_TRUE(sim::Line().Frames().empty());
}

TEST_F(DriverTest, SetModeSendsTheModeToEveryController) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  ASSERT_EQ(CodeOf("SetMode", Vec({Addresses({"1", "2"}), Variant(3)})), 0);
  EXPECT_EQ(sim::Line().Controller(1).mode, 3);
  EXPECT_EQ(sim::Line().Controller(2).mode, 3);
  sim::Line().ClearFrames();
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({"1"}), Variant(7)})), 11503);
  EXPECT_TRUE(sim::Line().Frames().empty());
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({"1"}), Variant("3")})), 1004);
}

TEST_F(DriverTest, SetDateTimeIsOneBroadcastFrame) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  sim::Line().ClearFrames();
  ASSERT_EQ(CodeOf("SetDateTime", Vec({Variant("whatever"), Variant::Date(EncodeDateTime(2013, 3, 24, 14, 5, 9))})), 0);
  // 2A, 127 + 0x80, C2, minute, hour, day of week (Sunday 0), day, month, year units,
  // year tens, second, check digits, 40.
  ASSERT_EQ(Frames(), std::vector<std::string>{"2A FF C2 85 94 80 A4 83 83 81 89 32 41 40"});
  // Every controller of the line took it.
  for (int address : {1, 2, 3, 4, 5})
    EXPECT_EQ(sim::Line().Controller(address).clock, (sim::Bytes{0x85, 0x94, 0x80, 0xA4, 0x83, 0x83, 0x81, 0x89}));
  sim::Line().ClearFrames();
  EXPECT_EQ(CodeOf("SetDateTime", Vec({Vec({}), Variant("24.03.2013 14:05:09")})), 1004);
  EXPECT_EQ(CodeOf("SetDateTime", Vec({Vec({}), Variant::Date(2958466.0)})), 1004);
  EXPECT_TRUE(sim::Line().Frames().empty());
}

TEST_F(DriverTest, GetStatusRowsFollowTheIdentifiers) {
  sim::Line().Controller(3).status = 0x3004;  // bits 2, 12 and 13
  sim::Line().Controller(4).status = 0x0000;
  sim::Line().Controller(6).silent = true;
  InitAndOpen();
  ASSERT_EQ(Enable("3"), 0);
  Variant out;
  ASSERT_TRUE(Call("GetStatus", Addresses({"3", "x", "260", "4", "6"}), out));
  // No wrapping: the table itself.
  const VariantArray& t = out.Array();
  ASSERT_EQ(t.DimCount(), 2u);
  ASSERT_EQ(t.Upper(0), 7);
  ASSERT_EQ(t.Upper(1), 4);
  EXPECT_EQ(t.At(0, 0).Type(), VarType::UI1);
  EXPECT_EQ(t.At(0, 0).ToInt32(), 3);
  EXPECT_TRUE(t.At(1, 0).IsEmpty());
  EXPECT_TRUE(t.At(2, 0).ToBool());
  EXPECT_TRUE(t.At(6, 0).ToBool());
  EXPECT_TRUE(t.At(7, 0).ToBool());
  EXPECT_EQ(t.At(0, 3).ToInt32(), 4);
  EXPECT_FALSE(t.At(2, 3).ToBool());
  EXPECT_FALSE(t.At(6, 3).ToBool());
  for (std::int32_t row : {1, 2, 4})
    for (std::int32_t c = 0; c < 8; ++c) EXPECT_TRUE(t.At(c, row).IsEmpty()) << row << "," << c;
  // Neither "x" nor "260" was asked: only 3, 4 and 6 saw a status request.
  int requests = 0;
  for (const auto& f : sim::Line().Frames()) requests += f[2] == 0xA0;
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(CodeOf("GetStatus", Variant("3")), 1004);
}

TEST_F(DriverTest, CommandsBeforeEnableFailWithAnExchangeError) {
  InitAndOpen();
  EXPECT_EQ(CodeOf("SetMode", Vec({Addresses({"1"}), Variant(1)})), 11503);
  EXPECT_EQ(CodeOf("GetDateTime", Variant()), 1003);
}

// --- the line's worker -----------------------------------------------------------------

// The driver polling on its own, every 50 ms, as in the field.
class PacedDriverTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    driver->Finalize();
    environment.pacedPolling = true;
    driver = std::make_unique<TManagerACParsec>(environment);
    driver->Initialize();
  }
  // Processes messages until the condition holds (or a generous bound passes).
  bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) PumpMessages(10);
    return done();
  }
};

TEST_F(PacedDriverTest, EventsAreAnnouncedOnTheHostsThreadInReadOrder) {
  for (int round = 0; round < 2; ++round)
    for (int address : {3, 1, 2}) sim::Line().InjectEvent(address, Event(64, 3, 20, 8, round, address));
  std::vector<std::thread::id> threads;
  manager->onCall = [&](const std::string& method) {
    if (method == "DataEvent") threads.push_back(std::this_thread::get_id());
  };
  InitAndOpen();
  ASSERT_EQ(Enable("3;1;2"), 0);
  ASSERT_TRUE(PumpUntil([&] { return Announcements().size() >= 6; }));
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 6u);
  const char* expected[] = {"3", "1", "2", "3", "1", "2"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(calls[i].args[2].ToText(), expected[i]) << i;
  ASSERT_EQ(threads.size(), 6u);
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(CodeOf("Disable", Variant()), 0);
}

TEST_F(PacedDriverTest, NothingIsAnnouncedInsideACommandTheHostWaitsOn) {
  bool insideCommand = false;
  int announcedInside = 0;
  manager->onCall = [&](const std::string& method) {
    if (method == "DataEvent" && insideCommand) ++announcedInside;
  };
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  const Variant all = Vec({Variant(VariantArray::Vector(0)), Variant::Date(EncodeDateTime(2000, 1, 1)),
                           Variant::Date(EncodeDateTime(2099, 1, 1))});
  for (int i = 0; i < 20; ++i) {
    sim::Line().InjectEvent(1 + i % 2, Event(64, 3, 20, 8, 0, i % 60));
    insideCommand = true;
    Variant out;
    EXPECT_TRUE(Call("GetEvents", all, out));
    EXPECT_EQ(CodeOf("SetMode", Vec({Vec({Variant("1")}), Variant(1)})), 0);
    insideCommand = false;
    PumpMessages(5);
  }
  ASSERT_TRUE(PumpUntil([&] { return Announcements().size() == 20; }));
  EXPECT_EQ(announcedInside, 0);
}

TEST_F(PacedDriverTest, ACommandsFramesGoOutTogetherBetweenPasses) {
  InitAndOpen();
  ASSERT_EQ(Enable("1;2;3"), 0);
  PumpMessages(120);  // a few passes go by
  std::vector<Variant> cards;
  for (int i = 1; i <= 5; ++i) cards.push_back(Variant(std::to_string(i)));
  ASSERT_EQ(CodeOf("UploadCards", Vec({Variant(0), Vec({Variant("2")}), Cards(cards)})), 0);
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  const auto frames = sim::Line().Frames();
  std::size_t clear = 0;
  while (clear < frames.size() && frames[clear][2] != 0x6A) ++clear;
  ASSERT_LT(clear + 5, frames.size());
  EXPECT_GT(clear, 0u);  // polling came first
  for (std::size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(frames[clear + i][1], 0x82);
    EXPECT_EQ(frames[clear + i][2], 0x83) << "frame " << clear + i << " is not the upload's";
  }
  // Each card reached the controller.
  EXPECT_EQ(sim::Line().Controller(2).cards.size(), 5u);
}

TEST_F(DriverTest, ASilentControllerIsPolledLessOftenUntilItAnswers) {
  sim::Line().Controller(5).silent = true;
  InitAndOpen();
  ASSERT_EQ(Enable("1;5;2"), 0);
  auto framesTo = [](int address) {
    std::size_t n = 0;
    for (const auto& f : sim::Line().Frames()) n += f[1] == 0x80 + address ? 1 : 0;
    return n;
  };
  sim::Line().ClearFrames();
  // Skipped for 1, 2, 4, 8, 16, 16 passes after each miss: polled in passes 1, 3, 6,
  // 11, 20, 37 and 54 of 60.
  for (int pass = 1; pass <= 60; ++pass) ASSERT_TRUE(Pass());
  EXPECT_EQ(framesTo(5), 7u);
  EXPECT_EQ(framesTo(1), 60u);
  EXPECT_EQ(framesTo(2), 60u);
  // It answers at its next turn, pass 71, and is polled every pass again.
  sim::Line().Controller(5).silent = false;
  sim::Line().ClearFrames();
  for (int pass = 61; pass <= 77; ++pass) ASSERT_TRUE(Pass());
  EXPECT_EQ(framesTo(5), 7u);
}

TEST_F(DriverTest, AControllerBusyThroughItsResendsBacksOffAsASilentOne) {
  sim::Line().Controller(5).busyAnswers = 1000;
  InitAndOpen();
  ASSERT_EQ(Enable("5"), 0);
  sim::Line().ClearFrames();
  ASSERT_TRUE(Pass());
  EXPECT_EQ(sim::Line().Frames().size(), 1u + kMaxBusyResends);
  ASSERT_TRUE(Pass());  // left out
  EXPECT_EQ(sim::Line().Frames().size(), 1u + kMaxBusyResends);
  ASSERT_TRUE(Pass());
  EXPECT_EQ(sim::Line().Frames().size(), 2u * (1u + kMaxBusyResends));
}

TEST_F(DriverTest, AHundredAndTwentySixControllersAreEachAskedOncePerPass) {
  std::string list;
  for (int address = 0; address <= 125; ++address) {
    sim::Line().Controller(address);
    if (address % 5 == 0) sim::Line().InjectEvent(address, Event(64, 3, 20, 8, 0, address % 60, "0000ABCD"));
    list += (address ? ";" : "") + std::to_string(address);
  }
  InitAndOpen();
  ASSERT_EQ(Enable(list), 0);
  sim::Line().ClearFrames();
  ASSERT_TRUE(Pass());
  const auto frames = sim::Line().Frames();
  ASSERT_EQ(frames.size(), 126u);
  for (int address = 0; address <= 125; ++address) EXPECT_EQ(frames[address][1], 0x80 + address);
  const auto calls = Announcements();
  ASSERT_EQ(calls.size(), 26u);
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].args[2].ToText(), std::to_string(i * 5));
}

TEST(ParsecErrorText, ByCode) {
  struct Case {
    std::int32_t code;
    const char* given;
    const char* text;
  };
  const Case cases[] = {
      {11502, "", "Ошибка загрузки библиотеки ftd2xx.dll"},
      {11503, "", "Ошибка обмена с контроллером"},
      {11504, "", "Не верный адрес контроллера"},
      {11505, "", "Тайм-аут. Конфигурация контроллера не получена"},
      {11600, "", "Ошибка №11600"},
      {11501, "", "Ошибка №11501"},
      {11001, "", "Список контроллеров пуст"},
      {11503, "своя причина", "своя причина"},
  };
  for (const Case& c : cases) {
    std::string text = c.given;
    TManagerACParsec::ErrorText(c.code, text);
    EXPECT_EQ(text, c.text) << c.code;
  }
  // Codes up to 11500 take the standard texts.
  std::string text;
  TManagerACParsec::ErrorText(1004, text);
  EXPECT_EQ(text, ErrorMessage(1004));
  EXPECT_FALSE(text.empty());
}

TEST_F(DriverTest, ARefusedObjectLeavesTheLibraryToTheOneThatHasIt) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  // A second object whose load is refused, disabled and released.
  TLinkEnvironment refused = environment;
  int refusedUnloads = 0;
  refused.load = [] { return false; };
  refused.unload = [&] { ++refusedUnloads; };
  {
    TManagerACParsec second(refused);
    second.Initialize();
    second.SetSettingValue("ControllersList", Variant("1"));
    std::vector<Variant> init{managerValue, Variant()};
    std::vector<Variant> initArgs;
    for (Variant& v : init) initArgs.push_back(Variant::ByRef(&v, VarType::Variant));
    Variant result;
    second.InvokeByName("Init", initArgs, &result);
    std::vector<Variant> open{Variant("dev2"), Variant()};
    std::vector<Variant> openArgs;
    for (Variant& v : open) openArgs.push_back(Variant::ByRef(&v, VarType::Variant));
    second.InvokeByName("Open", openArgs, &result);
    std::string error;
    EXPECT_EQ(second.DeviceEnable(error), 11502);
    EXPECT_EQ(second.DeviceDisable(error), 0);
    second.Finalize();
  }
  EXPECT_EQ(refusedUnloads, 0);
  // The first still polls.
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 0));
  Pass();
  EXPECT_EQ(Announcements().size(), 1u);
}

// The broadcast address has no status to give: its row stays empty and nothing is sent.
TEST_F(DriverTest, GetStatusOfTheBroadcastAddressSendsNothing) {
  InitAndOpen();
  ASSERT_EQ(Enable("3"), 0);
  sim::Line().ClearFrames();
  Variant out;
  ASSERT_TRUE(Call("GetStatus", Addresses({"3", "127"}), out));
  for (const std::string& frame : Frames()) EXPECT_EQ(frame.find("2A FF"), std::string::npos) << frame;
  const VariantArray& table = out.Array();
  EXPECT_EQ(table.At(0, 0).ToText(), "3");
  EXPECT_TRUE(table.At(0, 1).IsEmpty());
}

// A buffer that cannot take an event stops the polling: the host hears of it once, the
// controllers keep their events meanwhile (no 0xA1 goes out), and a trial every few
// seconds brings polling back as soon as the buffer takes events again.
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
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  TEvents kept;
  reader.SelectEvents({}, EncodeDateTime(2000, 1, 1), EncodeDateTime(2099, 1, 1), kept);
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
  TTransactBase reader;
  reader.SetFolder(BufferFolder());
  TEvents kept;
  reader.SelectEvents({}, EncodeDateTime(2000, 1, 1), EncodeDateTime(2099, 1, 1), kept);
  EXPECT_EQ(kept.size(), 1u);
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 2, "0000ABCE"));
  Pass();
  EXPECT_EQ(Announcements().size(), 3u);
}

}  // namespace
}  // namespace nc::test
