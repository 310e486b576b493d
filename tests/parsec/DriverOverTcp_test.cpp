// The driver with its line behind a serial device server (InterfaceType 1): connecting,
// polling, a drop while polling, and the refusals an operator must be able to tell apart.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "DriverFixture.h"
#include "link/TcpLink.h"
#include "support/SimServer_posix.h"

namespace nc::test {
namespace {

class DriverTcpTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseRealLineTime();
    std::string error;
    ASSERT_TRUE(sim::Line().LoadScenario(
        "adapter TCP00001\n"
        "controller 5\n"
        "event 5 2 03-24 14:01:00 0012AB34\n"
        "event 5 2 03-24 14:02:00 0012AB35\n"
        "event 5 2 03-24 14:03:00 0012AB36\n",
        error))
        << error;
  }
  void PointAt(const std::string& address, const std::string& port) {
    SetSetting("InterfaceType", Variant(1));
    SetSetting("IPAddress", Variant(address));
    SetSetting("IPPort", Variant(port));
  }
  // The card texts of the DataEvents announced so far, in order.
  std::vector<std::string> AnnouncedCards() const {
    std::vector<std::string> cards;
    for (const auto& call : manager->calls)
      if (call.method == "DataEvent") cards.push_back(call.args[3].Array().At(1).ToText());
    return cards;
  }
};

TEST_F(DriverTcpTest, EnableThroughAServerPollsAndAnnouncesWithoutTheUsbLibrary) {
  SimServer server;
  InitAndOpen();
  PointAt("127.0.0.1", std::to_string(server.Port()));
  ASSERT_EQ(Enable("5|Вход|1|0"), 0) << lastError;
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(driver->Polling());
  ASSERT_TRUE(Pass());
  // The controller's backlog, in one pass.
  EXPECT_EQ(AnnouncedCards(), (std::vector<std::string>{"0012AB34", "0012AB35", "0012AB36"}));
  EXPECT_EQ(server.AcceptedSettled(), 1);
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  EXPECT_EQ(unloads, 0);
}

TEST_F(DriverTcpTest, AServerThatCannotBeReachedIsNamedInTheError) {
  const std::uint16_t closedPort = [] {
    SimServer gone;  // a port that was just free, and is closed again
    return gone.Port();
  }();
  InitAndOpen();
  PointAt("127.0.0.1", std::to_string(closedPort));
  EXPECT_EQ(Enable("5"), 11507);
  EXPECT_EQ(lastError, "Нет связи с сервером 127.0.0.1:" + std::to_string(closedPort));
  EXPECT_FALSE(driver->Polling());
}

// "CheckHealth" names the server as the other texts do: unreachable before Enable, the
// line's sentence while it answers, and the link's own code while it is down.
TEST_F(DriverTcpTest, CheckHealthNamesTheServerAndAnswersTheLinksCodeWhileItIsDown) {
  const auto health = [this](std::string& text) {
    Variant out;
    const bool ok = Call("CheckHealth", Variant(), out);
    text = out.Array().At(ok ? 0 : 1).ToText();
    return ok ? 0 : out.Array().At(0).ToInt32();
  };
  const std::uint16_t closedPort = [] {
    SimServer gone;
    return gone.Port();
  }();
  InitAndOpen();
  SetSetting("ControllersList", Variant("5|Вход|1|0"));
  std::string text;
  PointAt("127.0.0.1", std::to_string(closedPort));
  EXPECT_EQ(health(text), 11507);
  EXPECT_EQ(text, "Нет связи с сервером 127.0.0.1:" + std::to_string(closedPort));

  auto server = std::make_unique<SimServer>();
  const std::string serverText = "127.0.0.1:" + std::to_string(server->Port());
  PointAt("127.0.0.1", std::to_string(server->Port()));
  EXPECT_EQ(health(text), 0) << text;  // not enabled: the check's own connection
  EXPECT_EQ(text, "Сервер " + serverText + ": отвечает 1 из 1 контроллера");
  ASSERT_EQ(Enable("5|Вход|1|0"), 0) << lastError;
  ASSERT_TRUE(Pass());
  EXPECT_EQ(health(text), 0) << text;
  EXPECT_EQ(text, "Сервер " + serverText + ": отвечает 1 из 1 контроллера");
  server.reset();
  ASSERT_TRUE(Pass());  // finds the drop
  EXPECT_EQ(health(text), 11507);
  EXPECT_EQ(text, "Нет связи с сервером " + serverText);
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
}

