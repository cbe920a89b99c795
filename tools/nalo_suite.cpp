// Stand-in for the suite's creating process, for the demo and the tests.
//
//   nalo_suite run [--clients N] [--mode M] [--setup FILE] [--archive N]
//       creates the key files, NALO_SHARE and the shared clusters (0660,
//       keys from NALO_KEYS), writes what the server reads at start-up
//       (the setup record from the nalo_setup text FILE, else from the
//       element defaults and the site's default capacities),
//       loads NALO_CONFIG "SIGNALS.DAT" into the shared rule table, stays
//       attached until SIGTERM or SIGINT, then removes all it made.
//       --archive N makes device N (from 0) an archive device.
//   nalo_suite load-rules               load "SIGNALS.DAT" again
//   nalo_suite set-command SLOT VALUE   command word of a process slot
//   nalo_suite show-slot SLOT           print "command state pid" of a slot
//   nalo_suite change MASK              raise the change counters of MASK
//   nalo_suite build-inventories NAME   overlay and catchment inventories
//   nalo_suite answer-loads [--never]   answer schedule-load handshakes as
//       the ingest and product processes would, until SIGTERM or SIGINT
//   nalo_suite archive-fill N COUNT     archive device N's list searchable,
//                                       with COUNT generated entries
//   nalo_suite report [--name NAME] [--info|--speak] STATUS [VALUE...]
//       makes a report through the message sink, as the suite's other
//       processes do: it lands in the message ring and "NALO_ERROR.LOG"
//       (a VALUE that is a whole number is a number, else a text)
//   nalo_suite show-ams                 print the shared ams_record
//   nalo_suite add-status CONFIG SITE YYYYMMDD SECOND FLAGS TASK
//       put a STATUS product of the site into the product inventory, as
//       the product process does
//   nalo_suite show-archive N           print "command W", "device-flag F"
//                                       and "flags F1 F2 ..." (sorted order)
//   nalo_suite task-state SLOT [STATE]  set a task slot's state (lock 1), or
//       print "state S group G position P size N flags 0xF name 'NAME'"
//   nalo_suite show-schedule            print "mode M", "name 'NAME'",
//       "order W1 W2 ..." and the ams_record load requests
//   nalo_suite event-flag N [clear]     print event flag N (0x20000 | N),
//       clearing it with "clear"
//   nalo_suite antenna-set AZ EL CONTROLS STATUS   angles (degrees), control
//       and status bits (offered and reported) into the antenna segment
//   nalo_suite antenna-commands         print the antenna's command records
//   nalo_suite show-inputs              print the 16 commanded input states
//   nalo_suite ingest-insert HEADER [SWEEP ...]
//       as the ingest process: inserts the volume of the ingest_header file
//       HEADER, marks it complete (flag 0x1) and copies HEADER and each
//       SWEEP file into NALO_INGEST under the volume's name (a sweep file
//       keeps its own name, e.g. "01V2", after it); prints the name
//   nalo_suite show-ingest              print "event-flag F" (0x20005),
//       then "NAME flags F users U" per volume, newest first
//   nalo_suite show-product-schedule    print "event-flag F" (0x20007),
//       then "TYPE NAME site S flags F request R" per product schedule
//       entry in list order (TYPE the short name, NAME without its blanks)
//   nalo_suite add-product TYPE CONFIG SITE YYYYMMDD SECOND [FLAGS]
//       write a product file (its 640-byte header) into the type's product
//       directory and put it into the product inventory, as the product
//       process does
//   nalo_suite show-product TYPE CONFIG SITE YYYYMMDD SECOND
//       print "flags F", "file-flags F" (the file's own copy) and
//       "sends D:S ..." (the devices with a send state), as the output,
//       deleting and re-ingest processes see them
//   nalo_suite show-flags               print "event N V" for the event
//       flags 5 and 8, and "device D V" for output devices 0..9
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
#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_lib.h"
#include "services/tseries.h"
#include "shared_state/radar_setup.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "services/signals.h"
#include "services/status.h"
#include "services/times.h"
#include "shared_state/ingest_inventory.h"
#include "shared_state/menu_files.h"
#include "shared_state/product_schedule.h"
#include "shared_state/product_selection.h"
#include "shared_state/message_sink.h"  // share_lib_init, MESSAGE_TEXT_SIZE
#include "shared_state/nalo_product_inv.h"
#include "shared_state/share_map.h"
#include "shared_state/signal_rules.h"
#include "shared_state/status_area.h"
#include "shared_state/task_schedule.h"
#include "structures/product_types.h"
#include "structures/index_lists.h"
#include "tools/suite_answer.h"
#include "tools/suite_inventories.h"
#include "tools/suite_state.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: nalo_suite run [--clients N] [--mode M] [--setup FILE] [--archive N]\n"
                 "       nalo_suite set-command SLOT VALUE\n"
                 "       nalo_suite show-slot SLOT\n"
                 "       nalo_suite change MASK\n"
                 "       nalo_suite load-rules\n"
                 "       nalo_suite build-inventories NAME\n"
                 "       nalo_suite answer-loads [--never]\n"
                 "       nalo_suite win-products\n"
                 "       nalo_suite file-products FILE...\n"
                 "       nalo_suite show-in-use\n"
                 "       nalo_suite show-sends DEVICE\n"
                 "       nalo_suite report [--name NAME] [--info|--speak] STATUS [VALUE...]\n"
                 "       nalo_suite show-ams\n"
                 "       nalo_suite add-status CONFIG SITE YYYYMMDD SECOND FLAGS TASK\n"
                 "       nalo_suite show-archive N\n"
                 "       nalo_suite task-state SLOT [STATE]\n"
                 "       nalo_suite show-schedule\n"
                 "       nalo_suite event-flag N [clear]\n"
                 "       nalo_suite antenna-set AZ EL CONTROLS STATUS\n"
                 "       nalo_suite antenna-commands\n"
                 "       nalo_suite show-inputs\n"
                 "       nalo_suite ingest-insert HEADER [SWEEP ...]\n"
                 "       nalo_suite show-ingest\n"
                 "       nalo_suite show-product-schedule\n"
                 "       nalo_suite add-product TYPE CONFIG SITE YYYYMMDD SECOND [FLAGS]\n"
                 "       nalo_suite show-product TYPE CONFIG SITE YYYYMMDD SECOND\n"
                 "       nalo_suite show-flags\n"
                 "       nalo_suite archive-fill N COUNT\n");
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
        } else if (a == "--archive" && i + 1 < argc) {
            long device;
            if (!parse_long(argv[++i], 0, 199, &device)) return usage();
            options.archive_device = static_cast<int>(device);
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

// A report through the real sink: the stand-in otherwise reports to
// standard error only.
int report_through_sink(int argc, char** argv) {
    const char* name = "nalo_suite";
    report_flags flags = 0;
    int i = 0;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        if (a == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else if (a == "--info") {
            flags |= REPORT_INFO;
        } else if (a == "--speak") {
            flags |= REPORT_SPEAK;
        } else {
            return usage();
        }
    }
    long status;
    if (i >= argc || !parse_long(argv[i], 0, 0xFFFFFFFFL, &status)) return usage();
    ++i;
    constexpr int MAX_VALUES = 8;
    if (argc - i > MAX_VALUES) return usage();
    message_value values[MAX_VALUES];
    const int count = argc - i;
    for (int v = 0; v < count; ++v) {
        long number;
        values[v] = parse_long(argv[i + v], -0x80000000L, 0x7FFFFFFFL, &number)
                        ? make_message_value(static_cast<long long>(number))
                        : make_message_value(static_cast<const char*>(argv[i + v]));
    }
    if (!attach()) return 1;
    signal_setup_ex(server_message_hook, name, 0);
    signal_message_v(static_cast<status_code>(status), flags | static_cast<report_flags>(count), values);
    share_unmap();
    return 0;
}

// The shared ams_record as text: the head, the names, one line per entry.
int show_ams() {
    if (!attach()) return 1;
    using namespace ams_layout;
    std::vector<unsigned char> copy(SIZE);
    lock_sem(AMS_SEM);
    std::memcpy(copy.data(), share_ams(), SIZE);
    unlock_sem(AMS_SEM);
    share_unmap();
    auto word = [&](std::size_t at) {
        std::uint32_t w;
        std::memcpy(&w, copy.data() + at, sizeof w);
        return w;
    };
    auto text = [&](std::size_t at) {
        const char* t = reinterpret_cast<const char*>(copy.data() + at);
        return std::string(t, strnlen(t, NAME_SIZE));
    };
    std::printf("count %u time %u enable %u\n", word(ENTRY_COUNT), word(TIME_OF_DAY), word(ENABLE));
    std::printf("setup \"%s\" task \"%s\" product \"%s\"\n", text(SETUP_NAME).c_str(),
                text(TASK_SCHEDULE_NAME).c_str(), text(PRODUCT_SCHEDULE_NAME).c_str());
    for (int k = 0; k < ENTRY_MAX; ++k) {
        const std::size_t e = ENTRIES + ENTRY_SIZE * static_cast<std::size_t>(k);
        std::printf("entry %d %u %u \"%s\" \"%s\"\n", k + 1, word(e), word(e + 4), text(e + 8).c_str(),
                    text(e + 28).c_str());
    }
    return 0;
}

// A STATUS product's 640-byte header as the product process writes it,
// into the product inventory under lock 4.
int add_status_product(char** argv) {
    long date, second, flags;
    if (!parse_long(argv[2], 19700101, 99991231, &date) || !parse_long(argv[3], 0, 86399, &second) ||
        !parse_long(argv[4], 0, 0xFFFF, &flags))
        return usage();
    const std::string config = argv[0], site = argv[1], task = argv[5];
    if (config.empty() || config.size() > 12 || site.size() > 16 || task.size() > 12) return usage();
    constexpr std::size_t HEADER = 640;
    unsigned char h[HEADER] = {};
    const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(h + at, &v, sizeof v); };
    const std::uint32_t size = HEADER;
    std::memcpy(h + 4, &size, sizeof size);
    put16(24, 20);  // STATUS
    const ymds_time t{static_cast<std::uint32_t>(second), 0, static_cast<std::uint16_t>(date / 10000),
                      static_cast<std::uint16_t>(date / 100 % 100), static_cast<std::uint16_t>(date % 100)};
    std::memcpy(h + 44, &t, sizeof t);
    std::memset(h + 74, ' ', 12);
    std::memcpy(h + 74, config.data(), config.size());
    std::memset(h + 86, ' ', 12);
    std::memcpy(h + 86, task.data(), task.size());
    put16(98, static_cast<std::uint16_t>(flags));
    std::memset(h + 422, ' ', 16);
    std::memcpy(h + 422, site.data(), site.size());
    char file[24];
    std::snprintf(file, sizeof file, "STA%08ld%05ld.%s", date, second, site.empty() ? "X" : site.substr(0, 3).c_str());
    if (!attach()) return 1;
    ymds_time now;
    current_ymds(&now, 1);
    status_code st = STATUS_OK;
    lock_sem(PROD_INV_SEM);
    nalo::ProductInventory::instance().insertNewProductFile(h, file, &now, &st);
    unlock_sem(PROD_INV_SEM);
    if (st == STATUS_OK) bump_change_counters(CHANGE_PRODUCT_INVENTORY);
    else signal_message0(st);
    share_unmap();
    return st == STATUS_OK ? 0 : 1;
}

