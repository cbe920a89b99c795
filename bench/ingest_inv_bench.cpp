// The ingest inventory: 2,200 volumes inserted in random order (each
// insert walks the list for its place), then 10,000 lookups of random
// volumes. The floor beside it is a linear search over the same 2,200
// keys held in a plain array, which every lookup of a linked list costs
// at least. Each run makes its own key directory and shared set.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "shared_state/ingest_inventory.h"
#include "shared_state/share_map.h"

namespace {

// Also the modulus for the probes, so every lookup names a volume that was inserted.
constexpr int k_volumes = 2200;
constexpr int k_lookups = 10000;

// One empty file per name has to stand in the key directory before share_map runs.
constexpr const char* k_names[] = {"NALO_SHARE",         "nalo_archive",       "nalo_products",
                                   "nalo_product_cfg_names", "nalo_sem_cluster", "nalo_outef_cluster",
                                   "nalo_event_cluster", "nalo_inputef_cluster", SHMEM_LOCK_FILE};
// Each of these sets is removed one by one in the destructor, after share_unmap.
constexpr sem_id k_clusters[] = {NALO_SEM_CLUSTER, NALO_OUTEF_CLUSTER, NALO_EVENT_CLUSTER, NALO_INPUTEF_CLUSTER};

// Builds a complete shared set for one iteration and holds the inventory lock from the end of the
// constructor to the destructor. The inserts and lookups in between therefore need no locking of
// their own, and lock traffic stays out of the measurement.
class BenchShare {
public:
    BenchShare() {
        char templ[] = "/tmp/nalo_bench_ing_XXXXXX";
        if (!::mkdtemp(templ)) return;
        dir_ = std::string(templ) + "/";
        ::setenv("NALO_KEYS", dir_.c_str(), 1);
        for (const char* n : k_names) {
            int fd = ::open((dir_ + n).c_str(), O_WRONLY | O_CREAT, 0666);
            if (fd >= 0) ::close(fd);
        }
        // Everything not written below stays zero. The limits and site names must be in place
        // before share_map gets the block, which lives only as long as this constructor.
        std::vector<unsigned char> s(setup_layout::NALO_SETUP_SIZE, 0);
        using namespace setup_layout;
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 10);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 10);
        auto* setup = reinterpret_cast<nalo_setup*>(s.data());
        // Entry 0 stays blank. Sites 1 to 4 carry the names that the benchmark writes into its
        // headers, matching the site numbers of random_keys.
        for (int i = 1; i <= 4; ++i) std::snprintf(setup->Site.sites[i].site_name16, 16, "SITE%d", i);
        ok_ = share_map(s.data()) == STATUS_OK;
        if (ok_) {
            ingest_inventory_init();
            lock_sem(ING_INV_SEM);
        }
    }
    ~BenchShare() {
        // A constructor that failed never took the lock, hence the test. The release comes first
        // because the set is removed next.
        if (sem_is_held(ING_INV_SEM)) unlock_sem(ING_INV_SEM);
        share_unmap();
        for (sem_id c : k_clusters) kill_sem_set(c);
        // The error_code form does not throw on a file system error, which matters in a
        // destructor.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }

private:
    std::string dir_;
    bool ok_ = false;
};

struct key {
    ymds_time time;
    std::int32_t site;
};

std::vector<key> random_keys() {
    std::vector<key> keys;
    for (int i = 0; i < k_volumes; ++i) {
        ymds_time t{};
        // Four volumes share each time, one per site, and the times lie 300 seconds apart: i = 5
        // gives second 300 and site 2. Time and site together are unique.
        t.isec = static_cast<std::uint32_t>(300 * (i / 4));
        t.iyear = 2026;
        t.imon = 3;
        // The day has to be taken before the modulo below cuts the seconds: i = 1152 gives 86400,
        // which becomes day 2, second 0.
        t.iday = static_cast<std::uint16_t>(1 + t.isec / 86400);
        t.isec %= 86400;
        keys.push_back({t, 1 + i % 4});
    }
    // The fixed seed gives this benchmark and its floor the same insertion order.
    std::mt19937 rng(2200);
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

void BM_IngestInventoryFillThenLookups(benchmark::State& state) {
    const auto keys = random_keys();
    // The floor uses the same seed, so both look up the same volumes in the same sequence.
    std::mt19937 rng(10000);
    std::vector<int> probes(k_lookups);
    for (int& p : probes) p = static_cast<int>(rng() % k_volumes);
    std::vector<unsigned char> h(ingest_header_fields::SIZE, 0);
    for (auto _ : state) {
        // Creating keys, semaphores and shared memory is kept out of the timing; each pass starts
        // with an empty inventory.
        state.PauseTiming();
        BenchShare share;
        if (!share.ok()) {
            state.SkipWithError("no shared set");
            return;
        }
        state.ResumeTiming();
        for (const key& k : keys) {
            setup_layout::write_field<ymds_time>(h.data(), ingest_header_fields::TIME, k.time);
            char name[16] = {};
            std::snprintf(name, sizeof name, "SITE%d", k.site);
            // The name is padded with spaces to 16 bytes and has no terminating zero. The refill
            // clears the name of the previous volume, since h is reused.
            std::memset(h.data() + ingest_header_fields::SITE_NAME, ' ', 16);
            std::memcpy(h.data() + ingest_header_fields::SITE_NAME, name, std::strlen(name));
            std::uint32_t out = 0;
            ingest_dir_insert(h.data(), &k.time, &out);
        }
        std::int64_t found = 0;
        // Only positive results count as found.
        for (int p : probes) found += ingest_dir_lookup(&keys[static_cast<std::size_t>(p)].time, keys[static_cast<std::size_t>(p)].site, -1) > 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * (k_volumes + k_lookups));
}
// The count is fixed because every iteration builds a whole shared set untimed; left to itself the
// library would repeat that until enough timed work had gathered.
BENCHMARK(BM_IngestInventoryFillThenLookups)->Unit(benchmark::kMillisecond)->Iterations(3);

// Floor: the same inserts and lookups as linear scans of a sorted array.
void BM_IngestInventoryFloorLinearScan(benchmark::State& state) {
    const auto keys = random_keys();
    std::mt19937 rng(10000);
    std::vector<int> probes(k_lookups);
    for (int& p : probes) p = static_cast<int>(rng() % k_volumes);
    // Orders the newest volume first and, at equal times, the higher site first: site 4 stands
    // before site 2.
    auto newer = [](const key& a, const key& b) {
        const int c = ymds_compare(&a.time, &b.time);
        return c != 0 ? c > 0 : a.site > b.site;
    };
    for (auto _ : state) {
        std::vector<key> list;
        // Reserving the final size keeps reallocation out of the floor; shifting the later
        // elements on insert remains.
        list.reserve(k_volumes);
        for (const key& k : keys) {
            // Stops at the first entry that is not newer than k, so inserting there keeps the list
            // sorted.
            auto it = list.begin();
            while (it != list.end() && newer(*it, k)) ++it;
            list.insert(it, k);
        }
        std::int64_t found = 0;
        for (int p : probes) {
            const key& k = keys[static_cast<std::size_t>(p)];
            // Starts at the front for each probe and ends at the match, so a random probe compares
            // about 1,100 entries on average.
            for (const key& e : list)
                if (ymds_compare(&e.time, &k.time) == 0 && e.site == k.site) {
                    ++found;
                    break;
                }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * (k_volumes + k_lookups));
}
BENCHMARK(BM_IngestInventoryFloorLinearScan)->Unit(benchmark::kMillisecond);

}  // namespace
