// Time stamps in bulk: converting 10,000 stamps to seconds since 1970 and
// differencing them pairwise, UTC and local, and filling time records.
// UTC stamps need no zone look-up at all; local ones pay for mktime.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "services/times.h"

namespace {

constexpr int STAMPS = 10'000;
constexpr std::int64_t START = 1711800000;  // a few hours before a CET spring change

void use_cet() {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
}

// One stamp every 97 s, so the set crosses midnight and the change.
std::vector<ymds_time> stamps(int utc) {
    std::vector<ymds_time> v(STAMPS);
    for (int i = 0; i < STAMPS; ++i) time_t_to_ymds(&v[i], START + 97LL * i, i % 1000, utc);
    return v;
}

void BM_ConvertStamps(benchmark::State& state) {
    use_cet();
    const auto v = stamps(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& t : v) sum += ymds_to_time_t(&t, nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * STAMPS);
}
BENCHMARK(BM_ConvertStamps)->Arg(1)->ArgName("utc")->Arg(0);

void BM_DifferenceStamps(benchmark::State& state) {
    use_cet();
    const auto v = stamps(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (int i = 1; i < STAMPS; ++i) sum += ymds_diff_msec(&v[i], &v[i - 1]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (STAMPS - 1));
}
BENCHMARK(BM_DifferenceStamps)->Arg(1)->ArgName("utc")->Arg(0);

void BM_ShiftStamps(benchmark::State& state) {
    use_cet();
    auto v = stamps(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (auto& t : v) ymds_shift(86400, &t);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * STAMPS);
}
BENCHMARK(BM_ShiftStamps)->Arg(1)->ArgName("utc")->Arg(0);

void BM_TimeRecords(benchmark::State& state) {
    use_cet();
    const int utc = static_cast<int>(state.range(0));
    time_record r;
    for (auto _ : state) {
        for (int i = 0; i < STAMPS; ++i) {
            time_record_from(&r, START + 97LL * i, 0, utc);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * STAMPS);
}
BENCHMARK(BM_TimeRecords)->Arg(1)->ArgName("utc")->Arg(0);

void BM_StampTexts(benchmark::State& state) {
    const auto v = stamps(1);
    char text[YMDS_MSEC_TEXT_SIZE];
    for (auto _ : state) {
        for (const auto& t : v) {
            ymds_msec_text(text, sizeof text, &t);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * STAMPS);
}
BENCHMARK(BM_StampTexts);

}  // namespace
