// The signal table and its handler.
//
// The table, the program name and the switches are written in normal
// context (set-up, overrides) and read by the handler. State the handler
// writes (fatal mark, ignore-once, pending termination) is held in lock-free
// atomics. Everything the handler calls is async-signal-safe: reports are
// formatted into a stack buffer and written to standard error with one
// write, and the process ends with _exit after the installed clean-up. The
// hook and exit() are used only from normal context, by finish_termination.
#include "services/signals.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

struct signal_entry {
    int signal;
    int action;
    char name[SIGNAL_NAME_SIZE];
};

struct signal_default {
    int signal;
    int action;
    const char* name;
};

// Filled in this order at installation. SIGPIPE keeps its entry (so that
// overrides of it stay valid) but is ignored, and its action no longer ends
// the process: a write to a gone reader is a failed write.
constexpr signal_default k_installed[] = {
    {SIGHUP, 5, "Hangup"},
    {SIGINT, 5, "Interrupt from TTY"},
    {SIGQUIT, 5, "Quit ( ^\\ from TTY )"},
    {SIGILL, 7, "Illegal Instruction"},
    {SIGABRT, 7, "Process Abort"},
    {SIGFPE, 7, "Floating Point Exception"},
    {SIGBUS, 7, "Bus Error"},
    {SIGSEGV, 7, "Segmentation Violation"},
    {SIGPIPE, SIGNAL_ACTION_REPORT, "Write on Pipe with no reader"},
    {SIGTERM, 5, "Software Termination"},
};
static_assert(std::size(k_installed) == 10 && std::size(k_installed) <= SIGNAL_TABLE_SIZE);

constexpr bool names_fit() {
    for (const auto& d : k_installed)
        if (std::char_traits<char>::length(d.name) >= SIGNAL_NAME_SIZE) return false;
    return true;
}
static_assert(names_fit(), "signal names hold at most 31 characters");

signal_entry g_table[SIGNAL_TABLE_SIZE] = {{-1, 0, {}}};
char g_program_name[SIGNAL_NAME_SIZE];

static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_fatal{0};
std::atomic<int> g_speak{0};
std::atomic<int> g_ignore_once{0};
std::atomic<int> g_defer{0};
std::atomic<int> g_wake_fd{-1};
std::atomic<int> g_pending_termination{0};
std::atomic<void (*)(int)> g_cleanup{nullptr};

const signal_entry* find_entry(int signal) {
    if (signal <= 0) return nullptr;  // free entries hold 0
    for (const auto& e : g_table)
        if (e.signal == signal) return &e;
    return nullptr;
}

// A synchronous fault cannot be deferred: returning re-runs the fault.
bool is_fault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGABRT;
}

// "Unexpected Signal: %d" without stdio.
void unexpected_text(char* out, std::size_t size, int signal) {
    static constexpr char prefix[] = "Unexpected Signal: ";
    std::size_t n = 0;
    for (; prefix[n] != '\0' && n + 1 < size; ++n) out[n] = prefix[n];
    char digits[12];
    int k = 0;
    unsigned v = signal < 0 ? 0u - static_cast<unsigned>(signal) : static_cast<unsigned>(signal);
    do {
        digits[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && k < static_cast<int>(sizeof digits));
    if (signal < 0 && n + 1 < size) out[n++] = '-';
    while (k > 0 && n + 1 < size) out[n++] = digits[--k];
    out[n] = '\0';
}

void report_in_handler(const char* text) {
    message_value value = make_message_value(text);
    char line[162];
    message_to_text_r(SIGNAL_REPORT, line, 160, 1, &value);
    std::size_t n = std::strlen(line);
    line[n++] = '\n';
    ssize_t w = write(STDERR_FILENO, line, n);
    (void)w;
}

[[noreturn]] void end_in_handler(int signal) {
    if (auto cleanup = g_cleanup.load()) cleanup(signal);
    _exit(1);
}

void reap_children() {
    int status;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
}

// Clears the fatal mark, then sets it again from the signal's entry; the
// text is the entry's name, or "Unexpected Signal: %d" in the caller's buffer.
// Async-signal-safe.
const char* take_signal_entry(int signal, char (&unexpected)[48], int* action) {
    g_fatal = 0;
    if (const signal_entry* e = find_entry(signal)) {
        *action = e->action;
        g_fatal = e->action & SIGNAL_ACTION_FATAL;
        return e->name;
    }
    unexpected_text(unexpected, sizeof unexpected, signal);
    return unexpected;
}

void handle(int signal) {
    int expected = signal;
    if (signal != 0 && g_ignore_once.compare_exchange_strong(expected, 0)) return;
    if (signal == SIGCHLD) {
        reap_children();
        return;
    }
    char unexpected[48];
    int action = SIGNAL_ACTION_REPORT;
    const char* text = take_signal_entry(signal, unexpected, &action);
    const bool ends = (action & SIGNAL_ACTION_EXIT) != 0;
    if (ends && g_defer && !is_fault(signal) && !(action & SIGNAL_ACTION_FATAL)) {
        int none = 0;
        g_pending_termination.compare_exchange_strong(none, signal);
        const int fd = g_wake_fd;
        if (fd >= 0) {
            const char byte = 1;
            ssize_t w = write(fd, &byte, 1);
            (void)w;
        }
        return;
    }
    if (action & SIGNAL_ACTION_REPORT) report_in_handler(text);
    if (ends) end_in_handler(signal);
}

}  // namespace

