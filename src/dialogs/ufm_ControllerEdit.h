// What the controller dialog computes: the key filters of its fields, the name check
// on "OK", and the address its configuration dialog talks to.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

constexpr std::size_t kCodeFieldLength = 3;

// A character typed into the code field: control keys and the space bar pass;
// a printable one only when the text with it appended is a decimal number of at most
// three digits not above 126, the highest controller address.
bool AcceptCodeKey(const std::string& text, char32_t key);
// ";" and "|" separate the list's entries and fields: a name never holds them.
bool AcceptNameKey(char32_t key);
// Empty when the name may be kept; else why not.
std::string NameProblem(const std::string& name);
// The address for the configuration dialog: the code as a decimal number, 1 otherwise.
std::int32_t ConfigurationAddress(const std::string& code);

}  // namespace nc
