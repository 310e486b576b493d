#include "services/EventLogLocation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nc {

std::string LogHostMutexName(std::uint32_t processId) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(processId));
  return std::string(kLogHostMutexPrefix) + hex;
}

std::string ComposeLogFileName(const std::string& folder, const std::string& modulePath,
                               const std::string& computer, std::uint32_t session) {
  const auto slash = modulePath.find_last_of("\\/");
  std::string base = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  return folder + base + "_" + computer + "_" + std::to_string(session) + ".log";
}

void CopyToLogNameBuffer(const std::string& name, char (&buffer)[kLogNameBufferSize]) {
  std::memset(buffer, 0, kLogNameBufferSize);
  std::memcpy(buffer, name.data(), std::min(name.size(), kLogNameBufferSize - 1));
}

const ModuleFormatSettings& ModuleFormats() {
  static const ModuleFormatSettings formats{',', '.', "dd.MM.yyyy", ':', "hh:mm", "hh:mm:ss"};
  return formats;
}

}  // namespace nc
