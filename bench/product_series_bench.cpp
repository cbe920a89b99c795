// Lookups and packets over a full product inventory: the next file to send
// and the linked-products call-back over 50,000 files and 200 devices,
// POM UPDATE over the whole inventory, FTAG KEEP over 10,000 files, and an
// options SAVE and LOAD with a full header table. The packets hold lock 4
// for nearly all their work: their time is reported as "lock4_ms". The
// floor beside the scans is a plain loop over the same records' bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "server/handlers.h"
#include "server/server.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "shared_state/menu_files.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/output_defaults.h"
#include "shared_state/pom_options.h"
#include "shared_state/product_callbacks.h"
#include "shared_state/product_series.h"
#include "shared_state/share_map.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"

namespace {

// Serves both as the disk product limit in the setup and as the number of files inserted, so the
// two stay equal when it is changed.
constexpr std::uint32_t k_files = 50000;
constexpr int k_devices = 200;

// The constructor creates each of these as an empty file in the set's private directory before it
// calls share_map.
constexpr const char* k_names[] = {"NALO_SHARE",         "nalo_archive",       "nalo_products",
                                   "nalo_product_cfg_names", "nalo_sem_cluster", "nalo_outef_cluster",
                                   "nalo_event_cluster", "nalo_inputef_cluster", SHMEM_LOCK_FILE};
constexpr sem_id k_clusters[] = {NALO_SEM_CLUSTER, NALO_OUTEF_CLUSTER, NALO_EVENT_CLUSTER, NALO_INPUTEF_CLUSTER};

// Installed as the message hook while a set exists; it drops the message and returns 0.
int quiet(status_code, report_flags, const message_value*) { return 0; }

// A shared set with 200 output devices, its inventory filled with files of
// 8 types and 40 names; with_files writes the first `files_on_disk` of
// them into the product directory.
class BenchSet {
public:
    // A failure returns early and leaves ok_ false, so a benchmark has to test ok() before it
    // touches the inventory. An empty dir_ tells the destructor that there is no directory to
    // remove.
    explicit BenchSet(std::uint32_t files_on_disk = 0) {
        char templ[] = "/tmp/nalo_bench_ser_XXXXXX";
        if (!::mkdtemp(templ)) return;
        dir_ = std::string(templ) + "/";
        std::filesystem::create_directory(dir_ + "menu");
        ::setenv("NALO_KEYS", dir_.c_str(), 1);
        ::setenv("NALO_PRODUCT", dir_.c_str(), 1);
        ::setenv("NALO_MENU", (dir_ + "menu/").c_str(), 1);
        // The resets come after the variables are set, and in the destructor after they are
        // removed. Keep that order when adding another directory.
        product_dir_reset();
        menu_dir_reset();
        for (const char* n : k_names) {
            int fd = ::open((dir_ + n).c_str(), O_WRONLY | O_CREAT, 0666);
            if (fd >= 0) ::close(fd);
        }
        // The setup starts as zero bytes and is filled in two ways, by offset with write_field and
        // through a nalo_setup pointer to the same buffer. It has to be complete before share_map
        // gets it.
        std::vector<unsigned char> s(setup_layout::NALO_SETUP_SIZE, 0);
        using namespace setup_layout;
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, k_files);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 2000);
        auto* setup = reinterpret_cast<nalo_setup*>(s.data());
        // The same name, padded with blanks to 16 characters, goes into every product header
        // below, so all files belong to this site.
        std::strcpy(setup->Site.sites[1].site_name16, "ALPHA");
        setup->device.idevcount = k_devices;
        for (int d = 0; d < k_devices; ++d) setup->device.def[d].idev_type = 2;
        setup->misc.ifkbytes_product = 2000000000;
        setup->misc.ikept_product_percent = 100;
        // The old hook is kept so that the destructor can put it back; it must be read before
        // quiet replaces it.
        previous_ = current_message_hook();
        set_message_hook(quiet);
        ok_ = share_map(s.data()) == STATUS_OK;
        if (!ok_) return;
        // The lock is held over the whole fill, both the inserts and the direct writes to send
        // states, options and header bits.
        lock_sem(PROD_INV_SEM);
        auto& inv = nalo::ProductInventory::instance();
        for (std::uint32_t i = 0; i < k_files; ++i) {
            std::vector<unsigned char> h(640, 0);
            setup_layout::write_field<std::uint32_t>(h.data(), 4, 4096);
            // Since 8 divides 40, a name always comes with the same type: NAME0 has type 1 and
            // NAME9 has type 2. The files therefore make 40 pairs of type and name, not 320.
            setup_layout::write_field<std::uint16_t>(h.data(), 24, static_cast<std::uint16_t>(1 + i % 8));
            // With 50,000 files i / 86400 stays 0, so the day is 1 + i % 28, within January. File
            // 30 gets second 30 of day 3, which means that times do not rise in the order of
            // insertion.
            ymds_time t{i % 86400, 0, 2026, 1, static_cast<std::uint16_t>(1 + i / 86400 + i % 28)};
            setup_layout::write_field<ymds_time>(h.data(), 44, t);
            char name[13];
            // Four letters and a number padded to eight places make exactly 12 characters; the
            // thirteenth byte holds the terminator, which is not copied into the header.
            std::snprintf(name, sizeof name, "NAME%-8u", i % 40);
            std::memcpy(h.data() + 74, name, 12);
            std::memcpy(h.data() + 422, "ALPHA           ", 16);
            char file[24];
            std::snprintf(file, sizeof file, "F%07u", i);
            // Only the 640 header bytes are written. With the default of 0 the inventory entries
            // have no files behind them.
            if (i < files_on_disk) std::ofstream(dir_ + file, std::ios::binary).write(reinterpret_cast<char*>(h.data()), 640);
            status_code st = 0;
            nalo::ProductInvFile f = inv.insertNewProductFile(h.data(), file, &t, &st);
            // Every hundredth file is pending for one device. As i is then a multiple of 100, i %
            // 200 is 0 or 100, so devices 0 and 100 share these 500 files and the other devices
            // have none pending.
            if (f.isValid() && i % 100 == 0) f.record()->send_state[i % k_devices] = SEND_PENDING;
        }
        // Every device's CAPPI links to PPI NAME0, and each header sends to every device.
        auto* options = reinterpret_cast<pom_options_image*>(products_base());
        for (int d = 0; d < k_devices; ++d) {
            // Product types count from 1 in this table, hence the index of type minus one.
            apo_spec& a = options->device[d].ptype[PROD_CAPPI - 1].apo[0];
            a.iptype = PROD_PPI;
            std::memcpy(a.spname, "NAME0", 5);
        }
        // The value 2 is bit 1 of the first word, matching index 1, where ALPHA stands in the site
        // table.
        const std::uint32_t alpha[4] = {2, 0, 0, 0};
        for (nalo::ProductInvHeader h = inv.firstProductHeader(); h.isValid(); inv.iterateForwards(h))
            for (int d = 0; d < k_devices; ++d) h.setDeviceBits(d, alpha);
        unlock_sem(PROD_INV_SEM);
    }
    // Teardown runs in reverse: let go of the lock, unmap the memory, remove the semaphore sets,
    // then delete the directory that holds the key files.
    ~BenchSet() {
        // Covers a benchmark that ends while it still holds the lock; the semaphore has to be
        // released before its set is removed.
        if (sem_is_held(PROD_INV_SEM)) unlock_sem(PROD_INV_SEM);
        share_unmap();
        for (sem_id c : k_clusters) kill_sem_set(c);
        set_message_hook(previous_);
        // With an error code remove_all reports a failure there instead of throwing, which would
        // end the program if it left a destructor.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
        ::unsetenv("NALO_PRODUCT");
        ::unsetenv("NALO_MENU");
        product_dir_reset();
        menu_dir_reset();
    }
    bool ok() const { return ok_; }

