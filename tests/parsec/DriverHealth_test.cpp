// "CheckHealth": the code a host that reads nothing else acts on, the operator's sentence
// and the table of the listed controllers; and the figures the debug log gets each minute.
#include <filesystem>
#include <fstream>

#include "DriverFixture.h"
#include "automation/TextConversion.h"

namespace nc::test {
namespace {

constexpr std::int32_t kNameColumn = 1;
constexpr std::int32_t kStateColumn = 2;
constexpr std::int32_t kLastAnswerColumn = 3;
constexpr std::int32_t kExchangesColumn = 4;
constexpr std::int32_t kEventsColumn = 5;
constexpr std::int32_t kRefusedColumn = 6;
constexpr std::int32_t kBusyColumn = 7;

class DriverHealthTest : public DriverTest {
 protected:
  // "CheckHealth" with that time-out: its code; on 0 the sentence and the table, on a
  // failure the text.
  std::int32_t Health(std::int32_t timeout = 0) {
    out = Variant();
    std::vector<Variant> args{Variant(), Variant::ByRef(&out, VarType::Variant), Variant(timeout)};
    Variant result;
    hr = driver->InvokeByName("CheckHealth", args, &result);
    sentence.clear();
    table = VariantArray();
    const VariantArray& answer = out.Array();
    if (result.ToBool()) {
      sentence = answer.At(0).ToText();
      table = answer.At(1).Array();
      return 0;
    }
    sentence = answer.At(1).ToText();
    return answer.At(0).ToInt32();
  }
  std::int64_t Rows() const { return table.Upper(1) + 1; }
  std::string State(std::int32_t row) const { return table.At(kStateColumn, row).ToText(); }
  std::int32_t Count(std::int32_t column, std::int32_t row) const { return table.At(column, row).ToInt32(); }
  // Frames the line carried to that controller.
  int FramesTo(int address) const {
    int n = 0;
    for (const auto& f : sim::Line().Frames())
      if (f.size() > 1 && f[1] == 0x80 + address) ++n;
    return n;
  }
  std::string DebugLog() const {
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Text() + "dev1"))
      if (entry.path().filename().string().rfind("Debug_", 0) == 0) {
        std::ifstream in(entry.path(), std::ios::binary);
        log.append(std::istreambuf_iterator<char>(in), {});
      }
    return log;
  }

  Variant out;
  std::string sentence;
  VariantArray table;
};

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(DriverHealthTest, WithoutTheLibraryTheLinkIsDownAndTheTextSaysWhy) {
  libraryPresent = false;
  InitAndOpen();
  SetSetting("ControllersList", Variant("5|Вход|1|0"));
  EXPECT_EQ(Health(), 11502);
  EXPECT_EQ(sentence, "Ошибка загрузки библиотеки ftd2xx.dll");
  EXPECT_EQ(hr, 0);
}

// The usage lock as the product's is: one holder at a time, the others told it is held.
TEST_F(DriverHealthTest, NotEnabledWithAnotherInstanceHoldingTheLineAnswersInUseAndLeavesItAlone) {
  auto held = std::make_shared<bool>(false);
  environment.load = [held] { return *held ? false : (*held = true); };
  environment.unload = [held] { *held = false; };
  environment.inUse = [held] { return *held; };
  driver->Finalize();
  driver = std::make_unique<TManagerACParsec>(environment);
  driver->Initialize();
  InitAndOpen();
  sim::Line().InjectEvent(1, Event(2, 3, 24, 14, 1, 0, "0012AB34"));
  ASSERT_EQ(Enable("1"), 0);

  TManagerACParsec other(environment);
  other.Initialize();
  other.SetSettingValue("ControllersList", Variant("1"));
  Variant otherOut;
  std::vector<Variant> args{Variant(), Variant::ByRef(&otherOut, VarType::Variant), Variant(0)};
  Variant result;
  other.InvokeByName("CheckHealth", args, &result);
  EXPECT_FALSE(result.ToBool());
  EXPECT_EQ(otherOut.Array().At(0).ToInt32(), 11506);
  EXPECT_EQ(otherOut.Array().At(1).ToText(),
            "Адаптер NI-01 используется другой программой или другим экземпляром драйвера");
  other.Finalize();
  EXPECT_EQ(FramesTo(1), 0);  // the other asked nobody
  // The holder still has its line: its event comes, and its own check answers 0.
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Announcements().size(), 1u);
  EXPECT_EQ(Health(), 0) << sentence;
  EXPECT_TRUE(*held);
}

TEST_F(DriverHealthTest, EveryControllerSilentIsAnExchangeFailureNamingThem) {
  InitAndOpen();
  sim::Line().Controller(1).silent = true;
  sim::Line().Controller(2).silent = true;
  ASSERT_EQ(Enable("1|Вход|1|0;2|Склад|1|0"), 0);
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Health(), 11503);
  // The clock stands at 24.03.2013 14:05:09: each has been silent since its first poll.
  EXPECT_EQ(sentence,
            "Ошибка обмена с контроллером. Линия NI-01: отвечают 0 из 2 контроллеров; "
            "не отвечают 1 «Вход» с 14:05, 2 «Склад» с 14:05");
}

