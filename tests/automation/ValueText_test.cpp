/*
 * Tests the diagnostic text helpers. ValueToText writes one value in log form: quoted strings,
 * comma decimals, $-prefixed object identities, and EMPTY and NULL markers. ArrayToText wraps an
 * array in brackets with each row in parentheses. Smaller helpers format versions and contact
 * lines, locate the running module and a common data folder, and read or write array elements. The
 * folder test needs a real built module and, on Windows, its version resource.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <array>
#include <filesystem>
#include <vector>

#include "support/ProjectVersion.h"
#include "automation/ModuleInfo.h"
#include "automation/ValueText.h"
#include "automation/DeviceInfo.h"

namespace nc {
namespace {

// A minimal counted object with a fixed Identity, so its text form in the table below is
// predictable.
class CountedObject final : public RefCountedAutomationObject {
 public:
  Variant CallMethod(const std::string&, std::vector<Variant>&) override { return Variant(); }
  std::uintptr_t Identity() const override { return 0x00AB12CD; }
};

TEST(ValueToText, EveryKind) {
  auto* object = new CountedObject;
  Variant number(7);
  struct Case { Variant value; std::string text; };
  // Strings are quoted, and the pair CR LF becomes a visible backslash and n, while a lone CR or
  // LF stays as it is. Currency holds four decimal places, so 15000 prints as 1,5. An object
  // prints as $ followed by its Identity in eight hex digits. UI1 65 prints as a character, and
  // the remaining kinds listed print as empty text.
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
  // Elements are separated by "; " inside parentheses, and the whole list is wrapped in square
  // brackets.
  EXPECT_EQ(ArrayToText(Variant(VariantArray::Of({Variant(1), Variant(2), Variant("ab")}))), "[(1; 2; 'ab')]");
  EXPECT_EQ(ArrayToText(Variant(VariantArray::Of({Variant(1004), Variant("text")}))), "[(1004; 'text')]");
  EXPECT_EQ(ArrayToText(Variant(VariantArray::Vector(0))), "[()]");

  VariantArray table = VariantArray::Table(3, 2);
  const char* names[] = {"a", "b", "c", "d", "e", "f"};
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col) table.At(col, row) = Variant(names[row * 3 + col]);
  EXPECT_EQ(ArrayToText(Variant(table)), "[(('a'; 'b'; 'c')('d'; 'e'; 'f'))]");

  VariantArray nested = VariantArray::Of({Variant(VariantArray::Of({Variant(1)})), Variant()});
  // A nested array gets its own brackets inside the outer list, while a non-array value prints
  // bare.
  EXPECT_EQ(ArrayToText(Variant(nested)), "[([(1)]; EMPTY)]");
  EXPECT_EQ(ArrayToText(Variant(5)), "5");
}

TEST(DeviceInfoTexts, VersionAndContacts) {
  EXPECT_EQ(VersionText(4, 1, 23), "4.1.23");
  // Each field is written as a label, a tab, the value and CR LF.
  EXPECT_EQ(ContactText("m@x", "w", "1", "addr"), "E-mail:\tm@x\r\nWeb:\tw\r\nТел:\t1\r\nАдрес:\taddr\r\n");
}

TEST(ModuleFolders, PathsEndWithADelimiterAndExist) {
  const std::string module = ModulePath();
  ASSERT_FALSE(module.empty());
  // u8path reads the returned text as UTF-8, so a non-ASCII path still resolves.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(module))) << module;
  const std::string folder = CommonDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\');
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(folder))) << folder;
  // The file version is the project's: as CMake declares it, and on Windows also as the
  // text of the module's version resource, read through the version API on its own.
  const std::array<int, 4> project = test::ProjectVersion();
  const FileVersionInfo version = FileVersion();
  EXPECT_EQ(version.major, project[0]);
  EXPECT_EQ(version.minor, project[1]);
  EXPECT_EQ(version.release, project[2]);
  EXPECT_EQ(version.build, project[3]);
#ifdef _WIN32
  wchar_t path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  std::vector<unsigned char> data(GetFileVersionInfoSizeW(path, &ignored));
  ASSERT_FALSE(data.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(data.size()), data.data()));
  wchar_t* text = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\041904E3\\FileVersion",
                             reinterpret_cast<void**>(&text), &length));
  std::string narrow;
  // Only the low byte of each wide character is kept, which is enough to compare with ASCII text.
  for (UINT i = 0; i < length && text[i] != 0; ++i) narrow += static_cast<char>(text[i]);
  EXPECT_EQ(narrow, NC_PROJECT_VERSION);
#endif
}

TEST(ArrayElements, OutAndIn) {
  Variant array(VariantArray::Of({Variant(1), Variant("two"), Variant(3)}));
  // With the argument 1 the result holds two values, and its [1] is "two", so it runs from the
  // array's first element up to index 1.
  const std::vector<Variant> out = ArrayElementsOut(array, 1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].ToText(), "two");
  // The element is replaced in place by the array's own index, so 3 becomes "three".
  ArrayElementIn(array, 2, Variant("three"));
  EXPECT_EQ(array.Array().At(2).ToText(), "three");
}

}  // namespace
}  // namespace nc
