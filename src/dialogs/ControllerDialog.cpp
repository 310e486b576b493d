/*
 * Checks for the controller dialog's fields: a code must be decimal digits naming a controller
 * address, and a name must not contain the list separators.
 */
#include "dialogs/ControllerDialog.h"

#include "automation/TextConversion.h"
#include "link/Frame.h"

namespace nc {

namespace {

const char kDigitsOnly[] = "В идентификатор контроллера можно вводить только цифры.";
const char kCodeRange[] = "Идентификатор контроллера должен быть числом от 0 до 126.";

// Takes one to kCodeFieldLength ASCII digits, so the value stays at most 999 and cannot overflow.
bool IsDecimal(const std::string& text, std::int32_t& value) {
  if (text.empty() || text.size() > kCodeFieldLength) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::string CodeInputRefusal(const std::string& before, const std::string& input, const std::string& after) {
  if (input.empty()) return std::string();
  const std::string result = before + input + after;
  // Judged on the text after the edit: typing "7" before "12" gives "712", which passes as three
  // digits although it is out of range.
  if (result.find_first_not_of("0123456789") != std::string::npos) return kDigitsOnly;
  if (result.size() > kCodeFieldLength) return kCodeRange;
  return std::string();
}

std::string CodeKeyRefusal(const std::string& before, char32_t key, const std::string& after) {
  // Codes under 32 are control keys and pass; any code above 127 cannot be a digit.
  if (key < 32) return std::string();
  if (key > 127) return kDigitsOnly;
  return CodeInputRefusal(before, std::string(1, static_cast<char>(key)), after);
}

// An empty field stays unmarked, while CodeProblem refuses it.
std::string CodeMark(const std::string& code) { return code.empty() ? std::string() : CodeProblem(code); }

std::string PastedCode(const std::string& clipboard) { return WithoutOuterBlanks(clipboard, " \t\r\n"); }

bool TryControllerCode(const std::string& code, std::int32_t& address) {
  std::int32_t value = 0;
  if (!IsDecimal(code, value) || !IsControllerAddress(value)) return false;
  address = value;
  return true;
}

std::string CodeProblem(const std::string& code) {
  std::int32_t address = 0;
  if (TryControllerCode(code, address)) return std::string();
  return kCodeRange;
}

bool AcceptNameKey(char32_t key) { return key != U';' && key != U'|'; }

std::string NameProblem(const std::string& name) {
  if (name.find_first_of(";|") == std::string::npos) return std::string();
  return "Наименование контроллера не может содержать символы \";\" и \"|\".";
}

}  // namespace nc