TEST_F(DriverHealthTest, OneAnsweringControllerIsHealthAndTheOthersAreNamed) {
  InitAndOpen();
  sim::Line().Controller(2).silent = true;
  sim::Line().Controller(3).silent = true;
  ASSERT_EQ(Enable("1|Вход|1|0;2|Склад|1|0;3||1|0"), 0);
  // Before any poll nobody is known to be silent.
  EXPECT_EQ(Health(), 0);
  ASSERT_EQ(Rows(), 3);
  for (std::int32_t row = 0; row < 3; ++row) EXPECT_EQ(State(row), "не опрошен");
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Health(), 0) << sentence;
  EXPECT_EQ(sentence, "Линия NI-01: отвечает 1 из 3 контроллеров; не отвечают 2 «Склад» с 14:05, 3 с 14:05");
  ASSERT_EQ(Rows(), 3);
  EXPECT_EQ(table.At(0, 0).ToInt32(), 1);
  EXPECT_EQ(table.At(kNameColumn, 0).ToText(), "Вход");
  EXPECT_EQ(State(0), "отвечает");
  EXPECT_EQ(State(1), "не отвечает");
  EXPECT_EQ(State(2), "не отвечает");
  EXPECT_TRUE(table.At(kLastAnswerColumn, 0).IsDate());
  EXPECT_DOUBLE_EQ(table.At(kLastAnswerColumn, 0).ToDate(), clock.now);
  EXPECT_TRUE(table.At(kLastAnswerColumn, 1).IsEmpty());
}

// An answer counts for ten seconds: a line whose last answer is older answers 11503.
TEST_F(DriverHealthTest, AnAnswerOlderThanTenSecondsNoLongerCounts) {
  InitAndOpen();
  ASSERT_EQ(Enable("1|Вход|1|0"), 0);
  ASSERT_TRUE(Pass());
  sim::Line().Controller(1).silent = true;
  clock.ticks += 9000;
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Health(), 0) << sentence;
  EXPECT_EQ(sentence, "Линия NI-01: отвечают 0 из 1 контроллера; не отвечает 1 «Вход» с 14:05");
  clock.ticks += 1100;
  EXPECT_EQ(Health(), 11503);
}

// A scripted line, counted by hand over three passes (a pass asks each controller once,
// and again those that gave an event, until they have none):
//   controller 1 holds two events: pass 1 asks it three times (event, event, none),
//     passes 2 and 3 once each: 5 exchanges, 2 events;
//   controller 2 answers busy twice: busy in passes 1 and 2 (a busy answer ends its
//     turn), "none" in pass 3: 3 exchanges, 2 busy answers;
//   controller 3's first reply is spoilt (a check digit): refused in pass 1, "none" in
//     passes 2 and 3: 3 exchanges, 1 refused.
TEST_F(DriverHealthTest, TheTableCountsEachControllersExchanges) {
  InitAndOpen();
  sim::Line().InjectEvent(1, Event(2, 3, 24, 14, 1, 0, "0012AB34"));
  sim::Line().InjectEvent(1, Event(2, 3, 24, 14, 2, 0, "0012AB35"));
  sim::Line().Controller(2).busyAnswers = 2;
  sim::Bytes spoilt = sim::MakeFrame(3, 0xA1, {});
  spoilt[spoilt.size() - 2] ^= 0x01;
  sim::Line().Controller(3).scripted.push_back(spoilt);
  ASSERT_EQ(Enable("1|Вход|1|0;2|Склад|1|0;3|Цех|1|0"), 0);
  ASSERT_TRUE(Pass());
  ASSERT_EQ(Health(), 0) << sentence;
  EXPECT_EQ(State(0), "отвечает");
  EXPECT_EQ(State(1), "занят");
  EXPECT_EQ(State(2), "ответ с ошибкой");
  EXPECT_EQ(sentence, "Линия NI-01: отвечает 1 из 3 контроллеров; занят 2 «Склад» с 14:05; "
                      "отвечает с ошибками 3 «Цех» с 14:05");
  ASSERT_TRUE(Pass());
  ASSERT_TRUE(Pass());
  ASSERT_EQ(Health(), 0) << sentence;
  EXPECT_EQ(sentence, "Линия NI-01: отвечают 3 из 3 контроллеров");
  const std::int32_t expected[3][4] = {{5, 2, 0, 0}, {3, 0, 0, 2}, {3, 0, 1, 0}};
  ASSERT_EQ(Rows(), 3);
  for (std::int32_t row = 0; row < 3; ++row) {
    EXPECT_EQ(State(row), "отвечает") << row;
    EXPECT_EQ(Count(kExchangesColumn, row), expected[row][0]) << row;
    EXPECT_EQ(Count(kEventsColumn, row), expected[row][1]) << row;
    EXPECT_EQ(Count(kRefusedColumn, row), expected[row][2]) << row;
    EXPECT_EQ(Count(kBusyColumn, row), expected[row][3]) << row;
    EXPECT_EQ(table.At(kExchangesColumn, row).Type(), VarType::I4);
    // The line's own record agrees.
    EXPECT_EQ(FramesTo(row + 1), expected[row][0]) << row;
  }
  // Counts start again at the next Enable.
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  ASSERT_EQ(Enable("1|Вход|1|0;2|Склад|1|0;3|Цех|1|0"), 0);
  ASSERT_EQ(Health(), 0);
  EXPECT_EQ(Count(kExchangesColumn, 0), 0);
  EXPECT_EQ(State(0), "не опрошен");
}

