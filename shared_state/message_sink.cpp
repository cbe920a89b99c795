// The message sink, the log file, the shared message ring, and the exit
// bookkeeping.
//
// Every report of a process that installs server_message_hook lands here.
// The sink reads the rule table and writes the fault bytes without a lock;
// it takes lock 10 from the sequence number to the end of the ring append,
// and appends the log line under the same lock. The sink itself reports
// (a failed lock or unlock, an unattached area); such a nested report, and
// any report made while this process holds lock 10, is written to standard
// error and never re-enters, so it can neither recurse nor wait on a lock
// 10 this process already holds.
//
// Rule commands run as a grandchild of the process: the sink does not wait
// for the command, and the short-lived middle process it does wait for
// leaves no zombie behind whatever the process does with SIGCHLD. The text
// of a stdinexec rule reaches the command only through its standard input
// (written into the pipe before the fork), never through the command line,
// so no text a client supplies can change the command that runs.
#include "shared_state/message_sink.h"

#include <fcntl.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config/setup_layout.h"
#include "services/sem.h"
#include "services/signals.h"
#include "shared_state/share_map.h"
#include "shared_state/signal_rules.h"
#include "shared_state/status_area.h"

namespace {

// Set while the sink runs; one thread, and reports are never made from
// signal handlers through the hook.
bool g_in_sink = false;

struct sink_guard {
    sink_guard() { g_in_sink = true; }
    ~sink_guard() { g_in_sink = false; }
    sink_guard(const sink_guard&) = delete;
    sink_guard& operator=(const sink_guard&) = delete;
};

constexpr const char* k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::size_t bounded_length(const char* field, std::size_t width) {
    std::size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    return n;
}

// "NAME: text" on standard error in one write, as a report without a sink.
void report_to_stderr(status_code status, report_flags flags, const message_value* values) {
    char text[MESSAGE_TEXT_SIZE];
    message_to_text_r(status, text, sizeof text, static_cast<int>(flags & REPORT_COUNT_MASK), values);
    char line[SIGNAL_NAME_SIZE + MESSAGE_TEXT_SIZE + 4];
    int n = std::snprintf(line, sizeof line, "%s: %s\n", program_name(), text);
    if (n <= 0) return;
    if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
    ssize_t w;
    do {
        w = write(STDERR_FILENO, line, static_cast<std::size_t>(n));
    } while (w < 0 && errno == EINTR);
}

std::int32_t type_from_flags(report_flags flags) {
    if (flags & REPORT_IGNORE) return MESSAGE_TYPE_IGNORE;
    if (flags & REPORT_SPEAK) return MESSAGE_TYPE_SPEAK;
    if (flags & REPORT_INFO) return MESSAGE_TYPE_INFO;
    return MESSAGE_TYPE_NORMAL;
}

// The rule loader's own results are never subject to the rules: a rule
// file could otherwise hide or act on the report of its own loading.
bool exempt_from_rules(status_code status) {
    const status_code code = status & 0xFF07FF;
    return code == SIGNALS_ERROR || code == SIGNALS_MISSING || code == SIGNALS_LOADED;
}

void apply_faults(const rule_outcome& o) {
    if (o.set_fault == RULE_FAULT_WARNING) set_warning_fault(1);
    if (o.set_fault == RULE_FAULT_CRITICAL) set_critical_fault(1);
    if (o.clear_fault == RULE_FAULT_WARNING) set_warning_fault(0);
    if (o.clear_fault == RULE_FAULT_CRITICAL) set_critical_fault(0);
}

// Starts "/bin/sh -c command"; with text, the text and a newline are its
// standard input. Failures are not reported (the sink is the report path).
void run_command(const char* command, const char* text) {
    int in[2] = {-1, -1};
    if (text) {
        if (pipe2(in, O_CLOEXEC) != 0) return;
        char buffer[MESSAGE_TEXT_SIZE + 1];
        const std::size_t n = bounded_length(text, MESSAGE_TEXT_SIZE - 1);
        std::memcpy(buffer, text, n);
        buffer[n] = '\n';
        // Less than a pipe's capacity into an empty pipe: never blocks, and
        // the reading end is still open here, so no SIGPIPE either.
        ssize_t w;
        do {
            w = write(in[1], buffer, n + 1);
        } while (w < 0 && errno == EINTR);
        close(in[1]);
    }
    const pid_t middle = fork();
    if (middle == 0) {
        if (fork() != 0) _exit(0);
        // The copy is not close-on-exec; a pipe that already is descriptor
        // 0 (standard input was closed) keeps its flag unless cleared.
        if (text && (in[0] == STDIN_FILENO ? fcntl(in[0], F_SETFD, 0) : dup2(in[0], STDIN_FILENO)) < 0) _exit(127);
        // Ignored and blocked signals would survive exec into the command.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (text) close(in[0]);
    if (middle > 0) {
        int status;
        // ECHILD when the process's own SIGCHLD handler reaped it first.
        while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void make_summary(char* out, status_code status, const rule_outcome& o) {
    const char* type = o.type == MESSAGE_TYPE_INFO ? "type=Info " : o.type == MESSAGE_TYPE_SPEAK ? "type=Speak " : "";
    const char* set = o.set_fault == RULE_FAULT_WARNING    ? "Set:Warn "
                      : o.set_fault == RULE_FAULT_CRITICAL ? "Set:Crit "
                                                           : "";
    const char* clr = o.clear_fault == RULE_FAULT_WARNING    ? "Clr:Warn "
                      : o.clear_fault == RULE_FAULT_CRITICAL ? "Clr:Crit "
                                                             : "";
    // Formatted whole, then cut: the record keeps 31 characters of it.
    char whole[64];
    std::snprintf(whole, sizeof whole, "F=%d M=%d %s%s%s", static_cast<int>(status >> 16),
                  static_cast<int>(status & 0x7FF), type, set, clr);
    const std::size_t n = bounded_length(whole, MESSAGE_SUMMARY_SIZE - 1);
    std::memcpy(out, whole, n);
    out[n] = '\0';
}

void append_log_line(const message_record& record) {
    const char* dir = std::getenv("NALO_LOG");
    if (!dir) {
        std::printf("No translation for logical name NALO_LOG\n");
        std::fflush(stdout);
        return;
    }
    char line[512];
    const std::size_t n = format_log_line(line, sizeof line, record);
    const std::string path = std::string(dir) + "NALO_ERROR.LOG";
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        std::perror(path.c_str());
        return;
    }
    if (std::fwrite(line, 1, n, f) != n) std::perror("fwrite");
    if (std::fclose(f) != 0) std::perror("fclose");
}

bool same_message(const message_record& a, const message_record& b) {
    return a.status == b.status && std::strncmp(a.process, b.process, sizeof a.process) == 0 &&
           std::strncmp(a.text, b.text, sizeof a.text) == 0;
}

void record_in_ring(message_ring& ring, const message_record& record) {
    std::uint32_t n = std::min<std::uint32_t>(ring.count, MESSAGE_RING_SIZE);
    if (n > 0 && same_message(ring.records[n - 1], record)) {
        message_record& newest = ring.records[n - 1];
        newest.repeat += 1;
        newest.sequence = record.sequence;
        newest.time = record.time;
        return;
    }
    if (n == MESSAGE_RING_SIZE) {
        std::memmove(&ring.records[0], &ring.records[1], sizeof(message_record) * (MESSAGE_RING_SIZE - 1));
        --n;
    }
    ring.records[n] = record;
    ring.records[n].repeat = 1;
    ring.count = n + 1;
}

bool record_gmt() {
    return share_setup()[setup_layout::MISC_OFFSET + setup_layout::MISC_LRECORD_GMT] != 0;
}

void clear_process_id(std::int32_t pid) {
    auto clear = [pid](int n) {
        if (process_slot* s = share_process_slot(n); s && s->pid == pid) s->pid = -1;
    };
    for (int n = 1; n <= share_layout::SERVER_SLOT; ++n) clear(n);
    clear(11);
    for (int d = 0; d < share_layout::OUTPUT_DEVICES; ++d) clear(share_layout::OUTPUT_SLOT_BASE + d);
}

}  // namespace

message_ring* shared_message_ring() {
    return share_is_mapped() ? reinterpret_cast<message_ring*>(share_message_ring()) : nullptr;
}

int server_message_hook(status_code status, report_flags flags, const message_value* values) {
    log_message(status, flags, values);
    return 1;
}

void log_message(status_code status, report_flags flags, const message_value* values) {
    // A process holding lock 10 is in the middle of reading the ring (or is
    // the sink itself): the ring stays as it sees it, and taking the lock
    // again would only be refused.
    if (g_in_sink || !share_is_mapped() || !sem_cluster_defined(NALO_SEM_CLUSTER) || sem_is_held(MESSAGE_SEM)) {
        report_to_stderr(status, flags, values);
        return;
    }
    sink_guard guard;

    message_record record{};
    record.status = status;
    message_to_text_r(status, record.text, sizeof record.text, static_cast<int>(flags & REPORT_COUNT_MASK), values);
    const char* name = program_name();
    std::memcpy(record.process, name, bounded_length(name, MESSAGE_PROCESS_SIZE - 1));
    record.flags = flags;

    rule_outcome outcome{type_from_flags(flags), RULE_ANY, RULE_ANY, {}, false};
    if (!exempt_from_rules(status))
        apply_signal_rules(*shared_signal_rules(), status, record.text, name, outcome.type, &outcome);
    apply_faults(outcome);
    if (outcome.command[0]) run_command(outcome.command, outcome.command_reads_text ? record.text : nullptr);
    if (outcome.type == MESSAGE_TYPE_IGNORE) return;
    record.type = static_cast<std::uint32_t>(outcome.type);
    make_summary(record.summary, status, outcome);

    lock_sem(MESSAGE_SEM);
    if (!sem_is_held(MESSAGE_SEM)) {  // refused, and reported to standard error
        report_to_stderr(status, flags, values);
        return;
    }
    message_ring& ring = *shared_message_ring();
    current_ymds(&record.time, record_gmt() ? 1 : 0);
    const std::uint32_t n = std::min<std::uint32_t>(ring.count, MESSAGE_RING_SIZE);
    record.sequence = n == 0 ? 1 : ring.records[n - 1].sequence + 1;
    append_log_line(record);
    record_in_ring(ring, record);
    unlock_sem(MESSAGE_SEM);
    bump_change_counters(CHANGE_MESSAGES);
}

std::size_t format_log_line(char* buffer, std::size_t size, const message_record& record) {
    if (!buffer || size == 0) return 0;
    std::int64_t seconds = ymds_to_time_t(&record.time, nullptr);
    if (seconds < 0) seconds = 0;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);

    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    if (char* dot = std::strchr(host, '.')) *dot = '\0';

    char year[24] = "";
    if (record.flags & REPORT_YEAR) std::snprintf(year, sizeof year, "year=%d ", tm.tm_year + 1900);

    // Month names of the "C" locale, whatever the process's locale is.
    const int n = std::snprintf(
        buffer, size, "%s %2d %02d:%02d:%02d %s %.*s: #%7.7u ms=%d %s%.*s %.*s\n", k_months[tm.tm_mon % 12],
        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, host,
        static_cast<int>(bounded_length(record.process, sizeof record.process)), record.process, record.sequence,
        record.time.imills & YMDS_MSEC_MASK, year, static_cast<int>(bounded_length(record.text, sizeof record.text)),
        record.text, static_cast<int>(bounded_length(record.summary, sizeof record.summary)), record.summary);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return std::min(static_cast<std::size_t>(n), size - 1);
}

void nalo_exit_handler() {
    const int pid = static_cast<int>(getpid());
    std::fprintf(stderr, "nalo_exit_handler called, PID=%d\n", pid);
    std::fflush(stderr);
    // Locks first: a process that ends holding lock 10 could not record
    // its own exit report otherwise.
    if (sem_cluster_defined(NALO_SEM_CLUSTER))
        for (sem_id lock = 0; lock < NALO_SEM_LOCKS; ++lock)
            if (sem_is_held(NALO_SEM_CLUSTER | lock)) unlock_sem(NALO_SEM_CLUSTER | lock);
    signal_message(EXIT_HANDLER_CALLED, 1, pid);
    if (!share_is_mapped()) return;
    if (fatal_signal_seen()) clear_process_id(pid);
    bump_change_counters(CHANGE_PROCESSES);
}

void nalo_fatal_cleanup(int signal) {
    (void)signal;
    release_held_sems_quietly(NALO_SEM_CLUSTER);
    if (!share_is_mapped()) return;
    if (fatal_signal_seen()) clear_process_id(static_cast<std::int32_t>(getpid()));
    bump_change_counters(CHANGE_PROCESSES);
}
