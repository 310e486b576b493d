// Windows only: the COM face of a dispatch object. It owns one TBaseObject and answers
// IUnknown, IDispatch and ISupportErrorInfo for it.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <memory>

#include "automation/DispatchObject.h"

namespace nc::com {

// Live objects of the module, for DllCanUnloadNow.
long LiveObjectCount();

class ComDispatchObject final : public IDispatch, public ISupportErrorInfo {
 public:
  explicit ComDispatchObject(std::unique_ptr<TBaseObject> core);
  ComDispatchObject(const ComDispatchObject&) = delete;
  ComDispatchObject& operator=(const ComDispatchObject&) = delete;

  TBaseObject& Core() { return *core_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  ~ComDispatchObject();
  std::atomic<ULONG> refs_{1};
  std::unique_ptr<TBaseObject> core_;
};

}  // namespace nc::com
