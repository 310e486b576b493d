// The settings dialogs' models: the controller list, the code filter and check, the
// configuration block and the order of the read and write steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "dialogs/DriverSettings.h"
#include "dialogs/ControllerDialog.h"
#include "dialogs/ConfigurationDialog.h"
#include "dialogs/LineScanDialog.h"

namespace nc {
namespace {

// LoadControllerList splits the text on ';' into rows of code|name|flag|flag, and RowDisplay shows
// the flags 1 and 0 as True and False. Writing the rows back with ControllerListText must give the
// exact input again, including empty text and a row with an empty name.
TEST(ControllerList, ReadAndWrittenBackUnchanged) {
  const auto rows = LoadControllerList("3|Проходная|1|0;7|Склад|1|1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(RowDisplay(rows[0]), (std::vector<std::string>{"3", "Проходная", "True", "False"}));
  EXPECT_EQ(RowDisplay(rows[1]), (std::vector<std::string>{"7", "Склад", "True", "True"}));
  for (const char* text : {"3|Проходная|1|0;7|Склад|1|1", "", "5||1|1", "12|A|0|0;13||0|1;14|B|1|0"})
    EXPECT_EQ(ControllerListText(LoadControllerList(text)), text) << text;
}

TEST(ControllerList, AnEmptyNameKeepsTheFlagsInPlace) {
  // Empty segments between semicolons yield no row, so ";;5||1|0;" gives a single row. The empty
  // name between the two bars still leaves the reader flags in the third and fourth fields.
  const auto rows = LoadControllerList(";;5||1|0;");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Code, "5");
  EXPECT_EQ(rows[0].Name, "");
  EXPECT_TRUE(rows[0].ReaderIn);
  EXPECT_FALSE(rows[0].ReaderOut);
}

TEST(ControllerList, NextFreeCode) {
  // The result is the smallest positive code that no row uses, counting from 1, not 0. Codes 1, 2
  // and 4 give 3, an empty list gives 1, and a list holding only 2 also gives 1.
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
  // An empty problem text means both fields were accepted. The cases cover a bracketed IPv6
  // address, the port range ends 1 and 65535, a letter inside the port, and an address containing
  // a space.
  for (const auto& c : cases)
    EXPECT_EQ(nc::ServerFieldsProblem(c.address, c.port).empty(), c.accepted) << c.address << " " << c.port;
}

// Each field's refusal names that field; an address that carries a port is told so.
TEST(ConnectionPage, TheAddressIsANameOrAnAddressWithoutAPort) {
  // Surrounding spaces are trimmed before the check. A host name may end in a dot, an IPv6 address
  // may carry a zone after '%', and the bare "::" is accepted.
  const char* good[] = {"192.168.1.20", " 10.0.0.5 ", "0.0.0.0", "255.255.255.255", "converter", "converter.local",
                        "converter.local.", "my-host.example.com", "x1.corp", "::1", "[::1]", "fe80::1",
                        "2001:db8::8a2e:370:7334", "2001:0db8:0000:0000:0000:ff00:0042:8329", "::ffff:192.0.2.1",
                        "fe80::1%eth0", "::"};
  for (const char* address : good) EXPECT_EQ(ServerAddressProblem(address), "") << address;
  const std::string wrong =
      "В поле «IP адрес» укажите имя сервера, IPv4 адрес (четыре числа от 0 до 255 через точку) или IPv6 адрес.";
  const std::string withPort = "В поле «IP адрес» указывается только адрес сервера: порт укажите в поле «IP порт».";
  // An address followed by ":port", in host, IPv4 or bracketed IPv6 form, gets its own message
  // pointing to the port field. Blank or whitespace-only input gets the "fill in" message. Labels
  // that start or end with a hyphen, underscores, Cyrillic host names, an empty zone after '%' and
  // an unclosed bracket all get the general message.
  const std::pair<const char*, std::string> bad[] = {
      {"192.168.1.300", wrong},   {"256.1.1.1", wrong},       {"10.0.0", wrong},          {"1.2.3.4.5", wrong},
      {"10..0.1", wrong},         {"1.2.3.4.", wrong},        {"-converter", wrong},      {"converter-", wrong},
      {"two words", wrong},       {"сервер", wrong},          {"a_b", wrong},             {"fe80::1::2", wrong},
      {"1:2:3:4:5:6:7:8:9", wrong}, {"12345::1", wrong},      {"::1%", wrong},            {"[::1", wrong},
      {"1:2:3:4:5:6:7", wrong},   {"::1.2.3", wrong},         {"10.0.0.5:4001", withPort}, {"converter:23", withPort},
      {"[::1]:4001", withPort},   {"", "Укажите в поле «IP адрес» имя или адрес сервера."},
      {" \t", "Укажите в поле «IP адрес» имя или адрес сервера."}};
  for (const auto& [address, problem] : bad) EXPECT_EQ(ServerAddressProblem(address), problem) << address;
  // Ports are trimmed and may have leading zeros, as in "00080". A sign, an inner space, zero and
  // anything above 65535 all get the same range message.
  for (const char* port : {"1", "4001", " 23 ", "65535", "00080"}) EXPECT_EQ(ServerPortProblem(port), "") << port;
  for (const char* port : {"", "0", "65536", "99999", "100000", "4o01", "-1", "+23", "2 3"})
    EXPECT_EQ(ServerPortProblem(port), "В поле «IP порт» укажите число от 1 до 65535.") << port;
  // The address is told of first.
  EXPECT_EQ(ServerFieldsProblem("10.0.0.256", "0"), wrong);
  // With the address now valid, the port's refusal is the one reported.
  EXPECT_EQ(ServerFieldsProblem("10.0.0.255", "0"), "В поле «IP порт» укажите число от 1 до 65535.");
}

TEST(ControllerList, TwoRowsWithOneCodeAreNamed) {
  int first = -1, second = -1;
  // Codes are compared by their numeric value, so "03" clashes with "3". The out parameters
  // receive zero-based row indexes, while the message counts rows from 1 and quotes both names.
  EXPECT_EQ(DuplicateCodeProblem(LoadControllerList("3|Проходная|1|0;7|Склад|1|1;8|Гараж|0|0"), first, second), "");
  EXPECT_EQ(DuplicateCodeProblem({}, first, second), "");
  EXPECT_EQ(DuplicateCodeProblem(LoadControllerList("3|Проходная|1|0;7|Склад|1|1;7|Дубль|0|0"), first, second),
            "Код 7 указан у двух контроллеров: «Склад» (строка 2) и «Дубль» (строка 3). "
            "У каждого контроллера должен быть свой код.");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  // "03" names controller 3 as well.
  EXPECT_NE(DuplicateCodeProblem(LoadControllerList("3|A|0|0;5|B|0|0;03|C|0|0"), first, second), "");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 2);
}

TEST(ConnectionPage, ConnectionsByName) {
  TLinkChoice usb;
  // Any InterfaceType other than kSerialServer names the adapter. The server form trims the
  // address, wraps an IPv6 address in brackets before the port, and shows the port as typed, even
  // when it is not a number.
  EXPECT_EQ(ConnectionName(usb), "NI-01");
  usb.InterfaceType = 5;  // any value but the server's is the adapter
  EXPECT_EQ(ConnectionName(usb), "NI-01");
  TLinkChoice server;
  server.InterfaceType = TLinkChoice::kSerialServer;
  server.Address = " 10.0.0.5 ";
  server.Port = "4001";
  EXPECT_EQ(ConnectionName(server), "сервер 10.0.0.5:4001");
  server.Address = "fe80::1";
  EXPECT_EQ(ConnectionName(server), "сервер [fe80::1]:4001");
  server.Address = "10.0.0.5";
  server.Port = "x";
  EXPECT_EQ(ConnectionName(server), "сервер 10.0.0.5:x");
}

TEST(ConnectionPage, WhatCountsAsAChange) {
  // Two different non-server InterfaceType values (5 and 0) compare as the same choice, and the
  // server fields are ignored while the adapter is chosen. Once both sides use the server, the
  // address is compared after trimming and a changed port counts as a change. A change to the
  // controller list always counts.
  TSettingsOnScreen loaded;
  loaded.Connection.InterfaceType = 5;
  loaded.Connection.Address = "10.0.0.5";
  loaded.ControllersList = "3|A|1|0";
  TSettingsOnScreen shown = loaded;
  shown.Connection.InterfaceType = 0;
  shown.Connection.Address = "";  // the server's fields do not count with the adapter chosen
  EXPECT_TRUE(SameSettings(loaded, shown));
  shown.ControllersList = "3|A|1|1";
  EXPECT_FALSE(SameSettings(loaded, shown));
  shown = loaded;
  shown.Connection.InterfaceType = TLinkChoice::kSerialServer;
  EXPECT_FALSE(SameSettings(loaded, shown));
  loaded.Connection.InterfaceType = TLinkChoice::kSerialServer;
  shown.Connection.Address = " 10.0.0.5";
  EXPECT_TRUE(SameSettings(loaded, shown));
  shown.Connection.Port = "23";
  EXPECT_FALSE(SameSettings(loaded, shown));
}

// The two refusal texts the code-field checks return. The range text also serves as the mark for a
// complete code that names no controller.
const char kDigitsOnlyText[] = "В идентификатор контроллера можно вводить только цифры.";
const char kRangeText[] = "Идентификатор контроллера должен быть числом от 0 до 126.";

// CodeKeyRefusal judges the text before the selection, plus the key, plus the text after it.
// Backspace and Return are taken. Any non-digit, the space included, gets the digits-only text. A
// digit is refused with the range text only when the field would exceed three digits: "99" plus 9
// gives "999" and is taken, to be marked later by CodeMark, while "127" plus 0 gives four digits
// and is refused.
TEST(ControllerDialog, CodeKeyFilter) {
  // The text before the selection, the key, the text after it: what the field would hold.
  // Digits are taken while the field has room, the number they make is marked instead.
  struct Case {
    const char* before;
    char32_t key;
    const char* after;
    const char* refusal;
  };
  const char* const taken = "";
  const Case cases[] = {
      {"", U'1', "", taken},   {"1", U'2', "", taken},     {"12", U'6', "", taken},  {"12", U'7', "", taken},
      {"99", U'9', "", taken}, {"127", U'0', "", kRangeText}, {"", U'a', "", kDigitsOnlyText},
      {"1", U'x', "", kDigitsOnlyText}, {"", U'-', "", kDigitsOnlyText}, {"", U'$', "", kDigitsOnlyText},
      {"1", U'\b', "", taken}, {"123", U'\b', "", taken},   {"", U'\r', "", taken},   {"", U'Ж', "", kDigitsOnlyText},
      {"10", U'0', "", taken},
      // No space in a code.
      {"", U' ', "", kDigitsOnlyText}, {"1", U' ', "", kDigitsOnlyText},
      // Over a selection: the whole code selected, the first key replaces it.
      {"", U'7', "", taken},   {"", U'9', "", taken},
      // Inside the text, wherever the caret stands.
      {"", U'9', "12", taken}, {"", U'1', "12", taken},   {"1", U'0', "6", taken},  {"13", U'0', "", taken},
      {"", U'0', "", taken},   {"1", U'2', "7", taken},   {"1", U'2', "34", kRangeText},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodeKeyRefusal(c.before, c.key, c.after), c.refusal)
        << "'" << c.before << "' + " << int(c.key) << " + '" << c.after << "'";
}

// A code being typed is marked at once when it names no controller.
TEST(ControllerDialog, CodesMarkedWhileTyped) {
  // Marking looks at the whole code. Empty text and leading zeros pass. Non-digits get the range
  // text here rather than the digits-only text, because the mark only says the code names no
  // controller.
  for (const char* fine : {"", "0", "1", "12", "126", "007"}) EXPECT_EQ(CodeMark(fine), "") << fine;
  for (const char* marked : {"127", "128", "999", "5;|", "1a"}) EXPECT_EQ(CodeMark(marked), kRangeText) << marked;
}

// A paste goes through the same check as a key, after PastedCode trims surrounding whitespace, CR
// and LF included. So "1" plus a pasted "27" gives the three digits "127" and is taken, "1234" is
// refused as out of range, and an inner space or a sign is refused as a non-digit.
TEST(ControllerDialog, PastedCodes) {
  struct Case {
    const char* before;
    const char* clipboard;
    const char* after;
    const char* refusal;
  };
  const char* const taken = "";
  const Case cases[] = {
      {"", "5;|", "", kDigitsOnlyText}, {"", "12", "", taken},        {"", " 12\r\n", "", taken},
      {"1", "26", "", taken},           {"1", "27", "", taken},       {"", "1 2", "", kDigitsOnlyText},
      {"", "0x1", "", kDigitsOnlyText}, {"", "", "", taken},          {"", "1234", "", kRangeText},
      {"", "-1", "", kDigitsOnlyText},  {"", "\t\r\n", "3", taken},   {"", "Ж", "", kDigitsOnlyText},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodeInputRefusal(c.before, PastedCode(c.clipboard), c.after), c.refusal) << c.clipboard;
  EXPECT_EQ(PastedCode(" 12\r\n"), "12");
  EXPECT_EQ(PastedCode(" \r\n"), "");
}

TEST(ControllerDialog, CodesThatNameAController) {
  const std::pair<const char*, std::int32_t> good[] = {{"0", 0}, {"7", 7}, {"126", 126}, {"007", 7}};
  // TryControllerCode accepts only the digits of a number from 0 to 126, with leading zeros
  // allowed. On refusal it leaves the out value untouched, which the -1 checks below rely on.
  for (const auto& [code, address] : good) {
    std::int32_t value = -1;
    EXPECT_TRUE(TryControllerCode(code, value)) << code;
    EXPECT_EQ(value, address) << code;
    EXPECT_EQ(CodeProblem(code), "") << code;
  }
  // Surrounding spaces are refused here, unlike in the paste path, and an empty code also gets the
  // range text.
  for (const char* bad : {"", "127", "128", "5;|", " 5", "5 ", "1a", "-1", "1000", "Ж"}) {
    std::int32_t value = -1;
    EXPECT_FALSE(TryControllerCode(bad, value)) << bad;
    EXPECT_EQ(value, -1) << bad;
    EXPECT_EQ(CodeProblem(bad), "Идентификатор контроллера должен быть числом от 0 до 126.") << bad;
  }
}

TEST(ControllerDialog, NamesWithoutSeparators) {
  // ';' and '|' separate rows and fields in the controller list text, so a name holding either
  // would break LoadControllerList. Both the key filter and NameProblem refuse them, while spaces
  // and Cyrillic letters pass.
  EXPECT_FALSE(AcceptNameKey(U';'));
  EXPECT_FALSE(AcceptNameKey(U'|'));
  EXPECT_TRUE(AcceptNameKey(U'Ж'));
  EXPECT_TRUE(NameProblem("Склад 2").empty());
  EXPECT_FALSE(NameProblem("Склад;2").empty());
  EXPECT_FALSE(NameProblem("a|b").empty());
}

TEST(ConfigurationDialog, CaptionNamesTheController) {
  // The controller number is formatted as is, zero included.
  EXPECT_EQ(ConfigurationCaption(7), "Настройки контроллера 7");
  EXPECT_EQ(ConfigurationCaption(0), "Настройки контроллера 0");
}

TEST(ConfigurationBlock, ControlsFromTheControllersText) {
  std::vector<std::uint8_t> bytes;
  // Each byte is stored with its high bit set. The six time bytes 8A to 8F lose 0x80 and give 10
  // to 15, and the next four bytes give the flags 5, 1, 2 and 3. Decoding refuses empty text, four
  // digits, a non-hex digit and twenty-five digits.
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
  // BlockFromControls builds ten bytes: each time is 0x80 plus its number, and each flag byte is
  // 0x80 OR the flag. A time that is not a number, such as "x" or "", becomes 0x80. So "99" gives
  // 0xE3, 0x7F gives 0xFF and 0x41 gives 0xC1.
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
  // Holds the controls the session last set. The session reads them back through Controls() when
  // writing, which is why tests can preset it.
  TConfigControls shown;

  std::string openText;
  std::string link = "NI-01";
  bool Connected() const override { return connected; }
  std::int32_t OpenLink(std::string& text) override {
    steps.push_back("open");
    text = openText;
    return openCode;
  }
  std::string LinkName() const override { return link; }
  void CloseLink() override { steps.push_back("close"); }
  // A failing read returns empty text, so the session must rely on the code and not on the text.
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
  // ReadConfig first shows zeroed controls and disables Save. It opens the link only when the
  // driver was not connected and closes it only in that case. On success it shows the read
  // controls ("controls 10", from byte 8A) and enables Save before hiding the wait panel.
  for (const Case& c : cases) {
    Recorder r;
    r.connected = c.connected;
    TConfigSession s(r, r, 5);
    EXPECT_EQ(s.ReadConfig(), 0);
    EXPECT_EQ(r.steps, c.steps) << c.connected;
  }
}

// A failure closes the wait panel before its message comes, and the message names the
// connection that was tried.
TEST(ConfigurationSession, ReadFailures) {
  struct Case {
    std::int32_t open, read;
    const char* configuration;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {11502, 0, "8A8B8C8D8E8F858182838080", {"open", "close", "hide", "message text of 11502\nПодключение: NI-01"}},
      {0, 11505, "", {"open", "read 5", "close", "hide", "message text of 11505\nПодключение: NI-01"}},
      // Not the controller's 24 digits: a failed read, the zeros stay and no write.
      {0, 0, "8A8B8C8D8E8F85818283808Z", {"open", "read 5", "close", "hide", "message text of 11503\nПодключение: NI-01"}},
      {0, 0, "8A8B", {"open", "read 5", "close", "hide", "message text of 11503\nПодключение: NI-01"}},
  };
  // Close is called even when the open failed. The message is the error text, or the link's own
  // text when it gave one, followed by a line naming LinkName. Configuration text that does not
  // decode makes ReadConfig report 11503 and leaves the zeroed controls and the disabled Save as
  // they were.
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
  // The link's own words for its failure (which server), and the server named.
  Recorder server;
  server.openCode = 11507;
  server.openText = "Нет связи с сервером 10.0.0.5:4001";
  server.link = "сервер 10.0.0.5:4001";
  TConfigSession s(server, server, 5);
  EXPECT_EQ(s.ReadConfig(), 11507);
  EXPECT_EQ(server.steps.back(), "message Нет связи с сервером 10.0.0.5:4001\nПодключение: сервер 10.0.0.5:4001");
}

TEST(ConfigurationSession, WriteSendsTheControlsBlockAndLeavesTheDriverAsItWas) {
  // Writing sets no controls and does not touch Save. The time "99" becomes 0xE3 and the first
  // flag 0x01 becomes 0x81 at byte six, and the ten bytes are passed to SendConfiguration as a
  // string.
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
  // A failed send still closes the link before the wait panel is hidden and the message shown.
  // When the open fails, nothing is sent.
  Recorder r;
  r.sendCode = 11503;
  TConfigSession s(r, r, 9);
  EXPECT_EQ(s.WriteConfig(), 11503);
  EXPECT_THAT(r.steps, ElementsAre("wait Запись конфигурации контроллера.", "open", "send 9", "close", "hide",
                                   "message text of 11503\nПодключение: NI-01"));
  // A link that cannot be had sends nothing and says why, in the driver's words.
  Recorder e;
  e.openCode = 11506;
  TConfigSession s2(e, e, 9);
  EXPECT_EQ(s2.WriteConfig(), 11506);
  EXPECT_THAT(e.steps, ElementsAre("wait Запись конфигурации контроллера.", "open", "close", "hide",
                                   "message text of 11506\nПодключение: NI-01"));
  // A code of the exchange that is not the driver's own is told by number.
  Recorder n;
  n.connected = true;
  n.sendCode = 1004;
  n.link = "сервер converter:23";
  TConfigSession s3(n, n, 9);
  EXPECT_EQ(s3.WriteConfig(), 1004);
  EXPECT_EQ(n.steps[n.steps.size() - 2], "hide");
  EXPECT_EQ(n.steps.back(), "message Ошибка №1004\nПодключение: сервер converter:23");
}

// A settings driver that writes down which connection each opening asked for.
struct SettingsRecorder : ISettingsDriver {
  bool connected = false;
  TLinkChoice saved;
  std::vector<std::string> opened;
  TDeviceInfoStruct info;
  bool Connected() const override { return connected; }
  std::int32_t OpenLink(std::string& text) override { return OpenLinkThrough(saved, text); }
  void CloseLink() override {}
  std::string LinkName() const override { return ConnectionName(saved); }
  std::int32_t ReadConfiguration(std::int32_t, std::string&) override { return 0; }
  std::int32_t SendConfiguration(std::int32_t, const std::string&) override { return 0; }
  std::string ErrorText(std::int32_t) override { return ""; }
  const TDeviceInfoStruct& DeviceInformation() const override { return info; }
  TLinkChoice Connection() const override { return saved; }
  std::string ControllersList() const override { return ""; }
  void SaveSettings(const TLinkChoice&, const std::string&) override {}
  std::int32_t OpenLinkThrough(const TLinkChoice& connection, std::string&) override {
    opened.push_back(ConnectionName(connection));
    return 0;
  }
  std::int32_t ScanLine(const ScanProgress&, std::vector<TScanFound>&) override { return 0; }
  bool LineHealth(TLineHealthNow&) const override { return false; }
};

// From the settings dialog the exchange goes through the page's connection while the
// driver is not enabled, through the running one while it is, and says so when they
// differ.
TEST(ConfigurationSession, ThroughTheConnectionOnThePage) {
  SettingsRecorder driver;
  driver.saved.InterfaceType = TLinkChoice::kSerialServer;
  driver.saved.Address = "127.0.0.1";
  driver.saved.Port = "9";
  TLinkChoice page;  // the adapter, not saved
  // TPageConnectionDriver opens through the page's choice, the adapter, even though the saved
  // choice is the server, as long as the driver is not connected. Once it is connected, LinkName
  // reports the running connection and LinkNotice explains the difference. When the page and the
  // running connection are the same choice, the notice is empty.
  TPageConnectionDriver onPage(driver, page);
  std::string text;
  EXPECT_EQ(onPage.OpenLink(text), 0);
  EXPECT_EQ(driver.opened, std::vector<std::string>{"NI-01"});
  EXPECT_EQ(onPage.LinkName(), "NI-01");
  EXPECT_EQ(onPage.LinkNotice(), "");

  driver.connected = true;
  EXPECT_EQ(onPage.LinkName(), "сервер 127.0.0.1:9");
  EXPECT_EQ(onPage.LinkNotice(),
            "Драйвер включен и работает через сервер 127.0.0.1:9. Настройка контроллера пойдёт через это "
            "подключение, а не через выбранное на странице «Подключение»: NI-01.");
  TPageConnectionDriver same(driver, driver.saved);
  EXPECT_EQ(same.LinkNotice(), "");
}

// A line of controllers at some addresses behind a driver that writes down each step of
// a scan: the link opened (through which connection), each address asked, the close.
struct ScanRecorder : ISettingsDriver, IScanView {
  bool connected = false;
  TLinkChoice saved;
  std::vector<int> answering;  // the controllers on the line
  std::int32_t openCode = 0;
  std::string openText;
  int failAt = -1;  // the scan answers 11503 at this address
  int stopAfter = -1;  // the operator presses "Отмена" once this many addresses are done
  std::vector<std::string> steps;
  std::vector<std::string> progress;
  TDeviceInfoStruct info;

