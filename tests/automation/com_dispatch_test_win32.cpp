// The dispatch object driven through real IDispatch calls, with argument lists built by
// the system's own oleaut32.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "automation/ComObject.h"
#include "automation/DriverError.h"
#include "automation/OleBridge.h"

namespace nc {
namespace {

// A TBaseObject whose handlers record what they received and how often they ran, so each test can
// check arguments, call counts and results after a real IDispatch call.
class TestObject : public TBaseObject {
 public:
  VarType seenType = VarType::Empty;
  int calls = 0;
  std::int32_t code = 0;
  bool fail = false;
  Variant seenInput;

  TestObject() {
    MutableMethods().resize(10);
    AddProcedure("Change", [this](VariantArray& args, Variant& result) {
      ++calls;
      // The throw comes before any argument is touched, so by-reference inputs keep their values.
      if (fail) throw DriverError("EConvertError", "сбой процедуры");
      seenType = args.At(0).Type();
      args.At(0) = Variant(args.At(0).ToText() + "-изменено");
      // The second argument is written only when the caller passed one.
      if (args.Upper(0) >= 1) args.At(1) = Variant(77);
      result = Variant(std::string("готово"));
    });
    // Query echoes its input to the output only while code is 0, and returns code as its result.
    AddFunction("Query", [this](const Variant& in, Variant& out, std::int32_t, std::string&) {
      ++calls;
      seenInput = in;
      if (code == 0) out = in;
      return code;
    });
    AddProcedure("GetAppProperty", [](VariantArray& args, Variant& result) {
      // The reply goes into the third argument, which the client passes by reference.
      args.At(2) = Variant(args.At(1).ToText() == "DevicesFolder" ? "C:\\Dev" : "");
      result = Variant(true);
    });
  }
};

class ComDispatch : public ::testing::Test {
 protected:
  // The dispatch object takes ownership of the core, and object_ keeps a plain pointer so tests
  // can inspect the core afterwards.
  void SetUp() override {
    auto core = std::make_unique<TestObject>();
    object_ = core.get();
    dispatch_ = new com::ComDispatchObject(std::move(core));
  }
  void TearDown() override { dispatch_->Release(); }

  DISPID IdOf(const wchar_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    // The HRESULT is ignored here; for an unknown name the id comes back as DISPID_UNKNOWN.
    dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
  }

