/*
 * Finds controllers by asking each address 0 to 126 for its status, with a short first-byte wait.
 * An address whose reply began but could not be used is asked once more with the full deadline.
 * ScanLineInSteps runs every probe through onLine so it can execute wherever the line lives, and
 * afterwards re-asks the addresses whose answers came late. ScanLine runs the same scan on a line
 * passed in directly.
 */
#include "link/LineScan.h"

#include <algorithm>

namespace nc {

bool ProbeAddress(T485Protocol& line, std::uint8_t address, TCtrlStatusBytes& status) {
  if (line.ReadStatus(address, status, kScanFirstByteMs)) return true;
  // Silence is nobody, and a controller busy through every resend has had its chances.
  const TReplyOutcome outcome = line.LastOutcome();
  // Any other outcome counts as nobody at this address.
  if (outcome != TReplyOutcome::Rejected && outcome != TReplyOutcome::Answered) return false;
  return line.ReadStatus(address, status);
}

void ProbeLateAnswerers(T485Protocol& line, std::vector<TScanFound>& found) {
  for (const std::uint8_t address : line.TakeLateStatusAnswers()) {
    const auto listed = [address](const TScanFound& f) { return f.address == address; };
    if (std::any_of(found.begin(), found.end(), listed)) continue;
    TScanFound entry;
    entry.address = address;
    if (!line.ReadStatus(address, entry.status)) continue;
    const auto after = [address](const TScanFound& f) { return f.address > address; };
    // Inserting before the first larger address keeps found in ascending order, as the in-order
    // probing built it.
    found.insert(std::find_if(found.begin(), found.end(), after), entry);
  }
}

TScanEnd ScanLineInSteps(const ScanOnLine& onLine, std::vector<TScanFound>& found, const ScanProgress& progress) {
  found.clear();
  // Earlier late answers are not this scan's.
  if (!onLine([](T485Protocol& line) { line.TakeLateStatusAnswers(); })) return TScanEnd::NoLine;
  for (int address = 0; address < kScanAddresses; ++address) {
    TScanFound entry;
    entry.address = static_cast<std::uint8_t>(address);
    bool answered = false;
    if (!onLine([&](T485Protocol& line) { answered = ProbeAddress(line, entry.address, entry.status); }))
      return TScanEnd::NoLine;
    if (answered) found.push_back(entry);
    if (progress && !progress(address + 1, kScanAddresses)) return TScanEnd::Stopped;
  }
  // The result of onLine is ignored, so a line lost at this point still returns Done with what was
  // found.
  onLine([&found](T485Protocol& line) { ProbeLateAnswerers(line, found); });
  return TScanEnd::Done;
}

bool ScanLine(T485Protocol& line, std::vector<TScanFound>& found, const ScanProgress& progress) {
  const auto atHand = [&line](const ScanStep& step) {
    step(line);
    return true;
  };
  return ScanLineInSteps(atHand, found, progress) == TScanEnd::Done;
}

}  // namespace nc
