// What the frame protocol needs of the way to the line: an open USB adapter or a
// connection to a serial device server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nc {

using Bytes = std::vector<std::uint8_t>;

// The most the input drain takes before a frame: more waiting than that is a peer that
// floods the line, not a late reply or two.
constexpr std::size_t kDrainLimitBytes = 4096;

// Which way the line is reached, as the InterfaceType, IPAddress and IPPort parameters
// say.
struct TLinkChoice {
  static constexpr std::int32_t kUsbAdapter = 0;
  static constexpr std::int32_t kSerialServer = 1;
  std::int32_t InterfaceType = kUsbAdapter;  // any other value is the adapter, as it always was
  std::string Address;                       // of the serial device server, as written
  std::string Port;
};

class ILineLink {
 public:
  virtual ~ILineLink() = default;
  // The whole frame out; false when it could not be handed on.
  virtual bool Write(const Bytes& frame) = 0;
  // Takes the bytes that came in before the frame about to be sent (they belong to no
  // reply to it, though an earlier frame's late reply may be among them): at most what
  // was waiting when it began, and at most kDrainLimitBytes. False when more than that
  // was waiting (a server link then drops the connection) or the link failed.
  virtual bool TakeWaitingInput(Bytes& into) = 0;
  // Appends up to count bytes, returning when all of them are there or timeoutMs has
  // passed; false when the link failed (then nothing more is to be waited for).
  virtual bool Read(std::size_t count, std::uint32_t timeoutMs, Bytes& into) = 0;
  // Appends up to count bytes that have come already, without waiting; false when the
  // link failed.
  virtual bool ReadWaiting(std::size_t count, Bytes& into) = 0;
  // Called once a reply is read or given up: a link that changed its timing may set
  // it back.
  virtual void ReplyDone() {}
  // What the way to the line adds to the controllers' own reply time.
  virtual std::uint32_t ReplyAllowanceMs() const { return 0; }
  // The same for a reply's first byte where a short wait is asked for (a scan): a link
  // that cannot know it yet may guess lower, and the late reply is asked for again.
  virtual std::uint32_t FirstByteAllowanceMs() const { return ReplyAllowanceMs(); }
  // A reply came that long after its frame went out (late ones too).
  virtual void NoteRoundTrip(std::uint32_t /*milliseconds*/) {}
  // Whether a frame can go out now. A link that is down keeps trying to come back in
  // the background (never here: nobody waits for it).
  virtual bool Ready() { return true; }
};

}  // namespace nc
