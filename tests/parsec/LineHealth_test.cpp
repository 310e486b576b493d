// The line's figures as CheckHealth words them: Russian agreement with the counts, the
// time a trouble began, the ten seconds an answer counts, the link's own code.
#include <gtest/gtest.h>

#include "parsec/LineHealth.h"

namespace nc {
namespace {

// Every test uses this as "now". A trouble from the same day shows only its time (14:05), while an
// earlier day also shows the date.
const TDateTime kNow = EncodeDateTime(2013, 3, 24, 14, 5, 9);

// Addresses 1 to count, each with an empty name.
std::vector<std::pair<std::uint8_t, std::string>> Listed(int count) {
  std::vector<std::pair<std::uint8_t, std::string>> listed;
  for (int a = 1; a <= count; ++a) listed.emplace_back(static_cast<std::uint8_t>(a), std::string());
  return listed;
}

TEST(LineHealth, TheCountsAgreeWithTheirNumbers) {
  const struct {
    int listed, answering;
    const char* sentence;
  } cases[] = {
      {1, 1, "Линия NI-01: отвечает 1 из 1 контроллера"},
      {2, 2, "Линия NI-01: отвечают 2 из 2 контроллеров"},
      {11, 11, "Линия NI-01: отвечают 11 из 11 контроллеров"},
      {21, 21, "Линия NI-01: отвечает 21 из 21 контроллера"},
      {3, 0, "Линия NI-01: отвечают 0 из 3 контроллеров; не опрошены 1, 2, 3"},
  };
  for (const auto& c : cases) {
    TLineFigures figures;
    figures.Reset(Listed(c.listed), "Линия NI-01");
    for (int a = 1; a <= c.answering; ++a)
      figures.NoteExchange(static_cast<std::uint8_t>(a), TReplyOutcome::Answered, kNow, 100);
    EXPECT_EQ(HealthSentence(figures.Snapshot(), kNow), c.sentence) << c.listed;
  }
}

TEST(LineHealth, ATroubleFromAnotherDayShowsItsDateAndAStretchKeepsItsStart) {
  TLineFigures figures;
  figures.Reset({{7, "Склад"}, {8, ""}}, "Сервер 10.0.0.5:4001");
  const TDateTime yesterday = EncodeDateTime(2013, 3, 23, 23, 59, 0);
  figures.NoteExchange(7, TReplyOutcome::Silent, yesterday, 0);
  // A second silent exchange keeps the start of the stretch from yesterday instead of moving it to
  // now.
  figures.NoteExchange(7, TReplyOutcome::Silent, kNow, 0);  // still silent: since yesterday
  figures.NoteExchange(8, TReplyOutcome::Answered, kNow, 0);
  // A refused reply marks 8 as answering with errors from kNow, even though it answered.
  figures.NoteRefused(8, kNow);  // an event reply whose card was no card
  EXPECT_EQ(HealthSentence(figures.Snapshot(), kNow),
            "Сервер 10.0.0.5:4001: отвечают 0 из 2 контроллеров; не отвечает 7 «Склад» с 23.03.2013 23:59; "
            "отвечает с ошибками 8 с 14:05");
}

// An answer counts for 10000 ticks. Worked examples: 1000 to 11000 is 10000 ticks, so the code is
// 0, while 11001 gives 11503. Across the wrap, 0xFFFFFF00 to 0x100 is 256+256 = 512 ticks, so 0.
// From 0xFFFFFF00 to 10000 is 256+10000 = 10256 ticks, so 11503.
TEST(LineHealth, AnAnswerCountsForTenSecondsAcrossTheTickCountersWrap) {
  const struct {
    std::uint32_t answered, now;
    std::int32_t code;
  } cases[] = {
      {1000, 11000, 0}, {1000, 11001, 11503}, {0xFFFFFF00u, 0x100u, 0}, {0xFFFFFF00u, 10000u, 11503},
  };
  for (const auto& c : cases) {
    TLineFigures figures;
    figures.Reset(Listed(2), "Линия NI-01");
    figures.NoteExchange(1, TReplyOutcome::Busy, kNow, c.answered);  // a busy answer is an answer
    figures.NoteExchange(2, TReplyOutcome::Silent, kNow, c.now);
    EXPECT_EQ(HealthCode(figures.Snapshot(), c.now), c.code) << c.answered << " " << c.now;
  }
  TLineFigures none;
  none.Reset(Listed(2), "Линия NI-01");
  // Without any exchange noted, the health code is 0.
  EXPECT_EQ(HealthCode(none.Snapshot(), 50000), 0);  // nobody asked yet
}

TEST(LineHealth, ALinkThatIsDownAnswersItsOwnCodeAndText) {
  TLineFigures figures;
  figures.Reset(Listed(1), "Сервер 127.0.0.1:4001");
  figures.NoteExchange(1, TReplyOutcome::Answered, kNow, 100);
  // With the link down, the code is 11507 and the sentence is the link's own text alone, whatever
  // the controllers said before.
  figures.NoteLink(false, "Нет связи с сервером 127.0.0.1:4001");
  EXPECT_EQ(HealthCode(figures.Snapshot(), 100), 11507);
  EXPECT_EQ(HealthSentence(figures.Snapshot(), kNow), "Нет связи с сервером 127.0.0.1:4001");
  // Once the link is back, the earlier answer counts again and the code returns to 0.
  figures.NoteLink(true, "");
  EXPECT_EQ(HealthCode(figures.Snapshot(), 100), 0);
}

}  // namespace
}  // namespace nc
