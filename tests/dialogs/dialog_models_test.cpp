// The settings dialogs' models: the controller list, the code key filter, the
// configuration block and the order of the read and write steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialogs/ufm4SettingsACParsec.h"
#include "dialogs/ufm_ControllerEdit.h"
#include "dialogs/ufmControllerSet.h"

namespace nc {
namespace {

// The list text holds rows split by ";" and fields split by "|": code, name, reader-in flag and
// reader-out flag. The flags are stored as 1 or 0 and shown in the list as "True" or "False".
TEST(ControllerList, ReadAndWrittenBackUnchanged) {
  const auto rows = LoadControllerList("3|Проходная|1|0;7|Склад|1|1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(RowDisplay(rows[0]), (std::vector<std::string>{"3", "Проходная", "True", "False"}));
  EXPECT_EQ(RowDisplay(rows[1]), (std::vector<std::string>{"7", "Склад", "True", "True"}));
  // Each text must come back exactly as written after a load and a save. The cases cover an empty
  // text with no rows, an empty name in "5||1|1", and an empty name in the middle of three rows.
  for (const char* text : {"3|Проходная|1|0;7|Склад|1|1", "", "5||1|1", "12|A|0|0;13||0|1;14|B|1|0"})
    EXPECT_EQ(ControllerListText(LoadControllerList(text)), text) << text;
}

// Empty pieces between the separators give no rows. The empty name between two bars keeps its
// field position, so "1|0" still lands in ReaderIn and ReaderOut and not one field to the left.
TEST(ControllerList, AnEmptyNameKeepsTheFlagsInPlace) {
  const auto rows = LoadControllerList(";;5||1|0;");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Code, "5");
  EXPECT_EQ(rows[0].Name, "");
  EXPECT_TRUE(rows[0].ReaderIn);
  EXPECT_FALSE(rows[0].ReaderOut);
}

// The result is the lowest positive code not in use, so gaps are filled first. Codes 1, 2 and 4
// give "3", an empty list gives "1", and a list holding only 2 also gives "1".
TEST(ControllerList, NextFreeCode) {
  EXPECT_EQ(NextFreeCode(LoadControllerList("1|a|0|0;2|b|0|0;4|c|0|0")), "3");
  EXPECT_EQ(NextFreeCode({}), "1");
  EXPECT_EQ(NextFreeCode(LoadControllerList("2|a|0|0")), "1");
}

// A digit is judged against the number it would make with the text already typed. "12" plus 6
// makes 126 and is taken, "12" plus 7 makes 127 and is refused, and "99" plus 9 makes 999 and is
// refused. Backspace, space and carriage return pass whatever the text, even after "123".
TEST(ControllerDialog, CodeKeyFilter) {
  struct Case {
    const char* text;
    char32_t key;
    bool accepted;
  };
  const Case cases[] = {
      // 127 is the broadcast address, no controller's.
      {"", U'1', true},   {"1", U'2', true},    {"12", U'6', true},  {"12", U'7', false},
      {"99", U'9', false}, {"127", U'0', false}, {"", U'a', false},  {"1", U'x', false},
      {"", U'-', false},  {"", U'$', false},    {"1", U'\b', true},  {"123", U'\b', true},
      {"", U' ', true},   {"", U'\r', true},    {"", U'Ж', false},   {"10", U'0', true},
  };
  // The text and the key's code point are printed, so a failing case can be told apart from the
  // other fifteen.
  for (const Case& c : cases) EXPECT_EQ(AcceptCodeKey(c.text, c.key), c.accepted) << c.text << " + " << int(c.key);
}

// ";" and "|" are the list text's own separators, so a name holding one would split its row. The
// key filter refuses them when typed, and NameProblem gives a message for pasted text. Other
// letters, Cyrillic included, pass.
TEST(ControllerDialog, NamesWithoutSeparators) {
  EXPECT_FALSE(AcceptNameKey(U';'));
  EXPECT_FALSE(AcceptNameKey(U'|'));
  EXPECT_TRUE(AcceptNameKey(U'Ж'));
  EXPECT_TRUE(NameProblem("Склад 2").empty());
  EXPECT_FALSE(NameProblem("Склад;2").empty());
  EXPECT_FALSE(NameProblem("a|b").empty());
}

// Empty or non-numeric code text falls back to address 1. 127 passes through unchanged here,
// although the key filter keeps it from being typed.
TEST(ControllerDialog, ConfigurationAddress) {
  EXPECT_EQ(ConfigurationAddress("12"), 12);
  EXPECT_EQ(ConfigurationAddress(""), 1);
  EXPECT_EQ(ConfigurationAddress("x"), 1);
  EXPECT_EQ(ConfigurationAddress("127"), 127);
}

// The controller sends 24 hex digits, two per byte, so 12 bytes. The first six bytes fill the
// times, so 0x8A gives "10". The next four fill the flag groups without their high bit, so 0x85
// gives 0x05.
TEST(ConfigurationBlock, ControlsFromTheControllersText) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(DecodeConfigurationText("8A8B8C8D8E8F858182838080", bytes));
  const TConfigControls c = ControlsFromBlock(bytes);
  EXPECT_EQ(c.Times, (std::array<std::string, 6>{"10", "11", "12", "13", "14", "15"}));
  EXPECT_EQ(c.Flags[0], 0x05);  // cb00, cb02
  EXPECT_EQ(c.Flags[1], 0x01);  // cb10
  EXPECT_EQ(c.Flags[2], 0x02);  // cb21
  EXPECT_EQ(c.Flags[3], 0x03);  // cb30, cb31
  // Each of these is refused: an empty text, one that is too short, a non-hex "G", and 25 digits,
  // which is one more than the controller sends.
  for (const char* bad : {"", "8A8B", "8A8B8C8D8E8F85818283808G", "8A8B8C8D8E8F8581828380800"})
    EXPECT_FALSE(DecodeConfigurationText(bad, bytes)) << bad;
}

// The written block is ten bytes, each 0x80 with the value in its low seven bits. Times "99" gives
// 0xE3, "5" gives 0x85 and "12" gives 0x8C. "x" and "" both count as 0 and give 0x80. Flags 0x7F
// gives 0xFF and 0x41 gives 0xC1.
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
  // Each driver and view call appends a plain string here. The test then compares the whole order
  // of calls.
  std::vector<std::string> steps;
  // A non-zero code makes the matching driver call fail with that code. Zero lets it succeed.
  std::int32_t connectCode = 0, enableCode = 0, readCode = 0, sendCode = 0;
  std::string configuration = "8A8B8C8D8E8F858182838080";
  std::string sent;
  TConfigControls shown;

