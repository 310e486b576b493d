// A fresh folder per test under the system's temporary folder, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "event_store/FileSys.h"

namespace nc::testing {

// One folder per TempFolder object, created in the constructor and deleted with everything in it
// by the destructor.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    // current_test_info is null outside a running test, so the name falls back to "x". The number
    // from std::random_device keeps same-named tests and repeated runs apart.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            ("evstore_" + std::string(info ? info->name() : "x") + "_" + std::to_string(rd()));
    std::filesystem::create_directories(root_);
  }
  ~TempFolder() {
    // The error_code overload keeps remove_all from throwing in a destructor. A folder that cannot
    // be removed stays behind without notice.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A path inside, with the system's delimiters.
  std::string Path(const std::string& relative = "") const {
    std::string out = root_.string();
    if (!relative.empty()) out += kPathDelim + relative;
    // Both kinds of separator, in the root and in the relative part, become kPathDelim. For
    // example, "a/b\\c" gives the root, then "a", "b" and "c", joined by kPathDelim.
    for (char& c : out)
      if (c == '/' || c == '\\') c = kPathDelim;
    return out;
  }

 private:
  std::filesystem::path root_;
};

inline std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace nc::testing
