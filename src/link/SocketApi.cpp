// Name resolution bounded in time: the resolver may block far longer than an operator
// waits, so it runs on a thread of its own that may outlive the wait. getaddrinfo is
// the same call on both systems; only its header differs.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "link/SocketApi_detail.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nc::net {

TSocketHandle& TSocketHandle::operator=(TSocketHandle&& other) noexcept {
  if (this != &other) {
    // The current socket moves into old, whose destructor closes it once other's socket has been
    // taken over.
    TSocketHandle old(std::move(*this));
    socket_ = other.socket_;
    other.socket_ = kNone;
  }
  return *this;
}

TSocketHandle::~TSocketHandle() {
  if (Valid()) detail::CloseSocket(socket_);
}

namespace {

// The address bytes are copied out so the list stays usable after freeaddrinfo frees the system's
// entries.
void AddAll(addrinfo* list, detail::TAddressList& out) {
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    detail::TAddress address;
    address.family = a->ai_family;
    const auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
    // ai_addrlen bytes of the socket address structure are kept as-is, ready for connect.
    address.bytes.assign(bytes, bytes + a->ai_addrlen);
    out.push_back(std::move(address));
  }
}

bool Lookup(const std::string& host, std::uint16_t port, int flags, detail::TAddressList& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = detail::LookupHints().protocol;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  // The port goes as its decimal text as the service. On failure out is untouched and nothing
  // needs freeing.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
  AddAll(list, out);
  ::freeaddrinfo(list);
  return true;
}

// The host as a literal IPv4 or IPv6 address; false when it is a name.
bool ResolveNumeric(const std::string& host, std::uint16_t port, detail::TAddressList& out) {
  return Lookup(host, port, detail::LookupHints().numericFlags, out);
}

// The host looked up by name; may block as long as the system's resolver does.
void Resolve(const std::string& host, std::uint16_t port, detail::TAddressList& out) {
  // The result is ignored: a failed lookup leaves out empty, which the caller reads as unknown.
  Lookup(host, port, detail::LookupHints().nameFlags, out);
}

// The waiter and the resolving thread share this through a shared_ptr, so it lives until whichever
// finishes last lets go.
struct TResolution {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  detail::TAddressList addresses;
};

}  // namespace

TAddressList ResolveWithin(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs) {
  if (!detail::SocketsReady()) return {};
  detail::TAddressList addresses;
  // Numeric addresses need no resolver.
  if (ResolveNumeric(host, port, addresses)) return addresses;
  auto resolution = std::make_shared<TResolution>();
  // host is captured by value because the thread may outlive the caller and its string.
  detail::StartDetached([resolution, host, port] {
    detail::TAddressList found;
    Resolve(host, port, found);
    std::lock_guard<std::mutex> lock(resolution->mutex);
    resolution->addresses = std::move(found);
    resolution->finished = true;
    resolution->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(resolution->mutex);
  // The predicate covers a thread that finished before the wait began. On timeout the thread keeps
  // running, and its result is dropped with the last reference.
  if (!resolution->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return resolution->finished; }))
    return {};
  // Still under the lock, so the thread is done with addresses.
  return std::move(resolution->addresses);
}

TSocketHandle ConnectAnyWithin(const TAddressList& addresses, std::uint32_t timeoutMs) {
  if (!detail::SocketsReady()) return {};
  using Clock = std::chrono::steady_clock;
  // One deadline spans all addresses, so a slow first attempt leaves less time for the later ones.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (const detail::TAddress& address : addresses) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // No time left ends the tries with an invalid handle.
    if (left <= 0) break;
    TSocketHandle socket = detail::ConnectOne(address, static_cast<std::uint32_t>(left));
    if (socket.Valid()) return socket;
  }
  return {};
}

std::uint32_t MsLeftOf(std::chrono::steady_clock::time_point start, std::uint32_t totalMs) {
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // totalMs 500 with 320 spent leaves 180; with 600 spent it leaves 0. The signed comparison
  // avoids unsigned wrap-around.
  return spent >= static_cast<long long>(totalMs) ? 0 : totalMs - static_cast<std::uint32_t>(spent);
}

TSocketHandle ConnectWithin(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  const TAddressList addresses = ResolveWithin(host, port, timeoutMs);
  const std::uint32_t left = MsLeftOf(start, timeoutMs);
  // Resolution may have used up the whole bound, leaving no time to connect.
  if (addresses.empty() || left == 0) return {};
  return ConnectAnyWithin(addresses, left);
}

std::string AddressKey(const TAddress& address) {
  std::string digits;
  auto hex = [&](const unsigned char* bytes, std::size_t count) {
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
      std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
      digits += pair;
    }
  };
  unsigned port = 0;
  // The size test keeps memcpy from reading past a short byte vector.
  if (address.family == AF_INET && address.bytes.size() >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, address.bytes.data(), sizeof in);
    digits = "4-";
    hex(reinterpret_cast<const unsigned char*>(&in.sin_addr), 4);
    port = ntohs(in.sin_port);
  } else if (address.family == AF_INET6 && address.bytes.size() >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in{};
    std::memcpy(&in, address.bytes.data(), sizeof in);
    const auto* a = reinterpret_cast<const unsigned char*>(&in.sin6_addr);
    static const unsigned char kMappedV4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // Ten zero bytes followed by 0xFF 0xFF mark an IPv4-mapped address; its last four bytes give
    // the same key as the plain IPv4 form.
    if (std::memcmp(a, kMappedV4, sizeof kMappedV4) == 0) {
      // One server whichever way its IPv4 address is written.
      digits = "4-";
      hex(a + 12, 4);
    } else {
      digits = "6-";
      hex(a, 16);
      const std::uint32_t scope = in.sin6_scope_id;
      // The scope is written high byte first, always as eight digits.
      const unsigned char scopeBytes[4] = {static_cast<unsigned char>(scope >> 24), static_cast<unsigned char>(scope >> 16),
                                           static_cast<unsigned char>(scope >> 8), static_cast<unsigned char>(scope)};
      digits += '-';
      hex(scopeBytes, 4);
    }
    port = ntohs(in.sin6_port);
  } else {
    return {};
  }
  // The port is written high byte first, so port 80 becomes "0050".
  const unsigned char portBytes[2] = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port)};
  digits += '-';
  hex(portBytes, 2);
  return digits;
}

}  // namespace nc::net
