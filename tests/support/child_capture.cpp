/*
 * Sends the child's standard error through a pipe, which the parent drains to its end before
 * waiting, so a child with much output cannot block on a full pipe.
 */
#include "tests/support/child_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "services/status.h"
#include "tests/support/ipc_fixture.h"

namespace nalo_test {

ChildResult run_captured(const std::function<int()>& fn) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    // Unflushed stdio text would otherwise be written by both processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], STDERR_FILENO);
        close(p[0]);
        close(p[1]);
        user_lib_init();
        const int rc = fn();
        std::fflush(nullptr);
        _exit(rc);
    }
    // While the parent holds a write end, read cannot report the end.
    close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    return {wait_child(pid), out};
}

}  // namespace nalo_test
