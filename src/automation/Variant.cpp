/*
 * A Variant tags one of several payload fields (int_, dbl_, text_, dec_, object_, array_) with a
 * VarType, or points through ref_ at another Variant that it does not own. Copying adds a
 * reference to the object and copies the array deeply, and Release undoes both. The To* readers
 * follow reference chains with Deref, refuse arrays and throw DriverError through Fail or an
 * overflow message. ConvertTo builds a typed value from those readers, and StoreThrough writes
 * such a value through a reference. VariantArray keeps a flat element vector in which dimension 0
 * varies fastest.
 */
#include "automation/Variant.h"

#include <cmath>
#include <limits>

#include "automation/DriverError.h"
#include "automation/TextConversion.h"

namespace nc {
namespace {

// Message of the error StoreThrough throws when its target is not a usable reference.
const char kBadArgs[] = "Ошибка входных параметров команды";

// The eight integer tags; Bool and Currency are not among them and get their own cases in the
// readers.
bool IsIntegerKind(VarType t) {
  switch (t) {
    case VarType::I2: case VarType::I4: case VarType::I1: case VarType::UI1:
    case VarType::UI2: case VarType::UI4: case VarType::I8: case VarType::UI8:
      return true;
    default:
      return false;
  }
}

// Round half to even, as OLE conversions do.
double RoundBankers(double v) { return std::nearbyint(v); }

// Folds only ASCII a to z to upper case and needs equal lengths, so "TRUE" matches "true" but
// "true " does not.
bool EqualsIgnoreCaseAscii(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

// Strips spaces only; a tab stays and makes the true/false match fail.
std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

// Type names used in the text of conversion errors.
const char* VarTypeName(VarType type) {
  switch (type) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::I2: return "Smallint";
    case VarType::I4: return "Integer";
    case VarType::R4: return "Single";
    case VarType::R8: return "Double";
    case VarType::Currency: return "Currency";
    case VarType::Date: return "Date";
    case VarType::String: return "String";
    case VarType::Dispatch: return "Dispatch";
    case VarType::Error: return "Error";
    case VarType::Bool: return "Boolean";
    case VarType::Variant: return "Variant";
    case VarType::Unknown: return "Unknown";
    case VarType::Decimal: return "Decimal";
    case VarType::I1: return "ShortInt";
    case VarType::UI1: return "Byte";
    case VarType::UI2: return "Word";
    case VarType::UI4: return "LongWord";
    case VarType::I8: return "Int64";
    case VarType::UI8: return "UInt64";
  }
  return "Unknown";
}

Variant::Variant(bool value) : type_(VarType::Bool), int_(value ? -1 : 0) {}
Variant::Variant(std::int32_t value) : type_(VarType::I4), int_(value) {}
Variant::Variant(double value) : type_(VarType::R8), dbl_(value) {}
// A null pointer gives an empty string.
Variant::Variant(const char* text) : type_(VarType::String), text_(text ? text : "") {}
Variant::Variant(std::string text) : type_(VarType::String), text_(std::move(text)) {}
// The array is owned through array_ and tagged Variant; TypeWord adds the array flag.
Variant::Variant(VariantArray array)
    : type_(VarType::Variant), array_(std::make_unique<VariantArray>(std::move(array))) {}
// The reference taken here is given back in Release.
Variant::Variant(IAutomationObject* object) : type_(VarType::Dispatch), object_(object) {
  if (object_) object_->AddRef();
}

Variant Variant::Null() { Variant v; v.type_ = VarType::Null; return v; }
// Stored in dbl_ through the double constructor and then retagged as Date.
Variant Variant::Date(TDateTime value) { Variant v(value); v.type_ = VarType::Date; return v; }
Variant Variant::Currency(std::int64_t scaled) { Variant v; v.type_ = VarType::Currency; v.int_ = scaled; return v; }
Variant Variant::I2(std::int16_t value) { Variant v; v.type_ = VarType::I2; v.int_ = value; return v; }
Variant Variant::UI1(std::uint8_t value) { Variant v; v.type_ = VarType::UI1; v.int_ = value; return v; }
Variant Variant::UI2(std::uint16_t value) { Variant v; v.type_ = VarType::UI2; v.int_ = value; return v; }
Variant Variant::UI4(std::uint32_t value) { Variant v; v.type_ = VarType::UI4; v.int_ = value; return v; }
Variant Variant::I1(std::int8_t value) { Variant v; v.type_ = VarType::I1; v.int_ = value; return v; }
Variant Variant::I8(std::int64_t value) { Variant v; v.type_ = VarType::I8; v.int_ = value; return v; }
Variant Variant::UI8(std::uint64_t value) {
  Variant v; v.type_ = VarType::UI8; v.int_ = static_cast<std::int64_t>(value); return v;
}
Variant Variant::R4(float value) { Variant v; v.type_ = VarType::R4; v.dbl_ = value; return v; }
Variant Variant::Decimal(const DecimalValue& value) {
  Variant v;
  v.type_ = VarType::Decimal;
  v.dec_ = value;
  return v;
}
Variant Variant::Unknown(IAutomationObject* object) {
  Variant v(object);
  v.type_ = VarType::Unknown;
  return v;
}
// Any tag with raw bits in int_; a tag that has no case in a reader makes that reader fail.
Variant Variant::Opaque(VarType type, std::int64_t bits) { Variant v; v.type_ = type; v.int_ = bits; return v; }
// The tag is the referenced type, not a reference flag; ref_ is borrowed, so the target must
// outlive this value.
Variant Variant::ByRef(Variant* target, VarType referencedType) {
  Variant v;
  v.type_ = referencedType;
  v.ref_ = target;
  return v;
}

Variant::Variant(const Variant& other) { CopyFrom(other); }
// Leaves other Empty with object_ and ref_ cleared, so its destructor does not release the object
// this value now holds.
Variant::Variant(Variant&& other) noexcept
    : type_(other.type_), int_(other.int_), dbl_(other.dbl_), text_(std::move(other.text_)), dec_(other.dec_),
      object_(other.object_), array_(std::move(other.array_)), ref_(other.ref_) {
  other.object_ = nullptr;
  other.ref_ = nullptr;
  other.type_ = VarType::Empty;
}
// Copies first and then moves, so a copy that throws leaves this value unchanged.
Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}
Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    // Drops this value's own object reference and array before taking other's fields.
    Release();
    type_ = other.type_;
    int_ = other.int_;
    dbl_ = other.dbl_;
    text_ = std::move(other.text_);
    dec_ = other.dec_;
    object_ = other.object_;
    array_ = std::move(other.array_);
    ref_ = other.ref_;
    other.object_ = nullptr;
    other.ref_ = nullptr;
    other.type_ = VarType::Empty;
  }
  return *this;
}
Variant::~Variant() { Release(); }

