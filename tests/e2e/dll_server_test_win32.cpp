// The driver DLL's entry points, loaded the way COM loads an in-process server.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using SimpleFn = HRESULT(WINAPI*)();

// The class id the driver DLL serves.
const CLSID kDriverClass = {0x08C885B7, 0x6239, 0x4626, {0x84, 0x50, 0x92, 0x6A, 0x67, 0xFC, 0x86, 0x16}};

// SetUp loads the DLL and TearDown frees it. Each test releases its interfaces first, since calls
// through them need the DLL's code still mapped.
class DriverDll : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(L"ACParsecNC5000.dll");
    ASSERT_NE(module_, nullptr);
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<SimpleFn>(GetProcAddress(module_, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnloadNow_, nullptr);
  }
  // gtest runs TearDown even after SetUp stopped early; the null check covers a failed load.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  SimpleFn canUnloadNow_ = nullptr;
};

TEST_F(DriverDll, UnknownClassIsNotAvailable) {
  // Non-null at the start, so the check below proves the call cleared the out-parameter.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject_(IID_IDispatch, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(getClassObject_(kDriverClass, IID_IDispatch, &object), E_NOINTERFACE);
}

// Each Release matches one reference from DllGetClassObject, CreateInstance or QueryInterface,
// with DllCanUnloadNow checked between them.
TEST_F(DriverDll, CanUnloadOnlyWhenNoObjectOrFactoryIsHeld) {
  EXPECT_EQ(canUnloadNow_(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject_(kDriverClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  IDispatch* driver = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&driver)), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // the object is alive

  // GetIDsOfNames takes non-const strings, hence the const_cast; the name is only read.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"getevents")};
  DISPID id = 0;
  EXPECT_EQ(driver->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 25);
  IDispatch* second = nullptr;
  ASSERT_EQ(driver->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&second)), S_OK);
  driver->Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  second->Release();
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(DriverDll, EveryCreationMakesANewObject) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject_(kDriverClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IDispatch* a = nullptr;
  IDispatch* b = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_NE(a, b);
  // Any live interface can act as the outer unknown; IDispatch derives from IUnknown.
  IUnknown* outer = a;
  IDispatch* aggregated = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IDispatch, reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);
  a->Release();
  b->Release();
  factory->Release();
}