  std::int32_t Connect(const std::string& text) override {
    steps.push_back("connect " + text);
    return connectCode;
  }
  std::int32_t Enable() override {
    steps.push_back("enable");
    return enableCode;
  }
  void Disable() override { steps.push_back("disable"); }
  std::int32_t ReadConfiguration(std::int32_t address, std::string& text) override {
    steps.push_back("read " + std::to_string(address));
    // A failed read leaves the text empty, so the session cannot take the configuration from it.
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
    // Only the first time is logged, which is enough to tell the cleared controls ("0") from the
    // read ones ("10").
    steps.push_back("controls " + c.Times[0]);
  }
  // Controls gives back what was last set, so a write sends whatever the view shows.
  TConfigControls Controls() const override { return shown; }
  void SetSaveEnabled(bool on) override { steps.push_back(on ? "save on" : "save off"); }
};

using ::testing::ElementsAre;

// The read clears the controls and turns Save off before the wait panel appears. It then connects
// with the row text, reads at the constructor's address 5 and disconnects. Only after that are the
// controls filled and Save turned on, and the panel is hidden last.
TEST(ConfigurationSession, ReadSucceeds) {
  Recorder r;
  TConfigSession s(r, r, "5|A|1|1", 5);
  EXPECT_EQ(s.ReadConfig(), 0);
  EXPECT_THAT(r.steps, ElementsAre("controls 0", "save off", "wait Чтение конфигурации контроллера.",
                                   "connect 5|A|1|1", "read 5", "disable", "controls 10", "save on", "hide"));
}

