// What each system's socket file provides to the shared part of the socket layer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "link/SocketApi.h"

namespace nc::net::detail {

using TAddress = net::TAddress;
using TAddressList = net::TAddressList;

// How this system's resolver is asked: the getaddrinfo flags for a literal address and
// for a name, and the protocol of the hints (0: any).
struct TLookupHints {
  int numericFlags = 0;
  int nameFlags = 0;
  int protocol = 0;
};

bool SocketsReady();
void CloseSocket(std::intptr_t socket);
TLookupHints LookupHints();
// Runs work on a thread nobody joins; the code it runs stays loaded until it ends.
void StartDetached(std::function<void()> work);
TSocketHandle ConnectOne(const TAddress& address, std::uint32_t timeoutMs);

}  // namespace nc::net::detail
