// TBaseDevice: the base of every equipment driver. The ten standard host methods, the
// device's identity and folders, the debug-log switch and header, the common
// parameters, and the services through which drivers call back into the host.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "automation/DeviceInfo.h"
#include "automation/DispatchObject.h"
#include "driver/HostWindows.h"

namespace nc {

// Product constants of the maker, reported in the device information.
namespace maker {
extern const char* const kName;
extern const char* const kEmail;
extern const char* const kWeb;
extern const char* const kPhone;
extern const char* const kAddress;
}  // namespace maker

class TBaseDevice : public TBaseObject {
 public:
  TBaseDevice();
  ~TBaseDevice() override;

  // Construction sequence; the class factory runs it right after creation.
  void Initialize() override;
  // Disables the device and frees its parts while the derived class still exists;
  // the owner calls it before destruction (the destructor runs it when nobody did).
  void Finalize() override;

  // Services for device classes.
  std::string QueryAppProperty(const std::string& name);
  std::string GetDeviceFolder();
  std::string GetModelFolder();
  bool SendDataEvent(const std::string& event, const std::string& data, const Variant& value);
  bool SendErrorEvent(const std::string& event, const std::string& message, const Variant& value);
  void BeginModal();
  void EndModal();
  void InitDeviceInfo();
  static void VariantArrayToStrings(const Variant& value, std::vector<std::string>& list);
  // A number parameter as the driver uses it: a value that is no number never stops the
  // driver; its default stands in, and the debug log says so once per switch-on.
  std::int32_t NumberSetting(const std::string& name);

  const Variant& Manager() const { return manager_; }
  const std::string& DeviceID() const { return deviceId_; }
  const TDeviceInfoStruct& DeviceInfo() const { return deviceInfo_; }
  const std::string& DeviceFolder() const { return deviceFolder_; }
  const std::string& ModelFolder() const { return modelFolder_; }
  const std::string& Language() const { return language_; }
  std::size_t ModalDepth() const { return modalWindows_.size(); }

  // Hooks (the Enable/Disable paths are public for the driver's own dialogs).
  virtual std::int32_t EnableMethod(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  virtual std::int32_t DoDisable(std::string& error);
  virtual std::int32_t DisableMethod(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  // "CheckHealth": DeviceCheckHealth unless a device answers with output data as well.
  virtual std::int32_t CheckHealthMethod(const Variant& in, Variant& out, std::int32_t timeout, std::string& error);
  virtual void DeclareSettings();
  virtual void RegisterMethods();
  virtual void SettingsChanged() {}
  virtual void FillDeviceInfo() {}
  virtual std::int32_t DeviceEnable(std::string&) { return 0; }
  virtual std::int32_t DeviceDisable(std::string&) { return 0; }
  virtual std::int32_t DeviceCheckHealth(std::string&) { return 0; }
  virtual bool DeviceShowSettings() { return false; }
  virtual void CreateParts() {}
  virtual void FreeParts() {}
  virtual std::int32_t DeviceInit(std::string&) { return 0; }
  virtual std::int32_t DeviceOpen(std::string&) { return 0; }
  virtual void AfterClose() {}
  virtual void BeforeClose() {}
  virtual void DeclarePortSettings();
  virtual void DeclareFlowSettings();
  virtual std::int32_t DoEnable(std::string& error);
  virtual std::int32_t DisableSilently();

 protected:
  void DebugLogStarted() override;
  TDeviceInfoStruct& MutableDeviceInfo() { return deviceInfo_; }

 private:
  void InitMethod(VariantArray& args, Variant& result);
  void OpenMethod(VariantArray& args, Variant& result);
  void CloseMethod(VariantArray& args, Variant& result);
  std::int32_t ShowSettingsDlgMethod(std::string& error);
  std::int32_t GetDeviceInfoMethod(Variant& out);
  std::int32_t SetSettingsMethod(const Variant& in);
  Variant CallManager(const std::string& method, std::vector<Variant> args);

  std::vector<host_windows::WindowHandle> modalWindows_;
  Variant manager_;
  std::string deviceId_;
  TDeviceInfoStruct deviceInfo_;
  std::string deviceFolder_;
  std::string modelFolder_;
  std::string language_;
  std::set<std::string> defaultedSettings_;  // told in the debug log since "Enable"
  bool finalized_ = false;
};

}  // namespace nc
