// Stand-in for the suite's creating process, for the demo and the tests.
//
//   nalo_suite run [--clients N] [--mode M]
//       creates the key files, NALO_SHARE and the shared clusters (0660,
//       keys from NALO_KEYS), writes what the server reads at start-up,
//       stays attached until SIGTERM or SIGINT, then removes all it made.
//   nalo_suite set-command SLOT VALUE   command word of a process slot
//   nalo_suite show-slot SLOT           print "command state pid" of a slot
//   nalo_suite change MASK              raise the change counters of MASK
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

#include "config/setup_layout.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "services/status.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/index_lists.h"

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
                 "usage: nalo_suite run [--clients N] [--mode M]\n"
                 "       nalo_suite set-command SLOT VALUE\n"
                 "       nalo_suite show-slot SLOT\n"
                 "       nalo_suite change MASK\n");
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

// The lists the creating process initialises before anyone attaches:
// creating only zeroes the segments, and a zero list has no free node.
void init_lists() {
    constexpr std::size_t INGEST_LIST = 24;
    constexpr std::int32_t INGEST_CAPACITY = 2200;
    constexpr std::size_t SCHEDULE_LIST = 693600;
    constexpr std::int32_t SCHEDULE_CAPACITY = 2040;
    ilist_init(reinterpret_cast<std::uint32_t*>(share_ingest_inventory() + INGEST_LIST), INGEST_CAPACITY);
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
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--clients" && i + 1 < argc) {
            if (!parse_long(argv[++i], -1000000, 1000000, &clients)) return usage();
        } else if (a == "--mode" && i + 1 < argc) {
            if (!parse_long(argv[++i], 0, 65535, &mode)) return usage();
        } else {
            return usage();
        }
    }
    if (!make_key_files()) return 1;

    std::vector<unsigned char> setup(setup_layout::NALO_SETUP_SIZE, 0);
    using namespace setup_layout;
    std::memcpy(setup.data() + SITE_OFFSET + SITE_SVERSION, "9.0", 3);
    setup[SITE_OFFSET + SITE_LMMAP_OKAY] = 1;
    write_field<std::int32_t>(setup.data(), SITE_OFFSET + SITE_IMAX_CLIENTS, static_cast<std::int32_t>(clients));
    // A site's default capacities: the archive, product and header segments
    // are sized from these.
    write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 50000);
    write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 50000);
    write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 1000);
    write_field<std::int32_t>(setup.data(), DEVICE_OFFSET + DEVICE_IDEVCOUNT, 0);
    write_field<std::int32_t>(setup.data(), DEVICE_OFFSET + 12, 24);  // imaxdevcount

    // Block the ending signals before creating anything, so nothing is left
    // behind by a signal that arrives half-way.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    status_code st = share_map(setup.data());
    if (st != STATUS_OK) {
        signal_message0(st);
        remove_everything();
        return 1;
    }
    init_lists();
    write_field<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD, static_cast<std::uint16_t>(mode));
    for (int slot : k_running_slots) *share_process_slot(slot) = {1, PROCESS_RUNNING, 0};
    *share_process_slot(share_layout::SERVER_SLOT) = {1, 0, 0};
    std::printf("nalo_suite: shared state created (clients %ld, mode %ld)\n", clients, mode);
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    remove_everything();
    std::printf("nalo_suite: removed\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    user_lib_init();
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "run") return run(argc - 2, argv + 2);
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
    return usage();
}
