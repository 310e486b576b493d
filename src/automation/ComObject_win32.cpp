#include "automation/ComObject.h"

#include "automation/OleBridge.h"

namespace nc::com {
namespace {
std::atomic<long> g_liveObjects{0};
}

long LiveObjectCount() { return g_liveObjects.load(); }

ComDispatchObject::ComDispatchObject(std::unique_ptr<TBaseObject> core) : core_(std::move(core)) {
  ++g_liveObjects;
}

ComDispatchObject::~ComDispatchObject() {
  try {
    core_->Finalize();
  } catch (...) {
    // Destruction goes on whatever the device says.
  }
  core_.reset();
  --g_liveObjects;
}

HRESULT ComDispatchObject::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
    *object = static_cast<IDispatch*>(this);
  } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
    *object = static_cast<ISupportErrorInfo*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ComDispatchObject::AddRef() { return ++refs_; }

ULONG ComDispatchObject::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ComDispatchObject::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT ComDispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT ComDispatchObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!ids) return E_POINTER;
  ids[0] = DISPID_UNKNOWN;
  if (count == 0 || !names || !names[0]) return E_NOTIMPL;
  const std::int32_t id = core_->GetIDOfName(ole::FromWide(names[0], wcslen(names[0])));
  if (id < 0) return E_NOTIMPL;
  ids[0] = id;
  return S_OK;
}

HRESULT ComDispatchObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* exception, UINT*) {
  try {
    ole::OleHostArgs args(params);
    Variant local;
    ExceptionInfo info;
    HRESULT hr = core_->Invoke(id, flags, args, &local, &info);
    if (hr == S_OK && result) {
      VariantInit(result);  // an [out] slot: whatever it held is not ours to clear
      ole::ToOle(local, result);
    }
    if (hr == DISP_E_EXCEPTION && exception) {
      *exception = EXCEPINFO{};
      exception->scode = info.scode;
      exception->bstrDescription = ole::ToBstr(info.description);
      exception->bstrSource = ole::ToBstr(info.source);
    }
    return hr;
  } catch (...) {
    // Nothing may leave the COM boundary.
    if (exception) {
      *exception = EXCEPINFO{};
      exception->scode = 1001;
      exception->bstrDescription = ole::ToBstr("Неизвестная ошибка");
    }
    return DISP_E_EXCEPTION;
  }
}

HRESULT ComDispatchObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IDispatch) ? S_OK : S_FALSE;
}

}  // namespace nc::com