// Leaves the value Empty; int_, dbl_ and dec_ keep their bits, but no reader uses them under that
// tag.
void Variant::Release() {
  if (object_) object_->Release();
  object_ = nullptr;
  array_.reset();
  ref_ = nullptr;
  text_.clear();
  type_ = VarType::Empty;
}

// Expects empty fields, as the copy constructor gives: the object gains a reference, the array is
// copied deeply, and ref_ is shared, so both values point at the same target.
void Variant::CopyFrom(const Variant& other) {
  type_ = other.type_;
  int_ = other.int_;
  dbl_ = other.dbl_;
  text_ = other.text_;
  dec_ = other.dec_;
  object_ = other.object_;
  if (object_) object_->AddRef();
  if (other.array_) array_ = std::make_unique<VariantArray>(*other.array_);
  ref_ = other.ref_;
}

// Only Bool and the integer tags count; Currency, arrays and references are not ordinal.
bool Variant::IsOrdinal() const {
  if (IsArray() || IsByRef()) return false;
  return type_ == VarType::Bool || IsIntegerKind(type_);
}

// Uses the OLE flag bits: an array reports 0x2000 with the Variant tag whatever type_ holds, and a
// reference adds 0x4000.
std::uint16_t Variant::TypeWord() const {
  std::uint16_t word = static_cast<std::uint16_t>(type_);
  if (array_) word = 0x2000 | static_cast<std::uint16_t>(VarType::Variant);
  if (ref_) word |= 0x4000;
  return word;
}

