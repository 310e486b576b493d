/*
 * POSIX side of the socket layer: TCP sockets are opened non-blocking, so the connect, the send
 * and the readable wait each bound their waiting with poll and the given time-out, and the receive
 * only takes what is there now. Calls that poll interrupts (EINTR) are retried.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "link/SocketApi_detail.h"

namespace nc::net {

namespace {

int Fd(const TSocketHandle& socket) { return static_cast<int>(socket.Get()); }

// The wait's outcome: ready, time-out, or the connection's end.
int PollFor(int fd, short events, std::uint32_t timeoutMs) {
  pollfd entry{fd, events, 0};
  int result;
  do {
    result = ::poll(&entry, 1, static_cast<int>(timeoutMs));
  } while (result < 0 && errno == EINTR);
  // Zero is the time-out and a negative value an error; callers take both as not ready.
  if (result <= 0) return result;
  // A hang-up or error counts as ready, so the following send, recv or getsockopt reports it.
  return (entry.revents & (events | POLLHUP | POLLERR)) ? 1 : 0;
}

}  // namespace

namespace detail {

bool SocketsReady() { return true; }
void CloseSocket(std::intptr_t socket) { ::close(static_cast<int>(socket)); }

// A literal address or a name; the port is always a number, and a name gives only the
// families this host has an address of.
TLookupHints LookupHints() { return {AI_NUMERICHOST | AI_NUMERICSERV, AI_NUMERICSERV | AI_ADDRCONFIG, 0}; }

void StartDetached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

TSocketHandle ConnectOne(const TAddress& address, std::uint32_t timeoutMs) {
  // Non-blocking, so connect returns EINPROGRESS and the wait is bounded by the poll below;
  // CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return {};
  TSocketHandle socket(fd);
  const auto* target = reinterpret_cast<const sockaddr*>(address.bytes.data());
  if (::connect(fd, target, static_cast<socklen_t>(address.bytes.size())) != 0) {
    if (errno != EINPROGRESS) return {};
    if (PollFor(fd, POLLOUT, timeoutMs) <= 0) return {};
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection also becomes writable; SO_ERROR tells it apart.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  }
  const int on = 1;
  // Each frame goes out as it is written; a dead converter is found even when idle.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  return socket;
}

}  // namespace detail

bool SendAll(const TSocketHandle& socket, const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  std::size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL: a closed peer gives an error here instead of SIGPIPE.
    const ssize_t n = ::send(Fd(socket), data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The time-out applies to each wait for room, not to the whole send; a send that returns 0
    // ends in false.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && PollFor(Fd(socket), POLLOUT, timeoutMs) > 0) continue;
    return false;
  }
  return true;
}

TReceive ReceiveNow(const TSocketHandle& socket, std::uint8_t* buffer, std::size_t size) {
  TReceive result;
  for (;;) {
    // Never blocks: nothing there leaves count 0 and closed false.
    const ssize_t n = ::recv(Fd(socket), buffer, size, MSG_DONTWAIT);
    if (n > 0) {
      result.count = static_cast<std::size_t>(n);
    } else if (n == 0) {
      result.closed = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      result.closed = true;
    }
    return result;
  }
}

std::size_t BytesWaiting(const TSocketHandle& socket) {
  int count = 0;
  // A failing or negative count is taken as nothing waiting.
  if (::ioctl(Fd(socket), FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

bool WaitReadable(const TSocketHandle& socket, std::uint32_t timeoutMs) {
  return PollFor(Fd(socket), POLLIN, timeoutMs) > 0;
}

}  // namespace nc::net
