// A full radar-setup load (100 ".TCO" and 2,040 ".PCO" reads, handshakes
// answered at once), with the time locks 3 and 1 were held sampled from a
// second thread. Also: loading a full product schedule (2,040 records, each a ".PCO" read and
// converted) next to the floor of reading the same files, and a
// product-defaults reload with full files (options of all 200 devices, 400
// saved sends) next to the floor of parsing those two files alone. Each
// run makes its own key and menu directories and removes them again.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "config/sends_setup.h"
#include "config/setup_layout.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "shared_state/menu_files.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/output_defaults.h"
#include "shared_state/pom_options.h"
#include "shared_state/product_schedule.h"
#include "shared_state/radar_setup.h"
#include "shared_state/schedule_handshake.h"
#include "shared_state/task_schedule.h"
#include "shared_state/share_map.h"
#include "structures/index_lists.h"
#include "structures/product_types.h"

namespace {

// Names of the key files, created empty in the private key directory before the shared set is
// made. The first four are also the names by which the destructor finds the memory segments.
constexpr const char* k_keys[] = {"NALO_SHARE",       "nalo_archive",       "nalo_products",
                                  "nalo_product_cfg_names", "nalo_sem_cluster", "nalo_outef_cluster",
                                  "nalo_event_cluster", "nalo_inputef_cluster", SHMEM_LOCK_FILE};
constexpr sem_id k_clusters[] = {NALO_SEM_CLUSTER, NALO_OUTEF_CLUSTER, NALO_EVENT_CLUSTER, NALO_INPUTEF_CLUSTER};

// A created shared set in a private NALO_KEYS and an empty NALO_MENU.
class BenchShared {
public:
    // Any early return leaves ok_ false, and the benchmarks then skip with an error instead of
    // using memory that is not mapped.
    BenchShared() {
        // mkdtemp replaces the X characters in place, so the templates must be writable arrays and
        // not string literals.
        char keys[] = "/tmp/nalo_bench_keys_XXXXXX";
        char menu[] = "/tmp/nalo_bench_menu_XXXXXX";
        if (!::mkdtemp(keys) || !::mkdtemp(menu)) return;
        keys_ = std::string(keys) + "/";
        menu_ = std::string(menu) + "/";
        ::setenv("NALO_KEYS", keys_.c_str(), 1);
        ::setenv("NALO_MENU", menu_.c_str(), 1);
        menu_dir_reset();
        for (const char* k : k_keys) {
            const int fd = ::open((keys_ + k).c_str(), O_WRONLY | O_CREAT, 0666);
            if (fd >= 0) ::close(fd);
        }
        // All fields but the four written below stay zero. The limits are kept small because these
        // benchmarks load schedules and options and do not fill the inventory with files.
        std::vector<unsigned char> setup(setup_layout::NALO_SETUP_SIZE, 0);
        using namespace setup_layout;
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 500);
        write_field<std::int32_t>(setup.data(), DEVICE_OFFSET + DEVICE_IDEVCOUNT, 200);
        ok_ = share_map(setup.data()) == STATUS_OK;
        // The product schedule's index list is set up here, before any load uses it. It lies in
        // shared memory, so this can only happen after a successful share_map.
        if (ok_)
            ilist_init(reinterpret_cast<std::uint32_t*>(share_product_schedule() + psc_layout::LIST),
                       psc_layout::ENTRIES);
    }
    // The segments are looked up by key, so this has to happen while the key files still exist;
    // the directories go last.
    ~BenchShared() {
        for (const char* name : {"NALO_SHARE", "nalo_archive", "nalo_products", "nalo_product_cfg_names"}) {
            int key = 0;
            if (mvl_ftok(name, &key) != STATUS_OK) continue;
            // Size 0 without the create flag only finds a segment that exists, and a name that has
            // none is passed over.
            const int id = ::shmget(key, 0, 0);
            // Removal only marks the segment: the system frees it once the last process has
            // detached, so it can come before share_unmap.
            if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
        }
        share_unmap();
        for (sem_id c : k_clusters) kill_sem_set(c);
        std::error_code ec;
        if (!keys_.empty()) std::filesystem::remove_all(keys_, ec);
        if (!menu_.empty()) std::filesystem::remove_all(menu_, ec);
        ::unsetenv("NALO_MENU");
        menu_dir_reset();
    }
    bool ok() const { return ok_; }
    const std::string& menu() const { return menu_; }

private:
    std::string keys_, menu_;
    bool ok_ = false;
};

