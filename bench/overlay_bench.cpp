// Loading an overlay file of 10^6 projected points (the largest a file may
// hold), next to its floor: reading and splitting the same lines without
// turning them into points.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "maps/overlays.h"
#include "services/shmem.h"
#include "services/strings.h"

namespace {

constexpr int POINTS = 1'000'000;

struct overlay_dir {
    std::string dir;
    overlay_dir() {
        char tmpl[] = "/tmp/nalo_ovr_bench_XXXXXX";
        dir = mkdtemp(tmpl) ? std::string(tmpl) + "/" : "/tmp/";
        // The loader is given only the name "big", so the directory has to reach it through the
        // environment before the first load.
        setenv("NALO_OVERLAY", dir.c_str(), 1);
        std::FILE* f = std::fopen((dir + "big.ovr").c_str(), "w");
        std::fprintf(f, "REFERENCE 45 10\nSCALE 0.5\nLAYER coast\n");
        // Each line is one x y pair: i = 1234 writes "34.4 3.2", from 1234 % 400, 1234 % 10, 1234
        // / 400 and 1234 % 7.
        for (int i = 0; i < POINTS; ++i) std::fprintf(f, "%d.%d %d.%d\n", i % 400, i % 10, (i / 400) % 400, i % 7);
        std::fclose(f);
    }
    ~overlay_dir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const overlay_dir& fixture() {
    // Written once on first use and shared by both benchmarks, outside their timed loops.
    static const overlay_dir d;
    return d;
}

void BM_LoadOverlay(benchmark::State& state) {
    fixture();
    overlay_tables tables{};
    for (auto _ : state) {
        overlay_record record{};
        void* storage = nullptr;
        std::uint32_t size = 0;
        int line = 0;
        if (iloadoverlay("big", &tables, &record, &storage, &size, &line) != STATUS_OK) state.SkipWithError("load");
        benchmark::DoNotOptimize(record.points.count);
        // Each pass gets its own storage, so it is released here, inside the timed part; otherwise
        // a million points would pile up per iteration.
        mvl_free(storage);
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_LoadOverlay)->Unit(benchmark::kMillisecond);

void BM_LoadOverlayFloor(benchmark::State& state) {
    const std::string path = fixture().dir + "big.ovr";
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "r");
        char line[160];
        long words = 0;
        while (std::fgets(line, sizeof line, f)) {
            // The offset carries the position from one token to the next and must restart at 0 for
            // each line.
            int offset = 0;
            while (next_token(line, &offset)) ++words;
        }
        std::fclose(f);
        benchmark::DoNotOptimize(words);
    }
    // Counted in points, not words, so the rate compares directly with the full load.
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_LoadOverlayFloor)->Unit(benchmark::kMillisecond);

}  // namespace
