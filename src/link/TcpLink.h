// The line through a serial device server: an RS-485 converter that hands the bytes of
// one TCP connection to the line and back (raw mode, as ser2net and the industrial
// converters offer it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "automation/DateTime.h"
#include "link/LineLink.h"
#include "link/SocketApi.h"

namespace nc {

struct TServerEndpoint {
  std::string Host;  // a name, an IPv4 address or an IPv6 address without brackets
  std::uint16_t Port = 0;
  // "host:port", IPv6 addresses in brackets.
  std::string Text() const;
};

// The address and port parameters as the operator wrote them: blanks and tabs around
// either are passed over, "[::1]" is taken as "::1". False when the host is empty,
// longer than a host name can be (253 characters) or holds anything but the letters,
// digits and ".-_:%" of host names and IP addresses, or the port is no number 1..65535.
bool ParseServerEndpoint(const std::string& address, const std::string& port, TServerEndpoint& out);

// Name resolution and connecting together, bounded.
constexpr std::uint32_t kServerConnectMs = 3000;
// The converter's own turn-round and the network's round trip, added to the line's
// reply time: four times the smoothed round trip measured on the link, within these.
constexpr std::uint32_t kServerReplyAllowanceMs = 40;
constexpr std::uint32_t kMostServerReplyAllowanceMs = 1000;

// The reply allowance of a link over a network whose round trip is not known beforehand
// (a VPN, a radio link): smoothed as TCP smooths its own (7/8 old, 1/8 new). Until the
// first reply it is the most, so that the first replies of a slow network are waited
// for rather than found late.
class TRoundTripAllowance {
 public:
  void Sample(std::uint32_t roundTripMs);
  std::uint32_t AllowanceMs() const;
  // The connection's set-up took one network round trip: before any reply has been
  // timed, a short wait for a first byte takes four of those (within the bounds).
  void NoteConnectTime(std::uint32_t connectMs);
  std::uint32_t FirstByteAllowanceMs() const;

 private:
  bool sampled_ = false;
  bool connectTimed_ = false;
  std::uint32_t connectMs_ = 0;
  std::uint32_t smoothedEighths_ = 0;  // the smoothed round trip, in eighths of a ms
};

// Reconnection after a drop: 1, 2, 4 ... 30 s between attempts.
constexpr std::uint32_t kFirstReconnectMs = 1000;
constexpr std::uint32_t kLastReconnectMs = 30000;
// A write that the peer does not take within this is a drop.
constexpr std::uint32_t kServerWriteMs = 1000;

// One driver object's claim on a server and port, against every other driver object of
// this process and of the others: a server may drop its client for a second one, so two
// would take turns losing the line. The claim is on the addresses the server's name
// stands for, so that every spelling of one server is one claim; on Windows it is seen
// by every session of the machine.
class TServerClaim {
 public:
  explicit TServerClaim(const net::TAddressList& addresses);
  ~TServerClaim();
  TServerClaim(const TServerClaim&) = delete;
  TServerClaim& operator=(const TServerClaim&) = delete;
  // False when another holds any of the addresses (or the system refuses the claim).
  bool Held() const { return held_; }

 private:
  std::vector<std::string> names_;
  bool held_ = false;
};

class TTcpLink final : public ILineLink {
 public:
  // Resolves the server and connects at once, within kServerConnectMs together;
  // Connected() says whether that worked. clock times the back-off.
  explicit TTcpLink(TServerEndpoint endpoint, IClock& clock = SystemClock());
  // Connects at once to the first of the addresses that answers within connectMs. Every
  // later connection goes to these addresses too, those that were claimed.
  TTcpLink(TServerEndpoint endpoint, net::TAddressList addresses, std::uint32_t connectMs,
           IClock& clock = SystemClock());
  ~TTcpLink() override;
  TTcpLink(const TTcpLink&) = delete;
  TTcpLink& operator=(const TTcpLink&) = delete;

  bool Connected() const;
  // Connections made since the link was created, the first one included.
  std::uint32_t Connections() const { return connections_; }
  // Connections tried, the first one included.
  std::uint32_t Attempts() const { return attempts_; }
  const TServerEndpoint& Endpoint() const { return endpoint_; }

  // ILineLink. While the connection is down a write fails at once; Ready (a write calls
  // it) starts a connect attempt in the background when the back-off allows one, and
  // takes the connection it made.
  bool Ready() override;
  // A connect attempt runs in the background.
  bool Reconnecting() const { return attempt_ != nullptr; }
  // Attempts of every link of the process whose threads still run (a link that went
  // does not wait for its own).
  static std::uint32_t AttemptsRunning();
  bool Write(const Bytes& frame) override;
  // A server that sends more than kDrainLimitBytes unasked is dropped: it would hold
  // the line for as long as it sends.
  bool TakeWaitingInput(Bytes& into) override;
  bool Read(std::size_t count, std::uint32_t timeoutMs, Bytes& into) override;
  bool ReadWaiting(std::size_t count, Bytes& into) override;
  std::uint32_t ReplyAllowanceMs() const override { return allowance_.AllowanceMs(); }
  void NoteRoundTrip(std::uint32_t milliseconds) override { allowance_.Sample(milliseconds); }
  std::uint32_t FirstByteAllowanceMs() const override { return allowance_.FirstByteAllowanceMs(); }
  // Connections dropped because the server sent without end.
  std::uint32_t Floods() const { return floods_; }

 private:
  struct Socket;
  struct Attempt;
  bool Connect(std::uint32_t timeoutMs);
  // Takes the outcome of the background attempt once it has one.
  void CollectAttempt();
  void Drop();
  // Appends up to most bytes that are there now (got: how many); false, and the
  // connection dropped, when it has ended.
  bool ReceiveNow(std::size_t most, Bytes& into, std::size_t& got);

  TServerEndpoint endpoint_;
  net::TAddressList addresses_;
  IClock& clock_;
  std::unique_ptr<Socket> socket_;
  // Shared with its thread, which may outlive the link: a link that goes (Disable) does
  // not wait for an attempt, whose connection then closes on its own.
  std::shared_ptr<Attempt> attempt_;
  std::uint32_t connections_ = 0;
  std::uint32_t attempts_ = 0;
  std::uint32_t lastAttempt_ = 0;
  std::uint32_t backoffMs_ = kFirstReconnectMs;
  // Kept across reconnections: the way to the same server is the same network.
  TRoundTripAllowance allowance_;
  std::uint32_t floods_ = 0;
};

enum class TServerOpening { Opened, Unknown, InUse, Unreachable };

// The server's name resolved, its addresses claimed and a connection made, within
// kServerConnectMs together: Opened with claim and link set; Unknown when the name
// stands for no address, InUse when another holds the claim, Unreachable when no
// address answers.
TServerOpening OpenServer(const TServerEndpoint& endpoint, IClock& clock, std::unique_ptr<TServerClaim>& claim,
                          std::unique_ptr<TTcpLink>& link);

}  // namespace nc