// The archive process's side of an archive device; -1 when cmd is not one
// of these.
int archive_command(const std::string& cmd, int argc, char** argv) {
    if (cmd == "archive-fill" && argc == 4) {
        long device, count;
        if (!parse_long(argv[2], 0, 199, &device) || !parse_long(argv[3], 0, 1000000, &count)) return usage();
        if (!attach()) return 1;
        const int d = static_cast<int>(device);
        status_code st = suite_archive_open(d, "ARCHIVE");
        if (st == STATUS_OK) st = suite_archive_fill(d, static_cast<int>(count));
        share_unmap();
        if (st != STATUS_OK) std::fprintf(stderr, "nalo_suite: no archive list of %ld entries for device %ld\n", count, device);
        return st == STATUS_OK ? 0 : 1;
    }
    if (cmd == "show-archive" && argc == 3) {
        long device;
        if (!parse_long(argv[2], 0, 199, &device)) return usage();
        if (!attach()) return 1;
        const unsigned char* list = suite_archive_list(static_cast<int>(device));
        if (!list) {
            share_unmap();
            std::fprintf(stderr, "nalo_suite: device %ld is not an archive device\n", device);
            return 1;
        }
        std::uint32_t command = 0, used = 0, offset = 0;
        std::memcpy(&command, list + 8, 4);
        std::memcpy(&used, list + 100, 4);
        std::memcpy(&offset, list + 4, 4);
        const std::uint32_t capacity = offset >= 388 ? (offset - 388) / 4 : 0;
        std::printf("command %u\n", command);
        std::printf("device-flag %d\n", mvl_readef(output_device_flag_id(static_cast<std::int32_t>(device))));
        std::printf("flags");
        for (std::uint32_t i = 0; i < used && i < capacity; ++i) {
            std::uint32_t slot = 0;
            std::memcpy(&slot, list + 388 + 4ull * i, 4);
            if (slot >= capacity) continue;
            std::uint16_t flags = 0;
            std::memcpy(&flags, list + offset + 164ull * slot + 46, 2);
            std::printf(" %u", flags);
        }
        std::printf("\n");
        share_unmap();
        return 0;
    }
    return -1;
}


