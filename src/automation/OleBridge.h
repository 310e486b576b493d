// Windows only: the one place where OLE VARIANTs, BSTRs and SAFEARRAYs meet the core's
// values. Included by *_win32.cpp files alone.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "automation/Variant.h"
#include "automation/uCOMSupport.h"

namespace nc::ole {

// Owners of one OLE resource each.
class UniqueVariant {
 public:
  UniqueVariant() { VariantInit(&value_); }
  ~UniqueVariant() { VariantClear(&value_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  VARIANT* get() { return &value_; }
  const VARIANT& operator*() const { return value_; }

 private:
  VARIANT value_;
};

class UniqueBstr {
 public:
  explicit UniqueBstr(BSTR value = nullptr) : value_(value) {}
  ~UniqueBstr() { SysFreeString(value_); }
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  BSTR get() const { return value_; }
  BSTR* out() { SysFreeString(value_); value_ = nullptr; return &value_; }
  // The slot itself, for a callee that may free the string and store its own.
  BSTR* slot() { return &value_; }
  BSTR release() { BSTR v = value_; value_ = nullptr; return v; }

 private:
  BSTR value_;
};

// An argument list for DISPPARAMS: contiguous VARIANTs, each cleared at the end.
class VariantList {
 public:
  explicit VariantList(std::size_t count) : items_(count) {
    for (VARIANT& v : items_) VariantInit(&v);
  }
  ~VariantList() {
    for (VARIANT& v : items_) VariantClear(&v);
  }
  VariantList(const VariantList&) = delete;
  VariantList& operator=(const VariantList&) = delete;
  VARIANT& operator[](std::size_t i) { return items_[i]; }
  VARIANT* data() { return items_.data(); }

 private:
  std::vector<VARIANT> items_;
};

BSTR ToBstr(const std::string& utf8);
std::string FromWide(const wchar_t* text, std::size_t length);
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
  explicit OleUnknownObject(IUnknown* unknown);
  ~OleUnknownObject() override;
  Variant CallMethod(const std::string& name, std::vector<Variant>& args) override;
  std::uintptr_t Identity() const override { return reinterpret_cast<std::uintptr_t>(unknown_); }
  IUnknown* Interface() const { return unknown_; }

 private:
  IUnknown* unknown_;
};

// A host object (IDispatch) seen by the core as an IAutomationObject.
class OleAutomationObject final : public RefCountedAutomationObject {
 public:
  explicit OleAutomationObject(IDispatch* dispatch);
  ~OleAutomationObject() override;
  Variant CallMethod(const std::string& name, std::vector<Variant>& args) override;
  std::uintptr_t Identity() const override { return reinterpret_cast<std::uintptr_t>(dispatch_); }
  IDispatch* Dispatch() const { return dispatch_; }

 private:
  IDispatch* dispatch_;
};

}  // namespace nc::ole
