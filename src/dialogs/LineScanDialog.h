// What the settings dialog's line views compute: finding the controllers on the line
// (the order of the link, the scan and the close, the progress and result texts, the
// found addresses merged into the list) and the rows of the line's health page. The
// Windows views only bind these to their controls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/DriverSettings.h"

namespace nc {

// How a scan ended.
struct TScanOutcome {
  std::int32_t Code = 0;     // 0, or the failure's code
  std::string Failure;       // on a failure: what the operator is told, naming the connection
  bool Stopped = false;      // the operator stopped it
  int Asked = 0;             // addresses asked
  int Total = 0;             // addresses a whole scan asks
  std::vector<int> Found;    // addresses that answered, in order
};

// What the scan's window shows while it runs.
class IScanView {
 public:
  virtual ~IScanView() = default;
  // After each address: how many are done of how many, and found so far. False when
  // the operator stopped the scan (the view lets its messages through meanwhile).
  virtual bool Progress(int done, int total, int found) = 0;
};

// One scan from the settings dialog. The driver is left as the operator found it: a
// driver the host enabled goes on polling between the scan's addresses, through its
// running connection; one that was not is connected through the connection on the page
// for the scan alone.
class TScanSession {
 public:
  TScanSession(ISettingsDriver& driver, IScanView& view, TLinkChoice onPage)
      : driver_(driver), view_(view), onPage_(std::move(onPage)) {}
  TScanOutcome Run();

 private:
  ISettingsDriver& driver_;
  IScanView& view_;
  TLinkChoice onPage_;
};

// "Опрошено адресов: 38 из 127. Найдено контроллеров: 2".
std::string ScanProgressText(int done, int total, int found);
// What the operator reads after a scan that did not fail: what answered, what was
// added to the list (added: the addresses new to it), whether it was stopped.
std::string ScanResultText(const TScanOutcome& outcome, const std::vector<int>& added);
// What the operator must know before the scan about the connection it takes; empty
// when nothing (the page's connection is the one the scan takes).
std::string ScanLinkNotice(const ISettingsDriver& driver, const TLinkChoice& onPage);

// Each found address that no row names yet becomes a row at the list's end, code the
// address and name "Контроллер N", in address order; rows already listed stay as they
// are. The addresses added.
std::vector<int> AddFoundControllers(std::vector<TDeviceItem>& rows, const std::vector<int>& found);

// The health page's columns: address, name, state, last answer, exchanges, events,
// refused replies, busy answers.
constexpr int kHealthColumns = 8;
const char* HealthColumnCaption(int column);

// One row of the health page: its cells and its state, for the mark.
struct THealthRow {
  TControllerState State = TControllerState::NotAsked;
  std::vector<std::string> Cells;
};
std::vector<THealthRow> HealthRows(const TLineSnapshot& figures);

// The text above the health table: the sentence "CheckHealth" gives (with the exchange
// error before it when no listed controller answers), or, while the driver is not
// enabled, that the page has nothing to show.
std::string HealthPageText(bool enabled, const TLineHealthNow& health);

}  // namespace nc
