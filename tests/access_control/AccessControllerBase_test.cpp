/*
 * Tests the host-facing method layer of TBaseAC through a recording subclass. Each test calls a
 * method by name with input data, a by-reference output and a timeout. It then checks the boolean
 * result, the error code and message in the output array, and what reached the driver operations.
 * Operations fall back to the base class unless implement is set. Parameter checks run before any
 * driver call, so a rejected call leaves lastOperation empty.
 */
#include <gtest/gtest.h>

#include "access_control/AccessControllerBase.h"
#include "automation/ValueText.h"

namespace nc {
namespace {

// Records what reached the driver operations.
class RecordingAC : public TBaseAC {
 public:
  std::string lastOperation;
  TStringList lastList;
  // No test sends -99, so reading 1 or 3 here proves the mode came through.
  std::int32_t lastMode = -99;
  std::vector<TDateTime> lastDates;
  TDateTime lastFrom = 0, lastTo = 0;
  std::int32_t lastTimeout = 0;
  // When false, each operation that checks it returns the base answer, which the tests expect to
  // be code 1003.
  bool implement = false;
  TCtrlParamsArray controllers;
  std::vector<TCtrlEvent> events;

  std::int32_t DoGetControllers(TCtrlParamsArray& result, std::int32_t t, std::string& e) override {
    lastOperation = "GetControllers";
    lastTimeout = t;
    if (!implement) return TBaseAC::DoGetControllers(result, t, e);
    result = controllers;
    return 0;
  }
  std::int32_t DoUploadCards(const TStringList& list, std::int32_t mode, const Variant& table, std::int32_t t,
                             std::string& e) override {
    lastOperation = "UploadCards";
    lastList = list;
    lastMode = mode;
    lastTimeout = t;
    return TBaseAC::DoUploadCards(list, mode, table, t, e);
  }
  std::int32_t DoUploadHolidays(const TStringList& list, std::int32_t mode, const std::vector<TDateTime>& dates,
                                std::int32_t t, std::string& e) override {
    lastOperation = "UploadHolidays";
    lastList = list;
    lastMode = mode;
    lastDates = dates;
    return TBaseAC::DoUploadHolidays(list, mode, dates, t, e);
  }
  std::int32_t DoGetEvents(const TStringList& list, TDateTime from, TDateTime to, TCtrlEvents& out, std::int32_t t,
                           std::string& e) override {
    lastOperation = "GetEvents";
    lastList = list;
    lastFrom = from;
    lastTo = to;
    if (!implement) return TBaseAC::DoGetEvents(list, from, to, out, t, e);
    for (const TCtrlEvent& ev : events) out.Add() = ev;
    return 0;
  }
  std::int32_t DoSetDateTime(const TStringList& list, TDateTime value, std::int32_t t, std::string& e) override {
    lastOperation = "SetDateTime";
    lastFrom = value;
    return TBaseAC::DoSetDateTime(list, value, t, e);
  }
  std::int32_t DoGetStatus(const TStringList& list, Variant& result, std::int32_t t, std::string& e) override {
    lastOperation = "GetStatus";
    if (!implement) return TBaseAC::DoGetStatus(list, result, t, e);
    result = Variant("status");
    return 0;
  }
};

class AccessController : public ::testing::Test {
 protected:
  // Each test runs between Initialize and Finalize on its own fixture object.
  void SetUp() override { ac.Initialize(); }
  void TearDown() override { ac.Finalize(); }

  // Calls a host method; returns its result and leaves the output data in out.
  bool Call(const std::string& method, const Variant& in, std::int32_t timeout = 7) {
    out = Variant();
    // The order the host methods expect: input data, the output by reference, then the timeout.
    // out is reset first so that a result from an earlier call cannot pass a check.
    std::vector<Variant> args{in, Variant::ByRef(&out, VarType::Variant), Variant(timeout)};
    Variant result;
    EXPECT_EQ(ac.InvokeByName(method, args, &result), hres::kOk);
    return result.ToBool();
  }
  // Element 0 of the output array carries the error code; an output that is not an array counts as
  // 0.
  std::int32_t ErrorCode() const { return out.IsArray() ? out.Array().At(0).ToInt32() : 0; }

