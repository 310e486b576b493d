/*
 * Implements the gateway between the driver and the controller line. The constructor takes the
 * injected loader, clock and binding, or the process-wide ones, and routes the protocol's notices
 * into the line figures, the debug log and the late-reply path. OpenLink first drops whatever is
 * held. It then either loads the D2XX library, noting ownership so that CloseLink and the
 * destructor give it back, or claims a serial server and hands its TCP link to the protocol.
 * Configuration parts read by polls are kept in configParts_; other events go back to the caller,
 * or to the late-event sink when their reply came late.
 */
#include "parsec/ControllerLine.h"

#include "automation/Paths.h"
#include "automation/TextConversion.h"
#include "driver/DeviceBase.h"
#include "link/Frame.h"
#include "link/LineScan.h"
#include "parsec/EventCodes.h"
#include "parsec/ParsecTexts.h"
#include "services/NamedLock.h"

namespace nc {

namespace {

// The configuration's parts come as event codes 0x5A, 0x5B and 0x5C, in any order.
constexpr std::uint8_t kFirstConfigCode = 0x5A;
constexpr std::int32_t kStatusColumns = 8;

// "5: 2A 85 ..." as a reply's debug-log line shows it.
std::string ReplyText(std::uint8_t address, const Bytes& bytes) {
  std::string text = std::to_string(unsigned(address)) + ":";
  for (std::uint8_t b : bytes) {
    text += ' ';
    // High nibble first: address 5 with bytes 0x2A, 0x85 gives "5: 2A 85".
    text += kHexDigits[b >> 4];
    text += kHexDigits[b & 0x0F];
  }
  return text;
}

}  // namespace

// The address is written only when both checks pass; on false it keeps the caller's value.
bool TryControllerAddress(const std::string& id, std::uint8_t& address) {
  std::int32_t value = 0;
  if (!TryParseInt32(id, value) || !IsControllerAddress(value)) return false;
  address = static_cast<std::uint8_t>(value);
  return true;
}

// clock_ is declared before protocol_, so it is bound before protocol_ receives it; clock_ is a
// reference, so an injected clock must outlive this object. An empty inUse falls back to whether
// the usage lock exists.
TControlerObj::TControlerObj(const TLinkEnvironment& environment, LogNotice logNotice)
    : clock_(environment.clock ? *environment.clock : SystemClock()),
      load_(environment.load ? environment.load : std::function<bool()>(LoadD2xx)),
      unload_(environment.unload ? environment.unload : std::function<void()>(UnloadD2xx)),
      inUse_(environment.inUse ? environment.inUse : [] { return NamedLockExists(kD2xxUsageMutex); }),
      logNotice_(std::move(logNotice)),
      protocol_(environment.d2xx ? *environment.d2xx : D2xx(), clock_, environment.sleep, environment.replyClock) {
  // A refused reply counts against that controller and is logged, when a log notice was given, in
  // ReplyText's form.
  protocol_.SetRejectNotice([this](std::uint8_t address, const Bytes& bytes) {
    figures_.NoteRefused(address, clock_.Now());
    if (logNotice_) logNotice_(parsec_text::kReplyRefused, ReplyText(address, bytes));
  });
  // Every exchange outcome is counted with both wall time and tick count.
  protocol_.SetExchangeNotice([this](std::uint8_t address, TReplyOutcome outcome) {
    figures_.NoteExchange(address, outcome, clock_.Now(), clock_.TickCount());
  });
  protocol_.SetLateReply(
      [this](std::uint8_t address, TCommand command, const Bytes& reply) { TakeLateReply(address, command, reply); });
}

// The line is closed before the library is given back, while its entry points are still bound.
TControlerObj::~TControlerObj() {
  protocol_.Close();
  // Never keep the library and its usage lock past the object that took them.
  if (ownsLibrary_) unload_();
}

void TControlerObj::SetBufferFolder(const std::string& folder) {
  buffer_.SetFolder(IncludeTrailingPathDelimiter(folder) + "EvntBuf" + PathDelimiter());
}

// The text is discarded: the adapter path never sets it, and only a failed server opening fills
// it.
std::int32_t TControlerObj::OpenLink(const TLinkChoice& choice) {
  std::string text;
  return OpenLink(choice, text);
}

std::int32_t TControlerObj::OpenLink(const TLinkChoice& choice, std::string& text) {
  return OpenLink(choice, text, true);
}

std::int32_t TControlerObj::OpenLinkOnly(const TLinkChoice& choice, std::string& text) {
  return OpenLink(choice, text, false);
}

std::string TControlerObj::LineName() const {
  return serverClaim_ ? parsec_text::kServerWord + serverText_ : std::string(parsec_text::kUsbLineName);
}

// Returns 0 on success; on a failure nothing new is held, since CloseLink has already dropped the
// old link.
std::int32_t TControlerObj::OpenLink(const TLinkChoice& choice, std::string& text, bool prepareBuffer) {
  // Connecting again repeats every step; the library and the server this object holds
  // are given back first, or its own locks would refuse it.
  CloseLink();
  // Every interface type other than a serial server takes the USB adapter path.
  if (choice.InterfaceType != TLinkChoice::kSerialServer) {
    // A failed load is told apart by the usage lock: held elsewhere means the adapter is in use,
    // else the library could not be had. ownsLibrary_ stays false here, so CloseLink will not free
    // a library this object did not load.
    if (!load_()) return inUse_() ? parsec_err::kAdapterInUse : parsec_err::kLibraryNotLoaded;
    ownsLibrary_ = true;
    // OpenLinkOnly passes false and leaves the event buffer untouched.
    if (prepareBuffer) buffer_.PrepareTable();
    protocol_.Open();
    return 0;
  }
  TServerEndpoint endpoint;
  if (!ParseServerEndpoint(choice.Address, choice.Port, endpoint)) return parsec_err::kBadServerAddress;
  std::unique_ptr<TServerClaim> claim;
  std::unique_ptr<TTcpLink> link;
  // Unknown and Unreachable both report the server as unreachable; on any failure the claim and
  // link are dropped at return.
  switch (OpenServer(endpoint, clock_, claim, link)) {
    case TServerOpening::Opened:
      break;
    case TServerOpening::InUse:
      text = parsec_text::kServerWord + endpoint.Text() + parsec_text::kServerInUse;
      return parsec_err::kAdapterInUse;
    case TServerOpening::Unknown:
    case TServerOpening::Unreachable:
      text = parsec_text::kNoLinkToServer + endpoint.Text();
      return parsec_err::kServerUnreachable;
  }
  // The claim and the server's text are kept only after a full opening, so LineName and LinkUp
  // speak of a server only while one is held.
  if (prepareBuffer) buffer_.PrepareTable();
  serverClaim_ = std::move(claim);
  serverText_ = endpoint.Text();
  protocol_.Open(std::move(link));
  return 0;
}

// Returns 0 in every case. ownsLibrary_ is cleared before unload_, so repeated calls give the
// library back at most once.
std::int32_t TControlerObj::CloseLink() {
  protocol_.Close();
  serverClaim_.reset();
  // An object whose load was refused must not free the library (nor the usage lock)
  // another object of this process is polling through.
  if (ownsLibrary_) {
    ownsLibrary_ = false;
    unload_();
  }
  return 0;
}

bool TControlerObj::LinkUp(std::string& reason) {
  if (protocol_.LinkReady()) return true;
  // Without a server claim the reason is emptied: the adapter line has none to give.
  reason = serverClaim_ ? parsec_text::kNoLinkToServer + serverText_ : std::string();
  return false;
}

std::int32_t TControlerObj::ExchangeCode(bool done) { return done ? 0 : parsec_err::kExchangeFailed; }

std::int32_t TControlerObj::ClearCards(std::uint8_t address) { return ExchangeCode(protocol_.ResetCards(address)); }
std::int32_t TControlerObj::ClearHolidays(std::uint8_t address) {
  return ExchangeCode(protocol_.ResetHolidays(address));
}
std::int32_t TControlerObj::ClearTimeProfiles(std::uint8_t address) {
  return ExchangeCode(protocol_.ResetTimeProfiles(address));
}
std::int32_t TControlerObj::SendCard(std::uint8_t address, std::uint32_t card, std::uint8_t flags,
                                     std::uint8_t value1, std::uint8_t value2) {
  return ExchangeCode(protocol_.UploadCard(address, card, flags, value1, value2));
}
std::int32_t TControlerObj::SendHoliday(std::uint8_t address, TDateTime date) {
  return ExchangeCode(protocol_.UploadHoliday(address, date));
}
std::int32_t TControlerObj::SendTimeProfile(std::uint8_t address, std::uint8_t profile, std::uint8_t dayMask,
                                            TDateTime t1, TDateTime t2, TDateTime t3, TDateTime t4) {
  return ExchangeCode(protocol_.UploadTimeProfile(address, profile, dayMask, t1, t2, t3, t4));
}
std::int32_t TControlerObj::SendMode(std::uint8_t address, std::int32_t mode) {
  return ExchangeCode(protocol_.SetMode(address, mode));
}
std::int32_t TControlerObj::SendDateTime(TDateTime value) {
  return ExchangeCode(protocol_.SetDateTime(kBroadcastAddress, value));
}
std::int32_t TControlerObj::SendConfiguration(std::uint8_t address, const std::string& text) {
  return ExchangeCode(protocol_.WriteConfiguration(address, text));
}

// The status itself is discarded; only whether the controller answered matters.
bool TControlerObj::ProbeStatus(std::uint8_t address) {
  // The scan's short wait: a silent controller must not eat the caller's time-out.
  TCtrlStatusBytes status;
  return ProbeAddress(protocol_, address, status);
}

TPollResult TControlerObj::PollEvent(std::uint8_t address, TLineEvent& event) {
  int code = 0;
  std::string card;
  TDateTime time = 0;
  // A busy controller is not waited for here: its turn ends, and the line goes on.
  if (!protocol_.ReadEvent(address, code, card, time, false)) {
    // A failed read is split by the protocol's last outcome; every outcome other than silent or
    // busy, a refused reply among them, counts as no event.
    switch (protocol_.LastOutcome()) {
      case TReplyOutcome::Silent:
        return TPollResult::Silent;
      case TReplyOutcome::Busy:
        return TPollResult::Busy;
      default:
        return TPollResult::NoEvent;
    }
  }
  return TakeEventReply(address, code, std::move(card), time, event);
}

TPollResult TControlerObj::TakeEventReply(std::uint8_t address, int code, std::string card, TDateTime time,
                                          TLineEvent& event) {
  // Example: code 0x5B is a configuration part and lands in configParts_[1]; a later part with the
  // same code replaces the earlier one.
  const auto eventCode = static_cast<std::uint8_t>(code);
  // Configuration parts are the reader's, on this thread.
  if (IsConfigEvent(eventCode)) {
    configParts_[eventCode - kFirstConfigCode] = card;
    return TPollResult::ConfigurationPart;
  }
  event.Address = address;
  event.Code = eventCode;
  event.Card = std::move(card);
  event.Time = time;
  return TPollResult::Event;
}

// Every late reply is logged. Only a ReadEvent reply that decodes to an event goes on, and it
// reaches the sink only when one is set and it is not a configuration part.
void TControlerObj::TakeLateReply(std::uint8_t address, TCommand command, const Bytes& reply) {
  if (logNotice_) logNotice_(parsec_text::kLateReply, ReplyText(address, reply));
  if (command != TCommand::ReadEvent) return;
  int code = 0;
  std::string card;
  TDateTime time = 0;
  if (DecodeEventReply(reply, clock_.Now(), code, card, time) != TEventReply::Event) return;
  TLineEvent event;
  if (TakeEventReply(address, code, std::move(card), time, event) != TPollResult::Event || !lateEventSink_) return;
  try {
    lateEventSink_(event);
  } catch (...) {
    // Whatever the driver could not do with it is no fault of the exchange in progress.
  }
}

// Parts are cleared before the request and even when it fails, so ConfigurationComplete never
// reports parts from an earlier read.
std::int32_t TControlerObj::RequestConfiguration(std::uint8_t address) {
  for (std::string& part : configParts_) part.clear();
  return ExchangeCode(protocol_.RequestConfiguration(address));
}

// An empty part counts as missing, so a part with an empty card field keeps this false. Parts join
// in code order 0x5A, 0x5B, 0x5C, whatever order they came in.
bool TControlerObj::ConfigurationComplete(std::string& text) const {
  for (const std::string& part : configParts_)
    if (part.empty()) return false;
  text = configParts_[0] + configParts_[1] + configParts_[2];
  return true;
}

// Returns 0 even when no row is filled. Rows follow the identifiers' order.
std::int32_t TControlerObj::GetStatusTable(const Variant& addresses, Variant& table) {
  std::vector<std::string> ids;
  TBaseDevice::VariantArrayToStrings(addresses, ids);
  VariantArray result = VariantArray::Table(kStatusColumns, static_cast<std::int32_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::uint8_t address = 0;
    TCtrlStatusBytes status;
    // A row whose identifier is no address or whose controller gave no status is skipped and keeps
    // its empty cells.
    if (!TryControllerAddress(ids[i], address) || !protocol_.ReadStatus(address, status)) continue;
    const auto row = static_cast<std::int32_t>(i);
    // Only columns 0, 2, 6 and 7 of the eight are filled: the address and three status flags.
    result.At(0, row) = Variant::UI1(status.Address);
    result.At(2, row) = Variant(status.Flag23 != 0);
    result.At(6, row) = Variant(status.Flag12 != 0);
    result.At(7, row) = Variant(status.Flag13 != 0);
  }
  table = Variant(std::move(result));
  return 0;
}

}  // namespace nc
