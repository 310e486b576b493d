// The program's Russian texts for the Parsec driver, kept in one table so that a
// translation touches one file only.
#pragma once

#include <string>

namespace nc {

enum class TParsecRes {
  // Event descriptions.
  EvReaderHacked,
  EvCaseOpened,
  EvDoorSensorBroken,
  EvAlarmSensorBroken,
  EvAlarmSensorShorted,
  EvInternalReaderHacked,
  EvControllerOff,
  EvDeniedBlocked,
  EvDeniedNoKey,
  EvDeniedGuardMode,
  EvDeniedTimeProfile,
  EvMainsOff,
  EvBatteryLow,
  EvEntrance,
  EvExit,
  Count
};

// UTF-8 text of a resource.
const std::string& ParsecRes(TParsecRes id);

// The driver's other texts: its parameters, its device information and what it tells
// the host and the debug log. The texts of its result codes are in ParsecErrors.
namespace parsec_text {

constexpr char kInterfaceTypeCaption[] = "Тип подключения";
constexpr char kInterfaceTypeDescription[] =
    "Тип подключения устройства\r\nДопустимые значения:0 - Parsec Network Interface NI-01 (USB); 1 - "
    "сервер последовательных портов (TCP/IP)";
constexpr char kIPAddressCaption[] = "IP адрес";
constexpr char kIPPortCaption[] = "IP порт";
constexpr char kControllersListCaption[] = "Список контроллеров";
constexpr char kCardNumFormatCaption[] = "Формат строкового представления номера карты";
constexpr char kCardNumFormatDescription[] =
    "Формат строкового представления номера карты (0 - шестнадцатеричный, 1 - десятичный)";
constexpr char kEventRecCountCaption[] = "Емкость буфера событий";
constexpr char kEventRecCountDescription[] =
    "Максимальная емкость буфера событий. При достижении, самые старые события будут удаляться. "
    "Если равно 0 - буфер не используется";

constexpr char kModelName[] = "Orvex-Telmo: Контроллер доступа Parsec NC-5000";
constexpr char kDriverDescription[] = "Драйвер контроллера доступа Parsec NC-5000";

constexpr char kNoDeviceFolder[] =
    "Не задана папка устройства (DevicesFolder и идентификатор устройства): буфер событий негде хранить";
constexpr char kTableNotTwoDimensional[] = "Таблица должна быть двумерным массивом";
constexpr char kHolidaysNotOneDimensional[] = "Список праздников должен быть одномерным массивом";
constexpr char kSkippedEntries[] = "пропущены записи без адреса контроллера 0..126: ";
constexpr char kReplyRefused[] = "Ответ контроллера отклонён";
constexpr char kLateReply[] = "Ответ контроллера пришёл с опозданием";
constexpr char kBufferSetAsideBefore[] = "Буфер событий повреждён, он отложен как ";
constexpr char kBufferSetAsideAfter[] = " и начат новый";
// An event the host was never told of, as the event log keeps it.
constexpr char kUndeliveredEvent[] = "Событие не передано учётной системе";
constexpr char kControllerWord[] = "контроллер ";
constexpr char kCardWord[] = "карта ";
constexpr char kUndeliveredCount[] = "не передано событий с начала работы: ";
// "Сервер HOST:PORT ..." and "Нет связи с сервером HOST:PORT".
constexpr char kServerWord[] = "Сервер ";
constexpr char kServerInUse[] = " используется другой программой или другим экземпляром драйвера";
constexpr char kNoLinkToServer[] = "Нет связи с сервером ";
// The line as "CheckHealth" names it on the USB adapter.
constexpr char kUsbLineName[] = "Линия NI-01";

}  // namespace parsec_text

}  // namespace nc
