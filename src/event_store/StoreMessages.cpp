#include "event_store/StoreMessages.h"

#include "automation/DriverError.h"

namespace nc {

namespace {

// Order follows TStoreRes.
const std::string kTexts[] = {
    // The two blanks at the end belong to the text; the cause follows them.
    "Ошибка создания таблицы:  ",
    "Не удалось открыть файл таблицы событий",
    "Ошибка чтения файла таблицы событий",
    "Ошибка записи файла таблицы событий",
    "Таблица событий занята другим процессом",
    "Таблица событий повреждена",
    "Не удалось создать папку таблицы событий",
    "Не удалось переименовать повреждённую таблицу событий",
};

static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<std::size_t>(TStoreRes::Count),
              "one text for every message");

}  // namespace

const std::string& StoreRes(TStoreRes id) { return kTexts[static_cast<std::size_t>(id)]; }

void RaiseStoreError(TStoreRes id, const std::string& detail) {
  throw DriverError(detail.empty() ? StoreRes(id) : StoreRes(id) + ": " + detail);
}

}  // namespace nc
