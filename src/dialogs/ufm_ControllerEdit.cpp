/*
 * Checks input for the controller dialog: it filters keys typed into the code and name fields,
 * rejects a name holding the list separators, and turns a code into the configuration address.
 */
#include "dialogs/ufm_ControllerEdit.h"

#include "link/u485Protocol.h"

namespace nc {

namespace {

// Accepts only plain digits, 1 to kCodeFieldLength of them, so value stays at most 999 and cannot
// overflow.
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

bool AcceptCodeKey(const std::string& text, char32_t key) {
  // Key codes up to 32 (control keys and space) pass unchecked; anything above ASCII is refused.
  if (key <= 32) return true;
  if (key > 127) return false;
  std::int32_t value = 0;
  return IsDecimal(text + static_cast<char>(key), value) && IsControllerAddress(value);
}

bool AcceptNameKey(char32_t key) { return key != U';' && key != U'|'; }

std::string NameProblem(const std::string& name) {
  if (name.find_first_of(";|") == std::string::npos) return std::string();
  return "Наименование контроллера не может содержать символы \";\" и \"|\".";
}

std::int32_t ConfigurationAddress(const std::string& code) {
  std::int32_t value = 0;
  // An empty or non-decimal code, such as "" or "1a", gives address 1.
  return IsDecimal(code, value) ? value : 1;
}

}  // namespace nc
