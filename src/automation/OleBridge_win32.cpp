#include "automation/OleBridge.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "automation/DriverError.h"
#include "automation/WinSystem_win32.h"

namespace nc::ole {
namespace {

// The OLE layouts the bridge reads and builds, worked out from the published
// declarations for 4- and 8-byte pointers.
constexpr bool kWidePointers = sizeof(void*) == 8;
// A VARIANT: the type word and three reserved words, then the value; the widest value
// is a record (two pointers), and a DECIMAL covers the type word as well.
static_assert(offsetof(VARIANT, llVal) == 8 && offsetof(VARIANT, bstrVal) == 8 && offsetof(VARIANT, byref) == 8,
              "VARIANT values start after the type word and the reserved words");
static_assert(offsetof(VARIANT, decVal) == 0 && sizeof(DECIMAL) == 16, "a DECIMAL lies over the whole VARIANT head");
static_assert(sizeof(VARIANT) == (kWidePointers ? 24 : 16), "VARIANT size");
// Element sizes of arrays: ElementSize() names them and SafeArrayGetElemsize() must agree.
static_assert(sizeof(BSTR) == (kWidePointers ? 8 : 4) && sizeof(IDispatch*) == sizeof(BSTR), "pointer elements");
static_assert(sizeof(SAFEARRAYBOUND) == 8 && offsetof(SAFEARRAYBOUND, lLbound) == 4, "SAFEARRAYBOUND: count, lower bound");
// Dimensions and features, element size and lock count, the data pointer, the bounds.
static_assert(offsetof(SAFEARRAY, pvData) == (kWidePointers ? 16 : 12) &&
                  offsetof(SAFEARRAY, rgsabound) == (kWidePointers ? 24 : 16),
              "SAFEARRAY header");
// Arguments, named-argument IDs, then the two counts.
static_assert(offsetof(DISPPARAMS, cArgs) == (kWidePointers ? 16 : 8) && sizeof(DISPPARAMS) == (kWidePointers ? 24 : 16),
              "DISPPARAMS");

const char kBadArgs[] = "Ошибка входных параметров команды";

Variant ScalarFromOle(VARTYPE vt, const VARIANT& v);

// How deep by-reference chains and arrays inside arrays may go, as everywhere in the bridge.
constexpr int kMaxDepth = 64;

Variant FromOleAt(const VARIANT& value, int depth);

// Reads the value a typed by-reference pointer points at.
Variant ByRefFromOle(const VARIANT& v, int depth) {
  const VARTYPE base = v.vt & ~VT_BYREF;
  if (base == VT_VARIANT) return v.pvarVal ? FromOleAt(*v.pvarVal, depth + 1) : Variant();
  if (!v.byref) return Variant();
  // VariantCopyInd makes an owned copy of what the pointer refers to.
  win::unique_variant copy;
  if (FAILED(VariantCopyInd(copy.get(), const_cast<VARIANT*>(&v)))) throw DriverError(kBadArgs);
  return FromOleAt(*copy, depth + 1);
}

// The size an element of each readable type has; 0 for types the core cannot hold.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;  // records and anything unknown
  }
}

// One element, read through a pointer to it by its real type and size.
Variant ElementFromOle(VARTYPE vt, const void* element, int depth) {
  if (vt == VT_VARIANT) return FromOleAt(*static_cast<const VARIANT*>(element), depth + 1);
  VARIANT cell;
  VariantInit(&cell);
  if (vt == VT_DECIMAL) {
    cell.decVal = *static_cast<const DECIMAL*>(element);  // overlaps the type word: set it after
  } else {
    std::memcpy(&cell.llVal, element, ElementSize(vt));  // a view: the array keeps ownership
  }
  cell.vt = vt;
  return ScalarFromOle(vt, cell);
}

// The array's elements, locked, in the order OLE lays them out: the first index runs
// fastest. Walked by element size rather than by index, because OLE's own index checks
// overflow for a dimension that reaches INT32_MAX.
class ArrayData {
 public:
  explicit ArrayData(SAFEARRAY* array) : array_(array) {
    if (FAILED(SafeArrayAccessData(array_, &data_)) || !data_) throw DriverError(kBadArgs);
  }
  ~ArrayData() { SafeArrayUnaccessData(array_); }
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
  void* At(std::size_t k) const { return static_cast<unsigned char*>(data_) + k * SafeArrayGetElemsize(array_); }

 private:
  SAFEARRAY* array_;
  void* data_ = nullptr;
};

