// The project's version as CMake's project() declares it, passed to the tests as text
// (NC_PROJECT_VERSION, "major.minor.release.build"), apart from the NC_VERSION_* numbers
// that the code under test is built with.
#pragma once

#include <array>
#include <cstdio>

namespace nc::test {

inline std::array<int, 4> ProjectVersion() {
  std::array<int, 4> v{-1, -1, -1, -1};
  std::sscanf(NC_PROJECT_VERSION, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
  return v;
}

}  // namespace nc::test
