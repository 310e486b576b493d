/*
 * Finds, extracts and counts words in a text, where a word is a maximal run of characters outside
 * the delimiter set. WordAt builds on WordPos, which returns 1-based positions.
 */
#include "automation/Words.h"

namespace nc {
namespace {

bool IsDelimiter(char c, const std::string& delimiters) {
  return delimiters.find(c) != std::string::npos;
}

}  // namespace

std::size_t WordPos(std::size_t n, const std::string& text, const std::string& delimiters) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && IsDelimiter(text[i], delimiters)) ++i;
    if (i >= text.size()) break;
    // For ",ab,,cd" with delimiter ',', word 1 starts at index 1 and word 2 at index 5, so n=2
    // returns 6.
    if (++count == n) return i + 1;
    while (i < text.size() && !IsDelimiter(text[i], delimiters)) ++i;
  }
  return 0;
}

std::string WordAt(std::size_t n, const std::string& text, const std::string& delimiters) {
  const std::size_t pos = WordPos(n, text, delimiters);
  if (pos == 0) return std::string();
  std::size_t end = pos - 1;
  while (end < text.size() && !IsDelimiter(text[end], delimiters)) ++end;
  return text.substr(pos - 1, end - (pos - 1));
}

std::size_t WordTotal(const std::string& text, const std::string& delimiters) {
  std::size_t count = 0;
  bool inWord = false;
  for (const char c : text) {
    const bool delim = IsDelimiter(c, delimiters);
    // A word is counted at each step from a delimiter, or from the text's start, into a
    // non-delimiter.
    if (!delim && !inWord) ++count;
    inWord = !delim;
  }
  return count;
}

}  // namespace nc
