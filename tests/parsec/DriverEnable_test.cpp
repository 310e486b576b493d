// The Parsec driver switched on and off: the list, the library, the adapter, the device
// folder, and the texts of its result codes.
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
    parsec_err::FillErrorText(c.code, text);
    EXPECT_EQ(text, c.text) << c.code;
  }
  // Codes up to 11500 take the standard texts.
  std::string text;
  parsec_err::FillErrorText(1004, text);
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

}  // namespace
}  // namespace nc::test
