#include "automation/DeviceInfo.h"
#include "parsec/ParsecDriver.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "automation/DriverError.h"
#include "automation/ScopeExit.h"
#include "automation/ResultCodes.h"
#include "automation/Paths.h"
#include "automation/TextConversion.h"
#include "parsec/EventCodes.h"
#include "parsec/HostTables.h"
#include "parsec/ParsecTexts.h"
#include "services/EventLogLocation.h"
#include "services/MessageLoop.h"

namespace nc {

namespace {

// Every identifier of the array as a bus address; false when one is none.
bool ReadAddresses(const Variant& controllers, std::vector<std::uint8_t>& addresses) {
  TStringList ids;
  TBaseDevice::VariantArrayToStrings(controllers, ids);
  addresses.clear();
  for (const std::string& id : ids) {
    std::uint8_t address = 0;
    if (!TryControllerAddress(id, address)) return false;
    addresses.push_back(address);
  }
  return true;
}

}  // namespace

TManagerACParsec::TManagerACParsec(TLinkEnvironment environment) : environment_(std::move(environment)) {}

TManagerACParsec::~TManagerACParsec() {
  *alive_ = false;
  StopWorker();
  // The host can no longer hear of them: the event log keeps them.
  LogUndelivered(TakeAllUnbuffered());
}

void TManagerACParsec::Finalize() {
  releasing_ = true;
  TBaseAC::Finalize();
}

void TManagerACParsec::DeclareSettings() {
  TBaseAC::DeclareSettings();
  using namespace parsec_text;
  AddSetting("InterfaceType", ptNumber, Variant(0), false, kInterfaceTypeCaption, kInterfaceTypeDescription);
  AddSetting("IPAddress", ptString, Variant(std::string()), false, kIPAddressCaption, kIPAddressCaption);
  AddSetting("IPPort", ptString, Variant(std::string()), false, kIPPortCaption, kIPPortCaption);
  DeclarePortSettings();
  DeclareFlowSettings();
  AddSetting("ControllersList", ptString, Variant(std::string()), false, kControllersListCaption,
             kControllersListCaption);
  AddSetting("CardNumFormat", ptNumber, Variant(0), false, kCardNumFormatCaption, kCardNumFormatDescription);
  AddSetting("EventRecCount", ptNumber, Variant(5000), false, kEventRecCountCaption, kEventRecCountDescription);
}

void TManagerACParsec::FillDeviceInfo() {
  TBaseAC::FillDeviceInfo();
  TDeviceInfoStruct& info = MutableDeviceInfo();
  const std::string classId = parsec_class::kClassID;
  info.ModelID = classId.substr(1, 36);
  info.ModelName = parsec_text::kModelName;
  info.ProgID = parsec_class::kProgID;
  info.HasSettingsDialog = true;
  info.Description = parsec_text::kDriverDescription;
}

void TManagerACParsec::CreateParts() {
  TBaseAC::CreateParts();
  controllers_.Clear();
  polled_.clear();
  mailbox_ = std::make_unique<THostMailbox>();
  controller_ = std::make_unique<TControlerObj>(
      environment_, [this](const std::string& caption, const std::string& text) { LogOnHostThread(caption, text); });
  controller_->SetLateEventSink([this](const TLineEvent& event) { TakeEvent(event); });
  // A busy controller's resends give the line to the host's waiting commands, and end
  // at once when the driver stops.
  controller_->Protocol().SetBusyPause([this](unsigned ms) {
    const bool onWorker = worker_ && worker_->OnWorker();
    if (onWorker && !environment_.sleep) return worker_->PauseServingJobs(ms);
    if (environment_.sleep)
      environment_.sleep(ms);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return onWorker ? worker_->ServeWaitingJobs() : true;
  });
  // A pack rewrites the whole table: never while the host waits for the line.
  controller_->Buffer().SetPackGate([this] { return !worker_ || !worker_->JobsWaiting(); });
}

void TManagerACParsec::FreeParts() {
  StopWorker();
  LogUndelivered(TakeAllUnbuffered());
  controller_.reset();
  mailbox_.reset();
  controllers_.Clear();
  polled_.clear();
  connected_ = false;
  TBaseAC::FreeParts();
}

void TManagerACParsec::StartWorker() {
  backoff_.assign(polled_.size(), TPollBackoff{});
  worker_ = std::make_unique<TLineWorker>(
      kPollIntervalMs, [this](const std::atomic<bool>& stopping) { PollPass(stopping); }, environment_.pacedPolling);
}

void TManagerACParsec::StopWorker() {
  if (!worker_) return;
  worker_->Stop();
  worker_.reset();
  // A configuration read that waits hears that it ends.
  if (configRead_) EndConfigurationRead(parsec_err::kConfigurationTimeout);
  // Nothing is announced after this: the events read are in the buffer.
  ++*announceEpoch_;
}

std::int32_t TManagerACParsec::OnLine(const std::function<std::int32_t()>& work, bool pumpWhileWaiting) {
  if (!worker_) return work();
  std::int32_t code = parsec_err::kExchangeFailed;
  std::function<void()> whileWaiting;
  if (pumpWhileWaiting) whileWaiting = [] { PumpMessages(5); };
  const bool ran = worker_->Run([&code, &work] { code = work(); }, whileWaiting);
  return ran ? code : parsec_err::kExchangeFailed;
}

std::int32_t TManagerACParsec::OnLineIfUp(const std::function<std::int32_t()>& work, std::string& error) {
  std::string reason;
  const std::int32_t code = OnLine([&] {
    if (!LinkUpNoted(reason)) return parsec_err::kExchangeFailed;
    return work();
  });
  if (!reason.empty()) error = parsec_err::DriverCodeText(code) + ". " + reason;
  return code;
}

void TManagerACParsec::PostToHost(TPostScope scope, std::function<void()> work) {
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<std::uint64_t> epoch = announceEpoch_;
  const std::uint64_t postedIn = *epoch;
  mailbox_->Post([scope, alive, epoch, postedIn, work = std::move(work)] {
    if (!*alive) return;
    if (scope == TPostScope::ThisConnection && *epoch != postedIn) return;
    work();
  });
}

void TManagerACParsec::LogOnHostThread(const std::string& caption, const std::string& text) {
  PostToHost(TPostScope::WhileAlive, [this, caption, text] { WriteLog(caption, text); });
}

void TManagerACParsec::ReportBufferFault(const std::string& message) {
  PostToHost(TPostScope::ThisConnection, [this, message] {
    WriteLog("BufferError", message);
    try {
      SendErrorEvent("BufferError", message, Variant(std::string()));
    } catch (...) {
      // The log has it.
    }
  });
}

void TManagerACParsec::AnnounceEvent(const TLineEvent& event) {
  const TEventAnnounce kind = EventAnnounce(event.Code);
  if (kind == TEventAnnounce::None) return;
  const TEventInfo info = EventInfo(event.Code);
  const std::string addressText = std::to_string(unsigned(event.Address));
  try {
    if (kind == TEventAnnounce::DataEvent) {
      const std::string cardText = CardNumberText(event.Card, NumberSetting("CardNumFormat"));
      SendDataEvent(info.Name, addressText,
                    Variant(VariantArray::Of(
                        {Variant::UI1(event.Address), Variant(cardText), Variant(info.Description)})));
    } else {
      SendErrorEvent(info.Name, info.Description, Variant(addressText));
    }
  } catch (...) {
    // The event is in the buffer; the host is not told twice.
  }
}

bool TManagerACParsec::StoreEvent(const TLineEvent& event) {
  TEvent record;
  record.ControllerID = std::to_string(unsigned(event.Address));
  record.EventTime = event.Time;
  record.EventCode = event.Code;
  record.Card = event.Card;
  TTransactBase& buffer = controller_->Buffer();
  const std::string setAsideBefore = buffer.SetAsideName();
  try {
    const bool stored = buffer.StoreEvent(record);
    bufferFailed_ = false;
    if (buffer.SetAsideName() != setAsideBefore && !buffer.SetAsideName().empty())
      ReportBufferFault(parsec_text::kBufferSetAsideBefore + buffer.SetAsideName() +
                        parsec_text::kBufferSetAsideAfter);
    return stored;
  } catch (const std::exception& e) {
    // The controller has let go of it: the host still hears of the event and of the
    // buffer, once, and polling waits until the buffer takes events again.
    LogOnHostThread("BufferError", e.what());
    if (!bufferFailed_) {
      bufferFailed_ = true;
      lastBufferTrial_ = LineClock().TickCount();
      ReportBufferFault(e.what());
    }
    return false;
  }
}

void TManagerACParsec::TakeEvent(const TLineEvent& event) {
  controller_->Figures().NoteEvent(event.Address);
  // The controller has let go of the event: it is kept before the host hears of it, so
  // that neither a failed announcement nor a host that releases the driver from inside
  // one costs the buffered copy.
  const bool buffered = IsStoredEvent(event.Code) && StoreEvent(event);
  if (EventAnnounce(event.Code) == TEventAnnounce::None) return;
  if (buffered) {
    PostToHost(TPostScope::ThisConnection, [this, event] { AnnounceEvent(event); });
    return;
  }
  // In no buffer: the announcement is the host's only copy, and it is made whatever
  // comes first, the mailbox or Disable.
  std::uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(unbuffered_->lock);
    number = ++unbuffered_->read;
    unbuffered_->waiting.emplace_back(number, event);
  }
  PostToHost(TPostScope::WhileAlive, [this, number] { DeliverUnbuffered(number); });
}