TEST_F(DriverTcpTest, AnAddressOrPortThatIsNoneIsRefusedBeforeAnyConnection) {
  InitAndOpen();
  const std::pair<const char*, const char*> cases[] = {
      {"", "4001"}, {"127.0.0.1", ""}, {"127.0.0.1", "0"}, {"127.0.0.1", "70000"}, {"127.0.0.1", "port"}, {"a b", "1"},
      // No host name holds a "\\" or runs to 300 characters.
      {"converter\\line1", "4001"}};
  const std::string tooLong(300, 'c');
  std::vector<std::pair<std::string, std::string>> all(std::begin(cases), std::end(cases));
  all.emplace_back(tooLong, "4001");
  for (const auto& c : all) {
    PointAt(c.first, c.second);
    EXPECT_EQ(Enable("5"), 11508) << c.first << " " << c.second;
    EXPECT_EQ(lastError, "Неверный адрес или порт сервера последовательных портов (IPAddress, IPPort)");
    EXPECT_FALSE(driver->Polling());
  }
}

// A host method called on another driver object: its code, and its text on failure.
int CallOn(TManagerACParsec& driver, const std::string& name, std::string& text) {
  Variant out;
  std::vector<Variant> args{Variant(), Variant::ByRef(&out, VarType::Variant), Variant(0)};
  Variant result;
  driver.InvokeByName(name, args, &result);
  if (result.ToBool()) return 0;
  text = out.Array().At(1).ToText();
  return out.Array().At(0).ToInt32();
}

// A second driver object with a manager of its own, pointed at a server as written.
std::unique_ptr<TManagerACParsec> SecondDriver(const TLinkEnvironment& environment, const std::string& devices,
                                               const std::string& address, const std::string& port) {
  auto second = std::make_unique<TManagerACParsec>(environment);
  second->Initialize();
  auto* secondManager = new FakeManager;
  Variant secondManagerValue(secondManager);
  secondManager->properties["DevicesFolder"] = devices;
  {
    std::vector<Variant> init{secondManagerValue, Variant()};
    std::vector<Variant> initArgs{Variant::ByRef(&init[0], VarType::Variant), Variant::ByRef(&init[1], VarType::Variant)};
    Variant result;
    second->InvokeByName("Init", initArgs, &result);
    Variant id("dev2"), text;
    std::vector<Variant> openArgs{Variant::ByRef(&id, VarType::Variant), Variant::ByRef(&text, VarType::Variant)};
    second->InvokeByName("Open", openArgs, &result);
  }
  second->SetSettingValue("InterfaceType", Variant(1));
  second->SetSettingValue("IPAddress", Variant(address));
  second->SetSettingValue("IPPort", Variant(port));
  second->SetSettingValue("ControllersList", Variant("5"));
  return second;
}

TEST_F(DriverTcpTest, ASecondDriverObjectOnTheSameServerIsRefusedUntilTheFirstLetsGo) {
  SimServer server;
  InitAndOpen();
  PointAt("127.0.0.1", std::to_string(server.Port()));
  ASSERT_EQ(Enable("5"), 0) << lastError;

  auto second = SecondDriver(environment, folder.Text(), "127.0.0.1", std::to_string(server.Port()));
  std::string text;
  EXPECT_EQ(CallOn(*second, "Enable", text), 11506);
  EXPECT_EQ(text, "Сервер 127.0.0.1:" + std::to_string(server.Port()) +
                      " используется другой программой или другим экземпляром драйвера");
  EXPECT_EQ(server.AcceptedSettled(), 1);  // the first keeps its line

  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  EXPECT_EQ(CallOn(*second, "Enable", text), 0) << text;
  CallOn(*second, "Disable", text);
  second->Finalize();
}

