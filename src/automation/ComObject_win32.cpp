/*
 * Implements ComDispatchObject, which passes COM calls to its TBaseObject core. GetIDsOfNames
 * converts the first name to UTF-8 and asks the core for its id. Invoke wraps the arguments, calls
 * the core, and turns its result or its exception info back into OLE values. A module-wide counter
 * goes up in each constructor and down in each destructor, so LiveObjectCount can tell when no
 * object is alive. The reference count starts at 1, the last Release deletes the object, and its
 * destructor finalizes the core first.
 */
#include "automation/ComObject.h"

#include "automation/OleBridge.h"
#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"

#include <new>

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
  // The decremented value is kept in a local because no member may be read after delete this.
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
  // Set before any check below, so the caller sees DISPID_UNKNOWN on every failure path; only the
  // first name is resolved, even when count is above one.
  ids[0] = DISPID_UNKNOWN;
  if (count == 0 || !names || !names[0]) return E_NOTIMPL;
  try {
    const std::int32_t id = core_->GetIDOfName(win::Utf8(names[0], wcslen(names[0])));
    // A negative id from the core means the name is unknown.
    if (id < 0) return E_NOTIMPL;
    ids[0] = id;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;  // nothing may leave the COM boundary
  }
}

namespace {

// The thread's error object, for callers that ask through ISupportErrorInfo.
void SetThreadErrorInfo(const EXCEPINFO& exception) {
  win::com_ptr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put()))) return;
  create->SetGUID(IID_IDispatch);
  create->SetDescription(exception.bstrDescription);
  create->SetSource(exception.bstrSource);
  if (const auto info = create.query<IErrorInfo>(IID_IErrorInfo)) SetErrorInfo(0, info.get());
}

// Filled without operator new: this also reports running out of memory.
void FillUnknownException(win::unique_excepinfo& exception) {
  exception.reset();
  exception->scode = 1001;
  exception->bstrDescription = SysAllocString(L"Неизвестная ошибка");
}

}  // namespace

HRESULT ComDispatchObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* exception, UINT*) {
  win::unique_excepinfo filled;
  HRESULT hr;
  try {
    ole::OleHostArgs args(params);
    Variant local;
    ExceptionInfo info;
    hr = core_->Invoke(id, flags, args, &local, &info);
    if (hr == S_OK && result) {
      VariantInit(result);  // an [out] slot: whatever it held is not ours to clear
      ole::ToOle(local, result);
    }
    if (hr == DISP_E_EXCEPTION) {
      filled->scode = info.scode;
      filled->bstrDescription = ole::ToBstr(info.description);
      filled->bstrSource = ole::ToBstr(info.source);
    }
  } catch (...) {
    // Nothing may leave the COM boundary.
    FillUnknownException(filled);
    hr = DISP_E_EXCEPTION;
  }
  if (FAILED(hr) && hr != DISP_E_EXCEPTION) SetErrorInfo(0, nullptr);  // no stale error object
  if (hr == DISP_E_EXCEPTION) {
    // The same description and source reach both the thread's error object and the caller's
    // EXCEPINFO, so a caller gets one message whichever way it asks.
    SetThreadErrorInfo(*filled.get());
    if (exception) *exception = filled.release();  // the caller frees the strings
  }
  return hr;
}

HRESULT ComDispatchObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IDispatch) ? S_OK : S_FALSE;
}

}  // namespace nc::com
