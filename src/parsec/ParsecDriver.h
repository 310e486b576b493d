// TManagerACParsec: the object the host creates for Parsec NC-5000 controllers on one
// RS-485 line behind an NI-01 USB adapter.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access_control/ControllerList.h"
#include "access_control/AccessControllerBase.h"
#include "link/LineScan.h"
#include "parsec/ControllerLine.h"
#include "services/HostMailbox.h"
#include "services/LineWorker.h"

namespace nc {

namespace parsec_class {
constexpr const char* kServerName = "OrvexEq";
constexpr const char* kClassName = "ACParsecNC5000";
constexpr const char* kProgID = "OrvexEq.ACParsecNC5000";
constexpr const char* kClassID = "{08C885B7-6239-4626-8450-926A67FC8616}";
constexpr const char* kDescription = "8.2 Equipment Driver 2.0";
}  // namespace parsec_class

// Line work runs on one worker thread per object, which owns the link and the event
// buffer while the object is connected: polling passes, and the host's commands, which
// wait for their result. Events read there are announced on the host's thread, through
// the object's mailbox, in read order.
class TManagerACParsec : public TBaseAC {
 public:
  static constexpr std::uint32_t kPollIntervalMs = 50;
  // A silent controller is skipped for 1, 2, 4 ... up to this many passes.
  static constexpr int kMaxSkippedPasses = 16;
  // Controllers back from their back-off that one pass asks, at most: a line of many
  // silent ones has them come back spread over passes, not all in one.
  static constexpr int kSilentRetriesPerPass = 2;
  // A controller with a backlog is asked again within the pass while every controller
  // is still asked at least this often.
  static constexpr std::uint32_t kRoundMs = 500;
  // Kept free at the round's end: what storing an event and the thread's scheduling may
  // add to the last exchange.
  static constexpr std::uint32_t kRoundMarginMs = 10;

  // The line environment is the product's own unless a test or tool stands in another.
  explicit TManagerACParsec(TLinkEnvironment environment = {});
  ~TManagerACParsec() override;
  // Release: what the host was not told goes to the event log, not to the host.
  void Finalize() override;

  // The settings dialog sits above the driver: whoever builds the driver puts it in
  // place. Without one, "ShowSettingsDlg" answers "cancelled". True on "OK".
  using TSettingsDialog = std::function<bool(TManagerACParsec& driver)>;
  void SetSettingsDialog(TSettingsDialog dialog) { settingsDialog_ = std::move(dialog); }

  void DeclareSettings() override;
  void FillDeviceInfo() override;
  std::int32_t DeviceEnable(std::string& error) override;
  std::int32_t DeviceDisable(std::string& error) override;
  bool DeviceShowSettings() override;
  // While enabled: from the worker's figures, no exchange of its own. Otherwise it
  // opens the line as "Enable" would, asks each listed controller's status within the
  // time-out (ms on the line's clock; kHealthTimeoutMs when 0 or less), and closes it.
  // 0: [sentence, 8 x N table]; otherwise [code, sentence].
  std::int32_t CheckHealthMethod(const Variant& in, Variant& out, std::int32_t timeout,
                                 std::string& error) override;
  static constexpr std::uint32_t kHealthTimeoutMs = 2000;
  // The figures now (a copy) with the code and the operator's sentence "CheckHealth"
  // makes of them; no exchange.
  std::int32_t HealthNow(TLineSnapshot& figures, std::string& sentence) const;
  // The figures go to the debug log at most this often, and only when they changed.
  static constexpr std::uint32_t kFiguresLogMs = 60000;
  void CreateParts() override;
  void FreeParts() override;

  std::int32_t DoGetEvents(const TStringList& controllers, TDateTime from, TDateTime to, TCtrlEvents& events,
                           std::int32_t timeout, std::string& error) override;
  std::int32_t DoDeleteEvents(const TStringList& controllers, TDateTime from, TDateTime to, std::int32_t timeout,
                              std::string& error) override;

  std::int32_t DoGetControllers(TCtrlParamsArray& result, std::int32_t timeout, std::string& error) override;
  std::int32_t UploadTimeProfiles(const Variant& in, Variant& out, std::int32_t timeout,
                                  std::string& error) override;
  std::int32_t UploadHolidays(const Variant& in, Variant& out, std::int32_t timeout, std::string& error) override;
  std::int32_t UploadCards(const Variant& in, Variant& out, std::int32_t timeout, std::string& error) override;
  std::int32_t SetMode(const Variant& in, Variant& out, std::int32_t timeout, std::string& error) override;
  std::int32_t GetStatus(const Variant& in, Variant& out, std::int32_t timeout, std::string& error) override;
  std::int32_t SetDateTime(const Variant& in, Variant& out, std::int32_t timeout, std::string& error) override;

