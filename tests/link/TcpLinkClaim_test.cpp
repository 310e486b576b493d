// What the server link is pointed at, and the claim that keeps a second driver off a
// server: the operator's address text, the addresses it stands for, and one claim for
// every spelling of one server. No server is needed: a claim is taken before connecting.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "link/SocketApi.h"
#include "link/TcpLink.h"
#include "services/NamedLock.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace nc::test {
namespace {

struct EndpointCase {
  const char* address;
  const char* port;
  bool valid;
  const char* text;  // as the link names its server
};

TEST(ServerEndpoint, AddressAndPortAsTheOperatorWritesThem) {
  const std::string longest(253, 'a');
  const std::string tooLong(300, 'a');
  const EndpointCase cases[] = {
      {"192.168.0.20", "4001", true, "192.168.0.20:4001"},
      {"converter.local", "23", true, "converter.local:23"},
      {"::1", "4001", true, "[::1]:4001"},
      {"[::1]", "4001", true, "[::1]:4001"},
      {"fe80::1", "65535", true, "[fe80::1]:65535"},
      {"fe80::1%2", "4001", true, "[fe80::1%2]:4001"},
      {"10.0.0.1", "1", true, "10.0.0.1:1"},
      {"conv_01-b.site", "4001", true, "conv_01-b.site:4001"},
      {longest.c_str(), "4001", true, nullptr},
      {"", "4001", false, ""},
      {"[]", "4001", false, ""},
      {"two words", "4001", false, ""},
      {"server\\share", "4001", false, ""},
      {"a/b", "4001", false, ""},
      {"host\tname", "4001", false, ""},
      {tooLong.c_str(), "4001", false, ""},
      {"сервер", "4001", false, ""},
      {"10.0.0.1", "", false, ""},
      {"10.0.0.1", "0", false, ""},
      {"10.0.0.1", "65536", false, ""},
      {"10.0.0.1", "99999999999", false, ""},
      {"10.0.0.1", "-5", false, ""},
      {"10.0.0.1", "40 01", false, ""},
      {"10.0.0.1", "0x10", false, ""},
  };
  for (const EndpointCase& c : cases) {
    TServerEndpoint endpoint;
    EXPECT_EQ(ParseServerEndpoint(c.address, c.port, endpoint), c.valid) << c.address << " " << c.port;
    if (c.valid && c.text) {
      EXPECT_EQ(endpoint.Text(), c.text);
    }
  }
}

net::TAddressList Resolve(const std::string& host, std::uint16_t port) {
  return net::ResolveWithin(host, port, kServerConnectMs);
}

// Worked out by hand: the address's bytes and the port in hexadecimal.
TEST(ServerAddress, EverySpellingOfOneAddressHasOneKey) {
  struct Case {
    const char* host;
    const char* key;
  };
  const Case cases[] = {
      {"127.0.0.1", "4-7F000001-0FA1"},
      {"127.1", "4-7F000001-0FA1"},
      {"0x7f000001", "4-7F000001-0FA1"},
      {"::ffff:127.0.0.1", "4-7F000001-0FA1"},
      {"192.168.0.20", "4-C0A80014-0FA1"},
      {"::1", "6-00000000000000000000000000000001-00000000-0FA1"},
      {"fe80::1:2", "6-FE800000000000000000000000010002-00000000-0FA1"},
  };
  for (const Case& c : cases) {
    const net::TAddressList addresses = Resolve(c.host, 4001);
    ASSERT_EQ(addresses.size(), 1u) << c.host;
    EXPECT_EQ(net::AddressKey(addresses[0]), c.key) << c.host;
  }
  const net::TAddressList other = Resolve("127.0.0.1", 65535);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(net::AddressKey(other[0]), "4-7F000001-FFFF");
}

TEST(ServerAddress, ANameThatIsNoneHasNoAddress) { EXPECT_TRUE(Resolve("no-such-host.invalid", 4001).empty()); }

// A port nobody listens on; the claim does not connect.
constexpr std::uint16_t kPort = 47123;

// "Global\{guid}-server-" and the address's key, worked out by hand.
std::string ClaimName(const char* key) {
  return std::string("Global\\{46BC2451-DDCE-4465-BE22-9BA15EBBE14D}-server-") + key;
}

TEST(ServerClaim, EverySpellingOfTheClaimedServerIsRefused) {
  auto first = std::make_unique<TServerClaim>(Resolve("127.0.0.1", kPort));
  ASSERT_TRUE(first->Held());
  for (const char* spelling : {"localhost", "LOCALHOST", "127.1", "0x7f000001", "::ffff:127.0.0.1", "127.0.0.1"}) {
    const net::TAddressList addresses = Resolve(spelling, kPort);
    ASSERT_FALSE(addresses.empty()) << spelling;
    TServerClaim second(addresses);
    EXPECT_FALSE(second.Held()) << spelling;
  }
  // Another port is another server.
  EXPECT_TRUE(TServerClaim(Resolve("localhost", kPort + 1)).Held());
  first.reset();
  TServerClaim again(Resolve("localhost", kPort));
  EXPECT_TRUE(again.Held());
}

TEST(ServerClaim, ANameClaimsEveryAddressItStandsFor) {
  TServerClaim byName(Resolve("localhost", kPort));
  ASSERT_TRUE(byName.Held());
  EXPECT_FALSE(TServerClaim(Resolve("127.0.0.1", kPort)).Held());
}

// The claim's name is in the machine-wide namespace and is made of the address alone:
// the lock service finds it under the name worked out by hand, also for a spelling that
// no lock name could carry.
TEST(ServerClaim, TheLockIsNamedByTheAddressInTheGlobalNamespace) {
  char key[32];
  std::snprintf(key, sizeof key, "4-7F000001-%04X", unsigned(kPort));
  ASSERT_FALSE(NamedLockExists(ClaimName(key)));
  {
    TServerClaim claim(Resolve("0x7f000001", kPort));
    ASSERT_TRUE(claim.Held());
    EXPECT_TRUE(NamedLockExists(ClaimName(key)));
    // Not in the session's own namespace.
    EXPECT_FALSE(NamedLockExists(std::string(ClaimName(key)).substr(7)));
  }
  EXPECT_FALSE(NamedLockExists(ClaimName(key)));
}

// Whoever holds the name first, this process or another, keeps it: the claim then fails
// and takes nothing.
TEST(ServerClaim, ALockOfThatNameHeldElsewhereRefusesTheClaim) {
  char key[32];
  std::snprintf(key, sizeof key, "4-7F000001-%04X", unsigned(kPort + 2));
  ASSERT_TRUE(AcquireNamedLock(ClaimName(key)));
  EXPECT_FALSE(TServerClaim(Resolve("localhost", kPort + 2)).Held());
  ReleaseNamedLock(ClaimName(key));
  EXPECT_TRUE(TServerClaim(Resolve("localhost", kPort + 2)).Held());
}

#if defined(_WIN32)
// As when a user of another session made the name first: the claim may not open it.
TEST(ServerClaim, AGlobalNameThatMayNotBeOpenedCountsAsInUse) {
  char key[32];
  std::snprintf(key, sizeof key, "4-7F000001-%04X", unsigned(kPort + 3));
  const std::string name = ClaimName(key);
  const std::wstring wide(name.begin(), name.end());
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  alignas(8) unsigned char aclBuffer[64];
  auto* acl = reinterpret_cast<ACL*>(aclBuffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));  // no entry: nobody may open it
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  const HANDLE foreign = CreateMutexW(&attributes, FALSE, wide.c_str());
  ASSERT_NE(foreign, nullptr);
  const HANDLE opened = OpenMutexW(MUTEX_MODIFY_STATE, FALSE, wide.c_str());
  const DWORD error = GetLastError();
  if (opened != nullptr) {
    CloseHandle(opened);
    CloseHandle(foreign);
    GTEST_SKIP() << "this system does not check a mutex's access list";
  }
  ASSERT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(TServerClaim(Resolve("localhost", kPort + 3)).Held());
  CloseHandle(foreign);
  EXPECT_TRUE(TServerClaim(Resolve("localhost", kPort + 3)).Held());
}
#endif

TEST(ServerClaim, NoAddressNoClaim) { EXPECT_FALSE(TServerClaim(net::TAddressList{}).Held()); }

}  // namespace
}  // namespace nc::test