void TManagerACParsec::DeliverUnbuffered(std::uint64_t upTo) {
  const std::shared_ptr<bool> alive = alive_;
  for (;;) {
    TLineEvent event;
    {
      std::lock_guard<std::mutex> lock(unbuffered_->lock);
      if (unbuffered_->waiting.empty() || unbuffered_->waiting.front().first > upTo) return;
      event = unbuffered_->waiting.front().second;
      unbuffered_->waiting.pop_front();
    }
    // After Close, or while the host releases the object, no one can be told: the event
    // log keeps it.
    if (releasing_ || !Manager().IsDispatch() || !Manager().Dispatch()) {
      LogUndelivered({event});
      continue;
    }
    AnnounceEvent(event);
    // The host may have released the object from inside the announcement: what still
    // waits went to the event log then.
    if (!*alive) return;
  }
}

std::vector<TLineEvent> TManagerACParsec::TakeAllUnbuffered() {
  std::vector<TLineEvent> events;
  std::lock_guard<std::mutex> lock(unbuffered_->lock);
  for (auto& waiting : unbuffered_->waiting) events.push_back(std::move(waiting.second));
  unbuffered_->waiting.clear();
  return events;
}

void TManagerACParsec::LogUndelivered(const std::vector<TLineEvent>& events) {
  if (events.empty()) return;
  std::vector<std::string> lines;
  const std::string now = FormatDateTime("dd.mm.yyyy hh:nn:ss", LineClock().Now());
  for (const TLineEvent& event : events) {
    const TEventInfo info = EventInfo(event.Code);
    std::string line = now + "\t" + parsec_class::kClassName + "\t" + parsec_text::kUndeliveredEvent + ": " +
                       parsec_text::kControllerWord + std::to_string(unsigned(event.Address)) + ", " +
                       FormatDateTime("dd.mm.yyyy hh:nn:ss", event.Time) + ", " + std::to_string(unsigned(event.Code)) +
                       " " + info.Name + " (" + info.Description + ")";
    if (!event.Card.empty()) line += ", " + std::string(parsec_text::kCardWord) + event.Card;
    lines.push_back(std::move(line));
  }
  loggedUndelivered_ += events.size();
  lines.push_back(now + "\t" + parsec_class::kClassName + "\t" + parsec_text::kUndeliveredCount +
                  std::to_string(loggedUndelivered_));
  if (eventLogWriter_)
    eventLogWriter_(lines);
  else
    AppendToEventLog(lines);
}

