// Name resolution bounded in time: the resolver may block far longer than an operator
// waits, so it runs on a thread of its own that may outlive the wait.
#include "link/SocketApi_detail.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
  if (!detail::ResolveNumeric(host, port, addresses)) {
    auto resolution = std::make_shared<TResolution>();
    detail::StartDetached([resolution, host, port] {
      detail::TAddressList found;
      detail::Resolve(host, port, found);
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