// The ingest process's side of the task schedule: slot states set and
// shown, the order words, the mode byte and the load requests, event
// flags; -1 when cmd is not one of these.
int schedule_command(const std::string& cmd, int argc, char** argv) {
    using namespace tsc_area_layout;
    if (cmd == "task-state" && (argc == 3 || argc == 4)) {
        long slot, state = -1;
        if (!parse_long(argv[2], 0, TASK_SCHEDULE_TASKS - 1, &slot) ||
            (argc == 4 && !parse_long(argv[3], 0, 65535, &state)))
            return usage();
        if (!attach()) return 1;
        unsigned char* s = share_base() + SLOTS + SLOT * static_cast<std::size_t>(slot);
        if (state >= 0) {
            lock_sem(TASK_SCHED_SEM);
            const auto v = static_cast<std::uint16_t>(state);
            std::memcpy(s + S_STATE, &v, 2);
            unlock_sem(TASK_SCHED_SEM);
        } else {
            std::uint16_t st = 0, flags = 0;
            std::int16_t group = 0, position = 0;
            std::uint32_t chain = 0;
            std::memcpy(&st, s + S_STATE, 2);
            std::memcpy(&flags, s + S_FLAGS, 2);
            std::memcpy(&group, s + S_GROUP, 2);
            std::memcpy(&position, s + S_POSITION, 2);
            std::memcpy(&chain, s + S_CHAIN, 4);
            std::printf("state %u group %d position %d size %u flags 0x%x name '%.12s'\n", st, group, position, chain,
                        flags, reinterpret_cast<const char*>(s + S_NAME));
        }
        share_unmap();
        return 0;
    }
    if (cmd == "show-schedule" && argc == 2) {
        if (!attach()) return 1;
        const unsigned char* area = share_base();
        std::printf("mode %u\n", area[MODE]);
        std::printf("name '%.12s'\n", reinterpret_cast<const char*>(area + NAME));
        std::printf("order");
        for (int i = 0; i < TASK_SCHEDULE_TASKS; ++i) {
            std::uint16_t w = 0;
            std::memcpy(&w, area + ORDER + 2 * static_cast<std::size_t>(i), 2);
            if (!w) break;
            std::printf(" %u", w);
        }
        std::printf("\n");
        const unsigned char* ams = share_ams();
        std::uint32_t request = 0;
        std::memcpy(&request, ams + ams_layout::REQUEST, 4);
        const auto text = [&](std::size_t off) { return std::string(reinterpret_cast<const char*>(ams + off), strnlen(reinterpret_cast<const char*>(ams + off), ams_layout::NAME_SIZE)); };
        std::printf("request %u setup '%s' task-schedule '%s' product-schedule '%s'\n", request,
                    text(ams_layout::SETUP_NAME).c_str(), text(ams_layout::TASK_SCHEDULE_NAME).c_str(),
                    text(ams_layout::PRODUCT_SCHEDULE_NAME).c_str());
        share_unmap();
        return 0;
    }
    if (cmd == "event-flag" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "clear"))) {
        long flag;
        if (!parse_long(argv[2], 0, 0xFFFF, &flag)) return usage();
        if (!attach()) return 1;
        const sem_id id = NALO_EVENT_CLUSTER | static_cast<sem_id>(flag);
        std::printf("%d\n", argc == 4 ? mvl_clref(id) : mvl_readef(id));
        share_unmap();
        return 0;
    }
    return -1;
}