  bool Connected() const override { return connected; }
  std::int32_t OpenLink(std::string& text) override { return OpenLinkThrough(saved, text); }
  void CloseLink() override { steps.push_back("close"); }
  std::string LinkName() const override { return ConnectionName(saved); }
  std::int32_t ReadConfiguration(std::int32_t, std::string&) override { return 0; }
  std::int32_t SendConfiguration(std::int32_t, const std::string&) override { return 0; }
  std::string ErrorText(std::int32_t code) override { return "text of " + std::to_string(code); }
  const TDeviceInfoStruct& DeviceInformation() const override { return info; }
  TLinkChoice Connection() const override { return saved; }
  std::string ControllersList() const override { return ""; }
  void SaveSettings(const TLinkChoice&, const std::string&) override {}
  std::int32_t OpenLinkThrough(const TLinkChoice& connection, std::string& text) override {
    steps.push_back("open " + ConnectionName(connection));
    text = openText;
    return openCode;
  }
  // The address in failAt returns 11503 before it is counted, so a failure at 50 reports 50 asked
  // (addresses 0 to 49). After each address it calls tell(address + 1, 127) and stops once tell
  // returns false.
  std::int32_t ScanLine(const ScanProgress& tell, std::vector<TScanFound>& found) override {
    steps.push_back("scan");
    found.clear();
    int asked = 0;
    for (int address = 0; address < 127; ++address) {
      if (address == failAt) {
        steps.push_back("asked " + std::to_string(asked));
        return 11503;
      }
      ++asked;
      if (std::find(answering.begin(), answering.end(), address) != answering.end()) {
        TScanFound entry;
        entry.address = static_cast<std::uint8_t>(address);
        found.push_back(entry);
      }
      if (!tell(address + 1, 127)) break;
    }
    steps.push_back("asked " + std::to_string(asked));
    return 0;
  }
  bool LineHealth(TLineHealthNow&) const override { return false; }
  // Progress is recorded at every fortieth address, at the last one and at the stop point.
  // Returning false exactly at stopAfter acts as the operator's cancel.
  bool Progress(int done, int total, int foundSoFar) override {
    if (done % 40 == 0 || done == total || done == stopAfter)
      progress.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + std::to_string(foundSoFar));
    return done != stopAfter;
  }
};