Variant ArrayFromOle(SAFEARRAY* array, int depth) {
  if (!array) return Variant();
  if (depth > kMaxDepth) throw DriverError(kBadArgs);
  VARTYPE elementType = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &elementType))) throw DriverError(kBadArgs);
  const ULONG size = ElementSize(elementType);
  if (size == 0 || SafeArrayGetElemsize(array) != size) throw DriverError(kBadArgs);
  const UINT dims = SafeArrayGetDim(array);
  std::vector<ArrayDim> bounds(dims);
  for (UINT d = 0; d < dims; ++d) {
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(array, d + 1, &lower)) || FAILED(SafeArrayGetUBound(array, d + 1, &upper)))
      throw DriverError(kBadArgs);
    // OLE keeps the count and computes the upper bound in 32 bits, which wraps for an
    // empty dimension at INT32_MIN: the count comes back exactly modulo 2^32.
    const std::uint32_t count = static_cast<std::uint32_t>(upper) - static_cast<std::uint32_t>(lower) + 1u;
    // Elements past INT32_MAX could not be indexed.
    if (count > static_cast<std::uint32_t>(INT32_MAX) || std::int64_t{lower} + count - 1 > INT32_MAX)
      throw DriverError(kBadArgs);
    bounds[d] = {lower, static_cast<std::int32_t>(count)};
  }
  VariantArray result(bounds);
  std::vector<Variant>& elements = result.Elements();
  if (elements.empty()) return Variant(std::move(result));
  const ArrayData data(array);
  for (std::size_t k = 0; k < elements.size(); ++k) elements[k] = ElementFromOle(elementType, data.At(k), depth);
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
    case VT_UNKNOWN:
      return Variant::Unknown(v.punkVal ? new OleUnknownObject(v.punkVal) : nullptr);
    case VT_DECIMAL: {
      if (v.decVal.scale > kMaxDecimalScale) throw DriverError(kBadArgs);
      DecimalValue d;
      d.hi = v.decVal.Hi32;
      d.lo = v.decVal.Lo64;
      d.scale = v.decVal.scale;
      d.negative = (v.decVal.sign & DECIMAL_NEG) != 0;
      return Variant::Decimal(d);
    }
    case VT_I1: return Variant::I1(v.cVal);
    case VT_UI1: return Variant::UI1(v.bVal);
    case VT_UI2: return Variant::UI2(v.uiVal);
    case VT_UI4: case VT_UINT: return Variant::UI4(v.ulVal);
    case VT_I8: return Variant::I8(v.llVal);
    case VT_UI8: return Variant::UI8(v.ullVal);
    default: throw DriverError(kBadArgs);
  }
}

Variant FromOleAt(const VARIANT& value, int depth) {
  if (depth > kMaxDepth) throw DriverError(kBadArgs);
  if (value.vt & VT_BYREF) {
    if (value.vt & VT_ARRAY) return ArrayFromOle(value.pparray ? *value.pparray : nullptr, depth + 1);
    return ByRefFromOle(value, depth);
  }
  if (value.vt & VT_ARRAY) return ArrayFromOle(value.parray, depth + 1);
  return ScalarFromOle(value.vt, value);
}

// The interface a core object stands for; empty for none.
win::com_ptr<IUnknown> InterfaceOf(IAutomationObject* object) {
  if (auto* dispatch = dynamic_cast<OleAutomationObject*>(object)) return win::com_ptr<IUnknown>(dispatch->Dispatch());
  if (auto* other = dynamic_cast<OleUnknownObject*>(object)) return win::com_ptr<IUnknown>(other->Interface());
  return nullptr;
}

// The host's interface a core dispatch value stands for; empty for none.
win::com_ptr<IDispatch> DispatchOf(IAutomationObject* object) {
  if (auto* wrapped = dynamic_cast<OleAutomationObject*>(object)) return win::com_ptr<IDispatch>(wrapped->Dispatch());
  return nullptr;
}

