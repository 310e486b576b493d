// Name resolution bounded in time: the resolver may block far longer than an operator
// waits, so it runs on a thread of its own that may outlive the wait. getaddrinfo is
// the same call on both systems; only its header differs.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include "link/SocketApi_detail.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nc::net {

TSocketHandle& TSocketHandle::operator=(TSocketHandle&& other) noexcept {
  if (this != &other) {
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

void AddAll(addrinfo* list, detail::TAddressList& out) {
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    detail::TAddress address;
    address.family = a->ai_family;
    const auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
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
  Lookup(host, port, detail::LookupHints().nameFlags, out);
}

struct TResolution {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  detail::TAddressList addresses;
};

}  // namespace

TSocketHandle ConnectWithin(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs) {
  if (!detail::SocketsReady()) return {};
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  detail::TAddressList addresses;
  // Numeric addresses need no resolver.
  if (!ResolveNumeric(host, port, addresses)) {
    auto resolution = std::make_shared<TResolution>();
    detail::StartDetached([resolution, host, port] {
      detail::TAddressList found;
      Resolve(host, port, found);
      std::lock_guard<std::mutex> lock(resolution->mutex);
      resolution->addresses = std::move(found);
      resolution->finished = true;
      resolution->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(resolution->mutex);
    if (!resolution->done.wait_until(lock, deadline, [&] { return resolution->finished; })) return {};
    addresses = std::move(resolution->addresses);
  }
  for (const detail::TAddress& address : addresses) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    TSocketHandle socket = detail::ConnectOne(address, static_cast<std::uint32_t>(left));
    if (socket.Valid()) return socket;
  }
  return {};
}

}  // namespace nc::net