// Each of these reaches the same server: none may connect while the first holds it.
TEST_F(DriverTcpTest, EverySpellingOfTheHeldServerIsRefusedWithoutConnecting) {
  SimServer server;
  InitAndOpen();
  const std::string port = std::to_string(server.Port());
  PointAt("127.0.0.1", port);
  ASSERT_EQ(Enable("5"), 0) << lastError;
  for (const char* spelling : {"localhost", "LOCALHOST", "127.1", "0x7f000001", "[::ffff:127.0.0.1]"}) {
    auto second = SecondDriver(environment, folder.Text(), spelling, port);
    std::string text;
    EXPECT_EQ(CallOn(*second, "Enable", text), 11506) << spelling;
    // The server as the operator wrote it.
    EXPECT_EQ(text, std::string("Сервер ") + spelling + ":" + port + " используется другой программой или другим экземпляром драйвера")
        << spelling;
    second->Finalize();
  }
  EXPECT_EQ(server.AcceptedSettled(), 1);
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
}

TEST_F(DriverTcpTest, PollingGoesOnThroughADropAndNoEventComesTwice) {
  SimServer server;
  InitAndOpen();
  PointAt("127.0.0.1", std::to_string(server.Port()));
  ASSERT_EQ(Enable("5"), 0) << lastError;
  ASSERT_TRUE(Pass());
  ASSERT_EQ(AnnouncedCards().size(), 3u);
  server.DropClient();
  sim::Line().InjectEvent(5, Event(2, 3, 24, 14, 4, 0, "0012AB37"));
  sim::Line().InjectEvent(5, Event(2, 3, 24, 14, 5, 0, "0012AB38"));
  // Half a second between passes: the link's back-off and the controller's skipped
  // passes run out, and polling picks up where it was.
  for (int pass = 0; pass < 200 && AnnouncedCards().size() < 5; ++pass) {
    clock.ticks += 500;
    ASSERT_TRUE(Pass());
    // The link comes back in the background, in real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(AnnouncedCards(),
            (std::vector<std::string>{"0012AB34", "0012AB35", "0012AB36", "0012AB37", "0012AB38"}));
  EXPECT_EQ(server.AcceptedSettled(), 2);
  EXPECT_EQ(manager->CountOf("ErrorEvent"), 0u);
}


// A network that turns slow while the driver polls (a VPN, a radio link): replies come
// 150 or 400 ms after their frames, later than the allowance the fast replies before
// left. Every event a controller hands out is stored and announced exactly once, the
// ones whose replies came late too.
class DriverSlowServerTest : public DriverTcpTest, public ::testing::WithParamInterface<int> {};

