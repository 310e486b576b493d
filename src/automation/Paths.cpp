/*
 * Path text helpers shared by both platforms: delimiter tests, trailing-delimiter and folder-part
 * handling, absolute-path checks, and existence tests on std::filesystem that answer false rather
 * than throw.
 */
#include "automation/Paths.h"

#include <filesystem>
#include <system_error>

namespace nc {
namespace fs = std::filesystem;

bool IsPathDelim(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (path.empty()) return path;
  std::string out = path;
  while (out.size() > 1 && IsPathDelim(out.back()) && IsPathDelim(out[out.size() - 2])) out.pop_back();
  if (!IsPathDelim(out.back())) out += kPathDelim;
  return out;
}

std::string ExtractFilePath(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    // Scanning from the end, the last delimiter ends the folder part; a colon counts only as the
    // second character, so "C:file.txt" gives "C:", and a name with neither gives "".
    if (IsPathDelim(path[i - 1]) || (path[i - 1] == ':' && i == 2)) return path.substr(0, i);
  }
  return std::string();
}

bool IsAbsolutePath(const std::string& path) {
#ifdef _WIN32
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && IsPathDelim(path[2]);
  // Two delimiters, then a name, as in "\\server\share"; a third delimiter in a row is refused.
  const bool share = path.size() >= 3 && IsPathDelim(path[0]) && IsPathDelim(path[1]) && !IsPathDelim(path[2]);
  return drive || share;
#else
  return !path.empty() && path[0] == '/';
#endif
}

bool DirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  // The error_code overload turns a missing or unreachable path into false instead of an
  // exception.
  std::error_code ec;
  return fs::is_directory(fs::u8path(path), ec);
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::u8path(path), ec);
}

}  // namespace nc
