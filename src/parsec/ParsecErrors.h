// The Parsec driver's own result codes, above the family's common ones, and their texts.
#pragma once

#include <cstdint>
#include <string>

namespace nc::parsec_err {

constexpr std::int32_t kLibraryNotLoaded = 11502;
constexpr std::int32_t kExchangeFailed = 11503;
constexpr std::int32_t kBadAddress = 11504;
constexpr std::int32_t kConfigurationTimeout = 11505;
constexpr std::int32_t kAdapterInUse = 11506;  // also a server another driver object talks to
constexpr std::int32_t kServerUnreachable = 11507;
constexpr std::int32_t kBadServerAddress = 11508;

// Codes above this one are the driver's own; it words them itself.
constexpr std::int32_t kLastCommonCode = 11500;
constexpr bool IsDriverCode(std::int32_t code) { return code > kLastCommonCode; }

// The text of a code that has no wording of its own.
std::string NumberedErrorText(std::int32_t code);

// The driver's text of one of its own codes; "Ошибка №" and the number for a code above
// kLastCommonCode that has none.
std::string DriverCodeText(std::int32_t code);

// Leaves a non-empty text alone; otherwise the driver's own text for its codes and the
// family's standard text for the others.
void FillErrorText(std::int32_t code, std::string& error);

}  // namespace nc::parsec_err
