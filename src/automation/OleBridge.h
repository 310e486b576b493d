// Windows only: the one place where OLE VARIANTs, BSTRs and SAFEARRAYs meet the core's
// values. Included by *_win32.cpp files alone.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "automation/Variant.h"
#include "automation/WinOwners_win32.h"
#include "automation/DispatchObject.h"

namespace nc::ole {

BSTR ToBstr(const std::string& utf8);
std::string FromBstr(BSTR text);

// OLE value -> core value, by-reference chains resolved.
Variant FromOle(const VARIANT& value);
// Core value -> OLE value; out must be initialised (it is cleared first).
void ToOle(const Variant& value, VARIANT* out);
// Writes a value back into a host argument: by referenced type through a by-reference
// argument (following by-reference-to-variant chains), over the slot otherwise.
void StoreToArgument(VARIANT* target, const Variant& value);

// The host's DISPPARAMS seen as the dispatcher's argument list.
class OleHostArgs final : public IHostArgs {
 public:
  explicit OleHostArgs(DISPPARAMS* params) : params_(params) {}
  std::int32_t Count() const override;
  Variant Read(std::int32_t position) const override;
  void Write(std::int32_t position, const Variant& value) override;

 private:
  DISPPARAMS* params_;
};

// A host object known only by IUnknown: the core holds it counted and hands it back.
class OleUnknownObject final : public RefCountedAutomationObject {
 public:
  explicit OleUnknownObject(IUnknown* unknown) : unknown_(unknown) {}
  Variant CallMethod(const std::string& name, std::vector<Variant>& args) override;
  std::uintptr_t Identity() const override { return reinterpret_cast<std::uintptr_t>(unknown_.get()); }
  IUnknown* Interface() const { return unknown_.get(); }

 private:
  win::com_ptr<IUnknown> unknown_;
};

// A host object (IDispatch) seen by the core as an IAutomationObject.
class OleAutomationObject final : public RefCountedAutomationObject {
 public:
  explicit OleAutomationObject(IDispatch* dispatch) : dispatch_(dispatch) {}
  Variant CallMethod(const std::string& name, std::vector<Variant>& args) override;
  std::uintptr_t Identity() const override { return reinterpret_cast<std::uintptr_t>(dispatch_.get()); }
  IDispatch* Dispatch() const { return dispatch_.get(); }

 private:
  win::com_ptr<IDispatch> dispatch_;
};

}  // namespace nc::ole
