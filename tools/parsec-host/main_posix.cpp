// parsec-host natively: the driver object in-process, the simulated or real D2XX
// library found on the library path.
#include <dlfcn.h>

#include <fstream>
#include <iostream>
#include <memory>

#include "HostConsole.h"
#include "automation/DriverError.h"
#include "parsec/ParsecDriver.h"
#include "services/MessageLoop.h"

namespace {

// A dispatch object of ours seen as a late-bound object, as the host sees the driver.
class LocalObject final : public nc::RefCountedAutomationObject {
 public:
  explicit LocalObject(std::unique_ptr<nc::TBaseObject> core) : core_(std::move(core)) {}
  ~LocalObject() override { core_->Finalize(); }
  nc::Variant CallMethod(const std::string& name, std::vector<nc::Variant>& args) override {
    nc::Variant result;
    nc::ExceptionInfo info;
    if (core_->InvokeByName(name, args, &result, &info) != nc::hres::kOk)
      throw nc::DriverError(info.description.empty() ? name + ": the call failed" : info.description);
    return result;
  }

 private:
  std::unique_ptr<nc::TBaseObject> core_;
};

using InjectFn = void (*)(int, int, int, int, int, int, int, const char*);

}  // namespace

int main(int argc, char** argv) {
  std::ifstream script;
  if (!nc::host::OpenScript(argc, argv, script)) return 2;
  auto driverCore = std::make_unique<nc::TManagerACParsec>();
  driverCore->Initialize();
  nc::Variant driver(new LocalObject(std::move(driverCore)));
  auto managerCore = std::make_unique<nc::host::ConsoleManager>(std::cout);
  nc::host::ConsoleManager& managerRef = *managerCore;
  nc::Variant manager(new LocalObject(std::move(managerCore)));

  nc::host::ConsoleHooks hooks;
  hooks.pump = [](unsigned ms) { nc::PumpMessages(ms); };
  hooks.inject = [](int a, int code, int month, int day, int hour, int minute, int second, const std::string& card) {
    // Only a simulated library that is already loaded (by the driver) takes events.
    void* library = dlopen(nc::kD2xxLibraryName, RTLD_NOW | RTLD_NOLOAD);
    if (!library) return false;
    auto inject = reinterpret_cast<InjectFn>(dlsym(library, "NcSim_InjectEvent"));
    if (inject) inject(a, code, month, day, hour, minute, second, card.c_str());
    dlclose(library);
    return inject != nullptr;
  };
  nc::host::HostConsole console(*driver.Dispatch(), manager, managerRef, std::cout, hooks);
  const int failed = argc == 2 ? console.RunStream(script, false) : console.RunStream(std::cin, true);
  return failed == 0 ? 0 : 1;
}
