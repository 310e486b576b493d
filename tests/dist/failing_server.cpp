// A COM server whose registration fails half way: it writes its class key, then reports
// failure, as a driver might when the registry refuses the rest. The installer must
// then unregister it (which removes the key) and leave nothing behind.
#include <windows.h>

namespace {

const wchar_t kClassKey[] = L"CLSID\\{5B1F2E4A-9C1D-4E7B-8A43-2F6D0C9E7A11}";

}  // namespace

extern "C" {

HRESULT __stdcall DllRegisterServer() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    const wchar_t name[] = L"nc failing server";
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
    RegCloseKey(key);
  }
  return E_FAIL;
}

HRESULT __stdcall DllUnregisterServer() {
  const LONG result = RegDeleteKeyW(HKEY_CLASSES_ROOT, kClassKey);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}

HRESULT __stdcall DllGetClassObject(REFCLSID, REFIID, void** object) {
  if (object) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT __stdcall DllCanUnloadNow() { return S_OK; }

}  // extern "C"