const VariantArray& Variant::Array() const {
  if (!array_) Fail("Array");
  return *array_;
}
VariantArray& Variant::Array() {
  if (!array_) Fail("Array");
  return *array_;
}

const Variant& Variant::Deref() const {
  const Variant* v = this;
  // At most 64 links are followed, so a cycle of references ends instead of looping forever.
  for (int depth = 0; v->ref_ && depth < 64; ++depth) v = v->ref_;
  return *v;
}

void Variant::Fail(const char* wanted) const {
  // The message names "Array" for an array, else the tag, e.g. "Could not convert variant of type
  // (Null) into type (String)".
  throw DriverError("EVariantTypeCastError",
                    std::string("Could not convert variant of type (") +
                        (array_ ? "Array" : VarTypeName(type_)) + ") into type (" + wanted + ")");
}

std::string Variant::ToText() const {
  if (ref_) return Deref().ToText();
  if (array_) Fail("String");
  // Null, Dispatch, Unknown, Error and Variant tags without an array reach Fail.
  switch (type_) {
    case VarType::Empty: return std::string();
    case VarType::String: return text_;
    case VarType::Bool: return int_ ? "True" : "False";
    case VarType::R4: case VarType::R8: return FloatToText(dbl_);
    // Currency goes through CurrencyToText with the scaled integer, unlike ValueToText, which
    // divides it into a double first.
    case VarType::Currency: return CurrencyToText(int_);
    case VarType::Date: return DateTimeToText(dbl_);
    case VarType::Decimal: return DecimalToText(dec_);
    case VarType::UI8: return std::to_string(static_cast<std::uint64_t>(int_));
    default:
      if (IsIntegerKind(type_)) return std::to_string(int_);
      Fail("String");
  }
}