TLinkChoice ServerAt(const char* address, const char* port) {
  TLinkChoice c;
  c.InterfaceType = TLinkChoice::kSerialServer;
  c.Address = address;
  c.Port = port;
  return c;
}

// Not enabled: the link is opened through the page's connection for the scan alone and
// closed after it, also when it failed; enabled: the scan goes through the running
// connection and the driver is left polling. A failure names the connection tried.
TEST(LineScan, TheSessionOpensScansAndClosesAsTheDriverNeeds) {
  const TLinkChoice usb;
  const TLinkChoice server = ServerAt("10.0.0.5", "4001");
  struct Case {
    const char* what;
    bool connected;
    TLinkChoice saved, onPage;
    std::int32_t openCode;
    const char* openText;
    int failAt, stopAfter;
    std::vector<std::string> steps;
    std::int32_t code;
    std::string failure;
    std::vector<int> found;
    int asked;
    bool stopped;
  };
  // When the driver is connected, no open or close happens and a failure names the saved
  // connection, not the page's. A failed open still closes the link, performs no scan and reports
  // zero asked. Stopping after three addresses leaves found as {1, 2} and Stopped set. Total is
  // 127 in every case.
  const Case cases[] = {
      {"whole scan, link of the page", false, server, usb, 0, "", -1, -1,
       {"open NI-01", "scan", "asked 127", "close"}, 0, "", {1, 2, 3, 126}, 127, false},
      {"enabled: the running link", true, server, usb, 0, "", -1, -1, {"scan", "asked 127"}, 0, "",
       {1, 2, 3, 126}, 127, false},
      {"stopped after address 2", false, usb, usb, 0, "", -1, 3, {"open NI-01", "scan", "asked 3", "close"}, 0, "",
       {1, 2}, 3, true},
      {"stopped after address 0", true, usb, usb, 0, "", -1, 1, {"scan", "asked 1"}, 0, "", {}, 1, true},
      {"adapter in use", false, usb, usb, 11506, "", -1, -1, {"open NI-01", "close"}, 11506,
       "text of 11506\nПодключение: NI-01", {}, 0, false},
      {"server unreachable, its own words", false, usb, server, 11507, "Нет связи с сервером 10.0.0.5:4001", -1, -1,
       {"open сервер 10.0.0.5:4001", "close"}, 11507,
       "Нет связи с сервером 10.0.0.5:4001\nПодключение: сервер 10.0.0.5:4001", {}, 0, false},
      {"the line lost half-way", false, usb, usb, 0, "", 50, -1, {"open NI-01", "scan", "asked 50", "close"}, 11503,
       "text of 11503\nПодключение: NI-01", {1, 2, 3}, 50, false},
      {"enabled, its link down", true, server, usb, 0, "", 0, -1, {"scan", "asked 0"}, 11503,
       "text of 11503\nПодключение: сервер 10.0.0.5:4001", {}, 0, false},
  };
  for (const Case& c : cases) {
    ScanRecorder r;
    r.connected = c.connected;
    r.saved = c.saved;
    r.answering = {1, 2, 3, 126};
    r.openCode = c.openCode;
    r.openText = c.openText;
    r.failAt = c.failAt;
    r.stopAfter = c.stopAfter;
    TScanSession session(r, r, c.onPage);
    const TScanOutcome outcome = session.Run();
    EXPECT_EQ(r.steps, c.steps) << c.what;
    EXPECT_EQ(outcome.Code, c.code) << c.what;
    EXPECT_EQ(outcome.Failure, c.failure) << c.what;
    EXPECT_EQ(outcome.Found, c.found) << c.what;
    EXPECT_EQ(outcome.Asked, c.asked) << c.what;
    EXPECT_EQ(outcome.Stopped, c.stopped) << c.what;
    EXPECT_EQ(outcome.Total, 127) << c.what;
  }
}

