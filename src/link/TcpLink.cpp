#include "link/TcpLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "automation/TextConversion.h"
#include "link/SocketApi.h"
#include "link/SocketApi_detail.h"
#include "link/ftd2xx.h"
#include "services/NamedLock.h"

namespace nc {

namespace {
constexpr std::size_t kReplyChunk = 128;
}

std::string TServerEndpoint::Text() const {
  const std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return host + ":" + std::to_string(Port);
}

bool ParseServerEndpoint(const std::string& typedAddress, const std::string& typedPort, TServerEndpoint& out) {
  std::string host = WithoutOuterBlanks(typedAddress);
  const std::string port = WithoutOuterBlanks(typedPort);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // No resolver knows more; anything else (a "\\", a blank) is a typing error.
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    const bool hostChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_' || c == ':' || c == '%';
    if (!hostChar) return false;
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::stol(port);
  if (number < 1 || number > 65535) return false;
  out.Host = host;
  out.Port = static_cast<std::uint16_t>(number);
  return true;
}

namespace {
// The claims of this process are made one at a time: the look and the take are one step.
std::mutex& ClaimMutex() {
  static std::mutex mutex;
  return mutex;
}

// In the global namespace on Windows: a driver in another session (a service, another
// user's desktop) is kept off the server too. Made of the address alone, so no text an
// operator types can shape the name or its length.
std::string ServerClaimName(const std::string& addressKey) {
  return std::string("Global\\") + kD2xxUsageMutex + "-server-" + addressKey;
}

}  // namespace

TServerClaim::TServerClaim(const net::TAddressList& addresses) {
  for (const net::TAddress& address : addresses) {
    const std::string key = net::AddressKey(address);
    if (key.empty()) continue;
    const std::string name = ServerClaimName(key);
    // A name may resolve to one address twice.
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
  }
  if (names_.empty()) return;
  std::lock_guard<std::mutex> lock(ClaimMutex());
  std::size_t taken = 0;
  // Taking a lock this process holds already succeeds: that one is another object's.
  while (taken < names_.size() && !NamedLockExists(names_[taken]) && AcquireNamedLock(names_[taken])) ++taken;
  held_ = taken == names_.size();
  if (!held_)
    for (std::size_t i = 0; i < taken; ++i) ReleaseNamedLock(names_[i]);
}

TServerClaim::~TServerClaim() {
  if (!held_) return;
  std::lock_guard<std::mutex> lock(ClaimMutex());
  for (const std::string& name : names_) ReleaseNamedLock(name);
}

TServerOpening OpenServer(const TServerEndpoint& endpoint, IClock& clock, std::unique_ptr<TServerClaim>& claim,
                          std::unique_ptr<TTcpLink>& link) {
  const auto start = std::chrono::steady_clock::now();
  // Resolved before the claim, and outside it: a slow resolver holds up nobody else's
  // claim.
  net::TAddressList addresses = net::ResolveWithin(endpoint.Host, endpoint.Port, kServerConnectMs);
  if (addresses.empty()) return TServerOpening::Unknown;
  auto held = std::make_unique<TServerClaim>(addresses);
  if (!held->Held()) return TServerOpening::InUse;
  const std::uint32_t left = net::MsLeftOf(start, kServerConnectMs);
  if (left == 0) return TServerOpening::Unreachable;
  auto made = std::make_unique<TTcpLink>(endpoint, std::move(addresses), left, clock);
  if (!made->Connected()) return TServerOpening::Unreachable;
  claim = std::move(held);
  link = std::move(made);
  return TServerOpening::Opened;
}

void TRoundTripAllowance::Sample(std::uint32_t roundTripMs) {
  // Beyond the most allowance a sample tells nothing more, and eighths stay in range.
  const std::uint32_t eighths = std::min(roundTripMs, 10 * kMostServerReplyAllowanceMs) * 8;
  if (!sampled_) {
    smoothedEighths_ = eighths;
    sampled_ = true;
    return;
  }
  smoothedEighths_ = smoothedEighths_ - smoothedEighths_ / 8 + eighths / 8;
}

std::uint32_t TRoundTripAllowance::AllowanceMs() const {
  if (!sampled_) return kMostServerReplyAllowanceMs;
  // Four round trips: smoothedEighths / 8 * 4, rounded up.
  const std::uint32_t fourTimes = (smoothedEighths_ + 1) / 2;
  return std::clamp(fourTimes, kServerReplyAllowanceMs, kMostServerReplyAllowanceMs);
}

void TRoundTripAllowance::NoteConnectTime(std::uint32_t connectMs) {
  connectMs_ = std::min(connectMs, kMostServerReplyAllowanceMs);
  connectTimed_ = true;
}

std::uint32_t TRoundTripAllowance::FirstByteAllowanceMs() const {
  if (sampled_ || !connectTimed_) return AllowanceMs();
  return std::clamp(4 * connectMs_, kServerReplyAllowanceMs, kMostServerReplyAllowanceMs);
}

struct TTcpLink::Socket {
  net::TSocketHandle handle;
};

namespace {
std::atomic<std::uint32_t> attemptsRunning{0};
}

std::uint32_t TTcpLink::AttemptsRunning() { return attemptsRunning; }

struct TTcpLink::Attempt {
  std::mutex mutex;
  bool finished = false;
  net::TSocketHandle handle;
};

TTcpLink::TTcpLink(TServerEndpoint endpoint, IClock& clock) : endpoint_(std::move(endpoint)), clock_(clock) {
  const auto start = std::chrono::steady_clock::now();
  addresses_ = net::ResolveWithin(endpoint_.Host, endpoint_.Port, kServerConnectMs);
  Connect(net::MsLeftOf(start, kServerConnectMs));
}

TTcpLink::TTcpLink(TServerEndpoint endpoint, net::TAddressList addresses, std::uint32_t connectMs, IClock& clock)
    : endpoint_(std::move(endpoint)), addresses_(std::move(addresses)), clock_(clock) {
  Connect(connectMs);
}

TTcpLink::~TTcpLink() = default;

bool TTcpLink::Connected() const { return socket_ != nullptr; }

bool TTcpLink::Connect(std::uint32_t timeoutMs) {
  lastAttempt_ = clock_.TickCount();
  ++attempts_;
  net::TSocketHandle handle = net::ConnectAnyWithin(addresses_, timeoutMs);
  if (!handle.Valid()) return false;
  allowance_.NoteConnectTime(clock_.TickCount() - lastAttempt_);
  socket_ = std::make_unique<Socket>(Socket{std::move(handle)});
  ++connections_;
  backoffMs_ = kFirstReconnectMs;
  return true;
}

// The first new attempt comes a back-off after the drop, not at once: a converter that
// restarts is not ready within the same breath.
void TTcpLink::Drop() {
  socket_.reset();
  lastAttempt_ = clock_.TickCount();
  backoffMs_ = kFirstReconnectMs;
}

void TTcpLink::CollectAttempt() {
  net::TSocketHandle handle;
  {
    std::lock_guard<std::mutex> lock(attempt_->mutex);
    if (!attempt_->finished) return;
    handle = std::move(attempt_->handle);
  }
  attempt_.reset();
  if (!handle.Valid()) {
    backoffMs_ = std::min(backoffMs_ * 2, kLastReconnectMs);
    return;
  }
  socket_ = std::make_unique<Socket>(Socket{std::move(handle)});
  ++connections_;
  backoffMs_ = kFirstReconnectMs;
}

bool TTcpLink::Ready() {
  if (!socket_) {
    if (attempt_) CollectAttempt();
    // Unsigned difference: right across the tick counter's wrap.
    if (!socket_ && !attempt_ && clock_.TickCount() - lastAttempt_ >= backoffMs_) {
      lastAttempt_ = clock_.TickCount();
      ++attempts_;
      attempt_ = std::make_shared<Attempt>();
      ++attemptsRunning;
      net::detail::StartDetached([attempt = attempt_, addresses = addresses_] {
        net::TSocketHandle handle = net::ConnectAnyWithin(addresses, kServerConnectMs);
        {
          std::lock_guard<std::mutex> lock(attempt->mutex);
          attempt->handle = std::move(handle);
          attempt->finished = true;
        }
        --attemptsRunning;
      });
    }
  }
  return socket_ != nullptr;
}

bool TTcpLink::Write(const Bytes& frame) {
  if (!Ready()) return false;
  if (!net::SendAll(socket_->handle, frame.data(), frame.size(), kServerWriteMs)) {
    Drop();
    return false;
  }
  return true;
}

bool TTcpLink::ReceiveNow(std::size_t most, Bytes& into, std::size_t& got) {
  std::uint8_t buffer[kReplyChunk];
  const net::TReceive r = net::ReceiveNow(socket_->handle, buffer, std::min(most, sizeof buffer));
  if (r.closed) {
    // What came before the drop is no whole reply.
    Drop();
    return false;
  }
  into.insert(into.end(), buffer, buffer + r.count);
  got = r.count;
  return true;
}

bool TTcpLink::TakeWaitingInput(Bytes& into) {
  // Down: nothing waits, and the write that follows says so (and starts a reconnect).
  if (!socket_) return true;
  // What is there now and no more: bytes that keep coming meanwhile cannot hold the
  // drain. Nothing there is still looked at once, which finds a connection that ended.
  const std::size_t waiting = net::BytesWaiting(socket_->handle);
  const std::size_t most = std::min(std::max<std::size_t>(waiting, 1), kDrainLimitBytes);
  std::size_t taken = 0, got = 0;
  while (taken < most) {
    if (!ReceiveNow(most - taken, into, got)) return false;
    if (got == 0) break;
    taken += got;
  }
  if (waiting <= kDrainLimitBytes) return true;
  // More than any number of late replies could be: a peer that sends without end.
  ++floods_;
  Drop();
  return false;
}

bool TTcpLink::Read(std::size_t count, std::uint32_t timeoutMs, Bytes& into) {
  if (!socket_) return false;
  // The wait is the socket's, in real time, whatever clock times the back-off.
  IClock& realTime = SystemClock();
  const std::uint32_t start = realTime.TickCount();
  std::size_t total = 0;
  while (total < count) {
    const std::uint32_t elapsed = realTime.TickCount() - start;
    if (elapsed >= timeoutMs) break;
    if (!net::WaitReadable(socket_->handle, timeoutMs - elapsed)) continue;
    std::size_t got = 0;
    if (!ReceiveNow(count - total, into, got)) return false;
    total += got;
  }
  return true;
}

bool TTcpLink::ReadWaiting(std::size_t count, Bytes& into) {
  if (!socket_) return false;
  std::size_t total = 0, got = 0;
  while (total < count) {
    if (!ReceiveNow(count - total, into, got)) return false;
    if (got == 0) break;
    total += got;
  }
  return true;
}

}  // namespace nc
