// Reads a fuzzer's bytes as the values a target needs; past the end every read gives
// zeros, so any input means something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "automation/Variant.h"

namespace nc::fuzz {

class TInput {
 public:
  TInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  std::size_t Left() const { return at_ < size_ ? size_ - at_ : 0; }

  template <typename T>
  T Take() {
    T value{};
    unsigned char bytes[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T) && at_ < size_; ++i) bytes[i] = data_[at_++];
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  std::uint8_t Byte() { return Take<std::uint8_t>(); }
  // A text of a length given by the next byte (at most `most` bytes).
  std::string Text(std::size_t most = 64) {
    const std::size_t n = std::min<std::size_t>(Byte() % (most + 1), Left());
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  std::vector<std::uint8_t> Bytes(std::size_t n) {
    n = std::min(n, Left());
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  std::string Rest() {
    std::string out(reinterpret_cast<const char*>(data_ + at_), Left());
    at_ = size_;
    return out;
  }

  // Any value of the value type: every scalar kind over its whole range (dates and
  // floats as raw bits: NaN, infinities, huge values), texts, and arrays of up to three
  // dimensions with any lower bounds and a few elements.
  Variant Value(int depth = 0) {
    switch (Byte() % (depth < 2 ? 19 : 17)) {
      case 0: return Variant();
      case 1: return Variant::Null();
      case 2: return Variant(Take<std::int32_t>());
      case 3: return Variant::I2(Take<std::int16_t>());
      case 4: return Variant(Take<double>());
      case 5: return Variant::Date(Take<double>());
      case 6: return Variant((Byte() & 1) != 0);
      case 7: return Variant(Text());
      case 8: return Variant::UI1(Byte());
      case 9: return Variant::I8(Take<std::int64_t>());
      case 10: return Variant::Currency(Take<std::int64_t>());
      case 11: return Variant::UI2(Take<std::uint16_t>());
      case 12: return Variant::UI4(Take<std::uint32_t>());
      case 13: return Variant::I1(Take<std::int8_t>());
      case 14: return Variant::UI8(Take<std::uint64_t>());
      case 15: return Variant::R4(Take<float>());
      case 16: return Variant(SmallNumberText());
      default: {
        const std::size_t dims = 1 + Byte() % 3;
        std::vector<ArrayDim> shape;
        for (std::size_t d = 0; d < dims; ++d) {
          ArrayDim dim;
          dim.lower = Lower();
          dim.count = Byte() % 6;
          shape.push_back(dim);
        }
        VariantArray a(shape);
        for (Variant& v : a.Elements()) v = Value(depth + 1);
        return Variant(std::move(a));
      }
    }
  }

  // An array's lower bound: small, or anywhere in its range. NC_FUZZ_KNOWN=bounds keeps
  // it where lower + count - 1 fits (counts stay below 16), past a known finding, so
  // that a run goes on to what lies behind it.
  std::int32_t Lower() {
    std::int32_t lower = (Byte() & 1) ? Take<std::int32_t>() : std::int32_t(Byte() % 3) - 1;
    if (KnownBounds())
      lower = std::max(std::numeric_limits<std::int32_t>::min() + 1,
                       std::min(lower, std::numeric_limits<std::int32_t>::max() - 16));
    return lower;
  }

  // Texts the handlers read as numbers, dates, cards or lists.
  std::string SmallNumberText() {
    static const char* pieces[] = {"0", "1", "-1", "$", "0x", "x", "FF", "2147483647", "4294967295",
                                   "3000000000", ",", ".", " ", "24.03.2013", "14:05:09", ";", "|", "e9"};
    std::string text;
    for (int i = Byte() % 4; i > 0; --i) text += pieces[Byte() % (sizeof pieces / sizeof *pieces)];
    return text;
  }

 private:
  static bool KnownBounds() {
    static const bool set = [] {
      const char* v = std::getenv("NC_FUZZ_KNOWN");
      return v != nullptr && std::strstr(v, "bounds") != nullptr;
    }();
    return set;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace nc::fuzz
