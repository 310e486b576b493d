// The test equipment manager as a COM server of its own, for scripts run by cscript.
#include <windows.h>

#include <memory>

#include "support/manager/TestEquipmentManager.h"
#include "automation/ComServer.h"

nc::com::ComClassInfo nc::com::ServerClassInfo() {
  ComClassInfo info;
  info.classId = "{5E1B7A44-2C9D-4F1E-9A63-7D0C2B8E4F11}";
  info.progId = "NcTest.EquipmentManager";
  info.description = "Equipment manager for driver tests";
  info.threadingModel = "Apartment";
  info.create = [] { return std::make_unique<test::TestEquipmentManager>(); };
  return info;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    nc::com::SetServerModule(instance);
  }
  return TRUE;
}
