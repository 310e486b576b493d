// What the controller dialog computes: the key filters of its fields, the checks on
// "OK", and the address its configuration dialog talks to.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

constexpr std::size_t kCodeFieldLength = 3;

// Input into the code field replaces its selection: the text before the selection, the
// input, and the text after it make the field's new text. Digits are taken as long as the
// field has room for them, whatever number they make (a code out of range is shown
// marked, see CodeMark); empty input (a cut or a delete) always passes. Empty when taken,
// else why not, for the operator at once.
std::string CodeInputRefusal(const std::string& before, const std::string& input, const std::string& after);
// A character typed into the code field: control keys (Backspace, the clipboard's keys)
// pass; anything else, the space bar too, only as CodeInputRefusal.
std::string CodeKeyRefusal(const std::string& before, char32_t key, const std::string& after);
// What the field shows beside a code being typed: empty for a code of a controller or
// an empty field, else why it cannot be kept.
std::string CodeMark(const std::string& code);
// Pasted text as the code field takes it: without the white space around it (a copied
// cell brings a line end along).
std::string PastedCode(const std::string& clipboard);
// The controller address a code names: 0..126 written in decimal digits.
bool TryControllerCode(const std::string& code, std::int32_t& address);
// Empty when the code may be kept; else why not.
std::string CodeProblem(const std::string& code);
// ";" and "|" separate the list's entries and fields: a name never holds them.
bool AcceptNameKey(char32_t key);
// Empty when the name may be kept; else why not.
std::string NameProblem(const std::string& name);

}  // namespace nc
