// Selections and summary lines over a large inventory: one selection
// (type, name pattern, hours, task pattern) matched against 50,000 file
// records, and 50,000 summary lines made from the same records. The floor
// beside them is a plain memcmp of each record's name, the least any
// matcher reads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "services/angles.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/product_selection.h"
#include "shared_state/product_summary.h"
#include "structures/product_types.h"

namespace {

// Also used as the item count for each pass, so the reported rates are per record.
constexpr int k_records = 50000;

std::vector<product_file_record> records() {
    // The fixed seed gives all three benchmarks the same records, so their times can be compared.
    std::mt19937 rng(36);
    const std::uint32_t types[] = {PROD_PPI, PROD_CAPPI, PROD_RAIN1, PROD_TOPS, PROD_SHEAR, PROD_MLHGT};
    std::vector<product_file_record> v(k_records);
    for (auto& r : v) {
        r.iptype = types[rng() % 6];
        std::memset(r.spname, ' ', 12);
        std::snprintf(r.spname, 12, "NAME_%u", static_cast<unsigned>(rng() % 100));
        // The field ends up padded with blanks and without a terminator: for "NAME_7" the NUL that
        // snprintf left at index 6 becomes a blank, and the blanks set before fill the rest.
        r.spname[std::strlen(r.spname)] = ' ';
        std::memset(r.task_name, ' ', 12);
        std::memcpy(r.task_name, "SURV_A", 6);
        r.product_time.isec = rng() % 86400;
        r.product_time.iyear = 2026;
        r.product_time.imon = 6;
        r.product_time.iday = 1;
        r.word396 = 100000;
        r.word400 = 100000;
        r.half404[0] = 480;
        r.half404[1] = 480;
        r.half404[2] = 1;
        r.word410 = 2;
        // Elevations run from 0.5 to 19.5 degrees in whole steps, stored as a 16-bit angle in the
        // first two bytes of part.
        const std::uint16_t elevation = static_cast<std::uint16_t>(deg_to_bam16(0.5 + rng() % 20));
        std::memcpy(r.part, &elevation, 2);
    }
    return v;
}

void BM_SelectionOverRecords(benchmark::State& state) {
    const auto v = records();
    product_selection s{};
    s.bits = SELECT_TYPE | SELECT_NAME | SELECT_FIRST_HOUR | SELECT_LAST_HOUR | SELECT_TASK;
    s.product_type = PROD_PPI;
    // Ten of the 100 possible names end in 7, from NAME_7 to NAME_97. The braces above zeroed the
    // selection, so the bytes after each pattern are zero.
    std::memcpy(s.name, "NAME_*7", 7);
    std::memcpy(s.task, "SURV*", 5);
    s.first_hour = 6;
    s.last_hour = 18;
    for (auto _ : state) {
        int n = 0;
        // The sum uses every result, and with DoNotOptimize it keeps the compiler from dropping
        // the calls.
        for (const auto& r : v) n += product_matches_selection(&r, &s);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * k_records);
}
BENCHMARK(BM_SelectionOverRecords)->Unit(benchmark::kMillisecond);

void BM_SummaryLines(benchmark::State& state) {
    const auto v = records();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& r : v) total += std::strlen(product_summary_line_wrapper(&r));
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * k_records);
}
BENCHMARK(BM_SummaryLines)->Unit(benchmark::kMillisecond);

void BM_SelectionFloorNameCompare(benchmark::State& state) {
    const auto v = records();
    for (auto _ : state) {
        int n = 0;
        // Five trailing blanks bring the literal to 12 characters, the full width of the
        // blank-padded name field.
        for (const auto& r : v) n += std::memcmp(r.spname, "NAME_17     ", 12) == 0;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * k_records);
}
BENCHMARK(BM_SelectionFloorNameCompare)->Unit(benchmark::kMillisecond);

}  // namespace