  // args in COM order: the last argument first.
  HRESULT Call(const wchar_t* name, VARIANT* args, UINT count, VARIANT* result, EXCEPINFO* info = nullptr,
               WORD flags = DISPATCH_METHOD) {
    DISPPARAMS params{args, nullptr, count, 0};
    return dispatch_->Invoke(IdOf(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, info, nullptr);
  }

  TestObject* object_ = nullptr;
  com::ComDispatchObject* dispatch_ = nullptr;
};

// The copy uses the stored length, and a null BSTR counts as empty text.
std::wstring Text(BSTR value) { return value ? std::wstring(value, SysStringLen(value)) : std::wstring(); }

TEST_F(ComDispatch, InterfacesTypeInfoAndNames) {
  // count starts at 5 to show that the call really writes 0.
  UINT count = 5;
  EXPECT_EQ(dispatch_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(dispatch_->GetTypeInfo(0, 0, &info), E_NOTIMPL);

  void* out = nullptr;
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID_ISupportErrorInfo}) {
    ASSERT_EQ(dispatch_->QueryInterface(*iid, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(dispatch_->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  // A refused interface also clears the output pointer.
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(IdOf(L"query"), 11);
  EXPECT_EQ(IdOf(L"QUERY"), 11);
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Que ry")};
  DISPID id = 0;
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), E_NOTIMPL);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(ComDispatch, ByRefStringAndVariantAreWrittenBack) {
  BSTR text = SysAllocString(L"abc");
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_BSTR;
  inner.bstrVal = SysAllocString(L"x");
  // COM passes arguments in reverse, so args[1] is Change's first argument and args[0] its second.
  VARIANT args[2];
  args[1].vt = VT_BYREF | VT_BSTR;  // first argument
  args[1].pbstrVal = &text;
  args[0].vt = VT_BYREF | VT_VARIANT;  // second argument
  args[0].pvarVal = &inner;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(L"Change", args, 2, &result), S_OK);
  EXPECT_EQ(Text(text), L"abc-изменено");
  // The VARIANT reference received the handler's 77 as VT_I4, replacing the string.
  EXPECT_EQ(inner.vt, VT_I4);
  EXPECT_EQ(inner.lVal, 77);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Text(result.bstrVal), L"готово");
  SysFreeString(text);
  VariantClear(&inner);
  VariantClear(&result);
}

TEST_F(ComDispatch, ShortIntegerReachesTheHandlerAs32Bits) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I2;
  arg.iVal = 12;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(L"Change", &arg, 1, &result), S_OK);
  // A VT_I2 argument is widened before the handler sees it.
  EXPECT_EQ(object_->seenType, VarType::I4);
  VariantClear(&arg);
  VariantClear(&result);
}

TEST_F(ComDispatch, StringTimeOutIsInvalidAndLeavesArgumentsAlone) {
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BSTR;
  out.bstrVal = SysAllocString(L"keep");
  VARIANT args[3];
  VariantInit(&args[2]);
  args[2].vt = VT_BSTR;
  args[2].bstrVal = SysAllocString(L"in");
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &out;
  VariantInit(&args[0]);
  // The time-out as text, made by the system's own conversion.
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 30;
  // The time-out must be ordinal, so even the text "30" is refused with E_INVALIDARG before the
  // handler runs, and the output argument keeps "keep".
  ASSERT_EQ(VariantChangeType(&args[0], &number, 0, VT_BSTR), S_OK);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(Call(L"Query", args, 3, &result), E_INVALIDARG);
  EXPECT_EQ(object_->calls, 0);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(Text(out.bstrVal), L"keep");
  EXPECT_EQ(result.vt, VT_EMPTY);
  VariantClear(&out);
  VariantClear(&args[2]);
  VariantClear(&args[0]);
}

TEST_F(ComDispatch, PropertyGetAloneIsRefused) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(L"a");
  VARIANT result;
  VariantInit(&result);
  // A property get alone is not treated as a method call, but combined with DISPATCH_METHOD it
  // runs. The two ids tried below match no handler and also give E_FAIL.
  EXPECT_EQ(Call(L"Change", &arg, 1, &result, nullptr, DISPATCH_PROPERTYGET), E_FAIL);
  EXPECT_EQ(object_->calls, 0);
  EXPECT_EQ(Call(L"Change", &arg, 1, &result, nullptr, DISPATCH_METHOD | DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(object_->calls, 1);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  EXPECT_EQ(dispatch_->Invoke(100000, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(dispatch_->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), E_FAIL);
  VariantClear(&arg);
  VariantClear(&result);
}

TEST_F(ComDispatch, FunctionFailureGivesFalseAndTheErrorValue) {
  object_->code = 1004;
  VARIANT out;
  VariantInit(&out);
  VARIANT args[3];
  VariantInit(&args[2]);
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &out;
  VariantInit(&args[0]);
  args[0].vt = VT_UI1;  // an unsigned 8-bit time-out is ordinal
  args[0].bVal = 5;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(L"Query", args, 3, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  // On failure the output becomes a two-element array holding the code and its standard message,
  // and the result is VARIANT_FALSE.
  ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(out.parray, 1, &lower);
  SafeArrayGetUBound(out.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 1);
  VARIANT element;
  VariantInit(&element);
  LONG index = 0;
  ASSERT_EQ(SafeArrayGetElement(out.parray, &index, &element), S_OK);
  EXPECT_EQ(element.vt, VT_I4);
  EXPECT_EQ(element.lVal, 1004);
  index = 1;
  VariantClear(&element);
  ASSERT_EQ(SafeArrayGetElement(out.parray, &index, &element), S_OK);
  EXPECT_EQ(element.vt, VT_BSTR);
  EXPECT_EQ(Text(element.bstrVal), L"Ошибка входных параметров команды");
  VariantClear(&element);
  VariantClear(&out);
}

TEST_F(ComDispatch, TwoDimensionalArraysKeepTheirBoundsBothWays) {
  // Each SAFEARRAYBOUND gives the element count, then the lower bound.
  SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 1}};  // 3 columns from 0, 2 rows from 1
  SAFEARRAY* table = SafeArrayCreate(VT_VARIANT, 2, bounds);
  for (LONG row = 1; row <= 2; ++row) {
    for (LONG col = 0; col < 3; ++col) {
      LONG index[2] = {col, row};
      VARIANT cell;
      VariantInit(&cell);
      cell.vt = VT_I4;
      // Each cell holds row*10 + col, so column 2 of row 1 is 12 and column 0 of row 2 is 20.
      cell.lVal = row * 10 + col;
      SafeArrayPutElement(table, index, &cell);
    }
  }
  VARIANT out;
  VariantInit(&out);
  VARIANT args[3];
  VariantInit(&args[2]);
  args[2].vt = VT_ARRAY | VT_VARIANT;
  args[2].parray = table;
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &out;
  VariantInit(&args[0]);
  args[0].vt = VT_I4;
  VARIANT result;
  VariantInit(&result);
  // code is 0, so Query echoes the table to its output, and the bounds are checked in both
  // directions.
  ASSERT_EQ(Call(L"Query", args, 3, &result), S_OK);
  const VariantArray& seen = object_->seenInput.Array();
  ASSERT_EQ(seen.DimCount(), 2u);
  EXPECT_EQ(seen.Upper(0), 2);
  EXPECT_EQ(seen.Lower(1), 1);
  EXPECT_EQ(seen.At(2, 1).ToInt32(), 12);
  EXPECT_EQ(seen.At(0, 2).ToInt32(), 20);

  ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(SafeArrayGetDim(out.parray), 2u);
  LONG lower = -1, upper = -1;
  // SafeArray dimensions are numbered from 1: dimension 1 is the column index with upper bound 2,
  // and dimension 2 is the row index with lower bound 1.
  SafeArrayGetUBound(out.parray, 1, &upper);
  EXPECT_EQ(upper, 2);
  SafeArrayGetLBound(out.parray, 2, &lower);
  EXPECT_EQ(lower, 1);
  LONG index[2] = {1, 2};
  VARIANT cell;
  VariantInit(&cell);
  ASSERT_EQ(SafeArrayGetElement(out.parray, index, &cell), S_OK);
  // Column 1 of row 2 holds 2*10 + 1 = 21.
  EXPECT_EQ(cell.lVal, 21);
  VariantClear(&out);
  VariantClear(&args[2]);
}

TEST_F(ComDispatch, ProcedureErrorFillsTheExceptionInformation) {
  object_->fail = true;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(L"a");
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  ASSERT_EQ(Call(L"Change", &arg, 1, &result, &info), DISP_E_EXCEPTION);
  // The error's message becomes the description and its first argument the source, and the string
  // argument keeps its text.
  EXPECT_EQ(info.scode, 1001);
  EXPECT_EQ(Text(info.bstrDescription), L"сбой процедуры");
  EXPECT_EQ(Text(info.bstrSource), L"EConvertError");
  EXPECT_EQ(Text(arg.bstrVal), L"a");
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  VariantClear(&arg);
}

TEST_F(ComDispatch, UnwritableByRefTypeIsAnExceptionNotACrash) {
  LONGLONG wide = 4;
  VARIANT arg;
  arg.vt = VT_BYREF | VT_I8;
  arg.pllVal = &wide;
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  // A reference to a 64-bit integer cannot be stored through, and Invoke reports that as an
  // exception carrying the input-parameter message.
  ASSERT_EQ(Call(L"Change", &arg, 1, &result, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, 1001);
  EXPECT_EQ(Text(info.bstrDescription), L"Ошибка входных параметров команды");
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
}

TEST_F(ComDispatch, UnreadableArgumentTypeIsAnExceptionBeforeAnyHandlerRuns) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_RECORD;  // a kind the driver does not take
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  ASSERT_EQ(Call(L"Change", &arg, 1, &result, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, 1001);
  // The handler never ran: the unreadable argument was refused while the arguments were converted.
  EXPECT_EQ(object_->calls, 0);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
}

TEST_F(ComDispatch, ClientWrapperPassesByRefStringsThroughRealCom) {
  // Wraps the COM object in the client-side object, so the call goes out through real IDispatch
  // and the by-reference string comes back filled.
  Variant manager(new ole::OleAutomationObject(dispatch_));
  Variant value;
  std::vector<Variant> args{Variant("dev1"), Variant("DevicesFolder"), Variant::ByRef(&value, VarType::String)};
  const Variant result = manager.Dispatch()->CallMethod("GetAppProperty", args);
  EXPECT_TRUE(result.ToBool());
  EXPECT_EQ(value.ToText(), "C:\\Dev");
  std::vector<Variant> none;
  // An unknown method name surfaces as a DriverError on the client side.
  EXPECT_THROW(manager.Dispatch()->CallMethod("NoSuchMethod", none), DriverError);
}

}  // namespace
}  // namespace nc
