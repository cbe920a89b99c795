// Colormap compaction of a 2000 x 2000 indexed image: 1024 colours brought
// down to 200 by the quantiser, next to its floor, one pass that only
// remaps every pixel through a table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "maps/rsg.h"

namespace {

constexpr std::size_t PIXELS = 2000 * 2000;
constexpr int COLOURS = 1024;

std::vector<std::uint16_t> image() {
    std::vector<std::uint16_t> px(PIXELS);
    std::uint32_t s = 12345;
    for (auto& p : px) {
        s = s * 1103515245u + 12345u;
        p = static_cast<std::uint16_t>((s >> 16) % COLOURS);
    }
    return px;
}

void colours(std::uint8_t (*map)[4]) {
    for (int i = 0; i < COLOURS; ++i) {
        map[i][0] = static_cast<std::uint8_t>(i * 37);
        map[i][1] = static_cast<std::uint8_t>(i * 11 + 3);
        map[i][2] = static_cast<std::uint8_t>(i >> 2);
        map[i][3] = 0;
    }
}

void BM_CompactColormap(benchmark::State& state) {
    const auto source = image();
    std::vector<std::uint16_t> px(PIXELS);
    std::uint8_t map[COLOURS][4];
    for (auto _ : state) {
        state.PauseTiming();
        px = source;
        colours(map);
        state.ResumeTiming();
        benchmark::DoNotOptimize(RsgCompactColormap(px.data(), px.size(), map, COLOURS, 16, 200));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(PIXELS));
}
BENCHMARK(BM_CompactColormap)->Unit(benchmark::kMillisecond);

// Floor: one table look-up per pixel, what any compaction has to pay.
void BM_RemapFloor(benchmark::State& state) {
    const auto source = image();
    std::vector<std::uint16_t> px(PIXELS);
    std::uint16_t table[COLOURS];
    for (int i = 0; i < COLOURS; ++i) table[i] = static_cast<std::uint16_t>(i / 5);
    for (auto _ : state) {
        state.PauseTiming();
        px = source;
        state.ResumeTiming();
        for (auto& p : px) p = table[p];
        benchmark::DoNotOptimize(px.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(PIXELS));
}
BENCHMARK(BM_RemapFloor)->Unit(benchmark::kMillisecond);

}  // namespace
