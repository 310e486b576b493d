// The socket the server link connects: it reaches a listener on the loopback address
// and is not handed to programs the process starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "link/SocketApi.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// A listener on 127.0.0.1 with a port the system chose; connections wait in its backlog.
class Listener {
 public:
  Listener() {
#if defined(_WIN32)
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket_, 4) != 0) return;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
#if defined(_WIN32)
    ::closesocket(socket_);
#else
    ::close(socket_);
#endif
  }
  std::uint16_t Port() const { return port_; }
  // Takes the connection waiting and sends it those bytes; false when either fails.
  bool AcceptAndSend(const std::string& bytes) {
    const auto client = ::accept(socket_, nullptr, nullptr);
#if defined(_WIN32)
    if (client == INVALID_SOCKET) return false;
    const bool sent = ::send(client, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
    ::closesocket(client);
#else
    if (client < 0) return false;
    const bool sent = ::send(client, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    ::close(client);
#endif
    return sent;
  }

 private:
#if defined(_WIN32)
  SOCKET socket_ = INVALID_SOCKET;
#else
  int socket_ = -1;
#endif
  std::uint16_t port_ = 0;
};

bool Inherited(const nc::net::TSocketHandle& socket) {
#if defined(_WIN32)
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(socket.Get()), &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  const int flags = ::fcntl(static_cast<int>(socket.Get()), F_GETFD);
  EXPECT_GE(flags, 0);
  return (flags & FD_CLOEXEC) == 0;
#endif
}

TEST(ServerSocket, IsNotInheritedByProgramsTheProcessStarts) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  const nc::net::TSocketHandle byName = nc::net::ConnectWithin("127.0.0.1", listener.Port(), 2000);
  ASSERT_TRUE(byName.Valid());
  EXPECT_FALSE(Inherited(byName));
  const nc::net::TSocketHandle byAddress =
      nc::net::ConnectAnyWithin(nc::net::ResolveWithin("localhost", listener.Port(), 2000), 2000);
  ASSERT_TRUE(byAddress.Valid());
  EXPECT_FALSE(Inherited(byAddress));
}

// The drain before a frame takes what is there when it begins, as the system counts it.
TEST(ServerSocket, TellsHowManyBytesAreThereToBeReceived) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  const nc::net::TSocketHandle socket = nc::net::ConnectWithin("127.0.0.1", listener.Port(), 2000);
  ASSERT_TRUE(socket.Valid());
  EXPECT_EQ(nc::net::BytesWaiting(socket), 0u);
  ASSERT_TRUE(listener.AcceptAndSend(std::string(300, 'x')));
  // On the loopback the bytes are there as soon as they are readable; a few looks at most.
  for (int i = 0; i < 100 && nc::net::BytesWaiting(socket) < 300; ++i) nc::net::WaitReadable(socket, 20);
  EXPECT_EQ(nc::net::BytesWaiting(socket), 300u);
  std::uint8_t buffer[100];
  EXPECT_EQ(nc::net::ReceiveNow(socket, buffer, sizeof buffer).count, 100u);
  EXPECT_EQ(nc::net::BytesWaiting(socket), 200u);
}

}  // namespace