TEST(ConfigurationSession, ReadFailures) {
  struct Case {
    std::int32_t connect, read;
    const char* configuration;
    std::vector<std::string> tail;
  };
  // Each failure stops at the failing step, yet it still disconnects and shows the error before
  // the panel is hidden. Neither "controls 10" nor "save on" follows, so the zeros stay and Save
  // stays off.
  const Case cases[] = {
      {11502, 0, "8A8B8C8D8E8F858182838080", {"connect 5|A|1|1", "disable", "message text of 11502", "hide"}},
      {0, 11505, "", {"connect 5|A|1|1", "read 5", "disable", "message text of 11505", "hide"}},
      // Not the controller's 24 digits: a failed read, the zeros stay and no write.
      {0, 0, "8A8B8C8D8E8F85818283808Z", {"connect 5|A|1|1", "read 5", "disable", "message text of 11503", "hide"}},
      {0, 0, "8A8B", {"connect 5|A|1|1", "read 5", "disable", "message text of 11503", "hide"}},
  };
  // A fresh Recorder for each case keeps the steps of earlier cases out of the comparison.
  for (const Case& c : cases) {
    Recorder r;
    r.connectCode = c.connect;
    r.readCode = c.read;
    r.configuration = c.configuration;
    TConfigSession s(r, r, "5|A|1|1", 5);
    EXPECT_NE(s.ReadConfig(), 0);
    // These three steps come before every failure.
    std::vector<std::string> want{"controls 0", "save off", "wait Чтение конфигурации контроллера."};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(r.steps, want);
  }
}

// The write neither clears the controls nor connects with the row text. It enables, sends to the
// constructor's address, and disables.
TEST(ConfigurationSession, WriteSendsTheControlsBlock) {
  Recorder r;
  r.shown.Times = {"99", "0", "0", "0", "0", "0"};
  r.shown.Flags = {0x01, 0, 0, 0};
  TConfigSession s(r, r, "5|A|1|1", 5);
  EXPECT_EQ(s.WriteConfig(), 0);
  EXPECT_THAT(r.steps, ElementsAre("wait Запись конфигурации контроллера.", "enable", "send 5", "disable", "hide"));
  // The length is given explicitly so that the ten bytes are taken whole. Time "99" gives the
  // first byte 0xE3, flag group 0 gives the seventh byte 0x81, and every other byte is 0x80.
  EXPECT_EQ(r.sent, std::string("\xE3\x80\x80\x80\x80\x80\x81\x80\x80\x80", 10));
}

// A failed send still disables before the message is shown. The session returns the send's code,
// and the empty row text does not matter, since the address is the constructor's 9.
TEST(ConfigurationSession, WriteFailures) {
  Recorder r;
  r.sendCode = 11503;
  TConfigSession s(r, r, "", 9);
  EXPECT_EQ(s.WriteConfig(), 11503);
  EXPECT_THAT(r.steps, ElementsAre("wait Запись конфигурации контроллера.", "enable", "send 9", "disable",
                                   "message text of 11503", "hide"));
  // A refused connection sends nothing and says why.
  Recorder e;
  // When enable fails, the send step is skipped, and the enable's code is both shown and returned.
  e.enableCode = 11001;
  TConfigSession s2(e, e, "", 9);
  EXPECT_EQ(s2.WriteConfig(), 11001);
  EXPECT_THAT(e.steps, ElementsAre("wait Запись конфигурации контроллера.", "enable", "disable",
                                   "message text of 11001", "hide"));
}

}  // namespace
}  // namespace nc