bool TManagerACParsec::BufferReady() {
  if (!bufferFailed_) return true;
  // Unsigned difference: right across the tick counter's wrap.
  const std::uint32_t now = LineClock().TickCount();
  if (now - lastBufferTrial_ < kBufferTrialMs) return false;
  lastBufferTrial_ = now;
  try {
    controller_->Buffer().PrepareTable();
    bufferFailed_ = false;
  } catch (const std::exception& e) {
    LogOnHostThread("BufferError", e.what());
  }
  return !bufferFailed_;
}

TPollResult TManagerACParsec::PollController(std::uint8_t address) {
  try {
    TLineEvent event;
    const TPollResult result = controller_->PollEvent(address, event);
    if (result == TPollResult::Event) TakeEvent(event);
    return result;
  } catch (...) {
    // Polling never fails the host: the next pass goes on.
    return TPollResult::NoEvent;
  }
}

void TManagerACParsec::PollPass(const std::atomic<bool>& stopping) {
  ExpireConfigurationRead();
  LogFiguresEachMinute();
  // While the buffer cannot keep events, no controller is asked for one; while the link
  // is down (it comes back in the background) there is nobody to ask.
  if (!BufferReady() || !LinkUpNoted()) return;
  IClock& round = RoundClock();
  const std::uint32_t passStart = round.TickCount();
  std::uint32_t longest = 0;  // the longest exchange of the pass: kept free at the round's end
  std::vector<std::size_t> backlog;
  int silentRetries = 0;
  for (std::size_t i = 0; i < polled_.size(); ++i) {
    if (!BetweenExchanges(stopping)) return;
    // The controller whose configuration is read is asked by the read alone.
    if (configRead_ && configRead_->address == polled_[i]) continue;
    TPollBackoff& backoff = backoff_[i];
    if (backoff.skip > 0) {
      --backoff.skip;
      continue;
    }
    if (backoff.misses > 0) {
      // Due again, but this pass has had its share of silent ones: first in a later one.
      if (silentRetries == kSilentRetriesPerPass) continue;
      ++silentRetries;
    }
    const std::uint32_t before = round.TickCount();
    const TPollResult result = PollController(polled_[i]);
    if (result == TPollResult::Event) longest = std::max(longest, round.TickCount() - before);
    // Silence of a link that went down is not the controller's.
    if (result == TPollResult::Silent && !LinkUpNoted()) return;
    NoteOutcome(i, result);
    // An event the buffer could not keep: no controller is asked for another.
    if (bufferFailed_) return;
    if (result == TPollResult::Event) backlog.push_back(i);
  }
  DrainBacklogs(backlog, passStart, longest, stopping);
}

