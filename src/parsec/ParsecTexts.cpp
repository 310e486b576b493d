/*
 * Holds the Russian event texts in a table indexed by the TParsecRes value. A compile-time check
 * keeps the table and the enum the same length.
 */
#include "parsec/ParsecTexts.h"

namespace nc {

namespace {

// Order follows TParsecRes.
const std::string kTexts[] = {
    "Взлом считывателя",
    "Вскрыт корпус контроллера",
    "Обрыв датчика двери",
    "Обрыв охранного датчика",
    "КЗ цепи охранного датчика",
    "Взлом внутреннего считывателя",
    "Контроллер выключен",
    "Нет доступа по блокировке",
    "Нет ключа в БД контроллера",
    "Нет доступа - режим охраны",
    "Нет доступа временной профиль",
    "Выключено сетевое питание",
    "Разряжен аккумулятор",
    "Нормальный вход",
    "Нормальный выход",
};

// Only a count mismatch is caught here; entries must also stay in enum order.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<size_t>(TParsecRes::Count),
              "one text for every resource");

}  // namespace

// id must be below Count, since the index is used as given.
const std::string& ParsecRes(TParsecRes id) { return kTexts[static_cast<size_t>(id)]; }

}  // namespace nc