// Four digits are enough for all 2,040 entries, P0000 to P2039. The writer and the floor both get
// their file names from here, which keeps them in step.
std::string pco_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d", i);
    return name;
}

// 2,040 PPI configurations and the ".PSC" that lists them all.
void write_full_schedule(const std::string& menu) {
    // The file is a zeroed head followed by one fixed-size record per configuration, appended in
    // order.
    std::vector<unsigned char> psc(psc_layout::FILE_HEAD, 0);
    for (int i = 0; i < psc_layout::ENTRIES; ++i) {
        unsigned char c[PRODUCT_CONFIGURATION_FILE_SIZE] = {};
        const std::int16_t head[2] = {26, 6};
        const std::int32_t size = 320;
        const std::uint16_t type = PROD_PPI;
        std::memcpy(c, head, 4);
        std::memcpy(c + 4, &size, 4);
        std::memcpy(c + 12, &type, 2);
        const std::string name = pco_name(i);
        // The name field inside the configuration is 12 characters padded with blanks, so P0007 is
        // followed by seven of them. The schedule record below pads the same name with zeros
        // instead.
        std::memset(c + 62, ' ', 12);
        std::memcpy(c + 62, name.data(), name.size());
        // The file name is the record's name plus the type-specific ending. A record whose name
        // does not match a file would leave the load with nothing to read.
        write_file((menu + name + ".PCOPPI").c_str(), c, sizeof c);
        unsigned char r[psc_layout::FILE_RECORD] = {};
        std::memcpy(r, name.data(), name.size());
        const std::uint32_t t = PROD_PPI, word = 1;
        std::memcpy(r + psc_layout::RECORD_TYPE, &t, 4);
        std::memcpy(r + psc_layout::RECORD_WORD, &word, 4);
        psc.insert(psc.end(), r, r + sizeof r);
    }
    write_file((menu + "FULL.PSC").c_str(), psc.data(), psc.size());
}

void BM_LoadFullProductSchedule(benchmark::State& state) {
    BenchShared shared;
    if (!shared.ok()) {
        state.SkipWithError("no shared set");
        return;
    }
    // The files are written once before the loop, so their creation is not timed.
    write_full_schedule(shared.menu());
    for (auto _ : state) {
        const status_code s = load_product_schedule("FULL", 0);
        benchmark::DoNotOptimize(s);
    }
    // Word 3 of the list is read after the last pass and reported as the number of entries, so the
    // output shows whether the schedule was really full.
    const auto* list = reinterpret_cast<const std::uint32_t*>(share_product_schedule() + psc_layout::LIST);
    state.counters["entries"] = static_cast<double>(list[3]);
}
BENCHMARK(BM_LoadFullProductSchedule)->Unit(benchmark::kMillisecond);