bool TManagerACParsec::BetweenExchanges(const std::atomic<bool>& stopping) {
  if (stopping) return false;
  if (worker_ && worker_->OnWorker()) return worker_->ServeWaitingJobs();
  return true;
}

void TManagerACParsec::NoteOutcome(std::size_t index, TPollResult result) {
  TPollBackoff& backoff = backoff_[index];
  if (result == TPollResult::Busy && ++backoff.busy <= kMaxBusyResends) return;
  if (result == TPollResult::Silent || result == TPollResult::Busy) {
    // A dead controller, or one that never stops being busy, must not slow the others:
    // 1, 2, 4 ... passes left out.
    ++backoff.misses;
    backoff.busy = 0;
    backoff.skip = std::min(1 << std::min(backoff.misses - 1, 4), kMaxSkippedPasses);
    return;
  }
  backoff = TPollBackoff{};
}

void TManagerACParsec::DrainBacklogs(std::vector<std::size_t>& backlog, std::uint32_t passStart,
                                     std::uint32_t longest, const std::atomic<bool>& stopping) {
  IClock& round = RoundClock();
  // Whether one more exchange ends within the round (unsigned: right across the wrap).
  const auto fits = [&] { return round.TickCount() - passStart + longest + kRoundMarginMs <= kRoundMs; };
  const auto timed = [&](const std::function<void()>& exchange) {
    const std::uint32_t before = round.TickCount();
    exchange();
    longest = std::max(longest, round.TickCount() - before);
  };
  bool readWants = configRead_ != nullptr;
  while (!backlog.empty() || readWants) {
    if (readWants) {
      if (!fits() || !BetweenExchanges(stopping)) return;
      timed([&] { readWants = StepConfigurationRead(); });
    }
    // Asking again is safe: without an acknowledgement an event sent is not sent twice.
    for (auto it = backlog.begin(); it != backlog.end();) {
      if (!fits() || !BetweenExchanges(stopping)) return;
      TPollResult result = TPollResult::NoEvent;
      timed([&] { result = PollController(polled_[*it]); });
      NoteOutcome(*it, result);
      if (bufferFailed_) return;
      it = result == TPollResult::Event ? it + 1 : backlog.erase(it);
    }
  }
}

bool TManagerACParsec::StepConfigurationRead() {
  ExpireConfigurationRead();
  if (!configRead_) return false;
  // An ordinary event met on the way is taken as in any poll; a poll that failed is one
  // more poll without the part, the deadline still holds.
  const TPollResult result = PollController(configRead_->address);
  if (result == TPollResult::Event) return true;
  if (result != TPollResult::ConfigurationPart) return false;
  std::string text;
  if (controller_->ConfigurationComplete(text)) {
    EndConfigurationRead(err::kOk, text);
    return false;
  }
  return true;
}

void TManagerACParsec::ExpireConfigurationRead() {
  if (!configRead_) return;
  // Unsigned difference: right across the tick counter's wrap.
  if (configRead_->cancelled || LineClock().TickCount() - configRead_->start > TControlerObj::kConfigurationWaitMs)
    EndConfigurationRead(parsec_err::kConfigurationTimeout);
}

void TManagerACParsec::EndConfigurationRead(std::int32_t code, const std::string& text) {
  const std::shared_ptr<TConfigurationRead> read = std::move(configRead_);
  read->code = code;
  read->text = text;
  read->done = true;
}

