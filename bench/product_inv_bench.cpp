// The product inventory under load: 50,000 inserts in random order, then
// oldest-first deletes (each a walk over every file for the choice and a
// shift of the position words). The floor beside it is the work no
// inventory can avoid: the same sorted inserts into a plain word array.
// Each run makes its own key directory and shared set and removes them.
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
#include "shared_state/nalo_product_inv.h"
#include "shared_state/share_map.h"
#include "structures/product_types.h"

namespace {

constexpr std::uint32_t k_products = 50000;
constexpr int k_deletes = 200;

constexpr const char* k_names[] = {"NALO_SHARE",         "nalo_archive",       "nalo_products",
                                   "nalo_product_cfg_names", "nalo_sem_cluster", "nalo_outef_cluster",
                                   "nalo_event_cluster", "nalo_inputef_cluster", SHMEM_LOCK_FILE};
constexpr sem_id k_clusters[] = {NALO_SEM_CLUSTER, NALO_OUTEF_CLUSTER, NALO_EVENT_CLUSTER, NALO_INPUTEF_CLUSTER};

int quiet(status_code, report_flags, const message_value*) { return 0; }

class BenchInventory {
public:
    BenchInventory() {
        char templ[] = "/tmp/nalo_bench_inv_XXXXXX";
        if (!::mkdtemp(templ)) return;
        dir_ = std::string(templ) + "/";
        ::setenv("NALO_KEYS", dir_.c_str(), 1);
        ::setenv("NALO_PRODUCT", dir_.c_str(), 1);
        product_dir_reset();
        for (const char* n : k_names) {
            int fd = ::open((dir_ + n).c_str(), O_WRONLY | O_CREAT, 0666);
            if (fd >= 0) ::close(fd);
        }
        std::vector<unsigned char> s(setup_layout::NALO_SETUP_SIZE, 0);
        using namespace setup_layout;
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, k_products);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 2000);
        std::strcpy(reinterpret_cast<nalo_setup*>(s.data())->Site.sites[1].site_name16, "ALPHA");
        previous_ = current_message_hook();
        set_message_hook(quiet);  // the benchmark's files don't exist: their removal fails
        ok_ = share_map(s.data()) == STATUS_OK;
        if (ok_) lock_sem(PROD_INV_SEM);
    }
    ~BenchInventory() {
        if (sem_is_held(PROD_INV_SEM)) unlock_sem(PROD_INV_SEM);
        share_unmap();
        for (sem_id c : k_clusters) kill_sem_set(c);
        set_message_hook(previous_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
        ::unsetenv("NALO_PRODUCT");
        product_dir_reset();
    }
    bool ok() const { return ok_; }

private:
    std::string dir_;
    message_hook previous_ = nullptr;
    bool ok_ = false;
};

// Product headers in random order: 40 names over 8 types, times over a
// month, all of one site.
std::vector<std::vector<unsigned char>> random_headers() {
    std::mt19937 rng(50000);
    std::vector<std::vector<unsigned char>> out;
    out.reserve(k_products);
    for (std::uint32_t i = 0; i < k_products; ++i) {
        std::vector<unsigned char> h(640, 0);
        setup_layout::write_field<std::uint32_t>(h.data(), 4, 4096);
        setup_layout::write_field<std::uint16_t>(h.data(), 24, static_cast<std::uint16_t>(1 + rng() % 8));
        ymds_time t{};
        t.isec = i % 86400;
        t.iyear = 2026;
        t.imon = 1;
        t.iday = static_cast<std::uint16_t>(1 + i / 86400 + rng() % 28);
        setup_layout::write_field<ymds_time>(h.data(), 44, t);
        char name[13];
        std::snprintf(name, sizeof name, "NAME%-8u", static_cast<unsigned>(rng() % 40));
        std::memcpy(h.data() + 74, name, 12);
        std::memcpy(h.data() + 422, "ALPHA           ", 16);
        out.push_back(std::move(h));
    }
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

void BM_ProductInventoryInsertThenOldestDeletes(benchmark::State& state) {
    const auto headers = random_headers();
    std::uint8_t all[40];
    std::memset(all, 1, sizeof all);
    for (auto _ : state) {
        state.PauseTiming();
        BenchInventory set;
        if (!set.ok()) {
            state.SkipWithError("no shared set");
            return;
        }
        auto& inv = nalo::ProductInventory::instance();
        state.ResumeTiming();
        std::uint32_t n = 0;
        for (const auto& h : headers) {
            status_code st = 0;
            ymds_time inserted{};
            inserted.isec = n % 86400;
            inserted.iyear = 2026;
            inserted.imon = 2;
            inserted.iday = static_cast<std::uint16_t>(1 + (n++ * 7919u) % 28);
            inv.insertNewProductFile(h.data(), "FILE", &inserted, &st);
        }
        for (int i = 0; i < k_deletes; ++i) {
            nalo::ProductInvFile f = inv.oldestDeletableFile(false, 0, all);
            inv.deleteProductFile(f, 0xFFFF);
        }
        benchmark::DoNotOptimize(inv.fileCount());
    }
    state.SetItemsProcessed(state.iterations() * (k_products + k_deletes));
}
BENCHMARK(BM_ProductInventoryInsertThenOldestDeletes)->Unit(benchmark::kMillisecond)->Iterations(1);

// Floor: sorted inserts of the same count into a word array (one binary
// search and one memmove each), then the same number of deletes from the
// front after a linear scan for the minimum.
void BM_ProductInventoryFloorSortedWords(benchmark::State& state) {
    std::mt19937 rng(50000);
    std::vector<std::uint32_t> keys(k_products);
    for (auto& k : keys) k = rng();
    for (auto _ : state) {
        std::vector<std::uint32_t> words;
        words.reserve(k_products);
        for (std::uint32_t k : keys) words.insert(std::upper_bound(words.begin(), words.end(), k), k);
        for (int i = 0; i < k_deletes; ++i) words.erase(std::min_element(words.begin(), words.end()));
        benchmark::DoNotOptimize(words.data());
    }
    state.SetItemsProcessed(state.iterations() * (k_products + k_deletes));
}
BENCHMARK(BM_ProductInventoryFloorSortedWords)->Unit(benchmark::kMillisecond);

}  // namespace