// Calls a method of the driver by name with arguments in COM order (last first).
HRESULT CallByName(IDispatch* object, const wchar_t* name, VARIANT* args, UINT count, VARIANT* result) {
  // Without named arguments, Invoke reads rgvarg back to front: SetSettings(table, out, 0) is
  // passed as args[2], args[1], args[0]. An unknown name returns GetIDsOfNames' error without
  // invoking.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = 0;
  const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // Fields in order: arguments, named ids, argument count, named count.
  DISPPARAMS params{args, nullptr, count, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

// A settings table of strings with bounds from 1, and a Decimal time-out, go into the
// driver and come back through its own IDispatch.
TEST_F(DriverDll, TypedSettingsTablesAndDecimalsRoundTrip) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject_(kDriverClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IDispatch* driver = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&driver)), S_OK);
  factory->Release();

  // Two rows of seven columns: the strings as one typed array, from index 1 both ways.
  SAFEARRAYBOUND bounds[2] = {{7, 1}, {2, 1}};
  // Each bound is {count, lower bound}: columns 1..7, rows 1..2, indexed column first.
  SAFEARRAY* table = SafeArrayCreate(VT_BSTR, 2, bounds);
  const wchar_t* names[] = {L"ControllersList", L"CardNumFormat"};
  const wchar_t* values[] = {L"5;7", L"2"};
  for (LONG row = 1; row <= 2; ++row) {
    for (LONG col = 1; col <= 7; ++col) {
      LONG index[2] = {col, row};
      BSTR text = SysAllocString(col == 1 ? names[row - 1] : col == 2 ? values[row - 1] : L"");
      ASSERT_EQ(SafeArrayPutElement(table, index, text), S_OK);
      // SafeArrayPutElement stores a copy of the BSTR, so the local string is freed at once.
      SysFreeString(text);
    }
  }
  SAFEARRAYBOUND one{1, 0};
  SAFEARRAY* outer = SafeArrayCreate(VT_VARIANT, 1, &one);
  VARIANT cell;
  VariantInit(&cell);
  cell.vt = VT_ARRAY | VT_BSTR;
  cell.parray = table;
  LONG zero = 0;
  ASSERT_EQ(SafeArrayPutElement(outer, &zero, &cell), S_OK);
  // The outer array holds its own copy of the cell, so clearing the cell destroys the original
  // table.
  VariantClear(&cell);

  VARIANT out, result, args[3];
  VariantInit(&out);
  VariantInit(&result);
  VariantInit(&args[2]);
  // args[2] is the first parameter; args[1] passes out by reference, so the driver can write into
  // it.
  args[2].vt = VT_ARRAY | VT_VARIANT;
  args[2].parray = outer;
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &out;
  VariantInit(&args[0]);
  args[0].vt = VT_I4;
  ASSERT_EQ(CallByName(driver, L"SetSettings", args, 3, &result), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  // Clearing args[2] destroys outer; out is cleared so it can be reused.
  VariantClear(&args[2]);
  VariantClear(&out);

  // A Decimal time-out in a table of variants.
  SAFEARRAYBOUND variantBounds[2] = {{7, 0}, {1, 0}};
  SAFEARRAY* decimals = SafeArrayCreate(VT_VARIANT, 2, variantBounds);
  VARIANT name, timeout;
  VariantInit(&name);
  VariantInit(&timeout);
  name.vt = VT_BSTR;
  name.bstrVal = SysAllocString(L"DefaultTimeOut");
  ASSERT_EQ(VarDecFromI4(45, &timeout.decVal), S_OK);
  // The vt is set after VarDecFromI4, because decVal overlaps the whole VARIANT, vt included.
  timeout.vt = VT_DECIMAL;
  LONG nameIndex[2] = {0, 0}, valueIndex[2] = {1, 0};
  SafeArrayPutElement(decimals, nameIndex, &name);
  SafeArrayPutElement(decimals, valueIndex, &timeout);
  // A new outer is needed, since the previous one was destroyed with args[2].
  outer = SafeArrayCreate(VT_VARIANT, 1, &one);
  cell.vt = VT_ARRAY | VT_VARIANT;
  cell.parray = decimals;
  SafeArrayPutElement(outer, &zero, &cell);
  VariantClear(&cell);
  args[2].vt = VT_ARRAY | VT_VARIANT;
  args[2].parray = outer;
  // args[1] and args[0] still hold the out reference and the I4 from the first call.
  ASSERT_EQ(CallByName(driver, L"SetSettings", args, 3, &result), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  VariantClear(&args[2]);
  VariantClear(&out);

  // An empty first parameter for GetSettings; its result arrives in out.
  VariantInit(&args[2]);
  ASSERT_EQ(CallByName(driver, L"GetSettings", args, 3, &result), S_OK);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
  VARIANT settings;
  VariantInit(&settings);
  // Element 0 of out is the table; SafeArrayGetElement copies it into settings, which is freed at
  // the end.
  ASSERT_EQ(SafeArrayGetElement(out.parray, &zero, &settings), S_OK);
  ASSERT_EQ(settings.vt, VT_ARRAY | VT_VARIANT);
  LONG rows = -1;
  // If this call fails, rows stays -1, the loop reads nothing, and the count check fails.
  SafeArrayGetUBound(settings.parray, 2, &rows);
  int found = 0;
  for (LONG row = 0; row <= rows; ++row) {
    LONG at[2] = {0, row};
    VARIANT rowName, rowValue;
    VariantInit(&rowName);
    VariantInit(&rowValue);
    SafeArrayGetElement(settings.parray, at, &rowName);
    at[0] = 1;
    SafeArrayGetElement(settings.parray, at, &rowValue);
    const std::wstring text(rowName.bstrVal, SysStringLen(rowName.bstrVal));
    if (text == L"DefaultTimeOut") {
      ++found;
      EXPECT_EQ(rowValue.vt, VT_DECIMAL);
      EXPECT_EQ(VarCmp(&rowValue, &timeout, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
    } else if (text == L"ControllersList" || text == L"CardNumFormat") {
      ++found;
      EXPECT_EQ(rowValue.vt, VT_BSTR);
      EXPECT_EQ(std::wstring(rowValue.bstrVal), text == L"CardNumFormat" ? L"2" : L"5;7");
    }
    // SafeArrayGetElement gave copies, so each row's variants are freed on every pass.
    VariantClear(&rowName);
    VariantClear(&rowValue);
  }
  EXPECT_EQ(found, 3);
  VariantClear(&settings);
  VariantClear(&out);
  // The timeout is not cleared here, since it holds a Decimal and owns nothing.
  VariantClear(&name);
  driver->Release();
}

}  // namespace
