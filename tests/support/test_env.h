// Paths of the build, for tests that start the project's programs.
#pragma once
#include <string>

namespace nalo_test {
inline std::string build_dir() { return NALO_BUILD_DIR; }
inline std::string source_dir() { return NALO_SOURCE_DIR; }
}  // namespace nalo_test
