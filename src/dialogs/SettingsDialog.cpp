/*
 * Adapts TManagerACParsec to the ISettingsDriver interface used by the settings dialogs, and
 * ShowDriverSettings wraps the driver in it for one dialog. Most calls forward directly. The
 * adapter adds address checks before configuration reads and writes, turns error codes into text,
 * and reports no line health while the driver is not connected. It also maps a confirmed
 * connection and controller list onto the driver's named settings.
 */
#include "automation/DeviceInfo.h"
#include "dialogs/SettingsDialog.h"

#include "link/Frame.h"

namespace nc {

namespace {

// The driver as its settings dialogs reach it.
class SettingsDriver final : public ISettingsDriver {
 public:
  // Only a reference is held, so the driver must outlive the adapter; ShowDriverSettings keeps
  // both on its stack for one dialog.
  explicit SettingsDriver(TManagerACParsec& driver) : driver_(driver) {}
  bool Connected() const override { return driver_.Connected(); }
  // Opens through the saved connection from LinkChoice; OpenLinkThrough accepts any connection.
  std::int32_t OpenLink(std::string& text) override { return OpenLinkThrough(Connection(), text); }
  void CloseLink() override { driver_.CloseConfigurationLink(); }
  std::string LinkName() const override { return ConnectionName(Connection()); }
  std::int32_t OpenLinkThrough(const TLinkChoice& connection, std::string& text) override {
    return driver_.OpenConfigurationLink(connection, text);
  }
  std::int32_t ReadConfiguration(std::int32_t address, std::string& text) override {
    // Addresses outside the controller range are refused with kBadAddress before the uint8_t cast,
    // so a value such as 300 never wraps round to another controller.
    if (!IsControllerAddress(address)) return parsec_err::kBadAddress;
    return driver_.ReadConfiguration(static_cast<std::uint8_t>(address), text);
  }
  std::int32_t SendConfiguration(std::int32_t address, const std::string& block) override {
    if (!IsControllerAddress(address)) return parsec_err::kBadAddress;
    return driver_.SendConfiguration(static_cast<std::uint8_t>(address), block);
  }
  std::int32_t ScanLine(const ScanProgress& progress, std::vector<TScanFound>& found) override {
    return driver_.ScanLine(progress, found);
  }
  bool LineHealth(TLineHealthNow& health) const override {
    // False tells the caller the driver is not enabled, and health is left untouched.
    if (!driver_.Connected()) return false;
    health.Code = driver_.HealthNow(health.Figures, health.Sentence);
    return true;
  }
  std::string ErrorText(std::int32_t code) override {
    std::string text;
    parsec_err::FillErrorText(code, text);
    return text;
  }
  const TDeviceInfoStruct& DeviceInformation() const override { return driver_.DeviceInfo(); }
  TLinkChoice Connection() const override { return driver_.LinkChoice(); }
  std::string ControllersList() const override { return driver_.GetSettingStr("ControllersList"); }
  void SaveSettings(const TLinkChoice& connection, const std::string& controllersList) override {
    driver_.SetSettingValue("InterfaceType", Variant(connection.InterfaceType));
    // The IP address and port are written only for the serial server; choosing the adapter leaves
    // the stored values unchanged.
    if (connection.InterfaceType == TLinkChoice::kSerialServer) {
      driver_.SetSettingValue("IPAddress", Variant(connection.Address));
      driver_.SetSettingValue("IPPort", Variant(connection.Port));
    }
    driver_.SetSettingValue("ControllersList", Variant(controllersList));
  }

 private:
  TManagerACParsec& driver_;
};

}  // namespace

bool ShowDriverSettings(TManagerACParsec& driver) {
  SettingsDriver settings(driver);
  return ShowSettingsDialog(settings);
}

}  // namespace nc
