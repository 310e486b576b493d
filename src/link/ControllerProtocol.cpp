#include "link/ControllerProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "automation/TextConversion.h"

namespace nc {

// ---- adapter list ---------------------------------------------------------------

TInterfList::~TInterfList() { CloseAll(); }

TInterfaceDescriptor* TInterfList::Descriptor(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return entries_[static_cast<std::size_t>(index)].object.get();
}

void TInterfList::Add(const std::string& text, std::unique_ptr<TInterfaceDescriptor> descriptor) {
  entries_.push_back({text, std::move(descriptor)});
}

void TInterfList::Clear() {
  CloseAll();
  entries_.clear();
}

int TInterfList::Refresh() {
  Clear();
  if (!d2xx_.ListDevices || !d2xx_.Open || !d2xx_.EE_Read || !d2xx_.Close) return 0;
  FT_DWORD count = 0;
  if (d2xx_.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return 0;
  int added = 0;
  for (FT_DWORD i = 0; i < count; ++i) {
    FT_HANDLE handle = nullptr;
    if (d2xx_.Open(static_cast<int>(i), &handle) != FT_OK) continue;
    try {
      char manufacturer[kEeManufacturerSize] = {};
      char manufacturerId[kEeManufacturerIdSize] = {};
      char description[kEeDescriptionSize] = {};
      char serial[kEeSerialNumberSize] = {};
      FT_PROGRAM_DATA data{};
      data.Signature1 = 0;
      data.Signature2 = 0xFFFFFFFFu;
      data.Version = 2;
      data.Manufacturer = manufacturer;
      data.ManufacturerId = manufacturerId;
      data.Description = description;
      data.SerialNumber = serial;
      if (d2xx_.EE_Read(handle, &data) == FT_OK && data.VendorId == kNi01VendorId &&
          data.ProductId == kNi01ProductId) {
        // The library may fill a buffer to its end: never read past it.
        auto descriptor = std::make_unique<TInterfaceDescriptor>();
        descriptor->ProductId = data.ProductId;
        descriptor->SerialNumber.assign(serial, strnlen(serial, sizeof serial));
        descriptor->Description =
            Cp1251ToUtf8(std::string(description, strnlen(description, sizeof description)));
        const std::string text = descriptor->Description + " (111)";
        Add(text, std::move(descriptor));
        ++added;
      }
    } catch (...) {
      // A device that cannot tell what it is does not make the list.
    }
    try {
      d2xx_.Close(handle);
    } catch (...) {
    }
  }
  return added;
}

int TInterfList::OpenAdapter(int index) {
  TInterfaceDescriptor* d = Descriptor(index);
  if (d == nullptr) return kAdapterNoEntry;
  if (d->Opened) return kAdapterAlreadyOpen;
  FT_HANDLE handle = nullptr;
  std::string serial = d->SerialNumber;
  if (!d2xx_.OpenEx || d2xx_.OpenEx(&serial[0], FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK) {
    d->Handle = nullptr;
    return kAdapterOpenFailed;
  }
  // Errors of the line settings are not examined.
  if (d2xx_.SetBaudRate) d2xx_.SetBaudRate(handle, 9600);
  if (d2xx_.SetDataCharacteristics)
    d2xx_.SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
  if (d2xx_.SetFlowControl) d2xx_.SetFlowControl(handle, FT_FLOW_NONE, 0, 0);
  if (d2xx_.SetTimeouts) d2xx_.SetTimeouts(handle, kReplyDeadlineMs, kReplyDeadlineMs);
  // Where the library offers them: a short latency tick, and the frame's end byte as the
  // event character, so that a reply reaches the host as soon as it is whole.
  if (d2xx_.SetLatencyTimer) d2xx_.SetLatencyTimer(handle, kAdapterLatencyMs);
  if (d2xx_.SetChars) d2xx_.SetChars(handle, kFrameEnd, 1, 0, 0);
  d->Handle = handle;
  d->Opened = true;
  return 0;
}

int TInterfList::CloseAdapter(int index) {
  TInterfaceDescriptor* d = Descriptor(index);
  if (d == nullptr) return kAdapterNoEntry;
  if (d->Opened && d2xx_.Close) {
    try {
      d2xx_.Close(d->Handle);
    } catch (...) {
    }
  }
  d->Handle = nullptr;
  d->Opened = false;
  return 0;
}

void TInterfList::CloseAll() {
  for (int i = 0; i < Count(); ++i) CloseAdapter(i);
}

// ---- frame pieces ---------------------------------------------------------------

const char kHexDigits[17] = "0123456789ABCDEF";

Bytes BuildFrame(std::uint8_t address, TCommand command, const Bytes& data) {
  Bytes frame;
  frame.reserve(data.size() + kFrameOverhead);
  frame.push_back(kFrameStart);
  frame.push_back(static_cast<std::uint8_t>((address + kAddressOffset) & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(command));
  frame.insert(frame.end(), data.begin(), data.end());
  std::uint8_t check = 0;
  for (std::uint8_t b : frame) check ^= b;
  frame.push_back(static_cast<std::uint8_t>(kHexDigits[check >> 4]));
  frame.push_back(static_cast<std::uint8_t>(kHexDigits[check & 0x0F]));
  frame.push_back(kFrameEnd);
  return frame;
}

bool IsCompleteFrame(const Bytes& bytes, std::size_t n) {
  if (n < kFrameOverhead || bytes.size() < n || bytes[n - 1] != kFrameEnd) return false;
  std::uint8_t check = 0;
  for (std::size_t i = 0; i + 3 < n; ++i) check ^= bytes[i];
  return bytes[n - 3] == static_cast<std::uint8_t>(kHexDigits[check >> 4]) &&
         bytes[n - 2] == static_cast<std::uint8_t>(kHexDigits[check & 0x0F]);
}

bool IsValidReply(const Bytes& reply, std::uint8_t address) {
  return reply.size() >= kFrameOverhead && reply[0] == kFrameStart &&
         reply[1] == static_cast<std::uint8_t>((address + kAddressOffset) & 0xFF) &&
         IsCompleteFrame(reply, reply.size());
}

std::size_t ExpectedReplyLength(TCommand command, const Bytes& received) {
  if (received.size() < kFrameOverhead) return kFrameOverhead;
  if (received[kCommandOffset] == kStatusBusy) return kFrameOverhead;
  switch (command) {
    case TCommand::ReadStatus:
      return kStatusReplyLength;
    case TCommand::ReadEvent:
      // The data bytes of an event have bit 7 set and the check digits never have, so
      // the shortest complete frame is the reply.
      if (IsCompleteFrame(received, kFrameOverhead)) return kFrameOverhead;
      if (received.size() < kEventReplyLength) return kEventReplyLength;
      if (IsCompleteFrame(received, kEventReplyLength)) return kEventReplyLength;
      return kCardEventReplyLength;
    default:
      return kFrameOverhead;
  }
}

std::uint8_t NumberByte(int value) {
  return static_cast<std::uint8_t>(((value / 10) * 16 + value % 10 + kFlagBit) & 0xFF);
}

int DecodeNumberByte(std::uint8_t byte) {
  const int low7 = byte & ~kFlagBit & 0xFF;
  return (low7 >> 4) * 10 + (low7 & 0x0F);
}

Bytes DateTimeData(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  return {NumberByte(p.minute),     NumberByte(p.hour),  NumberByte(DayOfWeek(value)),
          NumberByte(p.day),        NumberByte(p.month), NumberByte(p.year % 10),
          NumberByte(p.year / 10 % 10), NumberByte(p.second)};
}

bool ModeCommand(int mode, TCommand& command) {
  static const TCommand kByMode[] = {TCommand::SetMode0, TCommand::SetMode1, TCommand::SetMode2,
                                     TCommand::SetMode3, TCommand::SetMode4, TCommand::SetMode5};
  if (mode < 0 || mode >= static_cast<int>(std::size(kByMode))) return false;
  command = kByMode[mode];
  return true;
}

bool ResolveEventTime(int month, int day, int hour, int minute, int second, TDateTime now,
                      TDateTime& out) {
  const int current = DecodeDateTime(now).year;
  for (int year : {current + 1, current, current - 1}) {
    DateTimeParts parts;
    parts.year = year;
    parts.month = month;
    parts.day = day;
    parts.hour = hour;
    parts.minute = minute;
    parts.second = second;
    parts.millisecond = 0;
    TDateTime candidate = 0;
    if (TryEncodeDateTime(parts, candidate) && candidate <= now + 1.0) {
      out = candidate;
      return true;
    }
  }
  return false;
}

// ---- protocol -------------------------------------------------------------------

T485Protocol::T485Protocol(const D2xxFunctions& d2xx, IClock& clock, Sleeper sleep, IClock* replyClock)
    : d2xx_(d2xx),
      clock_(clock),
      replyClock_(replyClock ? *replyClock : SystemClock()),
      sleep_(std::move(sleep)),
      adapters_(d2xx) {
  if (!sleep_) {
    sleep_ = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
}

T485Protocol::~T485Protocol() { Close(); }

// ---- the USB adapter as the way to the line ---------------------------------------

namespace {

class TAdapterLink final : public ILineLink {
 public:
  TAdapterLink(const D2xxFunctions& d2xx, TInterfaceDescriptor& adapter) : d2xx_(d2xx), adapter_(adapter) {}

  bool Write(const Bytes& frame) override {
    if (!adapter_.Opened || !d2xx_.Write) return false;
    Bytes copy = frame;
    FT_DWORD written = 0;
    return d2xx_.Write(adapter_.Handle, copy.data(), static_cast<FT_DWORD>(copy.size()), &written) == FT_OK;
  }

  void DropWaitingInput() override {
    if (!adapter_.Opened) return;
    if (d2xx_.Purge) {
      d2xx_.Purge(adapter_.Handle, FT_PURGE_RX);
      return;
    }
    // Without a purge, read away what the adapter says is there (at once: it is there).
    FT_DWORD waiting = 0;
    if (!d2xx_.GetQueueStatus || d2xx_.GetQueueStatus(adapter_.Handle, &waiting) != FT_OK) return;
    Bytes discarded;
    while (waiting > 0) {
      const std::size_t before = discarded.size();
      if (!Read(std::min<std::size_t>(waiting, kReplyBufferSize), readTimeoutMs_, discarded) ||
          discarded.size() == before)
        return;
      waiting -= static_cast<FT_DWORD>(std::min<std::size_t>(waiting, discarded.size() - before));
    }
  }

  bool Read(std::size_t count, std::uint32_t timeoutMs, Bytes& into) override {
    if (!adapter_.Opened || !d2xx_.Read) return false;
    if (timeoutMs != readTimeoutMs_ && d2xx_.SetTimeouts &&
        d2xx_.SetTimeouts(adapter_.Handle, timeoutMs, kReplyDeadlineMs) == FT_OK)
      readTimeoutMs_ = timeoutMs;
    Bytes buffer(std::max<std::size_t>(count, 1), 0);
    FT_DWORD got = 0;
    if (d2xx_.Read(adapter_.Handle, buffer.data(), static_cast<FT_DWORD>(count), &got) != FT_OK) return false;
    // A library that claims more than it was asked for is believed no further.
    got = std::min<FT_DWORD>(got, static_cast<FT_DWORD>(count));
    into.insert(into.end(), buffer.begin(), buffer.begin() + got);
    return true;
  }

  bool ReadWaiting(std::size_t count, Bytes& into) override {
    if (!adapter_.Opened || !d2xx_.GetQueueStatus) return false;
    FT_DWORD waiting = 0;
    if (d2xx_.GetQueueStatus(adapter_.Handle, &waiting) != FT_OK) return false;
    if (waiting == 0) return true;
    // Bytes the adapter holds already: the read returns at once.
    return Read(std::min<std::size_t>(count, waiting), readTimeoutMs_, into);
  }

  // The next reply's time-out is the whole deadline again.
  void ReplyDone() override {
    if (readTimeoutMs_ != kReplyDeadlineMs && adapter_.Opened && d2xx_.SetTimeouts &&
        d2xx_.SetTimeouts(adapter_.Handle, kReplyDeadlineMs, kReplyDeadlineMs) == FT_OK)
      readTimeoutMs_ = kReplyDeadlineMs;
  }

 private:
  const D2xxFunctions& d2xx_;
  TInterfaceDescriptor& adapter_;
  std::uint32_t readTimeoutMs_ = kReplyDeadlineMs;  // as the adapter has it now
};

}  // namespace

bool T485Protocol::Open() {
  Close();
  if (adapters_.Refresh() == 0 || adapters_.OpenAdapter(0) != 0) return false;
  link_ = std::make_unique<TAdapterLink>(d2xx_, *adapters_.Descriptor(0));
  return true;
}

void T485Protocol::Open(std::unique_ptr<ILineLink> link) {
  Close();
  link_ = std::move(link);
}

void T485Protocol::Close() {
  link_.reset();  // before the adapter it may refer to
  adapters_.Clear();
}

TReplyOutcome T485Protocol::ReadFrame(std::uint8_t address, TCommand command, Bytes& reply) {
  reply.clear();
  const std::uint32_t deadline = kReplyDeadlineMs + link_->ReplyAllowanceMs();
  const std::uint32_t start = replyClock_.TickCount();
  std::size_t expected = kFrameOverhead;
  while (reply.size() < expected) {
    // Unsigned difference: right across the tick counter's wrap.
    const std::uint32_t elapsed = replyClock_.TickCount() - start;
    if (elapsed < deadline && !link_->Read(expected - reply.size(), deadline - elapsed, reply)) break;
    if (reply.size() < expected) {
      // The time is up. Bytes that came meanwhile are still this reply's: a thread held
      // up past the deadline must not lose an answer the link holds already (the
      // controller has let go of its event by then).
      if (!link_->ReadWaiting(expected - reply.size(), reply) || reply.size() < expected) break;
    }
    expected = ExpectedReplyLength(command, reply);
  }
  link_->ReplyDone();
  if (reply.empty()) return TReplyOutcome::Silent;
  if (reply.size() == expected && IsValidReply(reply, address)) return TReplyOutcome::Answered;
  // Noise on the line, or another controller's late answer: no reply, and kept count of.
  Reject(address, reply);
  return TReplyOutcome::Rejected;
}

void T485Protocol::Reject(std::uint8_t address, const Bytes& reply) {
  ++rejected_[address & 0x7F];
  if (rejectNotice_) rejectNotice_(address, reply);
}

bool T485Protocol::Exchange(std::uint8_t address, TCommand command, bool replyRequired,
                            const Bytes& data, Bytes& reply) {
  reply.clear();
  lastOutcome_ = TReplyOutcome::Silent;
  if (!link_) return false;
  const Bytes frame = BuildFrame(address, command, data);
  for (int resends = 0;; ++resends) {
    link_->DropWaitingInput();
    if (!link_->Write(frame)) return false;
    if (address == kBroadcastAddress) return true;
    Bytes received;
    lastOutcome_ = ReadFrame(address, command, received);
    if (lastOutcome_ != TReplyOutcome::Answered) return !replyRequired;
    if (received[kCommandOffset] == kStatusBusy) {
      // Busy: the same frame again, but a controller that never stops being busy
      // must not hold the driver for ever.
      if (resends >= kMaxBusyResends) {
        lastOutcome_ = TReplyOutcome::Busy;
        return false;
      }
      sleep_(kBusyPauseMs);
      continue;
    }
    reply = std::move(received);
    return true;
  }
}

bool T485Protocol::Command(std::uint8_t address, TCommand command, const Bytes& data) {
  Bytes reply;
  return Exchange(address, command, true, data, reply);
}

bool T485Protocol::ResetCards(std::uint8_t address) { return Command(address, TCommand::ResetCards); }
bool T485Protocol::ResetHolidays(std::uint8_t address) { return Command(address, TCommand::ResetHolidays); }
bool T485Protocol::ResetTimeProfiles(std::uint8_t address) {
  return Command(address, TCommand::ResetTimeProfiles);
}

bool T485Protocol::UploadCard(std::uint8_t address, std::uint32_t card, std::uint8_t attr1,
                              std::uint8_t attr2, std::uint8_t attr3) {
  Bytes data;
  for (int shift = 28; shift >= 0; shift -= 4)
    data.push_back(static_cast<std::uint8_t>(kHexDigits[(card >> shift) & 0x0F]));
  for (std::uint8_t attribute : {attr1, attr2, attr3}) data.push_back(attribute | kFlagBit);
  return Command(address, TCommand::UploadCard, data);
}

bool T485Protocol::WriteConfiguration(std::uint8_t address, const std::string& block) {
  return Command(address, TCommand::WriteConfiguration, Bytes(block.begin(), block.end()));
}

bool T485Protocol::UploadTimeProfile(std::uint8_t address, std::uint8_t profile,
                                     std::uint8_t dayMask, TDateTime t1, TDateTime t2,
                                     TDateTime t3, TDateTime t4) {
  Bytes data{static_cast<std::uint8_t>(profile | kFlagBit), static_cast<std::uint8_t>(dayMask | kFlagBit)};
  for (TDateTime t : {t1, t2, t3, t4}) {
    const DateTimeParts p = DecodeDateTime(t);
    data.push_back(NumberByte(p.minute));
    data.push_back(NumberByte(p.hour));
  }
  return Command(address, TCommand::UploadTimeProfile, data);
}

bool T485Protocol::UploadHoliday(std::uint8_t address, TDateTime date) {
  const DateTimeParts p = DecodeDateTime(date);
  return Command(address, TCommand::UploadHoliday, {NumberByte(p.month), NumberByte(p.day)});
}

bool T485Protocol::ReadStatus(std::uint8_t address, TCtrlStatusBytes& status) {
  // Nobody answers a broadcast, so there is no status to report.
  if (address == kBroadcastAddress) {
    Bytes none;
    Exchange(address, TCommand::ReadStatus, true, {}, none);
    return false;
  }
  Bytes reply;
  if (!Exchange(address, TCommand::ReadStatus, true, {}, reply) || reply.size() != kStatusReplyLength)
    return false;
  // The two data bytes are raw: high byte first.
  const unsigned word = reply[3] * 256u + reply[4];
  status = TCtrlStatusBytes{};
  status.Address = address;
  status.Flag23 = (word & 0x000C) != 0 ? 1 : 0;
  status.Flag12 = (word >> 12) & 1;
  status.Flag13 = (word >> 13) & 1;
  return true;
}

bool T485Protocol::ReadEvent(std::uint8_t address, int& code, std::string& card,
                             TDateTime& time) {
  Bytes reply;
  if (!Exchange(address, TCommand::ReadEvent, true, {}, reply)) return false;
  // 6 bytes: no event.
  if (reply.size() != kEventReplyLength && reply.size() != kCardEventReplyLength) return false;
  TDateTime when = 0;
  if (!ResolveEventTime(DecodeNumberByte(reply[5]), DecodeNumberByte(reply[6]),
                        DecodeNumberByte(reply[7]), DecodeNumberByte(reply[8]),
                        DecodeNumberByte(reply[3]), clock_.Now(), when))
    return false;
  std::string field;
  if (reply.size() == kCardEventReplyLength) {
    field.assign(reply.begin() + 9, reply.begin() + 17);
    // A card field is eight hexadecimal digits (lower case kept as it came); anything
    // else, a control character above all, is a corrupt reply that passed the check
    // digits, and no event.
    const bool digits = std::all_of(field.begin(), field.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
    if (!digits) {
      Reject(address, reply);
      return false;
    }
  }
  code = reply[4] & ~kFlagBit & 0xFF;
  time = when;
  card = field;
  return true;
}

bool T485Protocol::SetDateTime(std::uint8_t address, TDateTime value) {
  Bytes reply;
  return Exchange(address, TCommand::SetDateTime, false, DateTimeData(value), reply);
}

bool T485Protocol::SetMode(std::uint8_t address, int mode) {
  TCommand command;
  if (!ModeCommand(mode, command)) return false;
  return Command(address, command);
}

bool T485Protocol::RequestConfiguration(std::uint8_t address) {
  return Command(address, TCommand::RequestConfiguration);
}

}  // namespace nc
