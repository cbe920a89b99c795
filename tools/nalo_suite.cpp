// Stand-in for the suite's creating process, for the demo and the tests.
//
//   nalo_suite run [--clients N] [--mode M] [--setup FILE]
//       creates the key files, NALO_SHARE and the shared clusters (0660,
//       keys from NALO_KEYS), writes what the server reads at start-up
//       (the setup record from the nalo_setup text FILE, else from the
//       element defaults and the site's default capacities),
//       loads NALO_CONFIG "SIGNALS.DAT" into the shared rule table, stays
//       attached until SIGTERM or SIGINT, then removes all it made.
//   nalo_suite load-rules               load "SIGNALS.DAT" again
//   nalo_suite set-command SLOT VALUE   command word of a process slot
//   nalo_suite show-slot SLOT           print "command state pid" of a slot
//   nalo_suite change MASK              raise the change counters of MASK
//   nalo_suite build-inventories NAME   overlay and catchment inventories
//   nalo_suite answer-loads [--never]   answer schedule-load handshakes as
//       the ingest and product processes would, until SIGTERM or SIGINT
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/setup_fields.h"
#include "config/setup_files.h"
#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "services/status.h"
#include "shared_state/ingest_inventory.h"
#include "shared_state/message_sink.h"  // share_lib_init, MESSAGE_TEXT_SIZE
#include "shared_state/share_map.h"
#include "shared_state/signal_rules.h"
#include "shared_state/status_area.h"
#include "structures/index_lists.h"
#include "tools/suite_answer.h"
#include "tools/suite_inventories.h"
#include "tools/suite_state.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: nalo_suite run [--clients N] [--mode M] [--setup FILE]\n"
                 "       nalo_suite set-command SLOT VALUE\n"
                 "       nalo_suite show-slot SLOT\n"
                 "       nalo_suite change MASK\n"
                 "       nalo_suite load-rules\n"
                 "       nalo_suite build-inventories NAME\n"
                 "       nalo_suite answer-loads [--never]\n");
    return 2;
}

bool parse_long(const char* text, long min, long max, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (errno || end == text || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

bool attach() {
    status_code st = share_map(nullptr);
    if (st != STATUS_OK) {
        signal_message0(st);
        return false;
    }
    return true;
}

int run(int argc, char** argv) {
    suite_options options;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--clients" && i + 1 < argc) {
            if (!parse_long(argv[++i], -1000000, 1000000, &options.clients)) return usage();
            options.clients_given = true;
        } else if (a == "--setup" && i + 1 < argc) {
            options.setup_file = argv[++i];
        } else if (a == "--mode" && i + 1 < argc) {
            if (!parse_long(argv[++i], 0, 65535, &options.mode)) return usage();
        } else {
            return usage();
        }
    }
    // Block the ending signals before creating anything, so nothing is left
    // behind by a signal that arrives half-way.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    if (suite_create(options) != STATUS_OK) return 1;
    const auto clients = setup_layout::read_field<std::int32_t>(share_setup(), setup_layout::SITE_OFFSET +
                                                                               setup_layout::SITE_IMAX_CLIENTS);
    std::printf("nalo_suite: shared state created (clients %ld, mode %ld)\n", static_cast<long>(clients),
                options.mode);
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    suite_remove();
    std::printf("nalo_suite: removed\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    share_lib_init();
    user_lib_init();
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "run") return run(argc - 2, argv + 2);
    if (cmd == "build-inventories" && argc == 3) return build_inventories(argv[2]);
    if (cmd == "answer-loads" && (argc == 2 || (argc == 3 && std::string(argv[2]) == "--never")))
        return answer_loads(argc == 3);
    if (cmd == "set-command" && argc == 4) {
        long slot, value;
        if (!parse_long(argv[2], 1, share_layout::OUTPUT_SLOT_BASE + share_layout::OUTPUT_DEVICES - 1, &slot) ||
            !parse_long(argv[3], 0, 0xFFFFFFFFL, &value))
            return usage();
        if (!attach()) return 1;
        share_process_slot(static_cast<int>(slot))->command = static_cast<std::uint32_t>(value);
        share_unmap();
        return 0;
    }
    if (cmd == "show-slot" && argc == 3) {
        long slot;
        if (!parse_long(argv[2], 1, share_layout::OUTPUT_SLOT_BASE + share_layout::OUTPUT_DEVICES - 1, &slot))
            return usage();
        if (!attach()) return 1;
        const process_slot* s = share_process_slot(static_cast<int>(slot));
        std::printf("%u %u %d\n", s->command, s->state, s->pid);
        share_unmap();
        return 0;
    }
    if (cmd == "change" && argc == 3) {
        long mask;
        if (!parse_long(argv[2], 1, 0xFFFFFFFFL, &mask)) return usage();
        if (!attach()) return 1;
        bump_change_counters(static_cast<change_mask>(mask));
        share_unmap();
        return 0;
    }
    if (cmd == "load-rules" && argc == 2) {
        if (!attach()) return 1;
        status_code st = suite_load_rules_and_report();
        share_unmap();
        return st == SIGNALS_LOADED ? 0 : 1;
    }
    return usage();
}