// The antenna's side for the radar status packets: chosen angles and
// status bits written into the antenna segment, its command records and
// the commanded input states shown; -1 when cmd is not one of these.
int antenna_command(const std::string& cmd, int argc, char** argv) {
    if (cmd == "antenna-set" && argc == 6) {
        char* end = nullptr;
        const double az = std::strtod(argv[2], &end);
        const double el = std::strtod(argv[3], &end);
        long controls, status;
        if (!parse_long(argv[4], 0, 0xFFFFFFFFL, &controls) || !parse_long(argv[5], 0, 0xFFFFFFFFL, &status))
            return usage();
        const status_code st = AntLibInit(ANT_CLI);
        AntCluster* c = ant_detail::segment();
        if (st != STATUS_OK || !c) {
            signal_message0(st);
            return 1;
        }
        // The link sets the history up before its first sample; without a
        // link running (a stand-in service) its empty head drops every add.
        tseries* h = ant_history(c->angle_history);
        if (h->slots != ANT_ANGLE_SLOTS || h->values != ANT_ANGLE_VALUES) {
            tseries_init(h, ANT_ANGLE_SLOTS, ANT_ANGLE_VALUES);
            h->period = 20;
            const std::uint8_t wrap[ANT_ANGLE_VALUES] = {1, 3, 0, 0, 1, 3};
            std::memcpy(h->wrap, wrap, sizeof wrap);
        }
        const std::uint32_t t = msec_clock(nullptr);
        for (int k = 0; k < 4; ++k) {
            const double v[ANT_ANGLE_VALUES] = {az, el, az, el, az, el};
            tseries_add(ant_detail::angle_history(), t - 60 + 20 * static_cast<std::uint32_t>(k), v);
        }
        c->angle_clock = t;
        c->controls = static_cast<std::uint32_t>(controls);
        c->control_mask = static_cast<std::uint32_t>(controls);
        c->status = static_cast<std::uint32_t>(status);
        c->status_mask = static_cast<std::uint32_t>(status);
        AntLibExit();
        return 0;
    }
    if (cmd == "antenna-commands" && argc == 2) {
        const status_code st = AntLibInit(ANT_CLI);
        const AntCluster* c = ant_detail::segment();
        if (st != STATUS_OK || !c) {
            signal_message0(st);
            return 1;
        }
        for (int i = 0; i < 28; ++i) {
            const ant_command_record& r = c->keyword_commands[i];
            if (r.length <= 0) continue;
            const int n = r.length > 128 ? 128 : r.length;
            std::printf("%.*s\n", n, r.text);
        }
        AntLibExit();
        return 0;
    }
    if (cmd == "show-inputs" && argc == 2) {
        if (!attach()) return 1;
        const unsigned char* status = share_device_status();
        for (int i = 0; i < INPUT_COUNT; ++i) {
            std::uint32_t v = 0;
            std::memcpy(&v, status + INPUT_COMMANDED_STATE + INPUT_ENTRY_SIZE * static_cast<std::size_t>(i), 4);
            std::printf(i ? " %u" : "%u", v);
        }
        std::printf("\n");
        share_unmap();
        return 0;
    }
    return -1;
}

