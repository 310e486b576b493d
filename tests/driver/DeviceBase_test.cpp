/*
 * Exercises the base device class through the same by-name dispatch a host script uses. TestDevice
 * returns codes that each test sets, and the Device fixture invokes methods with by-reference
 * output slots, keeping the HRESULT and exception details of the last call. A FakeManager is
 * passed to Init as the manager object: its properties supply the folders and language, and its
 * recorded calls let tests inspect the events sent. Tests follow the host's order (Initialize,
 * Init, Open, Enable/Disable, Finalize in teardown). Others check the method table, device
 * information, the settings tables, the debug log under a fixed clock, and a conversion helper.
 */
#include <gtest/gtest.h>

#include <array>

#include "support/FakeManager.h"
#include "support/ProjectVersion.h"
#include "support/TestClocks.h"
#include "automation/DeviceInfo.h"
#include "automation/ValueText.h"
#include "automation/ModuleInfo.h"
#include "automation/Paths.h"
#include "automation/TextConversion.h"
#include "driver/DeviceBase.h"

namespace nc {
namespace {

using test::FakeManager;

// Each overridden hook returns a field the test sets beforehand, so one class can script success,
// failure codes, Open's own text, a throwing Disable and a settings dialog that is present and
// accepted or declined.
class TestDevice : public TBaseDevice {
 public:
  // Counts SettingsChanged calls; the round-trip test expects exactly one after a successful
  // SetSettings and none after rejected input.
  int settingsChanged = 0;
  std::int32_t initCode = 0;
  std::int32_t openCode = 0;
  std::string openText;
  std::int32_t enableCode = 0;
  bool disableThrows = false;
  bool hasDialog = false;
  bool dialogResult = false;
  void SettingsChanged() override { ++settingsChanged; }
  std::int32_t DeviceInit(std::string&) override { return initCode; }
  std::int32_t DeviceOpen(std::string& text) override { text = openText; return openCode; }
  std::int32_t DeviceEnable(std::string&) override { return enableCode; }
  std::int32_t DeviceDisable(std::string&) override {
    // Throwing here lets a test check that Disable reports code 1001 yet still turns the debug log
    // off.
    if (disableThrows) throw DriverError("отказ");
    return 0;
  }
  // Without HasSettingsDialog set here, ShowSettingsDlg answers code 1003 instead of calling
  // DeviceShowSettings.
  void FillDeviceInfo() override { MutableDeviceInfo().HasSettingsDialog = hasDialog; }
  bool DeviceShowSettings() override { return dialogResult; }
};

class Device : public ::testing::Test {
 protected:
  // Initialize runs before any invoke. The raw manager pointer is kept next to the Variant so
  // tests can edit its properties and read its recorded calls after the Variant has been passed to
  // Init.
  void SetUp() override {
    device.Initialize();
    manager = new FakeManager;
    managerValue = Variant(manager);
  }
  void TearDown() override { device.Finalize(); }

  // Calls a procedure-kind method with by-reference arguments like a script would.
  Variant Procedure(const std::string& name, std::vector<Variant>& storage) {
    std::vector<Variant> args;
    // Wrapping each storage element by reference makes the method's writes, such as the error text
    // in slot 1, land in the caller's vector, so storage must not be resized while the call runs.
    for (Variant& v : storage) args.push_back(Variant::ByRef(&v, VarType::Variant));
    Variant result;
    ExceptionInfo info;
    // Keeping the HRESULT and exception info lets tests tell a method that returned False from one
    // that raised a dispatch exception.
    lastHr = device.InvokeByName(name, args, &result, &info);
    lastException = info;
    return result;
  }
  // Calls a function-kind method: (input, output by reference, time-out).
  Variant Function(const std::string& name, const Variant& in, Variant& out, Variant timeout = Variant(0)) {
    // Argument order is input, output by reference, then the time-out; unlike Procedure, no
    // exception info is collected.
    std::vector<Variant> args{in, Variant::ByRef(&out, VarType::Variant), std::move(timeout)};
    Variant result;
    lastHr = device.InvokeByName(name, args, &result);
    return result;
  }
  void InitWithManager() {
    std::vector<Variant> args{managerValue, Variant()};
    ASSERT_TRUE(Procedure("Init", args).ToBool());
  }
  // Init and Open with a device folder inside the given folder, created.
  void OpenIn(const test::TempFolder& folder) {
    // DevicesFolder is read when Open runs, so with the identifier dev1 the device folder becomes
    // the given folder plus dev1 plus a delimiter.
    manager->properties["DevicesFolder"] = folder.Text();
    InitWithManager();
    std::vector<Variant> open{Variant("dev1"), Variant()};
    ASSERT_TRUE(Procedure("Open", open).ToBool());
    std::string error;
    // The folder is created here so that debug log files can be written into it.
    ASSERT_TRUE(ForceDirectories(device.DeviceFolder(), error)) << error;
  }