TEST_P(DriverSlowServerTest, EveryEventIsStoredAndAnnouncedOnce) {
  const int delayMs = GetParam();
  sim::Line().Controller(6);
  SimServer server;
  InitAndOpen();
  PointAt("127.0.0.1", std::to_string(server.Port()));
  ASSERT_EQ(Enable("5;6"), 0) << lastError;
  ASSERT_TRUE(Pass());  // fast: the backlog of 5, and an allowance brought down
  ASSERT_EQ(AnnouncedCards().size(), 3u);
  server.SetReplyDelay(std::chrono::milliseconds(delayMs));
  const int kInjected = 8;
  for (int i = 0; i < kInjected; ++i) {
    char card[9];
    std::snprintf(card, sizeof card, "00CD%04X", i);
    sim::Line().InjectEvent(5 + i % 2, Event(2, 3, 24, 15, i, 0, card));
  }
  // What the controllers have handed out: the simulator's count, not the driver's.
  const auto handedOut = [&] {
    return 3 + kInjected - static_cast<int>(sim::Line().Controller(5).events.size() +
                                            sim::Line().Controller(6).events.size());
  };
  for (int pass = 0; pass < 200; ++pass) {
    clock.ticks += 500;
    ASSERT_TRUE(Pass());
    if (handedOut() == 3 + kInjected && static_cast<int>(AnnouncedCards().size()) >= handedOut()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A reply still on its way when the last event was announced: one more pass after
  // the longest a reply may take finds anything that came twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs + 100));
  clock.ticks += 500;
  ASSERT_TRUE(Pass());
  EXPECT_EQ(handedOut(), 3 + kInjected);
  std::vector<std::string> cards = AnnouncedCards();
  EXPECT_EQ(static_cast<int>(cards.size()), handedOut());
  std::sort(cards.begin(), cards.end());
  EXPECT_EQ(std::unique(cards.begin(), cards.end()), cards.end()) << "an event announced twice";
  // The rows in the buffer, as the host reads them.
  Variant events;
  const Variant all = Vec({Variant(VariantArray::Vector(0)), Variant::Date(EncodeDateTime(2000, 1, 1)),
                           Variant::Date(EncodeDateTime(2099, 1, 1))});
  ASSERT_TRUE(Call("GetEvents", all, events));
  EXPECT_EQ(events.Array().At(0).Array().Upper(1) + 1, handedOut());
  EXPECT_EQ(manager->CountOf("ErrorEvent"), 0u);
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
}

INSTANTIATE_TEST_SUITE_P(RepliesLate, DriverSlowServerTest, ::testing::Values(150, 400));


// While the server link is down and comes back in the background, a command that needs
// the line answers at once, naming the server; GetStatus answers with empty rows; the
// buffer answers as always; and Disable leaves a connect attempt that hangs behind.
TEST_F(DriverTcpTest, WhileTheServerIsDownCommandsAnswerAtOnceAndDisableDoesNotWaitForTheConnect) {
  auto server = std::make_unique<SimServer>();
  const std::uint16_t port = server->Port();
  InitAndOpen();
  PointAt("127.0.0.1", std::to_string(port));
  ASSERT_EQ(Enable("5"), 0) << lastError;
  ASSERT_TRUE(Pass());
  ASSERT_EQ(AnnouncedCards().size(), 3u);
  // The server goes, and another takes its port whose connect never completes.
  server.reset();
  ASSERT_TRUE(Pass());  // finds the drop
  const std::uint32_t before = TTcpLink::AttemptsRunning();
  clock.ticks += 1000;  // the back-off has passed: an attempt starts, and hangs
  HangingServer hanging(port);
  ASSERT_TRUE(Pass());
  // (A free port taken again at once is the usual case; if another program got it, the
  // attempt fails at once instead, and the commands below still must not wait.)
  const std::string serverText = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(CodeOf("SetMode", Vec({Vec({Variant("5")}), Variant(1)})), 11503);
  EXPECT_EQ(lastError, "Ошибка обмена с контроллером. Нет связи с сервером " + serverText);
  Variant status;
  EXPECT_TRUE(Call("GetStatus", Vec({Variant("5")}), status));
  EXPECT_TRUE(status.Array().At(0, 0).IsEmpty());
  Variant events;
  const Variant all = Vec({Variant(VariantArray::Vector(0)), Variant::Date(EncodeDateTime(2000, 1, 1)),
                           Variant::Date(EncodeDateTime(2099, 1, 1))});
  EXPECT_TRUE(Call("GetEvents", all, events));
  EXPECT_EQ(events.Array().At(0).Array().Upper(1) + 1, 3);
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  if (hanging.Port() == port) {
    EXPECT_EQ(TTcpLink::AttemptsRunning(), before + 1) << "Disable waited for the connect";
  }
  for (int i = 0; i < 400 && TTcpLink::AttemptsRunning() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace
}  // namespace nc::test
