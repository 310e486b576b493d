// Windows only: an in-process COM server for one creatable dispatch class: the class
// factory, the module's counters and the registry entries.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "automation/DispatchObject.h"

namespace nc::com {

struct ComClassInfo {
  std::string classId;      // with braces
  std::string progId;
  std::string description;
  std::string threadingModel;
  std::function<std::unique_ptr<TBaseObject>()> create;
  // Module set-up run before every class object and registration; it does its own
  // work once. Kept out of DllMain, which runs under the loader lock.
  std::function<void()> firstUse;
};

// Defined by each server module: the class it serves, asked for once at first use.
ComClassInfo ServerClassInfo();
// At load (DllMain): the module's handle, nothing more.
void SetServerModule(HMODULE module);
const ComClassInfo& ServerClass();

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT CanUnloadNow();
HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace nc::com
