/*
 * Implements the module's COM entry points around one class description, which ServerClass fetches
 * once under call_once. GetClassObject and RegisterServer run the firstUse hook first.
 * GetClassObject then matches the CLSID and hands out the single static ClassFactory, which
 * builds, initializes and wraps a core for each instance. Factory references and LockServer both
 * move g_factoryLocks, and CanUnloadNow reads that counter together with the live object count.
 */
#include "automation/ComServer.h"

#include <atomic>
#include <mutex>

#include "automation/ComObject.h"
#include "automation/DriverError.h"
#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"

namespace nc::com {
namespace {

ComClassInfo g_class;
std::once_flag g_classOnce;
HMODULE g_module = nullptr;
std::atomic<long> g_factoryLocks{0};

using win::Wide;

class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // One static factory: its references count as locks on the module.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_factoryLocks); }
  // Never deletes, because the factory is a static object; the count only records locks on the
  // module.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_factoryLocks); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      std::unique_ptr<TBaseObject> core = ServerClass().create();
      // Initialize runs before the core is wrapped, so a throw here frees the core through its
      // unique_ptr and no COM object is ever counted as live.
      core->Initialize();
      const auto instance = win::attach_com(new ComDispatchObject(std::move(core)));
      // The requested interface is asked of the new object, so an unknown riid is refused by
      // ComDispatchObject::QueryInterface.
      return instance->QueryInterface(riid, object);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) ++g_factoryLocks;
    else --g_factoryLocks;
    return S_OK;
  }
};

ClassFactory g_factory;

void SetString(const std::wstring& keyPath, const wchar_t* valueName, const std::wstring& data) {
  win::unique_hkey key;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    throw DriverError("Error creating system registry entry");
  // The size includes the terminating null, as REG_SZ data needs it: "abc" takes (3 + 1) * 2 = 8
  // bytes.
  if (RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) throw DriverError("Error creating system registry entry");
}

std::wstring ServerPath(HMODULE module) {
  std::wstring result = win::ModuleFileName(module);
  if (result.empty() || result.size() >= MAX_PATH) throw DriverError("Error creating system registry entry");
  // A path containing a blank is replaced by its short form only when GetShortPathNameW returns
  // one that fits; otherwise the long path is kept.
  if (result.find(L' ') != std::wstring::npos) {
    wchar_t shortPath[MAX_PATH + 1] = {};
    const DWORD s = GetShortPathNameW(result.c_str(), shortPath, MAX_PATH);
    if (s > 0 && s < MAX_PATH) result.assign(shortPath, s);
  }
  return result;
}

// The registry view of the other word size: the 32-bit one for a 64-bit module, the
// 64-bit one for a 32-bit module (on 32-bit Windows that is its own view).
constexpr REGSAM kOtherRegistryView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// True when the other view has an InprocServer32 key for this CLSID, meaning a module of the other
// word size is registered there.
bool ServedInOtherView(const std::wstring& clsidKey) {
  win::unique_hkey server;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, (clsidKey + L"\\InprocServer32").c_str(), 0,
                       KEY_QUERY_VALUE | kOtherRegistryView, server.put()) == ERROR_SUCCESS;
}

}  // namespace

void SetServerModule(HMODULE module) { g_module = module; }

const ComClassInfo& ServerClass() {
  std::call_once(g_classOnce, [] { g_class = ServerClassInfo(); });
  return g_class;
}

namespace {
void RunFirstUse() {
  if (ServerClass().firstUse) ServerClass().firstUse();
}
}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  try {
    RunFirstUse();
    CLSID ours{};
    const std::wstring id = Wide(ServerClass().classId);
    // A classId that does not parse is answered the same way as a CLSID that does not match.
    if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(id.c_str()), &ours)) || !IsEqualCLSID(clsid, ours))
      return CLASS_E_CLASSNOTAVAILABLE;
  } catch (...) {
    return E_OUTOFMEMORY;  // nothing may leave the COM boundary
  }
  // QueryInterface adds the reference the caller will later release, and that reference counts as
  // a lock on the module.
  return g_factory.QueryInterface(iid, object);
}

HRESULT CanUnloadNow() { return LiveObjectCount() == 0 && g_factoryLocks.load() == 0 ? S_OK : S_FALSE; }

HRESULT RegisterServer() {
  try {
    RunFirstUse();
    const ComClassInfo& cls = ServerClass();
    const std::wstring clsidKey = L"CLSID\\" + Wide(cls.classId);
    const std::wstring progId = Wide(cls.progId);
    const std::wstring description = Wide(cls.description);
    SetString(clsidKey, nullptr, description);
    SetString(clsidKey + L"\\InprocServer32", nullptr, ServerPath(g_module));
    SetString(clsidKey + L"\\InprocServer32", L"ThreadingModel", Wide(cls.threadingModel));
    SetString(progId, nullptr, description);
    SetString(progId + L"\\Clsid", nullptr, Wide(cls.classId));
    SetString(clsidKey + L"\\ProgID", nullptr, progId);
    return S_OK;
  } catch (...) {
    return E_FAIL;  // entries written before stay
  }
}

HRESULT UnregisterServer() {
  try {
    // Deleting is best effort: the RegDeleteKeyW results are not checked, so keys that are already
    // missing do not stop the others. Subkeys are listed before their parent because RegDeleteKeyW
    // removes only keys that have no subkeys.
    const std::wstring clsidKey = L"CLSID\\" + Wide(ServerClass().classId);
    const std::wstring progId = Wide(ServerClass().progId);
    // The class keys of this module's registry view go first; then the ProgID, which
    // 64-bit Windows shares between the views, unless the other view's module still
    // serves the class under it.
    for (const std::wstring& key : {clsidKey + L"\\ProgID", clsidKey + L"\\InprocServer32", clsidKey})
      RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    if (!ServedInOtherView(clsidKey)) {
      for (const std::wstring& key : {progId + L"\\Clsid", progId}) RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace nc::com
