// The four entry points of an in-process COM server, for every DLL of ours that is one.
#include <windows.h>

#include "automation/ComServer.h"

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return nc::com::GetClassObject(clsid, iid, object);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return nc::com::CanUnloadNow(); }

extern "C" HRESULT WINAPI DllRegisterServer() { return nc::com::RegisterServer(); }

extern "C" HRESULT WINAPI DllUnregisterServer() { return nc::com::UnregisterServer(); }
