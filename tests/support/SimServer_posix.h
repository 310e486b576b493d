// A serial device server in the test's own process: it accepts one client at a time on
// a loopback port and hands the client's bytes to the simulated line through the same
// D2XX calls the driver makes, and the line's answers back, as a raw-mode converter
// passes bytes between its TCP port and its RS-485 port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SimLine.h"

namespace nc::test {

class SimServer {
 public:
  // Relay: as a converter does; Mute: takes frames, answers nothing; ByteByByte: each
  // byte of an answer 5 ms after the one before; Garbage: answers every frame with
  // bytes that are no reply; Flood: from the first frame on, sends bytes that are no
  // reply as fast as the client takes them (kFloodBytes at most, so that a client that
  // takes them all still comes to an end).
  enum class Behaviour { Relay, Mute, ByteByByte, Garbage, Flood };
  static constexpr std::size_t kFloodBytes = std::size_t{64} << 20;

  // Listens on the loopback address of that family and talks to the line through the
  // adapter of that serial number; the line must be shaped already.
  explicit SimServer(int family = AF_INET, const std::string& serial = "TCP00001") : family_(family) {
    listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("no socket");
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0) {
      ::close(listener_);
      throw std::runtime_error("cannot listen on the loopback address");
    }
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    std::string s = serial;
    if (sim::LineFunctions().OpenEx(&s[0], FT_OPEN_BY_SERIAL_NUMBER, &line_) != FT_OK)
      throw std::runtime_error("the line has no adapter " + serial);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SimServer() {
    stopping_ = true;
    thread_.join();
    CloseClient();
    ::close(listener_);
    sim::LineFunctions().Close(line_);
  }
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  std::uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_; }
  // The connection count once the server has taken up those made so far: a client's
  // connect completes before the server has accepted it.
  int AcceptedSettled() const {
    for (int i = 0; i < 50; ++i) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 0) == 0) break;  // nobody waits in the backlog
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return accepted_;
  }
  void SetBehaviour(Behaviour behaviour) { behaviour_ = behaviour; }
  // Every answer this much later than the line gives it (a slow network), in order.
  void SetReplyDelay(std::chrono::milliseconds delay) { replyDelayMs_ = static_cast<int>(delay.count()); }
  // The next answer only that much later; those after it as before.
  void DelayNextReply(std::chrono::milliseconds delay) { nextReplyDelayMs_ = static_cast<int>(delay.count()); }
  // Bytes of the flood the client has taken so far.
  std::size_t Flooded() const { return flooded_; }
  // Bytes the next client finds waiting before it has sent anything.
  void SendOnConnect(const sim::Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    greeting_ = bytes;
  }
  // The connection ends as when the converter restarts, closed by the time this
  // returns; the next client is served.
  void DropClient() {
    const int before = drops_;
    dropRequested_ = true;
    while (drops_ == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  void CloseClient() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }
  void Serve() {
    while (!stopping_) {
      if (dropRequested_.exchange(false)) {
        CloseClient();
        ++drops_;
      }
      SendDue();
      if (Flooding()) Flood();
      pollfd entries[2] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}};
      if (::poll(entries, client_ >= 0 ? 2 : 1, Flooding() ? 0 : NextWaitMs()) <= 0) continue;
      if (entries[0].revents & POLLIN) Accept();
      if (client_ >= 0 && (entries[1].revents & (POLLIN | POLLHUP | POLLERR))) Relay();
    }
  }
  using Clock = std::chrono::steady_clock;
  // Answers held back by a delay, in the order they are due.
  struct Held {
    Clock::time_point due;
    sim::Bytes bytes;
  };
  void SendDue() {
    while (!held_.empty() && held_.front().due <= Clock::now()) {
      if (client_ >= 0) ::send(client_, held_.front().bytes.data(), held_.front().bytes.size(), MSG_NOSIGNAL);
      held_.pop_front();
    }
  }
  int NextWaitMs() const {
    if (held_.empty()) return 10;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(held_.front().due - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(10, left)));
  }
  bool Flooding() const { return floodStarted_ && client_ >= 0 && behaviour_ == Behaviour::Flood && flooded_ < kFloodBytes; }
  void Flood() {
    static const std::vector<std::uint8_t> noise(16384, 0x55);
    const ssize_t n = ::send(client_, noise.data(), noise.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) flooded_ += static_cast<std::size_t>(n);
  }
  void Accept() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    CloseClient();  // a converter serves the newest client
    held_.clear();
    floodStarted_ = false;
    client_ = client;
    ++accepted_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!greeting_.empty()) ::send(client_, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    greeting_.clear();
  }
  void Relay() {
    std::uint8_t buffer[256];
    const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      CloseClient();
      return;
    }
    if (behaviour_ == Behaviour::Mute) return;
    if (behaviour_ == Behaviour::Flood) {
      floodStarted_ = true;
      return;
    }
    if (behaviour_ == Behaviour::Garbage) {
      const std::uint8_t noise[] = {0x2A, 0x85, 0xA0, 0x13, 0x37, 0x00, 0xFF, 0x40, 0x2A, 0x40};
      ::send(client_, noise, sizeof noise, MSG_NOSIGNAL);
      return;
    }
    FT_DWORD written = 0;
    sim::LineFunctions().Write(line_, buffer, static_cast<FT_DWORD>(n), &written);
    FT_DWORD waiting = 0;
    sim::LineFunctions().GetQueueStatus(line_, &waiting);
    if (waiting == 0) return;
    sim::Bytes answer(waiting);
    FT_DWORD got = 0;
    sim::LineFunctions().Read(line_, answer.data(), waiting, &got);
    answer.resize(got);
    const int delayMs = nextReplyDelayMs_.exchange(-1);
    if (delayMs >= 0 || replyDelayMs_ > 0) {
      held_.push_back({Clock::now() + std::chrono::milliseconds(delayMs >= 0 ? delayMs : replyDelayMs_.load()), answer});
      // Never before an answer held back ahead of it.
      if (held_.size() > 1 && held_.back().due < held_[held_.size() - 2].due) held_.back().due = held_[held_.size() - 2].due;
      SendDue();
      return;
    }
    if (behaviour_ == Behaviour::ByteByByte) {
      for (std::uint8_t byte : answer) {
        ::send(client_, &byte, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else {
      ::send(client_, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  int family_;
  int listener_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
  FT_HANDLE line_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> dropRequested_{false};
  std::atomic<Behaviour> behaviour_{Behaviour::Relay};
  std::atomic<int> accepted_{0};
  std::atomic<int> drops_{0};
  std::mutex mutex_;
  sim::Bytes greeting_;
  std::atomic<int> replyDelayMs_{0};
  std::atomic<int> nextReplyDelayMs_{-1};
  std::deque<Held> held_;  // the server thread's
  bool floodStarted_ = false;
  std::atomic<std::size_t> flooded_{0};
};

// A server whose connect hangs: its one-place queue of connections is full, so a new
// one's opening is never answered (until the connect's own time-out).
class HangingServer {
 public:
  explicit HangingServer(std::uint16_t port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    listen(listener_, 0);
    socklen_t size = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~HangingServer() {
    close(filler_);
    close(listener_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  int listener_ = -1, filler_ = -1;
  std::uint16_t port_ = 0;
};


}  // namespace nc::test