std::int64_t Variant::ToInt64() const {
  if (ref_) return Deref().ToInt64();
  if (array_) Fail("Int64");
  switch (type_) {
    case VarType::Empty: return 0;
    case VarType::Bool: return int_ ? -1 : 0;
    // Divides by 10000 and rounds half to even: 25000 (2.5) gives 2, 35000 (3.5) gives 4.
    case VarType::Currency: return static_cast<std::int64_t>(RoundBankers(int_ / 10000.0));
    case VarType::Decimal: {
      std::int64_t value = 0;
      if (!DecimalToScaled(dec_, 0, value)) Fail("Int64");
      return value;
    }
    case VarType::R4: case VarType::R8: case VarType::Date: {
      const double r = RoundBankers(dbl_);
      // 9.2e18 stays below the int64 limit of about 9.22e18, so the cast that follows is defined.
      if (!std::isfinite(r) || std::fabs(r) >= 9.2e18) Fail("Int64");
      return static_cast<std::int64_t>(r);
    }
    case VarType::String: {
      // Integer syntax is tried first, so "$FF" gives 255; then a number with a decimal comma,
      // rounded half to even ("2,5" gives 2); then true or false after spaces are stripped.
      std::int32_t i = 0;
      if (TryParseInt32(text_, i)) return i;
      double d = 0;
      if (TryTextToDouble(text_, d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(RoundBankers(d));
      const std::string t = Trimmed(text_);
      if (EqualsIgnoreCaseAscii(t, "true")) return -1;
      if (EqualsIgnoreCaseAscii(t, "false")) return 0;
      Fail("Integer");
    }
    default:
      if (IsIntegerKind(type_)) return int_;
      Fail("Integer");
  }
}

std::int32_t Variant::ToInt32() const {
  const std::int64_t v = ToInt64();
  // A value outside 32 bits, such as an Int64 of 5000000000, raises the overflow error naming the
  // dereferenced type.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw DriverError("EVariantOverflowError", "Overflow while converting variant of type (" +
                                                   std::string(VarTypeName(Deref().type_)) +
                                                   ") into type (Integer)");
  return static_cast<std::int32_t>(v);
}

bool Variant::ToBool() const {
  if (ref_) return Deref().ToBool();
  if (array_) Fail("Boolean");
  switch (type_) {
    case VarType::Empty: return false;
    case VarType::R4: case VarType::R8: case VarType::Date: return dbl_ != 0;
    case VarType::Decimal: return !IsZero(dec_);
    // Text is stripped of spaces and matched against true and false before numbers, so " TRUE " is
    // true and "0,0" is false.
    case VarType::String: {
      const std::string t = Trimmed(text_);
      if (EqualsIgnoreCaseAscii(t, "true")) return true;
      if (EqualsIgnoreCaseAscii(t, "false")) return false;
      double d = 0;
      std::int32_t i = 0;
      if (TryParseInt32(t, i)) return i != 0;
      if (TryTextToDouble(t, d)) return d != 0;
      Fail("Boolean");
    }
    default:
      // Currency counts by its scaled integer, so 0.0001 (scaled 1) is true.
      if (IsIntegerKind(type_) || type_ == VarType::Bool || type_ == VarType::Currency)
        return int_ != 0;
      Fail("Boolean");
  }
}

double Variant::ToDouble() const {
  if (ref_) return Deref().ToDouble();
  if (array_) Fail("Double");
  switch (type_) {
    case VarType::Empty: return 0;
    case VarType::R4: case VarType::R8: case VarType::Date: return dbl_;
    case VarType::Currency: return int_ / 10000.0;
    case VarType::Decimal: return DecimalToDouble(dec_);
    case VarType::Bool: return int_ ? -1 : 0;
    case VarType::UI8: return static_cast<double>(static_cast<std::uint64_t>(int_));
    case VarType::String: {
      double d = 0;
      std::int32_t i = 0;
      // As in ToInt64, integer syntax comes before the decimal-comma form; the text is not passed
      // through Trimmed here.
      if (TryParseInt32(text_, i)) return i;
      if (TryTextToDouble(text_, d)) return d;
      Fail("Double");
    }
    default:
      if (IsIntegerKind(type_)) return static_cast<double>(int_);
      Fail("Double");
  }
}

TDateTime Variant::ToDate() const {
  const Variant& v = Deref();
  TDateTime value = 0;
  if (v.type_ == VarType::String && !v.array_) {
    // Date text is tried first, then a plain number with a decimal comma.
    if (!TryTextToDateTime(v.text_, value) && !TryTextToDouble(v.text_, value)) v.Fail("Date");
  } else if (v.type_ == VarType::Empty && !v.array_) {
    return 0;
  } else if (v.type_ == VarType::Bool || v.type_ == VarType::Dispatch || v.type_ == VarType::Null) {
    v.Fail("Date");
  } else {
    value = v.ToDouble();
  }
  // Every result except the Empty case must pass IsValidDateTime.
  if (!IsValidDateTime(value)) v.Fail("Date");
  return value;
}

std::int64_t Variant::ToCurrency() const {
  const Variant& v = Deref();
  if (v.type_ == VarType::Currency && !v.array_) return v.int_;
  if (v.type_ == VarType::Decimal && !v.array_) {
    std::int64_t scaled = 0;
    if (!DecimalToScaled(v.dec_, 4, scaled)) v.Fail("Currency");
    return scaled;
  }
  // Other types are scaled and rounded half to even: 1.23456 becomes 12345.6 and then 12346.
  const double d = v.ToDouble() * 10000.0;
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) v.Fail("Currency");
  return static_cast<std::int64_t>(RoundBankers(d));
}

