/*
 * Describes the Parsec controller manager to the host: the settings it exposes with their
 * defaults, and the device info the host reads. Each override runs the TBaseAC version first, then
 * adds or overwrites the Parsec-specific parts.
 */
#include "parsec/te4_ManagerACParsec.h"

#include <string>

namespace nc {

void TManagerACParsec::DeclareSettings() {
  TBaseAC::DeclareSettings();
  // The interface type defaults to 0. The IP address and port default to empty strings and are
  // declared before the base's port and flow settings.
  AddSetting("InterfaceType", ptNumber, Variant(0), false, "Тип подключения",
             "Тип подключения устройства\r\nДопустимые значения:0 - Parsec Network Interface NI-01 (USB);");
  AddSetting("IPAddress", ptString, Variant(std::string()), false, "IP адрес", "IP адрес");
  AddSetting("IPPort", ptString, Variant(std::string()), false, "IP порт", "IP порт");
  DeclarePortSettings();
  DeclareFlowSettings();
  AddSetting("ControllersList", ptString, Variant(std::string()), false, "Список контроллеров",
             "Список контроллеров");
  AddSetting("CardNumFormat", ptNumber, Variant(0), false, "Формат строкового представления номера карты",
             "Формат строкового представления номера карты (0 - шестнадцатеричный, 1 - десятичный)");
  // The event buffer holds 5000 records by default, and the description tells the user that 0
  // turns the buffer off.
  AddSetting("EventRecCount", ptNumber, Variant(5000), false, "Емкость буфера событий",
             "Максимальная емкость буфера событий. При достижении, самые старые события будут удаляться. "
             "Если равно 0 - буфер не используется");
}

void TManagerACParsec::FillDeviceInfo() {
  TBaseAC::FillDeviceInfo();
  TDeviceInfoStruct& info = MutableDeviceInfo();
  const std::string classId = parsec_class::kClassID;
  // The class ID string is 38 characters with its braces. substr(1, 36) skips the opening brace
  // and stops before the closing one.
  info.ModelID = classId.substr(1, 36);
  info.ModelName = "Orvex-Telmo: Контроллер доступа Parsec NC-5000";
  info.ProgID = parsec_class::kProgID;
  info.HasSettingsDialog = true;
  info.Description = "Драйвер контроллера доступа Parsec NC-5000";
}

}  // namespace nc
