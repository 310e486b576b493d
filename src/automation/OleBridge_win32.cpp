#include "automation/OleBridge.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "automation/DriverError.h"
#include "automation/uTextConv.h"

namespace nc::ole {
namespace {

const char kBadArgs[] = "Ошибка входных параметров команды";

Variant ScalarFromOle(VARTYPE vt, const VARIANT& v);

// Reads the value a typed by-reference pointer points at.
Variant ByRefFromOle(const VARIANT& v) {
  const VARTYPE base = v.vt & ~VT_BYREF;
  if (base == VT_VARIANT) return v.pvarVal ? FromOle(*v.pvarVal) : Variant();
  if (!v.byref) return Variant();
  VARIANT copy;
  VariantInit(&copy);
  // VariantCopyInd makes an owned copy of what the pointer refers to.
  if (FAILED(VariantCopyInd(&copy, const_cast<VARIANT*>(&v)))) throw DriverError(kBadArgs);
  std::unique_ptr<VARIANT, decltype(&VariantClear)> guard(&copy, &VariantClear);
  return FromOle(copy);
}

Variant ArrayFromOle(SAFEARRAY* array) {
  if (!array) return Variant();
  const UINT dims = SafeArrayGetDim(array);
  std::vector<ArrayDim> bounds(dims);
  for (UINT d = 0; d < dims; ++d) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, d + 1, &lower);
    SafeArrayGetUBound(array, d + 1, &upper);
    bounds[d] = {lower, upper - lower + 1};
  }
  VARTYPE elementType = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &elementType))) throw DriverError(kBadArgs);
  VariantArray result(bounds);
  if (result.Elements().empty()) return Variant(std::move(result));
  std::vector<LONG> index(dims);
  for (UINT d = 0; d < dims; ++d) index[d] = bounds[d].lower;
  for (Variant& element : result.Elements()) {
    VARIANT cell;
    VariantInit(&cell);
    HRESULT hr;
    if (elementType == VT_VARIANT) {
      hr = SafeArrayGetElement(array, index.data(), &cell);
    } else {
      cell.vt = elementType;
      hr = SafeArrayGetElement(array, index.data(), &cell.lVal);
    }
    if (FAILED(hr)) throw DriverError(kBadArgs);
    std::unique_ptr<VARIANT, decltype(&VariantClear)> guard(&cell, &VariantClear);
    element = FromOle(cell);
    for (UINT d = 0; d < dims; ++d) {  // the first index runs fastest
      if (++index[d] <= bounds[d].upper()) break;
      index[d] = bounds[d].lower;
    }
  }
  return Variant(std::move(result));
}

Variant ScalarFromOle(VARTYPE vt, const VARIANT& v) {
  switch (vt) {
    case VT_EMPTY: return Variant();
    case VT_NULL: return Variant::Null();
    case VT_I2: return Variant::I2(v.iVal);
    case VT_I4: case VT_INT: return Variant(static_cast<std::int32_t>(v.lVal));
    case VT_R4: return Variant::R4(v.fltVal);
    case VT_R8: return Variant(v.dblVal);
    case VT_CY: return Variant::Currency(v.cyVal.int64);
    case VT_DATE: return Variant::Date(v.date);
    case VT_BSTR: return Variant(FromBstr(v.bstrVal));
    case VT_DISPATCH: {
      if (!v.pdispVal) return Variant(static_cast<IAutomationObject*>(nullptr));
      return Variant(new OleAutomationObject(v.pdispVal));
    }
    case VT_ERROR: return Variant::Opaque(VarType::Error, v.scode);
    case VT_BOOL: return Variant(v.boolVal != VARIANT_FALSE);
    case VT_UNKNOWN: return Variant::Opaque(VarType::Unknown, reinterpret_cast<std::intptr_t>(v.punkVal));
    case VT_DECIMAL: return Variant::Opaque(VarType::Decimal);
    case VT_I1: return Variant::I1(v.cVal);
    case VT_UI1: return Variant::UI1(v.bVal);
    case VT_UI2: return Variant::UI2(v.uiVal);
    case VT_UI4: case VT_UINT: return Variant::UI4(v.ulVal);
    case VT_I8: return Variant::I8(v.llVal);
    case VT_UI8: return Variant::UI8(v.ullVal);
    default: throw DriverError(kBadArgs);
  }
}

