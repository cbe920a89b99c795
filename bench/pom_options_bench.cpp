// Writing and reading the product output options file for an image in
// which nothing holds its default: about 215,000 lines. The floor beside
// them is the engine's line reader alone over the same file (no element
// names resolved), so the cost of finding each batch's lines among the
// image's names shows as the difference.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/lim_kernel.h"
#include "shared_state/pom_options.h"

namespace {

// Every number at its maximum, every string filled, every link typed:
// all but a few elements (those whose default is their maximum) differ
// from the defaults, and those few sit in records visited whole.
std::unique_ptr<pom_options_image> busy_image() {
    auto i = std::make_unique<pom_options_image>();
    default_pom_options(i.get());
    lim_kernel("array", i.get(), LIM_MAXIMUM, nullptr, pom_options_fields);
    auto fill = [](device_output_options& d, int n) {
        for (output_options& o : d.ptype)
            for (apo_spec& a : o.apo) std::snprintf(a.spname, sizeof a.spname, "CFG%d", n);
        std::snprintf(d.Common.sRingCenter, sizeof d.Common.sRingCenter, "SITE%d", n);
        std::snprintf(d.Common.Forecast.sPName, sizeof d.Common.Forecast.sPName, "FCST%d", n);
    };
    for (int k = 0; k < POM_DEVICES; ++k) fill(i->device[k], k);
    fill(i->web_device, 200);
    return i;
}

struct menu_dir {
    std::string dir;
    menu_dir() {
        char templ[] = "/tmp/nalo_bench_pom_XXXXXX";
        if (mkdtemp(templ)) dir = templ;
        setenv("NALO_MENU", dir.c_str(), 1);
    }
    ~menu_dir() {
        std::remove((dir + "/BUSY" + POM_OPTIONS_SUFFIX).c_str());
        rmdir(dir.c_str());
        unsetenv("NALO_MENU");
    }
    std::string file() const { return dir + "/BUSY" + POM_OPTIONS_SUFFIX; }
};

long file_size(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

void BM_PomOptionsWrite(benchmark::State& state) {
    menu_dir m;
    auto image = busy_image();
    for (auto _ : state)
        if (write_pom_options("BUSY", image.get()) != STATUS_OK) state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * file_size(m.file()));
}
BENCHMARK(BM_PomOptionsWrite)->Unit(benchmark::kMillisecond);

void BM_PomOptionsRead(benchmark::State& state) {
    menu_dir m;
    auto image = busy_image();
    if (write_pom_options("BUSY", image.get()) != STATUS_OK) state.SkipWithError("write failed");
    auto target = std::make_unique<pom_options_image>();
    for (auto _ : state) {
        if (read_pom_options("BUSY", target.get(), 1) != STATUS_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(target->device[199].Common.Forecast.iTime);
    }
    state.SetBytesProcessed(state.iterations() * file_size(m.file()));
}
BENCHMARK(BM_PomOptionsRead)->Unit(benchmark::kMillisecond);

// The floor: the same file through the line reader, batch by batch.
void BM_PomOptionsLineReaderFloor(benchmark::State& state) {
    menu_dir m;
    auto image = busy_image();
    if (write_pom_options("BUSY", image.get()) != STATUS_OK) state.SkipWithError("write failed");
    auto table = std::make_unique<lim_line_table>();
    std::int64_t lines = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(m.file().c_str(), "r");
        lines = 0;
        while (setup_limits(table.get(), f, LIM_READ) == STATUS_OK && table->count > 0) lines += table->count;
        std::fclose(f);
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.SetBytesProcessed(state.iterations() * file_size(m.file()));
}
BENCHMARK(BM_PomOptionsLineReaderFloor)->Unit(benchmark::kMillisecond);

}  // namespace