bool TManagerACParsec::LinkUpNoted(std::string& reason) {
  const bool up = controller_->LinkUp(reason);
  controller_->Figures().NoteLink(up, reason);
  return up;
}

void TManagerACParsec::LogFiguresEachMinute() {
  // Unsigned difference: right across the tick counter's wrap.
  const std::uint32_t now = LineClock().TickCount();
  if (now - lastFiguresLog_ < kFiguresLogMs) return;
  const TLineSnapshot figures = controller_->Figures().Snapshot();
  if (figures.Changes == loggedChanges_) return;
  lastFiguresLog_ = now;
  loggedChanges_ = figures.Changes;
  for (const std::string& line : FiguresLogLines(figures)) LogOnHostThread("LineFigures", line);
}

std::vector<std::pair<std::uint8_t, std::string>> TManagerACParsec::ListedControllers(const TACList& list) {
  std::vector<std::pair<std::uint8_t, std::string>> listed;
  for (const TACItem& item : list.All()) {
    std::uint8_t address = 0;
    if (TryControllerAddress(item.ID, address)) listed.emplace_back(address, item.Name);
  }
  return listed;
}

std::int32_t TManagerACParsec::CheckHealthMethod(const Variant&, Variant& out, std::int32_t timeout,
                                                 std::string& error) {
  error.clear();
  if (!connected_) {
    const std::int32_t code = LookAtLine(timeout, error);
    if (code != err::kOk) {
      parsec_err::FillErrorText(code, error);
      return code;
    }
  }
  TLineSnapshot figures;
  std::string sentence;
  const std::int32_t code = HealthNow(figures, sentence);
  if (code != err::kOk) {
    error = HealthMessage(code, sentence);
    return code;
  }
  out = Variant(VariantArray::Of({Variant(sentence), HealthTable(figures)}));
  return code;
}

std::int32_t TManagerACParsec::HealthNow(TLineSnapshot& figures, std::string& sentence) const {
  // A copy: the worker goes on counting meanwhile.
  figures = controller_->Figures().Snapshot();
  const std::int32_t code = HealthCode(figures, LineClock().TickCount());
  sentence = HealthSentence(figures, LineClock().Now());
  return code;
}

std::int32_t TManagerACParsec::LookAtLine(std::int32_t timeout, std::string& error) {
  TACList list;
  list.LoadFromText(GetSettingStr("ControllersList"));
  const auto listed = ListedControllers(list);
  if (listed.empty()) return list.Count() == 0 ? err::kControllerListEmpty : parsec_err::kBadAddress;
  // The dialogs' configuration link, when open, is used as it is; otherwise the line is
  // opened as "Enable" would (another holder of it is told apart) and given back.
  const bool ownLink = !worker_;
  if (ownLink) {
    const std::int32_t code = controller_->OpenLinkOnly(LinkChoice(), error);
    if (code != err::kOk) return code;
  }
  const auto closeLink = make_scope_exit([this, ownLink] {
    if (ownLink) controller_->CloseLink();
  });
  controller_->Figures().Reset(listed, controller_->LineName());
  const std::uint32_t budget = timeout > 0 ? static_cast<std::uint32_t>(timeout) : kHealthTimeoutMs;
  OnLine([&] {
    // Counted on the clock the exchanges take their time on; those not reached by then
    // stay "not asked".
    IClock& round = RoundClock();
    const std::uint32_t start = round.TickCount();
    std::vector<std::uint8_t> asked;
    for (const auto& controller : listed) {
      if (std::find(asked.begin(), asked.end(), controller.first) != asked.end()) continue;
      if (round.TickCount() - start >= budget) break;
      asked.push_back(controller.first);
      controller_->ProbeStatus(controller.first);
    }
    return err::kOk;
  });
  return err::kOk;
}

bool TManagerACParsec::RunPollPass() { return worker_ && worker_->RunPass(); }

std::int32_t TManagerACParsec::ReadConfiguration(std::uint8_t address, std::string& text) {
  text.clear();
  if (!worker_) return parsec_err::kExchangeFailed;
  auto read = std::make_shared<TConfigurationRead>();
  read->address = address;
  // The request is one exchange; the parts are then read between the line's other
  // exchanges, the others polled and the host's commands answered meanwhile.
  const std::int32_t code = OnLine(
      [this, read] {
        if (configRead_) return parsec_err::kExchangeFailed;  // one read at a time
        const std::int32_t requested = controller_->RequestConfiguration(read->address);
        if (requested != err::kOk) return requested;
        read->start = LineClock().TickCount();
        configRead_ = read;
        return err::kOk;
      },
      true);
  if (code != err::kOk) return code;
  bool quit = false;
  while (!read->done) {
    if (!environment_.pacedPolling) {
      // Passes come when asked for: the wait asks for them.
      if (!RunPollPass()) break;
      continue;
    }
    if (!quit && !PumpMessages(5)) {
      // The host is closing: the read ends, and the quit stays the host's.
      quit = true;
      read->cancelled = true;
    }
    if (quit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!worker_) break;
  }
  if (!read->done) return parsec_err::kConfigurationTimeout;
  text = read->text;
  return read->code;
}

