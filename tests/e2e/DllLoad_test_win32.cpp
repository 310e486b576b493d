// Loading the driver DLL runs under the loader lock: it only records its handle there
// and settles the event log at its first use. A program of its own, because a module
// in which a driver object was once created may stay loaded for the process's life.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "automation/WinOwners_win32.h"

namespace {

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using SimpleFn = HRESULT(WINAPI*)();

const CLSID kDriverClass = {0x08C885B7, 0x6239, 0x4626, {0x84, 0x50, 0x92, 0x6A, 0x67, 0xFC, 0x86, 0x16}};

bool HostMutexExists() {
  char name[64];
  std::snprintf(name, sizeof name, "_com.telmo.baselog.host_%06lX", static_cast<unsigned long>(GetCurrentProcessId()));
  const nc::win::unique_handle mutex(OpenMutexA(SYNCHRONIZE, FALSE, name));
  return static_cast<bool>(mutex);
}

bool SharedClassExists() {
  WNDCLASSA cls{};
  return GetClassInfoA(GetModuleHandleA(nullptr), "_com.telmo.baselog.dataclass", &cls) != 0;
}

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
      nc::win::com_ptr<IClassFactory> factory;
      ASSERT_EQ(getClassObject(kDriverClass, IID_IClassFactory, factory.put_void()), S_OK);
    }
    EXPECT_TRUE(HostMutexExists()) << registering;
    EXPECT_TRUE(SharedClassExists()) << registering;
    FreeLibrary(module);
    EXPECT_FALSE(HostMutexExists()) << "unloading gives the mutex back";
  }
}

}  // namespace