// The view hears after each address how far the scan is and how many answered so far.
TEST(LineScan, TheViewHearsTheAddressesAndTheFoundSoFar) {
  ScanRecorder r;
  r.answering = {1, 2, 3, 41, 126};
  // The session's progress callback passes the found count along with each address. Addresses 0 to
  // 39 include 1, 2 and 3, giving 40/127 3. Address 41 makes it 4 by 80, and 126 makes it 5 at
  // 127.
  TScanSession(r, r, TLinkChoice()).Run();
  EXPECT_EQ(r.progress, (std::vector<std::string>{"40/127 3", "80/127 4", "120/127 4", "127/127 5"}));
}

// A driver that throws: the link is still closed, the operator reads the reason.
TEST(LineScan, AnExceptionClosesTheLinkAndIsTold) {
  struct Throwing : ScanRecorder {
    std::int32_t ScanLine(const ScanProgress&, std::vector<TScanFound>&) override {
      steps.push_back("scan");
      throw std::runtime_error("нет памяти");
    }
  } r;
  // The exception's message becomes the failure, followed by the connection line, with code -1.
  // The link is closed even though ScanLine never returned.
  const TScanOutcome outcome = TScanSession(r, r, TLinkChoice()).Run();
  EXPECT_EQ(r.steps, (std::vector<std::string>{"open NI-01", "scan", "close"}));
  EXPECT_EQ(outcome.Code, -1);
  EXPECT_EQ(outcome.Failure, "нет памяти\nПодключение: NI-01");
}

