/*
 * Maps the driver's own result codes to texts. A fixed table gives the wording for the codes it
 * knows, and a numbered text covers any other code. FillErrorText picks this driver wording or the
 * family's ErrorMessage by whether the code is above kLastCommonCode, and it does so only when the
 * caller has no text yet.
 */
#include "parsec/ParsecErrors.h"

#include "automation/ResultCodes.h"

namespace nc::parsec_err {

namespace {

struct TErrItem {
  std::int32_t Code;
  const char* Text;
};

const TErrItem kErrors[] = {
    {kLibraryNotLoaded, "Ошибка загрузки библиотеки ftd2xx.dll"},
    {kExchangeFailed, "Ошибка обмена с контроллером"},
    {kBadAddress, "Не верный адрес контроллера"},
    {kConfigurationTimeout, "Тайм-аут. Конфигурация контроллера не получена"},
    {kAdapterInUse, "Адаптер NI-01 используется другой программой или другим экземпляром драйвера"},
    {kServerUnreachable, "Нет связи с сервером последовательных портов"},
    {kBadServerAddress, "Неверный адрес или порт сервера последовательных портов (IPAddress, IPPort)"},
};

}  // namespace

std::string NumberedErrorText(std::int32_t code) { return "Ошибка №" + std::to_string(code); }

std::string DriverCodeText(std::int32_t code) {
  // The table is searched in order and the first matching entry wins. A code above kLastCommonCode
  // that is not in the table, e.g. 11501, falls through to the numbered text.
  for (const TErrItem& item : kErrors)
    if (item.Code == code) return item.Text;
  return NumberedErrorText(code);
}

void FillErrorText(std::int32_t code, std::string& error) {
  // A text the caller has already set is kept as it is; only an empty one is filled.
  if (!error.empty()) return;
  error = IsDriverCode(code) ? DriverCodeText(code) : ErrorMessage(code);
}

}  // namespace nc::parsec_err
