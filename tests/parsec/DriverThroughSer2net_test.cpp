// The line through a real serial device server: ser2net in raw TCP mode in front of the
// simulated controllers on a pseudo-terminal, with the wire's timing. Run by
// with-ser2net.sh, which says where the server is (NC_TCP_SERVER), how it was configured
// (NC_SER2NET_CONFIG, to start it again) and where the line logs the frames it got
// (NC_SIM_FRAMES).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "DriverFixture.h"
#include "link/SocketApi.h"
#include "link/TcpLink.h"

extern char** environ;

namespace nc::test {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TServerEndpoint Server() {
  const std::string text = Env("NC_TCP_SERVER");
  const auto colon = text.rfind(':');
  TServerEndpoint endpoint;
  EXPECT_TRUE(colon != std::string::npos &&
              ParseServerEndpoint(text.substr(0, colon), text.substr(colon + 1), endpoint))
      << "NC_TCP_SERVER=" << text;
  return endpoint;
}

std::string FramesLogged() {
  std::ifstream in(Env("NC_SIM_FRAMES"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A ser2net of this test's own, on the same configuration as the first.
class Ser2net {
 public:
  Ser2net() {
    const std::string config = Env("NC_SER2NET_CONFIG");
    const char* argv[] = {"ser2net", "-n", "-c", config.c_str(), nullptr};
    if (posix_spawnp(&pid_, "ser2net", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = 0;
  }
  ~Ser2net() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

// The server that with-ser2net.sh started, ended as when its box loses power.
void StopFirstServer() {
  const pid_t pid = static_cast<pid_t>(std::stol(Env("NC_SER2NET_PID")));
  kill(pid, SIGKILL);
  // Not this process's child: wait until the port is free again.
  for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(Ser2net, EveryCommandReachesTheControllersThroughTheServer) {
  T485Protocol line;
  auto link = std::make_unique<TTcpLink>(Server());
  ASSERT_TRUE(link->Connected());
  line.Open(std::move(link));
  const TDateTime noon = EncodeDateTime(2026, 12, 13, 12, 0, 0);
  EXPECT_TRUE(line.ResetCards(5));
  EXPECT_TRUE(line.ResetHolidays(5));
  EXPECT_TRUE(line.ResetTimeProfiles(5));
  EXPECT_TRUE(line.UploadCard(5, 0x00ABCDEF, 1, 2, 3));
  EXPECT_TRUE(line.UploadTimeProfile(5, 1, 0x7F, 0.25, 0.5, 0.5, 0.75));
  EXPECT_TRUE(line.UploadHoliday(5, EncodeDateTime(2026, 12, 31, 0, 0, 0)));
  EXPECT_TRUE(line.SetMode(5, 1));
  EXPECT_TRUE(line.SetDateTime(kBroadcastAddress, noon));
  TCtrlStatusBytes status;
  EXPECT_TRUE(line.ReadStatus(5, status));
  EXPECT_EQ(status.Address, 5);
  EXPECT_TRUE(line.WriteConfiguration(5, std::string(12, '\x80')));
  EXPECT_TRUE(line.RequestConfiguration(5));
  // What the line got, in the order sent: start byte, 0x85 for controller 5 (0xFF for
  // all), and the command.
  const std::string frames = FramesLogged();
  std::size_t at = 0;
  for (const char* head : {"2A 85 6A", "2A 85 6C", "2A 85 6D", "2A 85 83", "2A 85 85", "2A 85 86", "2A 85 E7",
                           "2A FF C2", "2A 85 A0", "2A 85 84", "2A 85 EF"}) {
    at = frames.find(head, at);
    EXPECT_NE(at, std::string::npos) << head << " missing or out of order in\n" << frames;
    if (at == std::string::npos) break;
  }
}

TEST(Ser2net, TheCommandLineToolWorksThroughTheServer) {
  struct Case {
    const char* operation;
    const char* begins;  // the output's beginning
  };
  // The scan lists controller 5 alone (the only one there, its status word 0) and asks
  // up to the last address, 126.
  const Case cases[] = {
      {"status 5", "controller 5: status read\n"},
      {"scan", "controller 5: bit 2 or 3 clear, bit 12 clear, bit 13 clear\n1 controller answered at addresses 0 to 126\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const std::string command = std::string(NC_PARSEC_LINE_PATH) + " --tcp " + Env("NC_TCP_SERVER") + " " + c.operation;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output.rfind(c.begins, 0), 0u) << output;
  }
  EXPECT_NE(FramesLogged().find("2A FE A0 37 34 40"), std::string::npos);
}

class Ser2netDriverTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseRealLineTime();
  }
  std::vector<std::string> AnnouncedCards() const {
    std::vector<std::string> cards;
    for (const auto& call : manager->calls)
      if (call.method == "DataEvent") cards.push_back(call.args[3].Array().At(1).ToText());
    return cards;
  }
  // Passes with half a second of the driver's time between them, until that many
  // events are announced or the passes run out.
  void PassUntil(std::size_t announced, int passes) {
    for (int i = 0; i < passes && AnnouncedCards().size() < announced; ++i) {
      clock.ticks += 500;
      ASSERT_TRUE(Pass());
      // The link comes back in the background, in real time.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST_F(Ser2netDriverTest, PollingGoesOnWhenTheServerRestartsAndNoEventComesTwice) {
  const TServerEndpoint server = Server();
  InitAndOpen();
  SetSetting("InterfaceType", Variant(1));
  SetSetting("IPAddress", Variant(server.Host));
  SetSetting("IPPort", Variant(std::to_string(server.Port)));
  ASSERT_EQ(Enable("5"), 0) << lastError;
  // A pass drains the backlog for half a second of wire time: some, not all of it.
  PassUntil(1, 20);
  const std::size_t first = AnnouncedCards().size();
  ASSERT_GE(first, 1u);
  ASSERT_LT(first, 30u);

  StopFirstServer();
  for (int i = 0; i < 5; ++i) {
    clock.ticks += 500;
    ASSERT_TRUE(Pass());  // polling goes on, for nothing
  }
  const std::size_t beforeRestart = AnnouncedCards().size();
  EXPECT_EQ(beforeRestart, first);
  Ser2net restarted;
  ASSERT_TRUE(restarted.Started());
  // The driver's passes are quicker than a server starting: wait until it listens.
  bool listening = false;
  for (int i = 0; i < 100 && !listening; ++i) {
    listening = net::ConnectWithin(server.Host, server.Port, 100).Valid();
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listening);
  PassUntil(30, 400);
  // Every event once and in order; at most the one in flight at the drop is lost.
  const std::vector<std::string> cards = AnnouncedCards();
  std::vector<std::string> all;
  for (int n = 1; n <= 30; ++n) {
    char card[9];
    std::snprintf(card, sizeof card, "%08d", n);
    all.push_back(card);
  }
  std::size_t next = 0;
  int skipped = 0;
  for (const std::string& card : cards) {
    while (next < all.size() && all[next] != card) {
      ++next;
      ++skipped;
    }
    ASSERT_LT(next, all.size()) << card << " twice or out of order";
    ++next;
  }
  EXPECT_LE(skipped + static_cast<int>(all.size() - next), 1);
  EXPECT_GE(cards.size(), 29u);
  CodeOf("Disable", Variant());
}

}  // namespace
}  // namespace nc::test
