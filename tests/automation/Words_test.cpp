/*
 * Tests the word helpers, which split text at any of the given delimiter characters, and the table
 * that maps result codes to message texts.
 */
#include <gtest/gtest.h>

#include "automation/Words.h"
#include "automation/ResultCodes.h"

namespace nc {
namespace {

TEST(WordHelpers, SemicolonSeparatedText) {
  // Empty words are not counted, so "a;;b;c" has three words, with b second at 1-based position 4.
  // A word number past the end gives position 0 and empty text.
  const std::string text = "a;;b;c";
  EXPECT_EQ(WordTotal(text, ";"), 3u);
  EXPECT_EQ(WordAt(2, text, ";"), "b");
  EXPECT_EQ(WordPos(2, text, ";"), 4u);
  EXPECT_EQ(WordPos(4, text, ";"), 0u);
  EXPECT_EQ(WordAt(4, text, ";"), "");
  EXPECT_EQ(WordTotal(";;", ";"), 0u);
  EXPECT_EQ(WordTotal("", ";"), 0u);
  EXPECT_EQ(WordAt(1, " x|y ", "| "), "x");
  EXPECT_EQ(WordTotal(" x|y ", "| "), 2u);
}

TEST(ErrorMessages, StandardTable) {
  struct Case { std::int32_t code; const char* text; };
  // Unlisted codes, negative ones included, give the unknown-error text, and several codes share
  // one text.
  const Case cases[] = {
      {0, "Нет ошибок"},
      {201, "Операция отменена пользователем"},
      {1003, "Команда не поддерживаеся устройством"},
      {1004, "Ошибка входных параметров команды"},
      {1005, "Устройство не найдено"},
      {1013, "Устройство не найдено"},
      {2001, "Буфер данных пуст"},
      {8001, "Буфер данных пуст"},
      {3002, "Длительнсть смены превысила 24 часа. Необходимо снять Z-отчет"},
      {3011, "Неизвестная ошибка"},
      {-1, "Неизвестная ошибка"},
      {11503, "Неизвестная ошибка"},
      {11001, "Список контроллеров пуст"},
      {7001, "Вес не стабилен"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorMessage(c.code), c.text) << c.code;
  // A custom text, when given, replaces the table entry even for a known code.
  EXPECT_EQ(ErrorMessage(0, "своё"), "своё");
  EXPECT_EQ(ErrorMessage(1004, "своё"), "своё");
}

}  // namespace
}  // namespace nc
