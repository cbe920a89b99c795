// Signal table and handler: every case runs in a forked child whose
// standard error is captured, since the handler reports there and may end
// the process.
#include "services/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/child_capture.h"
#include "tests/support/ipc_fixture.h"

namespace {

using nalo_test::ChildResult;
using nalo_test::run_captured;

void say(const char* text) {
    ssize_t w = write(STDERR_FILENO, text, std::strlen(text));
    (void)w;
}

// Async-signal-safe: what a shared-state clean-up would see.
void cleanup_probe(int signal) {
    char line[48];
    std::snprintf(line, sizeof line, "cleanup %d fatal=%d\n", signal, fatal_signal_seen());
    say(line);
}

void atexit_probe() { say("atexit\n"); }

int hook_probe(status_code status, report_flags flags, const message_value* values) {
    char line[160];
    const char* text = (flags & REPORT_COUNT_MASK) && values && values[0].k == message_value::kind::text
                           ? values[0].s
                           : "";
    std::snprintf(line, sizeof line, "hook %x %x %s\n", status, flags, text);
    say(line);
    return 1;
}

struct named_signal {
    int signal;
    const char* name;
};

}  // namespace

// A termination request in a process that does not defer: the report on
// standard error, the higher layer's clean-up, exit status 1, and none of
// the unsafe exit path (no hook call, no exit handlers) in signal context.
TEST(SignalHandler, TerminationRequestReportsAndEndsWithoutExitHandlers) {
    const named_signal cases[] = {
        {SIGHUP, "Hangup"},
        {SIGINT, "Interrupt from TTY"},
        {SIGQUIT, "Quit ( ^\\ from TTY )"},
        {SIGTERM, "Software Termination"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = run_captured([&] {
            signal_setup(hook_probe, "SIGTEST");
            set_fatal_signal_cleanup(cleanup_probe);
            std::atexit(atexit_probe);
            raise(c.signal);
            say("survived\n");
            return 0;
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("UNIX Signal: ") + c.name + "\ncleanup " + std::to_string(c.signal) +
                             " fatal=0\n");
    }
}

// A fault sets the fatal mark before the clean-up runs and ends with _exit,
// also when termination requests are deferred.
TEST(SignalHandler, FaultSetsFatalMarkAndEndsAtOnce) {
    const named_signal cases[] = {
        {SIGILL, "Illegal Instruction"},  {SIGABRT, "Process Abort"},         {SIGFPE, "Floating Point Exception"},
        {SIGBUS, "Bus Error"},            {SIGSEGV, "Segmentation Violation"},
    };
    for (bool deferred : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (deferred ? " deferred" : ""));
            ChildResult r = run_captured([&] {
                signal_setup(hook_probe, "SIGTEST");
                set_fatal_signal_cleanup(cleanup_probe);
                if (deferred) signal_defer_termination(-1);
                std::atexit(atexit_probe);
                raise(c.signal);
                say("survived\n");
                return 0;
            });
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("UNIX Signal: ") + c.name + "\ncleanup " + std::to_string(c.signal) +
                                 " fatal=2\n");
        }
    }
}

