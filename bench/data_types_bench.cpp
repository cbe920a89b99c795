// Code/value conversion of 10^6 range bins each way for the common moments
// (reflectivity, velocity, width, ZDR, Kdp, rain rate) in both widths, and
// the ray conversions and packed-float unpacking built on them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "services/data_types.h"
#include "services/hclass.h"

namespace {

constexpr std::size_t kBins = 1000000;

convert_params bench_params() {
    convert_params p;
    init_convert_params(&p, 1000, 1, 533, 0, 0);
    return p;
}

// Codes spread over the type's range, deterministic.
std::vector<std::uint32_t> codes_for(data_type t) {
    const std::uint32_t max = static_cast<std::uint16_t>(type_max_code(t));
    std::vector<std::uint32_t> c(kBins);
    std::uint32_t x = 12345;
    for (auto& v : c) {
        x = x * 1103515245u + 12345u;
        v = 1 + (x >> 8) % max;
    }
    return c;
}

void BM_Decode(benchmark::State& state) {
    const auto t = static_cast<data_type>(state.range(0));
    const convert_params p = bench_params();
    const std::vector<std::uint32_t> codes = codes_for(t);
    std::vector<double> values(kBins);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBins; ++i) values[i] = raw_to_value(codes[i], t, &p);
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
    state.SetLabel(type_bits(t) == 8 ? "8-bit" : "16-bit");
}

void BM_Encode(benchmark::State& state) {
    const auto t = static_cast<data_type>(state.range(0));
    const convert_params p = bench_params();
    const std::vector<std::uint32_t> codes = codes_for(t);
    std::vector<double> values(kBins);
    for (std::size_t i = 0; i < kBins; ++i) values[i] = raw_to_value(codes[i], t, &p);
    std::vector<std::uint32_t> out(kBins);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBins; ++i) out[i] = value_to_raw(t, &p, values[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
    state.SetLabel(type_bits(t) == 8 ? "8-bit" : "16-bit");
}

void common_types(benchmark::internal::Benchmark* b) {
    for (data_type t : {DB_DBZ, DB_DBZ2, DB_V, DB_V2, DB_W, DB_W2, DB_ZDR, DB_ZDR2, DB_KDP, DB_KDP2, DB_R})
        b->Arg(static_cast<std::int64_t>(t));
}

BENCHMARK(BM_Decode)->Apply(common_types)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Apply(common_types)->Unit(benchmark::kMillisecond);

void BM_Convert8To16(benchmark::State& state) {
    const auto t = static_cast<data_type>(state.range(0));
    const convert_params p = bench_params();
    std::vector<std::uint8_t> in(kBins);
    for (std::size_t i = 0; i < kBins; ++i) in[i] = static_cast<std::uint8_t>(i % 255);
    std::vector<std::uint16_t> out(kBins);
    for (auto _ : state) {
        convert_8_to_16(t, kBins, in.data(), out.data(), &p);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
}
BENCHMARK(BM_Convert8To16)->Arg(DB_DBZ)->Arg(DB_V)->Unit(benchmark::kMillisecond);

void BM_UnpackFloat16(benchmark::State& state) {
    const bool table = state.range(0) != 0;
    std::vector<std::uint16_t> words(kBins);
    for (std::size_t i = 0; i < kBins; ++i) words[i] = static_cast<std::uint16_t>(i * 40503u);
    std::vector<float> out(kBins);
    for (auto _ : state) {
        if (table)
            unpack_float16_table(out.data(), words.data(), kBins, FLOAT16_LAYOUT_A);
        else
            unpack_float16_array(out.data(), words.data(), kBins, FLOAT16_LAYOUT_A);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
    state.SetLabel(table ? "table" : "direct");
}
BENCHMARK(BM_UnpackFloat16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
