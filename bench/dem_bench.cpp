// Terrain model: loading a 3,601 x 3,601 GeoTIFF of 16-bit samples (one
// degree at one arc-second) beside the floor of reading the same scanlines
// with libtiff alone, and 10^7 height look-ups beside a plain sum over the
// same number of array reads.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "products/dem_inventory.h"
#include "tests/products/geotiff_writer.h"

namespace {

// 3,600 steps of one arc-second need 3,601 samples, because both edges of the degree are stored.
constexpr std::uint32_t SIDE = 3601;

struct BigDem {
    std::string path;
    BigDem() {
        char templ[] = "/tmp/nalo_bench_dem_XXXXXX";
        if (mkdtemp(templ)) path = std::string(templ) + "/dem.tif";
        nalo_test::DemFile f;
        f.columns = f.rows = SIDE;
        f.tie_x = 24.0;
        f.tie_y = 61.0;
        f.scale_x = f.scale_y = 1.0 / 3600.0;
        f.raster_type = 2;
        f.values.resize(std::size_t{SIDE} * SIDE);
        // Values stay within 0 to 2999 and fit 16-bit samples. As 3601 is no multiple of 3000,
        // each row starts 601 further on than the last: 0, 601, 1202.
        for (std::size_t i = 0; i < f.values.size(); ++i) f.values[i] = static_cast<double>(i % 3000);
        nalo_test::write_dem_file(path, f);
    }
    ~BigDem() {
        std::remove(path.c_str());
        // The directory is the path up to its last slash. It can go only after the file, because
        // rmdir refuses a directory that is not empty.
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
};

BigDem& big() {
    // Built on the first call, shared by the benchmarks and destroyed at program exit. The first
    // caller pays for writing the file, so big() has to be called before the timed loop.
    static BigDem d;
    return d;
}

void BM_DemLoad(benchmark::State& state) {
    const std::string& p = big().path;
    // With no buffer the stream discards what the constructor prints. Putting the saved buffer
    // back also clears the error state this sets.
    std::streambuf* saved = std::cout.rdbuf(nullptr);  // the size line
    for (auto _ : state) {
        nalo::DEMInventory dem(p);
        benchmark::DoNotOptimize(dem.heights().data());
    }
    std::cout.rdbuf(saved);
}
BENCHMARK(BM_DemLoad)->Unit(benchmark::kMillisecond);

void BM_DemLoadFloor_ScanlinesOnly(benchmark::State& state) {
    const std::string& p = big().path;
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(p.c_str(), "r");
        std::vector<unsigned char> line(TIFFScanlineSize64(tif));
        long sum = 0;
        for (std::uint32_t r = 0; r < SIDE; ++r) {
            TIFFReadScanline(tif, line.data(), r, 0);
            // Touching one byte per row keeps the floor to libtiff's own work, with no sample
            // conversion.
            sum += line[0];
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DemLoadFloor_ScanlinesOnly)->Unit(benchmark::kMillisecond);

constexpr int CALLS = 10'000'000;

void BM_DemHeight(benchmark::State& state) {
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    // Loaded once outside the loop, so only look-ups are timed.
    nalo::DEMInventory dem(big().path);
    std::cout.rdbuf(saved);
    for (auto _ : state) {
        // Restarting here makes every iteration walk the same path.
        double sum = 0.0, lat = 61.0005, lon = 24.0005;
        for (int k = 0; k < CALLS; ++k) {
            sum += dem.height(lat, lon);
            // A step is about 0.26 of a sample in latitude and 0.19 in longitude, so neighbouring
            // calls often share a cell. The differing steps and wraps move the path across the
            // grid.
            lat += 0.0000731;
            lon += 0.0000517;
            if (lat > 61.999) lat -= 0.998;
            if (lon > 24.999) lon -= 0.998;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BM_DemHeight)->Unit(benchmark::kMillisecond);

void BM_DemHeightFloor_ArrayReads(benchmark::State& state) {
    std::vector<std::int32_t> grid(std::size_t{SIDE} * SIDE, 5);
    for (auto _ : state) {
        double sum = 0.0, lat = 0.0005, lon = 0.0005;
        for (int k = 0; k < CALLS; ++k) {
            // After the wraps neither coordinate exceeds 0.999, so an index is at most 3596,
            // inside the 3601 samples. The first read is row 1, column 1: 0.0005 * 3600 = 1.8, cut
            // to 1.
            const auto i = static_cast<std::size_t>(lat * 3600.0), j = static_cast<std::size_t>(lon * 3600.0);
            sum += static_cast<float>(grid[i * SIDE + j]) / 10.0f;
            lat += 0.0000731;
            lon += 0.0000517;
            if (lat > 0.999) lat -= 0.998;
            if (lon > 0.999) lon -= 0.998;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}
BENCHMARK(BM_DemHeightFloor_ArrayReads)->Unit(benchmark::kMillisecond);

}  // namespace