bool read_whole(const char* path, std::vector<unsigned char>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out.clear();
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool write_whole(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The ingest process's side of the ingest inventory; -1 when cmd is not
// one of these.
int ingest_command(const std::string& cmd, int argc, char** argv) {
    if (cmd == "ingest-insert" && argc >= 3) {
        const char* dir = std::getenv("NALO_INGEST");
        std::vector<unsigned char> header;
        if (!dir || !read_whole(argv[2], header) || header.size() < ingest_header_fields::SIZE) {
            std::fprintf(stderr, "nalo_suite: no NALO_INGEST or no ingest header in %s\n", argv[2]);
            return 1;
        }
        if (!attach()) return 1;
        ymds_time now{};
        current_ymds(&now, 1);
        std::uint32_t k = 0;
        lock_sem(ING_INV_SEM);
        const status_code st = ingest_dir_insert(header.data(), &now, &k);
        ingest_entry* e = st == STATUS_OK ? ingest_dir_entry(k) : nullptr;
        char name[PRODUCT_FILE_NAME_SIZE] = {};
        if (e) {
            e->flags |= 0x1;
            ingest_file_name(name, static_cast<std::int32_t>(e->site), &e->volume_time, e->index);
        }
        unlock_sem(ING_INV_SEM);
        share_unmap();
        if (!e) {
            signal_message0(st);
            return 1;
        }
        bool ok = write_whole(std::string(dir) + name, header);
        for (int i = 3; i < argc && ok; ++i) {
            std::vector<unsigned char> sweep;
            const char* base = std::strrchr(argv[i], '/');
            ok = read_whole(argv[i], sweep) &&
                 write_whole(std::string(dir) + name + (base ? base + 1 : argv[i]), sweep);
        }
        if (!ok) {
            std::fprintf(stderr, "nalo_suite: volume files not copied into %s\n", dir);
            return 1;
        }
        std::printf("%s\n", name);
        return 0;
    }
    if (cmd == "show-ingest" && argc == 2) {
        if (!attach()) return 1;
        std::printf("event-flag %d\n", mvl_readef(NALO_EVENT_CLUSTER | 5));
        lock_sem(ING_INV_SEM);
        for (std::uint32_t k = ingest_iterate_fwd(0, -1); k; k = ingest_iterate_fwd(k, -1)) {
            const ingest_entry* e = ingest_dir_entry(k);
            char name[PRODUCT_FILE_NAME_SIZE] = {};
            ingest_file_name(name, static_cast<std::int32_t>(e->site), &e->volume_time, e->index);
            std::printf("%s flags 0x%X users 0x%X\n", name, e->flags, e->users);
        }
        unlock_sem(ING_INV_SEM);
        share_unmap();
        return 0;
    }
    return -1;
}

// The product process's view of the product schedule.
int show_product_schedule() {
    if (!attach()) return 1;
    std::printf("event-flag %d\n", mvl_readef(NALO_EVENT_CLUSTER | 7));
    lock_sem(PROD_SCHED_SEM);
    const unsigned char* schedule = share_product_schedule();
    const auto* list = reinterpret_cast<const std::uint32_t*>(schedule + psc_layout::LIST);
    std::uint32_t n = list[0];
    for (int steps = 0; steps < psc_layout::ENTRIES && n != 0 && n <= psc_layout::ENTRIES; ++steps) {
        const unsigned char* e = schedule + (n - 1) * psc_layout::ENTRY_SIZE;
        std::uint16_t type, request, flags;
        std::uint32_t site;
        std::memcpy(&type, e + 12, 2);
        std::memcpy(&request, e + 14, 2);
        std::memcpy(&flags, e + 86, 2);
        std::memcpy(&site, e + psc_layout::ENTRY_SITE, 4);
        int length = 12;
        while (length > 0 && (e[62 + length - 1] == ' ' || e[62 + length - 1] == '\0')) --length;
        std::printf("%s %.*s site %u flags %u request %u\n", prod_type_short_name(type), length,
                    reinterpret_cast<const char*>(e + 62), site, flags, request);
        n = list[4 * n + 2];
    }
    unlock_sem(PROD_SCHED_SEM);
    share_unmap();
    return 0;
}

// A product's key from the command line: type, configuration, site and
// time; false on bad words.
struct product_key {
    std::uint16_t type = 0;
    char name[12];
    std::string site;
    ymds_time time{};
};

bool parse_product_key(char** argv, product_key* k) {
    long type, date, second;
    if (!parse_long(argv[0], 1, 40, &type) || !parse_long(argv[3], 19700101, 99991231, &date) ||
        !parse_long(argv[4], 0, 86399, &second))
        return false;
    const std::string config = argv[1];
    k->site = argv[2];
    if (config.empty() || config.size() > 12 || k->site.empty() || k->site.size() > 16) return false;
    k->type = static_cast<std::uint16_t>(type);
    std::memset(k->name, ' ', 12);
    std::memcpy(k->name, config.data(), config.size());
    k->time = {static_cast<std::uint32_t>(second), 0, static_cast<std::uint16_t>(date / 10000),
               static_cast<std::uint16_t>(date / 100 % 100), static_cast<std::uint16_t>(date % 100)};
    return true;
}

// The product commands; -1 when cmd is not one of them.
int product_command(const std::string& cmd, int argc, char** argv) {
    if (cmd == "add-product" && (argc == 7 || argc == 8)) {
        product_key k;
        long flags = 0;
        if (!parse_product_key(argv + 2, &k) || (argc == 8 && !parse_long(argv[7], 0, 0xFFFF, &flags))) return usage();
        constexpr std::size_t HEADER = 640;
        unsigned char h[HEADER] = {};
        const std::uint32_t size = HEADER;
        const auto flags16 = static_cast<std::uint16_t>(flags);
        std::memcpy(h + 4, &size, sizeof size);
        std::memcpy(h + 24, &k.type, 2);
        std::memcpy(h + 44, &k.time, sizeof k.time);
        std::memcpy(h + 74, k.name, 12);
        std::memset(h + 86, ' ', 12);
        std::memcpy(h + 98, &flags16, 2);
        std::memset(h + 422, ' ', 16);
        std::memcpy(h + 422, k.site.data(), k.site.size());
        char file[40];  // 20 characters
        std::snprintf(file, sizeof file, "P%02u%08u%05u.%.3s", k.type,
                      static_cast<unsigned>(k.time.iyear * 10000 + k.time.imon * 100 + k.time.iday), k.time.isec,
                      k.site.c_str());
        status_code st = STATUS_OK;
        const char* dir = product_dir(k.type, nullptr, &st);
        if (st != STATUS_OK) return signal_message0(st), 1;
        const std::string path = std::string(dir) + file;
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(h, 1, HEADER, out) != HEADER) {
            if (out) std::fclose(out);
            std::fprintf(stderr, "nalo_suite: cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(out);
        if (!attach()) return 1;
        ymds_time now;
        current_ymds(&now, 1);
        lock_sem(PROD_INV_SEM);
        nalo::ProductInventory::instance().insertNewProductFile(h, file, &now, &st);
        unlock_sem(PROD_INV_SEM);
        if (st == STATUS_OK)
            bump_change_counters(CHANGE_PRODUCT_INVENTORY);
        else
            signal_message0(st);
        share_unmap();
        return st == STATUS_OK ? 0 : 1;
    }
    if (cmd == "show-product" && argc == 7) {
        product_key k;
        if (!parse_product_key(argv + 2, &k)) return usage();
        if (!attach()) return 1;
        nalo::ProductInventory& inv = nalo::ProductInventory::instance();
        lock_sem(PROD_INV_SEM);
        const site_setup* sites = inv.siteTable();
        const std::int32_t site = sites ? site_number_from_name(k.site.c_str(), sites) : -1;
        const product_file_record* r =
            site < 0 ? nullptr : inv.findProductFile(k.type, k.name, &k.time, site, nullptr).record();
        product_file_record copy{};
        if (r) copy = *r;
        unlock_sem(PROD_INV_SEM);
        share_unmap();
        if (!r) {
            std::fprintf(stderr, "nalo_suite: no such product\n");
            return 1;
        }
        std::uint16_t file_flags = 0xFFFF;
        status_code st = STATUS_OK;
        const char* dir = product_dir(k.type, nullptr, &st);
        char name[sizeof copy.file_name + 1] = {};
        std::memcpy(name, copy.file_name, sizeof copy.file_name);
        if (FILE* in = st == STATUS_OK ? std::fopen((std::string(dir) + name).c_str(), "rb") : nullptr) {
            unsigned char b[100];
            if (std::fread(b, 1, sizeof b, in) == sizeof b) std::memcpy(&file_flags, b + 98, 2);
            std::fclose(in);
        }
        std::printf("flags %u\nfile-flags %u\nsends", copy.flags, file_flags);
        for (int d = 0; d < PRODUCT_SEND_DEVICES; ++d)
            if (copy.send_state[d]) std::printf(" %d:%u", d, copy.send_state[d]);
        std::printf("\n");
        return 0;
    }
    if (cmd == "show-flags" && argc == 2) {
        if (!attach()) return 1;
        for (int n : {5, 8}) std::printf("event %d %d\n", n, mvl_readef(NALO_EVENT_CLUSTER | static_cast<sem_id>(n)));
        for (int d = 0; d < 10; ++d) std::printf("device %d %d\n", d, mvl_readef(output_device_flag_id(d)));
        share_unmap();
        return 0;
    }
    return -1;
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
    if (int rc = archive_command(cmd, argc, argv); rc >= 0) return rc;
    if (int rc = product_command(cmd, argc, argv); rc >= 0) return rc;
    if (int rc = schedule_command(cmd, argc, argv); rc >= 0) return rc;
    if (int rc = antenna_command(cmd, argc, argv); rc >= 0) return rc;
    if (int rc = ingest_command(cmd, argc, argv); rc >= 0) return rc;
    if (cmd == "show-product-schedule" && argc == 2) return show_product_schedule();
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
    if (cmd == "report") return report_through_sink(argc - 2, argv + 2);
    if (cmd == "show-ams" && argc == 2) return show_ams();
    if (cmd == "add-status" && argc == 8) return add_status_product(argv + 2);
    if (cmd == "load-rules" && argc == 2) {
        if (!attach()) return 1;
        status_code st = suite_load_rules_and_report();
        share_unmap();
        return st == SIGNALS_LOADED ? 0 : 1;
    }
    return usage();
}
