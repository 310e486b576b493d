// Words of a text: maximal runs of characters not in the delimiter set, numbered from 1.
#pragma once

#include <cstddef>
#include <string>

namespace nc {

// Position of word n, counted from 1; 0 when there is no such word.
std::size_t WordPos(std::size_t n, const std::string& text, const std::string& delimiters);
std::string WordAt(std::size_t n, const std::string& text, const std::string& delimiters);
std::size_t WordTotal(const std::string& text, const std::string& delimiters);

}  // namespace nc
