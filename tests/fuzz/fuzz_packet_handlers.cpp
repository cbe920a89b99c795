// Fuzz entry point of the packet handlers: each input is one packet as a
// client sends it, routed through the router into its prefix's handler,
// over the handler fixture's world in analysis mode (no antenna, no
// signal processor), made once per process on the first input.
//
// Input: the bytes before the first '\n' are the packet text (the router
// keeps 63 characters), the bytes before the second '\n' the reply text,
// everything after it the payload, padded with zero bytes to whole words
// as a client's record is. A part the input lacks is empty.
//
// The world holds products of the fixture generator in the inventory and
// product directory, two volumes in the ingest inventory and directory, a
// filled archive device, two window devices, named sites and a terrain
// file. Every directory a handler may write to is the world's own. What
// one input changes stays for the next, as in the server; a crash that
// needs earlier inputs shows when the corpus is replayed in order.
//
// After each packet no lock may be left taken, no volume or product file
// left marked in use, and the process still in analysis mode with no
// antenna segment attached: anything else aborts, as a fuzzer wants.
//
// The world is removed at exit; a reaper child, forked once the world is
// made, removes its segments, sets and directories when the process dies
// without exiting (an abort, a sanitizer report, a kill).
#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "devices/antenna/ant_lib.h"
#include "devices/dsp/dsp_mask.h"
#include "server/server.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "shared_state/ingest_inventory.h"
#include "shared_state/menu_files.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/product_lookups.h"
#include "shared_state/product_selection.h"
#include "shared_state/share_map.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"
#include "tests/products/geotiff_writer.h"
#include "tests/support/handler_fixture.h"
#include "tests/support/product_fixture.h"

