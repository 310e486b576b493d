#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <functional>
#include <memory>

#include "automation/WinOwners_win32.h"
#include "link/SocketApi_detail.h"

namespace nc::net {

namespace {

SOCKET Sock(const TSocketHandle& socket) { return static_cast<SOCKET>(socket.Get()); }

// The wait's outcome: ready (or failed, which the next call reports), or time-out.
bool SelectFor(SOCKET socket, bool forWriting, std::uint32_t timeoutMs) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
  const int result = ::select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed, &wait);
  return result > 0;
}

// The work and the hold on this module, handed to the thread that runs it.
using DetachedJob = std::pair<std::function<void()>, HMODULE>;

DWORD WINAPI RunDetached(void* parameter) {
  std::unique_ptr<DetachedJob> job(static_cast<DetachedJob*>(parameter));
  try {
    job->first();
  } catch (...) {
  }
  const HMODULE module = job->second;
  job.reset();
  // The module is let go of only by the thread's last instruction, which is not in it.
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

namespace detail {

bool SocketsReady() {
  // Started once for the process; Winsock is let go of when the process ends.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

void CloseSocket(std::intptr_t socket) { ::closesocket(static_cast<SOCKET>(socket)); }

// Winsock is asked for TCP addresses by the protocol hint as well.
TLookupHints LookupHints() { return {AI_NUMERICHOST, 0, IPPROTO_TCP}; }

void StartDetached(std::function<void()> work) {
  // The thread holds this module: a host that unloads the driver meanwhile must not
  // pull the code from under it.
  win::unique_hmodule module;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunDetached),
                          module.put()))
    return;
  auto job = std::make_unique<DetachedJob>(std::move(work), module.get());
  const win::unique_handle thread(CreateThread(nullptr, 0, &RunDetached, job.get(), 0, nullptr));
  if (!thread) return;
  // The thread has the job and the module's hold now.
  job.release();
  module.release();
}

TSocketHandle ConnectOne(const TAddress& address, std::uint32_t timeoutMs) {
  // Not inherited: a program the host starts must not hold the converter's connection
  // open past the driver. Systems before Windows 7 SP1 refuse the flag; the handle is
  // then made so afterwards.
  SOCKET s = ::WSASocketW(address.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    s = ::WSASocketW(address.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET && !SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
      ::closesocket(s);
      return {};
    }
  }
  if (s == INVALID_SOCKET) return {};
  TSocketHandle socket(static_cast<std::intptr_t>(s));
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return {};
  const auto* target = reinterpret_cast<const sockaddr*>(address.bytes.data());
  if (::connect(s, target, static_cast<int>(address.bytes.size())) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return {};
    if (!SelectFor(s, true, timeoutMs)) return {};
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0)
      return {};
  }
  const BOOL on = TRUE;
  // Each frame goes out as it is written; a dead converter is found even when idle.
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  return socket;
}

}  // namespace detail

bool SendAll(const TSocketHandle& socket, const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  std::size_t sent = 0;
  while (sent < size) {
    const int n = ::send(Sock(socket), reinterpret_cast<const char*>(data + sent), static_cast<int>(size - sent), 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && SelectFor(Sock(socket), true, timeoutMs)) continue;
    return false;
  }
  return true;
}

TReceive ReceiveNow(const TSocketHandle& socket, std::uint8_t* buffer, std::size_t size) {
  TReceive result;
  const int n = ::recv(Sock(socket), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
  if (n > 0)
    result.count = static_cast<std::size_t>(n);
  else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
    result.closed = true;
  return result;
}

std::size_t BytesWaiting(const TSocketHandle& socket) {
  u_long count = 0;
  if (::ioctlsocket(Sock(socket), FIONREAD, &count) != 0) return 0;
  return static_cast<std::size_t>(count);
}

bool WaitReadable(const TSocketHandle& socket, std::uint32_t timeoutMs) {
  return SelectFor(Sock(socket), false, timeoutMs);
}

}  // namespace nc::net
