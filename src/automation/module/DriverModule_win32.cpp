// The driver DLL: module set-up at load, the four exported entry points.
#include <windows.h>

#include <memory>

#include "automation/ComServer.h"
#include "link/ftd2xx.h"
#include "parsec/te4_ManagerACParsec.h"
#include "services/BaseLog.h"

namespace {

HMODULE g_module = nullptr;

void RegisterDriverClass() {
  nc::com::ComClassInfo info;
  info.classId = nc::parsec_class::kClassID;
  info.progId = nc::parsec_class::kProgID;
  info.description = nc::parsec_class::kDescription;
  info.threadingModel = "Apartment";
  info.create = [] { return std::make_unique<nc::TManagerACParsec>(); };
  nc::com::SetServerClass(std::move(info));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
    nc::services::OnModuleLoad(instance);
    RegisterDriverClass();
  } else if (reason == DLL_PROCESS_DETACH) {
    // No FreeLibrary while the whole process is ending.
    if (reserved == nullptr) nc::UnloadD2xx();
    nc::services::OnModuleUnload();
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return nc::com::GetClassObject(clsid, iid, object);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return nc::com::CanUnloadNow(); }

extern "C" HRESULT WINAPI DllRegisterServer() { return nc::com::RegisterServer(g_module); }

extern "C" HRESULT WINAPI DllUnregisterServer() { return nc::com::UnregisterServer(); }
