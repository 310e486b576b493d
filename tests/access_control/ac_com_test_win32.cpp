// An access-controller object driven through real IDispatch, with the test equipment
// manager handed over as a real dispatch object.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "TestEquipmentManager.h"
#include "access_control/uBaseAccessController.h"
#include "automation/ComObject.h"
#include "automation/OleBridge.h"

namespace nc {
namespace {

class ComAccessController : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core = std::make_unique<TBaseAC>();
    core->Initialize();
    device_ = core.get();
    driver_ = new com::ComDispatchObject(std::move(core));
    auto manager = std::make_unique<test::TestEquipmentManager>();
    manager->Initialize();
    manager->properties["DevicesFolder"] = "C:\\Dev";
    manager_ = new com::ComDispatchObject(std::move(manager));
  }
  void TearDown() override {
    driver_->Release();
    manager_->Release();
  }

  HRESULT Call(const wchar_t* name, VARIANT* args, UINT count, VARIANT* result) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(driver_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    DISPPARAMS params{args, nullptr, count, 0};
    return driver_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
  }

  TBaseAC* device_ = nullptr;
  com::ComDispatchObject* driver_ = nullptr;
  com::ComDispatchObject* manager_ = nullptr;
};

TEST_F(ComAccessController, InitWithARealManagerThenOpenAsksItForTheFolder) {
  VARIANT message;
  VariantInit(&message);
  VARIANT args[2];
  args[1].vt = VT_DISPATCH;
  args[1].pdispVal = manager_;
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = &message;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(L"Init", args, 2, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  ASSERT_EQ(message.vt, VT_BSTR);
  EXPECT_STREQ(message.bstrVal, L"Нет ошибок");
  VariantClear(&message);

  BSTR id = SysAllocString(L"dev1");
  args[1].vt = VT_BYREF | VT_BSTR;
  args[1].pbstrVal = &id;
  ASSERT_EQ(Call(L"Open", args, 2, &result), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  // The manager answered DevicesFolder through its by-reference BSTR argument.
  EXPECT_EQ(device_->DeviceFolder(), "C:\\Dev\\dev1\\");
  SysFreeString(id);
  VariantClear(&message);
}

TEST_F(ComAccessController, GetSettingsGivesOneElementHoldingTheTable) {
  VARIANT out;
  VariantInit(&out);
  VARIANT args[3];
  VariantInit(&args[2]);
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &out;
  VariantInit(&args[0]);
  args[0].vt = VT_I4;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(L"GetSettings", args, 3, &result), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(SafeArrayGetDim(out.parray), 1u);
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(out.parray, 1, &lower);
  SafeArrayGetUBound(out.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 0);
  VARIANT inner;
  VariantInit(&inner);
  LONG zero = 0;
  ASSERT_EQ(SafeArrayGetElement(out.parray, &zero, &inner), S_OK);
  ASSERT_EQ(inner.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(SafeArrayGetDim(inner.parray), 2u);
  SafeArrayGetLBound(inner.parray, 1, &lower);
  SafeArrayGetUBound(inner.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 6);
  SafeArrayGetLBound(inner.parray, 2, &lower);
  SafeArrayGetUBound(inner.parray, 2, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 2);  // three common parameters
  VARIANT cell;
  VariantInit(&cell);
  LONG index[2] = {0, 2};
  ASSERT_EQ(SafeArrayGetElement(inner.parray, index, &cell), S_OK);
  EXPECT_STREQ(cell.bstrVal, L"DebugLogEnabled");
  VariantClear(&cell);
  VariantClear(&inner);
  VariantClear(&out);
}

TEST_F(ComAccessController, GetEventsWithDatesAsStringsIsABadParameter) {
  SAFEARRAYBOUND bound{3, 0};
  SAFEARRAY* params = SafeArrayCreate(VT_VARIANT, 1, &bound);
  SAFEARRAYBOUND one{1, 0};
  VARIANT ids;
  VariantInit(&ids);
  ids.vt = VT_ARRAY | VT_VARIANT;
  ids.parray = SafeArrayCreate(VT_VARIANT, 1, &one);
  LONG i = 0;
  SafeArrayPutElement(params, &i, &ids);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"01.01.2013");
  for (i = 1; i <= 2; ++i) SafeArrayPutElement(params, &i, &text);

  VARIANT out;
  VariantInit(&out);
  VARIANT args[3];
  VariantInit(&args[2]);
  args[2].vt = VT_ARRAY | VT_VARIANT;
  args[2].parray = params;
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &out;
  VariantInit(&args[0]);
  args[0].vt = VT_I2;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(L"GetEvents", args, 3, &result), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
  VARIANT element;
  VariantInit(&element);
  i = 0;
  SafeArrayGetElement(out.parray, &i, &element);
  EXPECT_EQ(element.lVal, 1004);
  i = 1;
  SafeArrayGetElement(out.parray, &i, &element);
  EXPECT_STREQ(element.bstrVal, L"Ошибка входных параметров команды");
  VariantClear(&element);
  VariantClear(&out);
  VariantClear(&text);
  VariantClear(&ids);
  VariantClear(&args[2]);
}

}  // namespace
}  // namespace nc
