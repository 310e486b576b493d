// The settings dialogs' models: the controller list, the code filter and check, the
// configuration block and the order of the read and write steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialogs/DriverSettings.h"
#include "dialogs/ControllerDialog.h"
#include "dialogs/ConfigurationDialog.h"

namespace nc {
namespace {

TEST(ControllerList, ReadAndWrittenBackUnchanged) {
  const auto rows = LoadControllerList("3|Проходная|1|0;7|Склад|1|1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(RowDisplay(rows[0]), (std::vector<std::string>{"3", "Проходная", "True", "False"}));
  EXPECT_EQ(RowDisplay(rows[1]), (std::vector<std::string>{"7", "Склад", "True", "True"}));
  for (const char* text : {"3|Проходная|1|0;7|Склад|1|1", "", "5||1|1", "12|A|0|0;13||0|1;14|B|1|0"})
    EXPECT_EQ(ControllerListText(LoadControllerList(text)), text) << text;
}

TEST(ControllerList, AnEmptyNameKeepsTheFlagsInPlace) {
  const auto rows = LoadControllerList(";;5||1|0;");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Code, "5");
  EXPECT_EQ(rows[0].Name, "");
  EXPECT_TRUE(rows[0].ReaderIn);
  EXPECT_FALSE(rows[0].ReaderOut);
}

TEST(ControllerList, NextFreeCode) {
  EXPECT_EQ(NextFreeCode(LoadControllerList("1|a|0|0;2|b|0|0;4|c|0|0")), "3");
  EXPECT_EQ(NextFreeCode({}), "1");
  EXPECT_EQ(NextFreeCode(LoadControllerList("2|a|0|0")), "1");
}

TEST(ConnectionPage, TheServerFieldsMustNameAServer) {
  const struct {
    const char* address;
    const char* port;
    bool accepted;
  } cases[] = {{"192.168.1.20", "4001", true}, {"converter.local", "23", true}, {"[::1]", "65535", true},
               {"fe80::1", "1", true},        {"", "4001", false},              {"10.0.0.1", "", false},
               {"10.0.0.1", "0", false},      {"10.0.0.1", "65536", false},     {"10.0.0.1", "4o01", false},
               {"two words", "4001", false}};
  for (const auto& c : cases)
    EXPECT_EQ(nc::ServerFieldsProblem(c.address, c.port).empty(), c.accepted) << c.address << " " << c.port;
}

TEST(ControllerDialog, CodeKeyFilter) {
  // The text before the selection, the key, the text after it: what the field would hold.
  struct Case {
    const char* before;
    char32_t key;
    const char* after;
    bool accepted;
  };
  const Case cases[] = {
      // 127 is the broadcast address, no controller's.
      {"", U'1', "", true},    {"1", U'2', "", true},     {"12", U'6', "", true},   {"12", U'7', "", false},
      {"99", U'9', "", false}, {"127", U'0', "", false},  {"", U'a', "", false},    {"1", U'x', "", false},
      {"", U'-', "", false},   {"", U'$', "", false},     {"1", U'\b', "", true},   {"123", U'\b', "", true},
      {"", U'\r', "", true},   {"", U'Ж', "", false},     {"10", U'0', "", true},
      // No space in a code.
      {"", U' ', "", false},   {"1", U' ', "", false},
      // Over a selection: the whole code selected, the first key replaces it.
      {"", U'7', "", true},    {"", U'9', "", true},
      // Inside the text, wherever the caret stands.
      {"", U'9', "12", false}, {"", U'1', "12", true},   {"1", U'0', "6", true},   {"13", U'0', "", false},
      {"", U'0', "", true},    {"1", U'2', "7", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AcceptCodeKey(c.before, c.key, c.after), c.accepted)
        << "'" << c.before << "' + " << int(c.key) << " + '" << c.after << "'";
}

TEST(ControllerDialog, PastedCodes) {
  struct Case {
    const char* before;
    const char* clipboard;
    const char* after;
    bool accepted;
  };
  const Case cases[] = {
      {"", "5;|", "", false}, {"", "12", "", true},   {"", " 12\r\n", "", true}, {"1", "26", "", true},
      {"1", "27", "", false}, {"", "1 2", "", false}, {"", "0x1", "", false},    {"", "", "", true},
      {"", "1234", "", false}, {"", "-1", "", false}, {"", "\t\r\n", "3", true},  {"", "Ж", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AcceptCodeInput(c.before, PastedCode(c.clipboard), c.after), c.accepted) << c.clipboard;
  EXPECT_EQ(PastedCode(" 12\r\n"), "12");
  EXPECT_EQ(PastedCode(" \r\n"), "");
}

TEST(ControllerDialog, CodesThatNameAController) {
  const std::pair<const char*, std::int32_t> good[] = {{"0", 0}, {"7", 7}, {"126", 126}, {"007", 7}};
  for (const auto& [code, address] : good) {
    std::int32_t value = -1;
    EXPECT_TRUE(TryControllerCode(code, value)) << code;
    EXPECT_EQ(value, address) << code;
    EXPECT_EQ(CodeProblem(code), "") << code;
  }
  for (const char* bad : {"", "127", "128", "5;|", " 5", "5 ", "1a", "-1", "1000", "Ж"}) {
    std::int32_t value = -1;
    EXPECT_FALSE(TryControllerCode(bad, value)) << bad;
    EXPECT_EQ(value, -1) << bad;
    EXPECT_EQ(CodeProblem(bad), "Идентификатор контроллера должен быть числом от 0 до 126.") << bad;
  }
}

TEST(ControllerDialog, NamesWithoutSeparators) {
  EXPECT_FALSE(AcceptNameKey(U';'));
  EXPECT_FALSE(AcceptNameKey(U'|'));
  EXPECT_TRUE(AcceptNameKey(U'Ж'));
  EXPECT_TRUE(NameProblem("Склад 2").empty());
  EXPECT_FALSE(NameProblem("Склад;2").empty());
  EXPECT_FALSE(NameProblem("a|b").empty());
}

TEST(ConfigurationDialog, CaptionNamesTheController) {
  EXPECT_EQ(ConfigurationCaption(7), "Настройки контроллера 7");
  EXPECT_EQ(ConfigurationCaption(0), "Настройки контроллера 0");
}

TEST(ConfigurationBlock, ControlsFromTheControllersText) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(DecodeConfigurationText("8A8B8C8D8E8F858182838080", bytes));
  const TConfigControls c = ControlsFromBlock(bytes);
  EXPECT_EQ(c.Times, (std::array<std::string, 6>{"10", "11", "12", "13", "14", "15"}));
  EXPECT_EQ(c.Flags[0], 0x05);  // cb00, cb02
  EXPECT_EQ(c.Flags[1], 0x01);  // cb10
  EXPECT_EQ(c.Flags[2], 0x02);  // cb21
  EXPECT_EQ(c.Flags[3], 0x03);  // cb30, cb31
  for (const char* bad : {"", "8A8B", "8A8B8C8D8E8F85818283808G", "8A8B8C8D8E8F8581828380800"})
    EXPECT_FALSE(DecodeConfigurationText(bad, bytes)) << bad;
}

TEST(ConfigurationBlock, BytesFromTheControls) {
  TConfigControls zero;
  zero.Times.fill("0");
  EXPECT_EQ(BlockFromControls(zero), std::vector<std::uint8_t>(10, 0x80));
  TConfigControls c;
  c.Times = {"99", "x", "", "5", "12", "1"};
  c.Flags = {0x7F, 0x00, 0x41, 0x3F};
  EXPECT_EQ(BlockFromControls(c),
            (std::vector<std::uint8_t>{0xE3, 0x80, 0x80, 0x85, 0x8C, 0x81, 0xFF, 0x80, 0xC1, 0xBF}));
}

// A driver and a view that write down what happens to them.
struct Recorder : IConfigDriver, IConfigView {
  std::vector<std::string> steps;
  bool connected = false;
  std::int32_t openCode = 0, readCode = 0, sendCode = 0;
  std::string configuration = "8A8B8C8D8E8F858182838080";
  std::string sent;
  TConfigControls shown;

  bool Connected() const override { return connected; }
  std::int32_t OpenLink() override {
    steps.push_back("open");
    return openCode;
  }
  void CloseLink() override { steps.push_back("close"); }
  std::int32_t ReadConfiguration(std::int32_t address, std::string& text) override {
    steps.push_back("read " + std::to_string(address));
    text = readCode == 0 ? configuration : "";
    return readCode;
  }
  std::int32_t SendConfiguration(std::int32_t address, const std::string& block) override {
    steps.push_back("send " + std::to_string(address));
    sent = block;
    return sendCode;
  }
  std::string ErrorText(std::int32_t code) override { return "text of " + std::to_string(code); }
  void ShowWait(const std::string& operation) override { steps.push_back("wait " + operation); }
  void HideWait() override { steps.push_back("hide"); }
  void ShowError(const std::string& text) override { steps.push_back("message " + text); }
  void SetControls(const TConfigControls& c) override {
    shown = c;
    steps.push_back("controls " + c.Times[0]);
  }
  TConfigControls Controls() const override { return shown; }
  void SetSaveEnabled(bool on) override { steps.push_back(on ? "save on" : "save off"); }
};

using ::testing::ElementsAre;

// A driver that was not connected is connected for the exchange alone; one the host
// had connected stays so, the exchange between its polling passes.
TEST(ConfigurationSession, ReadLeavesTheDriverAsItWas) {
  struct Case {
    bool connected;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {false,
       {"controls 0", "save off", "wait Чтение конфигурации контроллера.", "open", "read 5", "close", "controls 10",
        "save on", "hide"}},
      {true,
       {"controls 0", "save off", "wait Чтение конфигурации контроллера.", "read 5", "controls 10", "save on",
        "hide"}},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.connected = c.connected;
    TConfigSession s(r, r, 5);
    EXPECT_EQ(s.ReadConfig(), 0);
    EXPECT_EQ(r.steps, c.steps) << c.connected;
  }
}

TEST(ConfigurationSession, ReadFailures) {
  struct Case {
    std::int32_t open, read;
    const char* configuration;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {11502, 0, "8A8B8C8D8E8F858182838080", {"open", "close", "message text of 11502", "hide"}},
      {0, 11505, "", {"open", "read 5", "close", "message text of 11505", "hide"}},
      // Not the controller's 24 digits: a failed read, the zeros stay and no write.
      {0, 0, "8A8B8C8D8E8F85818283808Z", {"open", "read 5", "close", "message text of 11503", "hide"}},
      {0, 0, "8A8B", {"open", "read 5", "close", "message text of 11503", "hide"}},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.openCode = c.open;
    r.readCode = c.read;
    r.configuration = c.configuration;
    TConfigSession s(r, r, 5);
    EXPECT_NE(s.ReadConfig(), 0);
    std::vector<std::string> want{"controls 0", "save off", "wait Чтение конфигурации контроллера."};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(r.steps, want);
  }
}

TEST(ConfigurationSession, WriteSendsTheControlsBlockAndLeavesTheDriverAsItWas) {
  for (const bool connected : {false, true}) {
    Recorder r;
    r.connected = connected;
    r.shown.Times = {"99", "0", "0", "0", "0", "0"};
    r.shown.Flags = {0x01, 0, 0, 0};
    TConfigSession s(r, r, 5);
    EXPECT_EQ(s.WriteConfig(), 0);
    if (connected)
      EXPECT_THAT(r.steps, ElementsAre("wait Запись конфигурации контроллера.", "send 5", "hide"));
    else
      EXPECT_THAT(r.steps, ElementsAre("wait Запись конфигурации контроллера.", "open", "send 5", "close", "hide"));
    EXPECT_EQ(r.sent, std::string("\xE3\x80\x80\x80\x80\x80\x81\x80\x80\x80", 10));
  }
}

TEST(ConfigurationSession, WriteFailures) {
  Recorder r;
  r.sendCode = 11503;
  TConfigSession s(r, r, 9);
  EXPECT_EQ(s.WriteConfig(), 11503);
  EXPECT_THAT(r.steps, ElementsAre("wait Запись конфигурации контроллера.", "open", "send 9", "close",
                                   "message text of 11503", "hide"));
  // A link that cannot be had sends nothing and says why, in the driver's words.
  Recorder e;
  e.openCode = 11506;
  TConfigSession s2(e, e, 9);
  EXPECT_EQ(s2.WriteConfig(), 11506);
  EXPECT_THAT(e.steps, ElementsAre("wait Запись конфигурации контроллера.", "open", "close", "message text of 11506",
                                   "hide"));
  // A code of the exchange that is not the driver's own is told by number.
  Recorder n;
  n.connected = true;
  n.sendCode = 1004;
  TConfigSession s3(n, n, 9);
  EXPECT_EQ(s3.WriteConfig(), 1004);
  EXPECT_EQ(n.steps.back(), "hide");
  EXPECT_EQ(n.steps[n.steps.size() - 2], "message Ошибка №1004");
}

}  // namespace
}  // namespace nc
