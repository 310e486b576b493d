/*
 * Tests the settings table kept by TBaseObject. AddSetting registers a named row or updates an
 * existing one. Typed getters and SetSettingValue find rows by name without regard to case.
 * SettingsArray exports all rows as a one-element array wrapping a 7-column table, which
 * ApplySettingsArray reads back. Each test builds a fresh object, adds rows, and checks the result
 * through Settings() or the exported table.
 */
#include <gtest/gtest.h>

#include "automation/ValueText.h"
#include "automation/DriverError.h"
#include "automation/DispatchObject.h"

namespace nc {
namespace {

TEST(SettingsTable, AddingAnExistingNameUpdatesValueDefaultFlagAndDescriptionOnly) {
  TBaseObject object;
  object.AddSetting("PortNumber", ptNumber, Variant(1), false, "Номер порта", "first");
  // The name differs only in case, so this call updates the first row instead of adding one. The
  // checks below show that the name, type and caption stay from the first call, while value,
  // default, read-only flag and description come from the second.
  object.AddSetting("portnumber", ptString, Variant(7), true, "другое", "second");
  ASSERT_EQ(object.Settings().size(), 1u);
  const TSettingStruct& row = object.Settings()[0];
  EXPECT_EQ(row.Name, "PortNumber");
  EXPECT_EQ(row.Value.ToInt32(), 7);
  // The default is 7 too, not 1, because an update overwrites the default along with the current
  // value.
  EXPECT_EQ(row.DefaultValue.ToInt32(), 7);
  EXPECT_EQ(row.ParamType, ptNumber);
  EXPECT_EQ(row.Caption, "Номер порта");
  EXPECT_TRUE(row.ReadOnly);
  EXPECT_EQ(row.Description, "second");
}

TEST(SettingsTable, GettersConvertAndMissingNamesGiveEmptyValues) {
  TBaseObject object;
  // Count is stored as the text "5" and GetSettingInt converts it. Text that is not a number, or a
  // Null value, makes a getter throw instead of returning 0.
  object.AddSetting("Count", ptNumber, Variant("5"), false, "", "");
  object.AddSetting("Flag", ptBoolean, Variant(true), false, "", "");
  object.AddSetting("Word", ptString, Variant("abc"), false, "", "");
  object.AddSetting("Nothing", ptString, Variant::Null(), false, "", "");
  EXPECT_EQ(object.GetSettingInt("count"), 5);
  EXPECT_TRUE(object.GetSettingBool("FLAG"));
  EXPECT_EQ(object.GetSettingStr("word"), "abc");
  // A missing name is not an error: each getter returns its type's empty value.
  EXPECT_EQ(object.GetSettingInt("absent"), 0);
  EXPECT_FALSE(object.GetSettingBool("absent"));
  EXPECT_EQ(object.GetSettingStr("absent"), "");
  EXPECT_TRUE(object.GetSettingValue("absent").IsEmpty());
  EXPECT_THROW(object.GetSettingInt("Word"), DriverError);
  EXPECT_THROW(object.GetSettingStr("Nothing"), DriverError);
  EXPECT_THROW(object.GetSettingInt("Nothing"), DriverError);

  object.SetSettingValue("COUNT", Variant(9));
  EXPECT_EQ(object.GetSettingInt("Count"), 9);
  // Passing true reads the default, which stays "5" because SetSettingValue changed only the
  // current value.
  EXPECT_EQ(object.GetSettingValue("Count", true).ToText(), "5");
  // Setting an unknown name adds no row, so the count stays at four.
  object.SetSettingValue("absent", Variant(1));
  EXPECT_EQ(object.Settings().size(), 4u);
}

TEST(SettingsArray, LayoutAndTypeNames) {
  TBaseObject object;
  object.AddSetting("A", ptNumber, Variant(1), false, "cA", "dA");
  object.AddSetting("B", ptString, Variant("x"), true, "cB", "dB");
  object.AddSetting("C", ptDate, Variant::Date(2.0), false, "cC", "dC");
  object.AddSetting("D", ptBoolean, Variant(false), false, "cD", "dD");
  // Type 9 has no name, so its type column below holds empty text.
  object.AddSetting("E", 9, Variant(), false, "cE", "dE");
  const Variant data = object.SettingsArray();
  ASSERT_TRUE(data.IsArray());
  // The table's first index picks the column (0 to 6) and the second picks the row (0 to 4 for
  // five settings).
  ASSERT_EQ(data.Array().DimCount(), 1u);
  EXPECT_EQ(data.Array().Upper(0), 0);
  const VariantArray& table = data.Array().At(0).Array();
  ASSERT_EQ(table.DimCount(), 2u);
  EXPECT_EQ(table.Upper(0), 6);
  EXPECT_EQ(table.Upper(1), 4);
  const char* typeNames[] = {"Number", "String", "Date", "Boolean", ""};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(table.At(2, i).ToText(), typeNames[i]);
  // Row B traced across its columns: 0 is the name, 1 the value, 3 the default, 4 the read-only
  // flag as a Boolean, 5 the caption and 6 the description.
  EXPECT_EQ(table.At(0, 1).ToText(), "B");
  EXPECT_EQ(table.At(1, 1).ToText(), "x");
  EXPECT_EQ(table.At(3, 1).ToText(), "x");
  EXPECT_EQ(table.At(4, 1).Type(), VarType::Bool);
  EXPECT_TRUE(table.At(4, 1).ToBool());
  EXPECT_EQ(table.At(5, 1).ToText(), "cB");
  EXPECT_EQ(table.At(6, 1).ToText(), "dB");
  EXPECT_EQ(table.At(1, 2).Type(), VarType::Date);
}

TEST(SettingsArray, ApplyMatchesNamesWithoutCaseAndSkipsUnknownRows) {
  TBaseObject object;
  object.AddSetting("PortNumber", ptNumber, Variant(1), true, "", "");
  object.AddSetting("Baud", ptNumber, Variant(9600), false, "", "");
  // Seven columns by two rows; only the name and value columns are filled.
  VariantArray table = VariantArray::Table(7, 2);
  table.At(0, 0) = Variant("PORTNUMBER");
  table.At(1, 0) = Variant(3);
  table.At(0, 1) = Variant("Unknown");
  table.At(1, 1) = Variant(5);
  object.ApplySettingsArray(Variant(VariantArray::Of({Variant(table)})));
  EXPECT_EQ(object.GetSettingInt("PortNumber"), 3);  // read-only is not enforced
  // Baud has no row in the table, so it keeps its value, and the Unknown row is skipped rather
  // than added.
  EXPECT_EQ(object.GetSettingInt("Baud"), 9600);
  EXPECT_EQ(object.Settings().size(), 2u);

  // An element that is not an array, or an array with only one dimension, is refused.
  EXPECT_THROW(object.ApplySettingsArray(Variant(VariantArray::Of({Variant(5)}))), DriverError);
  EXPECT_THROW(object.ApplySettingsArray(Variant(VariantArray::Of({Variant(VariantArray::Vector(2))}))),
               DriverError);
}

TEST(SettingsArray, RoundTripChangesNothing) {
  TBaseObject object;
  object.AddSetting("A", ptNumber, Variant(1), false, "", "");
  object.AddSetting("B", ptString, Variant("текст"), false, "", "");
  object.SetSettingValue("A", Variant(5));
  const Variant before = object.SettingsArray();
  object.ApplySettingsArray(before);
  // Comparing the text forms checks every cell, including the changed value 5 and the non-ASCII
  // text.
  EXPECT_EQ(ArrayToText(object.SettingsArray()), ArrayToText(before));
}

}  // namespace
}  // namespace nc
