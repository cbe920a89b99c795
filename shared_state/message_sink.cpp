// Report sink of the server and the exit bookkeeping.
//
// The sink writes one line per report to standard error, prefixed with the
// program name; rules, the shared message ring and the log file come later.
#include "shared_state/message_sink.h"

#include <libintl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "services/sem.h"
#include "services/signals.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"

namespace {
struct share_text {
    status_code code;
    const char* text;
};
constexpr share_text k_share_texts[] = {
    {0xD70001, "Global address mismatch; Did you link with NALO options?"},
    {0xD70010, "Shared Global Section already there"},
    {0xD70016, "Shared Global Section not found"},
    {0xD7003F, "Output device number out of range"},
    {0xD70040, "Input number %d out of range"},
    {0xD70046, "Network child number out of range"},
};
constexpr const char* k_domain = "nalo-share_lib";
}  // namespace

const char* share_message_text(status_code status) {
    status_code code = status & 0xFF07FF;
    for (const auto& t : k_share_texts)
        if (t.code == code) return catalogue_text(k_domain, t.text);
    return nullptr;
}

void share_lib_init() {
    bind_library_domain(k_domain);
    register_message_facility(0xD70000, share_message_text);
}

int server_message_hook(status_code status, report_flags flags, const message_value* values) {
    char text[160];
    int count = static_cast<int>(flags & REPORT_COUNT_MASK);
    message_to_text_r(status, text, sizeof text, count, values);
    char line[256];
    int n = std::snprintf(line, sizeof line, "%s: %s\n", program_name(), text);
    if (n > 0) {
        if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
        ssize_t w = write(STDERR_FILENO, line, static_cast<std::size_t>(n));
        (void)w;
    }
    return 1;
}

void nalo_exit_handler() {
    const int pid = static_cast<int>(getpid());
    std::fprintf(stderr, "nalo_exit_handler called, PID=%d\n", pid);
    signal_message(0x6B0020, 1, pid);
    for (sem_id lock = 0; lock < NALO_SEM_LOCKS; ++lock)
        if (sem_cluster_defined(NALO_SEM_CLUSTER) && sem_is_held(NALO_SEM_CLUSTER | lock))
            unlock_sem(NALO_SEM_CLUSTER | lock);
    if (!share_is_mapped()) return;
    if (fatal_signal_seen()) {
        auto clear = [pid](int slot) {
            process_slot* s = share_process_slot(slot);
            if (s->pid == pid) s->pid = -1;
        };
        for (int slot = 1; slot <= 8; ++slot) clear(slot);
        clear(11);
        for (int d = 0; d < share_layout::OUTPUT_DEVICES; ++d) clear(share_layout::OUTPUT_SLOT_BASE + d);
    }
    bump_change_counters(CHANGE_PROCESSES);
}
