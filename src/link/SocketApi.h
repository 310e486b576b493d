// The few socket operations the server link needs, the same on BSD sockets and Winsock.
// Sockets are non-blocking; every wait is bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nc::net {

// One resolved address, as the system's connect takes it.
struct TAddress {
  int family = 0;
  std::vector<unsigned char> bytes;  // the socket address structure
};
using TAddressList = std::vector<TAddress>;

// One connected socket, closed by its owner.
class TSocketHandle {
 public:
  TSocketHandle() = default;
  explicit TSocketHandle(std::intptr_t socket) : socket_(socket) {}
  ~TSocketHandle();
  TSocketHandle(TSocketHandle&& other) noexcept : socket_(other.socket_) { other.socket_ = kNone; }
  TSocketHandle& operator=(TSocketHandle&& other) noexcept;
  TSocketHandle(const TSocketHandle&) = delete;
  TSocketHandle& operator=(const TSocketHandle&) = delete;

  bool Valid() const { return socket_ != kNone; }
  std::intptr_t Get() const { return socket_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t socket_ = kNone;
};

// The addresses of the host: a literal address at once, a name by the system's resolver
// within timeoutMs. Empty when the name is unknown or the time ran out.
TAddressList ResolveWithin(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs);

// Connects to the first address that answers, all within timeoutMs; no-delay and
// keep-alive set; the socket is not inherited by programs the process starts. An
// invalid handle when that failed.
TSocketHandle ConnectAnyWithin(const TAddressList& addresses, std::uint32_t timeoutMs);

// What is left of a bound of totalMs that began at start; 0 once it has run out.
std::uint32_t MsLeftOf(std::chrono::steady_clock::time_point start, std::uint32_t totalMs);

// ResolveWithin and ConnectAnyWithin together, within timeoutMs.
TSocketHandle ConnectWithin(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs);

// The address and port as one text of fixed shape, the same for every spelling of one
// address: "4-" and eight hexadecimal digits for IPv4 (an IPv4 address written as
// IPv6, ::ffff:a.b.c.d, included), "6-", 32 digits and "-" with the scope's eight for
// IPv6; then "-" and the port's four. Empty for another family.
std::string AddressKey(const TAddress& address);

// Every byte handed on within timeoutMs; false on a drop or when the peer takes none.
bool SendAll(const TSocketHandle& socket, const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs);

struct TReceive {
  std::size_t count = 0;
  bool closed = false;  // the peer closed or the connection failed
};
// What is there now, up to size bytes, without waiting.
TReceive ReceiveNow(const TSocketHandle& socket, std::uint8_t* buffer, std::size_t size);

// How many bytes are there to be received now (0 when the system cannot tell).
std::size_t BytesWaiting(const TSocketHandle& socket);

// True when bytes (or the connection's end) are there to be received within timeoutMs.
bool WaitReadable(const TSocketHandle& socket, std::uint32_t timeoutMs);

}  // namespace nc::net
