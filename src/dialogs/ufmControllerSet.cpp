#include "dialogs/ufmControllerSet.h"

#include <exception>

#include "automation/ScopeExit.h"
#include "automation/uTextConv.h"
#include "parsec/ParsecErrors.h"

namespace nc {

namespace {

// The controller reports its configuration as three parts of eight digits.
constexpr std::size_t kConfigurationTextDigits = 24;
const char kReading[] = "Чтение конфигурации контроллера.";
const char kWriting[] = "Запись конфигурации контроллера.";

// The wait panel for an operation, hidden again however the operation ends. The link
// is the operation's own business (DisableQuietly).
auto ShowWaitPanel(IConfigView& view, const char* operation) {
  view.ShowWait(operation);
  return make_scope_exit([&view] { view.HideWait(); });
}

}  // namespace

TConfigControls ControlsFromBlock(const std::vector<std::uint8_t>& block) {
  const auto byte = [&](std::size_t i) -> std::uint8_t { return i < block.size() ? block[i] : 0; };
  TConfigControls c;
  for (std::size_t i = 0; i < 6; ++i) c.Times[i] = std::to_string(byte(i) & 0x7F);
  for (std::size_t g = 0; g < 4; ++g) c.Flags[g] = static_cast<std::uint8_t>(byte(6 + g) & (g == 3 ? 0x3F : 0x7F));
  return c;
}

std::vector<std::uint8_t> BlockFromControls(const TConfigControls& controls) {
  std::vector<std::uint8_t> block;
  for (const std::string& time : controls.Times) {
    std::int32_t value = 0;
    if (!TryParseInt32(time, value) || time.find_first_of("$xX") != std::string::npos) value = 0;
    block.push_back(static_cast<std::uint8_t>(value | 0x80));
  }
  for (std::size_t g = 0; g < 4; ++g)
    block.push_back(static_cast<std::uint8_t>(0x80 | (controls.Flags[g] & (g == 3 ? 0x3F : 0x7F))));
  return block;
}

bool DecodeConfigurationText(const std::string& text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::string decoded;
  if (text.size() != kConfigurationTextDigits || !DecodeHexPairs(text, decoded)) return false;
  bytes.assign(decoded.begin(), decoded.end());
  return true;
}

void TConfigSession::DisableQuietly() {
  try {
    driver_.Disable();
  } catch (const std::exception&) {
    // The operation's own outcome is what the operator must hear of.
  }
}

std::int32_t TConfigSession::ReadConfig() {
  view_.SetControls(ControlsFromBlock(std::vector<std::uint8_t>(kConfigBlockSize, 0)));
  view_.SetSaveEnabled(false);
  const auto waitPanel = ShowWaitPanel(view_, kReading);
  std::int32_t code = 0;
  std::string text;
  std::string failure;
  try {
    code = driver_.Connect(controllersText_);
    if (code == 0) code = driver_.ReadConfiguration(address_, text);
  } catch (const std::exception& e) {
    code = -1;
    failure = e.what();
  }
  DisableQuietly();
  std::vector<std::uint8_t> bytes;
  // A text that is not the controller's 24 digits is no configuration: writing zeros
  // over the real one must not be offered.
  if (code == 0 && !DecodeConfigurationText(text, bytes)) code = parsec_err::kExchangeFailed;
  if (code != 0) {
    view_.ShowError(failure.empty() ? driver_.ErrorText(code) : failure);
    return code;
  }
  view_.SetControls(ControlsFromBlock(bytes));
  view_.SetSaveEnabled(true);
  return 0;
}

std::int32_t TConfigSession::WriteConfig() {
  const auto waitPanel = ShowWaitPanel(view_, kWriting);
  std::int32_t code = 0;
  bool enableFailed = false;
  std::string failure;
  try {
    code = driver_.Enable();
    enableFailed = code != 0;
    if (code == 0) {
      const std::vector<std::uint8_t> block = BlockFromControls(view_.Controls());
      code = driver_.SendConfiguration(address_, std::string(block.begin(), block.end()));
    }
  } catch (const std::exception& e) {
    code = -1;
    failure = e.what();
  }
  DisableQuietly();
  if (code != 0) {
    if (!failure.empty())
      view_.ShowError(failure);
    else if (enableFailed || parsec_err::IsDriverCode(code))
      view_.ShowError(driver_.ErrorText(code));  // the driver's own text, or "Ошибка №"
    else
      view_.ShowError(parsec_err::NumberedErrorText(code));
  }
  return code;
}

}  // namespace nc
