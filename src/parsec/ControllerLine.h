// TControlerObj: the driver's one gateway to the controllers on the line. Every
// operation takes the controller's bus address; protocol answers become the driver's
// codes. It polls for events, announces them to the host through the owning device,
// keeps the buffered kinds in the event table, and collects a controller's
// configuration, which arrives as three event-like parts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "automation/Variant.h"
#include "driver/DeviceBase.h"
#include "event_store/EventBuffer.h"
#include "link/TcpLink.h"
#include "link/ControllerProtocol.h"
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
  Event,    // an event was read
  NoEvent,  // the controller answered that it has none (or its reply was refused)
  Silent,   // no answer, or busy through every resend
};

// A controller identifier read by the driver's integer rule; true only for a bus
// controller address from 0 to 126 (a larger number would reach another controller, 127 all).
bool TryControllerAddress(const std::string& id, std::uint8_t& address);

class TControlerObj {
 public:
  static constexpr std::uint32_t kConfigurationWaitMs = 20000;

  explicit TControlerObj(TBaseDevice& owner, const TLinkEnvironment& environment = {});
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
  // Closes the adapter or the connection; the library is given back only when this
  // object loaded it.
  std::int32_t CloseLink();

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

  // Asks for the configuration and polls until its three parts are in: 0, 11503, or
  // 11505 after kConfigurationWaitMs.
  std::int32_t ReadConfiguration(std::uint8_t address, std::string& text);
  // An 8 x N table [column, row], one row per element of the identifier array; a row
  // stays empty when its identifier is no address or the controller did not answer.
  std::int32_t GetStatusTable(const Variant& addresses, Variant& table);
  // Reads at most one event and handles it: a configuration part is kept, a buffered
  // kind stored, and the event handed to the announcer (announced at once without one).
  TPollResult PollEvent(std::uint8_t address);
  // Tells the host about an event (or keeps a configuration part).
  void AnnounceEvent(std::uint8_t address, int code, const std::string& card);

  // Where read events go to be announced, and where a refused reply's log line goes:
  // the driver hands both to the host's thread.
  using Announcer = std::function<void(std::uint8_t address, int code, const std::string& card)>;
  using LogNotice = std::function<void(const std::string& caption, const std::string& text)>;
  void SetAnnouncer(Announcer announcer) { announcer_ = std::move(announcer); }
  void SetLogNotice(LogNotice notice) { logNotice_ = std::move(notice); }
  // Where a buffer that cannot take events is reported (the host's thread, as an
  // ErrorEvent "BufferError"); told at once without one.
  using BufferFault = std::function<void(const std::string& message)>;
  void SetBufferFault(BufferFault fault) { bufferFault_ = std::move(fault); }
  // False while the buffer cannot take events: polling then asks no controller for one,
  // so that the controllers keep them. Every kBufferTrialMs a trial opens the buffer
  // again; true from the first trial that succeeds.
  bool BufferReady();
  static constexpr std::uint32_t kBufferTrialMs = 5000;
  // Asked between polls of a long read: true ends it.
  void SetCancelled(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  T485Protocol& Protocol() { return protocol_; }
  TTransactBase& Buffer() { return buffer_; }

 private:
  // A link operation's outcome as a result code: 0, or 11503 when it was not done.
  static std::int32_t ExchangeCode(bool done);

  TBaseDevice& owner_;
  IClock& clock_;
  std::function<bool()> load_;
  std::function<void()> unload_;
  std::function<bool()> inUse_;
  std::unique_ptr<TServerClaim> serverClaim_;  // while connected through a server
  TTransactBase buffer_;
  T485Protocol protocol_;
  std::string configParts_[3];
  bool ownsLibrary_ = false;
  Announcer announcer_;
  LogNotice logNotice_;
  std::function<bool()> cancelled_;
  BufferFault bufferFault_;
  bool bufferFailed_ = false;
  std::uint32_t lastBufferTrial_ = 0;

  void ReportBufferFault(const std::string& message);
  // False once the object is gone (the host may release the driver inside a callback).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nc
