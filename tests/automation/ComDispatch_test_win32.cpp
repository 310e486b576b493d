// The dispatch object driven through real IDispatch calls, with argument lists built by
// the system's own oleaut32.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "automation/ComObject.h"
#include "automation/DriverError.h"
#include "automation/OleBridge.h"
#include "automation/WinOwners_win32.h"
#include "support/ComCall_win32.h"

// Allocation failures on demand, for what the COM boundary does when memory runs out.
namespace {
// When true, the replacement operator new below fails every allocation.
bool g_failAllocations = false;
}  // namespace

// Replaces global operator new for the whole test program. A request for zero bytes asks malloc
// for 1, so each call still gets a distinct block.
void* operator new(std::size_t size) {
  if (g_failAllocations) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms of delete match the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace nc {
namespace {

// Fails every allocation of operator new while it lives.
struct AllocationsFail {
  // The flag is cleared in the destructor, so failing ends with the scope and gtest can allocate
  // again for its checks.
  AllocationsFail() { g_failAllocations = true; }
  ~AllocationsFail() { g_failAllocations = false; }
};

// Its handlers record what they received, so the tests can see what crossed the COM boundary.
// Flags set on the object decide whether a handler fails and what code it returns.
class TestObject : public TBaseObject {
 public:
  VarType seenType = VarType::Empty;
  int calls = 0;
  std::int32_t code = 0;
  bool fail = false;
  Variant seenInput;
  VariantArray seenArgs;
  std::function<void(VariantArray&)> storeBack;

  TestObject() {
    // Ten empty method slots come first, so the added methods get higher ids: Query answers 11,
    // and an empty slot such as 3 cannot be invoked.
    MutableMethods().resize(10);
    // Rewrites its first argument as its text plus a fixed suffix, and sets a second argument, if
    // there is one, to 77. When fail is set, it throws before touching either.
    AddProcedure("Change", [this](VariantArray& args, Variant& result) {
      ++calls;
      if (fail) throw DriverError("EConvertError", "сбой процедуры");
      seenType = args.At(0).Type();
      args.At(0) = Variant(args.At(0).ToText() + "-изменено");
      // With arguments counted from index 0, an upper bound of 1 or more means a second argument
      // exists.
      if (args.Upper(0) >= 1) args.At(1) = Variant(77);
      result = Variant(std::string("готово"));
    });
    // Echoes its input to out only when code is 0. The returned code decides whether the call
    // succeeds.
    AddFunction("Query", [this](const Variant& in, Variant& out, std::int32_t, std::string&) {
      ++calls;
      seenInput = in;
      if (code == 0) out = in;
      return code;
    });
    AddProcedure("Keep", [this](VariantArray& args, Variant& result) {
      ++calls;
      // Keeps a copy of every argument so the tests can inspect it. These copies also hold
      // references to any objects passed in.
      seenArgs = args;
      if (storeBack) storeBack(args);
      result = Variant(true);
    });
    AddProcedure("GetAppProperty", [](VariantArray& args, Variant& result) {
      // The third argument gets "C:\Dev" only when the second is "DevicesFolder", and an empty
      // text otherwise.
      args.At(2) = Variant(args.At(1).ToText() == "DevicesFolder" ? "C:\\Dev" : "");
      result = Variant(true);
    });
  }
};

class ComDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core = std::make_unique<TestObject>();
    object_ = core.get();
    dispatch_.attach(new com::ComDispatchObject(std::move(core)));
  }

  // The HRESULT is ignored. For an unknown name, the id comes back as whatever GetIDsOfNames
  // stored.
  DISPID IdOf(const wchar_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
  }

  // args in COM order: the last argument first.
  HRESULT Call(const wchar_t* name, VARIANT* args, UINT count, VARIANT* result, EXCEPINFO* info = nullptr,
               WORD flags = DISPATCH_METHOD) {
    DISPPARAMS params{args, nullptr, count, 0};
    return dispatch_->Invoke(IdOf(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, info, nullptr);
  }
  // Passes a variant_list already in COM order.
  HRESULT Call(const wchar_t* name, win::variant_list& args, VARIANT* result, EXCEPINFO* info = nullptr) {
    return Call(name, args.data(), static_cast<UINT>(args.size()), result, info);
  }

  TestObject* object_ = nullptr;
  win::com_ptr<com::ComDispatchObject> dispatch_;
};

using test::Text;

TEST_F(ComDispatch, InterfacesTypeInfoAndNames) {
  // count starts at 5, so the check proves GetTypeInfoCount really wrote 0.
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
  // A refused QueryInterface also sets the out pointer to nullptr.
  EXPECT_EQ(out, nullptr);

  // Names match regardless of case.
  EXPECT_EQ(IdOf(L"query"), 11);
  EXPECT_EQ(IdOf(L"QUERY"), 11);
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Que ry")};
  DISPID id = 0;
  // A name containing a space gives E_NOTIMPL, and the id is set to DISPID_UNKNOWN.
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), E_NOTIMPL);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(ComDispatch, ByRefStringAndVariantAreWrittenBack) {
  win::unique_bstr text = win::make_bstr(L"abc");
  win::unique_variant inner = test::Bstr(L"x");
  win::variant_list args(2);
  // COM order puts the first argument last, so args[1] is the first argument.
  args[1].vt = VT_BYREF | VT_BSTR;  // first argument
  args[1].pbstrVal = text.addressof();
  args[0] = test::RefTo(*inner);  // second argument
  win::unique_variant result;
  ASSERT_EQ(Call(L"Change", args, result.get()), S_OK);
  EXPECT_EQ(Text(text.get()), L"abc-изменено");
  // The handler replaced the string "x" with the integer 77. Since the reference points at a whole
  // VARIANT, its type changes too.
  EXPECT_EQ(inner->vt, VT_I4);
  EXPECT_EQ(inner->lVal, 77);
  EXPECT_EQ(result->vt, VT_BSTR);
  EXPECT_EQ(Text(result->bstrVal), L"готово");
}

// A VT_I2 of 12 reaches the handler as a 32-bit integer, never as a 2-byte one.
TEST_F(ComDispatch, ShortIntegerReachesTheHandlerAs32Bits) {
  win::variant_list args(1);
  args[0].vt = VT_I2;
  args[0].iVal = 12;
  win::unique_variant result;
  ASSERT_EQ(Call(L"Change", args, result.get()), S_OK);
  EXPECT_EQ(object_->seenType, VarType::I4);
}

TEST_F(ComDispatch, StringTimeOutIsInvalidAndLeavesArgumentsAlone) {
  win::unique_variant out = test::Bstr(L"keep");
  // The time-out as text, made by the system's own conversion.
  win::unique_variant timeout;
  // The system turns the integer 30 into the text "30". A time-out given as text is refused even
  // though it reads as a number.
  ASSERT_EQ(VariantChangeType(timeout.get(), test::I4(30).get(), 0, VT_BSTR), S_OK);
  const test::CallOutcome call = test::CallFunction(dispatch_.get(), L"Query", *test::Bstr(L"in"), *out, *timeout);
  // The call is refused before the handler runs: out keeps its string and the result stays empty.
  EXPECT_EQ(call.hr, E_INVALIDARG);
  EXPECT_EQ(object_->calls, 0);
  EXPECT_EQ(out->vt, VT_BSTR);
  EXPECT_EQ(Text(out->bstrVal), L"keep");
  EXPECT_EQ(call.result->vt, VT_EMPTY);
}

TEST_F(ComDispatch, PropertyGetAloneIsRefused) {
  win::unique_variant arg = test::Bstr(L"a");
  win::unique_variant result;
  // A property get alone is refused, while method together with property get runs the handler
  // once.
  EXPECT_EQ(Call(L"Change", arg.get(), 1, result.get(), nullptr, DISPATCH_PROPERTYGET), E_FAIL);
  EXPECT_EQ(object_->calls, 0);
  EXPECT_EQ(Call(L"Change", arg.get(), 1, result.put(), nullptr, DISPATCH_METHOD | DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(object_->calls, 1);
  DISPPARAMS params{arg.get(), nullptr, 1, 0};
  // An id beyond the table and an empty slot (id 3) both give E_FAIL.
  EXPECT_EQ(dispatch_->Invoke(100000, IID_NULL, 0, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr), E_FAIL);
  EXPECT_EQ(dispatch_->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr), E_FAIL);
}

TEST_F(ComDispatch, FunctionFailureGivesFalseAndTheErrorValue) {
  object_->code = 1004;
  win::unique_variant out;
  win::unique_variant timeout;
  timeout->vt = VT_UI1;  // an unsigned 8-bit time-out is ordinal
  timeout->bVal = 5;
  // code 1004 makes the call return false and fills out with a two-element array: the code at 0
  // and its text at 1.
  EXPECT_TRUE(test::CallFunction(dispatch_.get(), L"Query", *win::unique_variant(), *out, *timeout).ReturnedFalse());
  ASSERT_EQ(out->vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(test::LowerBound(*out, 1), 0);
  EXPECT_EQ(test::UpperBound(*out, 1), 1);
  const win::unique_variant code = test::ElementAt(*out, {0});
  EXPECT_EQ(code->vt, VT_I4);
  EXPECT_EQ(code->lVal, 1004);
  const win::unique_variant text = test::ElementAt(*out, {1});
  EXPECT_EQ(text->vt, VT_BSTR);
  EXPECT_EQ(Text(text->bstrVal), L"Ошибка входных параметров команды");
}

TEST_F(ComDispatch, TwoDimensionalArraysKeepTheirBoundsBothWays) {
  // SAFEARRAYBOUND lists the count before the lower bound, so {2, 1} means 2 rows starting at row
  // 1.
  SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 1}};  // 3 columns from 0, 2 rows from 1
  SAFEARRAY* table = SafeArrayCreate(VT_VARIANT, 2, bounds);
  for (LONG row = 1; row <= 2; ++row) {
    for (LONG col = 0; col < 3; ++col) {
      LONG index[2] = {col, row};
      VARIANT cell;
      VariantInit(&cell);
      cell.vt = VT_I4;
      // A cell holds row * 10 + col, so row 2, column 1 holds 21.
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
  ASSERT_EQ(Call(L"Query", args, 3, &result), S_OK);
  const VariantArray& seen = object_->seenInput.Array();
  ASSERT_EQ(seen.DimCount(), 2u);
  EXPECT_EQ(seen.Upper(0), 2);
  EXPECT_EQ(seen.Lower(1), 1);
  // At(2, 1) is column 2, row 1, which holds 12. At(0, 2) is column 0, row 2, which holds 20.
  EXPECT_EQ(seen.At(2, 1).ToInt32(), 12);
  EXPECT_EQ(seen.At(0, 2).ToInt32(), 20);

  ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(SafeArrayGetDim(out.parray), 2u);
  LONG lower = -1, upper = -1;
  SafeArrayGetUBound(out.parray, 1, &upper);
  EXPECT_EQ(upper, 2);
  SafeArrayGetLBound(out.parray, 2, &lower);
  EXPECT_EQ(lower, 1);
  LONG index[2] = {1, 2};
  VARIANT cell;
  VariantInit(&cell);
  ASSERT_EQ(SafeArrayGetElement(out.parray, index, &cell), S_OK);
  // Index {1, 2} is column 1, row 2, so it holds 21. The echoed array keeps both its bounds and
  // its layout.
  EXPECT_EQ(cell.lVal, 21);
  // out owns the returned array and args[2] owns table, so each is cleared once.
  VariantClear(&out);
  VariantClear(&args[2]);
}

// A DriverError thrown by a handler becomes DISP_E_EXCEPTION. scode is 1001, the error's text
// becomes the description and its first field the source.
TEST_F(ComDispatch, ProcedureErrorFillsTheExceptionInformation) {
  object_->fail = true;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(L"a");
  VARIANT result;
  VariantInit(&result);
  win::unique_excepinfo info;
  ASSERT_EQ(Call(L"Change", &arg, 1, &result, info.get()), DISP_E_EXCEPTION);
  EXPECT_EQ(info->scode, 1001);
  EXPECT_EQ(Text(info->bstrDescription), L"сбой процедуры");
  EXPECT_EQ(Text(info->bstrSource), L"EConvertError");
  // The handler threw before changing anything, so the caller's string is untouched.
  EXPECT_EQ(Text(arg.bstrVal), L"a");
  VariantClear(&arg);
}

// Change writes to its first argument, but a by-reference 8-byte integer cannot take the result.
// The dispatcher reports an exception instead of writing through the pointer.
TEST_F(ComDispatch, UnwritableByRefTypeIsAnExceptionNotACrash) {
  LONGLONG wide = 4;
  VARIANT arg;
  arg.vt = VT_BYREF | VT_I8;
  arg.pllVal = &wide;
  VARIANT result;
  VariantInit(&result);
  win::unique_excepinfo info;
  ASSERT_EQ(Call(L"Change", &arg, 1, &result, info.get()), DISP_E_EXCEPTION);
  EXPECT_EQ(info->scode, 1001);
  EXPECT_EQ(Text(info->bstrDescription), L"Ошибка входных параметров команды");
}

// The argument check runs before any handler, so calls stays 0.
TEST_F(ComDispatch, UnreadableArgumentTypeIsAnExceptionBeforeAnyHandlerRuns) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_RECORD;  // a kind the driver does not take
  VARIANT result;
  VariantInit(&result);
  win::unique_excepinfo info;
  ASSERT_EQ(Call(L"Change", &arg, 1, &result, info.get()), DISP_E_EXCEPTION);
  EXPECT_EQ(info->scode, 1001);
  EXPECT_EQ(object_->calls, 0);
}

TEST_F(ComDispatch, ClientWrapperPassesByRefStringsThroughRealCom) {
  // Drives the dispatch object from the client side, through the wrapper that calls IDispatch.
  Variant manager(new ole::OleAutomationObject(dispatch_.get()));
  Variant value;
  // The third argument is a by-reference string bound to value. GetAppProperty writes the folder
  // into it through real COM.
  std::vector<Variant> args{Variant("dev1"), Variant("DevicesFolder"), Variant::ByRef(&value, VarType::String)};
  const Variant result = manager.Dispatch()->CallMethod("GetAppProperty", args);
  EXPECT_TRUE(result.ToBool());
  EXPECT_EQ(value.ToText(), "C:\\Dev");
  std::vector<Variant> none;
  // An unknown method name becomes a DriverError on the client side.
  EXPECT_THROW(manager.Dispatch()->CallMethod("NoSuchMethod", none), DriverError);
}


// --- Host arrays of every element type, both ways ---

struct Dim {
  // The first index of this dimension.
  LONG lower;
  // The number of indexes. 0 makes the array empty.
  ULONG count;
};

// Every index of an array, the first index running fastest.
std::vector<std::vector<LONG>> Indices(const std::vector<Dim>& dims) {
  std::size_t total = 1;
  for (const Dim& d : dims) total *= d.count;
  std::vector<std::vector<LONG>> all;
  for (std::size_t k = 0; k < total; ++k) {
    std::vector<LONG> index;
    std::size_t rest = k;
    for (const Dim& d : dims) {
      // The sum is taken in 64 bits, so a negative lower bound is not turned unsigned by the
      // size_t remainder.
      index.push_back(static_cast<LONG>(d.lower + static_cast<std::int64_t>(rest % d.count)));
      rest /= d.count;
    }
    all.push_back(index);
  }
  return all;
}

// A value of the given type, made by OLE's own conversion from a number or a text.
VARIANT OleValue(VARTYPE vt, double number, const wchar_t* text = nullptr) {
  VARIANT source, value;
  VariantInit(&source);
  VariantInit(&value);
  if (text) {
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(text);
  } else {
    source.vt = VT_R8;
    source.dblVal = number;
  }
  EXPECT_EQ(VariantChangeType(&value, &source, 0, vt), S_OK) << vt << " " << number;
  VariantClear(&source);
  return value;
}

// Wine's own index checks overflow for a dimension that reaches INT32_MAX: such arrays
// are filled and read through their data, where OLE keeps the first index fastest.
bool ReachesInt32Max(const std::vector<Dim>& dims) {
  for (const Dim& d : dims)
    if (d.count && std::int64_t{d.lower} + d.count - 1 == INT32_MAX) return true;
  return false;
}

// Element k of an array of variants, copied.
VARIANT OleElement(SAFEARRAY* array, const std::vector<Dim>& dims, const std::vector<LONG>& index, std::size_t k) {
  VARIANT element;
  VariantInit(&element);
  // Through the data, element k sits at offset k, because Indices also runs the first index
  // fastest.
  if (ReachesInt32Max(dims)) {
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
    VariantCopy(&element, static_cast<VARIANT*>(data) + k);
    SafeArrayUnaccessData(array);
  } else {
    EXPECT_EQ(SafeArrayGetElement(array, const_cast<LONG*>(index.data()), &element), S_OK);
  }
  return element;
}

// An OLE array of one element type holding the values in index order.
SAFEARRAY* OleArray(VARTYPE vt, const std::vector<Dim>& dims, std::vector<VARIANT>& values) {
  // Takes the bounds in the order SafeArrayCreate expects: the first dimension first, each as
  // count and lower bound.
  std::vector<SAFEARRAYBOUND> bounds;
  for (const Dim& d : dims) bounds.push_back({d.count, d.lower});
  SAFEARRAY* array = SafeArrayCreate(vt, static_cast<UINT>(dims.size()), bounds.data());
  EXPECT_NE(array, nullptr);
  const auto indices = Indices(dims);
  // Only the I4 and VARIANT cases reach INT32_MAX. Their elements are written straight into the
  // data, in the same order OleElement reads them.
  if (ReachesInt32Max(dims)) {
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
    const UINT size = SafeArrayGetElemsize(array);
    for (std::size_t k = 0; k < indices.size(); ++k) {
      void* slot = static_cast<char*>(data) + k * size;
      if (vt == VT_VARIANT) VariantCopy(static_cast<VARIANT*>(slot), &values[k]);
      else std::memcpy(slot, &values[k].lVal, size);
    }
    SafeArrayUnaccessData(array);
    return array;
  }
  for (std::size_t k = 0; k < indices.size(); ++k) {
    VARIANT& v = values[k];
    void* element = &v.lVal;  // the value part of a VARIANT
    // SafeArrayPutElement takes a pointer to the value for most types, but the BSTR or interface
    // pointer itself for strings and objects. It stores its own copy or reference.
    if (vt == VT_VARIANT) element = &v;
    else if (vt == VT_BSTR) element = v.bstrVal;
    else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) element = v.punkVal;
    else if (vt == VT_DECIMAL) element = &v.decVal;
    EXPECT_EQ(SafeArrayPutElement(array, const_cast<LONG*>(indices[k].data()), element), S_OK) << vt;
  }
  return array;
}

// Equal by OLE's own comparison (which does not take 1-byte integers).
bool SameValue(VARIANT& a, VARIANT& b) {
  // The types must match first, so an I4 never counts as equal to an I2 of the same number.
  if (a.vt != b.vt) return false;
  if (a.vt == VT_I1) return a.cVal == b.cVal;
  return VarCmp(&a, &b, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

struct ArrayCase {
  const char* name;
  VARTYPE vt;
  std::vector<Dim> dims;
  // Makes element k in the order given by Indices. The caller owns the result.
  std::function<VARIANT(std::size_t)> value;  // element k in index order
};

TEST_F(ComDispatch, HostArraysOfEveryElementTypeGoInAndBack) {
  // Cycles through the given numbers, so element k gets numbers[k % size].
  const auto number = [](VARTYPE vt, std::vector<double> numbers) {
    return [vt, numbers](std::size_t k) { return OleValue(vt, numbers[k % numbers.size()]); };
  };
  const wchar_t* texts[] = {L"один", L"", L"три"};
  // Each case crosses the boundary in both directions. Bounds include negative, odd-start and
  // extreme lower bounds, and values include each type's limits.
  const ArrayCase cases[] = {
      {"strings", VT_BSTR, {{5, 3}}, [&](std::size_t k) { return OleValue(VT_BSTR, 0, texts[k]); }},
      {"1-byte integers", VT_I1, {{-2, 3}}, number(VT_I1, {-128, 0, 127})},
      {"bytes", VT_UI1, {{0, 2}}, number(VT_UI1, {0, 255})},
      {"2-byte integers", VT_I2, {{0, 2}}, number(VT_I2, {-32768, 32767})},
      {"4-byte integers, 2-D", VT_I4, {{1, 2}, {-1, 3}}, number(VT_I4, {-2147483648.0, 1, 2, 3, 4, 2147483647.0})},
      {"doubles", VT_R8, {{10, 2}}, number(VT_R8, {2.5, -1e300})},
      {"currency", VT_CY, {{0, 2}}, number(VT_CY, {12.3456, -922337203685477.0})},
      {"dates", VT_DATE, {{0, 3}}, number(VT_DATE, {41288.5, -657434.0, 2958465.0})},
      {"Booleans", VT_BOOL, {{1, 2}}, number(VT_BOOL, {1, 0})},
      {"decimals", VT_DECIMAL, {{0, 2}}, [](std::size_t k) { return OleValue(VT_DECIMAL, 0, k ? L"-0,1" : L"1234,5678"); }},
      {"decimals, 2-D", VT_DECIMAL, {{-3, 2}, {7, 2}},
       [](std::size_t k) { return OleValue(VT_DECIMAL, 0, k % 2 ? L"79228162514264337593543950335" : L"0,0000000000000000000000000001"); }},
      {"variants, 2-D", VT_VARIANT, {{0, 2}, {4, 2}},
       [](std::size_t k) {
         switch (k) {
           case 0: return OleValue(VT_I4, 5);
           case 1: return OleValue(VT_BSTR, 0, L"x");
           case 2: return OleValue(VT_DECIMAL, 0, L"1,5");
           default: return OleValue(VT_BOOL, 1);
         }
       }},
      // Both ends of the 32-bit index range.
      {"empty at INT32_MIN", VT_VARIANT, {{INT32_MIN, 0}}, number(VT_I4, {0})},
      {"up to INT32_MAX", VT_I4, {{INT32_MAX - 1, 2}}, number(VT_I4, {1, 2})},
      {"2-D at both ends", VT_VARIANT, {{INT32_MAX, 1}, {INT32_MIN, 2}}, number(VT_I2, {7, 8})},
  };
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto indices = Indices(c.dims);
    std::vector<VARIANT> values;
    // values holds the test's own copies. They are cleared at the end of each case.
    for (std::size_t k = 0; k < indices.size(); ++k) values.push_back(c.value(k));
    VARIANT out;
    VariantInit(&out);
    VARIANT args[3];
    VariantInit(&args[2]);
    args[2].vt = VT_ARRAY | c.vt;
    // args[2] owns the array until it is cleared after the checks.
    args[2].parray = OleArray(c.vt, c.dims, values);
    args[1].vt = VT_BYREF | VT_VARIANT;
    args[1].pvarVal = &out;
    VariantInit(&args[0]);
    args[0].vt = VT_I4;
    VARIANT result;
    VariantInit(&result);
    // seenInput is reset so an array left over from the previous case cannot pass the checks.
    object_->seenInput = Variant();
    ASSERT_EQ(Call(L"Query", args, 3, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);

    // What the handler saw.
    ASSERT_TRUE(object_->seenInput.IsArray());
    const VariantArray& seen = object_->seenInput.Array();
    ASSERT_EQ(seen.DimCount(), c.dims.size());
    for (std::size_t d = 0; d < c.dims.size(); ++d) {
      EXPECT_EQ(seen.Lower(d), c.dims[d].lower);
      EXPECT_EQ(static_cast<std::int64_t>(seen.Upper(d)), std::int64_t{c.dims[d].lower} + c.dims[d].count - 1);
    }
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const std::vector<std::int32_t> index(indices[k].begin(), indices[k].end());
      // Each element keeps its own type through the conversion. A VARIANT array of mixed types
      // checks that per element.
      EXPECT_EQ(static_cast<VARTYPE>(seen.At(index).Type()), values[k].vt) << k;
    }

    // What came back: an array of variants with the same bounds and values.
    ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(SafeArrayGetDim(out.parray), c.dims.size());
    for (std::size_t d = 0; d < c.dims.size(); ++d) {
      LONG lower = 0, upper = 0;
      SafeArrayGetLBound(out.parray, static_cast<UINT>(d + 1), &lower);
      SafeArrayGetUBound(out.parray, static_cast<UINT>(d + 1), &upper);
      EXPECT_EQ(lower, c.dims[d].lower);
      // The count as OLE keeps it; the upper bound wraps for an empty dimension at INT32_MIN.
      EXPECT_EQ(static_cast<ULONG>(upper) - static_cast<ULONG>(lower) + 1u, c.dims[d].count);
    }
    for (std::size_t k = 0; k < indices.size(); ++k) {
      VARIANT element = OleElement(out.parray, c.dims, indices[k], k);
      EXPECT_EQ(element.vt, values[k].vt) << k;
      EXPECT_TRUE(SameValue(element, values[k])) << k;
      VariantClear(&element);
    }
    VariantClear(&out);
    VariantClear(&args[2]);
    for (VARIANT& v : values) VariantClear(&v);
  }
}

// A hand-built descriptor flagged FADF_RECORD, with no data and a zeroed pointer-sized slot just
// before it. The call must be refused before any handler runs.
TEST_F(ComDispatch, ArraysOfRecordsAreRefused) {
  // A descriptor that says it holds records; nothing may read its elements.
  struct {
    void* recordInfo;
    SAFEARRAY array;
  } records{};
  records.array.cDims = 1;
  records.array.fFeatures = FADF_RECORD;
  records.array.cbElements = 24;
  records.array.rgsabound[0] = {1, 0};
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_ARRAY | VT_RECORD;
  arg.parray = &records.array;
  VARIANT result;
  VariantInit(&result);
  win::unique_excepinfo info;
  // The refusal shows up as DISP_E_EXCEPTION with scode 1001 and the input-parameter text, and
  // Keep is never called.
  ASSERT_EQ(Call(L"Keep", &arg, 1, &result, info.get()), DISP_E_EXCEPTION);
  EXPECT_EQ(info->scode, 1001);
  EXPECT_EQ(Text(info->bstrDescription), L"Ошибка входных параметров команды");
  EXPECT_EQ(object_->calls, 0);
}

// --- Decimal and IUnknown values ---

// An object of the host's that counts its references.
class CountedUnknown final : public IUnknown {
 public:
  // Starts at 1 for the test's own hold. The object is never deleted, so refs can be checked at
  // any point.
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

DECIMAL DecimalOf(const wchar_t* text) {
  // A DECIMAL holds no memory of its own, so keeping the value and dropping the VARIANT loses
  // nothing.
  VARIANT v = OleValue(VT_DECIMAL, 0, text);
  return v.decVal;
}

bool SameDecimal(const DECIMAL& a, const DECIMAL& b) {
  return VarDecCmp(const_cast<DECIMAL*>(&a), const_cast<DECIMAL*>(&b)) == VARCMP_EQ;
}

// Five arguments in COM order, args[4] being the first. Every value must reach Keep and come back
// unchanged, with the object's count where it started.
TEST_F(ComDispatch, DecimalAndUnknownArgumentsReachTheHandlerAndComeBackUnchanged) {
  CountedUnknown object;
  DECIMAL referenced = DecimalOf(L"1234,5678");
  VARIANT heldDecimal = OleValue(VT_DECIMAL, 0, L"-0,1");
  IUnknown* referencedObject = &object;
  object.AddRef();
  VARIANT heldObject;
  VariantInit(&heldObject);
  heldObject.vt = VT_UNKNOWN;
  heldObject.punkVal = &object;
  // refs is now 3: the starting 1, plus one for referencedObject and one for heldObject.
  object.AddRef();
  VARIANT args[5];
  args[4].vt = VT_BYREF | VT_DECIMAL;
  args[4].pdecVal = &referenced;
  args[3].vt = VT_BYREF | VT_VARIANT;
  args[3].pvarVal = &heldDecimal;
  args[2].vt = VT_BYREF | VT_UNKNOWN;
  args[2].ppunkVal = &referencedObject;
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &heldObject;
  // The largest DECIMAL value, passed by value as the fifth argument.
  args[0] = OleValue(VT_DECIMAL, 0, L"79228162514264337593543950335");
  const ULONG before = object.refs;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(L"Keep", args, 5, &result), S_OK);

  const VariantArray& seen = object_->seenArgs;
  EXPECT_EQ(seen.At(0).Type(), VarType::Decimal);
  EXPECT_EQ(seen.At(0).ToText(), "1234,5678");
  EXPECT_DOUBLE_EQ(seen.At(0).ToDouble(), 1234.5678);
  EXPECT_EQ(seen.At(1).ToText(), "-0,1");
  EXPECT_EQ(seen.At(2).Type(), VarType::Unknown);
  // Both object arguments, by IUnknown* reference and through a by-reference VARIANT, reach the
  // handler as Unknown.
  EXPECT_EQ(seen.At(3).Type(), VarType::Unknown);
  EXPECT_EQ(seen.At(4).ToText(), "79228162514264337593543950335");
  // seenArgs holds references to the object, so it is emptied before the count is checked.
  object_->seenArgs = VariantArray();  // the test's own copies hold references too

  EXPECT_TRUE(SameDecimal(referenced, DecimalOf(L"1234,5678")));
  ASSERT_EQ(heldDecimal.vt, VT_DECIMAL);
  EXPECT_TRUE(SameDecimal(heldDecimal.decVal, DecimalOf(L"-0,1")));
  EXPECT_EQ(referencedObject, &object);
  ASSERT_EQ(heldObject.vt, VT_UNKNOWN);
  EXPECT_EQ(heldObject.punkVal, &object);
  ASSERT_EQ(args[0].vt, VT_DECIMAL);
  EXPECT_TRUE(SameDecimal(args[0].decVal, DecimalOf(L"79228162514264337593543950335")));
  // refs is still 3. Releasing heldObject and referencedObject below brings it to 1.
  EXPECT_EQ(object.refs, before) << "no reference lost or left behind";
  VariantClear(&heldObject);
  referencedObject->Release();
  EXPECT_EQ(object.refs, 1u);
}

TEST_F(ComDispatch, HandlersStoreDecimalsAndObjectsThroughReferences) {
  CountedUnknown object;
  DECIMAL referenced = DecimalOf(L"1");
  IUnknown* referencedObject = &object;
  object.AddRef();
  VARIANT args[2];
  args[1].vt = VT_BYREF | VT_DECIMAL;
  args[1].pdecVal = &referenced;
  args[0].vt = VT_BYREF | VT_UNKNOWN;
  args[0].ppunkVal = &referencedObject;
  // The handler stores the text "2,5" into the by-reference DECIMAL and an empty value into the
  // by-reference IUnknown*.
  object_->storeBack = [](VariantArray& a) {
    a.At(0) = Variant("2,5");
    a.At(1) = Variant();
  };
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(L"Keep", args, 2, &result), S_OK);
  object_->seenArgs = VariantArray();
  EXPECT_TRUE(SameDecimal(referenced, DecimalOf(L"2,5")));
  // The empty value becomes nullptr, and the object it held drops from 2 references to 1.
  EXPECT_EQ(referencedObject, nullptr);
  EXPECT_EQ(object.refs, 1u) << "the replaced object was released once";
}

// --- Smaller boundary faults ---

TEST_F(ComDispatch, ByReferenceCycleIsRefused) {
  // A by-reference VARIANT that points at itself. Following it would never end, so it is refused
  // before Keep runs.
  VARIANT self;
  self.vt = VT_BYREF | VT_VARIANT;
  self.pvarVal = &self;
  VARIANT result;
  VariantInit(&result);
  win::unique_excepinfo info;
  ASSERT_EQ(Call(L"Keep", &self, 1, &result, info.get()), DISP_E_EXCEPTION);
  EXPECT_EQ(info->scode, 1001);
  EXPECT_EQ(object_->calls, 0);
}

TEST_F(ComDispatch, NothingThrowsThroughTheBoundaryWhenMemoryRunsOut) {
  // Long enough that no text of it fits inside a string object.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"QueryWithANameLongerThanAnyShortString")};
  DISPID id = 0;
  HRESULT lookup = S_OK, invoke = S_OK;
  bool threw = false;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  // The argument string is made before allocations start failing.
  arg.bstrVal = SysAllocString(L"a");
  VARIANT result;
  VariantInit(&result);
  win::unique_excepinfo info;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  {
    // Only the two COM calls run while operator new fails. The checks come after the scope ends.
    AllocationsFail failing;
    try {
      lookup = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
      // Id 10 is invoked with one string argument while allocations fail. The call must fail
      // without running a handler.
      invoke = dispatch_->Invoke(10, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, info.get(),
                                 nullptr);
    } catch (...) {
      threw = true;
    }
  }
  EXPECT_FALSE(threw);
  EXPECT_EQ(lookup, E_OUTOFMEMORY);
  // A failed lookup still sets the id to DISPID_UNKNOWN.
  EXPECT_EQ(id, DISPID_UNKNOWN);
  EXPECT_TRUE(FAILED(invoke));
  EXPECT_EQ(object_->calls, 0);
  VariantClear(&arg);
}

TEST_F(ComDispatch, ExceptionsAlsoSetTheThreadsErrorObject) {
  // COM is started on this thread so that GetErrorInfo can read the error object there.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  object_->fail = true;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(L"a");
  VARIANT result;
  VariantInit(&result);
  win::unique_excepinfo info;
  ASSERT_EQ(Call(L"Change", &arg, 1, &result, info.get()), DISP_E_EXCEPTION);
  win::com_ptr<IErrorInfo> error;
  // Besides EXCEPINFO, the failure leaves an error object on the thread, with the same description
  // and source.
  ASSERT_EQ(GetErrorInfo(0, error.put()), S_OK);
  ASSERT_TRUE(error);
  win::unique_bstr description, source;
  error->GetDescription(description.put());
  error->GetSource(source.put());
  EXPECT_EQ(Text(description.get()), L"сбой процедуры");
  EXPECT_EQ(Text(source.get()), L"EConvertError");
  VariantClear(&arg);
  CoUninitialize();
}

}  // namespace
}  // namespace nc
