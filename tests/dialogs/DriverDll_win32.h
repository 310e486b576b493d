// The driver DLL loaded the way COM loads it, one object created through its class
// factory and called late-bound; with the test equipment manager as a COM object.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <atomic>
#include <thread>

#include "support/manager/TestEquipmentManager.h"
#include "automation/ComObject.h"
#include "automation/OleBridge.h"
#include "automation/WinOwners_win32.h"

namespace nc::test {

class DriverDll {
 public:
  DriverDll() {
    using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    const CLSID driverClass = {0x08C885B7, 0x6239, 0x4626, {0x84, 0x50, 0x92, 0x6A, 0x67, 0xFC, 0x86, 0x16}};
    module_.reset(LoadLibraryW(L"ACParsecNC5000.dll"));
    if (!module_) throw std::runtime_error("ACParsecNC5000.dll not found");
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module_.get(), "DllGetClassObject"));
    win::com_ptr<IClassFactory> factory;
    if (!getClassObject || getClassObject(driverClass, IID_IClassFactory, factory.put_void()) != S_OK)
      throw std::runtime_error("no class factory");
    win::com_ptr<IDispatch> dispatch;
    if (factory->CreateInstance(nullptr, IID_IDispatch, dispatch.put_void()) != S_OK)
      throw std::runtime_error("no driver object");
    driver_ = Variant(new ole::OleAutomationObject(dispatch.get()));
  }
  DriverDll(const DriverDll&) = delete;
  DriverDll& operator=(const DriverDll&) = delete;

  // A function-kind method: its Boolean result.
  bool Call(const std::string& method, const Variant& in, Variant& out) {
    std::vector<Variant> args{in, Variant::ByRef(&out, VarType::Variant), Variant(0)};
    return driver_.Dispatch()->CallMethod(method, args).ToBool();
  }
  Variant Setting(const std::string& name) {
    Variant settings;
    Call("GetSettings", Variant(), settings);
    const VariantArray& table = settings.Array().At(0).Array();
    for (std::int32_t j = 0; j <= table.Upper(1); ++j)
      if (table.At(0, j).ToText() == name) return table.At(1, j);
    return Variant();
  }
  // As a host does it: the whole settings array, one row changed, all of it back.
  void SetSetting(const std::string& name, const Variant& value) {
    Variant settings, ignored;
    Call("GetSettings", Variant(), settings);
    VariantArray& table = settings.Array().At(0).Array();
    for (std::int32_t j = 0; j <= table.Upper(1); ++j)
      if (table.At(0, j).ToText() == name) table.At(1, j) = value;
    Call("SetSettings", settings, ignored);
  }
  // "Init" with a test manager answering DevicesFolder, then "Open".
  bool InitAndOpen(const std::string& devicesFolder) {
    auto core = std::make_unique<TestEquipmentManager>();
    core->Initialize();
    core->properties["DevicesFolder"] = devicesFolder;
    win::com_ptr<IDispatch> managerObject;
    managerObject.attach(new com::ComDispatchObject(std::move(core)));
    Variant manager(new ole::OleAutomationObject(managerObject.get()));
    Variant text;
    std::vector<Variant> init{manager, Variant::ByRef(&text, VarType::Variant)};
    std::vector<Variant> open{Variant("dialogs"), Variant::ByRef(&text, VarType::Variant)};
    return driver_.Dispatch()->CallMethod("Init", init).ToBool() && driver_.Dispatch()->CallMethod("Open", open).ToBool();
  }
  // "ShowSettingsDlg" on this thread while the operator works on another: 0 after
  // "OK", else the code the host received.
  std::int32_t ShowSettings(const std::function<void()>& operatorActions) {
    std::atomic<bool> returned{false};
    std::thread operatorThread([&] {
      operatorActions();
      // An operator that stopped early (a window that never came, on a slow machine)
      // must not leave the modal loop running for ever: after a grace the windows
      // still open are closed, and the test fails on what it checks instead of hanging.
      const DWORD start = GetTickCount();
      while (!returned && GetTickCount() - start < 120000) {
        if (GetTickCount() - start > 15000) CloseOwnWindows();
        Sleep(100);
      }
    });
    Variant out;
    const bool ok = Call("ShowSettingsDlg", Variant(), out);
    returned = true;
    operatorThread.join();
    return ok ? 0 : out.Array().At(0).ToInt32();
  }

 private:
  static BOOL CALLBACK CloseIfOwn(HWND window, LPARAM) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
    // A question ("close without saving?") has no close box: it is answered "Да".
    if (GetDlgItem(window, IDYES) && GetDlgItem(window, IDNO))
      PostMessageW(window, WM_COMMAND, IDYES, 0);
    else
      PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
  }
  static void CloseOwnWindows() { EnumWindows(&DriverDll::CloseIfOwn, 0); }

  // Declared first: the library goes after the driver object made from it.
  win::unique_hmodule module_;
  Variant driver_;
};

// The simulated library reads its scenario and log through the C runtime's
// environment, which the system's own variable calls do not reach.
inline void PutEnv(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

// The system's temporary folder, with a trailing delimiter.
inline std::string SystemTempFolder() {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  return folder;
}

}  // namespace nc::test
