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
#include "shared_state/nalo_product_inv.h"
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
                 "       nalo_suite answer-loads [--never]\n"
                 "       nalo_suite win-products\n"
                 "       nalo_suite file-products FILE...\n"
                 "       nalo_suite show-in-use\n"
                 "       nalo_suite show-sends DEVICE\n");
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


// ---- fixture products of the window queries ------------------------------------

// Site 1 of the table, named ALPHA when the setup left it empty: the
// inventory files a product by its site name.
const char* fixture_site() {
    auto* sites = reinterpret_cast<site_setup*>(share_site_table());
    if (!sites->sites[1].site_name16[0]) std::memcpy(sites->sites[1].site_name16, "ALPHA", 6);
    nalo::ProductInventory::instance().setSiteTable(sites);
    return sites->sites[1].site_name16;
}

// Files a product of NALO_PRODUCT (by its base name) from its header.
bool file_product(const std::string& name) {
    const char* dir = std::getenv("NALO_PRODUCT");
    if (!dir) {
        std::fprintf(stderr, "nalo_suite: NALO_PRODUCT is not set\n");
        return false;
    }
    std::FILE* f = std::fopen((std::string(dir) + name).c_str(), "rb");
    unsigned char header[640] = {};
    const bool read = f && std::fread(header, 1, sizeof header, f) == sizeof header;
    if (f) std::fclose(f);
    if (!read) {
        std::fprintf(stderr, "nalo_suite: %s has no product header\n", name.c_str());
        return false;
    }
    ymds_time t;
    std::memcpy(&t, header + 44, sizeof t);
    status_code st = 0;
    lock_sem(PROD_INV_SEM);
    nalo::ProductInventory::instance().insertNewProductFile(header, name.c_str(), &t, &st);
    unlock_sem(PROD_INV_SEM);
    if (st != STATUS_OK) signal_message0(st);
    std::printf("filed %s\n", name.c_str());
    return st == STATUS_OK;
}

template <class T>
void put_field(std::vector<unsigned char>& b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

std::uint32_t to_bam(double degrees) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(degrees / 360.0 * 4294967296.0));
}

std::vector<unsigned char> fixture_header(std::uint16_t type, const char* config, std::uint32_t second,
                                          std::size_t size, const char* site) {
    std::vector<unsigned char> h(size, 0);
    put_field<std::uint32_t>(h, 4, static_cast<std::uint32_t>(size));
    put_field<std::uint16_t>(h, 24, type);
    put_field(h, 44, ymds_time{second, 0, 2024, 3, 17});
    std::memset(h.data() + 74, ' ', 12);
    std::memcpy(h.data() + 74, config, std::strlen(config));
    std::memset(h.data() + 422, ' ', 16);
    std::memcpy(h.data() + 422, site, strnlen(site, 16));
    return h;
}