std::int32_t TManagerACParsec::SendConfiguration(std::uint8_t address, const std::string& text) {
  return OnLine([&] { return controller_->SendConfiguration(address, text); }, true);
}

std::int32_t TManagerACParsec::Connect(const std::string& controllersText, std::string& error) {
  // Connecting again repeats every step: the line is the host's thread's until then,
  // and the host hears of what was read before.
  StopWorker();
  DeliverUnbuffered();
  controllers_.LoadFromText(controllersText);
  // Only entries that name a controller's address are polled: any other number would
  // reach another controller, or all of them.
  polled_.clear();
  std::string skipped;
  for (const TACItem& item : controllers_.All()) {
    std::uint8_t address = 0;
    if (TryControllerAddress(item.ID, address))
      polled_.push_back(address);
    else
      skipped += (skipped.empty() ? "\"" : ", \"") + item.ID + "\"";
  }
  if (!skipped.empty()) WriteLog("ControllersList", parsec_text::kSkippedEntries + skipped);
  // A list with entries, none of them usable, is not empty: its fault is the addresses.
  std::int32_t code = err::kOk;
  if (polled_.empty()) code = controllers_.Count() == 0 ? err::kControllerListEmpty : parsec_err::kBadAddress;
  const std::int32_t folderCode = PrepareBufferFolder(error);
  if (folderCode != err::kOk) return folderCode;
  if (code == err::kOk) code = controller_->OpenLink(LinkChoice(), error);
  connected_ = code == err::kOk;
  if (connected_) {
    // Counted afresh from here.
    controller_->Figures().Reset(ListedControllers(controllers_), controller_->LineName());
    lastFiguresLog_ = LineClock().TickCount();
    loggedChanges_ = controller_->Figures().Snapshot().Changes;
    controller_->Buffer().HoldBackUngivenRows();
    StartWorker();
  }
  parsec_err::FillErrorText(code, error);
  return code;
}

std::int32_t TManagerACParsec::PrepareBufferFolder(std::string& error) {
  // The buffer lives in the device folder, never in wherever the host process happens
  // to run: without a folder of its own the driver has nowhere to keep events.
  const std::string deviceFolder = GetDeviceFolder();
  if (deviceFolder.empty() || !IsAbsolutePath(deviceFolder)) {
    error = parsec_text::kNoDeviceFolder;
    return err::kUnknown;
  }
  controller_->SetBufferFolder(deviceFolder);
  const std::int32_t capacity = NumberSetting("EventRecCount");
  controller_->Buffer().SetCapacity(capacity < 0 ? TTransactBase::kDefaultCapacity : capacity);
  return err::kOk;
}

std::int32_t TManagerACParsec::OpenConfigurationLink(const TLinkChoice& choice, std::string& error) {
  if (connected_) return err::kOk;
  StopWorker();
  std::int32_t code = PrepareBufferFolder(error);
  if (code != err::kOk) return code;
  code = controller_->OpenLink(choice, error);
  // A worker that polls nothing: the dialog keeps its messages while an exchange runs,
  // and its passes step a configuration read.
  if (code == err::kOk) {
    polled_.clear();
    StartWorker();
  }
  parsec_err::FillErrorText(code, error);
  return code;
}

TLinkChoice TManagerACParsec::LinkChoice() const {
  TLinkChoice choice;
  choice.InterfaceType = GetSettingInt("InterfaceType");
  choice.Address = GetSettingStr("IPAddress");
  choice.Port = GetSettingStr("IPPort");
  return choice;
}

void TManagerACParsec::CloseConfigurationLink() {
  if (connected_) return;
  StopWorker();
  if (controller_) controller_->CloseLink();
}

std::int32_t TManagerACParsec::DeviceEnable(std::string& error) {
  const std::int32_t code = TBaseAC::DeviceEnable(error);
  if (code != err::kOk) return code;
  return Connect(GetSettingStr("ControllersList"), error);
}

