// TControlerObj: the driver's one gateway to the controllers on the line. Every
// operation takes the controller's bus address; protocol answers become the driver's
// codes. It reads events and hands them back to the driver, holds the event buffer the
// driver keeps them in, and collects a controller's configuration, which arrives as
// three event-like parts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "automation/Variant.h"
#include "event_store/EventBuffer.h"
#include "link/TcpLink.h"
#include "link/ControllerProtocol.h"
#include "parsec/LineHealth.h"
#include "parsec/ParsecErrors.h"

namespace nc {

// How the gateway reaches the line. Empty members mean the product's own: the
// process-wide D2XX binding, the system clock and a real pause.
struct TLinkEnvironment {
  const D2xxFunctions* d2xx = nullptr;
  IClock* clock = nullptr;
  T485Protocol::Sleeper sleep;
  std::function<bool()> load;
  std::function<void()> unload;
  // Whether another driver instance or program holds the adapter; the usage lock's.
  std::function<bool()> inUse;
  // Bounds each reply; the system clock when null.
  IClock* replyClock = nullptr;
  // False: the worker polls only when asked (RunPollPass), as the tests want it.
  bool pacedPolling = true;
};

// What one poll of a controller came to.
enum class TPollResult {
  Event,              // an event was read and handed back
  ConfigurationPart,  // a part of a configuration was read and kept here
  NoEvent,            // the controller answered that it has none (or its reply was refused)
  Busy,               // the controller answered busy: asked again on its next turn
  Silent,             // no answer
};

// An event as a controller let go of it.
struct TLineEvent {
  std::uint8_t Address = 0;
  std::uint8_t Code = 0;
  std::string Card;  // the card field as received
  TDateTime Time = 0;
};

// A controller identifier read by the driver's integer rule; true only for a bus
// controller address from 0 to 126 (a larger number would reach another controller, 127 all).
bool TryControllerAddress(const std::string& id, std::uint8_t& address);

class TControlerObj {
 public:
  static constexpr std::uint32_t kConfigurationWaitMs = 20000;

  // Where a refused reply's debug-log line goes.
  using LogNotice = std::function<void(const std::string& caption, const std::string& text)>;
  TControlerObj(const TLinkEnvironment& environment, LogNotice logNotice);
  ~TControlerObj();
  TControlerObj(const TControlerObj&) = delete;
  TControlerObj& operator=(const TControlerObj&) = delete;

  // The buffer lives in the "EvntBuf" subfolder of the given folder.
  void SetBufferFolder(const std::string& folder);
  // 0, or 11502 when the interface library could not be had. Through a server: 11508
  // for an address or port that is none, 11506 when another driver object has that
  // server, 11507 when it cannot be reached; text then names the server.
  std::int32_t OpenLink(const TLinkChoice& choice = {});
  std::int32_t OpenLink(const TLinkChoice& choice, std::string& text);
  // The same without preparing the event buffer: a look at the line, no events read.
  std::int32_t OpenLinkOnly(const TLinkChoice& choice, std::string& text);
  // "Линия NI-01", or "Сервер HOST:PORT" while connected through one.
  std::string LineName() const;
  // Closes the adapter or the connection; the library is given back only when this
  // object loaded it.
  std::int32_t CloseLink();
  // Whether the line can be asked now; when not, reason says why (the server link is
  // down and comes back in the background).
  bool LinkUp(std::string& reason);
  bool LinkUp() {
    std::string reason;
    return LinkUp(reason);
  }

  // Commands: 0 when the controller took it, 11503 otherwise.
  std::int32_t ClearCards(std::uint8_t address);
  std::int32_t ClearHolidays(std::uint8_t address);
  std::int32_t ClearTimeProfiles(std::uint8_t address);
  std::int32_t SendCard(std::uint8_t address, std::uint32_t card, std::uint8_t flags, std::uint8_t value1,
                        std::uint8_t value2);
  std::int32_t SendHoliday(std::uint8_t address, TDateTime date);
  std::int32_t SendTimeProfile(std::uint8_t address, std::uint8_t profile, std::uint8_t dayMask, TDateTime t1,
                               TDateTime t2, TDateTime t3, TDateTime t4);
  std::int32_t SendMode(std::uint8_t address, std::int32_t mode);
  // To every controller of the line at once.
  std::int32_t SendDateTime(TDateTime value);
  std::int32_t SendConfiguration(std::uint8_t address, const std::string& text);

  // A configuration read: the request, then polls of that controller (PollEvent) until
  // its three parts are in. 0 or 11503.
  std::int32_t RequestConfiguration(std::uint8_t address);
  // True once every part of the requested configuration is in; text is the three joined.
  bool ConfigurationComplete(std::string& text) const;
  // An 8 x N table [column, row], one row per element of the identifier array; a row
  // stays empty when its identifier is no address or the controller did not answer.
  std::int32_t GetStatusTable(const Variant& addresses, Variant& table);
  // One controller's status for a look at the line, with the scan's short wait for the
  // reply to begin: true when it answered.
  bool ProbeStatus(std::uint8_t address);
  // What the line saw of each listed controller; every exchange is counted here.
  TLineFigures& Figures() { return figures_; }
  // Reads at most one event: a configuration part is kept here, any other event is
  // handed back in `event`.
  TPollResult PollEvent(std::uint8_t address, TLineEvent& event);
  // Where an event goes whose reply came after its read had given it up (the controller
  // let go of it all the same): the driver takes it as a polled one. A configuration
  // part that comes so is kept here.
  void SetLateEventSink(std::function<void(const TLineEvent&)> sink) { lateEventSink_ = std::move(sink); }

  T485Protocol& Protocol() { return protocol_; }
  TTransactBase& Buffer() { return buffer_; }

 private:
  std::int32_t OpenLink(const TLinkChoice& choice, std::string& text, bool prepareBuffer);
  // A link operation's outcome as a result code: 0, or 11503 when it was not done.
  static std::int32_t ExchangeCode(bool done);
  // A reply that came after its exchange: an event goes on as a polled one would.
  void TakeLateReply(std::uint8_t address, TCommand command, const Bytes& reply);
  // An event read's reply: a configuration part is kept, anything else is an event.
  TPollResult TakeEventReply(std::uint8_t address, int code, std::string card, TDateTime time, TLineEvent& event);

  IClock& clock_;
  std::function<bool()> load_;
  std::function<void()> unload_;
  std::function<bool()> inUse_;
  LogNotice logNotice_;
  std::unique_ptr<TServerClaim> serverClaim_;  // while connected through a server
  std::string serverText_;                     // that server, as the operator reads it
  TTransactBase buffer_;
  T485Protocol protocol_;
  std::string configParts_[3];
  std::function<void(const TLineEvent&)> lateEventSink_;
  TLineFigures figures_;
  bool ownsLibrary_ = false;
};

}  // namespace nc