DecimalValue Variant::ToDecimal() const {
  const Variant& v = Deref();
  if (v.array_) v.Fail("Decimal");
  DecimalValue d;
  switch (v.type_) {
    case VarType::Empty: return d;
    case VarType::Decimal: return v.dec_;
    case VarType::Currency: return DecimalFromScaled(v.int_, 4);
    case VarType::Bool: return DecimalFromScaled(v.int_ ? -1 : 0, 0);
    case VarType::UI8: return DecimalFromUnsigned(static_cast<std::uint64_t>(v.int_));
    case VarType::R4: case VarType::R8: case VarType::Date:
      if (!TryDoubleToDecimal(v.dbl_, d)) v.Fail("Decimal");
      return d;
    case VarType::String:
      if (!TryTextToDecimal(v.text_, d)) v.Fail("Decimal");
      return d;
    default:
      if (IsIntegerKind(v.type_)) return DecimalFromScaled(v.int_, 0);
      v.Fail("Decimal");
  }
}

Variant Variant::ConvertTo(VarType type) const {
  const Variant& v = Deref();
  // Throws the overflow error naming both types when value lies outside lo..hi.
  auto checked = [&](std::int64_t value, std::int64_t lo, std::int64_t hi) {
    if (value < lo || value > hi)
      throw DriverError("EVariantOverflowError", std::string("Overflow while converting variant of type (") +
                                                     VarTypeName(v.type_) + ") into type (" +
                                                     VarTypeName(type) + ")");
    return value;
  };
  switch (type) {
    case VarType::Empty: return Variant();
    case VarType::Null: return Null();
    case VarType::Variant: return v;
    // Each integer target checks the ToInt64 result against its own range before the cast, so 300
    // fails for UI1 and 255 passes.
    case VarType::I2: return I2(static_cast<std::int16_t>(checked(v.ToInt64(), -32768, 32767)));
    case VarType::I4: return Variant(static_cast<std::int32_t>(checked(v.ToInt64(), INT32_MIN, INT32_MAX)));
    case VarType::I1: return I1(static_cast<std::int8_t>(checked(v.ToInt64(), -128, 127)));
    case VarType::UI1: return UI1(static_cast<std::uint8_t>(checked(v.ToInt64(), 0, 255)));
    case VarType::UI2: return UI2(static_cast<std::uint16_t>(checked(v.ToInt64(), 0, 65535)));
    case VarType::UI4: return UI4(static_cast<std::uint32_t>(checked(v.ToInt64(), 0, UINT32_MAX)));
    case VarType::I8: return I8(v.ToInt64());
    // Reads through ToInt64, so UI8 takes only values up to INT64_MAX.
    case VarType::UI8: return UI8(static_cast<std::uint64_t>(checked(v.ToInt64(), 0, INT64_MAX)));
    case VarType::R4: return R4(static_cast<float>(v.ToDouble()));
    case VarType::R8: return Variant(v.ToDouble());
    case VarType::Currency: return Currency(v.ToCurrency());
    case VarType::Date: return Date(v.ToDate());
    case VarType::String: return Variant(v.ToText());
    case VarType::Bool: return Variant(v.ToBool());
    case VarType::Dispatch:
      // Empty becomes a null Dispatch; a Dispatch value is copied, which adds a reference to its
      // object.
      if (v.IsDispatch()) return v;
      if (v.IsEmpty()) return Variant(static_cast<IAutomationObject*>(nullptr));
      v.Fail("Dispatch");
    case VarType::Unknown:
      // The Unknown maker takes its own reference on the shared object.
      if (!v.IsArray() && (v.type_ == VarType::Unknown || v.type_ == VarType::Dispatch)) return Unknown(v.object_);
      if (v.IsEmpty()) return Unknown(nullptr);
      v.Fail("Unknown");
    case VarType::Decimal:
      return Decimal(v.ToDecimal());
    default:
      v.Fail(VarTypeName(type));
  }
}