// Floor: reading the ".PSC" and the 2,040 configuration files.
void BM_ReadScheduleFilesFloor(benchmark::State& state) {
    BenchShared shared;
    if (!shared.ok()) {
        state.SkipWithError("no shared set");
        return;
    }
    write_full_schedule(shared.menu());
    // Allocated once at the largest size a schedule file may have; the loop measures only opening
    // and reading, plus building the path names.
    std::vector<unsigned char> psc(psc_layout::FILE_MAX);
    unsigned char c[PRODUCT_CONFIGURATION_FILE_SIZE];
    for (auto _ : state) {
        read_file((shared.menu() + "FULL.PSC").c_str(), psc.data(), psc.size());
        for (int i = 0; i < psc_layout::ENTRIES; ++i)
            read_file((shared.menu() + pco_name(i) + ".PCOPPI").c_str(), c, sizeof c);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_ReadScheduleFilesFloor)->Unit(benchmark::kMillisecond);

// Options of every device off their defaults, and 400 headers with sends.
void write_full_defaults() {
    // These writes go straight into the live options in shared memory, which save_product_defaults
    // then writes out.
    auto* live = reinterpret_cast<pom_options_image*>(products_base() + products_layout::OUTPUT_OPTIONS);
    for (int d = 0; d < POM_DEVICES; ++d) {
        // The value differs for each device, 1000 for the first and 1001 for the second, so no two
        // devices have the same options.
        live->device[d].VadOptions.imax_vel = 1000u + static_cast<std::uint32_t>(d);
        live->device[d].VvpOptions.ithresh_hvel_std = 7;
    }
    // The lock covers only the inserts and the header bits, and is released before the save.
    lock_sem(PROD_INV_SEM);
    for (int i = 0; i < POM_SENDS_ENTRIES; ++i) {
        char name[13];
        // One letter, three digits and eight blanks make the 12 characters of a product name, with
        // one more byte for the terminator.
        std::snprintf(name, sizeof name, "H%03d        ", i);
        status_code st = 0;
        nalo::ProductInvHeader h = nalo::ProductInventory::instance().insertProductHeader1(PROD_PPI, name, &st);
        // The second word is always 1, so even header 0, whose first word is 0, has a bit set and
        // counts as a header with sends.
        const std::uint32_t bits[4] = {static_cast<std::uint32_t>(i), 1, 0, 0};
        for (int d = 0; d < POM_SENDS_DEVICES; ++d) h.setDeviceBits(d, bits);
    }
    unlock_sem(PROD_INV_SEM);
    save_product_defaults("FULL");
}

void BM_ReloadFullProductDefaults(benchmark::State& state) {
    BenchShared shared;
    if (!shared.ok()) {
        state.SkipWithError("no shared set");
        return;
    }
    // Fills the options and saves them once; each pass then reloads the same two files over the
    // live state.
    write_full_defaults();
    for (auto _ : state) {
        const status_code s = reload_product_defaults("FULL");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ReloadFullProductDefaults)->Unit(benchmark::kMillisecond);

// Floor: parsing the options file and the sends list alone.
void BM_ParseProductDefaultsFloor(benchmark::State& state) {
    BenchShared shared;
    if (!shared.ok()) {
        state.SkipWithError("no shared set");
        return;
    }
    write_full_defaults();
    // Both images are allocated once on the heap and overwritten by each pass, so the floor
    // includes no allocation of its own for them.
    auto options = std::make_unique<pom_options_image>();
    auto sends = std::make_unique<pom_save_sends_list>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_pom_options("FULL", options.get(), 0));
        benchmark::DoNotOptimize(pom_sends_read("FULL", sends.get()));
    }
}
BENCHMARK(BM_ParseProductDefaultsFloor)->Unit(benchmark::kMillisecond);

// 100 task configurations, the ".TSC" naming them all, and a ".RST" with
// the full product schedule.
void write_full_radar_setup(const std::string& menu) {
    // The product schedule has to be written too, because the setup file made at the end refers to
    // it by the name FULL.
    write_full_schedule(menu);
    // Unlike the product schedule this file has a fixed size, so it is allocated whole and unused
    // bytes stay zero.
    std::vector<unsigned char> tsc(tsc_file_layout::SIZE, 0);
    for (int i = 0; i < TASK_SCHEDULE_TASKS; ++i) {
        std::vector<unsigned char> t(TASK_CONFIGURATION_FILE_SIZE, 0);
        const std::int16_t head[2] = {22, 5};
        const std::int32_t size = static_cast<std::int32_t>(t.size());
        const std::uint16_t scan = 1;
        std::memcpy(t.data(), head, 4);
        std::memcpy(t.data() + 4, &size, 4);
        std::memcpy(t.data() + 932, &scan, 2);
        char name[16];
        std::snprintf(name, sizeof name, "T%03d", i);
        write_file((menu + name + ".TCO").c_str(), t.data(), t.size());
        // Record i starts at i times the record size, with no head before it. Task 9 becomes T009
        // in group 1 + 9 % 8 = 2.
        unsigned char* r = tsc.data() + tsc_file_layout::RECORD * static_cast<std::size_t>(i);
        std::memcpy(r, name, std::strlen(name));
        const std::uint32_t group = 1 + static_cast<std::uint32_t>(i % 8), state = 2;
        std::memcpy(r + tsc_file_layout::GROUP, &group, 4);
        std::memcpy(r + tsc_file_layout::STATE, &state, 4);
    }
    write_file((menu + "FULL.TSC").c_str(), tsc.data(), tsc.size());
    // The setup file holds only names: FULL for both schedules and DEFAULT for the options. The
    // rest of it stays zero.
    unsigned char rst[rst_layout::SIZE] = {};
    std::memcpy(rst + rst_layout::TASK_SCHEDULE, "FULL", 4);
    std::memcpy(rst + rst_layout::PRODUCT_SCHEDULE, "FULL", 4);
    std::memcpy(rst + rst_layout::OPTIONS, "DEFAULT", 7);
    write_file((menu + "FULL.RST").c_str(), rst, sizeof rst);
}

