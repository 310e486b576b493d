// Small helpers shared by the tests.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "automation/uDateTime.h"

namespace nc::test {

// A folder of its own for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("nc_test_" + std::to_string(rd()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // The folder as UTF-8 text with a trailing delimiter.
  std::string Text() const { return path_.u8string() + static_cast<char>(std::filesystem::path::preferred_separator); }
  const std::filesystem::path& Path() const { return path_; }
  std::size_t FileCount() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                                  std::filesystem::directory_iterator()));
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FakeClock final : public IClock {
 public:
  TDateTime now = 0;
  std::uint32_t ticks = 0;
  TDateTime Now() override { return now; }
  std::uint32_t TickCount() override { return ticks; }
};

}  // namespace nc::test