private:
    std::string dir_;
    message_hook previous_ = nullptr;
    bool ok_ = false;
};

void BM_NextFileToSend(benchmark::State& state) {
    BenchSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    // Taken once outside the loop, so the cost of locking is not part of the measured look-up.
    lock_sem(PROD_INV_SEM);
    int d = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(next_file_to_send(d, 1, nullptr));
        // Going round the devices mixes searches that have a pending file to find with searches
        // that have none.
        d = (d + 1) % k_devices;
    }
    unlock_sem(PROD_INV_SEM);
    state.SetItemsProcessed(state.iterations() * k_files);
}
BENCHMARK(BM_NextFileToSend)->Unit(benchmark::kMillisecond);

// Floor: one pass over 50,000 records' send-state bytes.
void BM_NextFileToSendFloor(benchmark::State& state) {
    // The records get the same sparse pattern of pending files as BenchSet gives its inventory.
    std::vector<product_file_record> records(k_files);
    for (std::uint32_t i = 0; i < k_files; i += 100) records[i].send_state[i % k_devices] = SEND_PENDING;
    int d = 0;
    for (auto _ : state) {
        // Holds the record number counted from 1, so 0 can mean that nothing was found. The loop
        // does not stop at a match: each pass reads all 50,000 records.
        std::uint32_t found = 0;
        for (std::uint32_t i = 0; i < k_files; ++i)
            if (records[i].send_state[d] == SEND_PENDING && !found) found = i + 1;
        benchmark::DoNotOptimize(found);
        d = (d + 1) % k_devices;
    }
    state.SetItemsProcessed(state.iterations() * k_files);
}
BENCHMARK(BM_NextFileToSendFloor)->Unit(benchmark::kMillisecond);

