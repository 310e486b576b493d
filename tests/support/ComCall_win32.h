// Late-bound calls as a host makes them, and OLE values for the tests, every one of
// them owned: a test says what it passes and what it expects, not what it frees.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "automation/WinOwners_win32.h"

namespace nc::test {

// --- Values ---

inline win::unique_variant I4(LONG value) {
  win::unique_variant v;
  v->vt = VT_I4;
  v->lVal = value;
  return v;
}

inline win::unique_variant Bstr(const wchar_t* text) {
  win::unique_variant v;
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocString(text);
  return v;
}

// An array of variants taken over by the value.
inline win::unique_variant ArrayValue(win::unique_safearray array) {
  win::unique_variant v;
  v->vt = VT_ARRAY | VT_VARIANT;
  v->parray = array.release();
  return v;
}

// The value a by-reference slot points at, for an [in, out] argument.
inline VARIANT RefTo(VARIANT& target) {
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &target;
  return ref;
}

inline std::wstring Text(BSTR value) { return value ? std::wstring(value, SysStringLen(value)) : std::wstring(); }

// Bounds of one dimension (counted from 1, as OLE counts them) of an array value.
inline LONG LowerBound(const VARIANT& array, UINT dimension) {
  LONG bound = -1;
  SafeArrayGetLBound(array.parray, dimension, &bound);
  return bound;
}
inline LONG UpperBound(const VARIANT& array, UINT dimension) {
  LONG bound = -1;
  SafeArrayGetUBound(array.parray, dimension, &bound);
  return bound;
}

// A copy of one element of an array of variants; empty when the index is wrong.
inline win::unique_variant ElementAt(const VARIANT& array, std::initializer_list<LONG> index) {
  std::vector<LONG> at(index);
  win::unique_variant element;
  if (FAILED(SafeArrayGetElement(array.parray, at.data(), element.get()))) element.reset();
  return element;
}

// --- Calls ---

// The method's number, or DISPID_UNKNOWN.
inline DISPID IdOfName(IDispatch* object, const wchar_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

struct CallOutcome {
  HRESULT hr = E_FAIL;
  win::unique_variant result;
  win::unique_excepinfo exception;

  // The Boolean a function or a procedure of the driver answers with.
  bool ReturnedTrue() const { return hr == S_OK && result->vt == VT_BOOL && result->boolVal == VARIANT_TRUE; }
  bool ReturnedFalse() const { return hr == S_OK && result->vt == VT_BOOL && result->boolVal == VARIANT_FALSE; }
};

// A call by name with the arguments as the host lists them, first first (COM itself
// wants them last first). By-reference arguments are written through; by-value ones
// go as copies, since a dispatcher of this family writes into its by-value slots too.
inline CallOutcome CallByName(IDispatch* object, const wchar_t* name, std::initializer_list<VARIANT> args,
                              WORD flags = DISPATCH_METHOD) {
  CallOutcome outcome;
  const DISPID id = IdOfName(object, name);
  if (id == DISPID_UNKNOWN) {
    outcome.hr = DISP_E_UNKNOWNNAME;
    return outcome;
  }
  win::variant_list slots(args.size());
  std::size_t slot = args.size();
  for (const VARIANT& arg : args) {
    outcome.hr = VariantCopy(&slots[--slot], const_cast<VARIANT*>(&arg));  // read, not changed
    if (FAILED(outcome.hr)) return outcome;
  }
  DISPPARAMS params{slots.data(), nullptr, static_cast<UINT>(slots.size()), 0};
  outcome.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, outcome.result.get(),
                              outcome.exception.get(), nullptr);
  return outcome;
}

// The driver's function kind: input data, output data by reference, time-out.
inline CallOutcome CallFunction(IDispatch* object, const wchar_t* name, const VARIANT& input, VARIANT& output,
                                const VARIANT& timeout) {
  return CallByName(object, name, {input, RefTo(output), timeout});
}

}  // namespace nc::test
