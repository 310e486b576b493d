// parsec-host on Windows: the driver created by its ProgID through COM, exactly as the
// host creates it, with an equipment manager that is a COM object of the console's.
#include <windows.h>
#include <objbase.h>

#include <fstream>
#include <iostream>
#include <memory>

#include "HostConsole.h"
#include "automation/ComObject.h"
#include "automation/OleBridge.h"
#include "automation/WinOwners_win32.h"
#include "services/MessageLoop.h"

namespace {

using InjectFn = void(__cdecl*)(int, int, int, int, int, int, int, const char*);

// The apartment guard: hr is set when the guard is built, by CoInitializeEx for a single-threaded
// apartment, and the destructor calls CoUninitialize only when that call succeeded, so each
// successful initialisation is paired with one uninitialisation.
struct ComApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::ifstream script;
  if (!nc::host::OpenScript(argc, argv, script)) return 2;
  // Built after the script is opened, so a bad command line returns before COM is touched; it is
  // declared outside the block below, so it is destroyed after every COM object made in that
  // block.
  ComApartment apartment;
  if (FAILED(apartment.hr)) {
    std::cerr << "parsec-host: COM could not be initialised\n";
    return 2;
  }
  int failed = 0;
  {
    // The block ends before the apartment is torn down, so the console, the driver wrapper and the
    // manager let go of their COM references while COM is still initialised.
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"OrvexEq.ACParsecNC5000", &clsid))) {
      std::cerr << "parsec-host: OrvexEq.ACParsecNC5000 is not registered (regsvr32 ACParsecNC5000.dll)\n";
      return 2;
    }
    nc::win::com_ptr<IDispatch> dispatch;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch.put_void()))) {
      std::cerr << "parsec-host: the driver could not be created\n";
      return 2;
    }
    nc::Variant driver(new nc::ole::OleAutomationObject(dispatch.get()));
    dispatch.reset();  // the wrapper holds its own reference

    auto managerCore = std::make_unique<nc::host::ConsoleManager>(std::cout);
    nc::host::ConsoleManager& managerRef = *managerCore;
    nc::win::com_ptr<IDispatch> managerCom;
    managerCom.attach(new nc::com::ComDispatchObject(std::move(managerCore)));
    nc::Variant manager(new nc::ole::OleAutomationObject(managerCom.get()));

    nc::host::ConsoleHooks hooks;
    hooks.pump = [](unsigned ms) { nc::PumpMessages(ms); };
    hooks.inject = [](int a, int code, int month, int day, int hour, int minute, int second,
                      const std::string& card) {
      // GetModuleHandleW finds the library only if the process has already loaded it, and it takes
      // no reference, so nothing is freed afterwards; false when it is not loaded or has no
      // NcSim_InjectEvent.
      HMODULE library = GetModuleHandleW(L"ftd2xx.dll");
      if (!library) return false;
      auto inject = reinterpret_cast<InjectFn>(reinterpret_cast<void*>(GetProcAddress(library, "NcSim_InjectEvent")));
      if (inject) inject(a, code, month, day, hour, minute, second, card.c_str());
      return inject != nullptr;
    };
    nc::host::HostConsole console(*driver.Dispatch(), manager, managerRef, std::cout, hooks);
    // argc == 2 means OpenScript opened a script file; otherwise the session reads standard input
    // with a prompt, and failed counts the lines that could not be run.
    failed = argc == 2 ? console.RunStream(script, false) : console.RunStream(std::cin, true);
  }
  // Exit 0 only when no line failed; code 2 is used only for the setup failures above.
  return failed == 0 ? 0 : 1;
}
