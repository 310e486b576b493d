#include "link/ftd2xx.h"

#include <memory>
#include <type_traits>

#include "services/NamedLock.h"

namespace nc {
namespace {
// The loaded library has one owner; resetting it frees the library.
struct LibraryCloser {
  void operator()(void* library) const { detail::OsFreeLibrary(library); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

D2xxFunctions g_functions;
// Never destroyed: freeing a library from a DLL's unload, inside the loader lock, is
// not allowed; UnloadD2xx frees it while that is still safe.
LibraryHandle& g_library = *new LibraryHandle();

// One row per entry point: the name the library exports and the member it fills, so
// that a name and its slot cannot drift apart.
struct D2xxSlot {
  const char* name;
  bool optional;
  void (*assign)(D2xxFunctions& table, void* address);
  bool (*present)(const D2xxFunctions& table);
};

template <auto Member>
void AssignSlot(D2xxFunctions& table, void* address) {
  using Pointer = std::remove_reference_t<decltype(table.*Member)>;
  table.*Member = reinterpret_cast<Pointer>(address);
}

template <auto Member>
bool SlotPresent(const D2xxFunctions& table) {
  return table.*Member != nullptr;
}

template <auto Member>
constexpr D2xxSlot Slot(const char* name) {
  return {name, false, &AssignSlot<Member>, &SlotPresent<Member>};
}

template <auto Member>
constexpr D2xxSlot OptionalSlot(const char* name) {
  return {name, true, &AssignSlot<Member>, &SlotPresent<Member>};
}

const D2xxSlot kD2xxSlots[] = {
    Slot<&D2xxFunctions::ListDevices>("FT_ListDevices"),
    Slot<&D2xxFunctions::Open>("FT_Open"),
    Slot<&D2xxFunctions::OpenEx>("FT_OpenEx"),
    Slot<&D2xxFunctions::Close>("FT_Close"),
    Slot<&D2xxFunctions::Read>("FT_Read"),
    Slot<&D2xxFunctions::Write>("FT_Write"),
    Slot<&D2xxFunctions::SetBaudRate>("FT_SetBaudRate"),
    Slot<&D2xxFunctions::SetDataCharacteristics>("FT_SetDataCharacteristics"),
    Slot<&D2xxFunctions::SetFlowControl>("FT_SetFlowControl"),
    Slot<&D2xxFunctions::SetTimeouts>("FT_SetTimeouts"),
    Slot<&D2xxFunctions::EE_Read>("FT_EE_Read"),
    OptionalSlot<&D2xxFunctions::GetQueueStatus>("FT_GetQueueStatus"),
    OptionalSlot<&D2xxFunctions::Purge>("FT_Purge"),
    OptionalSlot<&D2xxFunctions::SetLatencyTimer>("FT_SetLatencyTimer"),
    OptionalSlot<&D2xxFunctions::SetChars>("FT_SetChars"),
};
}  // namespace

bool D2xxFunctions::Complete() const {
  for (const D2xxSlot& slot : kD2xxSlots)
    if (!slot.optional && !slot.present(*this)) return false;
  return true;
}

const D2xxFunctions& D2xx() { return g_functions; }
bool D2xxLoaded() { return g_library != nullptr; }

bool LoadD2xx() {
  // Held by another instance, or by this process already: refuse before loading.
  if (NamedLockExists(kD2xxUsageMutex)) return false;
  UnloadD2xx();
  try {
    g_library.reset(detail::OsLoadLibrary(kD2xxLibraryName));
    if (g_library == nullptr) return false;
    // All or nothing: a library that lacks one required entry point binds none.
    D2xxFunctions bound;
    for (const D2xxSlot& slot : kD2xxSlots) {
      void* address = detail::OsFindFunction(g_library.get(), slot.name);
      if (address == nullptr && slot.optional) continue;
      if (address == nullptr) {
        UnloadD2xx();
        return false;
      }
      slot.assign(bound, address);
    }
    g_functions = bound;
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
  g_library.reset();
  ReleaseNamedLock(kD2xxUsageMutex);
}

}  // namespace nc
