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
#include "link/LineScan.h"
#include "parsec/LineHealth.h"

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

// Two rows with one code would be polled as one controller: empty when every code is
// the list's only one, else what the operator is told; first and second are then the
// rows (from 0) of the first such pair.
std::string DuplicateCodeProblem(const std::vector<TDeviceItem>& rows, int& first, int& second);

// The server's fields as OK checks them, each on its own: empty when the field is
// right, else what the operator is told, naming the field. The address is a host name,
// an IPv4 address of four parts 0..255 or an IPv6 address (brackets allowed), with no
// port; the port 1..65535. Blanks around either are passed over.
std::string ServerAddressProblem(const std::string& address);
std::string ServerPortProblem(const std::string& port);
// The first of the two, the address's before the port's.
std::string ServerFieldsProblem(const std::string& address, const std::string& port);

// A connection as the operator reads it: "NI-01" or "сервер HOST:PORT".
std::string ConnectionName(const TLinkChoice& connection);

// What the operator is told before `what` ("Настройка контроллера") goes through the
// running connection of an enabled driver that is not the one on the page; empty when
// the driver is not enabled or the two are one.
std::string RunningConnectionNotice(bool enabled, const TLinkChoice& running, const TLinkChoice& onPage,
                                    const std::string& what);

// What the dialog holds that OK would write: the connection chosen (the server's
// fields only count with the server chosen) and the list's text.
struct TSettingsOnScreen {
  TLinkChoice Connection;
  std::string ControllersList;
};
bool SameSettings(const TSettingsOnScreen& a, const TSettingsOnScreen& b);

// The line's figures at one moment and what "CheckHealth" answers from them.
struct TLineHealthNow {
  TLineSnapshot Figures;
  std::int32_t Code = 0;
  std::string Sentence;
};

// The driver as the dialogs see it.
class ISettingsDriver : public IConfigDriver {
 public:
  virtual const TDeviceInfoStruct& DeviceInformation() const = 0;
  virtual TLinkChoice Connection() const = 0;
  virtual std::string ControllersList() const = 0;
  // The server's address and port are written only with the server chosen.
  virtual void SaveSettings(const TLinkChoice& connection, const std::string& controllersList) = 0;
  // The link alone through that connection, whatever the parameters say.
  virtual std::int32_t OpenLinkThrough(const TLinkChoice& connection, std::string& text) = 0;
  // Finds the controllers on the open line (the driver enabled, or the link opened):
  // progress is told after each address, and false from it stops the scan. 0, also
  // when stopped; 11503 when no line is open.
  virtual std::int32_t ScanLine(const ScanProgress& progress, std::vector<TScanFound>& found) = 0;
  // While the driver is enabled: the line's figures as "CheckHealth" would answer from
  // them now, no exchange of its own; false when it is not enabled.
  virtual bool LineHealth(TLineHealthNow& health) const = 0;
};

// The driver as the configuration dialog reaches it from the settings dialog: through
// the connection chosen on the page as it stands, saved or not, while the driver is not
// enabled; through the running connection while it is (the adapter opens once), and
// the operator is told when the page names another.
class TPageConnectionDriver final : public IConfigDriver {
 public:
  TPageConnectionDriver(ISettingsDriver& driver, TLinkChoice onPage) : driver_(driver), onPage_(std::move(onPage)) {}
  bool Connected() const override { return driver_.Connected(); }
  std::int32_t OpenLink(std::string& text) override { return driver_.OpenLinkThrough(onPage_, text); }
  void CloseLink() override { driver_.CloseLink(); }
  std::int32_t ReadConfiguration(std::int32_t address, std::string& text) override {
    return driver_.ReadConfiguration(address, text);
  }
  std::int32_t SendConfiguration(std::int32_t address, const std::string& block) override {
    return driver_.SendConfiguration(address, block);
  }
  std::string ErrorText(std::int32_t code) override { return driver_.ErrorText(code); }
  std::string LinkName() const override;
  std::string LinkNotice() const override;

 private:
  ISettingsDriver& driver_;
  TLinkChoice onPage_;
};

// The texts of the header and of the model information page.
struct TModelInfoTexts {
  std::string Caption;  // the window's
  std::string ModelName, Version, Web;
  std::string Type, Model, Developer, Description, Contact;
};
TModelInfoTexts ModelInfoTexts(const TDeviceInfoStruct& info);

}  // namespace nc
