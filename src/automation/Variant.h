// Variant: the core's automation value. Value semantics (copies copy arrays), the
// type codes of OLE automation so that the Windows bridge maps one to one.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "automation/Decimal.h"
#include "automation/DateTime.h"

namespace nc {

enum class VarType : std::uint16_t {
  Empty = 0,
  Null = 1,
  I2 = 2,
  I4 = 3,
  R4 = 4,
  R8 = 5,
  Currency = 6,
  Date = 7,
  String = 8,
  Dispatch = 9,
  Error = 10,
  Bool = 11,
  Variant = 12,
  Unknown = 13,
  Decimal = 14,
  I1 = 16,
  UI1 = 17,
  UI2 = 18,
  UI4 = 19,
  I8 = 20,
  UI8 = 21,
};

class Variant;
class VariantArray;

// The core's view of any late-bound object: the host's equipment manager, or one of
// our own objects. Counted references; Variant holds one for a dispatch value.
class IAutomationObject {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  // Calls a method by name with the arguments in the caller's order. An argument that
  // is a by-reference Variant is passed by reference and may be written by the callee.
  virtual Variant CallMethod(const std::string& name, std::vector<Variant>& args) = 0;
  // What identifies the object in log text (the interface pointer on Windows).
  virtual std::uintptr_t Identity() const { return reinterpret_cast<std::uintptr_t>(this); }

 protected:
  virtual ~IAutomationObject() = default;
};

// A base for objects of our own that live by reference count.
class RefCountedAutomationObject : public IAutomationObject {
 public:
  void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() override {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<int> refs_{0};
};

struct ArrayDim {
  std::int32_t lower = 0;
  std::int32_t count = 0;
  // Wide: an empty dimension at INT32_MIN ends below the 32-bit range.
  std::int64_t upper() const { return std::int64_t{lower} + count - 1; }
};

class Variant {
 public:
  Variant() = default;
  Variant(bool value);
  Variant(std::int32_t value);
  Variant(double value);
  Variant(const char* text);
  Variant(std::string text);
  Variant(VariantArray array);
  Variant(IAutomationObject* object);  // takes a new counted reference

  static Variant Null();
  static Variant Date(TDateTime value);
  static Variant Currency(std::int64_t scaledBy10000);
  static Variant I2(std::int16_t value);
  static Variant UI1(std::uint8_t value);
  static Variant UI2(std::uint16_t value);
  static Variant UI4(std::uint32_t value);
  static Variant I1(std::int8_t value);
  static Variant I8(std::int64_t value);
  static Variant UI8(std::uint64_t value);
  static Variant R4(float value);
  static Variant Decimal(const DecimalValue& value);
  // Any object of the host's (an IUnknown on Windows); takes a new counted reference.
  static Variant Unknown(IAutomationObject* object);
  // A value of a kind the core only carries (an error code): raw bits kept.
  static Variant Opaque(VarType type, std::int64_t bits = 0);
  // A by-reference argument: reads see the referenced value, writes convert the value
  // to the referenced type and store it there. VarType::Variant refers to a whole
  // variant slot that takes any value.
  static Variant ByRef(Variant* target, VarType referencedType);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::Empty && !array_ && !ref_; }
  bool IsNull() const { return type_ == VarType::Null && !array_ && !ref_; }
  bool IsArray() const { return array_ != nullptr; }
  bool IsByRef() const { return ref_ != nullptr; }
  bool IsString() const { return type_ == VarType::String && !IsArray() && !IsByRef(); }
  bool IsDate() const { return type_ == VarType::Date && !IsArray() && !IsByRef(); }
  bool IsDispatch() const { return type_ == VarType::Dispatch && !IsArray() && !IsByRef(); }
  // The integer and Boolean kinds that a time-out may have.
  bool IsOrdinal() const;
  // The type word as OLE stores it: type, plus 0x2000 for arrays and 0x4000 by reference.
  std::uint16_t TypeWord() const;

  // Conversions; each raises DriverError when the value cannot be converted.
  std::string ToText() const;
  std::int32_t ToInt32() const;
  std::int64_t ToInt64() const;
  bool ToBool() const;
  double ToDouble() const;
  TDateTime ToDate() const;
  std::int64_t ToCurrency() const;  // scaled by 10000
  DecimalValue ToDecimal() const;
  // This value converted to another scalar kind.
  Variant ConvertTo(VarType type) const;

  // Raw access for the bridge; the value must be of that kind.
  std::int64_t RawInt() const { return int_; }
  double RawDouble() const { return dbl_; }
  const std::string& RawText() const { return text_; }
  IAutomationObject* Dispatch() const { return object_; }
  IAutomationObject* Object() const { return object_; }  // of a dispatch or unknown value
  const DecimalValue& RawDecimal() const { return dec_; }
  const VariantArray& Array() const;
  VariantArray& Array();

  // By-reference arguments.
  Variant* RefTarget() const { return ref_; }
  VarType RefType() const { return type_; }
  // The value a by-reference chain ends at (this value when it is not by reference).
  const Variant& Deref() const;
  // Stores a value through a by-reference argument, converted to the referenced type;
  // raises "Ошибка входных параметров команды" for a referenced type it cannot store.
  void StoreThrough(const Variant& value) const;

 private:
  void Release();
  void CopyFrom(const Variant& other);
  [[noreturn]] void Fail(const char* wanted) const;

  VarType type_ = VarType::Empty;
  std::int64_t int_ = 0;
  double dbl_ = 0;
  std::string text_;
  DecimalValue dec_;
  IAutomationObject* object_ = nullptr;
  std::unique_ptr<VariantArray> array_;
  Variant* ref_ = nullptr;
};

// An array of variants with any number of dimensions and lower bounds. Elements are
// kept with the first index running fastest, as OLE does.
class VariantArray {
 public:
  VariantArray() = default;
  explicit VariantArray(std::vector<ArrayDim> dims);
  static VariantArray Vector(std::int32_t count);           // [0..count-1]
  static VariantArray Table(std::int32_t columns, std::int32_t rows);  // [0..c-1, 0..r-1]
  static VariantArray Of(std::initializer_list<Variant> items);

  std::size_t DimCount() const { return dims_.size(); }
  // dim is 0-based here: 0 is the first dimension.
  std::int32_t Lower(std::size_t dim) const;
  std::int64_t Upper(std::size_t dim) const;  // lower - 1 for an empty dimension
  const std::vector<ArrayDim>& Dims() const { return dims_; }

  Variant& At(const std::vector<std::int32_t>& index);
  const Variant& At(const std::vector<std::int32_t>& index) const;
  Variant& At(std::int32_t i) { return At(std::vector<std::int32_t>{i}); }
  const Variant& At(std::int32_t i) const { return At(std::vector<std::int32_t>{i}); }
  Variant& At(std::int32_t i, std::int32_t j) { return At(std::vector<std::int32_t>{i, j}); }
  const Variant& At(std::int32_t i, std::int32_t j) const {
    return At(std::vector<std::int32_t>{i, j});
  }
  std::vector<Variant>& Elements() { return data_; }
  const std::vector<Variant>& Elements() const { return data_; }

 private:
  std::size_t Offset(const std::vector<std::int32_t>& index) const;
  std::vector<ArrayDim> dims_;
  std::vector<Variant> data_;
};

const char* VarTypeName(VarType type);

}  // namespace nc
