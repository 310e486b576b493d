/*
 * Builds the event-log names and writes log lines. The helpers compose the host mutex name, the
 * log file path and the fixed-size name buffer. AppendLogLines makes the folder when needed,
 * escapes each line's fields, converts them to the Cyrillic code page and appends them with CR LF.
 * AppendToEventLog sends lines to the file that EventLogFileName names.
 */
#include "services/EventLogLocation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "automation/Paths.h"
#include "automation/TextConversion.h"

namespace nc {

std::string LogHostMutexName(std::uint32_t processId) {
  char hex[16];
  // The hex is zero-padded to six digits, e.g. process 4660 gives 001234, and larger ids get more
  // digits.
  std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(processId));
  return std::string(kLogHostMutexPrefix) + hex;
}

std::string ComposeLogFileName(const std::string& folder, const std::string& modulePath,
                               const std::string& computer, std::uint32_t session) {
  const auto slash = modulePath.find_last_of("\\/");
  // Either separator ends the folder part, e.g. C:\x\drv.dll gives drv.dll.
  std::string base = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
  const auto dot = base.rfind('.');
  // Only the last dot is cut, so drv.v2.dll becomes drv.v2. With folder L\, computer PC and
  // session 1, the result is L\drv.v2_PC_1.log.
  if (dot != std::string::npos) base.erase(dot);
  return folder + base + "_" + computer + "_" + std::to_string(session) + ".log";
}

void CopyToLogNameBuffer(const std::string& name, char (&buffer)[kLogNameBufferSize]) {
  std::memset(buffer, 0, kLogNameBufferSize);
  // At most 260 bytes are copied, so the zeroed last byte always terminates the name.
  std::memcpy(buffer, name.data(), std::min(name.size(), kLogNameBufferSize - 1));
}

bool AppendLogLines(const std::string& path, const std::vector<std::string>& lines) {
  if (path.empty()) return false;
  std::string error;
  const std::string folder = ExtractFilePath(path);
  // If the folder cannot be made, nothing is written and the error text is dropped.
  if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder, error)) return false;
  std::string bytes;
  // One entry stays one line whatever its text holds; tabs part its fields.
  for (const std::string& line : lines) {
    std::string escaped;
    std::size_t start = 0;
    // Each tab-separated field is escaped on its own and the tabs are put back raw, so tabs are
    // the only control characters left unescaped.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      escaped += EscapeControls(line.substr(start, tab - start)) + "\t";
    escaped += EscapeControls(line.substr(start));
    bytes += Utf8ToCp1251(escaped) + "\r\n";
  }
  // All lines go to the file in one append call, and its result is the return value.
  return AppendToRegularFile(path, bytes);
}

bool AppendToEventLog(const std::vector<std::string>& lines) { return AppendLogLines(EventLogFileName(), lines); }

const ModuleFormatSettings& ModuleFormats() {
  // Built once on the first call: comma decimals, dd.MM.yyyy dates and colon-separated times.
  static const ModuleFormatSettings formats{',', '.', "dd.MM.yyyy", ':', "hh:mm", "hh:mm:ss"};
  return formats;
}

}  // namespace nc
