// Paths as the wide-character Windows file functions take them.
#pragma once

#include <string>

namespace nc {

std::wstring WidePath(const std::string& utf8);

}  // namespace nc
