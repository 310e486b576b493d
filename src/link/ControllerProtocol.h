// The NI-01 adapter list and the controllers' RS-485 frame protocol behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/DateTime.h"
#include "link/LineLink.h"
#include "link/ftd2xx.h"

namespace nc {

// One USB adapter as its EEPROM describes it.
struct TInterfaceDescriptor {
  std::uint16_t ProductId = 0;
  std::string SerialNumber;  // raw EEPROM bytes, used to open the adapter
  std::string Description;   // UTF-8
  FT_HANDLE Handle = nullptr;
  bool Opened = false;
};

// Adapter identification, from the EEPROM rather than the USB descriptors.
constexpr std::uint16_t kNi01VendorId = 0x0403;
constexpr std::uint16_t kNi01ProductId = 0xE37D;

// Result codes of the list operations.
constexpr int kAdapterAlreadyOpen = 10001;
constexpr int kAdapterOpenFailed = 10002;
constexpr int kAdapterNoEntry = 10003;

// The NI-01 adapters found; entry 0 is the one the protocol talks through.
class TInterfList {
 public:
  explicit TInterfList(const D2xxFunctions& d2xx = D2xx()) : d2xx_(d2xx) {}
  ~TInterfList();
  TInterfList(const TInterfList&) = delete;
  TInterfList& operator=(const TInterfList&) = delete;

  // Closes and drops every entry, then lists the NI-01 adapters; the number added.
  int Refresh();
  int OpenAdapter(int index);
  int CloseAdapter(int index);
  void CloseAll();
  void Clear();

  int Count() const { return static_cast<int>(entries_.size()); }
  // Description + " (111)".
  const std::string& Text(int index) const { return entries_.at(index).text; }
  TInterfaceDescriptor* Descriptor(int index) const;
  // For callers that build the list themselves (an entry may carry no descriptor).
  void Add(const std::string& text, std::unique_ptr<TInterfaceDescriptor> descriptor);

