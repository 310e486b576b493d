// Values as the debug log shows them, and element access to the host's arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automation/Variant.h"

namespace nc {

std::string ValueToText(const Variant& value);
std::string ArrayToText(const Variant& value);

// Elements 0..n of a one-dimensional array (held in the value or given directly).
std::vector<Variant> ArrayElementsOut(const Variant& array, std::int32_t n);
void ArrayElementIn(Variant& array, std::int32_t index, const Variant& value);

}  // namespace nc
