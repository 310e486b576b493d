// What the controller configuration dialog computes: the ten-byte configuration block
// from its controls and its controls from the controller's text, and the order of the
// connect / read / write / disconnect steps with the messages shown.
#pragma once

#include <array>
#include <cstdint>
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
  virtual std::int32_t Connect(const std::string& controllersText) = 0;
  virtual std::int32_t Enable() = 0;
  virtual void Disable() = 0;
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

// The read and the write of one controller's configuration.
class TConfigSession {
 public:
  TConfigSession(IConfigDriver& driver, IConfigView& view, std::string controllersText, std::int32_t address)
      : driver_(driver), view_(view), controllersText_(std::move(controllersText)), address_(address) {}
  // Both answer the code the operator was told about (0: done).
  std::int32_t ReadConfig();
  std::int32_t WriteConfig();

 private:
  void DisableQuietly();
  IConfigDriver& driver_;
  IConfigView& view_;
  std::string controllersText_;
  std::int32_t address_;
};

}  // namespace nc
