/*
 * Tests for TBaseObject dispatch, run through a TestObject that puts a procedure-kind "Touch" at
 * row 10 and a function-kind "GetEvents" at row 11 after ten blank rows. The tests cover name
 * lookup, the ids and flags that Invoke refuses, and the function-kind convention. Under that
 * convention, input, a by-ref output and a timeout go in, a Bool comes back, and a nonzero code
 * fills the output with a code-and-text array. Further tests cover how procedure-kind write-back
 * treats each by-ref type, how handler exceptions turn into code 1001, and when the debug log
 * writes, calls its start hook and switches itself off.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestClocks.h"
#include "automation/DriverError.h"
#include "automation/DispatchObject.h"
#include "automation/ValueText.h"
#include "automation/TextConversion.h"

namespace nc {
namespace {

// A dispatch object with a handful of methods in the layout the device layer uses:
// ten blank rows, then its own.
class TestObject : public TBaseObject {
 public:
  // These counters let tests tell a refused Invoke, which leaves them at zero, from one that
  // reached a handler.
  int procedureCalls = 0;
  int functionCalls = 0;
  Variant lastInput;
  // Records the timeout after Invoke has turned whatever ordinal type it got into a 32-bit
  // integer.
  std::int32_t lastTimeout = 0;
  // Returned by GetEvents: zero gives a True result, while nonzero gives False and an output array
  // holding the code and a text.
  std::int32_t code = 0;
  // While this is empty the output array carries the dispatcher's standard text for the code, as
  // the 1004 case shows.
  std::string errorText;
  Variant output;
  bool throwInFunction = false;
  bool throwInProcedure = false;

  TestObject() {
    // Ten blank rows put Touch at id 10 and GetEvents at id 11, and the tests invoke those ids
    // directly.
    MutableMethods().resize(10);
    AddProcedure("Touch", [this](VariantArray& args, Variant& result) {
      ++procedureCalls;
      if (throwInProcedure) throw DriverError("EConvertError", "плохо");
      // Upper(0) is the last index, so every argument is visited; strings get "!" and I4 values
      // are doubled, which shows the tests which arguments came back changed.
      for (std::int32_t i = 0; i <= args.Upper(0); ++i) {
        if (args.At(i).IsString()) args.At(i) = Variant(args.At(i).ToText() + "!");
        else if (args.At(i).Type() == VarType::I4) args.At(i) = Variant(args.At(i).ToInt32() * 2);
      }
      result = Variant(true);
    });
    // Input, output, timeout and error text come from the three host arguments, and the returned
    // code drives the result and the output array.
    AddFunction("GetEvents", [this](const Variant& in, Variant& out, std::int32_t timeout, std::string& error) {
      ++functionCalls;
      lastInput = in;
      lastTimeout = timeout;
      if (throwInFunction) throw DriverError("сбой обработчика");
      out = output;
      error = errorText;
      return code;
    });
  }
};

// Builds the three function-kind arguments in the order a caller writes them, with the output
// passed by reference to the caller's variable.
std::vector<Variant> Args3(Variant in, Variant* out, Variant timeout) {
  return VariantHostArgs::FromCallerOrder({std::move(in), Variant::ByRef(out, VarType::Variant), std::move(timeout)});
}

TEST(DispatchNames, LookupIgnoresCaseAndTakesTheFirstRow) {
  TestObject object;
  // A match ignores case, and the id is the row index, so GetEvents gives 11.
  EXPECT_EQ(object.GetIDOfName("getevents"), 11);
  EXPECT_EQ(object.GetIDOfName("GETEVENTS"), 11);
  EXPECT_EQ(object.GetIDOfName("GetEvents"), 11);
  EXPECT_EQ(object.GetIDOfName("Get Events"), -1);
  EXPECT_EQ(object.GetIDOfName(""), 0);  // a blank row; invoking it is refused
}

TEST(DispatchInvoke, RefusesWhatNamesNoMethod) {
  TestObject object;
  std::vector<Variant> none;
  VariantHostArgs args(none);
  Variant result;
  // Covers an id past the table, blank rows 0 and 9, a negative id, 12 just past the last row, and
  // a large id.
  for (std::int32_t id : {100000, 0, 9, -1, 12, 5000}) {
    EXPECT_EQ(object.Invoke(id, kDispatchMethod, args, &result, nullptr), hres::kFail) << id;
  }
  // Property-get alone is refused, but combined with the method flag the call runs, as the next
  // lines show.
  EXPECT_EQ(object.Invoke(10, kDispatchPropertyGet, args, &result, nullptr), hres::kFail);
  EXPECT_EQ(object.procedureCalls, 0);
  EXPECT_EQ(object.Invoke(10, kDispatchMethod | kDispatchPropertyGet, args, &result, nullptr), hres::kOk);
  EXPECT_EQ(object.procedureCalls, 1);
}

TEST(DispatchInvoke, FunctionKindSuccessAndFailure) {
  TestObject object;
  Variant out("stale");
  Variant result;
  std::vector<Variant> slots = Args3(Variant("in"), &out, Variant(30));
  VariantHostArgs args(slots);
  ASSERT_EQ(object.Invoke(11, kDispatchMethod, args, &result, nullptr), hres::kOk);
  EXPECT_EQ(result.Type(), VarType::Bool);
  EXPECT_TRUE(result.ToBool());
  EXPECT_TRUE(out.IsEmpty());  // set to empty before the call
  EXPECT_EQ(object.lastTimeout, 30);
  EXPECT_EQ(object.lastInput.ToText(), "in");

  // A nonzero code makes the output an array of the code as I4 and a text, and the result False.
  object.code = 1004;
  ASSERT_EQ(object.Invoke(11, kDispatchMethod, args, &result, nullptr), hres::kOk);
  EXPECT_FALSE(result.ToBool());
  ASSERT_TRUE(out.IsArray());
  EXPECT_EQ(out.Array().At(0).Type(), VarType::I4);
  EXPECT_EQ(out.Array().At(0).ToInt32(), 1004);
  EXPECT_EQ(out.Array().At(1).ToText(), "Ошибка входных параметров команды");

  // The handler's own error text takes the place of the standard one.
  object.errorText = "свой текст";
  object.Invoke(11, kDispatchMethod, args, &result, nullptr);
  EXPECT_EQ(out.Array().At(1).ToText(), "свой текст");
}

TEST(DispatchInvoke, FunctionKindErrorBecomesCode1001) {
  TestObject object;
  // An exception from a function-kind handler does not escape: Invoke still returns kOk and
  // reports code 1001 with the exception's message.
  object.throwInFunction = true;
  Variant out;
  Variant result;
  std::vector<Variant> slots = Args3(Variant(), &out, Variant(0));
  VariantHostArgs args(slots);
  ASSERT_EQ(object.Invoke(11, kDispatchMethod, args, &result, nullptr), hres::kOk);
  EXPECT_FALSE(result.ToBool());
  EXPECT_EQ(out.Array().At(0).ToInt32(), 1001);
  EXPECT_EQ(out.Array().At(1).ToText(), "сбой обработчика");
}

TEST(DispatchInvoke, TimeOutMustBeOrdinal) {
  struct Case { Variant timeout; bool runs; };
  // A string, a double and an empty value are refused with kInvalidArg before the handler runs;
  // Bool and integers of any width are taken.
  const Case cases[] = {
      {Variant("30"), false}, {Variant(2.0), false}, {Variant(), false},
      {Variant(true), true}, {Variant::UI1(5), true}, {Variant::I2(5), true},
      {Variant::UI4(5), true}, {Variant::I8(5), true},
  };
  for (const Case& c : cases) {
    TestObject object;
    Variant out("keep");
    Variant result;
    std::vector<Variant> slots = Args3(Variant("in"), &out, c.timeout);
    VariantHostArgs args(slots);
    const std::int32_t hr = object.Invoke(11, kDispatchMethod, args, &result, nullptr);
    EXPECT_EQ(hr, c.runs ? hres::kOk : hres::kInvalidArg) << ValueToText(c.timeout);
    EXPECT_EQ(object.functionCalls, c.runs ? 1 : 0);
    if (!c.runs) {
      EXPECT_EQ(out.ToText(), "keep");  // the caller's arguments are left as they were
      EXPECT_TRUE(result.IsEmpty());
    }
  }
}

TEST(DispatchInvoke, FunctionKindWithTooFewArgumentsIsInvalid) {
  TestObject object;
  Variant result;
  // Only one argument is given, while the function kind needs all three, so the call is refused
  // before the handler runs.
  std::vector<Variant> slots = VariantHostArgs::FromCallerOrder({Variant("in")});
  VariantHostArgs args(slots);
  EXPECT_EQ(object.Invoke(11, kDispatchMethod, args, &result, nullptr), hres::kInvalidArg);
  EXPECT_EQ(object.functionCalls, 0);
}

TEST(DispatchInvoke, ProcedureKindWritesBackByReferencedType) {
  TestObject object;
  Variant text("abc");
  Variant number(21);
  Variant shortNumber = Variant::I2(4);
  Variant result;
  // Three by-ref arguments of different referenced types are followed by one by-value string.
  std::vector<Variant> slots = VariantHostArgs::FromCallerOrder(
      {Variant::ByRef(&text, VarType::String), Variant::ByRef(&number, VarType::Variant),
       Variant::ByRef(&shortNumber, VarType::I2), Variant("by value")});
  VariantHostArgs args(slots);
  ASSERT_EQ(object.Invoke(10, kDispatchMethod, args, &result, nullptr), hres::kOk);
  EXPECT_EQ(text.ToText(), "abc!");
  // The by-ref Variant held an I4, so Touch doubled 21 to 42 and it was written back.
  EXPECT_EQ(number.ToInt32(), 42);
  // The 16-bit argument reached the handler as a 32-bit integer and goes back as 16 bits.
  EXPECT_EQ(shortNumber.Type(), VarType::I2);
  EXPECT_EQ(shortNumber.ToInt32(), 8);
  // Slot 0 holds the last argument in caller order, so the by-value string changed in the slot
  // array but not in any caller variable.
  EXPECT_EQ(slots[0].ToText(), "by value!");
  EXPECT_TRUE(result.ToBool());
}

TEST(DispatchInvoke, ProcedureErrorBecomesAnException) {
  TestObject object;
  object.throwInProcedure = true;
  Variant text("abc");
  Variant result;
  std::vector<Variant> slots = VariantHostArgs::FromCallerOrder({Variant::ByRef(&text, VarType::String)});
  VariantHostArgs args(slots);
  ExceptionInfo info;
  // A procedure exception becomes kDispException: scode 1001, the message as description and
  // DriverError's first argument as source.
  EXPECT_EQ(object.Invoke(10, kDispatchMethod, args, &result, &info), hres::kDispException);
  EXPECT_EQ(info.scode, 1001);
  EXPECT_EQ(info.description, "плохо");
  EXPECT_EQ(info.source, "EConvertError");
  EXPECT_EQ(text.ToText(), "abc");  // no copy-back
  EXPECT_TRUE(result.IsEmpty());
}

TEST(DispatchInvoke, UnwritableByRefArgumentIsReportedNotThrown) {
  TestObject object;
  // Touch leaves I8 values as they are, yet the by-ref I8 still fails; Invoke reports it through
  // ExceptionInfo with 1001 and the input-parameters text instead of throwing.
  Variant wide = Variant::I8(3);
  Variant result;
  std::vector<Variant> slots = VariantHostArgs::FromCallerOrder({Variant::ByRef(&wide, VarType::I8)});
  VariantHostArgs args(slots);
  ExceptionInfo info;
  EXPECT_EQ(object.Invoke(10, kDispatchMethod, args, &result, &info), hres::kDispException);
  EXPECT_EQ(info.scode, 1001);
  EXPECT_EQ(info.description, "Ошибка входных параметров команды");
}

TEST(DispatchLog, EntriesBeforeAndAfterEveryCall) {
  test::TempFolder folder;
  test::FakeClock clock;
  clock.now = EncodeDateTime(2013, 1, 14, 12, 0, 0);
  TestObject object;
  object.SetDebugLogFolder(folder.Text());
  object.SetDebugLogClock(&clock);
  object.SetDebugLog(true);
  Variant out;
  Variant result;
  // The input is an array holding one I4, which the log shows as "[(1)]".
  std::vector<Variant> slots = Args3(Variant(VariantArray::Of({Variant(1)})), &out, Variant(5));
  VariantHostArgs args(slots);
  object.code = 1004;
  object.Invoke(object.GetIDOfName("GETEVENTS"), kDispatchMethod, args, &result, nullptr);
  const std::string log = test::ReadFileBytes(folder.Root() / "Debug_2013.01.14.log");
  // One entry comes before the call with the input and one after with the result and output; the
  // output's text is written as Windows-1251 bytes.
  EXPECT_EQ(log,
            "2013.01.14 12:00:00.000\t> GetEvents: \tInData: [(1)]\r\n"
            "2013.01.14 12:00:00.000\t< GetEvents: \tResult=False; OutData: [(1004; '"
            "\xCE\xF8\xE8\xE1\xEA\xE0 \xE2\xF5\xEE\xE4\xED\xFB\xF5 \xEF\xE0\xF0\xE0\xEC\xE5\xF2\xF0\xEE\xE2 "
            "\xEA\xEE\xEC\xE0\xED\xE4\xFB')]\r\n");
}

TEST(DispatchLog, OffTouchesNoFileEvenOnFailures) {
  test::TempFolder folder;
  TestObject object;
  object.SetDebugLogFolder(folder.Text());
  object.throwInProcedure = true;
  object.throwInFunction = true;
  Variant out;
  Variant result;
  // The string timeout makes the function-kind call a refusal, while the procedure runs and
  // throws, so both failure paths are covered with the log off.
  std::vector<Variant> slots = Args3(Variant(), &out, Variant("bad"));
  VariantHostArgs args(slots);
  object.Invoke(10, kDispatchMethod, args, &result, nullptr);
  object.Invoke(11, kDispatchMethod, args, &result, nullptr);
  EXPECT_EQ(folder.FileCount(), 0u);
}

class StartCounter : public TestObject {
 public:
  int started = 0;
 protected:
  void DebugLogStarted() override { ++started; }
};

TEST(DispatchLog, SetDebugLogCallsTheHookOnlyWhenSwitchedOn) {
  StartCounter object;
  object.SetDebugLog(false);
  object.SetDebugLog(true);
  object.SetDebugLog(true);
  object.SetDebugLog(false);
  object.SetDebugLog(true);
  // Only the two off-to-on switches call the hook; switching on while already on does not.
  EXPECT_EQ(object.started, 2);
}


// A date far outside the calendar reaches a function-kind handler whether the log is on
// or off; the log shows it as a fixed text.
TEST(DispatchLog, DatesOutsideTheCalendarAreLoggedAsAFixedText) {
  test::TempFolder folder;
  test::FakeClock clock;
  clock.now = EncodeDateTime(2013, 1, 14, 12, 0, 0);
  // The log-off run writes no entry, so the file read after the loop holds entries only from the
  // log-on run.
  for (const bool logOn : {false, true}) {
    TestObject object;
    object.SetDebugLogFolder(folder.Text());
    object.SetDebugLogClock(&clock);
    object.SetDebugLog(logOn);
    Variant out;
    Variant result;
    std::vector<Variant> slots =
        Args3(Variant(VariantArray::Of({Variant::Date(810780786688.0), Variant::Date(9.3e18)})), &out, Variant(5));
    VariantHostArgs args(slots);
    ASSERT_EQ(object.Invoke(11, kDispatchMethod, args, &result, nullptr), hres::kOk) << logOn;
    EXPECT_EQ(object.functionCalls, 1);
    EXPECT_EQ(object.lastInput.Array().At(0).RawDouble(), 810780786688.0);
  }
  const std::string log = Cp1251ToUtf8(test::ReadFileBytes(folder.Root() / "Debug_2013.01.14.log"));
  EXPECT_NE(log.find("> GetEvents: \tInData: [(Неверная дата; Неверная дата)]\r\n"), std::string::npos) << log;
}

// The log is a diagnostic: when its file cannot be written it goes off and the host's
// call runs as if it had been off.
TEST(DispatchLog, AnUnwritableLogSwitchesItselfOffAndTheCallGoesOn) {
  test::TempFolder folder;
  test::FakeClock clock;
  clock.now = EncodeDateTime(2013, 1, 14, 12, 0, 0);
  // A folder in the place of the day's file: the file cannot be opened.
  std::filesystem::create_directory(folder.Root() / "Debug_2013.01.14.log");
  // Both the procedure kind (10) and the function kind (11) must survive a log file that cannot be
  // opened.
  for (const std::int32_t id : {10, 11}) {
    TestObject object;
    object.SetDebugLogFolder(folder.Text());
    object.SetDebugLogClock(&clock);
    object.SetDebugLog(true);
    Variant out;
    Variant result;
    std::vector<Variant> slots = Args3(Variant("in"), &out, Variant(5));
    VariantHostArgs args(slots);
    ExceptionInfo info;
    EXPECT_EQ(object.Invoke(id, kDispatchMethod, args, &result, &info), hres::kOk) << id << " " << info.description;
    EXPECT_EQ(object.procedureCalls + object.functionCalls, 1) << id;
    EXPECT_TRUE(result.ToBool()) << id;
    // After the failed write the object reports its log as off, so later calls skip logging.
    EXPECT_FALSE(object.DebugLogOn()) << id;
  }
}

}  // namespace
}  // namespace nc
