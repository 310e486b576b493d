#include "event_store/FileSys.h"

namespace nc {

bool IsPathDelim(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

std::string IncludeTrailingPathDelimiter(const std::string& folder) {
  if (folder.empty()) return folder;
  std::string out = folder;
  while (out.size() > 1 && IsPathDelim(out.back()) && IsPathDelim(out[out.size() - 2]))
    out.pop_back();
  if (!IsPathDelim(out.back())) out += kPathDelim;
  return out;
}

}  // namespace nc
