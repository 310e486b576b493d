// The daily debug log: one file per day in the device folder, one line per entry.
#pragma once

#include <string>

#include "automation/DateTime.h"

namespace nc {

// Where and whether the debug log is written; owned by the dispatch object.
struct DebugLogState {
  bool on = false;
  std::string folder;
  IClock* clock = nullptr;  // the system clock when not set
};

// Appends one entry to the daily debug log when it is on; raises EInOutError when the
// file cannot be written.
void WriteDebugLine(const DebugLogState& log, const std::string& caption,
                    const std::string& text, bool captionOnly);

}  // namespace nc
