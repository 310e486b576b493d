// The driver DLL: its class, module set-up at first use and clean-up at unload.
#include <windows.h>

#include <memory>

#include "automation/ComServer.h"
#include "dialogs/SettingsDialog.h"
#include "link/ftd2xx.h"
#include "parsec/ParsecDriver.h"
#include "services/EventLogLocation.h"

nc::com::ComClassInfo nc::com::ServerClassInfo() {
  ComClassInfo info;
  info.classId = parsec_class::kClassID;
  info.progId = parsec_class::kProgID;
  info.description = parsec_class::kDescription;
  info.threadingModel = "Apartment";
  info.create = [] {
    auto driver = std::make_unique<TManagerACParsec>();
    driver->SetSettingsDialog(&ShowDriverSettings);
    return driver;
  };
  info.firstUse = [] { services::SettleEventLog(); };
  return info;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Under the loader lock: record the handle, settle everything else at first use.
    DisableThreadLibraryCalls(instance);
    nc::services::OnModuleLoad(instance);
    nc::com::SetServerModule(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    // No FreeLibrary while the whole process is ending.
    if (reserved == nullptr) nc::UnloadD2xx();
    nc::services::OnModuleUnload();
  }
  return TRUE;
}
