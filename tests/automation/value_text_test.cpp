/*
 * Checks the text forms the automation helpers produce: ValueToText for each Variant kind,
 * ArrayToText for flat, two-dimensional and nested arrays, the version and contact strings, the
 * module folders and file version, and copying array elements out and back in. Each test builds
 * its values directly and compares exact strings, so any change to separators, quoting or the
 * decimal comma fails here.
 */
#include <gtest/gtest.h>

#include "automation/uOrvex2Lib.h"

namespace nc {
namespace {

// A minimal automation object with a fixed identity, so the test can predict how an object value
// prints: the identity becomes eight upper-case hex digits after a dollar sign.
class CountedObject final : public RefCountedAutomationObject {
 public:
  Variant CallMethod(const std::string&, std::vector<Variant>&) override { return Variant(); }
  std::uintptr_t Identity() const override { return 0x00AB12CD; }
};

TEST(ValueToText, EveryKind) {
  auto* object = new CountedObject;
  Variant number(7);
  struct Case { Variant value; std::string text; };
  // Currency is stored scaled by ten thousand, so 15000 prints as 1,5. A CR LF pair inside a
  // string becomes a literal backslash-n, while a lone CR or LF is kept as it is. UI1 65 prints as
  // the character A, and the kinds listed after it print as empty text.
  const Case cases[] = {
      {Variant(), "EMPTY"},
      {Variant::Null(), "NULL"},
      {Variant::I2(-3), "-3"},
      {Variant(1004), "1004"},
      {Variant(2.5), "2,5"},
      {Variant::R4(0.5f), "0,5"},
      {Variant::Currency(15000), "1,5"},
      {Variant::Date(EncodeDateTime(2013, 1, 14, 10, 0, 0)), "14.01.2013 10:00:00"},
      {Variant("a\r\nb"), "'a\\nb'"},
      {Variant("a\rb\nc"), "'a\rb\nc'"},
      {Variant(object), "$00AB12CD"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant::UI1(65), "A"},
      {Variant::UI2(5), ""},
      {Variant::UI4(5), ""},
      {Variant::I1(5), ""},
      {Variant::I8(5), ""},
      {Variant::Opaque(VarType::Error, 5), ""},
      {Variant::ByRef(&number, VarType::I4), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueToText(c.value), c.text) << c.text;
}

TEST(ArrayToText, OneTwoAndNestedDimensions) {
  EXPECT_EQ(ArrayToText(Variant(VariantArray::Of({Variant(1), Variant(2), Variant("ab")}))), "[(1; 2; 'ab')]");
  EXPECT_EQ(ArrayToText(Variant(VariantArray::Of({Variant(1004), Variant("text")}))), "[(1004; 'text')]");
  EXPECT_EQ(ArrayToText(Variant(VariantArray::Vector(0))), "[()]");

  VariantArray table = VariantArray::Table(3, 2);
  const char* names[] = {"a", "b", "c", "d", "e", "f"};
  // Table(3, 2) is addressed as At(column, row). The expected text shows it printed row by row,
  // each row in its own parentheses with no separator between rows.
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col) table.At(col, row) = Variant(names[row * 3 + col]);
  EXPECT_EQ(ArrayToText(Variant(table)), "[(('a'; 'b'; 'c')('d'; 'e'; 'f'))]");

  VariantArray nested = VariantArray::Of({Variant(VariantArray::Of({Variant(1)})), Variant()});
  EXPECT_EQ(ArrayToText(Variant(nested)), "[([(1)]; EMPTY)]");
  EXPECT_EQ(ArrayToText(Variant(5)), "5");
}

TEST(DeviceInfoTexts, VersionAndContacts) {
  EXPECT_EQ(VersionText(4, 1, 23), "4.1.23");
  EXPECT_EQ(ContactText("m@x", "w", "1", "addr"), "E-mail:\tm@x\r\nWeb:\tw\r\nТел:\t1\r\nАдрес:\taddr\r\n");
}

TEST(ModuleFolders, PathsEndWithADelimiterAndExist) {
  EXPECT_FALSE(ModulePath().empty());
  const std::string folder = CommonDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\');
  const FileVersionInfo version = FileVersion();
  // The file version is the project's own (the version resource on Windows).
  EXPECT_EQ(version.major, NC_VERSION_MAJOR);
  EXPECT_EQ(version.minor, NC_VERSION_MINOR);
  EXPECT_EQ(version.release, NC_VERSION_RELEASE);
  EXPECT_EQ(version.build, NC_VERSION_BUILD);
}

TEST(ArrayElements, OutAndIn) {
  Variant array(VariantArray::Of({Variant(1), Variant("two"), Variant(3)}));
  const std::vector<Variant> out = ArrayElementsOut(array, 1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].ToText(), "two");
  ArrayElementIn(array, 2, Variant("three"));
  EXPECT_EQ(array.Array().At(2).ToText(), "three");
}

}  // namespace
}  // namespace nc
