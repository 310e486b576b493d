// What the module knows of itself: its file, its version resource and the all-users
// data folder. One implementation per system.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

struct FileVersionInfo {
  std::uint16_t major = 0, minor = 0, release = 0, build = 0;
};

// The version resource of a file; an empty path means the driver's own module.
FileVersionInfo FileVersion(const std::string& path = std::string());
// Full path of the module that holds this code (the driver DLL, not the host).
std::string ModulePath();
// The all-users application-data folder, with a trailing delimiter.
std::string CommonDataFolder();

}  // namespace nc