namespace {

constexpr int ARCHIVE_DEVICE = 2;  // devices 0 and 1 are windows
constexpr std::uint16_t ANALYSIS = 2;
constexpr unsigned SERVER_LOCKS = 11;  // locks 0 to 10 of the server's cluster
constexpr data_type VELOCITY = static_cast<data_type>(3);  // the sweep files GET sends

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_packet_handlers: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

ymds_time at(int hour, int minute) {
    ymds_time t{};
    t.isec = static_cast<std::uint32_t>(3600 * hour + 60 * minute);
    t.iyear = 2024;
    t.imon = 3;
    t.iday = 17;
    return t;
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Removes the world's segments, sets and directories should the process
// die without exiting. Its arguments are made before the fork; after it
// the child makes system calls only (the parent may run other threads).
class reaper {
public:
    ~reaper() { dismiss(); }

    bool start(const std::vector<key_t>& keys, const std::vector<std::string>& dirs) {
        keys_ = keys;
        for (key_t k : keys_) {
            char claim[64];
            std::snprintf(claim, sizeof claim, "/tmp/nalo_ipc_claims/%08x", static_cast<unsigned>(k));
            claims_.emplace_back(claim);
        }
        dirs_ = dirs;
        std::snprintf(pid_, sizeof pid_, "%d", static_cast<int>(::getpid()));
        argv_ = {const_cast<char*>("/bin/rm"), const_cast<char*>("-rf"), const_cast<char*>("--")};
        for (std::string& d : dirs_) argv_.push_back(d.data());
        argv_.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        std::fflush(nullptr);
        child_ = ::fork();
        if (child_ < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (child_ == 0) run(fds[0], fds[1]);
        ::close(fds[0]);
        pipe_ = fds[1];
        return true;
    }
    // The world is gone: the child leaves without touching anything.
    void dismiss() {
        if (pipe_ < 0) return;
        const char done = 1;
        while (::write(pipe_, &done, 1) < 0 && errno == EINTR) {
        }
        ::close(pipe_);
        pipe_ = -1;
        while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

private:
    [[noreturn]] void run(int in, int out) {
        ::close(out);
        ::setsid();  // a terminal's interrupt reaches the fuzzer, not the reaper
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        char byte = 0;
        ssize_t n;
        do {
            n = ::read(in, &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1) ::_exit(0);
        for (key_t k : keys_) {
            const int shm = ::shmget(k, 0, 0);
            if (shm >= 0) ::shmctl(shm, IPC_RMID, nullptr);
            const int sem = ::semget(k, 0, 0);
            if (sem >= 0) ::semctl(sem, 0, IPC_RMID);
        }
        // A claim is dropped only while it is still the dead process's.
        for (const std::string& c : claims_) {
            char held[32] = {};
            const int fd = ::open(c.c_str(), O_RDONLY);
            if (fd < 0) continue;
            const ssize_t got = ::read(fd, held, sizeof held - 1);
            ::close(fd);
            if (got > 0 && std::strcmp(held, pid_) == 0) ::unlink(c.c_str());
        }
        ::execv(argv_[0], argv_.data());
        ::_exit(127);
    }

    std::vector<key_t> keys_;
    std::vector<std::string> claims_, dirs_;
    std::vector<char*> argv_;
    char pid_[16] = {};
    pid_t child_ = -1;
    int pipe_ = -1;
};

struct packet_world {
    reaper guard;      // dismissed last, once everything else is gone
    std::string root;  // the world's own directories, with a trailing '/'
    nalo_test::IpcKeysDir keys;
    HandlerWorld world;
    std::string why;

    // A world that could not be made is still removed at exit: made()
    // then answers false and why says what failed.
    packet_world() { why = make(); }
    bool made() const { return why.empty(); }

    std::string make() {
        char tmpl[] = "/tmp/nalo_fuzz_packets_XXXXXX";
        if (!::mkdtemp(tmpl)) return "no directory";
        root = std::string(tmpl) + "/";
        // Every place a handler reads or writes, and the programs the
        // antenna library would start, are the world's.
        const struct {
            const char* variable;
            const char* dir;
        } k_dirs[] = {
            {"NALO_PRODUCT", "product/"}, {"NALO_PRODUCT_RAW", "raw/"}, {"NALO_INGEST", "ingest/"},
            {"NALO_CONFIG", "config/"},   {"NALO_LOG", "log/"},         {"NALO_TEMP", "temp/"},
            {"NALO_OVERLAY", "overlay/"}, {"NALO_INIT", "init/"},       {"NALO_BIN", "bin/"},
        };
        for (const auto& d : k_dirs) {
            const std::string path = root + d.dir;
            if (::mkdir(path.c_str(), 0700) != 0) return "no sub-directory";
            ::setenv(d.variable, path.c_str(), 1);
        }
        ::setenv("NALO_DEM_FILE", (root + "dem.tif").c_str(), 1);
        product_dir_reset();

        suite_options suite;
        suite.archive_device = ARCHIVE_DEVICE;
        const std::string failed = world.open(keys, suite);
        if (!failed.empty()) return failed;
        menu_dir_reset();
        if (share_system_mode() != ANALYSIS || g_dsp_state || ant_detail::segment()) return "not in analysis mode";

        std::vector<key_t> ipc_keys;
        if (DIR* d = ::opendir(keys.path().c_str())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.' && std::strcmp(e->d_name, SHMEM_LOCK_FILE) != 0)
                    ipc_keys.push_back(::ftok((keys.path() + e->d_name).c_str(), 1));
            ::closedir(d);
        }
        auto bare = [](const std::string& dir) { return dir.substr(0, dir.size() - 1); };
        if (!guard.start(ipc_keys, {bare(root), bare(world.menu_dir), bare(keys.path())})) return "no reaper";

        add_sites_and_devices();
        if (std::string f = add_products(); !f.empty()) return f;
        if (std::string f = add_volumes(); !f.empty()) return f;
        if (suite_archive_open(ARCHIVE_DEVICE, "ARCHIVE") != STATUS_OK ||
            suite_archive_fill(ARCHIVE_DEVICE, 40) != STATUS_OK)
            return "no archive list";
        nalo_test::DemFile dem;
        dem.values = {100, 200, 300, 400, 500, 600};
        if (!nalo_test::write_dem_file(root + "dem.tif", dem)) return "no terrain file";
        return {};
    }

    ~packet_world() {
        world.close(keys);
        if (!root.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root.substr(0, root.size() - 1), ec);
        }
    }

    void add_sites_and_devices() {
        auto* sites = reinterpret_cast<site_setup*>(share_site_table());
        const char* names[] = {"ALPHA", "BETA", "GAMMA"};
        const char* codes[] = {"ALP", "BET", "GAM"};
        for (int i = 0; i < 3; ++i) {
            site_list& s = sites->sites[i + 1];
            std::memset(&s, 0, sizeof s);
            std::memcpy(s.site_name16, names[i], std::strlen(names[i]));
            std::memcpy(s.site_name3, codes[i], 3);
        }
        sites->sites[2].lChecked = 1;
        nalo::ProductInventory::instance().setSiteTable(sites);
        auto* devices = reinterpret_cast<device_setup*>(share_setup() + setup_layout::DEVICE_OFFSET);
        devices->def[0].idev_type = DEVICE_WINDOW;
        devices->def[1].idev_type = DEVICE_WINDOW;
    }

    std::string add_products() {
        struct kind {
            int type;
            const char* name;
            const char* site;
        };
        const kind kinds[] = {
            {PROD_PPI, "PPI", "ALPHA"},     {PROD_CAPPI, "CAPPI", "ALPHA"}, {PROD_RAIN1, "RAIN1", "BETA"},
            {PROD_TRACK, "TRACK", "ALPHA"}, {PROD_STAT, "STATUS", "BETA"},  {PROD_RAW, "RAW", "GAMMA"},
        };
        int serial = 0;
        for (const kind& k : kinds)
            for (int hour : {10, 11}) {
                // One track of a name: a second is another track.
                const std::string name = k.type == PROD_TRACK && hour == 11 ? "TRACK2" : k.name;
                product_fixture::options o;
                o.type = k.type;
                o.seed = static_cast<std::uint32_t>(++serial);
                o.second = 3600 * hour;
                std::vector<unsigned char> bytes = product_fixture::make_product(o);
                std::memset(bytes.data() + 74, ' ', 12);
                std::memcpy(bytes.data() + 74, name.data(), name.size());
                std::memset(bytes.data() + 422, ' ', 16);
                std::memcpy(bytes.data() + 422, k.site, std::strlen(k.site));
                status_code st = STATUS_OK;
                const std::string file = "P" + std::to_string(serial);
                const char* dir = product_dir(static_cast<product_type>(k.type), nullptr, &st);
                if (st != STATUS_OK || !write_file(std::string(dir) + file, bytes)) return "no product file";
                ymds_time t;
                std::memcpy(&t, bytes.data() + 44, sizeof t);
                lock_sem(PROD_INV_SEM);
                nalo::ProductInventory::instance().insertNewProductFile(bytes.data(), file.c_str(), &t, &st);
                unlock_sem(PROD_INV_SEM);
                if (st != STATUS_OK) return "product " + name + " refused: " + std::to_string(st);
            }
        return {};
    }

    // Two volumes of task SURV with their header and sweep files.
    std::string add_volumes() {
        namespace ih = ingest_header_fields;
        const char* ingest = std::getenv("NALO_INGEST");
        for (int minute : {0, 10}) {
            std::vector<unsigned char> h(ih::SIZE, 0);
            auto put = [&](std::size_t off, auto v) { std::memcpy(h.data() + off, &v, sizeof v); };
            const ymds_time t = at(10, minute);
            put(ih::FILE_COUNT, std::uint16_t{3});
            put(ih::FILE_BYTES, std::uint32_t{10000});
            put(ih::TIME, t);
            std::memset(h.data() + ih::SITE_NAME, ' ', 16);
            std::memcpy(h.data() + ih::SITE_NAME, "BETA", 4);
            dsp_data_mask m{};
            dsp_mask_set(&m, VELOCITY);
            put(ih::BYTES628, m);
            put(ih::SCAN_MODE, std::uint16_t{4});
            put(ih::SWEEPS, std::int16_t{2});
            std::memset(h.data() + ih::TASK_NAME, ' ', 12);
            std::memcpy(h.data() + ih::TASK_NAME, "SURV", 4);
            const ymds_time inserted = at(12, 0);
            std::uint32_t k = 0;
            lock_sem(ING_INV_SEM);
            const status_code st = ingest_dir_insert(h.data(), &inserted, &k);
            if (k) ingest_dir_entry(k)->flags = 0x1;  // complete
            unlock_sem(ING_INV_SEM);
            if (st != STATUS_OK) return "a volume was refused";
            char name[PRODUCT_FILE_NAME_SIZE];
            ingest_file_name(name, 2, &t, 0);
            if (!write_file(std::string(ingest) + name, h)) return "no volume file";
            for (int sweep : {1, 2}) {
                std::vector<unsigned char> b(static_cast<std::size_t>(200 * sweep), static_cast<unsigned char>(sweep));
                if (!write_file(std::string(ingest) + name + number_and_type_name(VELOCITY, sweep), b))
                    return "no sweep file";
            }
        }
        return {};
    }

    // What every packet must leave as it found it.
    void check() const {
        for (unsigned n = 0; n < SERVER_LOCKS; ++n) {
            int pid = 0;
            if (read_sem(NALO_SEM_CLUSTER | n, &pid) == 1) fail("a lock was left taken");
        }
        for (std::uint32_t k = 1; k <= ingest_layout::CAPACITY; ++k)
            if (ingest_dir_entry(k)->users) fail("a volume was left in use");
        for (std::int32_t p = 1;; ++p) {
            const product_file_record* r = product_record(p);
            if (!r) break;
            if (r->in_use) fail("a product file was left in use");
        }
        if (share_system_mode() != ANALYSIS || g_dsp_state || ant_detail::segment()) fail("left analysis mode");
    }
};

std::string line(const std::uint8_t*& p, const std::uint8_t* end) {
    const std::uint8_t* stop = p;
    while (stop < end && *stop != '\n') ++stop;
    std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(stop - p));
    p = stop < end ? stop + 1 : stop;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static packet_world w;
    if (!w.made()) {
        std::fprintf(stderr, "fuzz_packet_handlers: %s\n", w.why.c_str());
        std::exit(2);  // the world is removed on the way out
    }
    const std::uint8_t* p = data;
    const std::uint8_t* end = data + size;
    const std::string text = line(p, end);
    const std::string reply = line(p, end);
    const std::size_t bytes = static_cast<std::size_t>(end - p);
    if (bytes > static_cast<std::size_t>(4ull * NALO_DATA_MAX_WORDS - PACKET_HEAD_BYTES)) return 0;
    std::vector<unsigned char> payload((bytes + 3) & ~std::size_t{3}, 0);
    if (bytes) std::memcpy(payload.data(), p, bytes);
    w.world.route(text, reply, payload.data(), static_cast<int>(payload.size()));
    w.world.clear_sent();
    w.check();
    return 0;
}
