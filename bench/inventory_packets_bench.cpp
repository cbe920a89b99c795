// The ingest-inventory and product-schedule packets on a real shared set:
// "ISM TAG KEEP" of 1,000 summaries against a full inventory of 2,200
// volumes, "ISM GET" of a volume of 20 sweep files, and "PSC ADD" for all
// 128 sites on a nearly full schedule. The share of the time the packet's
// lock is held is sampled from a second thread and reported as lock_ms;
// each sits beside its floor (the lookups alone, the files read alone, the
// ".PCO" reads alone). Each run makes its own keys, menu and ingest
// directories and removes them again.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/site_setup.h"
#include "server/handlers.h"
#include "server/psc_state.h"
#include "server/server.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "services/times.h"
#include "shared_state/ingest_inventory.h"
#include "shared_state/menu_files.h"
#include "shared_state/product_schedule.h"
#include "shared_state/product_selection.h"
#include "shared_state/share_map.h"
#include "structures/product_config.h"
#include "structures/product_types.h"
#include "tests/support/ipc_fixture.h"
#include "tools/suite_state.h"

namespace {

namespace ih = ingest_header_fields;

// Turns a count of seconds from 1 June into a date: 90000 gives day 2, second 3600. The month is
// never carried, so the count has to stay below 30 days.
ymds_time when(std::uint32_t second) {
    ymds_time t{};
    t.isec = second % 86400;
    t.iyear = 2026;
    t.imon = 6;
    t.iday = static_cast<std::uint16_t>(1 + second / 86400);
    return t;
}

std::vector<unsigned char> header(const ymds_time& t, std::int16_t sweeps) {
    std::vector<unsigned char> h(ih::SIZE, 0);
    // The type of the argument decides how many bytes are written, which is why the calls spell
    // out uint32_t. Copying bytes also works at offsets that are not aligned.
    auto put = [&](std::size_t off, auto v) { std::memcpy(h.data() + off, &v, sizeof v); };
    put(ih::FILE_BYTES, std::uint32_t{100000});
    put(ih::TIME, t);
    // The name matches entry 0 of the site table that BenchSet fills in, so these volumes are
    // looked up under site 0.
    std::memcpy(h.data() + ih::SITE_NAME, "HOME", 4);
    // Bit 10 goes with the 10 that volume_files passes to number_and_type_name for the sweep
    // files.
    put(ih::BYTES628, std::uint32_t{1u << 10});
    put(ih::SWEEPS, sweeps);
    std::memset(h.data() + ih::TASK_NAME, ' ', 12);
    std::memcpy(h.data() + ih::TASK_NAME, "SURV", 4);
    return h;
}

void write_bytes(const std::string& path, const void* data, std::size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A file that cannot be opened is passed over silently; the benchmarks get no error from here.
    if (!f) return;
    std::fwrite(data, 1, n, f);
    std::fclose(f);
}

// The suite's shared set in private key, menu and ingest directories, and
// one client slot that sends nothing.
class BenchSet {
public:
    // The order matters: keys first, then the directories and the variables naming them, then the
    // suite that is created from them, and last the client slot and the site names, which need the
    // shared set. An early return leaves ok_ false.
    BenchSet() {
        int count = 0;
        const char* const* names = suite_key_names(&count);
        for (int i = 0; i < count; ++i)
            if (std::strcmp(names[i], SHMEM_LOCK_FILE) != 0) keys_.add_key(names[i]);
        char menu[] = "/tmp/nalo_bench_menu_XXXXXX";
        char ingest[] = "/tmp/nalo_bench_ingest_XXXXXX";
        if (!::mkdtemp(menu) || !::mkdtemp(ingest)) return;
        menu_ = std::string(menu) + "/";
        ingest_ = std::string(ingest) + "/";
        ::setenv("NALO_MENU", menu_.c_str(), 1);
        ::setenv("NALO_INGEST", ingest_.c_str(), 1);
        std::snprintf(g_menu_dir, sizeof g_menu_dir, "%s", menu_.c_str());
        // Called after the environment and g_menu_dir have changed, and again in the destructor
        // once the variables are gone, so that no earlier menu directory stays in use.
        menu_dir_reset();
        suite_options options;
        ok_ = suite_create(options) == STATUS_OK;
        if (!ok_) return;
        init_client_table(4);
        slot_ = add_client("127.0.0.1", 0x40000001, nullptr);
        // This points into shared memory and so is usable only after suite_create has succeeded.
        // The changes are seen at once by the code under test.
        auto* sites = reinterpret_cast<site_setup*>(share_site_table());
        for (int i = 0; i < SITE_LIST_ENTRIES; ++i) {
            std::snprintf(sites->sites[i].site_name16, sizeof sites->sites[i].site_name16, "SITE%d", i);
            std::snprintf(sites->sites[i].site_name3, sizeof sites->sites[i].site_name3, "%03d", i);
        }
        // Replaces SITE0, because header() writes HOME into every volume.
        std::strcpy(sites->sites[0].site_name16, "HOME");
    }
    ~BenchSet() {
        // The client table is reset while the suite still exists, and suite_remove runs only for a
        // suite that was created.
        init_client_table(1);
        if (ok_) suite_remove();
        std::error_code ec;
        if (!menu_.empty()) std::filesystem::remove_all(menu_, ec);
        if (!ingest_.empty()) std::filesystem::remove_all(ingest_, ec);
        ::unsetenv("NALO_MENU");
        ::unsetenv("NALO_INGEST");
        menu_dir_reset();
    }
    bool ok() const { return ok_; }
    int slot() const { return slot_; }
    const std::string& ingest() const { return ingest_; }
    const std::string& menu() const { return menu_; }

private:
    // Declared first, so it is destroyed last: the key files outlive suite_remove in the
    // destructor body.
    nalo_test::IpcKeysDir keys_;
    std::string menu_, ingest_;
    bool ok_ = false;
    // Stays -1 until add_client has supplied a slot.
    int slot_ = -1;
};

// Samples whether lock n is taken while it runs.
class LockSampler {
public:
    explicit LockSampler(sem_id lock) : lock_(lock), thread_([this] { run(); }) {}
    ~LockSampler() { stop(); }
    // May be called twice: the destructor's call finds the thread already joined and does nothing
    // more. The result is the share of samples that saw the lock taken, such as 30 of 120 giving
    // 0.25, and 0 when none was made.
    double stop() {
        if (thread_.joinable()) {
            done_ = true;
            // Joining orders the sampler's last writes before the reads below, so the two counters
            // can be plain integers.
            thread_.join();
        }
        return samples_ ? static_cast<double>(held_) / static_cast<double>(samples_) : 0.0;
    }

private:
    void run() {
        // Polls without a pause, so it occupies one processor while the packet is handled and
        // gathers as many samples as it can.
        while (!done_) {
            int pid = 0;
            ++samples_;
            // Only the value 1 counts as held; the process id is required by the call but not
            // used.
            if (read_sem(NALO_SEM_CLUSTER | lock_, &pid) == 1) ++held_;
        }
    }
    sem_id lock_;
    std::atomic<bool> done_{false};
    long long samples_ = 0, held_ = 0;
    // Has to stay the last member. The thread starts during initialisation and at once uses the
    // lock number, the flag and the counters, which are initialised before it in the order of
    // declaration.
    std::thread thread_;
};

// 2,200 volumes a second apart, the summaries of 1,000 of them.
std::vector<unsigned char> fill_inventory() {
    lock_sem(ING_INV_SEM);
    const ymds_time now = when(0);
    // Fills the inventory to its capacity, with volume i at second i. One lock covers all inserts.
    for (std::uint32_t i = 0; i < ingest_layout::CAPACITY; ++i) {
        const auto h = header(when(i), 2);
        std::uint32_t out = 0;
        ingest_dir_insert(h.data(), &now, &out);
    }
    unlock_sem(ING_INV_SEM);
    std::vector<unsigned char> summaries;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        unsigned char s[88] = {};
        ymd_record y{};
        // Takes every second volume, up to second 1998, so each summary has a match in the
        // inventory.
        const ymds_time t = when(i * 2);
        ymds_to_ymd(&y, &t);
        // Only the date at offset 64 is filled in; the other bytes of the 88 stay zero.
        // volume_files builds its summary the same way.
        std::memcpy(s + 64, &y, sizeof y);
        summaries.insert(summaries.end(), s, s + sizeof s);
    }
    return summaries;
}

