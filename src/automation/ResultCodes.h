// Result codes shared by the family of equipment drivers and their standard texts.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

// A text given by the failing operation wins; otherwise the standard text of the code,
// and "Неизвестная ошибка" for a code the table lacks.
std::string ErrorMessage(std::int32_t code, const std::string& text = std::string());

namespace err {
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kCancelled = 201;
constexpr std::int32_t kUnknown = 1001;
constexpr std::int32_t kNotSupported = 1003;
constexpr std::int32_t kBadParameters = 1004;
constexpr std::int32_t kControllerListEmpty = 11001;
}  // namespace err

}  // namespace nc
