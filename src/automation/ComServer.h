// Windows only: an in-process COM server for one creatable dispatch class: the class
// factory, the module's counters and the registry entries.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "automation/uCOMSupport.h"

namespace nc::com {

struct ComClassInfo {
  std::string classId;      // with braces
  std::string progId;
  std::string description;
  std::string threadingModel;
  std::function<std::unique_ptr<TBaseObject>()> create;
};

// The server's class and module; set once at module load.
void SetServerClass(ComClassInfo info, HMODULE module);
const ComClassInfo& ServerClass();

// Outstanding references and locks on the class factory.
long FactoryLockCount();

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT CanUnloadNow();
HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace nc::com
