// nc-sim-serial: the simulated line behind a serial port. It opens a pseudo-terminal,
// names its port by a symbolic link, and answers what is written there as the
// controllers of the scenario (NC5000_SIM) would, with the wire's timing at 9600 baud,
// so that a serial device server such as ser2net can stand in front of it.
//   nc-sim-serial LINK      prints "ready" once LINK names the port; ends on SIGTERM.
//   nc-sim-serial --free-port   prints a loopback TCP port that is free now.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SimLine.h"

namespace {

using nc::FT_DWORD;
using nc::FT_HANDLE;
using nc::FT_OK;
using nc::FT_LIST_NUMBER_ONLY;

constexpr std::uint8_t kFrameEnd = 0x40;

volatile std::sig_atomic_t g_stop = 0;
void Stop(int) { g_stop = 1; }

// The first NI-01 adapter of the scenario: the port's far side.
FT_HANDLE OpenAdapter() {
  const nc::D2xxFunctions& line = nc::sim::LineFunctions();
  FT_DWORD count = 0;
  line.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  for (FT_DWORD i = 0; i < count; ++i) {
    FT_HANDLE handle = nullptr;
    if (line.Open(static_cast<int>(i), &handle) == FT_OK) return handle;
  }
  return nullptr;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// A port the system hands out for the asking, given back at once for a server to take.
int PrintFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 2;
  std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  ::close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--free-port") return PrintFreePort();
  if (argc != 2) {
    std::fprintf(stderr, "usage: nc-sim-serial LINK\n");
    return 2;
  }
  const std::string link = argv[1];
  struct sigaction action {};
  action.sa_handler = Stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  nc::sim::Line().SetTiming(true);  // bytes take their wire time, answers their turn-round
  FT_HANDLE adapter = OpenAdapter();
  if (adapter == nullptr) {
    std::fprintf(stderr, "nc-sim-serial: the scenario has no adapter\n");
    return 2;
  }
  const nc::D2xxFunctions& line = nc::sim::LineFunctions();
  // A converter's serial port has each byte as it comes off the wire: the adapter's
  // shortest latency tick and the end byte as event character stand closest to that.
  // Reads return what is there after a short wait, so the relay stays responsive.
  line.SetLatencyTimer(adapter, 2);
  line.SetChars(adapter, kFrameEnd, 1, 0, 0);
  line.SetTimeouts(adapter, 2, 2);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::perror("nc-sim-serial: pseudo-terminal");
    return 2;
  }
  const std::string slaveName = ::ptsname(master);
  // The port's own side stays open here: otherwise each time the server closes it the
  // master would see a hang-up and lose what is queued.
  const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    std::perror("nc-sim-serial: the port's side");
    return 2;
  }
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::cfsetispeed(&raw, B9600);
  ::cfsetospeed(&raw, B9600);
  ::tcsetattr(slave, TCSANOW, &raw);
  ::unlink(link.c_str());
  if (::symlink(slaveName.c_str(), link.c_str()) != 0) {
    std::perror("nc-sim-serial: link");
    return 2;
  }
  std::printf("ready %s\n", slaveName.c_str());
  std::fflush(stdout);

  std::vector<std::uint8_t> buffer(256);
  std::vector<std::uint8_t> pending;  // the start of a frame whose end has not come
  while (!g_stop) {
    pollfd entry{master, POLLIN, 0};
    if (::poll(&entry, 1, 2) > 0 && (entry.revents & POLLIN)) {
      const ssize_t n = ::read(master, buffer.data(), buffer.size());
      if (n > 0) pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
      // The line answers frame by frame, however the port hands the bytes over: the end
      // byte closes a frame (no data or check byte can equal it).
      for (auto end = std::find(pending.begin(), pending.end(), kFrameEnd); end != pending.end();
           end = std::find(pending.begin(), pending.end(), kFrameEnd)) {
        std::vector<std::uint8_t> frame(pending.begin(), end + 1);
        pending.erase(pending.begin(), end + 1);
        FT_DWORD written = 0;
        line.Write(adapter, frame.data(), static_cast<FT_DWORD>(frame.size()), &written);
      }
    }
    // The line's answer goes out as its bytes reach the adapter.
    FT_DWORD waiting = 0;
    if (line.GetQueueStatus(adapter, &waiting) == FT_OK && waiting > 0) {
      std::vector<std::uint8_t> answer(waiting);
      FT_DWORD got = 0;
      line.Read(adapter, answer.data(), waiting, &got);
      WriteAll(master, answer.data(), got);
    }
  }
  ::unlink(link.c_str());
  line.Close(adapter);
  ::close(slave);
  ::close(master);
  return 0;
}