void DecimalToOle(const DecimalValue& d, DECIMAL* out) {
  // Only the number's fields: a DECIMAL reached by reference may lie over a VARIANT's type word.
  out->scale = d.scale;
  out->sign = d.negative ? DECIMAL_NEG : 0;
  out->Hi32 = d.hi;
  out->Lo64 = d.lo;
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
    // The VARIANT keeps a reference of its own.
    case VarType::Dispatch: out->vt = VT_DISPATCH; out->pdispVal = DispatchOf(v.Dispatch()).detach(); return;
    case VarType::Unknown: out->vt = VT_UNKNOWN; out->punkVal = InterfaceOf(v.Object()).detach(); return;
    case VarType::Decimal:
      DecimalToOle(v.RawDecimal(), &out->decVal);
      out->vt = VT_DECIMAL;  // after the number: the two share the type word
      return;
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
  win::unique_safearray result(SafeArrayCreate(VT_VARIANT, static_cast<UINT>(dims), bounds.data()));
  if (!result) throw DriverError("EOutOfMemory", "Не удалось создать массив");
  const std::vector<Variant>& elements = array.Elements();
  if (!elements.empty()) {
    // Both keep the first index fastest, so element k goes to slot k.
    const ArrayData data(result.get());
    for (std::size_t k = 0; k < elements.size(); ++k) ToOle(elements[k], static_cast<VARIANT*>(data.At(k)));
  }
  return result.release();
}

}  // namespace

BSTR ToBstr(const std::string& utf8) {
  const std::wstring wide = win::Wide(utf8);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string FromBstr(BSTR text) { return text ? win::Utf8(text, SysStringLen(text)) : std::string(); }

Variant FromOle(const VARIANT& value) { return FromOleAt(value, 0); }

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
  for (int depth = 0; target->vt == (VT_BYREF | VT_VARIANT) && target->pvarVal; ++depth) {
    if (depth == kMaxDepth) throw DriverError(kBadArgs);
    target = target->pvarVal;
  }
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
    // The slot's old value is given back once the new one is in place.
    case VT_BSTR: {
      win::unique_bstr fresh(ToBstr(v.ToText()));
      const win::unique_bstr old(std::exchange(*target->pbstrVal, fresh.release()));
      return;
    }
    case VT_DISPATCH: {
      const Variant converted = v.ConvertTo(VarType::Dispatch);
      const auto old = win::attach_com(std::exchange(*target->ppdispVal, DispatchOf(converted.Dispatch()).detach()));
      return;
    }
    case VT_BOOL: *target->pboolVal = v.ToBool() ? VARIANT_TRUE : VARIANT_FALSE; return;
    case VT_DECIMAL: DecimalToOle(v.ToDecimal(), target->pdecVal); return;
    case VT_UNKNOWN: {
      win::com_ptr<IUnknown> fresh;
      if (const auto given = InterfaceOf(v.ConvertTo(VarType::Unknown).Object())) {
        // The object's own identity, as an IUnknown slot expects.
        fresh = given.query<IUnknown>(IID_IUnknown);
        if (!fresh) throw DriverError(kBadArgs);
      }
      const auto old = win::attach_com(std::exchange(*target->ppunkVal, fresh.detach()));
      return;
    }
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

Variant OleUnknownObject::CallMethod(const std::string& name, std::vector<Variant>&) {
  throw DriverError("EOleError", "Объект не поддерживает вызов " + name);
}

Variant OleAutomationObject::CallMethod(const std::string& name, std::vector<Variant>& args) {
  if (!dispatch_) throw DriverError("EOleError", "Объект автоматизации недоступен");
  const win::unique_bstr wideName(ToBstr(name));
  OLECHAR* names[] = {wideName.get()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) throw DriverError("EOleSysError", "Метод " + name + " не поддерживается объектом");

  const std::size_t count = args.size();
  // Values passed by reference live in these slots while the call runs.
  std::vector<win::unique_variant> storage(count);
  std::vector<win::unique_bstr> strings(count);
  // The list owns what it holds by value: the callee may clear a by-value slot and
  // write its own value there, which the list then frees.
  win::variant_list list(count);
  for (std::size_t i = 0; i < count; ++i) {
    VARIANT& slot = list[count - 1 - i];
    const Variant& arg = args[i];
    if (arg.IsByRef() && arg.RefType() == VarType::String) {
      strings[i].reset(ToBstr(arg.Deref().ToText()));
      slot.vt = VT_BYREF | VT_BSTR;
      slot.pbstrVal = strings[i].addressof();
    } else if (arg.IsByRef()) {
      ToOle(arg.Deref(), storage[i].get());
      slot.vt = VT_BYREF | VT_VARIANT;
      slot.pvarVal = storage[i].get();
    } else {
      ToOle(arg, &slot);
    }
  }
  DISPPARAMS params{list.data(), nullptr, static_cast<UINT>(count), 0};
  win::unique_variant result;
  win::unique_excepinfo exception;
  UINT argError = 0;
  hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.get(),
                         exception.get(), &argError);
  if (hr == DISP_E_EXCEPTION) {
    if (exception->pfnDeferredFillIn) exception->pfnDeferredFillIn(exception.get());
    const std::string message = FromBstr(exception->bstrDescription);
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
