#include "link/ControllerProtocol.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace nc {

// ---- the exchange ---------------------------------------------------------------

namespace {

// Whether bytes begin as the reply of that controller to that command would: start byte,
// address, and the command (or a busy answer, which names none).
bool BeginsReplyTo(const Bytes& bytes, std::uint8_t address, TCommand command) {
  return bytes.size() > kCommandOffset && bytes[0] == kFrameStart &&
         bytes[1] == static_cast<std::uint8_t>((address + kAddressOffset) & 0xFF) &&
         (bytes[kCommandOffset] == static_cast<std::uint8_t>(command) || bytes[kCommandOffset] == kStatusBusy);
}

}  // namespace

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
  unanswered_.clear();
  adapters_.Clear();
}

TReplyOutcome T485Protocol::ReadFrame(std::uint8_t address, TCommand command, Bytes& reply) {
  reply.clear();
  const std::uint32_t deadline = kReplyDeadlineMs + link_->ReplyAllowanceMs();
  // Right after the frame went out: the round trip and a late reply are timed from here.
  const std::uint32_t start = replyClock_.TickCount();
  // Counted from the write, as the deadline is in effect: a write returns at once.
  const std::uint32_t firstByte =
      firstByteMs_ ? std::min(deadline, firstByteMs_ + link_->FirstByteAllowanceMs()) : deadline;
  std::size_t expected = kFrameOverhead;
  bool linkFailed = false;
  bool refusedCut = false;  // bytes before a later start byte were refused
  bool ownCut = false;      // and they began as this request's reply
  while (reply.size() < expected) {
    // Unsigned difference: right across the tick counter's wrap.
    const std::uint32_t elapsed = replyClock_.TickCount() - start;
    // Until a byte has come, only the wait for the reply to begin.
    const std::uint32_t limit = reply.empty() ? firstByte : deadline;
    if (elapsed < limit) {
      if (!link_->Read(expected - reply.size(), limit - elapsed, reply)) {
        linkFailed = true;
        break;
      }
      // A read that came back short before the deadline is no end: the reply may still
      // be on its way (a library's timer may wake early), and the controller has let go
      // of its event by now. Only our own clock says when the time is up.
      if (reply.size() < expected && replyClock_.TickCount() - start < (reply.empty() ? firstByte : deadline))
        continue;
    }
    if (reply.size() < expected) {
      // The time is up. Bytes that came meanwhile are still this reply's: a thread held
      // up past the deadline must not lose an answer the link holds already.
      const bool beginning = reply.empty() && firstByte < deadline;
      if (!link_->ReadWaiting(expected - reply.size(), reply)) linkFailed = true;
      if (linkFailed) break;
      // A reply that began in time is read on to the full deadline.
      if (beginning && !reply.empty() && reply.size() < expected) continue;
      if (reply.size() < expected) break;
    }
    for (;;) {
      // A frame that answers an earlier request given up is measured by that request.
      // One that could be this request's is this one's: a line that lost one frame must
      // not have every later answer taken for the one before (an event comes once
      // either way).
      const auto late = BeginsReplyTo(reply, address, command) ? unanswered_.end() : LateRequestFor(reply);
      expected = ExpectedReplyLength(late != unanswered_.end() ? late->command : command, reply);
      if (reply.size() < expected) break;
      if (late != unanswered_.end() && IsValidReply(reply, late->address)) {
        // That request's answer, come late: this one's may still come within its time.
        TakeLateReply(late, reply);
        reply.clear();
        expected = kFrameOverhead;
        break;
      }
      if (IsValidReply(reply, address)) break;
      // No frame: one cut short, and the next one's bytes behind it. A whole late reply
      // may begin at a later start byte; what comes before is refused.
      const auto next = std::find(reply.begin() + 1, reply.end(), kFrameStart);
      if (next == reply.end()) break;
      const Bytes cut(reply.begin(), next);
      if (BeginsReplyTo(cut, address, command)) ownCut = true;
      Reject(address, cut);
      refusedCut = true;
      reply.erase(reply.begin(), next);
    }
  }
  link_->ReplyDone();
  if (reply.size() == expected && IsValidReply(reply, address)) {
    link_->NoteRoundTrip(replyClock_.TickCount() - start);
    return TReplyOutcome::Answered;
  }
  // Unless what came was this reply spoilt, the reply may still come: it is then that
  // request's, not a later one's.
  const bool ownSpoilt = ownCut || BeginsReplyTo(reply, address, command);
  if (linkFailed) {
    // Replies of a connection that ended never come.
    unanswered_.clear();
  } else if (!ownSpoilt) {
    unanswered_.push_back({address, command, start});
    if (unanswered_.size() > kMostUnansweredRequests) unanswered_.pop_front();
  }
  if (reply.empty()) return refusedCut ? TReplyOutcome::Rejected : TReplyOutcome::Silent;
  // Noise on the line, or another controller's late answer: no reply, and kept count of.
  Reject(address, reply);
  return TReplyOutcome::Rejected;
}

