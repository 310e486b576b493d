// What the frame protocol needs of the way to the line: an open USB adapter or a
// connection to a serial device server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nc {

using Bytes = std::vector<std::uint8_t>;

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
  // Bytes that came in before the frame about to be sent belong to no reply to it.
  virtual void DropWaitingInput() = 0;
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
  // Whether a frame can go out now. A link that is down keeps trying to come back in
  // the background (never here: nobody waits for it).
  virtual bool Ready() { return true; }
};

}  // namespace nc