// Reduces rows to their list text so the expected results can be written as single strings.
std::string Codes(const std::vector<TDeviceItem>& rows) { return ControllerListText(rows); }

// Found addresses not yet listed come at the end as "Контроллер N", in address order;
// a listed one keeps its row whatever its name and however its code is written.
TEST(LineScan, FoundControllersNotListedAreAdded) {
  struct Case {
    const char* list;
    std::vector<int> found;
    const char* after;
    std::vector<int> added;
  };
  const Case cases[] = {
      {"2|Склад|1|1", {1, 2, 3, 126}, "2|Склад|1|1;1|Контроллер 1|0|0;3|Контроллер 3|0|0;126|Контроллер 126|0|0",
       {1, 3, 126}},
      {"", {5}, "5|Контроллер 5|0|0", {5}},
      {"7|Вход|0|1", {}, "7|Вход|0|1", {}},
      {"1|A|0|0;3|B|1|0", {3, 1}, "1|A|0|0;3|B|1|0", {}},
      // Unordered and repeated addresses come once, in order.
      {"", {9, 0, 9}, "0|Контроллер 0|0|0;9|Контроллер 9|0|0", {0, 9}},
      // "007" names controller 7; a code that names no controller does not hide one.
      {"007|Цех|0|0;abc|Х|0|0", {7, 8}, "007|Цех|0|0;abc|Х|0|0;8|Контроллер 8|0|0", {8}},
      // A row without a name keeps being nameless: it is listed.
      {"4||1|1", {4}, "4||1|1", {}},
  };
  // AddFoundControllers appends each found address that no row names, sorted and without repeats,
  // as "N|Контроллер N|0|0", and returns the added addresses. Rows match by numeric code, so "007"
  // covers 7. A code such as "abc" names nothing, so it neither blocks nor adds anything.
  for (const Case& c : cases) {
    std::vector<TDeviceItem> rows = LoadControllerList(c.list);
    EXPECT_EQ(AddFoundControllers(rows, c.found), c.added) << c.list;
    EXPECT_EQ(Codes(rows), c.after) << c.list;
  }
}