std::int32_t TManagerACParsec::DeviceDisable(std::string& error) {
  const std::int32_t code = TBaseAC::DeviceDisable(error);
  if (code != err::kOk) return code;
  connected_ = false;
  StopWorker();
  if (controller_) controller_->CloseLink();
  // Nothing more is read: the host hears of what was, before this call returns.
  DeliverUnbuffered();
  return code;
}

bool TManagerACParsec::DeviceShowSettings() {
  BeginModal();
  // The host's window comes back whatever the dialog did.
  const auto endModal = make_scope_exit([this] { EndModal(); });
  if (!settingsDialog_ || !settingsDialog_(*this)) return false;
  SettingsChanged();
  return true;
}

std::int32_t TManagerACParsec::DoGetEvents(const TStringList& controllers, TDateTime from, TDateTime to,
                                           TCtrlEvents& events, std::int32_t, std::string& error) {
  events.Clear();
  error.clear();
  if (!IsValidDateTime(from) || !IsValidDateTime(to)) return err::kBadParameters;
  TEvents found;
  // The buffer is the worker's while it runs.
  const std::int32_t code = OnLine([&] { return controller_->Buffer().SelectEvents(controllers, from, to, found); });
  const std::int32_t cardFormat = NumberSetting("CardNumFormat");
  for (TEvent& e : found) {
    const TEventInfo info = EventInfo(e.EventCode);
    if (!info.Found) continue;
    TCtrlEvent& event = events.Add();
    event.ControllerID = std::move(e.ControllerID);
    event.EventTime = e.EventTime;
    event.EventName = info.Name;
    event.EventText = info.Description;
    event.CardText = CardNumberText(e.Card, cardFormat);
  }
  return code;
}

std::int32_t TManagerACParsec::DoDeleteEvents(const TStringList& controllers, TDateTime from, TDateTime to,
                                              std::int32_t, std::string& error) {
  error.clear();
  if (!IsValidDateTime(from) || !IsValidDateTime(to)) return err::kBadParameters;
  return OnLine([&] {
    controller_->Buffer().RemoveEvents(controllers, from, to);
    return err::kOk;
  });
}

std::int32_t TManagerACParsec::DoGetControllers(TCtrlParamsArray& result, std::int32_t, std::string& error) {
  result.clear();
  for (const TACItem& item : controllers_.All()) result.push_back({item.ID, item.Name, item.ReaderIn, item.ReaderOut});
  parsec_err::FillErrorText(err::kOk, error);
  return err::kOk;
}

std::int32_t TManagerACParsec::UploadToControllers(const std::vector<std::uint8_t>& addresses, std::int32_t mode,
                                                   const std::function<std::int32_t(std::uint8_t)>& clear,
                                                   const std::vector<RowSender>& rows) {
  std::int32_t result = err::kOk;
  TFirstFailure firstFailure;
  auto note = [&](std::int32_t code) {
    result = code;
    firstFailure.Note(code);
  };
  for (const std::uint8_t address : addresses) {
    if (mode == 0) note(clear(address));
    if (result != err::kOk) continue;
    for (const RowSender& row : rows) note(row(address));
  }
  // A send that failed is reported even when a later one went through.
  return result != err::kOk ? result : firstFailure.Code();
}

std::int32_t TManagerACParsec::Upload(const Variant& in, std::string& error, const RowReader& readRows,
                                      const std::function<std::int32_t(std::uint8_t)>& clear) {
  std::int32_t mode = 0;
  Variant controllers, data;
  const TUploadArgs unpacked = UnpackUpload(in, mode, controllers, data);
  // No text: the dispatcher words an empty text with the standard one of the code.
  if (unpacked == TUploadArgs::Unreadable) return err::kBadParameters;
  std::vector<std::uint8_t> addresses;
  std::int32_t failure = err::kOk;
  if (unpacked == TUploadArgs::BadTypes)
    failure = err::kBadParameters;
  else if (!ReadAddresses(controllers, addresses))
    failure = parsec_err::kBadAddress;
  if (failure != err::kOk) {
    parsec_err::FillErrorText(failure, error);
    return failure;
  }
  // Every row is read before anything is sent: a bad row leaves the controllers as
  // they were.
  std::vector<RowSender> rows;
  std::int32_t code = readRows(data, rows);
  if (code == err::kOk) code = OnLineIfUp([&] { return UploadToControllers(addresses, mode, clear, rows); }, error);
  parsec_err::FillErrorText(code, error);
  return code;
}

