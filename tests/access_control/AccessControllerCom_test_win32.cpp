// An access-controller object driven through real IDispatch, with the test equipment
// manager handed over as a real dispatch object.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <set>

#include "support/manager/TestEquipmentManager.h"
#include "access_control/AccessControllerBase.h"
#include "automation/ComObject.h"
#include "automation/OleBridge.h"
#include "support/ComCall_win32.h"

namespace nc {
namespace {

using test::ArrayValue;
using test::Bstr;
using test::CallByName;
using test::CallFunction;
using test::ElementAt;
using test::I4;
using test::LowerBound;
using test::RefTo;
using test::UpperBound;

// Each test gets a fresh TBaseAC and a fresh test equipment manager, each wrapped in its own
// dispatch object. device_ keeps a direct pointer to the core, so a test can read its state after
// every call has gone through IDispatch.
class ComAccessController : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core = std::make_unique<TBaseAC>();
    core->Initialize();
    // The raw pointer is taken before std::move hands the core to the wrapper, because core is
    // empty after the move.
    device_ = core.get();
    driver_.attach(new com::ComDispatchObject(std::move(core)));
    auto manager = std::make_unique<test::TestEquipmentManager>();
    manager->Initialize();
    // Open builds the device folder from this value. With id "dev1", "C:\Dev" becomes
    // "C:\Dev\dev1\".
    manager->properties["DevicesFolder"] = "C:\\Dev";
    manager_.attach(new com::ComDispatchObject(std::move(manager)));
  }

  // Points into the object owned by driver_. It is only for reading the core's state and is never
  // deleted here.
  TBaseAC* device_ = nullptr;
  win::com_ptr<IDispatch> driver_;
  win::com_ptr<IDispatch> manager_;
};

TEST_F(ComAccessController, InitWithARealManagerThenOpenAsksItForTheFolder) {
  win::unique_variant manager;
  manager->vt = VT_DISPATCH;
  // A second com_ptr is made from manager_ and detached, so the variant holds a pointer of its own
  // while manager_ stays unchanged.
  manager->pdispVal = win::com_ptr<IDispatch>(manager_).detach();
  win::unique_variant message;
  // Init takes the manager by value and the message by reference, and writes its status text into
  // message.
  ASSERT_TRUE(CallByName(driver_.get(), L"Init", {*manager, RefTo(*message)}).ReturnedTrue());
  ASSERT_EQ(message->vt, VT_BSTR);
  // This is the status text Init writes on success.
  EXPECT_STREQ(message->bstrVal, L"Нет ошибок");

  win::unique_bstr id = win::make_bstr(L"dev1");
  // A by-reference BSTR that points into id. Open reads the device id through it, and id still
  // frees the string when the test ends.
  VARIANT idRef;
  idRef.vt = VT_BYREF | VT_BSTR;
  idRef.pbstrVal = id.addressof();
  // Open asks the manager for DevicesFolder, so the folder is "C:\Dev" plus the id and a trailing
  // backslash.
  ASSERT_TRUE(CallByName(driver_.get(), L"Open", {idRef, RefTo(*message)}).ReturnedTrue());
  // The manager answered DevicesFolder through its by-reference BSTR argument.
  EXPECT_EQ(device_->DeviceFolder(), "C:\\Dev\\dev1\\");
}

