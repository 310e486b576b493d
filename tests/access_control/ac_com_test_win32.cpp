// An access-controller object driven through real IDispatch, with the test equipment
// manager handed over as a real dispatch object.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <set>

#include "TestEquipmentManager.h"
#include "access_control/uBaseAccessController.h"
#include "automation/ComObject.h"
#include "automation/OleBridge.h"

namespace nc {
namespace {

// The same scenarios as the wrapper-based tests, but every VARIANT and reference is handled by
// hand. The fixture keeps raw pointers to the two dispatch objects and releases each one in
// TearDown.
class ComAccessController : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core = std::make_unique<TBaseAC>();
    core->Initialize();
    device_ = core.get();
    // The new wrapper starts with one reference, which driver_ owns until TearDown releases it.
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

  // Looks up the method's DISPID by name, then invokes it as a method with no named arguments.
  // args is in COM order, so the last argument comes first.
  HRESULT Call(const wchar_t* name, VARIANT* args, UINT count, VARIANT* result) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(driver_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    // The DISPPARAMS fields are the arguments, the named-argument ids, the argument count and the
    // named-argument count.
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
  // args[1] is the first argument (the manager) and args[0] is the second (the message, by
  // reference). The manager pointer is not AddRef'ed, and args is never cleared.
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

  // Open reuses args[0] as the by-reference message and takes the id as a by-reference BSTR in
  // args[1].
  BSTR id = SysAllocString(L"dev1");
  args[1].vt = VT_BYREF | VT_BSTR;
  args[1].pbstrVal = &id;
  ASSERT_EQ(Call(L"Open", args, 2, &result), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  // The manager answered DevicesFolder through its by-reference BSTR argument.
  EXPECT_EQ(device_->DeviceFolder(), "C:\\Dev\\dev1\\");
  // Open got the id by reference, so the test still owns the string and frees it here, together
  // with the message text Open wrote.
  SysFreeString(id);
  VariantClear(&message);
}

TEST_F(ComAccessController, GetSettingsGivesOneElementHoldingTheTable) {
  VARIANT out;
  VariantInit(&out);
  // Arguments in COM order: args[2] is an empty first argument, args[1] points at out, and args[0]
  // is the 4-byte integer time-out.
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
  // SafeArrayGetElement copies the element into inner, so inner is cleared separately below.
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
  // These are the second dimension's bounds, 0..2.
  EXPECT_EQ(upper, 2);  // three common parameters
  VARIANT cell;
  VariantInit(&cell);
  LONG index[2] = {0, 2};
  // The index is {0, 2}: 0 in the first dimension and 2 in the second.
  ASSERT_EQ(SafeArrayGetElement(inner.parray, index, &cell), S_OK);
  EXPECT_STREQ(cell.bstrVal, L"DebugLogEnabled");
  VariantClear(&cell);
  VariantClear(&inner);
  VariantClear(&out);
}

TEST_F(ComAccessController, GetEventsWithDatesAsStringsIsABadParameter) {
  SAFEARRAYBOUND bound{3, 0};
  // Three slots: the id array, then the two dates as text.
  SAFEARRAY* params = SafeArrayCreate(VT_VARIANT, 1, &bound);
  SAFEARRAYBOUND one{1, 0};
  VARIANT ids;
  VariantInit(&ids);
  ids.vt = VT_ARRAY | VT_VARIANT;
  ids.parray = SafeArrayCreate(VT_VARIANT, 1, &one);
  LONG i = 0;
  // The array keeps its own copy of ids, so ids is cleared below and the copy goes with args[2].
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
  // A 2-byte integer time-out. The failure must come from the date slots, not from the time-out.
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
  // Element 0 of out is the error code, and element 1 is its text.
  EXPECT_EQ(element.lVal, 1004);
  i = 1;
  // element held only an integer, so filling it again without clearing it first loses nothing.
  SafeArrayGetElement(out.parray, &i, &element);
  EXPECT_STREQ(element.bstrVal, L"Ошибка входных параметров команды");
  VariantClear(&element);
  VariantClear(&out);
  VariantClear(&text);
  VariantClear(&ids);
  // args[2] owns params, so clearing it destroys the argument array and the copies it holds.
  VariantClear(&args[2]);
}


// Watches OLE's task allocator, where strings and arrays live: blocks handed out while
// it is registered and not given back are leaks; blocks given back twice, or never
// handed out, are bad frees.
class TaskMemorySpy final : public IMallocSpy {
 public:
  // Blocks handed out while the spy is registered and not freed yet. Whatever is left at the end
  // is a leak.
  std::set<void*> live;
  // Frees of spied blocks that are not in live.
  int badFrees = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
      *object = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The spy is a stack object that COM never frees, so its counts are fixed numbers.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
    if (actual) live.insert(actual);
    return actual;
  }
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL spied) override {
    // Only blocks allocated while the spy was registered are checked. Earlier ones pass unseen.
    if (spied && request && live.erase(request) == 0) ++badFrees;
    return request;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL spied) override {
    // The old address leaves live, and PostRealloc adds the new one.
    if (spied && request) live.erase(request);
    *newRequest = request;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override {
    if (actual) live.insert(actual);
    return actual;
  }
  void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}
};

// Reference count of a COM object as its own AddRef/Release report it.
ULONG RefCount(IUnknown* object) {
  // After a matching AddRef, Release reports the count as it was before both calls.
  object->AddRef();
  return object->Release();
}

// The whole life of a driver with a manager whose dispatcher writes into its by-value
// argument slots (the write-back rule of dispatchers of this family): every string the
// driver hands over is freed once, and the manager's references come back to the host's one.
TEST(ComManagerCalls, StringsAndReferencesBalanceOverTheDriversLife) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  auto manager = std::make_unique<test::TestEquipmentManager>();
  manager->Initialize();
  manager->properties["DevicesFolder"] = "C:\\Dev";
  manager->properties["ModelsFolder"] = "C:\\Models";
  // The manager writes into its own by-value argument slots. The test checks that the driver's
  // strings are still freed exactly once.
  manager->overwriteByValueArguments = true;
  test::TestEquipmentManager* managerCore = manager.get();
  // The test owns the object's one starting reference. The last check expects Release to bring
  // that reference down to 0.
  auto* managerObject = new com::ComDispatchObject(std::move(manager));

