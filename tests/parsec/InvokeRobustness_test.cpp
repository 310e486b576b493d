// Whatever the host passes, a call ends in one of the dispatcher's answers: nothing
// escapes Invoke and nothing crashes. Arguments are drawn from a fixed-seed generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/FakeManager.h"
#include "access_control/ControllerList.h"
#include "parsec/ParsecDriver.h"

namespace nc {
namespace {

// Makes reproducible random host values from one mt19937 seed. Arrays (cases 13 to 15) are offered
// only below depth 2, so at most two levels of arrays nest. Elements at depth 2 are always scalars
// or a manager object.
class ValueGenerator {
 public:
  explicit ValueGenerator(unsigned seed) : rng_(seed) {}

  Variant Any(int depth = 0) {
    switch (Pick(depth < 2 ? 16 : 13)) {
      case 0: return Variant();
      case 1: return Variant::Null();
      case 2: return Variant(static_cast<std::int32_t>(rng_()));
      case 3: return Variant::I2(static_cast<std::int16_t>(rng_()));
      case 4: return Variant(std::uniform_real_distribution<double>(-1e6, 1e6)(rng_));
      case 5: return Variant::Date(std::uniform_real_distribution<double>(-700000, 3000000)(rng_));
      case 6: return Variant(Pick(2) == 0);
      case 7: return Variant(Text());
      case 8: return Variant::UI1(static_cast<std::uint8_t>(rng_()));
      case 9: return Variant::I8(static_cast<std::int64_t>(rng_()) << 20);
      case 10: return Variant::Currency(static_cast<std::int64_t>(rng_()));
      case 11: return Variant::Opaque(VarType::Error, 5);
      // An object value, so handlers also meet a non-scalar argument.
      case 12: return Variant(new test::FakeManager);
      case 13: {
        VariantArray a = VariantArray::Vector(Pick(5));
        for (Variant& v : a.Elements()) v = Any(depth + 1);
        return Variant(std::move(a));
      }
      case 14: {
        // A two-dimensional array whose bounds are drawn at random; it may be empty.
        VariantArray a({{Pick(3) - 1, Pick(13)}, {Pick(3) - 1, Pick(4)}});
        for (Variant& v : a.Elements()) v = Any(depth + 1);
        return Variant(std::move(a));
      }
      // A three-element vector led by an array starting with "1", shaped like an identifier list
      // followed by two values.
      default: {
        VariantArray a = VariantArray::Vector(3);
        a.At(0) = Variant(VariantArray::Of({Variant("1"), Variant(Text())}));
        a.At(1) = Any(depth + 1);
        a.At(2) = Any(depth + 1);
        return Variant(std::move(a));
      }
    }
  }

  // Joins 0 to 2 pieces, so the empty text comes up as well. The pieces mix numbers, dates,
  // separators, a settings name and a list-like text.
  std::string Text() {
    static const char* pieces[] = {"", "1", "05", "abc", "$FF", "0x7FFFFFFF", "3000000000", "-1",
                                   "24.03.2013 14:05:09", "31.02.2013", "True", "Вход", ";", "|",
                                   "DebugLogEnabled", "1|A|1|1;2||0|1", "\r\n", " 7"};
    std::string text;
    const int parts = Pick(3);
    for (int i = 0; i < parts; ++i) text += pieces[Pick(static_cast<int>(std::size(pieces)))];
    return text;
  }

  // Returns 0 for n at most 0 instead of dividing by zero.
  int Pick(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<unsigned>(n)); }

 private:
  std::mt19937 rng_;
};

// The settings dialog would wait for an operator; its models are tested on their own.
class DriverWithoutDialog final : public TManagerACParsec {
 public:
  // Returning false skips the dialog, so the loop never blocks.
  bool DeviceShowSettings() override { return false; }
};

TEST(InvokeRobustness, RandomArgumentsNeverEscapeTheDispatcher) {
  DriverWithoutDialog driver;
  driver.Initialize();
  // A fixed seed makes every run draw the same calls, so a failure can be repeated.
  ValueGenerator gen(20131224);
  const std::int32_t answers[] = {hres::kOk, hres::kFail, hres::kInvalidArg, hres::kDispException};
  int ran = 0;
  for (int round = 0; round < 4000; ++round) {
    // Ids run from -2 to 31, which includes ids below zero.
    const std::int32_t id = gen.Pick(34) - 2;
    const int count = gen.Pick(5);
    // The storage is sized once and never grows, so the ByRef pointers into it stay valid while
    // the call runs.
    std::vector<Variant> storage(static_cast<std::size_t>(count));
    std::vector<Variant> slots;
    for (Variant& s : storage) {
      s = gen.Any();
      // Some arguments by reference, to a slot of a random referenced kind.
      if (gen.Pick(3) == 0) {
        const VarType kinds[] = {VarType::Variant, VarType::String, VarType::I4, VarType::I2, VarType::Bool,
                                 VarType::Date, VarType::UI1, VarType::I8, VarType::R8};
        slots.push_back(Variant::ByRef(&s, kinds[gen.Pick(static_cast<int>(std::size(kinds)))]));
      } else {
        slots.push_back(s);
      }
    }
    VariantHostArgs args(slots);
    Variant result;
    ExceptionInfo info;
    // Flags take every value from 0 to 3.
    const std::uint16_t flags = static_cast<std::uint16_t>(gen.Pick(4));
    std::int32_t hr = 0;
    ASSERT_NO_THROW(hr = driver.Invoke(id, flags, args, &result, &info)) << "DISPID " << id;
    EXPECT_NE(std::find(std::begin(answers), std::end(answers), hr), std::end(answers)) << hr;
    if (hr == hres::kDispException) {
      // Every exception answer carries code 1001 in scode.
      EXPECT_EQ(info.scode, 1001);
    }
    ran += hr == hres::kOk;
    // Keep the debug log off: a random SetSettings may switch it on for the next Enable.
    driver.SetSettingValue("DebugLogEnabled", Variant(false));
  }
  // At least 100 of the 4000 rounds must succeed, proving that calls reach handlers rather than
  // failing early.
  EXPECT_GT(ran, 100);  // the generator does reach the handlers
  driver.Finalize();
}

// Any text must load without throwing. Saving that list and loading the saved text must give back
// the same count, ids, names and readers.
TEST(ControllerListRobustness, AnyTextLoadsAndSavedListsReadBackTheSame) {
  ValueGenerator gen(7);
  for (int round = 0; round < 3000; ++round) {
    TACList list;
    ASSERT_NO_THROW(list.LoadFromText(gen.Text()));
    TACList again;
    again.LoadFromText(list.SaveToText());
    ASSERT_EQ(again.Count(), list.Count());
    for (std::size_t i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(again.Items(i).ID, list.Items(i).ID);
      EXPECT_EQ(again.Items(i).Name, list.Items(i).Name);
      EXPECT_EQ(again.Items(i).ReaderIn, list.Items(i).ReaderIn);
      EXPECT_EQ(again.Items(i).ReaderOut, list.Items(i).ReaderOut);
    }
  }
}

}  // namespace
}  // namespace nc