TEST(LineScan, ProgressAndResultTexts) {
  // When done is 0 the text announces the whole range. Otherwise it shows addresses 0 to done-1
  // out of 0 to total-1, so 38 gives 0–37.
  EXPECT_EQ(ScanProgressText(0, 127, 0), "Поиск контроллеров на адресах 0–126.");
  EXPECT_EQ(ScanProgressText(1, 127, 0), "Опрошены адреса 0–0 из 0–126. Найдено контроллеров: 0.");
  EXPECT_EQ(ScanProgressText(38, 127, 2), "Опрошены адреса 0–37 из 0–126. Найдено контроллеров: 2.");
  EXPECT_EQ(ScanProgressText(127, 127, 4), "Опрошены адреса 0–126 из 0–126. Найдено контроллеров: 4.");

  struct Case {
    bool stopped;
    int asked;
    std::vector<int> found, added;
    const char* text;
  };
  // A single address uses the singular forms "адрес" and "добавлен". Finding addresses but adding
  // none says all are already listed, and a stopped scan adds a prefix showing 0 to asked-1.
  const Case cases[] = {
      {false, 127, {1, 2, 3, 126}, {1, 3, 126},
       "Найдено контроллеров: 4 (адреса 1, 2, 3, 126).\nВ список добавлены: 1, 3, 126.\n"
       "Имена новых контроллеров можно изменить кнопкой «Редактировать»."},
      {false, 127, {5}, {5},
       "Найдено контроллеров: 1 (адрес 5).\nВ список добавлен: 5.\n"
       "Имена новых контроллеров можно изменить кнопкой «Редактировать»."},
      {false, 127, {2, 7}, {}, "Найдено контроллеров: 2 (адреса 2, 7).\nВсе они уже есть в списке."},
      {false, 127, {}, {}, "Контроллеры не найдены."},
      {true, 38, {}, {}, "Поиск остановлен: опрошены адреса 0–37 из 0–126.\nКонтроллеры не найдены."},
      {true, 3, {1, 2}, {1},
       "Поиск остановлен: опрошены адреса 0–2 из 0–126.\nНайдено контроллеров: 2 (адреса 1, 2).\n"
       "В список добавлен: 1.\nИмена новых контроллеров можно изменить кнопкой «Редактировать»."},
  };
  for (const Case& c : cases) {
    TScanOutcome outcome;
    outcome.Stopped = c.stopped;
    outcome.Asked = c.asked;
    outcome.Total = 127;
    outcome.Found = c.found;
    EXPECT_EQ(ScanResultText(outcome, c.added), c.text);
  }
}

