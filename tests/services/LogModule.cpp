// A module of the family for the tests: it links the services, records its handle at
// load and settles the event-log location at its first use, as the driver DLL does.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "services/EventLogLocation.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) nc::services::OnModuleLoad(instance);
  if (reason == DLL_PROCESS_DETACH) nc::services::OnModuleUnload();
  return TRUE;
}

// The module's event-log file name in UTF-8; returns its length.
extern "C" __declspec(dllexport) int NcLogModule_Name(char* buffer, int size) {
  const std::string name = nc::EventLogFileName();
  if (buffer && size > 0) {
    const std::size_t n = std::min<std::size_t>(name.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(name.size());
}

extern "C" __declspec(dllexport) int NcLogModule_IsFirst() { return nc::IsFirstLogModule() ? 1 : 0; }
