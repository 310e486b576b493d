#include "link/LineScan.h"

namespace nc {

bool ProbeAddress(T485Protocol& line, std::uint8_t address, TCtrlStatusBytes& status) {
  if (line.ReadStatus(address, status, kScanFirstByteMs)) return true;
  // Silence is nobody, and a controller busy through every resend has had its chances.
  const TReplyOutcome outcome = line.LastOutcome();
  if (outcome != TReplyOutcome::Rejected && outcome != TReplyOutcome::Answered) return false;
  return line.ReadStatus(address, status);
}

bool ScanLine(T485Protocol& line, std::vector<TScanFound>& found, const ScanProgress& progress) {
  found.clear();
  for (int address = 0; address < kScanAddresses; ++address) {
    TScanFound entry;
    if (ProbeAddress(line, static_cast<std::uint8_t>(address), entry.status)) {
      entry.address = static_cast<std::uint8_t>(address);
      found.push_back(entry);
    }
    if (progress && !progress(address + 1, kScanAddresses)) return false;
  }
  return true;
}

}  // namespace nc