  TestDevice device;
  FakeManager* manager = nullptr;
  Variant managerValue;
  std::int32_t lastHr = 0;
  ExceptionInfo lastException;
};

// Ten blank rows come first, so Init has id 10 and CheckHealth id 19, and the table holds 20 rows.
TEST_F(Device, MethodTableHasTenBlankRowsThenTheStandardMethods) {
  const char* names[] = {"Init", "Open", "Close", "ShowSettingsDlg", "GetDeviceInfo",
                         "Enable", "Disable", "GetSettings", "SetSettings", "CheckHealth"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(device.Methods()[static_cast<std::size_t>(i)].IsBlank());
    EXPECT_EQ(device.GetIDOfName(names[i]), 10 + i);
  }
  EXPECT_EQ(device.Methods().size(), 20u);
}

TEST_F(Device, FreshDeviceInformation) {
  Variant out;
  ASSERT_TRUE(Function("GetDeviceInfo", Variant(), out).ToBool());
  const VariantArray& info = out.Array();
  // An upper bound of 14 with At(0) readable gives fifteen entries.
  ASSERT_EQ(info.Upper(0), 14);
  EXPECT_EQ(info.At(0).ToText(), "Unknown");
  for (int i : {1, 2, 6, 9}) {
    EXPECT_TRUE(info.At(i).IsString()) << i;
    EXPECT_EQ(info.At(i).ToText(), "") << i;
  }
  // The version as CMake declares the project, not the numbers the driver is built with.
  const std::array<int, 4> project = test::ProjectVersion();
  EXPECT_EQ(info.At(3).ToInt32(), project[0]);
  EXPECT_EQ(info.At(4).ToInt32(), project[1]);
  // Entry 5 is compared with the fourth project component, not the third.
  EXPECT_EQ(info.At(5).ToInt32(), project[3]);
  EXPECT_EQ(info.At(3).Type(), VarType::I4);
  EXPECT_EQ(info.At(7).ToInt32(), 1);
  EXPECT_EQ(info.At(8).Type(), VarType::Bool);
  EXPECT_FALSE(info.At(8).ToBool());
  EXPECT_EQ(info.At(10).ToText(), "Telmo");
}

TEST_F(Device, InitAcceptsOnlyADispatchObject) {
  std::vector<Variant> good{managerValue, Variant()};
  EXPECT_TRUE(Procedure("Init", good).ToBool());
  // On success the second slot receives the standard "no errors" text.
  EXPECT_EQ(good[1].ToText(), "Нет ошибок");
  EXPECT_TRUE(device.Manager().IsDispatch());

  std::vector<Variant> bad{Variant("manager"), Variant()};
  EXPECT_FALSE(Procedure("Init", bad).ToBool());
  EXPECT_EQ(bad[1].ToText(), "Ошибка входных параметров команды");
  EXPECT_TRUE(device.Manager().IsEmpty());

  // A null dispatch pointer is rejected just like a string.
  std::vector<Variant> null{Variant(static_cast<IAutomationObject*>(nullptr)), Variant()};
  EXPECT_FALSE(Procedure("Init", null).ToBool());

  std::vector<Variant> single{Variant(5)};
  // A missing second argument makes the method return False, yet the invoke itself still reports
  // kOk.
  EXPECT_FALSE(Procedure("Init", single).ToBool());
  EXPECT_EQ(lastHr, hres::kOk);
}

TEST_F(Device, InitReportsTheStandardTextOfTheDeviceCode) {
  // A device code with no text of its own is reported through the standard text for that code,
  // 1005 here.
  device.initCode = 1005;
  std::vector<Variant> args{managerValue, Variant()};
  EXPECT_FALSE(Procedure("Init", args).ToBool());
  EXPECT_EQ(args[1].ToText(), "Устройство не найдено");
}

TEST_F(Device, InitReadsModelFolderAndLanguage) {
  manager->properties = {{"ModelsFolder", "models"}, {"Language", "ru"}};
  InitWithManager();
  // For the property value "models" the expected folder is "models" followed by two delimiters.
  EXPECT_EQ(device.ModelFolder(), std::string("models") + PathDelimiter() + PathDelimiter());
  EXPECT_EQ(device.Language(), "ru");
}

TEST_F(Device, OpenBuildsTheDeviceFolderWithOrWithoutTrailingDelimiter) {
  const std::string d(1, PathDelimiter());
  // Each pass repeats Init, and both a bare base and one ending in a delimiter yield base,
  // delimiter, dev1, delimiter.
  for (const std::string& base : {std::string("base"), "base" + d}) {
    manager->properties["DevicesFolder"] = base;
    InitWithManager();
    std::vector<Variant> args{Variant("dev1"), Variant()};
    EXPECT_TRUE(Procedure("Open", args).ToBool());
    EXPECT_EQ(args[1].ToText(), "Нет ошибок");
    EXPECT_EQ(device.DeviceFolder(), "base" + d + "dev1" + d) << base;
    EXPECT_EQ(device.DeviceID(), "dev1");
  }
  // When the manager answers false, Open still succeeds but leaves the device folder empty; an
  // empty identifier does the same.
  manager->answerFalse = true;
  std::vector<Variant> args{Variant("dev1"), Variant()};
  EXPECT_TRUE(Procedure("Open", args).ToBool());
  EXPECT_EQ(device.DeviceFolder(), "");
  manager->answerFalse = false;
  std::vector<Variant> empty{Variant(""), Variant()};
  EXPECT_TRUE(Procedure("Open", empty).ToBool());
  EXPECT_EQ(device.DeviceFolder(), "");
}

TEST_F(Device, OpenChecksItsArgumentAndCutsLongIdentifiers) {
  manager->properties["DevicesFolder"] = "base";
  InitWithManager();
  std::vector<Variant> bad{Variant(5), Variant()};
  EXPECT_FALSE(Procedure("Open", bad).ToBool());
  EXPECT_EQ(bad[1].ToText(), "Ошибка входных параметров команды");
  EXPECT_EQ(device.DeviceID(), "");

  // A 300-character identifier is cut to its first 255 characters.
  std::vector<Variant> longId{Variant(std::string(300, 'x')), Variant()};
  EXPECT_TRUE(Procedure("Open", longId).ToBool());
  EXPECT_EQ(device.DeviceID(), std::string(255, 'x'));

  // A nonzero code with text set by the device returns that text instead of the standard one.
  device.openCode = 1007;
  device.openText = "свой текст";
  std::vector<Variant> failing{Variant("d"), Variant()};
  EXPECT_FALSE(Procedure("Open", failing).ToBool());
  EXPECT_EQ(failing[1].ToText(), "свой текст");
}

// Without a manager, Open raises a dispatch exception with scode 1001, yet the identifier has
// already been stored.
TEST_F(Device, OpenBeforeInitIsAnExceptionForTheHost) {
  std::vector<Variant> args{Variant("dev1"), Variant()};
  Procedure("Open", args);
  EXPECT_EQ(lastHr, hres::kDispException);
  EXPECT_EQ(lastException.scode, 1001);
  EXPECT_EQ(lastException.description, "Менеджер оборудования недоступен");
  EXPECT_EQ(device.DeviceID(), "dev1");
}

// Close succeeds even before Init; after it, reading an application property throws because no
// manager remains.
TEST_F(Device, CloseAlwaysSucceedsAndDropsTheManager) {
  std::vector<Variant> none;
  EXPECT_TRUE(Procedure("Close", none).ToBool());
  InitWithManager();
  EXPECT_TRUE(Procedure("Close", none).ToBool());
  EXPECT_TRUE(device.Manager().IsEmpty());
  EXPECT_THROW(device.QueryAppProperty("x"), DriverError);
}

TEST_F(Device, ShowSettingsWithoutADialogIsNotSupported) {
  Variant out;
  EXPECT_FALSE(Function("ShowSettingsDlg", Variant(), out).ToBool());
  EXPECT_EQ(out.Array().At(0).ToInt32(), 1003);
  EXPECT_EQ(out.Array().At(1).ToText(), "Команда не поддерживаеся устройством");
}

TEST_F(Device, ShowSettingsWithADialog) {
  // A separate device is built because the flag must be set before Initialize, and the fixture's
  // device is already initialized.
  TestDevice withDialog;
  withDialog.hasDialog = true;
  withDialog.Initialize();
  Variant out;
  std::vector<Variant> args{Variant(), Variant::ByRef(&out, VarType::Variant), Variant(0)};
  Variant result;
  withDialog.InvokeByName("ShowSettingsDlg", args, &result);
  // With the dialog returning false the output code is 201; returning true makes the method's
  // result True.
  EXPECT_EQ(out.Array().At(0).ToInt32(), 201);
  withDialog.dialogResult = true;
  out = Variant();
  withDialog.InvokeByName("ShowSettingsDlg", args, &result);
  EXPECT_TRUE(result.ToBool());
}

TEST_F(Device, CommonParametersAreDeclared) {
  ASSERT_EQ(device.Settings().size(), 3u);
  const TSettingStruct& timeout = device.Settings()[0];
  EXPECT_EQ(timeout.Name, "DefaultTimeOut");
  EXPECT_EQ(timeout.Value.ToInt32(), 120);
  EXPECT_EQ(timeout.Value.Type(), VarType::I4);
  EXPECT_EQ(timeout.Caption, "Таймаут по умолчанию");
  EXPECT_EQ(device.Settings()[1].Name, "EventLogEnabled");
  EXPECT_EQ(device.Settings()[1].Value.Type(), VarType::Bool);
  EXPECT_EQ(device.Settings()[2].Description, "Если равно True, ведется отладочный лог");
  Variant out;
  ASSERT_TRUE(Function("GetSettings", Variant(), out).ToBool());
  // The first output element is the settings table; an upper bound of 2 on the second dimension
  // gives one row for each of the three settings, with column 2 holding the type name.
  const VariantArray& table = out.Array().At(0).Array();
  EXPECT_EQ(table.Upper(1), 2);
  EXPECT_EQ(table.At(2, 0).ToText(), "Number");
  EXPECT_EQ(table.At(2, 1).ToText(), "Boolean");
  EXPECT_FALSE(table.At(4, 2).ToBool());
}

TEST_F(Device, PortAndFlowParameters) {
  TestDevice withPorts;
  withPorts.Initialize();
  withPorts.DeclarePortSettings();
  withPorts.DeclareFlowSettings();
  const char* names[] = {"DefaultTimeOut", "EventLogEnabled", "DebugLogEnabled", "PortNumber", "Baud",
                         "DataBits", "StopBits", "Parity", "IsOpen", "FlowControl", "ControlDTR",
                         "ControlRTS", "TimeOutWrite"};
  // Port settings add six entries and flow settings four, so 3 + 6 + 4 = 13, in declaration order.
  ASSERT_EQ(withPorts.Settings().size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(withPorts.Settings()[i].Name, names[i]);
  EXPECT_EQ(withPorts.GetSettingInt("Baud"), 9600);
  EXPECT_TRUE(withPorts.GetSettingBool("IsOpen"));
  EXPECT_EQ(withPorts.GetSettingInt("FlowControl"), 2);
  EXPECT_EQ(withPorts.FindSetting("Parity")->Description,
            "Четность (Parity)\r\nДопустимые значения: 0 - \"Отсутствует (None)\", 1 - Нечетный (Odd), "
            "2 - Четный (Even), 3 - Метка (Mark), 4 - Пробел (Space)");
  EXPECT_EQ(withPorts.FindSetting("FlowControl")->Caption, "Управление потоком данны");
  EXPECT_EQ(withPorts.FindSetting("TimeOutWrite")->Description, "ТаймАут вывода");
}

TEST_F(Device, SettingsRoundTripChangesNothingAndNotifiesOnce) {
  // A non-default value is set first so that the round trip is not compared on defaults alone.
  device.SetSettingValue("DefaultTimeOut", Variant(30));
  Variant settings;
  ASSERT_TRUE(Function("GetSettings", Variant(), settings).ToBool());
  const std::string before = ArrayToText(settings);
  Variant out;
  ASSERT_TRUE(Function("SetSettings", settings, out).ToBool());
  EXPECT_EQ(device.settingsChanged, 1);
  Variant after;
  Function("GetSettings", Variant(), after);
  EXPECT_EQ(ArrayToText(after), before);

  // A non-array input fails with 1004 and no notification; an array whose element is not a table
  // fails with 1001.
  EXPECT_FALSE(Function("SetSettings", Variant("x"), out).ToBool());
  EXPECT_EQ(out.Array().At(0).ToInt32(), 1004);
  EXPECT_EQ(device.settingsChanged, 1);
  EXPECT_FALSE(Function("SetSettings", Variant(VariantArray::Of({Variant(1)})), out).ToBool());
  EXPECT_EQ(out.Array().At(0).ToInt32(), 1001);
}

TEST_F(Device, EnableSwitchesTheDebugLogAndWritesTheHeaderOnce) {
  test::TempFolder folder;
  OpenIn(folder);
  test::FakeClock clock;
  // The fixed clock fixes both the log file name Debug_2013.01.14.log and every line's time stamp.
  clock.now = EncodeDateTime(2013, 1, 14, 8, 0, 0);
  device.SetDebugLogClock(&clock);

  // Only the name (column 0) and the value (column 1) of the single row are filled.
  VariantArray table = VariantArray::Table(7, 1);
  table.At(0, 0) = Variant("DebugLogEnabled");
  table.At(1, 0) = Variant(true);
  Variant out;
  ASSERT_TRUE(Function("SetSettings", Variant(VariantArray::Of({Variant(table)})), out).ToBool());
  EXPECT_FALSE(device.DebugLogOn());  // takes effect at the next Enable

  ASSERT_TRUE(Function("Enable", Variant(), out).ToBool());
  EXPECT_TRUE(device.DebugLogOn());
  // The second Enable lets the test check that the header is written only once.
  ASSERT_TRUE(Function("Enable", Variant(), out).ToBool());
  // The log file is stored in CP1251 and decoded before comparing.
  const std::string log = Cp1251ToUtf8(
      test::ReadFileBytes(std::filesystem::u8path(device.DeviceFolder()) / "Debug_2013.01.14.log"));
  const FileVersionInfo v = FileVersion();
  const std::string header =
      "2013.01.14 08:00:00.000\t                                        \r\n"
      "2013.01.14 08:00:00.000\t============Begin debug log=============\r\n"
      "2013.01.14 08:00:00.000\tdriver ver.: \t" + VersionText(v.major, v.minor, v.build) + "\r\n"
      "2013.01.14 08:00:00.000\tdevice ID: \tdev1\r\n"
      "2013.01.14 08:00:00.000\t----------------Settings----------------\r\n"
      "2013.01.14 08:00:00.000\tDefaultTimeOut: \t120\r\n"
      "2013.01.14 08:00:00.000\tEventLogEnabled: \tFalse\r\n"
      "2013.01.14 08:00:00.000\tDebugLogEnabled: \tTrue\r\n"
      "2013.01.14 08:00:00.000\t----------------------------------------\r\n";
  // DefaultTimeOut shows 120 in the header because this test never changes it.
  ASSERT_EQ(log.substr(0, header.size()), header);
  EXPECT_EQ(log.find("Begin debug log", header.size()), std::string::npos);  // only one header
  EXPECT_NE(log.find("< Enable: \tResult=True"), std::string::npos);

  ASSERT_TRUE(Function("Disable", Variant(), out).ToBool());
  EXPECT_FALSE(device.DebugLogOn());
}

TEST_F(Device, DisableSwitchesTheLogOffEvenWhenItFails) {
  test::TempFolder folder;
  OpenIn(folder);
  device.SetSettingValue("DebugLogEnabled", Variant(true));
  device.enableCode = 1007;
  Variant out;
  EXPECT_FALSE(Function("Enable", Variant(), out).ToBool());
  // The log is switched on even though Enable fails with code 1007.
  EXPECT_TRUE(device.DebugLogOn());
  device.disableThrows = true;
  EXPECT_FALSE(Function("Disable", Variant(), out).ToBool());
  EXPECT_EQ(out.Array().At(0).ToInt32(), 1001);
  EXPECT_FALSE(device.DebugLogOn());
}

// A debug log that cannot be written is switched off by itself: the host can still
// enable and disable the device.
TEST_F(Device, AnUnwritableDebugLogNeverFailsEnableOrDisable) {
  test::TempFolder folder;
  OpenIn(folder);
  test::FakeClock clock;
  clock.now = EncodeDateTime(2013, 1, 14, 8, 0, 0);
  device.SetDebugLogClock(&clock);
  // A directory with the log file's name makes the log file impossible to open for writing.
  std::filesystem::create_directory(std::filesystem::u8path(device.DeviceFolder()) / "Debug_2013.01.14.log");
  device.SetSettingValue("DebugLogEnabled", Variant(true));
  Variant out;
  EXPECT_TRUE(Function("Enable", Variant(), out).ToBool()) << ArrayToText(out);
  // The failed log is switched off while Enable still returns True.
  EXPECT_FALSE(device.DebugLogOn());
  EXPECT_TRUE(Function("Disable", Variant(), out).ToBool()) << ArrayToText(out);
  EXPECT_TRUE(Function("Enable", Variant(), out).ToBool()) << ArrayToText(out);
}

// Settings hold Decimal values as numbers.
TEST_F(Device, ADecimalTimeOutIsANumber) {
  // A decimal with lo 450 and scale 1 is 45.0, which is read back as 45 and "45".
  VariantArray table = VariantArray::Table(7, 1);
  table.At(0, 0) = Variant("DefaultTimeOut");
  DecimalValue d;
  d.lo = 450;
  d.scale = 1;
  table.At(1, 0) = Variant::Decimal(d);
  Variant out;
  ASSERT_TRUE(Function("SetSettings", Variant(VariantArray::Of({Variant(table)})), out).ToBool());
  EXPECT_EQ(device.GetSettingInt("DefaultTimeOut"), 45);
  EXPECT_EQ(device.GetSettingStr("DefaultTimeOut"), "45");
}

TEST_F(Device, EventsGoToTheManagerWithTheDeviceIdentifier) {
  // Before Init there is no manager, so sending an event throws.
  EXPECT_THROW(device.SendDataEvent("Entrance", "5", Variant(1)), DriverError);
  InitWithManager();
  EXPECT_TRUE(device.SendDataEvent("Entrance", "5", Variant(VariantArray::Of({Variant::UI1(5)}))));
  EXPECT_TRUE(device.SendErrorEvent("Broken", "Контроллер выключен", Variant("5")));
  ASSERT_EQ(manager->CountOf("DataEvent"), 1u);
  // The DataEvent is the second to last call because the ErrorEvent followed it.
  const auto& data = manager->calls[manager->calls.size() - 2];
  EXPECT_EQ(data.args[1].ToText(), "Entrance");
  EXPECT_EQ(data.args[2].ToText(), "5");
  EXPECT_TRUE(data.args[3].IsArray());
  EXPECT_EQ(manager->calls.back().method, "ErrorEvent");
  EXPECT_EQ(manager->calls.back().args[2].ToText(), "Контроллер выключен");
  // With the manager's calls failing, sending an event throws DriverError.
  manager->failCalls = true;
  EXPECT_THROW(device.SendDataEvent("Entrance", "5", Variant()), DriverError);
}

TEST_F(Device, ModalWindowsNest) {
  // Depth counts nested calls; the third EndModal leaves it at zero rather than going below.
  device.BeginModal();
  device.BeginModal();
  EXPECT_EQ(device.ModalDepth(), 2u);
  device.EndModal();
  device.EndModal();
  device.EndModal();
  EXPECT_EQ(device.ModalDepth(), 0u);
}

TEST(DeviceHelpers, VariantArrayToStrings) {
  std::vector<std::string> list{"old"};
  // Earlier contents are replaced, and a boolean becomes "True".
  TBaseDevice::VariantArrayToStrings(Variant(VariantArray::Of({Variant(1), Variant("b"), Variant(true)})), list);
  EXPECT_EQ(list, (std::vector<std::string>{"1", "b", "True"}));
  // A value that is not an array leaves the list empty.
  TBaseDevice::VariantArrayToStrings(Variant("not an array"), list);
  EXPECT_TRUE(list.empty());
  // Bounds {5, 2} give a lower bound of 5 with two elements, so indices 5 and 6 are converted in
  // order.
  VariantArray shifted({{5, 2}});
  shifted.At(5) = Variant("x");
  shifted.At(6) = Variant("y");
  TBaseDevice::VariantArrayToStrings(Variant(shifted), list);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace nc
