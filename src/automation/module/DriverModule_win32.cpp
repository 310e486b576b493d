// The driver DLL: module set-up at load and clean-up at unload.
#include <windows.h>

#include <memory>

#include "automation/ComServer.h"
#include "link/ftd2xx.h"
#include "parsec/te4_ManagerACParsec.h"
#include "services/BaseLog.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    nc::services::OnModuleLoad(instance);
    nc::com::ComClassInfo info;
    info.classId = nc::parsec_class::kClassID;
    info.progId = nc::parsec_class::kProgID;
    info.description = nc::parsec_class::kDescription;
    info.threadingModel = "Apartment";
    info.create = [] { return std::make_unique<nc::TManagerACParsec>(); };
    nc::com::SetServerClass(std::move(info), instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    // No FreeLibrary while the whole process is ending.
    if (reserved == nullptr) nc::UnloadD2xx();
    nc::services::OnModuleUnload();
  }
  return TRUE;
}