// A real invalid memory access, not only a raised signal.
TEST(SignalHandler, RealSegmentationFaultIsCaught) {
    ChildResult r = run_captured([] {
        signal_setup(nullptr, "SIGTEST");
        set_fatal_signal_cleanup(cleanup_probe);
        // A page without access: a real fault that no sanitizer intercepts first.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return 10;
        *static_cast<volatile int*>(page) = 1;
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("UNIX Signal: Segmentation Violation\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cleanup 11 fatal=2\n"), std::string::npos) << r.err;
}

// Deferred: the handler only records and wakes; the main loop ends the
// process through the hook (speak flag as switched) and the exit handlers.
TEST(SignalHandler, DeferredTerminationEndsFromMainLoop) {
    struct {
        int speak;
        const char* flags;
    } cases[] = {{0, "1"}, {1, "40001"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speak);
        ChildResult r = run_captured([&] {
            int wake[2];
            if (pipe(wake) != 0) return 10;
            signal_setup(hook_probe, "SIGTEST");
            set_exit_signal_speak(c.speak);
            set_fatal_signal_cleanup(cleanup_probe);
            std::atexit(atexit_probe);
            signal_defer_termination(wake[1]);
            raise(SIGTERM);
            char byte = 0;
            if (read(wake[0], &byte, 1) != 1) return 11;
            const int pending = take_pending_termination();
            if (pending != SIGTERM) return 12;
            if (take_pending_termination() != 0) return 13;
            say("main loop\n");
            finish_termination(pending);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("main loop\nhook 6b0069 ") + c.flags + " Software Termination\natexit\n");
    }
}

// A request without a wake descriptor is still recorded; a later request
// keeps the first one.
TEST(SignalHandler, DeferredWithoutWakeDescriptorRecordsFirstRequest) {
    ChildResult r = run_captured([] {
        signal_setup(nullptr, "SIGTEST");
        signal_defer_termination(-1);
        raise(SIGHUP);
        raise(SIGINT);
        return take_pending_termination() == SIGHUP && take_pending_termination() == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(SignalHandler, OverriddenResponse) {
    struct {
        int action;
        int status;
        const char* err;
    } cases[] = {
        {0, 0, "alive\n"},
        {1, 1, ""},
        {4, 0, "UNIX Signal: Hangup\nalive\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        ChildResult r = run_captured([&] {
            signal_setup(nullptr, "SIGTEST");
            OverrideSignalResponse(SIGHUP, c.action);
            raise(SIGHUP);
            say("alive\n");
            return 0;
        });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(SignalHandler, OverrideOfUnknownSignalIsRefused) {
    ChildResult r = run_captured([] {
        signal_setup(nullptr, "SIGTEST");
        OverrideSignalResponse(SIGUSR1, 1);
        OverrideSignalResponse(0, 1);  // free entries hold 0 and must not match
        return 0;
    });
    EXPECT_EQ(r.err,
              "Invalid signal 10 passed to OverrideSignalResponse()\n"
              "Invalid signal 0 passed to OverrideSignalResponse()\n");
}

TEST(SignalHandler, SignalWithoutEntryIsReportedAndProcessGoesOn) {
    ChildResult r = run_captured([] {
        signal_setup(nullptr, "SIGTEST");
        signal(SIGUSR1, unix_signal_handler);
        raise(SIGUSR1);
        say("alive\n");
        return fatal_signal_seen();
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "UNIX Signal: Unexpected Signal: 10\nalive\n");
}

// A free entry filled by the process governs its own signal; the name is
// cut to 31 characters.
TEST(SignalHandler, EntryFilledByProcess) {
    ChildResult r = run_captured([] {
        signal_setup(nullptr, "SIGTEST");
        signal_entry_set(10, SIGUSR2, 5, "User signal two with a rather long name");
        signal(SIGUSR2, unix_signal_handler);
        raise(SIGUSR2);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "UNIX Signal: User signal two with a rather l\n");
}

TEST(SignalHandler, IgnoreOnceSkipsOnlyTheNextDelivery) {
    ChildResult r = run_captured([] {
        signal_setup(nullptr, "SIGTEST");
        ignore_signal_once(SIGTERM);
        raise(SIGTERM);
        say("first ignored\n");
        raise(SIGTERM);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "first ignored\nUNIX Signal: Software Termination\n");
}

// A write to a gone reader is a failed write, not the end of the process;
// the table still knows SIGPIPE.
TEST(SignalHandler, BrokenPipeIsAFailedWrite) {
    ChildResult r = run_captured([] {
        signal_setup(nullptr, "SIGTEST");
        OverrideSignalResponse(SIGPIPE, 4);
        int p[2];
        if (pipe(p) != 0) return 10;
        close(p[0]);
        const ssize_t w = write(p[1], "x", 1);
        if (w != -1 || errno != EPIPE) return 11;
        say("alive\n");
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "alive\n");
}

TEST(SignalHandler, EndedChildrenAreReaped) {
    ChildResult r = run_captured([] {
        signal_setup(nullptr, "SIGTEST");
        const pid_t child = fork();
        if (child == 0) _exit(0);
        // WNOWAIT looks without reaping: ECHILD once the handler has reaped it.
        const bool reaped = nalo_test::wait_until([&] {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
                   errno == ECHILD;
        });
        return reaped ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(SignalSetup, RecordsHookAndNameWithoutInstalling) {
    ChildResult r = run_captured([] {
        signal_setup_ex(hook_probe, "A_PROGRAM_NAME_OF_FAR_MORE_THAN_31_CHARACTERS", 0);
        if (current_message_hook() != hook_probe) return 10;
        if (std::string(program_name()) != "A_PROGRAM_NAME_OF_FAR_MORE_THAN") return 11;
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return 12;
        // Nothing installed: the table is still empty.
        OverrideSignalResponse(SIGTERM, 0);
        return fatal_signal_seen();
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Invalid signal 15 passed to OverrideSignalResponse()\n");
}

TEST(SignalSetup, InstallsHandlerWithRestartAndIgnoresBrokenPipe) {
    ChildResult r = run_captured([] {
        signal_setup(hook_probe, "SIGTEST");
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGTERM, SIGCHLD}) {
            struct sigaction now {};
            sigaction(s, nullptr, &now);
            if (now.sa_handler != unix_signal_handler || !(now.sa_flags & SA_RESTART)) return s;
        }
        struct sigaction pipe_action {};
        sigaction(SIGPIPE, nullptr, &pipe_action);
        if (pipe_action.sa_handler != SIG_IGN) return 100;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}