// Samples whether locks 3 and 1 are taken while it runs.
class LockSampler {
public:
    LockSampler() : thread_([this] { run(); }) {}
    ~LockSampler() { stop(); }
    // May be called twice, as it is when the destructor follows an explicit stop: the second call
    // finds nothing to join. The join also makes the plain counters readable by the caller, since
    // the thread has ended by then.
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Call it only after stop(), because the counters are not atomic. Index 0 is the product
    // schedule lock and 1 the task schedule lock; 50 hits in 200 samples give 0.25, and no samples
    // at all give 0.
    double held_fraction(int i) const { return samples_ ? static_cast<double>(held_[i]) / samples_ : 0; }

private:
    void run() {
        while (!done_) {
            int pid = 0;
            held_[0] += read_sem(PROD_SCHED_SEM, &pid);
            held_[1] += read_sem(TASK_SCHED_SEM, &pid);
            ++samples_;
            // The pause keeps the sampler from using a whole processor. A lock taken and released
            // between two samples is not seen, so the fractions are estimates.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    std::atomic<bool> done_{false};
    long held_[2] = {0, 0};
    long samples_ = 0;
    // Must stay the last member: members are initialised in the order they are declared, and the
    // thread starts reading done_ and counting as soon as it is made.
    std::thread thread_;
};

void BM_FullRadarSetupLoad(benchmark::State& state) {
    BenchShared shared;
    if (!shared.ok()) {
        state.SkipWithError("no shared set");
        return;
    }
    write_full_radar_setup(shared.menu());
    setup_layout::write_field<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD, 0);
    // The ingest and product processes have let go already: the handshakes
    // end at their first look.
    for (int slot : {1, 3}) *share_process_slot(slot) = {1, PROCESS_DISCONNECTED, 0};
    // Sets the timing explicitly from the named constants, so the run does not depend on what was
    // set before.
    set_schedule_handshake_timing({HANDSHAKE_POLLS, HANDSHAKE_SLEEP_US});
    double total = 0, lock3 = 0, lock1 = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Each pass has its own sampler, so its counts cover this load alone.
        LockSampler sampler;
        const status_code s = load_radar_setup("FULL", 1, nullptr);
        // Stopped before the clock is read, so the fractions can be used, but the time then
        // includes starting and joining the thread.
        sampler.stop();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        total += ms;
        // A lock's time is estimated as its share of the samples times the length of the pass:
        // 0.25 of a 400 ms load adds 100 ms. Index 0 belongs to lock 3 and index 1 to lock 1.
        lock3 += ms * sampler.held_fraction(0);
        lock1 += ms * sampler.held_fraction(1);
        benchmark::DoNotOptimize(s);
    }
    // All three sums are divided by the number of passes, so the counters are means per load.
    const double n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = total / n;
    state.counters["lock3_ms"] = lock3 / n;
    state.counters["lock1_ms"] = lock1 / n;
}
BENCHMARK(BM_FullRadarSetupLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