  // Loads the list, opens the link and starts polling: 0, 11001 or 11502.
  std::int32_t Connect(const std::string& controllersText, std::string& error);
  // The way to the line as the parameters name it.
  TLinkChoice LinkChoice() const;

  // Connected by Enable (or Connect) and polling.
  bool Connected() const { return connected_; }
  // The link alone for the dialogs' configuration exchanges while not connected: no
  // controller list and no polling, the exchanges still on a worker of their own.
  // 0, 11502 or 11506, or 1001 without a device folder.
  std::int32_t OpenConfigurationLink(std::string& error) { return OpenConfigurationLink(LinkChoice(), error); }
  // The same through the connection given (the dialog's page, saved or not).
  std::int32_t OpenConfigurationLink(const TLinkChoice& choice, std::string& error);
  void CloseConfigurationLink();
  // The configuration read and write of the dialogs: on the line's worker, the
  // caller's messages processed while it waits.
  std::int32_t ReadConfiguration(std::uint8_t address, std::string& text);
  std::int32_t SendConfiguration(std::uint8_t address, const std::string& text);
  // Finds the controllers on the open line (connected, or the configuration link): each
  // address a job of its own on the worker, so polling goes on between them, the caller's
  // messages processed while it waits. 0, also when progress stopped it; 11503 when the
  // line is not there.
  std::int32_t ScanLine(const ScanProgress& progress, std::vector<TScanFound>& found);

  // One polling pass at once, on the worker; false when not polling.
  bool RunPollPass();
  // One poll of one controller on the calling thread: an event read is stored and its
  // announcement posted, as in a pass. What a benchmark times.
  TPollResult PollController(std::uint8_t address);
  // How long a buffer that could not take an event is left before the next trial.
  static constexpr std::uint32_t kBufferTrialMs = 5000;
  bool Polling() const { return worker_ != nullptr; }
  std::uint64_t PollPasses() const { return worker_ ? worker_->Passes() : 0; }
  const std::vector<std::uint8_t>& PolledAddresses() const { return polled_; }

  // Where events the host can no longer be told of are written (the process's event
  // log unless a test stands in another); how many went there.
  using TEventLogWriter = std::function<void(const std::vector<std::string>& lines)>;
  void SetEventLogWriter(TEventLogWriter writer) { eventLogWriter_ = std::move(writer); }
  std::uint64_t EventsLoggedUndelivered() const { return loggedUndelivered_; }

  const TACList& Controllers() const { return controllers_; }
  TControlerObj& Controller() { return *controller_; }

 private:
  using RowSender = std::function<std::int32_t(std::uint8_t address)>;
  // Reads every row of an upload's data into senders; 0, or the code to answer.
  using RowReader = std::function<std::int32_t(const Variant& data, std::vector<RowSender>& rows)>;
  // The common frame of the uploads: unpacking, the rows, the loop, the error text.
  std::int32_t Upload(const Variant& in, std::string& error, const RowReader& readRows,
                      const std::function<std::int32_t(std::uint8_t)>& clear);
  // The loop every upload shares: per controller an optional clear, then the rows.
  std::int32_t UploadToControllers(const std::vector<std::uint8_t>& addresses, std::int32_t mode,
                                   const std::function<std::int32_t(std::uint8_t)>& clear,
                                   const std::vector<RowSender>& rows);

