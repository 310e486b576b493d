// What the line's worker saw of each listed controller since "Enable" (or during one
// check of a line the driver does not hold), and what "CheckHealth" makes of it: the
// code, the operator's sentence and the table. The worker writes the figures, the host's
// thread reads a copy: neither waits for the other's exchange.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "automation/DateTime.h"
#include "automation/Variant.h"
#include "link/ControllerProtocol.h"

namespace nc {

// How a controller's last exchange went.
enum class TControllerState {
  NotAsked,  // no exchange yet
  Answers,
  Silent,
  Busy,     // its last answer was "busy"
  Refused,  // its last reply was refused (damaged, cut, not its own)
};

struct TControllerFigures {
  std::uint8_t Address = 0;
  std::string Name;
  TControllerState State = TControllerState::NotAsked;
  bool Answered = false;          // at least once
  TDateTime LastAnswer = 0;       // when it last answered (busy answers too)
  std::uint32_t LastAnswerTick = 0;
  TDateTime TroubleSince = 0;     // while its state is not Answers: since when
  std::uint32_t Exchanges = 0;    // frames sent to it, busy resends included
  std::uint32_t Events = 0;
  std::uint32_t Refused = 0;      // replies refused
  std::uint32_t Busy = 0;         // busy answers
};

// A copy of the figures at one moment.
struct TLineSnapshot {
  std::string LineName;  // "Линия NI-01", or "Сервер HOST:PORT"
  bool LinkUp = true;
  std::string LinkReason;  // why it is down, when the link says
  std::vector<TControllerFigures> Rows;  // the listed controllers, in list order
  std::uint64_t Changes = 0;            // grows with every change
};

class TLineFigures {
 public:
  // A new count for the listed controllers (address and name each).
  void Reset(const std::vector<std::pair<std::uint8_t, std::string>>& listed, const std::string& lineName);
  // One frame to a controller and its reply's outcome (Busy: a busy answer).
  void NoteExchange(std::uint8_t address, TReplyOutcome outcome, TDateTime now, std::uint32_t tick);
  // A reply of that controller refused (within an exchange, or its content afterwards).
  void NoteRefused(std::uint8_t address, TDateTime now);
  void NoteEvent(std::uint8_t address);
  void NoteLink(bool up, const std::string& reason);
  TLineSnapshot Snapshot() const;

 private:
  void SetState(TControllerFigures& row, TControllerState state, TDateTime now);
  // Under the lock: change applied to each row of that address, and counted.
  template <typename Change>
  void ChangeRowsOf(std::uint8_t address, Change change);

  mutable std::mutex lock_;
  TLineSnapshot figures_;
};

// An answer counts this long for the line's health.
constexpr std::uint32_t kAnswerFreshMs = 10000;

// 0 while the link is up and a listed controller answered within kAnswerFreshMs (or
// none was asked yet); 11503 when none did; the link's code when it is down.
std::int32_t HealthCode(const TLineSnapshot& figures, std::uint32_t nowTick);
// "Линия NI-01: отвечают 9 из 10 контроллеров; не отвечает 7 «Склад» с 10:42".
std::string HealthSentence(const TLineSnapshot& figures, TDateTime now);
// What the operator reads for that code and its sentence: the exchange error's own text
// before the sentence when no listed controller answers.
std::string HealthMessage(std::int32_t code, const std::string& sentence);
// When it last answered, "13.12.2026 10:42:05"; "—" when it never did.
std::string LastAnswerText(const TControllerFigures& row);
// 8 x N [column, row]: address, name, state, last answer, exchanges, events, refused,
// busy answers.
Variant HealthTable(const TLineSnapshot& figures);
// One debug-log line per controller.
std::vector<std::string> FiguresLogLines(const TLineSnapshot& figures);
// The state as the table and the log word it.
const char* StateWord(TControllerState state);

}  // namespace nc
