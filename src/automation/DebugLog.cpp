/*
 * Appends one timestamped line to the day's debug log when logging is on. The log goes in the
 * configured folder, or in the module's own folder when that folder does not exist. The line is
 * converted to code page 1251 and ended with CRLF, and a failed append throws.
 */
#include "automation/DebugLog.h"

#include "automation/DriverError.h"
#include "automation/ModuleInfo.h"
#include "automation/Paths.h"
#include "automation/TextConversion.h"

namespace nc {

void WriteDebugLine(const DebugLogState& log, const std::string& caption, const std::string& text,
                    bool captionOnly) {
  if (!log.on) return;
  // An injected clock, when one is set, supplies both the date in the file name and the time at
  // the start of the line.
  IClock& clock = log.clock ? *log.clock : SystemClock();
  const std::string folder =
      DirectoryExists(log.folder) ? log.folder : ExtractFilePath(ModulePath());
  const std::string fileName = IncludeTrailingPathDelimiter(folder) + "Debug_" +
                               FormatDateTime("yyyy.mm.dd", clock.Now()) + ".log";
  std::string line = FormatDateTime("yyyy.mm.dd hh:nn:ss.zzz", clock.Now()) + "\t" + caption;
  // Values come from the host and the line: one entry stays one line.
  if (!captionOnly) line += ": \t" + EscapeControls(text);
  line = Utf8ToCp1251(line) + "\r\n";
  if (!AppendToRegularFile(fileName, line)) {
    throw DriverError("EInOutError", "Ошибка ввода/вывода при записи отладочного лога " + fileName);
  }
}

}  // namespace nc
