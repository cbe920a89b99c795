// Runs a function in a forked child with its standard error captured; the
// child ends with _exit(result), so no exit handler or gtest teardown runs.
#pragma once

#include <functional>
#include <string>

namespace nalo_test {

struct ChildResult {
    int status;       // exit status, 128 + signal when killed
    std::string err;  // everything the child (and its copies) wrote to standard error
};

ChildResult run_captured(const std::function<int()>& fn);

}  // namespace nalo_test
