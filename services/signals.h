// Signal handling of a process of the suite.
//
// One handler (unix_signal_handler) serves every signal that matters: it
// reaps ended children on SIGCHLD, reports the others and ends the process
// where the signal table says so. The same set-up installs the process's
// message_hook and records its program name.
//
// Process-wide state, written by signal_setup_ex and the override calls in
// normal context and read by the handler: the 15-entry signal table, the
// program name, the fatal-signal mark, the speak switch, the signal to
// ignore once, the deferred-termination state and the fatal clean-up. One
// thread; no lock (the handler only reads the table).
//
// What runs in signal context is async-signal-safe: reports made there are
// formatted into a stack buffer and written to standard error (the hook is
// not called), and a process ended there ends with _exit after the clean-up
// a higher layer installed with set_fatal_signal_cleanup. A process that
// wants its full exit path for termination requests (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM) calls signal_defer_termination and ends them from its
// main loop with finish_termination, which reports through the hook and
// calls exit(1).
//
// SIGPIPE is ignored: a write to a gone peer fails with EPIPE and the caller
// handles it as a failed write.
#pragma once

#include <cstdint>

#include "services/status.h"

constexpr int SIGNAL_TABLE_SIZE = 15;
constexpr int SIGNAL_NAME_SIZE = 32;

// Action bits of a table entry.
constexpr int SIGNAL_ACTION_EXIT = 1;    // end the process with exit status 1
constexpr int SIGNAL_ACTION_FATAL = 2;   // set the fatal-signal mark
constexpr int SIGNAL_ACTION_REPORT = 4;  // report the signal

constexpr status_code SIGNAL_REPORT = 0x6B0069;  // "UNIX Signal: %s"

// set_message_hook(hook), record the name, clear the fatal mark, and install
// the handler (install != 0). An installation failure is reported and leaves
// the later signals uninstalled.
void signal_setup(message_hook hook, const char* program_name);
void signal_setup_ex(message_hook hook, const char* program_name, std::uint8_t install);

// Reports of signals that end the process carry REPORT_SPEAK when on.
void set_exit_signal_speak(int on);
// 2 after a signal whose entry has SIGNAL_ACTION_FATAL, else 0.
int fatal_signal_seen();
// The next delivery of that signal is ignored.
void ignore_signal_once(int signal);
const char* program_name();

// Changes the action of the signal's entry; prints a line on standard error
// for a signal not in the table.
void OverrideSignalResponse(int signal, int action);
// Fills one entry (name cut to 31 characters). Entries 0-9 are filled by the
// installation; 10-14 are free.
void signal_entry_set(int entry, int signal, int action, const char* name);

// The handler itself, for signals a process installs on its own.
void unix_signal_handler(int signal);

// From now on a termination request (an entry that ends the process without
// the fatal bit) is recorded and one byte is written to wake_fd (when >= 0;
// the descriptor is made non-blocking, a failed write is ignored) instead of
// ending the process in the handler.
void signal_defer_termination(int wake_fd);
// The recorded signal number (0 if none); clears it.
int take_pending_termination();
// From normal context, what the handler would have done for that signal:
// the report through the hook, then exit(1), so the exit handlers run.
[[noreturn]] void finish_termination(int signal);

// Async-signal-safe bookkeeping of a higher layer (release held locks, clear
// the process id, raise the exit change bit), called with the signal number
// whenever the handler ends the process: after a fault (fatal_signal_seen()
// is already 2) and after a termination request that was not deferred.
void set_fatal_signal_cleanup(void (*cleanup)(int signal));