void ScalarToOle(const Variant& v, VARIANT* out) {
  switch (v.Type()) {
    case VarType::Empty: out->vt = VT_EMPTY; return;
    case VarType::Null: out->vt = VT_NULL; return;
    case VarType::I2: out->vt = VT_I2; out->iVal = static_cast<SHORT>(v.RawInt()); return;
    case VarType::I4: out->vt = VT_I4; out->lVal = static_cast<LONG>(v.RawInt()); return;
    case VarType::R4: out->vt = VT_R4; out->fltVal = static_cast<float>(v.RawDouble()); return;
    case VarType::R8: out->vt = VT_R8; out->dblVal = v.RawDouble(); return;
    case VarType::Currency: out->vt = VT_CY; out->cyVal.int64 = v.RawInt(); return;
    case VarType::Date: out->vt = VT_DATE; out->date = v.RawDouble(); return;
    case VarType::String: out->vt = VT_BSTR; out->bstrVal = ToBstr(v.RawText()); return;
    case VarType::Dispatch: {
      IDispatch* dispatch = nullptr;
      if (auto* wrapped = dynamic_cast<OleAutomationObject*>(v.Dispatch())) dispatch = wrapped->Dispatch();
      if (dispatch) dispatch->AddRef();
      out->vt = VT_DISPATCH;
      out->pdispVal = dispatch;
      return;
    }
    case VarType::Error: out->vt = VT_ERROR; out->scode = static_cast<SCODE>(v.RawInt()); return;
    case VarType::Bool: out->vt = VT_BOOL; out->boolVal = v.RawInt() ? VARIANT_TRUE : VARIANT_FALSE; return;
    case VarType::I1: out->vt = VT_I1; out->cVal = static_cast<CHAR>(v.RawInt()); return;
    case VarType::UI1: out->vt = VT_UI1; out->bVal = static_cast<BYTE>(v.RawInt()); return;
    case VarType::UI2: out->vt = VT_UI2; out->uiVal = static_cast<USHORT>(v.RawInt()); return;
    case VarType::UI4: out->vt = VT_UI4; out->ulVal = static_cast<ULONG>(v.RawInt()); return;
    case VarType::I8: out->vt = VT_I8; out->llVal = v.RawInt(); return;
    case VarType::UI8: out->vt = VT_UI8; out->ullVal = static_cast<ULONGLONG>(v.RawInt()); return;
    default: out->vt = VT_EMPTY; return;  // kinds the core only carries
  }
}

SAFEARRAY* ArrayToOle(const VariantArray& array) {
  const std::size_t dims = array.DimCount();
  std::vector<SAFEARRAYBOUND> bounds(dims);
  for (std::size_t d = 0; d < dims; ++d) {
    bounds[d].lLbound = array.Dims()[d].lower;
    bounds[d].cElements = static_cast<ULONG>(array.Dims()[d].count);
  }
  SAFEARRAY* result = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(dims), bounds.data());
  if (!result) throw DriverError("EOutOfMemory", "Не удалось создать массив");
  std::vector<LONG> index(dims);
  for (std::size_t d = 0; d < dims; ++d) index[d] = array.Dims()[d].lower;
  for (const Variant& element : array.Elements()) {
    UniqueVariant cell;
    ToOle(element, cell.get());
    if (FAILED(SafeArrayPutElement(result, index.data(), cell.get()))) {
      SafeArrayDestroy(result);
      throw DriverError("EOutOfMemory", "Не удалось заполнить массив");
    }
    for (std::size_t d = 0; d < dims; ++d) {
      if (++index[d] <= array.Dims()[d].upper()) break;
      index[d] = array.Dims()[d].lower;
    }
  }
  return result;
}

}  // namespace

BSTR ToBstr(const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
}

std::string FromWide(const wchar_t* text, std::size_t length) {
  if (!text) return std::string();
  return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
}

std::string FromBstr(BSTR text) { return text ? FromWide(text, SysStringLen(text)) : std::string(); }

Variant FromOle(const VARIANT& value) {
  if (value.vt & VT_BYREF) {
    if (value.vt & VT_ARRAY) return ArrayFromOle(value.pparray ? *value.pparray : nullptr);
    return ByRefFromOle(value);
  }
  if (value.vt & VT_ARRAY) return ArrayFromOle(value.parray);
  return ScalarFromOle(value.vt, value);
}

void ToOle(const Variant& value, VARIANT* out) {
  VariantClear(out);
  const Variant& v = value.Deref();
  if (v.IsArray()) {
    out->parray = ArrayToOle(v.Array());
    out->vt = VT_ARRAY | VT_VARIANT;
    return;
  }
  ScalarToOle(v, out);
}

