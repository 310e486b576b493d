// A folder of its own for one test under the system's temporary folder, removed
// afterwards, and the file helpers the tests read and write it with.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "automation/Paths.h"

namespace nc::test {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // Test programs run side by side: the clock keeps two of them apart even where the
    // random device is a fixed sequence.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = std::filesystem::temp_directory_path() /
            ("nc_test_" + std::to_string(rd()) + "_" + std::to_string(now) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(root_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // A path inside (the folder itself when empty), with the system's delimiters.
  std::string Path(const std::string& relative = "") const {
    std::string out = root_.u8string();
    if (!relative.empty()) out += kPathDelim + relative;
    for (char& c : out)
      if (c == '/' || c == '\\') c = kPathDelim;
    return out;
  }
  // The folder with a trailing delimiter, as the driver takes folders.
  std::string Text() const { return Path() + kPathDelim; }
  const std::filesystem::path& Root() const { return root_; }
  std::size_t FileCount() const {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(root_), std::filesystem::directory_iterator()));
  }

 private:
  std::filesystem::path root_;
};

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace nc::test
