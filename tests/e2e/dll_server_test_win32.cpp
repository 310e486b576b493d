// The driver DLL's entry points, loaded the way COM loads an in-process server.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using SimpleFn = HRESULT(WINAPI*)();

const CLSID kDriverClass = {0x08C885B7, 0x6239, 0x4626, {0x84, 0x50, 0x92, 0x6A, 0x67, 0xFC, 0x86, 0x16}};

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
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  SimpleFn canUnloadNow_ = nullptr;
};

TEST_F(DriverDll, UnknownClassIsNotAvailable) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject_(IID_IDispatch, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(getClassObject_(kDriverClass, IID_IDispatch, &object), E_NOINTERFACE);
}

TEST_F(DriverDll, CanUnloadOnlyWhenNoObjectOrFactoryIsHeld) {
  EXPECT_EQ(canUnloadNow_(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject_(kDriverClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  IDispatch* driver = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&driver)), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // the object is alive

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
  IUnknown* outer = a;
  IDispatch* aggregated = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IDispatch, reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);
  a->Release();
  b->Release();
  factory->Release();
}

bool HostMutexExists() {
  char name[64];
  std::snprintf(name, sizeof name, "_com.telmo.baselog.host_%06lX", static_cast<unsigned long>(GetCurrentProcessId()));
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name);
  if (mutex) CloseHandle(mutex);
  return mutex != nullptr;
}

bool SharedClassExists() {
  WNDCLASSA cls{};
  return GetClassInfoA(GetModuleHandleA(nullptr), "_com.telmo.baselog.dataclass", &cls) != 0;
}

// Loading runs under the loader lock: the driver only records its handle there and
// settles the event log at its first use.
TEST(DriverDllLoad, TheEventLogIsSettledAtTheFirstUseNotAtLoad) {
  for (const bool registering : {false, true}) {
    HMODULE module = LoadLibraryW(L"ACParsecNC5000.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(HostMutexExists()) << registering;
    EXPECT_FALSE(SharedClassExists()) << registering;
    if (registering) {
      auto registerServer = reinterpret_cast<SimpleFn>(GetProcAddress(module, "DllRegisterServer"));
      auto unregisterServer = reinterpret_cast<SimpleFn>(GetProcAddress(module, "DllUnregisterServer"));
      ASSERT_NE(registerServer, nullptr);
      EXPECT_EQ(registerServer(), S_OK);
      unregisterServer();
    } else {
      auto getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
      ASSERT_NE(getClassObject, nullptr);
      IClassFactory* factory = nullptr;
      ASSERT_EQ(getClassObject(kDriverClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
      factory->Release();
    }
    EXPECT_TRUE(HostMutexExists()) << registering;
    EXPECT_TRUE(SharedClassExists()) << registering;
    FreeLibrary(module);
    EXPECT_FALSE(HostMutexExists()) << "unloading gives the mutex back";
  }
}

}  // namespace
