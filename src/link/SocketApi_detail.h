// What each system's socket file provides to the shared part of the socket layer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "link/SocketApi.h"

namespace nc::net::detail {

// One resolved address, as the system's connect takes it.
struct TAddress {
  int family = 0;
  std::vector<unsigned char> bytes;  // the socket address structure
};
using TAddressList = std::vector<TAddress>;

bool SocketsReady();
void CloseSocket(std::intptr_t socket);
// The host as a literal IPv4 or IPv6 address; false when it is a name.
bool ResolveNumeric(const std::string& host, std::uint16_t port, TAddressList& out);
// The host looked up by name; may block as long as the system's resolver does.
void Resolve(const std::string& host, std::uint16_t port, TAddressList& out);
// Runs work on a thread nobody joins; the code it runs stays loaded until it ends.
void StartDetached(std::function<void()> work);
TSocketHandle ConnectOne(const TAddress& address, std::uint32_t timeoutMs);

}  // namespace nc::net::detail
