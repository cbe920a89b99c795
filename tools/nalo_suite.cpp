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

namespace {

constexpr const char* k_key_names[] = {
    "NALO_SHARE",         "nalo_archive",       "nalo_products",        "nalo_product_cfg_names",
    "nalo_antenna",       "nalo_sem_cluster",   "nalo_outef_cluster",   "nalo_event_cluster",
    "nalo_inputef_cluster", "libs_antenna_cluster", SHMEM_LOCK_FILE,
};
constexpr sem_id k_clusters[] = {NALO_SEM_CLUSTER, NALO_OUTEF_CLUSTER, NALO_EVENT_CLUSTER, NALO_INPUTEF_CLUSTER};
// Processes the stand-in reports as running, so the system status is normal.
constexpr int k_running_slots[] = {3, 6, 11};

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

bool make_key_files() {
    const char* keys = std::getenv("NALO_KEYS");
    if (!keys || !*keys) {
        std::fprintf(stderr, "nalo_suite: NALO_KEYS is not set\n");
        return false;
    }
    for (const char* name : k_key_names) {
        std::string path = std::string(keys) + name;
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0660);
        if (fd < 0) {
            std::perror(path.c_str());
            return false;
        }
        close(fd);
    }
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

// Loads the rules and reports the result as the creating process does:
// the count, or the error text, as the report's value. The stand-in has no
// message sink of its own (its reports go to standard error, and it raises
// no message change bit the server would broadcast); the text is also
// printed on standard output for whoever runs it by hand.
status_code load_rules_and_report() {
    char error[MESSAGE_TEXT_SIZE];
    const status_code st = load_signal_rules(error, sizeof error);
    message_value value;
    int count = 0;
    if (st == SIGNALS_LOADED) {
        value = make_message_value(signal_rule_count());
        count = 1;
    } else if (st == SIGNALS_ERROR) {
        value = make_message_value(error);
        count = 1;
    }
    signal_message_v(st, static_cast<report_flags>(count), &value);
    char text[MESSAGE_TEXT_SIZE];
    std::printf("nalo_suite: %s\n", message_to_text_r(st, text, sizeof text, count, &value));
    std::fflush(stdout);
    return st;
}

// The lists the creating process initialises before anyone attaches:
// creating only zeroes the segments, and a zero list has no free node.
void init_lists() {
    constexpr std::size_t SCHEDULE_LIST = 693600;
    constexpr std::int32_t SCHEDULE_CAPACITY = 2040;
    ingest_inventory_init();
    ilist_init(reinterpret_cast<std::uint32_t*>(share_product_schedule() + SCHEDULE_LIST), SCHEDULE_CAPACITY);
    unsigned char* products = products_base();
    const auto n = setup_layout::read_field<std::uint32_t>(share_setup(), setup_layout::MISC_OFFSET +
                                                                              setup_layout::MISC_IMAX_DISK_PRODUCTS);
    auto* head = reinterpret_cast<order_head*>(products + products_layout::POSITIONS_HEAD);
    head->capacity = static_cast<std::int32_t>(n + products_layout::EXTRA_RECORDS);
    order_init(head, reinterpret_cast<std::uint32_t*>(products + products_layout::POSITIONS));
}

void remove_everything() {
    // Marked for removal first: the segments go when their last user
    // detaches, even if the server is still attached.
    for (const char* name : {"NALO_SHARE", "nalo_archive", "nalo_products", "nalo_product_cfg_names"}) {
        int key = 0;
        if (mvl_ftok(name, &key) != STATUS_OK) continue;
        int id = shmget(key, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
    share_unmap();
    for (sem_id c : k_clusters) kill_sem_set(c);
}

int run(int argc, char** argv) {
    long clients = 30, mode = 2;
    bool clients_given = false;
    const char* setup_file = nullptr;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--clients" && i + 1 < argc) {
            if (!parse_long(argv[++i], -1000000, 1000000, &clients)) return usage();
            clients_given = true;
        } else if (a == "--setup" && i + 1 < argc) {
            setup_file = argv[++i];
        } else if (a == "--mode" && i + 1 < argc) {
            if (!parse_long(argv[++i], 0, 65535, &mode)) return usage();
        } else {
            return usage();
        }
    }
    if (!make_key_files()) return 1;

    // Every byte the text form does not reach (reserved bytes, parts of
    // device types without a text form) stays zero.
    using namespace setup_layout;
    std::vector<nalo_setup> setup(1);
    std::memset(setup.data(), 0, sizeof(nalo_setup));
    nalo_setup& record = setup.front();
    status_code setup_status = setup_lim("nalo_setup", &record, LIM_DEFAULT, nullptr);
    if (setup_status == STATUS_OK && setup_file)
        setup_status = setup_read_file(setup_file, "nalo_setup", &record, setup_lim);  // defaults first, then the text
    if (setup_status != STATUS_OK) {
        signal_message0(setup_status);
        return 1;
    }
    // Given on the command line, the client count wins over the file's.
    if (!setup_file || clients_given) record.Site.imax_clients = static_cast<std::int32_t>(clients);
    if (!setup_file) {
        // A site's default capacities: the archive, product and header
        // segments are sized from these.
        record.misc.imax_archive_products = 50000;
        record.misc.imax_disk_products = 50000;
        record.misc.imax_disk_product_cfg_names = 1000;
    }

    // Block the ending signals before creating anything, so nothing is left
    // behind by a signal that arrives half-way.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    status_code st = share_map(&record);
    if (st != STATUS_OK) {
        signal_message0(st);
        remove_everything();
        return 1;
    }
    init_lists();
    load_rules_and_report();
    write_field<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD, static_cast<std::uint16_t>(mode));
    for (int slot : k_running_slots) *share_process_slot(slot) = {1, PROCESS_RUNNING, 0};
    *share_process_slot(share_layout::SERVER_SLOT) = {1, 0, 0};
    std::printf("nalo_suite: shared state created (clients %ld, mode %ld)\n", static_cast<long>(record.Site.imax_clients),
                mode);
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    remove_everything();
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
        status_code st = load_rules_and_report();
        share_unmap();
        return st == SIGNALS_LOADED ? 0 : 1;
    }
    return usage();
}
