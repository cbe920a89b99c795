// Rain rate of a whole volume, 10 sweeps of 360 rays of 1,000 bins, through
// Rainrate::operator() (R(Z) and R(Z,ZDR)); beside it the floor: the same
// decode, power law and encode written out by hand per bin, with the
// conversion parameters made once as the operator makes them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "products/derived_rainrate.h"

namespace {

constexpr std::size_t kBins = 10 * 360 * 1000;

// A qpe.conf of the benchmark's own, removed at exit.
struct ConfFile {
    ConfFile() {
        char tmpl[] = "/tmp/nalo_rain_bench_XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
        path = dir + "/qpe.conf";
        std::ofstream(path) << "[R(Z)]\nequation=R(Z)\nA=0.036463\nB=0.625\n"
                               "[R(Z,ZDR)]\nequation=R(Z,ZDR)\nA=0.0067\nB=0.927\na=1\nb=0.4\nc=1.5\n";
    }
    ~ConfFile() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string dir, path;
};

const ConfFile& conf() {
    static ConfFile f;
    return f;
}

// Interleaved input codes, one group of n per bin; no-data bins included.
std::vector<std::uint16_t> volume(std::size_t n) {
    std::vector<std::uint16_t> v(kBins * n);
    std::uint32_t x = 2463534242u;
    for (auto& c : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<std::uint16_t>(x % 255);  // 8-bit codes, 0 = no data
    }
    return v;
}

void BM_RainrateVolume(benchmark::State& state) {
    const bool zdr = state.range(0) != 0;
    const Rainrate r(zdr ? "R(Z,ZDR)" : "R(Z)", conf().path, 0.053f);
    const std::size_t n = r.inputTypes().size();
    const std::vector<std::uint16_t> codes = volume(n);
    std::vector<std::uint16_t> out(kBins);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBins; ++i) out[i] = r(&codes[i * n], n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
}
BENCHMARK(BM_RainrateVolume)->Arg(0)->Arg(1)->ArgNames({"zdr"})->Unit(benchmark::kMillisecond);

// Floor: R(Z) by hand, the same conversions per bin.
void BM_RainrateFloor(benchmark::State& state) {
    convert_params p;
    init_convert_params(&p, 0, 0, 530, 0, 0);
    const std::vector<std::uint16_t> codes = volume(1);
    std::vector<std::uint16_t> out(kBins);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBins; ++i) {
            const std::uint16_t c = codes[i];
            if (c == 0) {
                out[i] = 0;
                continue;
            }
            const double z = std::pow(10.0, raw_to_value(c, DB_DBZ, &p) / 10);
            out[i] = static_cast<std::uint16_t>(value_to_raw(DB_R, &p, 0.036463 * std::pow(z, 0.625)));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
}
BENCHMARK(BM_RainrateFloor)->Unit(benchmark::kMillisecond);

}  // namespace
