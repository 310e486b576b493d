#include "parsec/ControllerLine.h"

#include "automation/Paths.h"
#include "automation/TextConversion.h"
#include "link/Frame.h"
#include "parsec/EventCodes.h"
#include "services/NamedLock.h"

namespace nc {

namespace {

constexpr std::uint8_t kConfigCodes[3] = {0x5A, 0x5B, 0x5C};
constexpr std::int32_t kStatusColumns = 8;

}  // namespace

bool TryControllerAddress(const std::string& id, std::uint8_t& address) {
  std::int32_t value = 0;
  if (!TryParseInt32(id, value) || !IsControllerAddress(value)) return false;
  address = static_cast<std::uint8_t>(value);
  return true;
}

TControlerObj::TControlerObj(TBaseDevice& owner, const TLinkEnvironment& environment)
    : owner_(owner),
      clock_(environment.clock ? *environment.clock : SystemClock()),
      load_(environment.load ? environment.load : std::function<bool()>(LoadD2xx)),
      unload_(environment.unload ? environment.unload : std::function<void()>(UnloadD2xx)),
      inUse_(environment.inUse ? environment.inUse : [] { return NamedLockExists(kD2xxUsageMutex); }),
      protocol_(environment.d2xx ? *environment.d2xx : D2xx(), clock_, environment.sleep, environment.replyClock) {
  protocol_.SetRejectNotice([this](std::uint8_t address, const Bytes& bytes) {
    std::string text = std::to_string(unsigned(address)) + ":";
    for (std::uint8_t b : bytes) {
      text += ' ';
      text += kHexDigits[b >> 4];
      text += kHexDigits[b & 0x0F];
    }
    if (logNotice_)
      logNotice_("Ответ контроллера отклонён", text);
    else
      owner_.WriteLog("Ответ контроллера отклонён", text);
  });
}

TControlerObj::~TControlerObj() {
  *alive_ = false;
  protocol_.Close();
  // Never keep the library and its usage lock past the object that took them.
  if (ownsLibrary_) unload_();
}

void TControlerObj::SetBufferFolder(const std::string& folder) {
  buffer_.SetFolder(IncludeTrailingPathDelimiter(folder) + "EvntBuf" + PathDelimiter());
}

std::int32_t TControlerObj::OpenLink(const TLinkChoice& choice) {
  std::string text;
  return OpenLink(choice, text);
}

std::int32_t TControlerObj::OpenLink(const TLinkChoice& choice, std::string& text) {
  // Connecting again repeats every step; the library and the server this object holds
  // are given back first, or its own locks would refuse it.
  CloseLink();
  if (choice.InterfaceType != TLinkChoice::kSerialServer) {
    if (!load_()) return inUse_() ? parsec_err::kAdapterInUse : parsec_err::kLibraryNotLoaded;
    ownsLibrary_ = true;
    buffer_.PrepareTable();
    protocol_.Open();
    return 0;
  }
  TServerEndpoint endpoint;
  if (!ParseServerEndpoint(choice.Address, choice.Port, endpoint)) return parsec_err::kBadServerAddress;
  auto claim = std::make_unique<TServerClaim>(endpoint);
  if (!claim->Held()) {
    text = "Сервер " + endpoint.Text() + " используется другой программой или другим экземпляром драйвера";
    return parsec_err::kAdapterInUse;
  }
  auto link = std::make_unique<TTcpLink>(endpoint, clock_);
  if (!link->Connected()) {
    text = "Нет связи с сервером " + endpoint.Text();
    return parsec_err::kServerUnreachable;
  }
  buffer_.PrepareTable();
  serverClaim_ = std::move(claim);
  protocol_.Open(std::move(link));
  return 0;
}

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

TPollResult TControlerObj::PollEvent(std::uint8_t address) {
  try {
    int code = 0;
    std::string card;
    TDateTime time = 0;
    if (!protocol_.ReadEvent(address, code, card, time)) {
      const TReplyOutcome outcome = protocol_.LastOutcome();
      return outcome == TReplyOutcome::Silent || outcome == TReplyOutcome::Busy ? TPollResult::Silent
                                                                                : TPollResult::NoEvent;
    }
    // The controller has let go of the event: it is kept before the host hears of it,
    // so that neither a failed announcement nor a host that releases the driver from
    // inside one costs the buffered copy.
    if (IsStoredEvent(static_cast<std::uint8_t>(code))) {
      TEvent event;
      event.ControllerID = std::to_string(unsigned(address));
      event.EventTime = time;
      event.EventCode = static_cast<std::uint8_t>(code);
      event.Card = card;
      const std::string setAsideBefore = buffer_.SetAsideName();
      try {
        buffer_.StoreEvent(event);
        bufferFailed_ = false;
        if (buffer_.SetAsideName() != setAsideBefore && !buffer_.SetAsideName().empty())
          ReportBufferFault("Буфер событий повреждён, он отложен как " + buffer_.SetAsideName() +
                            " и начат новый");
      } catch (const std::exception& e) {
        // The controller has let go of it: the host still hears of the event (below) and
        // of the buffer, once, and polling waits until the buffer takes events again.
        if (logNotice_) logNotice_("BufferError", e.what());
        if (!bufferFailed_) {
          bufferFailed_ = true;
          lastBufferTrial_ = clock_.TickCount();
          ReportBufferFault(e.what());
        }
      }
    }
    // Configuration parts are the reader's, on this thread.
    for (int part = 0; part < 3; ++part) {
      if (code == kConfigCodes[part]) {
        configParts_[part] = card;
        return TPollResult::Event;
      }
    }
    // The last thing done: without an announcer the object may be gone when the
    // announcement returns.
    if (announcer_)
      announcer_(address, code, card);
    else
      AnnounceEvent(address, code, card);
  } catch (...) {
    // Polling never fails the host: the next pass goes on.
  }
  return TPollResult::Event;
}

void TControlerObj::AnnounceEvent(std::uint8_t address, int code, const std::string& card) {
  for (int part = 0; part < 3; ++part) {
    if (code == kConfigCodes[part]) {
      configParts_[part] = card;
      return;
    }
  }
  const auto eventCode = static_cast<std::uint8_t>(code);
  const TEventAnnounce kind = EventAnnounce(eventCode);
  if (kind == TEventAnnounce::None) return;
  const TEventInfo info = EventInfo(eventCode);
  const std::string addressText = std::to_string(unsigned(address));
  if (kind == TEventAnnounce::DataEvent) {
    const std::string cardText = CardNumberText(card, owner_.NumberSetting("CardNumFormat"));
    owner_.SendDataEvent(info.Name, addressText,
                         Variant(VariantArray::Of({Variant::UI1(address), Variant(cardText), Variant(info.Description)})));
  } else {
    owner_.SendErrorEvent(info.Name, info.Description, Variant(addressText));
  }
}

void TControlerObj::ReportBufferFault(const std::string& message) {
  if (bufferFault_)
    bufferFault_(message);
  else
    owner_.SendErrorEvent("BufferError", message, Variant(std::string()));
}

bool TControlerObj::BufferReady() {
  if (!bufferFailed_) return true;
  // Unsigned difference: right across the tick counter's wrap.
  const std::uint32_t now = clock_.TickCount();
  if (now - lastBufferTrial_ < kBufferTrialMs) return false;
  lastBufferTrial_ = now;
  try {
    buffer_.PrepareTable();
    bufferFailed_ = false;
  } catch (const std::exception& e) {
    if (logNotice_) logNotice_("BufferError", e.what());
  }
  return !bufferFailed_;
}

std::int32_t TControlerObj::ReadConfiguration(std::uint8_t address, std::string& text) {
  text.clear();
  if (!protocol_.RequestConfiguration(address)) return parsec_err::kExchangeFailed;
  for (std::string& part : configParts_) part.clear();
  const std::uint32_t start = clock_.TickCount();
  const std::shared_ptr<bool> alive = alive_;
  while (configParts_[0].empty() || configParts_[1].empty() || configParts_[2].empty()) {
    PollEvent(address);
    if (!*alive) return parsec_err::kConfigurationTimeout;  // released by the host meanwhile
    if (cancelled_ && cancelled_()) return parsec_err::kConfigurationTimeout;
    // Unsigned difference: right across the tick counter's wrap.
    if (clock_.TickCount() - start > kConfigurationWaitMs) return parsec_err::kConfigurationTimeout;
  }
  text = configParts_[0] + configParts_[1] + configParts_[2];
  return 0;
}

std::int32_t TControlerObj::GetStatusTable(const Variant& addresses, Variant& table) {
  std::vector<std::string> ids;
  TBaseDevice::VariantArrayToStrings(addresses, ids);
  VariantArray result = VariantArray::Table(kStatusColumns, static_cast<std::int32_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::uint8_t address = 0;
    TCtrlStatusBytes status;
    if (!TryControllerAddress(ids[i], address) || !protocol_.ReadStatus(address, status)) continue;
    const auto row = static_cast<std::int32_t>(i);
    result.At(0, row) = Variant::UI1(status.Address);
    result.At(2, row) = Variant(status.Flag23 != 0);
    result.At(6, row) = Variant(status.Flag12 != 0);
    result.At(7, row) = Variant(status.Flag13 != 0);
  }
  table = Variant(std::move(result));
  return 0;
}

}  // namespace nc
