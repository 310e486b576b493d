#include "dialogs/ConfigurationDialog.h"

#include <exception>

#include "automation/ScopeExit.h"
#include "automation/TextConversion.h"
#include "parsec/ParsecErrors.h"

namespace nc {

namespace {

// The controller reports its configuration as three parts of eight digits.
constexpr std::size_t kConfigurationTextDigits = 24;
const char kReading[] = "Чтение конфигурации контроллера.";
const char kWriting[] = "Запись конфигурации контроллера.";

// The wait panel while an operation runs: hidden before a message is shown, so that
// the box never stands over it, and at the latest when the operation ends.
class WaitPanel {
 public:
  WaitPanel(IConfigView& view, const char* operation) : view_(view) { view_.ShowWait(operation); }
  ~WaitPanel() { Hide(); }
  WaitPanel(const WaitPanel&) = delete;
  WaitPanel& operator=(const WaitPanel&) = delete;
  void Hide() {
    if (!shown_) return;
    shown_ = false;
    view_.HideWait();
  }

 private:
  IConfigView& view_;
  bool shown_ = true;
};

const char kConnectionWord[] = "Подключение: ";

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

std::string ConfigurationCaption(std::int32_t address) { return "Настройки контроллера " + std::to_string(address); }

void TConfigSession::CloseQuietly() {
  try {
    driver_.CloseLink();
  } catch (const std::exception&) {
    // The operation's own outcome is what the operator must hear of.
  }
}

std::string TConfigSession::Told(const std::string& text) const {
  const std::string link = driver_.LinkName();
  return link.empty() ? text : text + "\n" + kConnectionWord + link;
}

std::int32_t TConfigSession::OnLink(const std::function<std::int32_t()>& exchange, std::string& linkFailure) {
  linkFailure.clear();
  if (driver_.Connected()) return exchange();
  // Closed also when opening failed half-way.
  const auto close = make_scope_exit([this] { CloseQuietly(); });
  std::string text;
  const std::int32_t code = driver_.OpenLink(text);
  if (code != 0) {
    linkFailure = text.empty() ? driver_.ErrorText(code) : text;
    return code;
  }
  return exchange();
}

std::int32_t TConfigSession::ReadConfig() {
  view_.SetControls(ControlsFromBlock(std::vector<std::uint8_t>(kConfigBlockSize, 0)));
  view_.SetSaveEnabled(false);
  WaitPanel waitPanel(view_, kReading);
  std::int32_t code = 0;
  std::string text;
  std::string failure;
  try {
    code = OnLink([&] { return driver_.ReadConfiguration(address_, text); }, failure);
  } catch (const std::exception& e) {
    code = -1;
    failure = e.what();
  }
  std::vector<std::uint8_t> bytes;
  // A text that is not the controller's 24 digits is no configuration: writing zeros
  // over the real one must not be offered.
  if (code == 0 && !DecodeConfigurationText(text, bytes)) code = parsec_err::kExchangeFailed;
  if (code != 0) {
    waitPanel.Hide();
    view_.ShowError(Told(failure.empty() ? driver_.ErrorText(code) : failure));
    return code;
  }
  view_.SetControls(ControlsFromBlock(bytes));
  view_.SetSaveEnabled(true);
  return 0;
}

std::int32_t TConfigSession::WriteConfig() {
  WaitPanel waitPanel(view_, kWriting);
  std::int32_t code = 0;
  std::string failure;
  try {
    const std::vector<std::uint8_t> block = BlockFromControls(view_.Controls());
    code = OnLink([&] { return driver_.SendConfiguration(address_, std::string(block.begin(), block.end())); },
                  failure);
  } catch (const std::exception& e) {
    code = -1;
    failure = e.what();
  }
  if (code != 0) {
    waitPanel.Hide();
    if (!failure.empty())
      view_.ShowError(Told(failure));  // the link's or the exception's own words
    else if (parsec_err::IsDriverCode(code))
      view_.ShowError(Told(driver_.ErrorText(code)));  // the driver's own text, or "Ошибка №"
    else
      view_.ShowError(Told(parsec_err::NumberedErrorText(code)));
  }
  return code;
}

}  // namespace nc