// An enabled driver scans through its running connection: the operator hears of it
// when the page names another.
TEST(LineScan, TheNoticeNamesTheRunningConnection) {
  ScanRecorder r;
  r.saved = ServerAt("10.0.0.5", "4001");
  // The notice is empty when the driver is not connected or when the page already names the
  // running connection. Otherwise it names both connections.
  EXPECT_EQ(ScanLinkNotice(r, TLinkChoice()), "");
  r.connected = true;
  EXPECT_EQ(ScanLinkNotice(r, r.saved), "");
  EXPECT_EQ(ScanLinkNotice(r, TLinkChoice()),
            "Драйвер включен и работает через сервер 10.0.0.5:4001. Поиск контроллеров пойдёт через это "
            "подключение, а не через выбранное на странице «Подключение»: NI-01.");
}

TEST(LineHealthPage, RowsShowEachControllersFigures) {
  TLineSnapshot figures;
  figures.LineName = "Линия NI-01";
  TControllerFigures answers;
  answers.Address = 1;
  answers.Name = "Вход";
  answers.State = TControllerState::Answers;
  answers.Answered = true;
  answers.LastAnswer = EncodeDateTime(2013, 3, 24, 14, 5, 9, 0);
  answers.Exchanges = 5;
  answers.Events = 2;
  TControllerFigures busy = answers;
  busy.Address = 2;
  busy.Name = "Склад";
  busy.State = TControllerState::Busy;
  busy.Exchanges = 3;
  busy.Events = 0;
  busy.Busy = 2;
  TControllerFigures silent;
  silent.Address = 126;
  silent.State = TControllerState::Silent;
  silent.Exchanges = 1200;
  silent.Refused = 4;
  figures.Rows = {answers, busy, silent};
  // Each row holds eight cells: address, name, state word, last answer time, exchanges, events,
  // refused and busy. A controller that never answered shows "—" instead of a time, and the row
  // keeps its State for colouring.
  const std::vector<THealthRow> rows = HealthRows(figures);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Cells,
            (std::vector<std::string>{"1", "Вход", "отвечает", "24.03.2013 14:05:09", "5", "2", "0", "0"}));
  EXPECT_EQ(rows[1].Cells,
            (std::vector<std::string>{"2", "Склад", "занят", "24.03.2013 14:05:09", "3", "0", "0", "2"}));
  EXPECT_EQ(rows[2].Cells, (std::vector<std::string>{"126", "", "не отвечает", "—", "1200", "0", "4", "0"}));
  EXPECT_EQ(rows[0].State, TControllerState::Answers);
  EXPECT_EQ(rows[1].State, TControllerState::Busy);
  EXPECT_EQ(rows[2].State, TControllerState::Silent);
  for (int c = 0; c < kHealthColumns; ++c) EXPECT_STRNE(HealthColumnCaption(c), "") << c;
}