void BM_FileCallbackLinkedProducts(benchmark::State& state) {
    BenchSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    lock_sem(PROD_INV_SEM);
    // The year 10000 lies after every file time in the set, so the time limit excludes no file.
    const ymds_time newest{0, 0, 10000, 0, 0};
    const nalo::ProductInvFile f =
        nalo::ProductInventory::instance().findProductFile(PROD_PPI, "NAME0       ", &newest, -1, nullptr);
    for (auto _ : state) product_file_callback(f);
    unlock_sem(PROD_INV_SEM);
    // Counted per device because each of the 200 devices has a CAPPI linked to this product.
    state.SetItemsProcessed(state.iterations() * k_devices);
}
BENCHMARK(BM_FileCallbackLinkedProducts)->Unit(benchmark::kMillisecond);

// A packet to the POM handler; the time the handler took.
double pom(const char* sub, const char* op, const std::vector<std::uint32_t>& payload) {
    const char* words[] = {"POM", sub, op, nullptr};
    char reply[64] = "R";
    const auto start = std::chrono::steady_clock::now();
    handle_pom_packet(-1, words, reply, payload.data(), static_cast<int>(4 * payload.size()), reply_buffer);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_PomUpdateFullInventory(benchmark::State& state) {
    BenchSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    std::vector<std::uint32_t> sel(23, 0);
    sel[1] = 757;
    sel[3] = 7;
    double held = 0;
    for (auto _ : state) held += pom("UPDATE", nullptr, sel);
    // The sum of the handler times divided by the passes, so the counter is a mean in milliseconds
    // per packet.
    state.counters["lock4_ms"] = held / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PomUpdateFullInventory)->Unit(benchmark::kMillisecond);

void BM_PomFtagKeep10000(benchmark::State& state) {
    BenchSet set(10000);
    if (!set.ok()) return state.SkipWithError("no shared set");
    std::vector<std::uint32_t> sel(23, 0);
    double held = 0;
    for (auto _ : state) {
        held += pom("FTAG", "KEEP", sel);
        // The CLEAR between two KEEPs is left out of the benchmark time by the pause and out of
        // lock4_ms because its return value is dropped.
        state.PauseTiming();
        pom("FTAG", "CLEAR", sel);
        state.ResumeTiming();
    }
    state.counters["lock4_ms"] = held / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PomFtagKeep10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PomSaveLoadFullHeaders(benchmark::State& state) {
    BenchSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    lock_sem(PROD_INV_SEM);
    auto& inv = nalo::ProductInventory::instance();
    status_code st = 0;
    // Fills up from the headers already present to 2,000, the limit given in the setup. The HEAD
    // names cannot clash with the NAME ones made by BenchSet.
    for (std::uint32_t i = inv.headerCount(); i < 2000; ++i) {
        char name[13];
        std::snprintf(name, sizeof name, "HEAD%-8u", i % 10000);
        inv.insertProductHeader1(PROD_TOPS, name, &st);
    }
    // Setup lets go of the lock before the first packet is sent; the handler is not called with it
    // held here.
    unlock_sem(PROD_INV_SEM);
    double saved = 0, loaded = 0;
    for (auto _ : state) {
        // SAVE goes first, so that LOAD finds the options under this name even on the first pass.
        saved += pom("SAVE", "BENCH", {});
        loaded += pom("LOAD", "BENCH", {});
    }
    state.counters["save_ms"] = saved / static_cast<double>(state.iterations());
    state.counters["load_ms"] = loaded / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PomSaveLoadFullHeaders)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