// GAGE "GAGES" at 10:00 and 09:55 (5-minute step, 09:50 missing) with
// gauges NORTH (61 N 25 E, 11) and SOUTH (60 N 25 E, both flag bits, 0x1234
// and 0x5678); CATCH "BASINS" at 10:00 with LOWER (60 N 25 E); RAIN1
// "RAIN1H" at 10:00 whose raster does not fit its file. Site 1.
int win_products() {
    if (!attach()) return 1;
    const char* dir = std::getenv("NALO_PRODUCT");
    if (!dir) {
        std::fprintf(stderr, "nalo_suite: NALO_PRODUCT is not set\n");
        share_unmap();
        return 1;
    }
    const char* site = fixture_site();
    struct made {
        const char* file;
        std::vector<unsigned char> bytes;
    };
    std::vector<made> files;
    for (std::uint32_t back : {0u, 300u}) {
        std::vector<unsigned char> g = fixture_header(30, "GAGES", 36000 - back, 640 + 80, site);
        put_field<std::uint32_t>(g, 176, 300);
        put_field<std::int16_t>(g, 618, 2);
        std::memcpy(g.data() + 640, "NORTH", 5);
        put_field<std::uint32_t>(g, 656, to_bam(61.0));
        put_field<std::uint32_t>(g, 660, to_bam(25.0));
        put_field<std::uint16_t>(g, 664, static_cast<std::uint16_t>(11 + back));
        std::memcpy(g.data() + 680, "SOUTH", 5);
        put_field<std::uint32_t>(g, 696, to_bam(60.0));
        put_field<std::uint32_t>(g, 700, to_bam(25.0));
        g[709] = 6;
        put_field<std::uint16_t>(g, 710, static_cast<std::uint16_t>(0x1234 + back));
        put_field<std::uint16_t>(g, 712, 0x5678);
        files.push_back({back ? "GAGE_0955" : "GAGE_1000", g});
    }
    std::vector<unsigned char> c = fixture_header(13, "BASINS", 36000, 640 + 292, site);
    put_field<std::uint32_t>(c, 180, 1);
    put_field<std::uint32_t>(c, 228, 900);
    put_field<std::int16_t>(c, 618, 1);
    std::memcpy(c.data() + 640, "LOWER", 5);
    put_field<std::uint32_t>(c, 656, 8);
    put_field<std::uint32_t>(c, 660, to_bam(60.0));
    put_field<std::uint32_t>(c, 664, to_bam(25.0));
    put_field<std::uint16_t>(c, 684, 77);
    for (int v = 0; v < 96; ++v) put_field<std::uint16_t>(c, 740 + 2 * static_cast<std::size_t>(v), static_cast<std::uint16_t>(v));
    files.push_back({"CATCH_1000", c});
    std::vector<unsigned char> r = fixture_header(7, "RAIN1H", 36000, 640 + 8, site);
    put_field<std::uint32_t>(r, 112, 100);
    put_field<std::uint32_t>(r, 116, 100);
    files.push_back({"RAIN1_1000", r});
    bool ok = true;
    for (const made& m : files) {
        std::FILE* f = std::fopen((std::string(dir) + m.file).c_str(), "wb");
        ok = f && std::fwrite(m.bytes.data(), 1, m.bytes.size(), f) == m.bytes.size() && ok;
        if (f) std::fclose(f);
        ok = file_product(m.file) && ok;
    }
    share_unmap();
    return ok ? 0 : 1;
}

int file_products(int argc, char** argv) {
    if (!attach()) return 1;
    fixture_site();
    bool ok = true;
    for (int i = 0; i < argc; ++i) ok = file_product(argv[i]) && ok;
    share_unmap();
    return ok ? 0 : 1;
}

// Each filed product's file name and in-use count.
int show_in_use() {
    if (!attach()) return 1;
    lock_sem(PROD_INV_SEM);
    nalo::ProductInventory& inv = nalo::ProductInventory::instance();
    for (nalo::ProductInvFile f = inv.firstProductFile(); f.isValid(); inv.iterateForwardsAll(f))
        std::printf("%.23s %u\n", f.record()->file_name, f.record()->in_use);
    unlock_sem(PROD_INV_SEM);
    std::fflush(stdout);
    share_unmap();
    return 0;
}


// Each filed product's file name and send state for the device, then the
// device's event flag.
int show_sends(long device) {
    if (!attach()) return 1;
    lock_sem(PROD_INV_SEM);
    nalo::ProductInventory& inv = nalo::ProductInventory::instance();
    for (nalo::ProductInvFile f = inv.firstProductFile(); f.isValid(); inv.iterateForwardsAll(f))
        std::printf("%.23s %u\n", f.record()->file_name, f.record()->send_state[device]);
    unlock_sem(PROD_INV_SEM);
    std::printf("flag %d\n", mvl_readef(output_device_flag_id(static_cast<std::int32_t>(device))) ? 1 : 0);
    std::fflush(stdout);
    share_unmap();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    share_lib_init();
    user_lib_init();
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "run") return run(argc - 2, argv + 2);
    if (cmd == "win-products" && argc == 2) return win_products();
    if (cmd == "file-products" && argc >= 3) return file_products(argc - 2, argv + 2);
    if (cmd == "show-in-use" && argc == 2) return show_in_use();
    if (cmd == "show-sends" && argc == 3) {
        long device;
        if (!parse_long(argv[2], 0, PRODUCT_SEND_DEVICES - 1, &device)) return usage();
        return show_sends(device);
    }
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
