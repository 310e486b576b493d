#include "link/ftd2xx.h"

#include "services/uProdMutex.h"

namespace nc {
namespace {
D2xxFunctions g_functions;
void* g_library = nullptr;
}  // namespace

const char* const kD2xxFunctionNames[11] = {
    "FT_ListDevices", "FT_Open",        "FT_OpenEx",
    "FT_Close",       "FT_Read",        "FT_Write",
    "FT_SetBaudRate", "FT_SetDataCharacteristics", "FT_SetFlowControl",
    "FT_SetTimeouts", "FT_EE_Read"};

bool D2xxFunctions::Complete() const {
  return ListDevices && Open && OpenEx && Close && Read && Write && SetBaudRate &&
         SetDataCharacteristics && SetFlowControl && SetTimeouts && EE_Read;
}

const D2xxFunctions& D2xx() { return g_functions; }
bool D2xxLoaded() { return g_library != nullptr; }

bool LoadD2xx() {
  // Held by another instance, or by this process already: refuse before loading.
  if (NamedLockExists(kD2xxUsageMutex)) return false;
  UnloadD2xx();
  try {
    g_library = detail::OsLoadLibrary(kD2xxLibraryName);
    if (g_library == nullptr) return false;
    void* found[11] = {};
    for (int i = 0; i < 11; ++i) {
      found[i] = detail::OsFindFunction(g_library, kD2xxFunctionNames[i]);
      if (found[i] == nullptr) {
        UnloadD2xx();
        return false;
      }
    }
    D2xxFunctions f;
    f.ListDevices = reinterpret_cast<PFT_ListDevices>(found[0]);
    f.Open = reinterpret_cast<PFT_Open>(found[1]);
    f.OpenEx = reinterpret_cast<PFT_OpenEx>(found[2]);
    f.Close = reinterpret_cast<PFT_Close>(found[3]);
    f.Read = reinterpret_cast<PFT_Read>(found[4]);
    f.Write = reinterpret_cast<PFT_Write>(found[5]);
    f.SetBaudRate = reinterpret_cast<PFT_SetBaudRate>(found[6]);
    f.SetDataCharacteristics = reinterpret_cast<PFT_SetDataCharacteristics>(found[7]);
    f.SetFlowControl = reinterpret_cast<PFT_SetFlowControl>(found[8]);
    f.SetTimeouts = reinterpret_cast<PFT_SetTimeouts>(found[9]);
    f.EE_Read = reinterpret_cast<PFT_EE_Read>(found[10]);
    g_functions = f;
    // The outcome of taking the mutex does not change the outcome of the load.
    AcquireNamedLock(kD2xxUsageMutex);
    return true;
  } catch (...) {
    UnloadD2xx();
    return false;
  }
}

void UnloadD2xx() {
  g_functions = D2xxFunctions{};
  if (g_library != nullptr) {
    detail::OsFreeLibrary(g_library);
    g_library = nullptr;
  }
  ReleaseNamedLock(kD2xxUsageMutex);
}

}  // namespace nc
