/*
 * Renders variants as debug-log text and reads or writes elements of the host's arrays.
 * ValueToText and ArrayToText call each other: an array goes to ArrayToText, which walks its
 * dimensions through RenderDimension and renders each element back through ArrayToText, so nested
 * arrays come out nested.
 */
#include "automation/ValueText.h"

#include <cstdio>

#include "automation/DateTime.h"
#include "automation/TextConversion.h"

namespace nc {
namespace {

// Wraps the text in single quotes and turns each CR LF pair into the two characters "\n"; a lone
// CR or LF and any quote are copied unchanged.
std::string QuotedText(const std::string& text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\\n";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out + "'";
}

// Recurses from the highest dimension down to dimension 0, with index holding the current
// position; only dimension 0 separates its elements with "; ". A 2-by-2 table holding a, b, c, d
// gives "((a; b)(c; d))".
void RenderDimension(const VariantArray& array, std::size_t dim, std::vector<std::int32_t>& index,
                     std::string& out) {
  out += '(';
  // Counted, not compared with the upper bound, which may be INT32_MAX.
  const std::int32_t count = array.Dims()[dim].count;
  for (std::int32_t k = 0; k < count; ++k) {
    index[dim] = static_cast<std::int32_t>(array.Lower(dim) + std::int64_t{k});
    if (dim == 0) {
      out += ArrayToText(array.At(index));
      if (k + 1 < count) out += "; ";
    } else {
      RenderDimension(array, dim - 1, index, out);
    }
  }
  out += ')';
}

}  // namespace

std::string ValueToText(const Variant& value) {
  if (value.IsArray()) return ArrayToText(value);
  // A by-reference value is logged as empty text and is not followed.
  if (value.IsByRef()) return std::string();
  switch (value.Type()) {
    case VarType::Empty: return "EMPTY";
    case VarType::Null: return "NULL";
    case VarType::I2:
    case VarType::I4: return std::to_string(value.RawInt());
    case VarType::R4:
    case VarType::R8: return FloatToText(value.RawDouble());
    case VarType::Currency: return FloatToText(value.RawInt() / 10000.0);
    case VarType::Date:
      return IsValidDateTime(value.RawDouble()) ? DateTimeToText(value.RawDouble()) : kInvalidDateText;
    case VarType::String: return QuotedText(value.RawText());
    case VarType::Dispatch: {
      char buf[16];
      const auto id = value.Dispatch() ? value.Dispatch()->Identity() : 0;
      std::snprintf(buf, sizeof buf, "$%08X", static_cast<unsigned>(id));
      return buf;
    }
    case VarType::Bool: return value.RawInt() ? "True" : "False";
    // A byte is shown as the Windows-1251 character with that code.
    case VarType::UI1: return Cp1251ToUtf8(std::string(1, static_cast<char>(value.RawInt())));
    default: return std::string();
  }
}

std::string ArrayToText(const Variant& value) {
  if (!value.IsArray()) return ValueToText(value);
  const VariantArray& array = value.Array();
  if (array.DimCount() == 0) return "[]";
  std::vector<std::int32_t> index(array.DimCount());
  for (std::size_t d = 0; d < array.DimCount(); ++d) index[d] = array.Lower(d);
  std::string out = "[";
  RenderDimension(array, array.DimCount() - 1, index, out);
  return out + "]";
}

// Returns n+1 elements, indices 0 through n, after following any reference chain; Array throws the
// type-cast error when no array is held.
std::vector<Variant> ArrayElementsOut(const Variant& array, std::int32_t n) {
  const VariantArray& a = array.Deref().Array();
  std::vector<Variant> out;
  for (std::int32_t i = 0; i <= n; ++i) out.push_back(a.At(i));
  return out;
}

void ArrayElementIn(Variant& array, std::int32_t index, const Variant& value) {
  // Follows one level of reference only, then overwrites the element in place.
  Variant& target = array.IsByRef() ? *array.RefTarget() : array;
  target.Array().At(index) = value;
}

}  // namespace nc
