// Whole products: a big-endian RAW volume of about 50 MB (every ray
// decompressed, converted and recompressed) and a 3100 x 3100 raster of
// 2-byte values (one tight element loop), each next to the floor of
// copying its bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "structures/vcv_product.h"
#include "tests/support/product_fixture.h"

namespace {

// The sources are built once, on first use, and then shared by the conversion and its copy floor,
// so both handle identical bytes. Each benchmark passes its source to a helper that allocates the
// buffers before the timed loop and reports throughput from the source size.
const std::vector<std::uint8_t>& raw_volume() {
    static const std::vector<std::uint8_t> v = [] {
        product_fixture::options o;
        o.type = 15;
        o.big = true;
        // 20 sweeps of 720 rays make 14,400 rays, for two raw types.
        o.sweeps = 20;
        o.rays = 720;
        o.raw_types = {2, 9};
        o.ray_words = 1400;
        return product_fixture::make_product(o);
    }();
    return v;
}

const std::vector<std::uint8_t>& raster() {
    static const std::vector<std::uint8_t> v = [] {
        product_fixture::options o;
        o.type = 1;
        o.big = true;
        // 3100 x 3100 values of 2 bytes are 19,220,000 bytes of data.
        o.x = 3100;
        o.y = 3100;
        o.data_type = 9;  // 2-byte values
        return product_fixture::make_product(o);
    }();
    return v;
}

// Converts out of place from a private, writable copy, so the shared source stays unchanged for
// later benchmarks. The output buffer is as large as the input, and any status but 1 marks the run
// as failed.
void convert(benchmark::State& state, const std::vector<std::uint8_t>& src) {
    std::vector<std::uint8_t> copy = src, dst(src.size());
    for (auto _ : state) {
        status_code s = vcv_product(copy.data(), copy.size(), copy.size(), dst.data(), dst.size(), 0, 0);
        if (s != 1) state.SkipWithError("conversion failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void floor_copy(benchmark::State& state, const std::vector<std::uint8_t>& src) {
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    // Counts source bytes once, as convert does, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void BM_ConvertRawVolume(benchmark::State& state) {
    // This call also builds the volume if it does not exist yet, ahead of the timed loop.
    state.counters["bytes"] = static_cast<double>(raw_volume().size());
    convert(state, raw_volume());
}
BENCHMARK(BM_ConvertRawVolume)->Unit(benchmark::kMillisecond);
void BM_CopyRawVolumeFloor(benchmark::State& state) { floor_copy(state, raw_volume()); }
BENCHMARK(BM_CopyRawVolumeFloor)->Unit(benchmark::kMillisecond);

void BM_ConvertRaster(benchmark::State& state) { convert(state, raster()); }
BENCHMARK(BM_ConvertRaster)->Unit(benchmark::kMillisecond);
void BM_CopyRasterFloor(benchmark::State& state) { floor_copy(state, raster()); }
BENCHMARK(BM_CopyRasterFloor)->Unit(benchmark::kMillisecond);

}  // namespace
