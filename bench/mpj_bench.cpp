// Forward plus inverse of 10^6 points per projection: the inner loop of
// product geography. The floor beside it is one great-circle range and
// destination per point, the least any projection can cost. The Lambert
// run also reports the mean steps of its latitude iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "maps/mpj_projection.h"

namespace {

constexpr int POINTS = 1'000'000;
constexpr double DEG = 3.14159265358979 / 180;

mpj_projection projection_of(int type) {
    mpj_projection p{};
    p.type = static_cast<std::uint8_t>(type);
    // Angles go in as radians, latitude first, hence the DEG factor on 45 north and 10 east.
    p.origin = {45 * DEG, 10 * DEG, 0, 0};
    p.std_parallel1 = 33 * DEG;
    p.std_parallel2 = 50 * DEG;
    p.radius_km = 6378.137;
    p.inverse_flattening = 298.257223563;
    return p;
}

// A 1000 x 1000 grid of about 10 degrees around the origin.
const std::vector<geo_point>& grid() {
    // Built on the first call, which both benchmarks make ahead of their timed loop, so filling
    // the grid is not measured and both run over the same points.
    static const std::vector<geo_point> g = [] {
        std::vector<geo_point> v(POINTS);
        // Rows step in latitude and columns in longitude: i = 1234 is row 1, column 234, which
        // gives 40.01 and 7.34 degrees.
        for (int i = 0; i < POINTS; ++i)
            v[i] = {(40 + (i / 1000) * 0.01) * DEG, (5 + (i % 1000) * 0.01) * DEG, 0, 0};
        return v;
    }();
    return g;
}

void BM_ForwardInverse(benchmark::State& state) {
    const mpj_projection p = projection_of(static_cast<int>(state.range(0)));
    const auto& pts = grid();
    for (auto _ : state) {
        double sum = 0;
        for (const geo_point& g : pts) {
            mpj_map_point m{};
            int visible = 0;
            mpj_forward(&p, &g, &m, &visible);
            geo_point back{};
            mpj_inverse(&p, &m, &back);
            sum += back.lat;
        }
        // The sum depends on every inverse, so the compiler cannot drop the loop as unused work.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
    // The step count is taken after the timed loop, so it does not add to the reported time.
    if (p.type == PROJ_LAMBERT) {
        double a, b, e, f, n, F, rho0;
        mpj_ellipsoid(&a, &b, &e, &f, &p);
        mpj_lambert_constants(&p, &n, &F, &rho0, a, e);
        long long steps = 0;
        for (const geo_point& g : pts) {
            mpj_map_point m{};
            int visible = 0;
            mpj_forward(&p, &g, &m, &visible);
            // Map coordinates are multiplied by 1000 to match the unit of rho0, and y is measured
            // from the cone's apex.
            const double xp = 1000 * m.x, d = rho0 - 1000 * m.y;
            // Solves rho = a * F * t^n for t. The hypot drops the sign of rho, which is fine here
            // because both standard parallels are north and n is positive.
            const double t = std::pow(std::hypot(xp, d) / (a * F), 1 / n);
            double phi = 0;
            int k = 0;
            mpj_lambert_latitude(t, e, &phi, &k);
            steps += k;
        }
        state.counters["lambert_mean_iterations"] = static_cast<double>(steps) / POINTS;
    }
}
BENCHMARK(BM_ForwardInverse)->ArgName("type")->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

void BM_ForwardInverseFloor(benchmark::State& state) {
    const geo_point origin{45 * DEG, 10 * DEG, 0, 0};
    const auto& pts = grid();
    for (auto _ : state) {
        double sum = 0;
        for (const geo_point& g : pts) {
            range_bearing rb{};
            gc_range_bearing(&origin, &g, &rb);
            geo_point back{};
            gc_destination(&origin, &rb, &back);
            sum += back.lat;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_ForwardInverseFloor)->Unit(benchmark::kMillisecond);

}  // namespace
