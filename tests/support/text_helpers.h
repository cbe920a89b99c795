// Small helpers for tests that read reports and files.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "services/status.h"

namespace nalo_test {

// The argument text of a status: what its text shows between " <" and ">".
inline std::string argument_text(status_code s) {
    const std::string t = message_to_text(s, 0, nullptr);
    const auto open = t.rfind(" <");
    return open == std::string::npos ? std::string() : t.substr(open + 2, t.size() - open - 3);
}

inline std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_whole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace nalo_test