void BM_IsmTag1000(benchmark::State& state) {
    BenchSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    const auto summaries = fill_inventory();
    // The null pointer ends the word list, as no count is passed.
    const char* words[] = {"ISM", "TAG", "CLEAR", nullptr};
    std::vector<unsigned char> buffer(120000);
    double held = 0;
    for (auto _ : state) {
        char reply[256] = "R";
        // Started just before the packet and stopped just after it, so the share refers to the
        // handling alone. Starting and joining the thread is part of the measured time.
        LockSampler sampler(ING_INV_SEM);
        // The data go in as 32-bit words but their length is given in bytes: 1,000 summaries of 88
        // bytes make 88,000.
        handle_ism_packet(set.slot(), words, reply, reinterpret_cast<const std::uint32_t*>(summaries.data()),
                          static_cast<int>(summaries.size()), buffer.data());
        held += sampler.stop();
    }
    // The mean of the shares of the single iterations: 0.2 and 0.4 give 0.3.
    state.counters["lock_share"] = benchmark::Counter(held / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IsmTag1000)->Unit(benchmark::kMillisecond);

// Floor: the 1,000 lookups alone under the lock.
void BM_IsmTag1000Floor(benchmark::State& state) {
    BenchSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    fill_inventory();
    for (auto _ : state) {
        // Taken once around all lookups, so a single lock pair is spread over the thousand.
        lock_sem(ING_INV_SEM);
        std::int32_t sum = 0;
        for (std::uint32_t i = 0; i < 1000; ++i) {
            const ymds_time t = when(i * 2);
            sum += ingest_dir_lookup(&t, 0, 0);
        }
        unlock_sem(ING_INV_SEM);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_IsmTag1000Floor)->Unit(benchmark::kMillisecond);

constexpr int GET_SWEEPS = 20;
constexpr std::size_t SWEEP_BYTES = 256 * 1024;

// Enters one volume in the inventory, writes its header file and sweep files, and fills the
// summary that requests it. The returned name has no directory, so callers put the ingest
// directory in front.
std::string volume_files(const BenchSet& set, std::vector<unsigned char>& summary) {
    const ymds_time t = when(3600);
    const auto h = header(t, GET_SWEEPS);
    lock_sem(ING_INV_SEM);
    const ymds_time now = when(0);
    std::uint32_t out = 0;
    ingest_dir_insert(h.data(), &now, &out);
    unlock_sem(ING_INV_SEM);
    char name[PRODUCT_FILE_NAME_SIZE];
    ingest_file_name(name, 0, &t, 0);
    write_bytes(set.ingest() + name, h.data(), h.size());
    const std::vector<unsigned char> sweep(SWEEP_BYTES, 0x5A);
    // Sweep files are numbered from 1 and add a suffix to the volume name; the header file bears
    // the bare name.
    for (int s = 1; s <= GET_SWEEPS; ++s)
        write_bytes(set.ingest() + name + number_and_type_name(10, s), sweep.data(), sweep.size());
    summary.assign(88, 0);
    ymd_record y{};
    ymds_to_ymd(&y, &t);
    std::memcpy(summary.data() + 64, &y, sizeof y);
    return name;
}

void BM_IsmGet(benchmark::State& state) {
    BenchSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    std::vector<unsigned char> summary;
    volume_files(set, summary);
    const char* words[] = {"ISM", "GET", nullptr};
    std::vector<unsigned char> buffer(120000);
    for (auto _ : state) {
        char reply[256] = "R";
        handle_ism_packet(set.slot(), words, reply, reinterpret_cast<const std::uint32_t*>(summary.data()), 88,
                          buffer.data());
    }
    // Counts the 20 sweeps of 256 KiB, 5 MiB in all. The small header file is left out here and in
    // the floor alike.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * GET_SWEEPS * SWEEP_BYTES);
}
BENCHMARK(BM_IsmGet)->Unit(benchmark::kMillisecond);

// Floor: the same files read into one buffer.
void BM_IsmGetFloor(benchmark::State& state) {
    BenchSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    std::vector<unsigned char> summary;
    const std::string name = volume_files(set, summary);
    // Room for 21 reads of at most SWEEP_BYTES each, so the buffer cannot overflow even if the
    // header file were as large as a sweep.
    std::vector<unsigned char> all((GET_SWEEPS + 1) * SWEEP_BYTES);
    for (auto _ : state) {
        std::size_t at = 0;
        for (int s = 0; s <= GET_SWEEPS; ++s) {
            // Number 0 stands for the header file, which has no suffix.
            const std::string path = set.ingest() + name + (s ? number_and_type_name(10, s) : "");
            const int fd = ::open(path.c_str(), O_RDONLY);
            const ssize_t n = ::read(fd, all.data() + at, SWEEP_BYTES);
            ::close(fd);
            // A failed read adds nothing, and a short one moves the position only by what arrived.
            at += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        benchmark::DoNotOptimize(all.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * GET_SWEEPS * SWEEP_BYTES);
}
BENCHMARK(BM_IsmGetFloor)->Unit(benchmark::kMillisecond);

// A schedule of 1,900 entries (other configurations), the ".PCO" file of
// the one added.
void fill_schedule(const BenchSet& set) {
    product_configuration c;
    product_config_init(&c, nullptr, "ADDED");
    c.product_type = PROD_PPI;
    // Written before the schedule is filled, because both the packet and its floor read this file.
    // The same structure is then reused for the entries.
    write_bytes(set.menu() + "ADDED.PCOPPI", &c, sizeof c);
    lock_sem(PROD_SCHED_SEM);
    for (int n = 0; n < 1900; ++n) {
        char name[16];
        // The names F0000 to F1899 can never begin with ADDED, so remove_added leaves them in
        // place.
        std::snprintf(name, sizeof name, "F%04d", n);
        product_config_init(&c, nullptr, name);
        c.product_type = PROD_PPI;
        // Entries go round the 128 sites: 1,900 is 14 rounds and 108 more, so sites 0 to 107 hold
        // 15 entries and the others 14.
        psc_insert(&c, static_cast<std::uint32_t>(n % 128), nullptr);
    }
    unlock_sem(PROD_SCHED_SEM);
}

void remove_added() {
    lock_sem(PROD_SCHED_SEM);
    psc_walk_entries(share_product_schedule(), psc_layout::ENTRIES, [](unsigned char* e) {
        // Matches the five bytes of the configuration name inside the entry. The callback returns
        // true even after a removal, so the walk goes on to the entries of the other sites.
        if (std::memcmp(e + 62, "ADDED", 5) == 0) psc_remove_entry(psc_slot_of(e));
        return true;
    });
    unlock_sem(PROD_SCHED_SEM);
}

void BM_PscAddAllSites(benchmark::State& state) {
    BenchSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    fill_schedule(set);
    unsigned char request[100] = {};
    // A selector with all bits set asks for all sites at once.
    const std::uint32_t type = PROD_PPI, selector = 0xFFFFFFFF;
    // The request is laid out by hand: type at offset 0, name at 4, selector at 80, and zeros
    // elsewhere in its 100 bytes.
    std::memcpy(request, &type, 4);
    std::memcpy(request + 4, "ADDED", 5);
    std::memcpy(request + 80, &selector, 4);
    const char* words[] = {"PSC", "ADD", nullptr};
    std::vector<unsigned char> buffer(120000);
    double held = 0;
    for (auto _ : state) {
        char reply[256] = "R";
        LockSampler sampler(PROD_SCHED_SEM);
        handle_psc_packet(set.slot(), words, reply, reinterpret_cast<const std::uint32_t*>(request), 100,
                          buffer.data());
        held += sampler.stop();
        // The sampler is already stopped, so neither the time nor the lock share includes the
        // clean-up. Without it the next packet would meet the entries this one added.
        state.PauseTiming();
        remove_added();
        state.ResumeTiming();
    }
    state.counters["lock_share"] = benchmark::Counter(held / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PscAddAllSites)->Unit(benchmark::kMillisecond);

// Floor: the 128 ".PCO" reads alone.
void BM_PscAddAllSitesFloor(benchmark::State& state) {
    BenchSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    fill_schedule(set);
    unsigned char c[320];
    for (auto _ : state) {
        // The same file is read 128 times, once per site, and building its path is part of each
        // round.
        for (int s = 0; s < 128; ++s) read_file((set.menu() + "ADDED.PCOPPI").c_str(), c, sizeof c);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_PscAddAllSitesFloor)->Unit(benchmark::kMillisecond);

}  // namespace