void T485Protocol::ForgetOldRequests() {
  const std::uint32_t now = replyClock_.TickCount();
  while (!unanswered_.empty() && now - unanswered_.front().sent > kLateReplyWindowMs) unanswered_.pop_front();
}

std::deque<T485Protocol::TUnanswered>::iterator T485Protocol::LateRequestFor(const Bytes& frame) {
  if (frame.size() < kFrameOverhead || unanswered_.empty()) return unanswered_.end();
  ForgetOldRequests();
  return std::find_if(unanswered_.begin(), unanswered_.end(), [&](const TUnanswered& request) {
    return BeginsReplyTo(frame, request.address, request.command);
  });
}

void T485Protocol::TakeLateReply(std::deque<TUnanswered>::iterator request, const Bytes& frame) {
  const TUnanswered answered = *request;
  unanswered_.erase(request);
  ++lateReplies_;
  if (answered.command == TCommand::ReadStatus &&
      std::find(lateStatus_.begin(), lateStatus_.end(), answered.address) == lateStatus_.end())
    lateStatus_.push_back(answered.address);
  // The way to the line is slower than it was allowed: the next replies get longer.
  link_->NoteRoundTrip(replyClock_.TickCount() - answered.sent);
  if (lateReply_) lateReply_(answered.address, answered.command, frame);
}

void T485Protocol::TakeLateReplies(const Bytes& drained) {
  std::size_t at = 0;
  while (at + kFrameOverhead <= drained.size() && !unanswered_.empty()) {
    if (drained[at] != kFrameStart) {
      ++at;
      continue;
    }
    // No reply is longer than the reply buffer.
    const auto from = drained.begin() + static_cast<std::ptrdiff_t>(at);
    const Bytes rest(from, from + static_cast<std::ptrdiff_t>(std::min(kReplyBufferSize, drained.size() - at)));
    const auto late = LateRequestFor(rest);
    if (late != unanswered_.end()) {
      const std::size_t length = ExpectedReplyLength(late->command, rest);
      if (length <= rest.size()) {
        const Bytes frame(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
        if (IsValidReply(frame, late->address)) {
          TakeLateReply(late, frame);
          at += length;
          continue;
        }
      }
    }
    // Anything else waiting belongs to no reply: looked past, byte by byte.
    ++at;
  }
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
    Bytes waiting;
    const bool drained = link_->TakeWaitingInput(waiting);
    TakeLateReplies(waiting);
    // A peer that sends without end has lost its connection: nothing to ask through,
    // and no reply of that connection comes any more.
    if (!drained || !link_->Write(frame)) {
      unanswered_.clear();
      return false;
    }
    if (address == kBroadcastAddress) return true;
    Bytes received;
    lastOutcome_ = ReadFrame(address, command, received);
    const bool busy = lastOutcome_ == TReplyOutcome::Answered && received[kCommandOffset] == kStatusBusy;
    if (exchangeNotice_) exchangeNotice_(address, busy ? TReplyOutcome::Busy : lastOutcome_);
    if (lastOutcome_ != TReplyOutcome::Answered) return !replyRequired;
    if (busy) {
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

bool T485Protocol::ReadStatus(std::uint8_t address, TCtrlStatusBytes& status, std::uint32_t firstByteMs) {
  firstByteMs_ = firstByteMs;
  const bool answered = ReadStatus(address, status);
  firstByteMs_ = 0;
  return answered;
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
