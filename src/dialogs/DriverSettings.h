// What the driver settings dialog computes: its controller rows and their text form,
// the next free code, how a row is shown, and what the dialog reads from and writes to
// the driver. The Windows view only binds this to its controls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automation/DeviceInfo.h"
#include "dialogs/ConfigurationDialog.h"
#include "link/LineLink.h"

namespace nc {

// One row of the controller list.
struct TDeviceItem {
  std::string Code;
  std::string Name;
  bool ReaderIn = false;
  bool ReaderOut = false;
};

// The columns of a row as the list shows them: code, name, "True"/"False" twice.
std::vector<std::string> RowDisplay(const TDeviceItem& item);

// The rows of a ControllersList text, fields read by position (an empty name keeps the
// flags after it in place).
std::vector<TDeviceItem> LoadControllerList(const std::string& text);
// The rows back as ControllersList text.
std::string ControllerListText(const std::vector<TDeviceItem>& rows);
// The first of 1, 2, ... 10000 that no row has as its code; "" when all are taken.
std::string NextFreeCode(const std::vector<TDeviceItem>& rows);

// The server's fields as OK checks them: empty when they name a server, else what the
// operator is told.
std::string ServerFieldsProblem(const std::string& address, const std::string& port);

// The driver as the dialogs see it.
class ISettingsDriver : public IConfigDriver {
 public:
  virtual const TDeviceInfoStruct& DeviceInformation() const = 0;
  virtual TLinkChoice Connection() const = 0;
  virtual std::string ControllersList() const = 0;
  // The server's address and port are written only with the server chosen.
  virtual void SaveSettings(const TLinkChoice& connection, const std::string& controllersList) = 0;
};

// The texts of the header and of the model information page.
struct TModelInfoTexts {
  std::string Caption;  // the window's
  std::string ModelName, Version, Web;
  std::string Type, Model, Developer, Description, Contact;
};
TModelInfoTexts ModelInfoTexts(const TDeviceInfoStruct& info);

}  // namespace nc