void unix_signal_handler(int signal) {
    const int saved = errno;
    handle(signal);
    errno = saved;
}

void signal_entry_set(int entry, int signal, int action, const char* name) {
    if (entry < 0 || entry >= SIGNAL_TABLE_SIZE) return;
    signal_entry& e = g_table[entry];
    e.signal = signal;
    e.action = action;
    std::memset(e.name, 0, sizeof e.name);
    if (name) std::strncpy(e.name, name, sizeof e.name - 1);
}

void signal_setup(message_hook hook, const char* name) { signal_setup_ex(hook, name, 1); }

void signal_setup_ex(message_hook hook, const char* name, std::uint8_t install) {
    set_message_hook(hook);
    g_fatal = 0;
    std::memset(g_program_name, 0, sizeof g_program_name);
    if (name) std::strncpy(g_program_name, name, sizeof g_program_name - 1);
    if (!install) return;

    struct sigaction action {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    int entry = 0;
    for (const auto& d : k_installed) {
        action.sa_handler = d.signal == SIGPIPE ? SIG_IGN : unix_signal_handler;
        if (sigaction(d.signal, &action, nullptr) != 0) {
            signal_message0(errno_status0(errno));
            return;
        }
        signal_entry_set(entry++, d.signal, d.action, d.name);
    }
    action.sa_handler = unix_signal_handler;
    if (sigaction(SIGCHLD, &action, nullptr) != 0) signal_message0(errno_status0(errno));
}

void set_exit_signal_speak(int on) { g_speak = on ? 1 : 0; }

int fatal_signal_seen() { return g_fatal; }

void ignore_signal_once(int signal) { g_ignore_once = signal; }

const char* program_name() { return g_program_name; }

void OverrideSignalResponse(int signal, int action) {
    if (signal > 0) {
        for (auto& e : g_table) {
            if (e.signal == signal) {
                e.action = action;
                return;
            }
        }
    }
    std::fprintf(stderr, "Invalid signal %d passed to OverrideSignalResponse()\n", signal);
}

void signal_defer_termination(int wake_fd) {
    if (wake_fd >= 0) {
        // The handler must never block on a full wake pipe.
        const int flags = fcntl(wake_fd, F_GETFL);
        if (flags >= 0) fcntl(wake_fd, F_SETFL, flags | O_NONBLOCK);
    }
    g_wake_fd = wake_fd;
    g_defer = 1;
}

int take_pending_termination() { return g_pending_termination.exchange(0); }

void finish_termination(int signal) {
    char unexpected[48];
    int action = SIGNAL_ACTION_REPORT;
    const char* text = take_signal_entry(signal, unexpected, &action);
    if (action & SIGNAL_ACTION_REPORT) {
        const report_flags flags = g_speak && (action & SIGNAL_ACTION_EXIT) ? (REPORT_SPEAK | 1) : 1;
        signal_message(SIGNAL_REPORT, flags, text);
    }
    std::exit(1);
}

void set_fatal_signal_cleanup(void (*cleanup)(int signal)) { g_cleanup = cleanup; }
