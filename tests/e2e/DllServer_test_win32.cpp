// The driver DLL's entry points, loaded the way COM loads an in-process server.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "support/ComCall_win32.h"

namespace {

using namespace nc;
using test::ArrayValue;
using test::CallFunction;
using test::ElementAt;
using test::I4;
using test::UpperBound;

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using SimpleFn = HRESULT(WINAPI*)();

const CLSID kDriverClass = {0x08C885B7, 0x6239, 0x4626, {0x84, 0x50, 0x92, 0x6A, 0x67, 0xFC, 0x86, 0x16}};

// Each test loads the DLL afresh in SetUp and reaches its exports by name, as COM does for an
// in-process server.
class DriverDll : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp, and gtest then skips the test body, so the tests may call
  // both function pointers without checking them.
  void SetUp() override {
    module_.reset(LoadLibraryW(L"ACParsecNC5000.dll"));
    ASSERT_TRUE(module_);
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module_.get(), "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<SimpleFn>(GetProcAddress(module_.get(), "DllCanUnloadNow"));
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnloadNow_, nullptr);
  }
  // Asks DllGetClassObject for the driver's factory. A failure is only an EXPECT, so the caller
  // gets an empty pointer and must check it, as NewDriver does through its if and the tests do
  // with ASSERT_TRUE.
  win::com_ptr<IClassFactory> Factory() {
    win::com_ptr<IClassFactory> factory;
    EXPECT_EQ(getClassObject_(kDriverClass, IID_IClassFactory, factory.put_void()), S_OK);
    return factory;
  }
  // Makes an unaggregated driver. When Factory fails, CreateInstance is skipped and the empty
  // pointer comes back.
  win::com_ptr<IDispatch> NewDriver() {
    win::com_ptr<IDispatch> driver;
    if (const auto factory = Factory()) EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, driver.put_void()), S_OK);
    return driver;
  }

  win::unique_hmodule module_;
  GetClassObjectFn getClassObject_ = nullptr;
  SimpleFn canUnloadNow_ = nullptr;
};

TEST_F(DriverDll, UnknownClassIsNotAvailable) {
  // The pointer starts non-null so that the check below shows DllGetClassObject cleared the
  // out-parameter itself for an unknown class.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject_(IID_IDispatch, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // The right class with an interface other than IClassFactory fails with E_NOINTERFACE.
  EXPECT_EQ(getClassObject_(kDriverClass, IID_IDispatch, &object), E_NOINTERFACE);
}

// DllCanUnloadNow says S_OK only while nothing is held. A held factory gives S_FALSE, and so does
// a live object after its factory is gone. S_OK returns only after the last reference is released.
TEST_F(DriverDll, CanUnloadOnlyWhenNoObjectOrFactoryIsHeld) {
  EXPECT_EQ(canUnloadNow_(), S_OK);
  win::com_ptr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  win::com_ptr<IDispatch> driver;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, driver.put_void()), S_OK);
  factory.reset();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // the object is alive

  // The lower-case name is expected to resolve to dispatch id 25.
  EXPECT_EQ(test::IdOfName(driver.get(), L"getevents"), 25);
  // A second reference from QueryInterface shows that the count belongs to the object, not to one
  // pointer: releasing driver still leaves the DLL busy.
  win::com_ptr<IDispatch> second = driver.query<IDispatch>(IID_IDispatch);
  ASSERT_TRUE(second);
  driver.reset();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  second.reset();
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(DriverDll, EveryCreationMakesANewObject) {
  const win::com_ptr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  win::com_ptr<IDispatch> a, b;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, a.put_void()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, b.put_void()), S_OK);
  EXPECT_NE(a.get(), b.get());
  win::com_ptr<IDispatch> aggregated;
  // A non-null outer unknown asks for aggregation; the factory must refuse it and leave the out
  // pointer empty.
  EXPECT_EQ(factory->CreateInstance(a.get(), IID_IDispatch, aggregated.put_void()), CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(aggregated);
}

