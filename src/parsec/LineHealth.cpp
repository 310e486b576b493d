/*
 * Keeps per-controller exchange figures for one line under a mutex, and turns a copy of them into
 * the health code, the operator's Russian sentence, the host's table and the debug-log lines.
 * Writers go through ChangeRowsOf, which applies a change to every row with the given address and
 * raises Changes once per row changed, so a reader can tell whether anything moved since its last
 * look. Until Reset lists the controllers there are no rows, and every note for an address changes
 * nothing. The report functions work only on a snapshot.
 */
#include "parsec/LineHealth.h"

#include <cmath>

#include "parsec/ParsecErrors.h"

namespace nc {

namespace {

// Russian agreement with a count: "1 контроллер", "2 контроллера", "5 контроллеров".
bool SingularCount(std::size_t n) { return n % 10 == 1 && n % 100 != 11; }

// "14:05" today, "23.03.2013 14:05" on another day.
std::string SinceText(TDateTime since, TDateTime now) {
  // Days are compared by the whole part of the TDateTime: two moments that floor to the same value
  // get the short form.
  const char* pattern = std::floor(since) == std::floor(now) ? "hh:nn" : "dd.mm.yyyy hh:nn";
  return FormatDateTime(pattern, since);
}

// Address 7 named «Склад» gives "7 «Склад»", an unnamed one just "7".
std::string Named(const TControllerFigures& row) {
  std::string text = std::to_string(unsigned(row.Address));
  if (!row.Name.empty()) text += " «" + row.Name + "»";
  return text;
}

}  // namespace

const char* StateWord(TControllerState state) {
  switch (state) {
    case TControllerState::NotAsked:
      return "не опрошен";
    case TControllerState::Answers:
      return "отвечает";
    case TControllerState::Silent:
      return "не отвечает";
    case TControllerState::Busy:
      return "занят";
    case TControllerState::Refused:
      return "ответ с ошибкой";
  }
  // Reached only for a value outside the five enumerators.
  return "";
}

void TLineFigures::Reset(const std::vector<std::pair<std::uint8_t, std::string>>& listed,
                         const std::string& lineName) {
  std::lock_guard<std::mutex> guard(lock_);
  // Changes carries on across a reset, one higher, so a reader that remembered the old count sees
  // a change even when the new rows equal the old ones.
  const std::uint64_t changes = figures_.Changes + 1;
  figures_ = TLineSnapshot{};
  figures_.LineName = lineName;
  figures_.Changes = changes;
  // Entries are copied in list order, duplicates included: a repeated address gets one row per
  // entry, and later notes change each of them.
  for (const auto& item : listed) {
    TControllerFigures row;
    row.Address = item.first;
    row.Name = item.second;
    figures_.Rows.push_back(std::move(row));
  }
}

void TLineFigures::SetState(TControllerFigures& row, TControllerState state, TDateTime now) {
  // TroubleSince is set only when leaving Answers or NotAsked, so a move from Silent to Busy keeps
  // the earlier time; an answer clears it to 0.
  if (state == TControllerState::Answers)
    row.TroubleSince = 0;
  else if (row.State == TControllerState::Answers || row.State == TControllerState::NotAsked)
    row.TroubleSince = now;  // the first exchange of a bad stretch
  row.State = state;
}

template <typename Change>
void TLineFigures::ChangeRowsOf(std::uint8_t address, Change change) {
  std::lock_guard<std::mutex> guard(lock_);
  for (TControllerFigures& row : figures_.Rows) {
    if (row.Address != address) continue;
    change(row);
    // Counted per matching row: an address listed twice adds 2, an unlisted one adds nothing.
    ++figures_.Changes;
  }
}

void TLineFigures::NoteExchange(std::uint8_t address, TReplyOutcome outcome, TDateTime now, std::uint32_t tick) {
  ChangeRowsOf(address, [&](TControllerFigures& row) {
    ++row.Exchanges;
    switch (outcome) {
      case TReplyOutcome::Answered:
      case TReplyOutcome::Busy:
        // A busy answer still refreshes LastAnswerTick, which keeps HealthCode at 0, while the
        // state becomes Busy and not Answers.
        row.Answered = true;
        row.LastAnswer = now;
        row.LastAnswerTick = tick;
        if (outcome == TReplyOutcome::Busy) ++row.Busy;
        SetState(row, outcome == TReplyOutcome::Busy ? TControllerState::Busy : TControllerState::Answers, now);
        break;
      case TReplyOutcome::Silent:
        SetState(row, TControllerState::Silent, now);
        break;
      case TReplyOutcome::Rejected:
        SetState(row, TControllerState::Refused, now);
        break;
    }
  });
}

// Unlike a Rejected outcome in NoteExchange, this adds to Refused and not to Exchanges.
void TLineFigures::NoteRefused(std::uint8_t address, TDateTime now) {
  ChangeRowsOf(address, [&](TControllerFigures& row) {
    ++row.Refused;
    SetState(row, TControllerState::Refused, now);
  });
}

void TLineFigures::NoteEvent(std::uint8_t address) {
  ChangeRowsOf(address, [](TControllerFigures& row) { ++row.Events; });
}

void TLineFigures::NoteLink(bool up, const std::string& reason) {
  std::lock_guard<std::mutex> guard(lock_);
  // Repeating the same link state and reason leaves Changes as it is.
  if (figures_.LinkUp == up && figures_.LinkReason == reason) return;
  figures_.LinkUp = up;
  figures_.LinkReason = reason;
  ++figures_.Changes;
}

TLineSnapshot TLineFigures::Snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return figures_;
}