  TaskMemorySpy spy;
  // Registered after the manager is set up, so only the driver's life is tracked.
  ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
  {
    auto core = std::make_unique<TBaseAC>();
    core->Initialize();
    TBaseAC* device = core.get();
    auto* driver = new com::ComDispatchObject(std::move(core));
    // Each call clears its result, so any string or array returned is freed while the spy is still
    // registered. The call counts as true only for a VT_BOOL result holding VARIANT_TRUE.
    auto call = [&](const wchar_t* name, VARIANT* args, UINT count) {
      LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
      DISPID id = 0;
      EXPECT_EQ(driver->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
      DISPPARAMS params{args, nullptr, count, 0};
      VARIANT result;
      VariantInit(&result);
      EXPECT_EQ(driver->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
                S_OK) << name;
      const bool ok = result.vt == VT_BOOL && result.boolVal == VARIANT_TRUE;
      VariantClear(&result);
      return ok;
    };
    VARIANT message;
    VariantInit(&message);
    VARIANT args[3];
    // args[1] is Init's first argument (the manager, not AddRef'ed) and args[0] is the
    // by-reference message.
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = managerObject;
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &message;
    EXPECT_TRUE(call(L"Init", args, 2));
    // Two references: the test's and the driver's.
    EXPECT_EQ(RefCount(static_cast<IDispatch*>(managerObject)), 2u) << "the driver holds one reference";
    args[1].vt = VT_BSTR;
    // Open gets the id by value, so the test frees the string itself right after the call.
    args[1].bstrVal = SysAllocString(L"dev1");
    EXPECT_TRUE(call(L"Open", args, 2));
    VariantClear(&args[1]);
    EXPECT_EQ(device->DeviceFolder(), "C:\\Dev\\dev1\\");

    VARIANT out;
    VariantInit(&out);
    // Enable and Disable take an empty first argument, out by reference and a 4-byte integer
    // time-out 0, in COM order.
    VariantInit(&args[2]);
    args[1].vt = VT_BYREF | VT_VARIANT;
    args[1].pvarVal = &out;
    args[0].vt = VT_I4;
    args[0].lVal = 0;
    EXPECT_TRUE(call(L"Enable", args, 3));
    // Events raised between Enable and Disable reach the manager. The manager records them for the
    // checks at the end.
    EXPECT_TRUE(device->SendDataEvent("Entrance", "5", Variant(VariantArray::Of({Variant("карта"), Variant(3)}))));
    EXPECT_TRUE(device->SendErrorEvent("Broken", "Контроллер выключен", Variant("5")));
    EXPECT_TRUE(call(L"Disable", args, 3));
    VariantClear(&out);
    // Close takes an empty first argument and the message by reference. args[2] is left out
    // because the count is 2.
    args[1].vt = VT_EMPTY;
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &message;
    EXPECT_TRUE(call(L"Close", args, 2));
    VariantClear(&message);
    EXPECT_EQ(RefCount(static_cast<IDispatch*>(managerObject)), 1u) << "Close gives the manager back";
    // The driver's last reference is dropped inside the block, so the spy sees everything it
    // frees.
    driver->Release();
  }
  CoRevokeMallocSpy();
  EXPECT_EQ(spy.badFrees, 0);
  EXPECT_EQ(spy.live.size(), 0u) << "blocks of the task allocator left behind";
  ASSERT_EQ(managerCore->events.size(), 2u);
  EXPECT_EQ(managerCore->events[0], "DataEvent|dev1|Entrance|5|[('карта'; 3)]");
  EXPECT_EQ(managerCore->events[1], "ErrorEvent|dev1|Broken|Контроллер выключен|'5'");
  // A result of 0 shows that the test held the manager's last reference.
  EXPECT_EQ(managerObject->Release(), 0u);
  CoUninitialize();
}

}  // namespace
}  // namespace nc