void Variant::StoreThrough(const Variant& value) const {
  // Follow by-reference-to-variant chains on the target.
  const Variant* target = this;
  // Steps down while the target is a reference to a Variant whose target is itself a reference, so
  // the write lands in the innermost reference of such a chain, at most 64 steps down.
  for (int depth = 0; target->ref_ && target->type_ == VarType::Variant && target->ref_->ref_ && depth < 64; ++depth)
    target = target->ref_;
  // A value that is not a reference cannot take a result.
  if (!target->ref_) throw DriverError(kBadArgs);
  const Variant& source = value.Deref();
  // A Variant reference takes the dereferenced source as it is; a typed one gets it converted, so
  // an Integer reference given "12" stores the Integer 12; I1, I8, UI8 and other tags throw the
  // argument error.
  switch (target->type_) {
    case VarType::Variant:
      *target->ref_ = source;
      return;
    case VarType::I2: case VarType::UI2: case VarType::I4: case VarType::UI4:
    case VarType::R4: case VarType::R8: case VarType::Currency: case VarType::Date:
    case VarType::String: case VarType::Dispatch: case VarType::Bool: case VarType::UI1:
    case VarType::Decimal: case VarType::Unknown:
      *target->ref_ = source.ConvertTo(target->type_);
      return;
    default:
      throw DriverError(kBadArgs);
  }
}

// The element count is the product of the counts; it is 0 with no dimensions or with a zero count
// anywhere. Dimensions {0,3} and {1,4} give 12 elements.
VariantArray::VariantArray(std::vector<ArrayDim> dims) : dims_(std::move(dims)) {
  std::size_t total = dims_.empty() ? 0 : 1;
  for (const ArrayDim& d : dims_) {
    if (d.count < 0) throw DriverError("Неверные границы массива");
    // A product that wraps would leave fewer elements than the bounds promise.
    const auto count = static_cast<std::size_t>(d.count);
    // Divides instead of multiplying, so total times count times sizeof(Variant) is known to fit
    // size_t before total grows.
    if (count != 0 && total > std::numeric_limits<std::size_t>::max() / sizeof(Variant) / count)
      throw DriverError("Неверные границы массива");
    total *= count;
  }
  data_.resize(total);
}

VariantArray VariantArray::Vector(std::int32_t count) { return VariantArray({{0, count}}); }
// Columns form dimension 0, which varies fastest in storage, and rows form dimension 1.
VariantArray VariantArray::Table(std::int32_t columns, std::int32_t rows) {
  return VariantArray({{0, columns}, {0, rows}});
}
VariantArray VariantArray::Of(std::initializer_list<Variant> items) {
  VariantArray a = Vector(static_cast<std::int32_t>(items.size()));
  std::size_t i = 0;
  for (const Variant& v : items) a.data_[i++] = v;
  return a;
}

std::int32_t VariantArray::Lower(std::size_t dim) const {
  if (dim >= dims_.size()) throw DriverError("Неверная размерность массива");
  return dims_[dim].lower;
}
std::int64_t VariantArray::Upper(std::size_t dim) const {
  if (dim >= dims_.size()) throw DriverError("Неверная размерность массива");
  return dims_[dim].upper();
}

// Dimension 0 has stride 1 and each later stride is the product of the earlier counts. With counts
// 3 and 2 and lower bounds 1 and 0, index {2,1} gives 1 + 1*3 = 4.
std::size_t VariantArray::Offset(const std::vector<std::int32_t>& index) const {
  if (index.size() != dims_.size()) throw DriverError("Неверная размерность массива");
  std::size_t offset = 0, stride = 1;
  for (std::size_t k = 0; k < dims_.size(); ++k) {
    // Computed in 64 bits so the difference of two 32-bit values cannot overflow.
    const std::int64_t rel = static_cast<std::int64_t>(index[k]) - dims_[k].lower;
    if (rel < 0 || rel >= dims_[k].count) throw DriverError("Индекс массива вне границ");
    offset += static_cast<std::size_t>(rel) * stride;
    stride *= static_cast<std::size_t>(dims_[k].count);
  }
  return offset;
}

Variant& VariantArray::At(const std::vector<std::int32_t>& index) { return data_[Offset(index)]; }
const Variant& VariantArray::At(const std::vector<std::int32_t>& index) const {
  return data_[Offset(index)];
}

}  // namespace nc