// A settings table of strings with bounds from 1, and a Decimal time-out, go into the
// driver and come back through its own IDispatch.
TEST_F(DriverDll, TypedSettingsTablesAndDecimalsRoundTrip) {
  const win::com_ptr<IDispatch> driver = NewDriver();
  ASSERT_TRUE(driver);

  // Two rows of seven columns: the strings as one typed array, from index 1 both ways.
  SAFEARRAYBOUND bounds[2] = {{7, 1}, {2, 1}};
  // Each SAFEARRAYBOUND is {count, lower bound}, so columns run 1..7 and rows 1..2; the indices
  // below list the column first, in the same order.
  win::unique_safearray table(SafeArrayCreate(VT_BSTR, 2, bounds));
  const wchar_t* names[] = {L"ControllersList", L"CardNumFormat"};
  const wchar_t* values[] = {L"5;7", L"2"};
  for (LONG row = 1; row <= 2; ++row) {
    for (LONG col = 1; col <= 7; ++col) {
      LONG index[2] = {col, row};
      // Column 1 holds the name and column 2 the value; columns 3 to 7 stay empty. For example,
      // row 2 becomes CardNumFormat, 2, then five empty strings.
      const win::unique_bstr text = win::make_bstr(col == 1 ? names[row - 1] : col == 2 ? values[row - 1] : L"");
      ASSERT_EQ(SafeArrayPutElement(table.get(), index, text.get()), S_OK);
    }
  }
  SAFEARRAYBOUND one{1, 0};
  win::unique_safearray outer(SafeArrayCreate(VT_VARIANT, 1, &one));
  win::unique_variant cell;
  // Typing the cell as an array of BSTR rather than of VARIANT is what makes this table a typed
  // one.
  cell->vt = VT_ARRAY | VT_BSTR;
  cell->parray = table.release();
  LONG zero = 0;
  ASSERT_EQ(SafeArrayPutElement(outer.get(), &zero, cell.get()), S_OK);

  win::unique_variant out;
  // SetSettings takes the list of tables, a by-ref out slot and an I4 0, and is expected to report
  // true.
  EXPECT_TRUE(CallFunction(driver.get(), L"SetSettings", *ArrayValue(std::move(outer)), *out, *I4(0)).ReturnedTrue());

  // A Decimal time-out in a table of variants.
  SAFEARRAYBOUND variantBounds[2] = {{7, 0}, {1, 0}};
  // This second table holds variants with bounds from 0: seven columns and one row.
  win::unique_safearray decimals(SafeArrayCreate(VT_VARIANT, 2, variantBounds));
  win::unique_variant name = test::Bstr(L"DefaultTimeOut");
  win::unique_variant timeout;
  ASSERT_EQ(VarDecFromI4(45, &timeout->decVal), S_OK);
  // The vt is set only after VarDecFromI4, because a DECIMAL fills the whole VARIANT and its
  // reserved field overlaps vt.
  timeout->vt = VT_DECIMAL;
  LONG nameIndex[2] = {0, 0}, valueIndex[2] = {1, 0};
  SafeArrayPutElement(decimals.get(), nameIndex, name.get());
  SafeArrayPutElement(decimals.get(), valueIndex, timeout.get());
  // A fresh outer list is needed, since the first one was moved into the earlier call's argument.
  outer.reset(SafeArrayCreate(VT_VARIANT, 1, &one));
  cell = ArrayValue(std::move(decimals));
  SafeArrayPutElement(outer.get(), &zero, cell.get());
  EXPECT_TRUE(CallFunction(driver.get(), L"SetSettings", *ArrayValue(std::move(outer)), *out, *I4(0)).ReturnedTrue());

  // GetSettings gets an empty first argument. The settings come back through out as a one-element
  // list of variants whose element 0 is the table.
  ASSERT_TRUE(CallFunction(driver.get(), L"GetSettings", *win::unique_variant(), *out, *I4(0)).ReturnedTrue());
  ASSERT_EQ(out->vt, VT_ARRAY | VT_VARIANT);
  const win::unique_variant settings = ElementAt(*out, {0});
  ASSERT_EQ(settings->vt, VT_ARRAY | VT_VARIANT);
  // Rows are the second dimension. The loop reads from row 0 up to this bound, so it assumes the
  // returned table starts at 0.
  const LONG rows = UpperBound(*settings, 2);
  int found = 0;
  for (LONG row = 0; row <= rows; ++row) {
    const win::unique_variant rowName = ElementAt(*settings, {0, row});
    win::unique_variant rowValue = ElementAt(*settings, {1, row});
    const std::wstring text = test::Text(rowName->bstrVal);
    if (text == L"DefaultTimeOut") {
      ++found;
      // The Decimal must come back as VT_DECIMAL, not converted, and equal to 45 by VarCmp.
      EXPECT_EQ(rowValue->vt, VT_DECIMAL);
      EXPECT_EQ(VarCmp(rowValue.get(), timeout.get(), LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
    } else if (text == L"ControllersList" || text == L"CardNumFormat") {
      ++found;
      EXPECT_EQ(rowValue->vt, VT_BSTR);
      EXPECT_EQ(test::Text(rowValue->bstrVal), text == L"CardNumFormat" ? L"2" : L"5;7");
    }
  }
  // Rows with other names are skipped, and a name returned twice would push the count past 3.
  EXPECT_EQ(found, 3);
}

}  // namespace
