// Structure conversion: a byte-swapped task configuration (one, and 10,000
// in one call), next to the floor of copying the same bytes, and measuring
// every catalogue name (the lookup a reader pays before each conversion).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "structures/vcv.h"
#include "structures/vcv_catalogue.h"

namespace {

constexpr std::size_t TASK = 2612;

// A big-endian generation-2 task configuration with a PPI scan part.
std::vector<std::uint8_t> swapped_tasks(std::size_t n) {
    std::vector<std::uint8_t> b(TASK * n);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t k = 0; k < n; ++k) {
        std::uint8_t* t = b.data() + k * TASK;
        const std::uint8_t head[12] = {0, 22, 0, 5, 0, 0, 0x0A, 0x34, 0, 0, 0, 0};
        std::memcpy(t, head, sizeof head);
        t[932] = 0;
        t[933] = 1;  // scan mode 1
    }
    return b;
}

void BM_SwapTaskConfigurations(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto src = swapped_tasks(n);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        status_code s = vcv_structure("task_configuration", const_cast<std::uint8_t*>(src.data()), src.size(),
                                      dst.data(), dst.size(), 0x222, static_cast<std::int32_t>(n));
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_SwapTaskConfigurations)->Arg(1)->Arg(10'000);

// Floor: the same bytes copied unchanged.
void BM_CopyTaskConfigurationsFloor(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto src = swapped_tasks(n);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_CopyTaskConfigurationsFloor)->Arg(1)->Arg(10'000);

void BM_MeasureEveryName(benchmark::State& state) {
    std::vector<std::string> names;
    for (const auto& e : vcv_detail::suite_catalogue().entries) names.emplace_back(e.name);
    for (auto _ : state) {
        std::int32_t total = 0;
        for (const auto& n : names) {
            std::int32_t size = 0;
            vcv_size(n.c_str(), 2, &size);
            total += size;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_MeasureEveryName);

}  // namespace