// GetSettings returns a one-element array. Its only element is a two-dimensional table of 7 by 3
// variants.
TEST_F(ComAccessController, GetSettingsGivesOneElementHoldingTheTable) {
  win::unique_variant out;
  // The first argument is empty, out receives the result and the time-out is a 4-byte integer 0.
  const auto call = CallFunction(driver_.get(), L"GetSettings", *win::unique_variant(), *out, *I4(0));
  ASSERT_TRUE(call.ReturnedTrue());
  ASSERT_EQ(out->vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(SafeArrayGetDim(out->parray), 1u);
  EXPECT_EQ(LowerBound(*out, 1), 0);
  EXPECT_EQ(UpperBound(*out, 1), 0);
  const win::unique_variant inner = ElementAt(*out, {0});
  ASSERT_EQ(inner->vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(SafeArrayGetDim(inner->parray), 2u);
  EXPECT_EQ(LowerBound(*inner, 1), 0);
  // The first dimension runs 0..6, so the table has 7 entries along it.
  EXPECT_EQ(UpperBound(*inner, 1), 6);
  EXPECT_EQ(LowerBound(*inner, 2), 0);
  EXPECT_EQ(UpperBound(*inner, 2), 2);  // three common parameters
  // The index is {0, 2}: 0 in the first dimension and 2 in the second.
  const win::unique_variant cell = ElementAt(*inner, {0, 2});
  ASSERT_EQ(cell->vt, VT_BSTR);
  EXPECT_STREQ(cell->bstrVal, L"DebugLogEnabled");
}

// GetEvents gets its dates as text, not as dates. The call then returns false, with code 1004 and
// its text in out.
TEST_F(ComAccessController, GetEventsWithDatesAsStringsIsABadParameter) {
  // Three slots starting at 0: slot 0 holds the id array and slots 1 and 2 hold the two dates.
  SAFEARRAYBOUND bound{3, 0};
  win::unique_safearray params(SafeArrayCreate(VT_VARIANT, 1, &bound));
  SAFEARRAYBOUND one{1, 0};
  // The id list is a one-element array whose element is still empty.
  win::unique_variant ids = ArrayValue(win::unique_safearray(SafeArrayCreate(VT_VARIANT, 1, &one)));
  LONG i = 0;
  SafeArrayPutElement(params.get(), &i, ids.get());
  win::unique_variant date = Bstr(L"01.01.2013");
  // SafeArrayPutElement copies the variant, so both slots get their own string and date keeps its
  // own.
  for (i = 1; i <= 2; ++i) SafeArrayPutElement(params.get(), &i, date.get());

  win::unique_variant out;
  VARIANT timeout;
  VariantInit(&timeout);
  // A 2-byte integer time-out is passed as a 32-bit value (see the dispatch tests), so the failure
  // comes from the date slots and not from the time-out.
  timeout.vt = VT_I2;
  timeout.iVal = 0;
  EXPECT_TRUE(CallFunction(driver_.get(), L"GetEvents", *ArrayValue(std::move(params)), *out, timeout).ReturnedFalse());
  ASSERT_EQ(out->vt, VT_ARRAY | VT_VARIANT);
  const win::unique_variant code = ElementAt(*out, {0});
  EXPECT_EQ(code->vt, VT_I4);
  // 1004 is the code that goes with the text checked below.
  EXPECT_EQ(code->lVal, 1004);
  const win::unique_variant text = ElementAt(*out, {1});
  ASSERT_EQ(text->vt, VT_BSTR);
  EXPECT_STREQ(text->bstrVal, L"Ошибка входных параметров команды");
}


// Watches OLE's task allocator, where strings and arrays live: blocks handed out while
// it is registered and not given back are leaks; blocks given back twice, or never
// handed out, are bad frees.
class TaskMemorySpy final : public IMallocSpy {
 public:
  // Blocks handed out and not yet freed while the spy is registered. Whatever is left at the end
  // counts as a leak.
  std::set<void*> live;
  // Counts frees of spied blocks that are not in live: double frees, or frees of blocks the spy
  // never saw handed out.
  int badFrees = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
      *object = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The spy lives on the test's stack, so its counts are fixed numbers and COM never frees it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The size is passed on unchanged, so PostAlloc receives the same pointer the caller will see.
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
    if (actual) live.insert(actual);
    return actual;
  }
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL spied) override {
    // spied is true only for blocks allocated while the spy was registered. Blocks made earlier
    // are never counted as bad frees.
    if (spied && request && live.erase(request) == 0) ++badFrees;
    return request;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL spied) override {
    // A reallocated block leaves live here, and its new address is added in PostRealloc.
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
  // The value returned by Release after a matching AddRef equals the count before both calls.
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
  // The manager writes into its own by-value argument slots. The test checks that every string the
  // driver passes there is still freed exactly once.
  manager->overwriteByValueArguments = true;
  test::TestEquipmentManager* managerCore = manager.get();
  win::com_ptr<IDispatch> managerObject;
  managerObject.attach(new com::ComDispatchObject(std::move(manager)));

  TaskMemorySpy spy;
  // The spy is registered after the manager is set up, so the manager's earlier allocations are
  // not tracked.
  ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
  {
    auto core = std::make_unique<TBaseAC>();
    core->Initialize();
    TBaseAC* device = core.get();
    win::com_ptr<IDispatch> driver;
    driver.attach(new com::ComDispatchObject(std::move(core)));
    auto call = [&](const wchar_t* name, std::initializer_list<VARIANT> args) {
      const test::CallOutcome outcome = CallByName(driver.get(), name, args);
      EXPECT_EQ(outcome.hr, S_OK) << name;
      return outcome.ReturnedTrue();
    };
    const win::unique_variant nothing;
    win::unique_variant message;
    // managerArg is never cleared, because its pointer is borrowed from managerObject.
    // VariantClear would release the test's own reference.
    VARIANT managerArg;  // the call passes a counted copy
    VariantInit(&managerArg);
    managerArg.vt = VT_DISPATCH;
    managerArg.pdispVal = managerObject.get();
    EXPECT_TRUE(call(L"Init", {managerArg, RefTo(*message)}));
    // One reference belongs to the test and one to the driver, so the count is 2.
    EXPECT_EQ(RefCount(managerObject.get()), 2u) << "the driver holds one reference";
    EXPECT_TRUE(call(L"Open", {*Bstr(L"dev1"), RefTo(*message)}));
    EXPECT_EQ(device->DeviceFolder(), "C:\\Dev\\dev1\\");

    win::unique_variant out;
    EXPECT_TRUE(call(L"Enable", {*nothing, RefTo(*out), *I4(0)}));
    EXPECT_TRUE(device->SendDataEvent("Entrance", "5", Variant(VariantArray::Of({Variant("карта"), Variant(3)}))));
    EXPECT_TRUE(device->SendErrorEvent("Broken", "Контроллер выключен", Variant("5")));
    EXPECT_TRUE(call(L"Disable", {*nothing, RefTo(*out), *I4(0)}));
    // out is emptied here so the array returned by Enable and Disable is freed before the spy is
    // revoked.
    out.reset();
    EXPECT_TRUE(call(L"Close", {*nothing, RefTo(*message)}));
    message.reset();
    // Back to 1: only the test's own reference remains once Close has released the driver's
    // reference.
    EXPECT_EQ(RefCount(managerObject.get()), 1u) << "Close gives the manager back";
  }
  // Revoked only after the block has ended, so the driver's destruction is watched too.
  CoRevokeMallocSpy();
  EXPECT_EQ(spy.badFrees, 0);
  EXPECT_EQ(spy.live.size(), 0u) << "blocks of the task allocator left behind";
  ASSERT_EQ(managerCore->events.size(), 2u);
  // The manager records each event as kind, device id, event name, data text and value, joined by
  // "|".
  EXPECT_EQ(managerCore->events[0], "DataEvent|dev1|Entrance|5|[('карта'; 3)]");
  EXPECT_EQ(managerCore->events[1], "ErrorEvent|dev1|Broken|Контроллер выключен|'5'");
  EXPECT_EQ(RefCount(managerObject.get()), 1u) << "the test's own reference is the last";
  CoUninitialize();
}

}  // namespace
}  // namespace nc