// The link decides first: down without a reason gives the exchange error, down with one gives the
// server error.
std::int32_t HealthCode(const TLineSnapshot& figures, std::uint32_t nowTick) {
  // Only a server link goes down while the driver holds it.
  if (!figures.LinkUp) return figures.LinkReason.empty() ? parsec_err::kExchangeFailed : parsec_err::kServerUnreachable;
  bool asked = false;
  // With LastAnswerTick 4294967000 and nowTick 1000 the wrapped difference is 1296 ms, within
  // kAnswerFreshMs, so the scan ends with 0.
  for (const TControllerFigures& row : figures.Rows) {
    if (row.State != TControllerState::NotAsked) asked = true;
    // Unsigned difference: right across the tick counter's wrap.
    if (row.Answered && nowTick - row.LastAnswerTick <= kAnswerFreshMs) return 0;
  }
  // All rows still NotAsked, or no rows at all, give 0; some asked and none answered fresh give
  // the exchange error.
  return asked ? parsec_err::kExchangeFailed : 0;
}

std::string HealthSentence(const TLineSnapshot& figures, TDateTime now) {
  // A down link with a reason replaces the whole sentence; one down without a reason still gets
  // the per-controller sentence.
  if (!figures.LinkUp && !figures.LinkReason.empty()) return figures.LinkReason;
  std::size_t answering = 0;
  for (const TControllerFigures& row : figures.Rows)
    if (row.State == TControllerState::Answers) ++answering;
  const std::size_t total = figures.Rows.size();
  // Agreement goes through SingularCount, for the answering count and the total separately: 1 of
  // 10 gives "отвечает 1 из 10 контроллеров", 21 would take the singular, 11 the plural.
  std::string text = figures.LineName + ": " + (SingularCount(answering) ? "отвечает " : "отвечают ") +
                     std::to_string(answering) + " из " + std::to_string(total) +
                     (SingularCount(total) ? " контроллера" : " контроллеров");
  // The others, a group per state: the verb agrees with how many it names.
  const struct {
    TControllerState state;
    const char* one;
    const char* many;
  } groups[] = {{TControllerState::Silent, "не отвечает", "не отвечают"},
                {TControllerState::Busy, "занят", "заняты"},
                {TControllerState::Refused, "отвечает с ошибками", "отвечают с ошибками"},
                {TControllerState::NotAsked, "не опрошен", "не опрошены"}};
  // Groups come in this fixed order, rows within a group in list order, and an empty group adds
  // nothing. Answering rows are only counted above, and NotAsked rows get no since-time.
  for (const auto& group : groups) {
    std::string names;
    std::size_t count = 0;
    for (const TControllerFigures& row : figures.Rows) {
      if (row.State != group.state) continue;
      names += (count++ ? ", " : "") + Named(row);
      if (group.state != TControllerState::NotAsked) names += " с " + SinceText(row.TroubleSince, now);
    }
    if (count) text += std::string("; ") + (count == 1 ? group.one : group.many) + " " + names;
  }
  return text;
}

std::string HealthMessage(std::int32_t code, const std::string& sentence) {
  // Only the exchange error gets its standard text in front; for other codes the sentence stands
  // alone, which for a down link with a reason is that reason.
  if (code == parsec_err::kExchangeFailed) return parsec_err::DriverCodeText(code) + ". " + sentence;
  return sentence;
}

std::string LastAnswerText(const TControllerFigures& row) {
  return row.Answered ? FormatDateTime("dd.mm.yyyy hh:nn:ss", row.LastAnswer) : std::string("—");
}

Variant HealthTable(const TLineSnapshot& figures) {
  // Column 3 is filled only for a controller that has answered; otherwise that cell is left as the
  // table made it.
  VariantArray table = VariantArray::Table(8, static_cast<std::int32_t>(figures.Rows.size()));
  for (std::size_t i = 0; i < figures.Rows.size(); ++i) {
    const TControllerFigures& row = figures.Rows[i];
    const auto r = static_cast<std::int32_t>(i);
    const auto count = [](std::uint32_t n) { return Variant(static_cast<std::int32_t>(n)); };
    table.At(0, r) = Variant(static_cast<std::int32_t>(row.Address));
    table.At(1, r) = Variant(row.Name);
    table.At(2, r) = Variant(std::string(StateWord(row.State)));
    if (row.Answered) table.At(3, r) = Variant::Date(row.LastAnswer);
    table.At(4, r) = count(row.Exchanges);
    table.At(5, r) = count(row.Events);
    table.At(6, r) = count(row.Refused);
    table.At(7, r) = count(row.Busy);
  }
  return Variant(std::move(table));
}

// One line per row, e.g. "7 «Склад»: отвечает; обменов 12, событий 3, ответов с ошибкой 0, ответов
// «занят» 1; последний ответ —" for a controller that never answered.
std::vector<std::string> FiguresLogLines(const TLineSnapshot& figures) {
  std::vector<std::string> lines;
  for (const TControllerFigures& row : figures.Rows)
    lines.push_back(Named(row) + ": " + StateWord(row.State) + "; обменов " + std::to_string(row.Exchanges) +
                    ", событий " + std::to_string(row.Events) + ", ответов с ошибкой " +
                    std::to_string(row.Refused) + ", ответов «занят» " + std::to_string(row.Busy) +
                    "; последний ответ " + LastAnswerText(row));
  return lines;
}

}  // namespace nc