std::int32_t TManagerACParsec::UploadCards(const Variant& in, Variant&, std::int32_t, std::string& error) {
  const auto readRows = [this](const Variant& data, std::vector<RowSender>& senders) {
    std::vector<TCardRow> rows;
    const std::int32_t code = ReadCardRows(data, rows);
    for (const TCardRow& row : rows)
      senders.push_back([this, row](std::uint8_t address) {
        return controller_->SendCard(address, row.Card, row.Flags, row.Value1, row.Value2);
      });
    return code;
  };
  return Upload(in, error, readRows, [this](std::uint8_t a) { return controller_->ClearCards(a); });
}

std::int32_t TManagerACParsec::UploadTimeProfiles(const Variant& in, Variant&, std::int32_t, std::string& error) {
  const auto readRows = [this](const Variant& data, std::vector<RowSender>& senders) {
    std::vector<TTimeProfileRow> rows;
    ReadTimeProfileRows(data, rows);
    for (const TTimeProfileRow& row : rows)
      senders.push_back([this, row](std::uint8_t address) {
        return controller_->SendTimeProfile(address, row.Profile, row.DayMask, row.T1, row.T2, row.T3, row.T4);
      });
    return err::kOk;
  };
  return Upload(in, error, readRows, [this](std::uint8_t a) { return controller_->ClearTimeProfiles(a); });
}

std::int32_t TManagerACParsec::UploadHolidays(const Variant& in, Variant&, std::int32_t, std::string& error) {
  const auto readRows = [this](const Variant& data, std::vector<RowSender>& senders) {
    std::vector<TDateTime> dates;
    ReadHolidayRows(data, dates);
    for (const TDateTime date : dates)
      senders.push_back([this, date](std::uint8_t address) { return controller_->SendHoliday(address, date); });
    return err::kOk;
  };
  return Upload(in, error, readRows, [this](std::uint8_t a) { return controller_->ClearHolidays(a); });
}

std::int32_t TManagerACParsec::SetMode(const Variant& in, Variant&, std::int32_t, std::string& error) {
  Variant controllers, modeValue;
  if (!ReadParam(in, 0, controllers) || !ReadParam(in, 1, modeValue)) return err::kBadParameters;
  std::int32_t code = err::kOk;
  std::vector<std::uint8_t> addresses;
  if (!controllers.Deref().IsArray() || !modeValue.Deref().IsOrdinal()) {
    code = err::kBadParameters;
  } else if (!ReadAddresses(controllers, addresses)) {
    code = parsec_err::kBadAddress;
  } else {
    const std::int32_t mode = modeValue.Deref().ToInt32();
    code = OnLineIfUp([&] {
      std::int32_t last = err::kOk;
      TFirstFailure firstFailure;
      for (const std::uint8_t address : addresses) {
        last = controller_->SendMode(address, mode);
        firstFailure.Note(last);
      }
      return last == err::kOk ? firstFailure.Code() : last;
    }, error);
  }
  parsec_err::FillErrorText(code, error);
  return code;
}

std::int32_t TManagerACParsec::ScanLine(const ScanProgress& progress, std::vector<TScanFound>& found) {
  found.clear();
  if (!controller_) return parsec_err::kExchangeFailed;
  const auto asJob = [this](const ScanStep& step) {
    const std::int32_t code = OnLine(
        [&] {
          if (!controller_->LinkUp()) return parsec_err::kExchangeFailed;
          step(controller_->Protocol());
          return std::int32_t{0};
        },
        true);
    return code == 0;
  };
  return ScanLineInSteps(asJob, found, progress) == TScanEnd::NoLine ? parsec_err::kExchangeFailed : 0;
}

std::int32_t TManagerACParsec::GetStatus(const Variant& in, Variant& out, std::int32_t, std::string& error) {
  // The input data is the identifier array itself, and so is the answer: no wrapping.
  const Variant& addresses = in.Deref();
  if (!addresses.IsArray()) {
    parsec_err::FillErrorText(err::kBadParameters, error);
    return err::kBadParameters;
  }
  const std::int32_t code = OnLine([&] { return controller_->GetStatusTable(addresses, out); });
  parsec_err::FillErrorText(code, error);
  return code;
}

std::int32_t TManagerACParsec::SetDateTime(const Variant& in, Variant&, std::int32_t, std::string& error) {
  Variant ignored, when;
  if (!ReadParam(in, 0, ignored) || !ReadParam(in, 1, when)) return err::kBadParameters;
  std::int32_t code = err::kBadParameters;
  if (when.Deref().IsDate() && IsValidDateTime(when.Deref().RawDouble()))
    code = OnLineIfUp([&] { return controller_->SendDateTime(when.Deref().ToDate()); }, error);
  parsec_err::FillErrorText(code, error);
  return code;
}

}  // namespace nc