  // The clock of the line's deadlines and the buffer's trials.
  IClock& LineClock() const { return environment_.clock ? *environment_.clock : SystemClock(); }
  // The clock the exchanges take their time on: a pass's round is counted with it.
  IClock& RoundClock() const { return environment_.replyClock ? *environment_.replyClock : SystemClock(); }
  // On the worker: one event from every polled controller not backing off, then more
  // from those that had one, within the round; the configuration read's steps.
  void PollPass(const std::atomic<bool>& stopping);
  // Between two exchanges of a pass: the host's waiting commands run; false when stopping.
  bool BetweenExchanges(const std::atomic<bool>& stopping);
  // A controller's back-off after a poll.
  void NoteOutcome(std::size_t index, TPollResult result);
  // Asks the controllers that answered with an event again, in turn, and steps the
  // configuration read, until none has more or the round is used up.
  // `longest`: the longest event exchange so far, kept free at the round's end.
  void DrainBacklogs(std::vector<std::size_t>& backlog, std::uint32_t passStart, std::uint32_t longest,
                     const std::atomic<bool>& stopping);
  // One poll of the controller whose configuration is read; true while it wants more.
  bool StepConfigurationRead();
  // Ends the read in progress when it is cancelled or its time is up.
  void ExpireConfigurationRead();
  void EndConfigurationRead(std::int32_t code, const std::string& text = {});
  void StartWorker();
  // Whether the line can be asked now, noted in the figures; reason says why not.
  bool LinkUpNoted(std::string& reason);
  bool LinkUpNoted() {
    std::string reason;
    return LinkUpNoted(reason);
  }
  // On the worker: the figures to the debug log (through the host's thread) when a
  // minute has passed since the last time and they changed.
  void LogFiguresEachMinute();
  // The listed controllers that have an address, with their names.
  static std::vector<std::pair<std::uint8_t, std::string>> ListedControllers(const TACList& list);
  // CheckHealth of a line the driver does not hold: the figures of one look at it.
  std::int32_t LookAtLine(std::int32_t timeout, std::string& error);
  // The event buffer in the device folder: 0, or 1000 with the reason in error.
  std::int32_t PrepareBufferFolder(std::string& error);
  // After the exchange in progress; what was read and not yet announced is not.
  void StopWorker();
  // The work on the worker while it runs, else here; the host's call waits for it.
  // A job the stopping worker did not run answers 11503.
  std::int32_t OnLine(const std::function<std::int32_t()>& work, bool pumpWhileWaiting = false);
  // A host command's work on the line: while the link is down (a server coming back) it
  // answers 11503 at once, the link's reason in error.
  std::int32_t OnLineIfUp(const std::function<std::int32_t()>& work, std::string& error);
  // An event read from the line, on the worker: kept in the buffer when it is of a
  // buffered kind, then its announcement posted to the host's thread.
  void TakeEvent(const TLineEvent& event);
  // True when the buffer holds the event.
  bool StoreEvent(const TLineEvent& event);
  // False while the buffer cannot take events: polling then asks no controller for one,
  // so that the controllers keep them. Every kBufferTrialMs a trial opens the buffer
  // again; true from the first trial that succeeds.
  bool BufferReady();
  // On the host's thread, in read order: DataEvent or ErrorEvent by the event's code.
  void AnnounceEvent(const TLineEvent& event);
  // On the host's thread: announces the unbuffered events read up to that number, in
  // read order (all of them by default); without an equipment manager they go to the
  // event log.
  void DeliverUnbuffered(std::uint64_t upTo = std::numeric_limits<std::uint64_t>::max());
  // Writes the events to the event log, counted.
  void LogUndelivered(const std::vector<TLineEvent>& events);
  // Takes every unbuffered event still waiting.
  std::vector<TLineEvent> TakeAllUnbuffered();
  // Runs work on the host's thread unless the object is gone by then, or, for what
  // belongs to this connection, the driver was disabled meanwhile.
  enum class TPostScope { WhileAlive, ThisConnection };
  void PostToHost(TPostScope scope, std::function<void()> work);
  void LogOnHostThread(const std::string& caption, const std::string& text);
  // A buffer that cannot take events, or was set aside: an ErrorEvent "BufferError".
  void ReportBufferFault(const std::string& message);

  // How often a controller is polled: after `misses` silent polls it is skipped for
  // `skip` more passes.
  struct TPollBackoff {
    int misses = 0;
    int skip = 0;
    int busy = 0;  // busy answers in a row
  };
  // A configuration read in progress: started by the host's thread, stepped by passes.
  struct TConfigurationRead {
    std::uint8_t address = 0;
    std::uint32_t start = 0;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    std::int32_t code = 0;  // set before done
    std::string text;
  };

  TLinkEnvironment environment_;
  TSettingsDialog settingsDialog_;
  TACList controllers_;
  std::vector<std::uint8_t> polled_;
  std::vector<TPollBackoff> backoff_;  // the worker's, one per polled address
  std::shared_ptr<TConfigurationRead> configRead_;  // the worker's, while one runs
  std::unique_ptr<THostMailbox> mailbox_;
  std::unique_ptr<TControlerObj> controller_;
  std::unique_ptr<TLineWorker> worker_;
  // Events read and in no buffer (none kept, or the store failed), not yet announced:
  // the worker adds, the host's thread takes. Disable and a new Enable announce what
  // waits before they return; release writes it to the event log.
  struct TUnbufferedEvents {
    std::mutex lock;
    std::deque<std::pair<std::uint64_t, TLineEvent>> waiting;  // read number, event
    std::uint64_t read = 0;
  };
  std::shared_ptr<TUnbufferedEvents> unbuffered_ = std::make_shared<TUnbufferedEvents>();
  TEventLogWriter eventLogWriter_;
  std::uint64_t loggedUndelivered_ = 0;
  bool releasing_ = false;
  // Announcements of buffered events posted before Disable are not made after it.
  std::shared_ptr<std::uint64_t> announceEpoch_ = std::make_shared<std::uint64_t>(0);
  bool connected_ = false;
  bool bufferFailed_ = false;          // the worker's
  std::uint32_t lastBufferTrial_ = 0;  // the worker's
  std::uint32_t lastFiguresLog_ = 0;   // the worker's
  std::uint64_t loggedChanges_ = 0;    // the worker's
  // False once the object is gone: the host may release it from inside an announcement.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nc