// Not enabled: the check opens the line itself, asks each listed controller's status
// once, and gives the line back.
TEST_F(DriverHealthTest, NotEnabledWithTheLineFreeAsksEachControllerOnceAndClosesTheLine) {
  InitAndOpen();
  sim::Line().Controller(2).silent = true;
  SetSetting("ControllersList", Variant("1|Вход|1|0;2|Склад|1|0"));
  EXPECT_EQ(Health(), 0) << sentence;
  EXPECT_EQ(sentence, "Линия NI-01: отвечает 1 из 2 контроллеров; не отвечает 2 «Склад» с 14:05");
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(State(0), "отвечает");
  EXPECT_EQ(State(1), "не отвечает");
  EXPECT_EQ(Count(kExchangesColumn, 0), 1);
  EXPECT_EQ(Count(kExchangesColumn, 1), 1);
  EXPECT_EQ(Frames(), (std::vector<std::string>{sim::HexLine(sim::MakeFrame(1, 0xA0, {})),
                                                 sim::HexLine(sim::MakeFrame(2, 0xA0, {}))}));
  EXPECT_EQ(sim::Line().OpenPorts(), 0);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(unloads, 1);
  EXPECT_FALSE(driver->Polling());
  // Nobody answers: the code says so.
  sim::Line().Controller(1).silent = true;
  EXPECT_EQ(Health(), 11503);
  EXPECT_EQ(sim::Line().OpenPorts(), 0);
}

// The check's time-out bounds the line's time it takes: a silent controller costs the
// frame's write (6.25 ms) and the short wait for a reply to begin (25 ms), so with 50 ms
// the first two are asked (the second begins at about 31 ms, the third would at 62) and
// the rest are left "not asked".
TEST_F(DriverHealthTest, NotEnabledTheTimeOutLeavesTheRestNotAsked) {
  InitAndOpen();
  for (int a = 1; a <= 5; ++a) sim::Line().Controller(a).silent = true;
  SetSetting("ControllersList", Variant("1;2;3;4;5"));
  EXPECT_EQ(Health(50), 11503);
  EXPECT_EQ(sim::Line().Frames().size(), 2u);
  EXPECT_NE(sentence.find("не опрошены 3, 4, 5"), std::string::npos) << sentence;
  // Unanswered after every one: the whole list is asked within the default of 2 s.
  sim::Line().ClearFrames();
  sim::Line().Controller(5).silent = false;
  EXPECT_EQ(Health(0), 0) << sentence;
  EXPECT_EQ(sim::Line().Frames().size(), 5u);
}

// Once a minute, while anything changed, the figures of every listed controller go to
// the debug log.
TEST_F(DriverHealthTest, TheFiguresGoToTheDebugLogOnceAMinuteWhileTheyChange) {
  InitAndOpen();
  SetSetting("DebugLogEnabled", Variant(true));
  sim::Line().Controller(1).silent = true;
  ASSERT_EQ(Enable("1|Вход|1|0"), 0);
  const std::string line = Utf8ToCp1251("1 «Вход»: не отвечает");  // the log is in the ANSI code page
  ASSERT_TRUE(Pass());  // asked, silent: left out of the next pass
  EXPECT_EQ(Occurrences(DebugLog(), line), 0u);
  clock.ticks += 60000;
  ASSERT_TRUE(Pass());  // a minute on, changed since the start: written
  EXPECT_EQ(Occurrences(DebugLog(), line), 1u) << DebugLog();
  clock.ticks += 60000;
  ASSERT_TRUE(Pass());  // nothing changed since the last entry: none
  EXPECT_EQ(Occurrences(DebugLog(), line), 1u);
  clock.ticks += 60000;
  ASSERT_TRUE(Pass());  // the last pass asked it again
  EXPECT_EQ(Occurrences(DebugLog(), line), 2u);
}

}  // namespace
}  // namespace nc::test
