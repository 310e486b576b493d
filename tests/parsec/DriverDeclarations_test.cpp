/*
 * Checks what the Parsec driver declares once it is initialized: its settings and its device
 * information. Each test builds its own driver, calls Initialize before reading anything and
 * Finalize at the end. The settings test walks the settings in declaration order against one
 * table, and then spot-checks a few captions and descriptions.
 */
#include <gtest/gtest.h>

#include "automation/DeviceInfo.h"
#include "automation/ValueText.h"
#include "parsec/ParsecDriver.h"

namespace nc {
namespace {

TEST(ParsecDriverDeclarations, ParametersInOrderWithTheirDefaults) {
  TManagerACParsec driver;
  driver.Initialize();
  // Each row pairs a setting's name, its type name and a default value. The value's kind is
  // checked as well as its text.
  struct Row { const char* name; const char* type; Variant value; };
  const Row rows[] = {
      {"DefaultTimeOut", "Number", Variant(120)}, {"EventLogEnabled", "Boolean", Variant(false)},
      {"DebugLogEnabled", "Boolean", Variant(false)}, {"InterfaceType", "Number", Variant(0)},
      {"IPAddress", "String", Variant("")}, {"IPPort", "String", Variant("")},
      {"PortNumber", "Number", Variant(1)}, {"Baud", "Number", Variant(9600)},
      {"DataBits", "Number", Variant(8)}, {"StopBits", "Number", Variant(1)},
      {"Parity", "Number", Variant(0)}, {"IsOpen", "Boolean", Variant(true)},
      {"FlowControl", "Number", Variant(2)}, {"ControlDTR", "Number", Variant(0)},
      {"ControlRTS", "Number", Variant(0)}, {"TimeOutWrite", "Number", Variant(10)},
      {"ControllersList", "String", Variant("")}, {"CardNumFormat", "Number", Variant(0)},
      {"EventRecCount", "Number", Variant(5000)},
  };
  // The count is checked first so that Settings()[i] stays in range. An added or dropped setting
  // fails here rather than as a shifted name further down.
  ASSERT_EQ(driver.Settings().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const TSettingStruct& s = driver.Settings()[i];
    EXPECT_EQ(s.Name, rows[i].name);
    EXPECT_EQ(TBaseObject::SettingTypeName(s.ParamType), rows[i].type) << s.Name;
    // The type check catches a default whose text could match but whose kind differs, such as the
    // text "1" in place of the number 1.
    EXPECT_EQ(s.Value.Type(), rows[i].value.Type()) << s.Name;
    EXPECT_EQ(ValueToText(s.Value), ValueToText(rows[i].value)) << s.Name;
    // No declared parameter may be read-only.
    EXPECT_FALSE(s.ReadOnly);
  }
  EXPECT_EQ(driver.FindSetting("InterfaceType")->Description,
            "Тип подключения устройства\r\nДопустимые значения:0 - Parsec Network Interface NI-01 (USB); 1 - "
             "сервер последовательных портов (TCP/IP)");
  EXPECT_EQ(driver.FindSetting("CardNumFormat")->Caption, "Формат строкового представления номера карты");
  EXPECT_EQ(driver.FindSetting("EventRecCount")->Description,
            "Максимальная емкость буфера событий. При достижении, самые старые события будут удаляться. "
            "Если равно 0 - буфер не используется");
  driver.Finalize();
}

TEST(ParsecDriverDeclarations, DeviceInformation) {
  TManagerACParsec driver;
  driver.Initialize();
  const TDeviceInfoStruct& info = driver.DeviceInfo();
  EXPECT_EQ(info.EquipmentType, "AccessController");
  // The model identifier is compared as exact text, case and hyphens included.
  EXPECT_EQ(info.ModelID, "08C885B7-6239-4626-8450-926A67FC8616");
  EXPECT_EQ(info.ModelName, "Orvex-Telmo: Контроллер доступа Parsec NC-5000");
  EXPECT_EQ(info.ProgID, "OrvexEq.ACParsecNC5000");
  EXPECT_TRUE(info.HasSettingsDialog);
  EXPECT_EQ(info.Description, "Драйвер контроллера доступа Parsec NC-5000");
  EXPECT_EQ(info.Revision, 1);
  driver.Finalize();
}

}  // namespace
}  // namespace nc