  static Variant Params(std::initializer_list<Variant> items) { return Variant(VariantArray::Of(items)); }
  static Variant Ids(std::initializer_list<Variant> items) { return Variant(VariantArray::Of(items)); }

  RecordingAC ac;
  Variant out;
};

TEST_F(AccessController, MethodsFollowTheStandardOnes) {
  const char* names[] = {"GetControllers", "UploadTimeProfiles", "UploadHolidays", "UploadCards", "SetMode",
                         "GetEvents",      "DeleteEvents",       "GetStatus",      "GetDateTime", "SetDateTime"};
  // Dispatch ids run 20 to 29 in the listed order; UploadCards, for example, is fourth and gets
  // 23.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ac.GetIDOfName(names[i]), 20 + i);
  Variant info;
  std::vector<Variant> args{Variant(), Variant::ByRef(&info, VarType::Variant), Variant(0)};
  Variant result;
  // GetDeviceInfo also returns its data by reference; element 0 names the device type.
  ac.InvokeByName("GetDeviceInfo", args, &result);
  EXPECT_EQ(info.Array().At(0).ToText(), "AccessController");
}

TEST_F(AccessController, EveryDriverOperationAnswersNotSupported) {
  const Variant date = Variant::Date(EncodeDateTime(2013, 1, 1));
  const Variant table(VariantArray::Table(4, 0));
  struct Case { const char* method; Variant in; };
  // Every input here passes the parameter checks, so each call reaches the driver and gets its
  // base answer.
  const Case cases[] = {
      {"GetControllers", Variant()},
      {"UploadTimeProfiles", Params({Variant(0), Ids({}), table})},
      {"UploadHolidays", Params({Variant(0), Ids({}), Ids({})})},
      {"UploadCards", Params({Variant(0), Ids({}), table})},
      {"SetMode", Params({Ids({}), Variant(1)})},
      {"GetEvents", Params({Ids({}), date, date})},
      {"DeleteEvents", Params({Ids({}), date, date})},
      {"GetStatus", Params({Ids({})})},
      {"GetDateTime", Variant()},
      {"SetDateTime", Params({Ids({}), date})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Call(c.method, c.in)) << c.method;
    EXPECT_EQ(ErrorCode(), 1003) << c.method;
    // Element 1 holds the message text, the same for every method.
    EXPECT_EQ(out.Array().At(1).ToText(), "Команда не поддерживаеся устройством");
  }
}

TEST_F(AccessController, BadParametersGive1004WithoutCallingTheDriver) {
  const Variant date = Variant::Date(1.0);
  const Variant table(VariantArray::Table(4, 1));
  struct Case { const char* method; Variant in; };
  // Each case breaks one parameter rule of its method: a missing element, an element that is not
  // an array, or an element of the wrong type.
  const Case cases[] = {
      {"UploadCards", Variant("not an array")},
      {"UploadCards", Params({Variant(0), Ids({})})},                     // table missing
      {"UploadCards", Params({Variant(0), Ids({}), Variant(1)})},         // table not an array
      {"UploadCards", Params({Variant("0"), Ids({}), table})},            // mode not ordinal
      {"UploadCards", Params({Variant(0), Variant("1"), table})},         // controllers not an array
      {"UploadTimeProfiles", Params({Variant(1.5), Ids({}), table})},
      {"UploadHolidays", Params({Variant(0), Ids({})})},
      {"SetMode", Params({Ids({})})},
      {"GetEvents", Params({Ids({}), Variant("01.01.2013"), date})},     // dates as text
      {"GetEvents", Params({Ids({}), date, Variant(2.0)})},              // a double is not a Date
      {"GetEvents", Params({Variant("1"), date, date})},
      {"DeleteEvents", Params({Ids({}), date, Variant("x")})},
      {"GetStatus", Params({Variant(5)})},
      {"GetStatus", Variant()},
      {"SetDateTime", Params({Ids({}), Variant("not a date")})},
      {"SetDateTime", Params({Variant(1), date})},
      // Date values outside 1 January 100 .. 31 December 9999 are no dates.
      {"GetEvents", Params({Ids({}), Variant::Date(810780786688.0), date})},
      {"DeleteEvents", Params({Ids({}), date, Variant::Date(-657435.0)})},
      {"SetDateTime", Params({Ids({}), Variant::Date(2958466.0)})},
      {"SetDateTime", Params({Ids({}), Variant(1e19)})},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that any driver call the case makes shows up.
    ac.lastOperation.clear();
    EXPECT_FALSE(Call(c.method, c.in)) << c.method << " " << ArrayToText(c.in);
    EXPECT_EQ(ErrorCode(), 1004) << c.method << " " << ArrayToText(c.in);
    EXPECT_EQ(ac.lastOperation, "") << c.method;
  }
}

TEST_F(AccessController, ArgumentsAreUnpackedForTheDriver) {
  // A one-byte mode is taken as a number, and the ids keep their text form, so 07 stays 07 rather
  // than becoming 7.
  Call("UploadCards", Params({Variant::UI1(1), Ids({Variant(3), Variant("07")}), Variant(VariantArray::Table(4, 0))}), 55);
  EXPECT_EQ(ac.lastOperation, "UploadCards");
  EXPECT_EQ(ac.lastList, (TStringList{"3", "07"}));
  EXPECT_EQ(ac.lastMode, 1);
  EXPECT_EQ(ac.lastTimeout, 55);

  const TDateTime d1 = EncodeDateTime(2013, 5, 1), d2 = EncodeDateTime(2013, 5, 9);
  // Here a controller list that is not an array reaches the driver as an empty list. Date text in
  // the dates list is parsed, so 09.05.2013 gives d2.
  Call("UploadHolidays", Params({Variant(0), Variant("no list"), Ids({Variant::Date(d1), Variant("09.05.2013")})}));
  EXPECT_TRUE(ac.lastList.empty());
  EXPECT_EQ(ac.lastDates, (std::vector<TDateTime>{d1, d2}));

  // SetDateTime also takes text that parses to a date and time.
  Call("SetDateTime", Params({Ids({}), Variant("24.03.2013 14:05:09")}));
  EXPECT_DOUBLE_EQ(ac.lastFrom, EncodeDateTime(2013, 3, 24, 14, 5, 9));
}

TEST_F(AccessController, EmptyResultsAreEmptyTablesInsideOneElement) {
  ac.implement = true;
  // Even with no controllers the output is an array of one element (upper bound 0), holding a
  // table of 4 columns and 0 rows.
  ASSERT_TRUE(Call("GetControllers", Variant()));
  ASSERT_EQ(out.Array().Upper(0), 0);
  const VariantArray& controllers = out.Array().At(0).Array();
  EXPECT_EQ(controllers.DimCount(), 2u);
  EXPECT_EQ(controllers.Dims()[0].count, 4);
  EXPECT_EQ(controllers.Dims()[1].count, 0);

  const Variant date = Variant::Date(1.0);
  ASSERT_TRUE(Call("GetEvents", Params({Ids({}), date, date})));
  const VariantArray& events = out.Array().At(0).Array();
  EXPECT_EQ(events.Dims()[0].count, 5);
  EXPECT_EQ(events.Dims()[1].count, 0);
}

TEST_F(AccessController, ResultsArePackedColumnFirst) {
  ac.implement = true;
  ac.controllers = {{"3", "Проходная", true, false}, {"7", "Склад", false, true}};
  ASSERT_TRUE(Call("GetControllers", Variant()));
  const VariantArray& table = out.Array().At(0).Array();
  // At(column, row): column 0, row 1 is the id of the second controller, 7.
  EXPECT_EQ(table.At(0, 1).ToText(), "7");
  EXPECT_EQ(table.At(1, 0).ToText(), "Проходная");
  // Flag columns keep the Bool type rather than a number.
  EXPECT_EQ(table.At(2, 0).Type(), VarType::Bool);
  EXPECT_TRUE(table.At(2, 0).ToBool());
  EXPECT_TRUE(table.At(3, 1).ToBool());

  const TDateTime when = EncodeDateTime(2013, 1, 14, 10, 0, 0);
  ac.events = {{"5", when, "Entrance", "0000ABCD", "Нормальный вход"}};
  const Variant date = Variant::Date(1.0);
  // From and to reach the driver as given, so Date 2.0 arrives as 2.0.
  ASSERT_TRUE(Call("GetEvents", Params({Ids({Variant(5)}), date, Variant::Date(2.0)})));
  EXPECT_EQ(ac.lastList, (TStringList{"5"}));
  EXPECT_DOUBLE_EQ(ac.lastTo, 2.0);
  const VariantArray& events = out.Array().At(0).Array();
  EXPECT_EQ(events.At(0, 0).ToText(), "5");
  // The time column has the Date type, so the host gets a date and not a number.
  EXPECT_EQ(events.At(1, 0).Type(), VarType::Date);
  EXPECT_DOUBLE_EQ(events.At(1, 0).ToDate(), when);
  EXPECT_EQ(events.At(2, 0).ToText(), "Entrance");
  EXPECT_EQ(events.At(3, 0).ToText(), "0000ABCD");
  EXPECT_EQ(events.At(4, 0).ToText(), "Нормальный вход");

  // A status result is passed through as element 0 itself, not wrapped in a table.
  ASSERT_TRUE(Call("GetStatus", Params({Ids({Variant(1)})})));
  EXPECT_EQ(out.Array().At(0).ToText(), "status");
}

TEST_F(AccessController, ADecimalModeIsANumber) {
  // lo 30 with scale 1 stands for 30 / 10^1 = 3, which the driver receives as mode 3.
  DecimalValue three;
  three.lo = 30;
  three.scale = 1;
  Call("UploadHolidays", Params({Variant::Decimal(three), Ids({}), Ids({})}));
  EXPECT_EQ(ac.lastOperation, "UploadHolidays");
  EXPECT_EQ(ac.lastMode, 3);
}

TEST_F(AccessController, GetDateTimeIsNeverSupported) {
  ac.implement = true;
  // Valid input or not, every call gets the not-supported answer, even with implement set.
  for (const Variant& in : {Variant(), Params({Ids({})}), Variant("x")}) {
    EXPECT_FALSE(Call("GetDateTime", in));
    EXPECT_EQ(ErrorCode(), 1003);
  }
}

TEST_F(AccessController, ConversionErrorsInsideAHandlerBecome1001) {
  // A mode given as text passes the SetMode parameter check but fails conversion inside the
  // handler, giving 1001.
  EXPECT_FALSE(Call("SetMode", Params({Ids({}), Variant("abc")})));
  EXPECT_EQ(ErrorCode(), 1001);
  // 31.02.2013 is no calendar date, and Date 9.3e18 lies past the date range, so both fail while
  // the holiday list is converted.
  EXPECT_FALSE(Call("UploadHolidays", Params({Variant(0), Ids({}), Ids({Variant("31.02.2013")})})));
  EXPECT_EQ(ErrorCode(), 1001);
  EXPECT_FALSE(Call("UploadHolidays", Params({Variant(0), Ids({}), Ids({Variant::Date(9.3e18)})})));
  EXPECT_EQ(ErrorCode(), 1001);
  // The failing conversions stop the call before the driver operation is reached.
  EXPECT_NE(ac.lastOperation, "UploadHolidays");
}

}  // namespace
}  // namespace nc
