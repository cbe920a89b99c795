// The message sink every report of a process of the suite passes, the
// shared message ring it records into, and the exit bookkeeping of a
// process attached to the shared state.
//
// The sink types a report from its flags, applies the rules of
// "SIGNALS.DAT" (signal_rules.h), appends one line to NALO_LOG +
// "NALO_ERROR.LOG" and records the message in message_ring, where a repeat
// of the newest message only raises its count. Lock 10 guards the ring and
// the log append, so the log's sequence numbers follow the ring's. A report
// made while the sink runs (a nested report), or while this process holds
// lock 10, is written to standard error only, never back into the sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"
#include "services/times.h"

constexpr std::size_t MESSAGE_PROCESS_SIZE = 16;  // at most 15 characters
constexpr std::size_t MESSAGE_TEXT_SIZE = 160;    // at most 159 characters
constexpr std::size_t MESSAGE_SUMMARY_SIZE = 32;  // at most 31 characters
constexpr int MESSAGE_RING_SIZE = 200;

constexpr status_code EXIT_HANDLER_CALLED = 0x6B0020;  // "Exit handler called, PID=%d"

struct message_record {
    std::uint32_t sequence;
    std::uint32_t status;
    std::uint32_t repeat;
    char process[MESSAGE_PROCESS_SIZE];
    char text[MESSAGE_TEXT_SIZE];
    char summary[MESSAGE_SUMMARY_SIZE];
    ymds_time time;  // of the message, or of its last repeat
    std::uint32_t type;  // 1 info, 2 normal, 3 speak, 4 ignore
    std::uint32_t flags;  // the report_flags of the report
};
static_assert(sizeof(message_record) == 240);
static_assert(offsetof(message_record, repeat) == 8 && offsetof(message_record, process) == 12 &&
              offsetof(message_record, text) == 28 && offsetof(message_record, summary) == 188 &&
              offsetof(message_record, time) == 220 && offsetof(message_record, type) == 232 &&
              offsetof(message_record, flags) == 236);

// Oldest first; count at 48,000. Lock 10 (MESSAGE_SEM).
struct message_ring {
    message_record records[MESSAGE_RING_SIZE];
    std::uint32_t count;
};
static_assert(sizeof(message_ring) == 48004 && offsetof(message_ring, count) == 48000);

// The shared ring; null before the shared state is attached.
message_ring* shared_message_ring();

// The message_hook the server installs; returns 1.
int server_message_hook(status_code status, report_flags flags, const message_value* values);
// The sink. Before the shared state is attached it has nothing to record
// into and writes the text to standard error as the report path does
// without a hook.
void log_message(status_code status, report_flags flags, const message_value* values);
// One log line (with its newline) from a record, at most size - 1
// characters; returns its length.
std::size_t format_log_line(char* buffer, std::size_t size, const message_record& record);

// Exit bookkeeping (run at exit and after a caught signal): print and
// report the exit, release the locks of nalo_sem_cluster still held (first,
// so that the report can be recorded), clear this process's id from
// process_table after a fatal signal, raise change bit 128.
void nalo_exit_handler();
// The async-signal-safe part of it, for set_fatal_signal_cleanup: held
// locks released with plain semaphore operations and no report, the
// process id cleared after a fatal signal, change bit 128 raised.
void nalo_fatal_cleanup(int signal);

// Binds "nalo-share_lib" (under NALO_ROOT, when set) and registers facility
// 0xD7.
void share_lib_init();
const char* share_message_text(status_code status);