TEST(LineHealthPage, TheTextAboveTheTable) {
  TLineHealthNow health;
  health.Sentence = "Линия NI-01: отвечает 1 из 2 контроллеров; не отвечает 7 «Склад» с 10:42";
  // With code 0 the sentence is shown alone. With 11503 a fixed prefix about the exchange error
  // comes before it. When the driver is not enabled, a fixed explanation replaces any sentence.
  EXPECT_EQ(HealthPageText(true, health), health.Sentence);
  health.Code = 11503;
  health.Sentence = "Линия NI-01: отвечают 0 из 1 контроллера; не отвечает 1 «Вход» с 14:05";
  EXPECT_EQ(HealthPageText(true, health),
            "Ошибка обмена с контроллером. Линия NI-01: отвечают 0 из 1 контроллера; не отвечает 1 «Вход» с 14:05");
  // A link that is down has its own words.
  health.Code = 11507;
  health.Sentence = "Нет связи с сервером 10.0.0.5:4001";
  EXPECT_EQ(HealthPageText(true, health), "Нет связи с сервером 10.0.0.5:4001");
  EXPECT_EQ(HealthPageText(false, TLineHealthNow()),
            "Драйвер не включен. Состояние линии показывается, пока драйвер включен и опрашивает контроллеры.");
}

}  // namespace
}  // namespace nc