 private:
  struct Entry {
    std::string text;
    std::unique_ptr<TInterfaceDescriptor> object;
  };
  const D2xxFunctions& d2xx_;
  std::vector<Entry> entries_;
};

// Status record of one controller.
struct TCtrlStatusBytes {
  std::uint8_t Address = 0;
  std::uint8_t Reserved1 = 0;
  std::uint8_t Flag23 = 0;  // bit 2 or 3 of the status word
  std::uint8_t Reserved3 = 0;
  std::uint8_t Reserved4 = 0;
  std::uint8_t Reserved5 = 0;
  std::uint8_t Flag12 = 0;  // bit 12
  std::uint8_t Flag13 = 0;  // bit 13
};

// The controllers' command bytes, and the status byte a busy controller answers with.
enum class TCommand : std::uint8_t {
  ResetCards = 0x6A,
  ResetHolidays = 0x6C,
  ResetTimeProfiles = 0x6D,
  UploadCard = 0x83,
  WriteConfiguration = 0x84,
  UploadTimeProfile = 0x85,
  UploadHoliday = 0x86,
  ReadStatus = 0xA0,
  ReadEvent = 0xA1,
  SetDateTime = 0xC2,
  // SetMode: the controller defines what each mode means.
  SetMode0 = 0xE6,
  SetMode1 = 0xE7,
  SetMode2 = 0xE4,
  SetMode3 = 0xE5,
  SetMode4 = 0xE2,
  SetMode5 = 0xE3,
  RequestConfiguration = 0xEF,
};
constexpr std::uint8_t kStatusBusy = 0xA2;

// A frame: start byte, address + 0x80, command, data, two check digits, end byte.
constexpr std::uint8_t kFrameStart = 0x2A;  // '*'
constexpr std::uint8_t kFrameEnd = 0x40;    // '@'
constexpr std::uint8_t kAddressOffset = 0x80;
// Set in every data byte a command sends, so that none equals the start or end byte.
constexpr std::uint8_t kFlagBit = 0x80;
constexpr std::size_t kFrameOverhead = 6;  // a frame without data
constexpr std::size_t kCommandOffset = 2;
constexpr std::size_t kReplyBufferSize = 100;

constexpr std::uint8_t kBroadcastAddress = 127;
// Whether a number names a controller: 0 to 126. The broadcast address reaches every
// controller and none answers it, so a frame there asking for an event would let go of
// the events of all of them unread.
constexpr bool IsControllerAddress(long long value) { return value >= 0 && value < kBroadcastAddress; }
constexpr int kMaxBusyResends = 20;
constexpr unsigned kBusyPauseMs = 50;
// One deadline for a whole reply, however many reads it takes.
constexpr std::uint32_t kReplyDeadlineMs = 60;
// The adapter's latency tick the link asks for: small replies reach the host sooner.
constexpr std::uint8_t kAdapterLatencyMs = 2;
constexpr std::size_t kStatusReplyLength = 8;
constexpr std::size_t kEventReplyLength = 12;
constexpr std::size_t kCardEventReplyLength = 20;

// Upper-case hexadecimal digits, as the frames carry check sums and card numbers.
extern const char kHexDigits[17];

// Frame pieces, usable without a line.
Bytes BuildFrame(std::uint8_t address, TCommand command, const Bytes& data);
// The first n bytes form a frame: end byte last, check digits over the bytes before them.
bool IsCompleteFrame(const Bytes& bytes, std::size_t n);
// A reply the controller at that address could have sent: start byte, address, check
// digits and end byte all as they must be.
bool IsValidReply(const Bytes& reply, std::uint8_t address);
// How long the reply to a command is, judged by the bytes come so far: 6 until there
// are 6; then 6 for a busy answer, 8 for the status, 6, 12 or 20 for an event (the
// shortest frame that is complete), 6 for everything else.
std::size_t ExpectedReplyLength(TCommand command, const Bytes& received);
// v from 0 to 79: two BCD digits with bit 7 set.
std::uint8_t NumberByte(int value);
int DecodeNumberByte(std::uint8_t byte);
// Minute, hour, day of week (Sunday 0), day, month, year units, year tens, second.
Bytes DateTimeData(TDateTime value);
// SetMode's command for a mode; false when the mode has none.
bool ModeCommand(int mode, TCommand& command);
// The event's year, which the reply does not carry: the latest of the previous,
// current and next year that gives a valid date and time not later than one day after
// now. False when none does.
bool ResolveEventTime(int month, int day, int hour, int minute, int second, TDateTime now,
                      TDateTime& out);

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
  // Told the bytes of every reply that was refused, with the controller's address.
  using RejectNotice = std::function<void(std::uint8_t address, const Bytes& bytes)>;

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
  // False when the controller has no event, or its reply is not a valid event.
  bool ReadEvent(std::uint8_t address, int& code, std::string& card, TDateTime& time);
  // The reply is optional.
  bool SetDateTime(std::uint8_t address, TDateTime value);
  bool SetMode(std::uint8_t address, int mode);
  bool RequestConfiguration(std::uint8_t address);

  // One frame out and, unless broadcast, its reply in; resends while the controller
  // answers busy, at most kMaxBusyResends times.
  bool Exchange(std::uint8_t address, TCommand command, bool replyRequired, const Bytes& data,
                Bytes& reply);

  TReplyOutcome LastOutcome() const { return lastOutcome_; }
  // Replies of that controller refused since the protocol was made.
  std::uint32_t RejectedReplies(std::uint8_t address) const { return rejected_[address & 0x7F]; }
  void SetRejectNotice(RejectNotice notice) { rejectNotice_ = std::move(notice); }

 private:
  // Reads the reply frame in its steps, under one deadline; what came, valid or not.
  TReplyOutcome ReadFrame(std::uint8_t address, TCommand command, Bytes& reply);
  // An exchange whose reply must come and whose content does not matter.
  bool Command(std::uint8_t address, TCommand command, const Bytes& data = {});

  const D2xxFunctions& d2xx_;
  IClock& clock_;
  IClock& replyClock_;
  Sleeper sleep_;
  TInterfList adapters_;
  std::unique_ptr<ILineLink> link_;  // open, or none
  TReplyOutcome lastOutcome_ = TReplyOutcome::Silent;
  // A reply that is none: counted, and shown to whoever asked to hear of it.
  void Reject(std::uint8_t address, const Bytes& reply);
  std::uint32_t rejected_[128] = {};
  RejectNotice rejectNotice_;
};

}  // namespace nc
