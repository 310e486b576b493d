/*
 * Tests the Variant value type and the helpers it rests on. Covered are conversions to text,
 * integer, Boolean, date, currency and decimal with their range checks, plus VariantArray bounds
 * and indexing. Also covered are by-reference stores, counted object references, integer and hex
 * parsing, control escaping, code pages and the date calendar. Most tests are tables of a value
 * and its expected outcome, where a refusal is a DriverError. Texts use a comma as the decimal
 * separator and dd.mm.yyyy dates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "automation/DriverError.h"
#include "automation/Variant.h"
#include "automation/ValueText.h"
#include "automation/TextConversion.h"

namespace nc {
namespace {

TEST(VariantConversion, TextOfScalarsFollowsModuleFormats) {
  struct Case { Variant value; const char* text; };
  // Doubles print with up to 15 significant digits and switch to exponent form at large or tiny
  // magnitudes, as in 1E20 and 1E-6. A date whose time is zero omits the time, and 0.5, which has
  // no date part, shows only 12:00:00.
  const Case cases[] = {
      {Variant(), ""},
      {Variant(42), "42"},
      {Variant(-7), "-7"},
      {Variant(2.5), "2,5"},
      {Variant(0.1), "0,1"},
      {Variant(1e20), "1E20"},
      {Variant(0.000001), "1E-6"},
      {Variant(1.0 / 3.0), "0,333333333333333"},
      {Variant::Currency(123450), "12,345"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant::Date(EncodeDateTime(2013, 1, 14, 9, 5, 7)), "14.01.2013 09:05:07"},
      {Variant::Date(EncodeDateTime(2013, 1, 14)), "14.01.2013"},
      {Variant::Date(0.5), "12:00:00"},
      {Variant::UI4(4000000000u), "4000000000"},
      {Variant("текст"), "текст"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToText(), c.text);
}

TEST(VariantConversion, IntegerFromTextFollowsTheDriverRule) {
  // Leading spaces are skipped, and $ or 0x marks hex. Text with a decimal comma is parsed as a
  // number and then rounded.
  EXPECT_EQ(Variant("5").ToInt32(), 5);
  EXPECT_EQ(Variant(" -12").ToInt32(), -12);
  EXPECT_EQ(Variant("$FF").ToInt32(), 255);
  EXPECT_EQ(Variant("0x10").ToInt32(), 16);
  EXPECT_EQ(Variant("2,5").ToInt32(), 2);  // rounds half to even
  EXPECT_EQ(Variant(3.5).ToInt32(), 4);
  // True converts to -1, not 1.
  EXPECT_EQ(Variant(true).ToInt32(), -1);
  EXPECT_EQ(Variant().ToInt32(), 0);
  EXPECT_THROW(Variant("abc").ToInt32(), DriverError);
  EXPECT_THROW(Variant::Null().ToInt32(), DriverError);
  // 5e10 is outside the 32-bit range, so it throws instead of wrapping.
  EXPECT_THROW(Variant(5e10).ToInt32(), DriverError);
}

TEST(VariantConversion, BooleanAndDate) {
  EXPECT_TRUE(Variant("True").ToBool());
  EXPECT_TRUE(Variant("true").ToBool());
  // Text "0" is false and any non-zero number is true, but a word other than true or false, in any
  // case, throws.
  EXPECT_FALSE(Variant("0").ToBool());
  EXPECT_TRUE(Variant(2).ToBool());
  EXPECT_THROW(Variant("yes").ToBool(), DriverError);
  EXPECT_DOUBLE_EQ(Variant("24.03.2013 14:05:09").ToDate(), EncodeDateTime(2013, 3, 24, 14, 5, 9));
  EXPECT_DOUBLE_EQ(Variant("24.03.2013").ToDate(), EncodeDateTime(2013, 3, 24));
  // 31 February is refused rather than rolled into March, and a Boolean has no date form.
  EXPECT_THROW(Variant("31.02.2013").ToDate(), DriverError);
  EXPECT_THROW(Variant(true).ToDate(), DriverError);
}

TEST(VariantConversion, ArraysAreNotScalars) {
  const Variant array(VariantArray::Of({Variant(1)}));
  // Every scalar conversion of an array throws, though TypeWord still reports a type code.
  EXPECT_THROW(array.ToText(), DriverError);
  EXPECT_THROW(array.ToInt32(), DriverError);
  EXPECT_EQ(array.TypeWord(), 0x200C);
}

TEST(VariantConversion, ConvertToChecksRanges) {
  // ConvertTo keeps the value but checks that it fits: 300 fits I2, but 70000 does not fit I2 and
  // -1 does not fit UI1. True becomes -1, and currency scales by 10000, so 2.25 becomes 22500.
  EXPECT_EQ(Variant(300).ConvertTo(VarType::I2).RawInt(), 300);
  EXPECT_THROW(Variant(70000).ConvertTo(VarType::I2), DriverError);
  EXPECT_THROW(Variant(-1).ConvertTo(VarType::UI1), DriverError);
  EXPECT_EQ(Variant("7").ConvertTo(VarType::UI1).RawInt(), 7);
  EXPECT_EQ(Variant(1).ConvertTo(VarType::Bool).RawInt(), -1);
  EXPECT_EQ(Variant(2.25).ConvertTo(VarType::Currency).RawInt(), 22500);
}

TEST(VariantValueSemantics, CopiesOfArraysAreIndependent) {
  Variant a(VariantArray::Of({Variant(1), Variant("x")}));
  // Copying a Variant copies its array, so changing an element of b leaves a untouched.
  Variant b = a;
  b.Array().At(0) = Variant(99);
  EXPECT_EQ(a.Array().At(0).ToInt32(), 1);
  EXPECT_EQ(b.Array().At(0).ToInt32(), 99);
}

TEST(VariantArrayIndexing, BoundsAndOrder) {
  // Each pair is a lower bound and an element count: {1,3} gives 1..3 and {-1,2} gives -1..0.
  VariantArray table({{1, 3}, {-1, 2}});
  EXPECT_EQ(table.Lower(0), 1);
  EXPECT_EQ(table.Upper(0), 3);
  EXPECT_EQ(table.Lower(1), -1);
  EXPECT_EQ(table.Upper(1), 0);
  table.At(2, 0) = Variant(5);
  // The first index runs fastest: [2,0] is element (2-1) + (0+1)*3.
  EXPECT_EQ(table.Elements()[4].ToInt32(), 5);
  // Index 0 lies below the first lower bound of 1, and a single index is refused for a
  // two-dimensional array.
  EXPECT_THROW(table.At(0, 0), DriverError);
  EXPECT_THROW(table.At(1), DriverError);
}

TEST(VariantByRef, StoreThroughConvertsToTheReferencedType) {
  Variant text("old");
  Variant ref = Variant::ByRef(&text, VarType::String);
  // StoreThrough converts to the referenced type, so the integer 12 lands as the string "12".
  ref.StoreThrough(Variant(12));
  EXPECT_TRUE(text.IsString());
  EXPECT_EQ(text.ToText(), "12");

  Variant slot(5);
  Variant inner = Variant::ByRef(&slot, VarType::Variant);
  Variant outer = Variant::ByRef(&inner, VarType::Variant);
  // A Variant reference to another reference is followed all the way: slot gets the value, and
  // inner stays a reference.
  outer.StoreThrough(Variant("new"));
  EXPECT_EQ(slot.ToText(), "new");
  EXPECT_TRUE(inner.IsByRef());

  Variant number(0);
  Variant unsupported = Variant::ByRef(&number, VarType::I8);
  // An I8 target cannot be stored into, so the store throws.
  EXPECT_THROW(unsupported.StoreThrough(Variant(1)), DriverError);
}

TEST(IntegerParsing, DecimalRangeAndHexWrap) {
  struct Case { const char* text; bool ok; std::int32_t value; };
  // Decimal text must fit int32 exactly, while hex ($, x, 0X) may use all 32 bits and wraps to a
  // negative value. Nine hex digits, trailing spaces, stray letters, empty text and a lone $ fail,
  // while leading spaces and + pass.
  const Case cases[] = {
      {"0", true, 0}, {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"3000000000", false, 0}, {"$B2D05E00", true, static_cast<std::int32_t>(0xB2D05E00u)},
      {"x1f", true, 31}, {"0X1F", true, 31}, {"$100000000", false, 0}, {"", false, 0},
      {"12a", false, 0}, {"  7", true, 7}, {"+7", true, 7}, {"7 ", false, 0}, {"$", false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t value = 0;
    EXPECT_EQ(TryParseInt32(c.text, value), c.ok) << c.text;
    // The value is compared only on success, since a failed parse promises nothing about it.
    if (c.ok) EXPECT_EQ(value, c.value) << c.text;
  }
}

// 2^21 x 2^21 x 2^22 elements wrap a 64-bit count to 0: such bounds are refused, not
// taken for an empty array that every index then reads past.
TEST(VariantArrays, BoundsWhoseElementCountOverflowsAreRefused) {
  EXPECT_THROW(VariantArray({{0, 1 << 21}, {0, 1 << 21}, {0, 1 << 22}}), DriverError);
  EXPECT_THROW(VariantArray({{0, 65536}, {0, 65536}, {0, 65536}, {0, 65536}}), DriverError);
  // A zero-length dimension makes the count 0 without overflow, however large the other dimension
  // is.
  EXPECT_EQ(VariantArray({{0, 0}, {0, 1 << 30}}).Elements().size(), 0u);
  // Counts multiply regardless of lower bounds: 3 x 4 = 12.
  EXPECT_EQ(VariantArray({{5, 3}, {-2, 4}}).Elements().size(), 12u);
}

TEST(EscapeControls, ControlCharactersBecomeHexAndTheRestStays) {
  EXPECT_EQ(EscapeControls("plain текст;|"), "plain текст;|");
  // Control bytes, from 0x00 to 0x1F and also 0x7F, become \xHH with upper-case digits, while
  // UTF-8 letters and punctuation pass through.
  EXPECT_EQ(EscapeControls("a\r\nb\tc"), "a\\x0D\\x0Ab\\x09c");
  EXPECT_EQ(EscapeControls(std::string("\0\x1F\x7F", 3)), "\\x00\\x1F\\x7F");
}

TEST(HexPairs, BothCasesHighDigitFirstAndNothingOnError) {
  struct Case { const char* text; bool ok; const char* bytes; std::size_t size; };
  // Each pair of hex digits, in either case, gives one byte with the high digit first. An odd
  // length, a non-hex character, spaces or a sign make the whole decode fail.
  const Case cases[] = {
      {"", true, "", 0},           {"00ff", true, "\x00\xFF", 2}, {"A5b6", true, "\xA5\xB6", 2},
      {"7F80", true, "\x7F\x80", 2}, {"abc", false, "", 0},       {"0g", false, "", 0},
      {"1 2 ", false, "", 0},      {"-1", false, "", 0},
  };
  for (const Case& c : cases) {
    // bytes starts non-empty to show that a failure clears it and a success replaces its contents
    // rather than appending.
    std::string bytes = "left over";
    EXPECT_EQ(DecodeHexPairs(c.text, bytes), c.ok) << c.text;
    EXPECT_EQ(bytes, std::string(c.bytes, c.size)) << c.text;
  }
}

TEST(CodePages, RussianRoundTripsThroughBothCodePages) {
  const std::string text = "Нормальный вход Ёё №";
  // The Russian text, Ё and № included, survives a round trip through either code page, while a
  // character neither page holds becomes ?.
  EXPECT_EQ(Cp1251ToUtf8(Utf8ToCp1251(text)), text);
  EXPECT_EQ(Cp866ToUtf8(Utf8ToCp866(text)), text);
  EXPECT_EQ(Utf8ToCp1251("А"), "\xC0");
  EXPECT_EQ(Utf8ToCp866("А"), "\x80");
  EXPECT_EQ(Utf8ToCp1251("日"), "?");
  // The comparison ignores letter case, Latin or Cyrillic, but not spaces.
  EXPECT_TRUE(SameTextAnsi("GetEvents", "GETEVENTS"));
  EXPECT_TRUE(SameTextAnsi("Список", "СПИСОК"));
  EXPECT_FALSE(SameTextAnsi("Get Events", "GetEvents"));
}

TEST(DateTimeCalendar, EncodeDecodeAndWeekday) {
  // Day 0 is 30 December 1899, so 1 January 1900 is day 2.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1), 2.0);
  const TDateTime t = EncodeDateTime(2013, 3, 24, 14, 5, 9, 250);
  const DateTimeParts p = DecodeDateTime(t);
  EXPECT_EQ(p.year, 2013);
  EXPECT_EQ(p.month, 3);
  EXPECT_EQ(p.day, 24);
  EXPECT_EQ(p.hour, 14);
  EXPECT_EQ(p.minute, 5);
  EXPECT_EQ(p.second, 9);
  EXPECT_EQ(p.millisecond, 250);
  EXPECT_EQ(DayOfWeek(t), 0);  // a Sunday
  // In the format, mm after yyyy is the month and nn is the minutes.
  EXPECT_EQ(FormatDateTime("yyyymmddhhnnss", t), "20130324140509");
  // 29 February is accepted only in a leap year.
  EXPECT_THROW(EncodeDateTime(2013, 2, 29), DriverError);
  EXPECT_NO_THROW(EncodeDateTime(2012, 2, 29));
  // Before day 0 the time still counts forward, so day 29 at 06:00 decodes unchanged.
  const DateTimeParts before = DecodeDateTime(EncodeDateTime(1899, 12, 29, 6));
  EXPECT_EQ(before.day, 29);
  EXPECT_EQ(before.hour, 6);
}


// Automation dates run from 1 January 100 (-657434) to 31 December 9999 (2958465); the
// fraction counts forward from midnight on both sides of 30 December 1899.
TEST(DateRange, EveryValueIsEitherADateOrRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double value; const char* text; };  // text null: no date
  // Values at both ends of the range format and convert back. Anything outside the range, anything
  // non-finite, or anything whose parts overflow makes ToText, ToDate and ConvertTo throw, while
  // ValueToText shows a fixed error text instead.
  const Case cases[] = {
      {-657434.0, "01.01.0100"},
      {-657434.5, "01.01.0100 12:00:00"},
      {2958465.0, "31.12.9999"},
      {2958465.0 + 86399.0 / 86400.0, "31.12.9999 23:59:59"},
      {-657435.0, nullptr},
      {-657435.0 + 1e-9, nullptr},  // its time rounds to the midnight that ends 31.12.0099
      {2958466.0 - 1e-9, nullptr},  // rounds to 01.01.10000
      {2958466.0, nullptr},
      {810780786688.0, nullptr},    // the year no longer fits an int
      {9.3e18, nullptr},
      {-9.3e18, nullptr},
      {1e300, nullptr},
      {nan, nullptr},
      {inf, nullptr},
      {-inf, nullptr},
  };
  for (const Case& c : cases) {
    const Variant date = Variant::Date(c.value);
    if (c.text) {
      EXPECT_EQ(date.ToText(), c.text) << c.value;
      EXPECT_EQ(ValueToText(date), c.text) << c.value;
      // ToDate must return the stored double exactly, not a re-encoded one.
      EXPECT_EQ(date.ToDate(), c.value);
    } else {
      EXPECT_THROW(date.ToText(), DriverError) << c.value;
      EXPECT_THROW(date.ToDate(), DriverError) << c.value;
      EXPECT_THROW(date.ConvertTo(VarType::Date), DriverError) << c.value;
      EXPECT_THROW(Variant(c.value).ToDate(), DriverError) << c.value;
      EXPECT_EQ(ValueToText(date), "Неверная дата") << c.value;
    }
  }
}

TEST(ArrayBounds, BothEndsOfThe32BitRange) {
  // With zero elements at INT32_MIN, Upper is one below the lower bound, so the check widens it to
  // 64 bits.
  const VariantArray emptyAtMin({{INT32_MIN, 0}});
  EXPECT_EQ(emptyAtMin.Lower(0), INT32_MIN);
  EXPECT_EQ(static_cast<std::int64_t>(emptyAtMin.Upper(0)), std::int64_t{INT32_MIN} - 1);
  EXPECT_EQ(ArrayToText(Variant(emptyAtMin)), "[()]");

  VariantArray atMax({{INT32_MAX - 1, 2}});
  EXPECT_EQ(static_cast<std::int64_t>(atMax.Upper(0)), std::int64_t{INT32_MAX});
  // The last element sits at INT32_MAX, and unwritten elements print as EMPTY.
  atMax.At(INT32_MAX) = Variant(7);
  EXPECT_EQ(ArrayToText(Variant(atMax)), "[(EMPTY; 7)]");

  VariantArray table({{INT32_MAX, 1}, {INT32_MIN, 2}});
  // Row INT32_MIN + 1 is the second of two rows, so 'b' prints in the second group.
  table.At(INT32_MAX, INT32_MIN + 1) = Variant("b");
  EXPECT_EQ(ArrayToText(Variant(table)), "[((EMPTY)('b'))]");
}


// Builds a decimal from a 96-bit magnitude split into hi and lo, a scale giving the number of
// decimal places, and a sign.
DecimalValue Dec(std::uint32_t hi, std::uint64_t lo, std::uint8_t scale, bool negative = false) {
  DecimalValue d;
  d.hi = hi;
  d.lo = lo;
  d.scale = scale;
  d.negative = negative;
  return d;
}

TEST(DecimalValues, TextIsExact) {
  struct Case { DecimalValue value; const char* text; };
  // 12345678 at scale 4 reads 1234,5678. Trailing zeros are dropped, so 150 at scale 2 is 1,5, and
  // negative zero prints as 0.
  const Case cases[] = {
      {Dec(0, 12345678, 4), "1234,5678"},
      {Dec(0, 1, 1, true), "-0,1"},
      {Dec(0, 150, 2), "1,5"},
      {Dec(0, 100, 2), "1"},
      {Dec(0, 0, 3, true), "0"},
      {Dec(0, 1, 28), "0,0000000000000000000000000001"},
      {Dec(0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 0), "79228162514264337593543950335"},  // 2^96 - 1
      {Dec(0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 28, true), "-7,9228162514264337593543950335"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Variant::Decimal(c.value).ToText(), c.text);
    DecimalValue back;
    // Parsing the printed text and printing it again must give the same text.
    ASSERT_TRUE(TryTextToDecimal(c.text, back)) << c.text;
    EXPECT_EQ(DecimalToText(back), c.text);
  }
}

TEST(DecimalValues, IntegersAndCurrencyRoundHalfToEven) {
  struct Case { DecimalValue value; std::int64_t integer; std::int64_t currency; };
  // Integers round half to even: 2,5 gives 2, 3,5 gives 4 and -2,5 gives -2, while 2,5000000001 is
  // above half and gives 3. Currency keeps four decimals, scaled by 10000.
  const Case cases[] = {
      {Dec(0, 25, 1), 2, 25000},
      {Dec(0, 35, 1), 4, 35000},
      {Dec(0, 25, 1, true), -2, -25000},
      {Dec(0, 25000000001ull, 10), 3, 25000},
      {Dec(0, 123456, 5), 1, 12346},  // 1,23456: the currency keeps 4 digits, 12345,6 rounds up
      {Dec(0, 5, 5), 0, 0},           // 0,00005: half, to the even 0
      {Dec(0, 15, 5), 0, 2},          // 0,00015: half, to the even 2
      {Dec(0, 0x8000000000000000ull, 0, true), INT64_MIN, 0},
  };
  for (const Case& c : cases) {
    const Variant v = Variant::Decimal(c.value);
    EXPECT_EQ(v.ToInt64(), c.integer) << v.ToText();
    // Currency is skipped for INT64_MIN because its scaled value cannot fit; that refusal is
    // checked below.
    if (c.integer != INT64_MIN) EXPECT_EQ(v.ToCurrency(), c.currency) << v.ToText();
  }
  EXPECT_EQ(Variant::Decimal(Dec(0, 25, 1)).ToInt32(), 2);
  // The same magnitude is INT64_MIN when negative, but positive it exceeds INT64_MAX.
  EXPECT_THROW(Variant::Decimal(Dec(0, 0x8000000000000000ull, 0)).ToInt64(), DriverError);  // 2^63
  // With hi set to 1 the magnitude is at least 2^64, far beyond int32.
  EXPECT_THROW(Variant::Decimal(Dec(1, 0, 0)).ToInt32(), DriverError);
  EXPECT_THROW(Variant::Decimal(Dec(0, 0x8000000000000000ull, 0, true)).ToCurrency(), DriverError);
  EXPECT_DOUBLE_EQ(Variant::Decimal(Dec(0, 12345678, 4)).ToDouble(), 1234.5678);
  EXPECT_TRUE(Variant::Decimal(Dec(0, 1, 28)).ToBool());
  EXPECT_FALSE(Variant::Decimal(Dec(0, 0, 2, true)).ToBool());
}

TEST(DecimalValues, OtherKindsConvertToDecimal) {
  struct Case { Variant value; const char* text; };  // text null: refused
  const Case cases[] = {
      {Variant(2.5), "2,5"},
      {Variant(0.1), "0,1"},
      {Variant(1e20), "100000000000000000000"},
      {Variant(1e-30), "0"},
      {Variant::Currency(123450), "12,345"},
      {Variant(-7), "-7"},
      {Variant::UI8(18446744073709551615ull), "18446744073709551615"},
      {Variant(true), "-1"},
      {Variant(), "0"},
      {Variant("1234,5678"), "1234,5678"},
      {Variant(" -0.5 "), "-0,5"},
      {Variant("1e3"), "1000"},
      {Variant("0,00000000000000000000000000015"), "0,0000000000000000000000000002"},
      {Variant("79228162514264337593543950336"), nullptr},  // 2^96
      {Variant("abc"), nullptr},
      {Variant(1e30), nullptr},
      {Variant(std::numeric_limits<double>::quiet_NaN()), nullptr},
      {Variant::Null(), nullptr},
  };
  for (const Case& c : cases) {
    if (c.text) {
      EXPECT_EQ(c.value.ConvertTo(VarType::Decimal).ToText(), c.text) << ValueToText(c.value);
    } else {
      EXPECT_THROW(c.value.ConvertTo(VarType::Decimal), DriverError) << ValueToText(c.value);
    }
  }
  Variant slot = Variant::Decimal(Dec(0, 1, 0));
  // The Decimal target converts the text before storing, so slot stays a decimal.
  Variant::ByRef(&slot, VarType::Decimal).StoreThrough(Variant("3,25"));
  EXPECT_EQ(slot.Type(), VarType::Decimal);
  EXPECT_EQ(slot.ToText(), "3,25");
}

// Counts its references, as a host's object would.
class CountedObject final : public IAutomationObject {
 public:
  // Counts AddRef minus Release, and the test expects it back at 0 once every Variant is gone.
  int refs = 0;
  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  Variant CallMethod(const std::string&, std::vector<Variant>&) override { return Variant(); }
};

TEST(UnknownValues, HoldCountedReferences) {
  CountedObject object;
  {
    // Unknown takes one reference, and each copy takes another.
    const Variant unknown = Variant::Unknown(&object);
    EXPECT_EQ(object.refs, 1);
    Variant copy = unknown;
    EXPECT_EQ(object.refs, 2);
    EXPECT_EQ(copy.Type(), VarType::Unknown);
    EXPECT_EQ(copy.Object(), &object);
    Variant slot;
    // Storing a dispatch value through an Unknown reference adds a reference, and storing Empty
    // releases it and leaves a null object.
    Variant::ByRef(&slot, VarType::Unknown).StoreThrough(Variant(&object));  // a dispatch value
    EXPECT_EQ(slot.Type(), VarType::Unknown);
    EXPECT_EQ(object.refs, 3);
    Variant::ByRef(&slot, VarType::Unknown).StoreThrough(Variant());
    EXPECT_EQ(slot.Object(), nullptr);
    EXPECT_EQ(object.refs, 2);
    // An integer has no Unknown form.
    EXPECT_THROW(Variant(5).ConvertTo(VarType::Unknown), DriverError);
  }
  EXPECT_EQ(object.refs, 0);
}

}  // namespace
}  // namespace nc