void StoreToArgument(VARIANT* target, const Variant& value) {
  for (int depth = 0; target->vt == (VT_BYREF | VT_VARIANT) && target->pvarVal && depth < 64; ++depth)
    target = target->pvarVal;
  if (!(target->vt & VT_BYREF)) {
    ToOle(value, target);
    return;
  }
  if (!target->byref || (target->vt & VT_ARRAY)) throw DriverError(kBadArgs);
  const Variant& v = value.Deref();
  switch (target->vt & ~VT_BYREF) {
    case VT_I2: *target->piVal = static_cast<SHORT>(v.ConvertTo(VarType::I2).RawInt()); return;
    case VT_UI2: *target->puiVal = static_cast<USHORT>(v.ConvertTo(VarType::UI2).RawInt()); return;
    case VT_I4: *target->plVal = static_cast<LONG>(v.ConvertTo(VarType::I4).RawInt()); return;
    case VT_UI4: *target->pulVal = static_cast<ULONG>(v.ConvertTo(VarType::UI4).RawInt()); return;
    case VT_R4: *target->pfltVal = static_cast<float>(v.ToDouble()); return;
    case VT_R8: *target->pdblVal = v.ToDouble(); return;
    case VT_CY: target->pcyVal->int64 = v.ToCurrency(); return;
    case VT_DATE: *target->pdate = v.ToDate(); return;
    case VT_BSTR: {
      BSTR fresh = ToBstr(v.ToText());
      SysFreeString(*target->pbstrVal);
      *target->pbstrVal = fresh;
      return;
    }
    case VT_DISPATCH: {
      UniqueVariant converted;
      ToOle(v.ConvertTo(VarType::Dispatch), converted.get());
      IDispatch* fresh = converted.get()->pdispVal;
      converted.get()->pdispVal = nullptr;
      converted.get()->vt = VT_EMPTY;
      if (*target->ppdispVal) (*target->ppdispVal)->Release();
      *target->ppdispVal = fresh;
      return;
    }
    case VT_BOOL: *target->pboolVal = v.ToBool() ? VARIANT_TRUE : VARIANT_FALSE; return;
    case VT_UI1: *target->pbVal = static_cast<BYTE>(v.ConvertTo(VarType::UI1).RawInt()); return;
    default: throw DriverError(kBadArgs);
  }
}

std::int32_t OleHostArgs::Count() const { return params_ ? static_cast<std::int32_t>(params_->cArgs) : 0; }

Variant OleHostArgs::Read(std::int32_t position) const {
  if (position < 0 || position >= Count()) throw DriverError("Wrong index!");
  return FromOle(params_->rgvarg[position]);
}

void OleHostArgs::Write(std::int32_t position, const Variant& value) {
  if (position < 0 || position >= Count()) throw DriverError("invalid index");
  StoreToArgument(&params_->rgvarg[position], value);
}

OleAutomationObject::OleAutomationObject(IDispatch* dispatch) : dispatch_(dispatch) {
  if (dispatch_) dispatch_->AddRef();
}

OleAutomationObject::~OleAutomationObject() {
  if (dispatch_) dispatch_->Release();
}

Variant OleAutomationObject::CallMethod(const std::string& name, std::vector<Variant>& args) {
  if (!dispatch_) throw DriverError("EOleError", "Объект автоматизации недоступен");
  UniqueBstr wideName(ToBstr(name));
  OLECHAR* names[] = {wideName.get()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) throw DriverError("EOleSysError", "Метод " + name + " не поддерживается объектом");

  const std::size_t count = args.size();
  // Values passed by reference live in these slots while the call runs.
  std::vector<UniqueVariant> storage(count);
  std::vector<UniqueBstr> strings(count);
  // The list owns what it holds by value: the callee may clear a by-value slot and
  // write its own value there, which the list then frees.
  VariantList list(count);
  for (std::size_t i = 0; i < count; ++i) {
    VARIANT& slot = list[count - 1 - i];
    const Variant& arg = args[i];
    if (arg.IsByRef() && arg.RefType() == VarType::String) {
      *strings[i].out() = ToBstr(arg.Deref().ToText());
      slot.vt = VT_BYREF | VT_BSTR;
      slot.pbstrVal = strings[i].slot();
    } else if (arg.IsByRef()) {
      ToOle(arg.Deref(), storage[i].get());
      slot.vt = VT_BYREF | VT_VARIANT;
      slot.pvarVal = storage[i].get();
    } else {
      ToOle(arg, &slot);
    }
  }
  DISPPARAMS params{list.data(), nullptr, static_cast<UINT>(count), 0};
  UniqueVariant result;
  EXCEPINFO exception{};
  UINT argError = 0;
  hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.get(),
                         &exception, &argError);
  if (hr == DISP_E_EXCEPTION) {
    if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    std::string message = FromBstr(exception.bstrDescription);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
    throw DriverError("EOleException", message.empty() ? "Ошибка вызова " + name : message);
  }
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(hr));
    throw DriverError("EOleSysError", "Ошибка вызова " + name + " (0x" + code + ")");
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Variant& arg = args[i];
    if (!arg.IsByRef()) continue;
    if (arg.RefType() == VarType::String) arg.StoreThrough(Variant(FromBstr(strings[i].get())));
    else arg.StoreThrough(FromOle(*storage[i]));
  }
  return FromOle(*result);
}

}  // namespace nc::ole
