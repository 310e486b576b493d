// The exchange with the controllers on the line and the operations built on it: one
// frame out, its reply in, busy answers resent.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "automation/DateTime.h"
#include "link/Frame.h"
#include "link/LineLink.h"
#include "link/UsbLink.h"
#include "link/ftd2xx.h"

namespace nc {

// A busy controller is asked again, after a pause, at most this many times.
constexpr int kMaxBusyResends = 20;
constexpr unsigned kBusyPauseMs = 50;

// A request whose reply did not come in time is remembered this long (the longest a
// reply is waited for), and at most this many: a reply that comes later still is taken
// as that request's, not as the answer to whatever is asked then.
constexpr std::uint32_t kLateReplyWindowMs = 1100;
constexpr std::size_t kMostUnansweredRequests = 16;

// How the last exchange's reply went.
enum class TReplyOutcome {
  Answered,  // a valid reply
  Silent,    // nothing came (or nothing was asked for)
  Rejected,  // bytes came that are not this controller's valid reply
  Busy,      // busy through every resend
};

class T485Protocol {
 public:
  using Sleeper = std::function<void(unsigned milliseconds)>;
  // The pause between busy resends; false gives the exchange up (the line is wanted
  // elsewhere, or closing). By default the sleeper's pause.
  using BusyPause = std::function<bool(unsigned milliseconds)>;
  // Told the bytes of every reply that was refused, with the controller's address.
  using RejectNotice = std::function<void(std::uint8_t address, const Bytes& bytes)>;
  // Told every whole, valid reply that came after its own exchange had given it up:
  // the request it answers and its bytes.
  using LateReply = std::function<void(std::uint8_t address, TCommand command, const Bytes& reply)>;
  // Told of every frame sent to a controller and how its reply went, resends included
  // (a busy answer is Busy here, once per answer).
  using ExchangeNotice = std::function<void(std::uint8_t address, TReplyOutcome outcome)>;

  // clock gives the event's year; replyClock's tick count bounds each reply (the system
  // clock when null).
  explicit T485Protocol(const D2xxFunctions& d2xx = D2xx(), IClock& clock = SystemClock(),
                        Sleeper sleep = nullptr, IClock* replyClock = nullptr);
  ~T485Protocol();

  // Lists the adapters and opens entry 0; true when there was one and it opened.
  bool Open();
  // Talks through a link of another kind (the adapter list stays empty).
  void Open(std::unique_ptr<ILineLink> link);
  // Closes the link and every adapter, and empties the list.
  void Close();
  TInterfList& Adapters() { return adapters_; }
  // Whether a frame can go out now (a server link may be down, coming back meanwhile).
  bool LinkReady() { return link_ && link_->Ready(); }

  bool ResetCards(std::uint8_t address);
  bool ResetHolidays(std::uint8_t address);
  bool ResetTimeProfiles(std::uint8_t address);
  bool UploadCard(std::uint8_t address, std::uint32_t card, std::uint8_t attr1,
                  std::uint8_t attr2, std::uint8_t attr3);
  // The configuration block, sent unchanged.
  bool WriteConfiguration(std::uint8_t address, const std::string& block);
  bool UploadTimeProfile(std::uint8_t address, std::uint8_t profile, std::uint8_t dayMask,
                         TDateTime t1, TDateTime t2, TDateTime t3, TDateTime t4);
  bool UploadHoliday(std::uint8_t address, TDateTime date);
  bool ReadStatus(std::uint8_t address, TCtrlStatusBytes& status);
  // The same, but a reply that has not begun within firstByteMs (plus the link's
  // allowance) of the frame's write is taken for silence; one that has is read to the
  // full deadline. For asking addresses where most likely nobody is.
  bool ReadStatus(std::uint8_t address, TCtrlStatusBytes& status, std::uint32_t firstByteMs);
  // False when the controller has no event, or its reply is not a valid event. Without
  // resends a busy answer ends the exchange at once (outcome Busy).
  bool ReadEvent(std::uint8_t address, int& code, std::string& card, TDateTime& time,
                 bool resendWhileBusy = true);
  // The reply is optional.
  bool SetDateTime(std::uint8_t address, TDateTime value);
  bool SetMode(std::uint8_t address, int mode);
  bool RequestConfiguration(std::uint8_t address);

  // One frame out and, unless broadcast, its reply in; resends while the controller
  // answers busy, at most busyResends times.
  bool Exchange(std::uint8_t address, TCommand command, bool replyRequired, const Bytes& data,
                Bytes& reply, int busyResends = kMaxBusyResends);
  void SetBusyPause(BusyPause pause) { busyPause_ = std::move(pause); }

  TReplyOutcome LastOutcome() const { return lastOutcome_; }
  // Replies of that controller refused since the protocol was made.
  std::uint32_t RejectedReplies(std::uint8_t address) const { return rejected_[address & 0x7F]; }
  void SetRejectNotice(RejectNotice notice) { rejectNotice_ = std::move(notice); }
  void SetLateReply(LateReply late) { lateReply_ = std::move(late); }
  void SetExchangeNotice(ExchangeNotice notice) { exchangeNotice_ = std::move(notice); }
  // Replies taken as the answer to an earlier, given-up request.
  std::uint32_t LateReplies() const { return lateReplies_; }
  // The controllers whose status answer came late since the last call, each once: a scan
  // asks them again with the full deadline.
  std::vector<std::uint8_t> TakeLateStatusAnswers() { return std::exchange(lateStatus_, {}); }

 private:
  // Reads the reply frame in its steps, under one deadline; what came, valid or not.
  // Earlier requests' late replies that come first are handed on, and the wait goes on.
  TReplyOutcome ReadFrame(std::uint8_t address, TCommand command, Bytes& reply);
  // A request given up, whose reply may come late.
  struct TUnanswered {
    std::uint8_t address;
    TCommand command;
    std::uint32_t sent;  // reply clock's tick
  };
  void ForgetOldRequests();
  // The oldest unanswered request a frame that begins so could answer; end() if none.
  std::deque<TUnanswered>::iterator LateRequestFor(const Bytes& frame);
  // A whole frame that answers *request: handed on, counted, timed.
  void TakeLateReply(std::deque<TUnanswered>::iterator request, const Bytes& frame);
  // Late replies among the bytes the input drain took; the rest is dropped.
  void TakeLateReplies(const Bytes& drained);
  // An exchange whose reply must come and whose content does not matter.
  bool Command(std::uint8_t address, TCommand command, const Bytes& data = {});

  const D2xxFunctions& d2xx_;
  IClock& clock_;
  IClock& replyClock_;
  Sleeper sleep_;
  BusyPause busyPause_;
  TInterfList adapters_;
  std::unique_ptr<ILineLink> link_;  // open, or none
  TReplyOutcome lastOutcome_ = TReplyOutcome::Silent;
  // A reply that is none: counted, and shown to whoever asked to hear of it.
  void Reject(std::uint8_t address, const Bytes& reply);
  std::uint32_t rejected_[128] = {};
  RejectNotice rejectNotice_;
  LateReply lateReply_;
  ExchangeNotice exchangeNotice_;
  std::deque<TUnanswered> unanswered_;
  std::uint32_t lateReplies_ = 0;
  std::vector<std::uint8_t> lateStatus_;
  std::uint32_t firstByteMs_ = 0;  // the current exchange's wait for a reply to begin; 0: none
};

}  // namespace nc
