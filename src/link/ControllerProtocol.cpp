#include "link/ControllerProtocol.h"

#include <chrono>
#include <thread>

namespace nc {

// ---- the exchange ---------------------------------------------------------------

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
    if (elapsed < deadline) {
      if (!link_->Read(expected - reply.size(), deadline - elapsed, reply)) break;
      // A read that came back short before the deadline is no end: the reply may still
      // be on its way (a library's timer may wake early), and the controller has let go
      // of its event by now. Only our own clock says when the time is up.
      if (reply.size() < expected && replyClock_.TickCount() - start < deadline) continue;
    }
    if (reply.size() < expected) {
      // The time is up. Bytes that came meanwhile are still this reply's: a thread held
      // up past the deadline must not lose an answer the link holds already.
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
                            const Bytes& data, Bytes& reply, int busyResends) {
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
      if (resends >= busyResends) {
        lastOutcome_ = TReplyOutcome::Busy;
        return false;
      }
      const bool goOn = busyPause_ ? busyPause_(kBusyPauseMs) : (sleep_(kBusyPauseMs), true);
      if (!goOn) {
        lastOutcome_ = TReplyOutcome::Busy;
        return false;
      }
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
  return Exchange(address, TCommand::ReadStatus, true, {}, reply) && DecodeStatusReply(reply, address, status);
}

bool T485Protocol::ReadEvent(std::uint8_t address, int& code, std::string& card,
                             TDateTime& time, bool resendWhileBusy) {
  Bytes reply;
  if (!Exchange(address, TCommand::ReadEvent, true, {}, reply, resendWhileBusy ? kMaxBusyResends : 0)) return false;
  // 6 bytes: no event (and no need of the clock).
  if (reply.size() != kEventReplyLength && reply.size() != kCardEventReplyLength) return false;
  switch (DecodeEventReply(reply, clock_.Now(), code, card, time)) {
    case TEventReply::Event:
      return true;
    case TEventReply::CorruptCard:
      Reject(address, reply);
      return false;
    case TEventReply::None:
      break;
  }
  return false;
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
