/*
 * Checks the readers that turn host tables into controller rows for cards, time profiles and
 * holidays. Tables are built as Table(columns, rows) and filled through At(column, row). A table
 * of the wrong shape throws DriverError. A card number that is no number only returns
 * kBadParameters, and the remaining rows are still read.
 */
#include <gtest/gtest.h>

#include "automation/DriverError.h"
#include "automation/ResultCodes.h"
#include "parsec/HostTables.h"

namespace nc {
namespace {

// A card's two values as the host hands them: a one-column table.
Variant Values(std::int32_t first, std::int32_t second) {
  // One column, two rows: row 0 is value 1, row 1 is value 2.
  VariantArray values = VariantArray::Table(1, 2);
  values.At(0, 0) = Variant(first);
  values.At(0, 1) = Variant(second);
  return Variant(std::move(values));
}

TEST(HostTables, CardRowsCarryNumberValuesAndGuardFlag) {
  VariantArray table = VariantArray::Table(4, 2);
  table.At(0, 0) = Variant("305419896");  // 0x12345678
  // 0x101 keeps only its low byte, so Value1 is 0x01.
  table.At(1, 0) = Values(0x101, 7);      // only the low byte reaches the controller
  // A true guard flag in column 3 adds 0x04 to the base 0x80, giving 0x84. Column 2 is left empty
  // and affects nothing.
  table.At(3, 0) = Variant(true);
  table.At(0, 1) = Variant("1");
  table.At(1, 1) = Values(2, 3);
  table.At(3, 1) = Variant(false);
  std::vector<TCardRow> rows;
  ASSERT_EQ(ReadCardRows(Variant(std::move(table)), rows), err::kOk);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Card, 0x12345678u);
  EXPECT_EQ(rows[0].Value1, 0x01);
  EXPECT_EQ(rows[0].Value2, 7);
  EXPECT_EQ(rows[0].Flags, 0x84);
  EXPECT_EQ(rows[1].Card, 1u);
  EXPECT_EQ(rows[1].Flags, 0x80);
}

TEST(HostTables, ACardNumberThatIsNoNumberIsABadParameterAndTheOtherRowsAreStillRead) {
  VariantArray table = VariantArray::Table(4, 2);
  table.At(0, 0) = Variant("card");
  table.At(1, 0) = Values(1, 1);
  table.At(0, 1) = Variant("5");
  table.At(1, 1) = Values(1, 1);
  std::vector<TCardRow> rows;
  // The bad row does not stop reading, so both rows come back and row 1 still carries card 5.
  EXPECT_EQ(ReadCardRows(Variant(std::move(table)), rows), err::kBadParameters);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Card, 5u);
}

TEST(HostTables, TablesOfAnyOtherShapeAreRefused) {
  std::vector<TCardRow> cards;
  std::vector<TTimeProfileRow> profiles;
  std::vector<TDateTime> dates;
  const Variant oneDimensional(VariantArray::Of({Variant(1), Variant(2)}));
  EXPECT_THROW(ReadCardRows(oneDimensional, cards), DriverError);
  EXPECT_THROW(ReadTimeProfileRows(oneDimensional, profiles), DriverError);
  // The holiday reader wants a plain list of dates and refuses a two-dimensional table.
  EXPECT_THROW(ReadHolidayRows(Variant(VariantArray::Table(2, 2)), dates), DriverError);
  // A card whose values are no table.
  VariantArray table = VariantArray::Table(4, 1);
  table.At(0, 0) = Variant("1");
  table.At(1, 0) = Variant(3);
  EXPECT_THROW(ReadCardRows(Variant(std::move(table)), cards), DriverError);
}

TEST(HostTables, ProfileDaysBecomeTheControllersMask) {
  struct Case {
    std::vector<int> days;  // 1..7 checked
    std::uint8_t mask;      // worked out by hand: bit n for day n, day 7 in bit 0, bit 7 always
  };
  // Worked examples: day 6 sets bit 6, giving 0x40|0x80 = 0xC0. Day 7 maps to bit 0, giving 0x81.
  // All seven days fill the byte, giving 0xFF.
  const Case cases[] = {{{}, 0x80}, {{1}, 0x82}, {{6}, 0xC0}, {{7}, 0x81}, {{1, 2, 3, 4, 5, 6, 7}, 0xFF}};
  for (const Case& c : cases) {
    VariantArray table = VariantArray::Table(12, 1);
    // 259 is 0x103, and only its low byte 3 becomes the profile.
    table.At(0, 0) = Variant("259");  // profile 3 in the low byte
    for (int day = 1; day <= 7; ++day) table.At(day, 0) = Variant(false);
    for (int day : c.days) table.At(day, 0) = Variant(true);
    // Times sit on 1899-12-30, so only the fraction of the day remains: 8:00 gives 8/24. Columns 9
    // and 10 stay empty and are not checked.
    table.At(8, 0) = Variant::Date(EncodeDateTime(1899, 12, 30, 8, 0));
    table.At(11, 0) = Variant::Date(EncodeDateTime(1899, 12, 30, 17, 30));
    std::vector<TTimeProfileRow> rows;
    ReadTimeProfileRows(Variant(std::move(table)), rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Profile, 3);
    EXPECT_EQ(rows[0].DayMask, c.mask) << c.days.size();
    EXPECT_DOUBLE_EQ(rows[0].T1, 8.0 / 24);
    EXPECT_DOUBLE_EQ(rows[0].T4, 17.5 / 24);
  }
}

TEST(HostTables, HolidaysAreTheArraysDatesInOrder) {
  const TDateTime first = EncodeDateTime(2026, 1, 1), second = EncodeDateTime(2026, 1, 7);
  std::vector<TDateTime> dates;
  // Dates come back in array order.
  ReadHolidayRows(Variant(VariantArray::Of({Variant::Date(first), Variant::Date(second)})), dates);
  EXPECT_EQ(dates, (std::vector<TDateTime>{first, second}));
}

}  // namespace
}  // namespace nc
