// What the controller configuration dialog computes: the ten-byte configuration block
// from its controls and its controls from the controller's text, and the order of the
// link / read / write steps with the messages shown.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nc {

// The controls' values: six times and four groups of flags (bit n = box n).
struct TConfigControls {
  std::array<std::string, 6> Times;  // texts of the time fields
  std::array<std::uint8_t, 4> Flags = {0, 0, 0, 0};
};

constexpr std::size_t kConfigBlockSize = 10;

// Times and flags from block bytes; bytes missing from a short block count as 0.
TConfigControls ControlsFromBlock(const std::vector<std::uint8_t>& block);
// The ten bytes of the write command, each with bit 7 set; a time that is no number
// is 0.
std::vector<std::uint8_t> BlockFromControls(const TConfigControls& controls);
// The controller's configuration text: 24 hexadecimal digits. False for anything else.
bool DecodeConfigurationText(const std::string& text, std::vector<std::uint8_t>& bytes);

// The driver calls the configuration dialog makes.
class IConfigDriver {
 public:
  virtual ~IConfigDriver() = default;
  // True while the host has the driver connected and polling: an exchange is then one
  // more command between its passes.
  virtual bool Connected() const = 0;
  // The link alone, for one exchange while the driver is not connected: no controller
  // list and no polling. A failure's text, when the driver has words of its own for it
  // (which server, who holds the adapter), in text.
  virtual std::int32_t OpenLink(std::string& text) = 0;
  virtual void CloseLink() = 0;
  // The connection an exchange goes through, for the operator: "NI-01" or
  // "сервер HOST:PORT".
  virtual std::string LinkName() const = 0;
  // What the operator must know before the exchange about the connection it takes;
  // empty when nothing.
  virtual std::string LinkNotice() const { return std::string(); }
  virtual std::int32_t ReadConfiguration(std::int32_t address, std::string& text) = 0;
  virtual std::int32_t SendConfiguration(std::int32_t address, const std::string& block) = 0;
  virtual std::string ErrorText(std::int32_t code) = 0;
};

// What the dialog shows while and after it works.
class IConfigView {
 public:
  virtual ~IConfigView() = default;
  virtual void ShowWait(const std::string& operation) = 0;
  virtual void HideWait() = 0;
  virtual void ShowError(const std::string& text) = 0;
  virtual void SetControls(const TConfigControls& controls) = 0;
  virtual TConfigControls Controls() const = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
};

// The configuration dialog's caption for one controller.
std::string ConfigurationCaption(std::int32_t address);

// The read and the write of one controller's configuration. The driver is left as the
// operator found it: a connected driver keeps polling, one that was not is connected
// for the exchange alone.
class TConfigSession {
 public:
  TConfigSession(IConfigDriver& driver, IConfigView& view, std::int32_t address)
      : driver_(driver), view_(view), address_(address) {}
  // Both answer the code the operator was told about (0: done).
  std::int32_t ReadConfig();
  std::int32_t WriteConfig();

 private:
  // The exchange on the link as the driver has it; a failure to open the link is the
  // driver's code, told with its text.
  std::int32_t OnLink(const std::function<std::int32_t()>& exchange, std::string& linkFailure);
  // A failure as the operator reads it: what went wrong, and through which connection.
  std::string Told(const std::string& text) const;
  void CloseQuietly();
  IConfigDriver& driver_;
  IConfigView& view_;
  std::int32_t address_;
};

}  // namespace nc
