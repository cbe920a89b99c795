// Code/value conversion of 10^6 range bins each way for the common moments
// (reflectivity, velocity, width, ZDR, Kdp, rain rate) in both widths, and
// the ray conversions and packed-float unpacking built on them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "services/data_types.h"
#include "services/hclass.h"

namespace {

// Shared by the buffers, loops and item counts below, so the rates of conversions and floors can
// be compared directly.
constexpr std::size_t kBins = 1000000;

convert_params bench_params() {
    convert_params p;
    init_convert_params(&p, 1000, 1, 533, 0, 0);
    return p;
}

// Codes spread over the type's range, deterministic.
std::vector<std::uint32_t> codes_for(data_type t) {
    // Going through uint16_t widens without sign: a pattern of sixteen one bits becomes 65535, not
    // 4294967295.
    const std::uint32_t max = static_cast<std::uint16_t>(type_max_code(t));
    std::vector<std::uint32_t> c(kBins);
    std::uint32_t x = 12345;
    for (auto& v : c) {
        // A linear congruential step modulo 2^32 from a fixed seed, so every run converts the same
        // codes.
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the shift drops eight of
        // them. The result lies in 1 to max and is never 0: with max 255, a remainder of 254 gives
        // 255 and the next value wraps to 1. A max of 0 would divide by zero.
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
        // One call per code, unlike BM_Decode8Ray, which hands over the whole ray at once.
        for (std::size_t i = 0; i < kBins; ++i) values[i] = raw_to_value(codes[i], t, &p);
        // Exposing the pointer and then clobbering memory makes the stores count as observed.
        // Without the pair the compiler could drop the loop, as nothing else reads the values.
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
    // Every width other than 8 is labelled 16-bit.
    state.SetLabel(type_bits(t) == 8 ? "8-bit" : "16-bit");
}

void BM_Encode(benchmark::State& state) {
    const auto t = static_cast<data_type>(state.range(0));
    const convert_params p = bench_params();
    const std::vector<std::uint32_t> codes = codes_for(t);
    std::vector<double> values(kBins);
    // Decoding valid codes first, outside the timed loop, gives the encoder values that belong to
    // the type instead of arbitrary numbers that might all fall out of range.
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

// Apply calls this once per registration, and each Arg becomes a separate run whose state.range(0)
// is cast back to data_type. A type added here is measured in both directions.
void common_types(benchmark::internal::Benchmark* b) {
    for (data_type t : {DB_DBZ, DB_DBZ2, DB_V, DB_V2, DB_W, DB_W2, DB_ZDR, DB_ZDR2, DB_KDP, DB_KDP2, DB_R})
        b->Arg(static_cast<std::int64_t>(t));
}

BENCHMARK(BM_Decode)->Apply(common_types)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Apply(common_types)->Unit(benchmark::kMillisecond);

// 8-bit codes of a ray, deterministic and spread over every code.
std::vector<std::uint8_t> ray8() {
    std::vector<std::uint8_t> in(kBins);
    std::uint32_t x = 4321;
    for (auto& c : in) {
        x = x * 1103515245u + 12345u;
        // The top byte is the best mixed part of the state. Unlike codes_for, this also yields
        // code 0, so the ray conversions meet their special codes too.
        c = static_cast<std::uint8_t>(x >> 24);
    }
    return in;
}

// The floor the ray conversions are held against: a 256-entry table
// look-up over a ray of the same size, u8 to u16 and u8 to double.
void BM_TableFloor8To16(benchmark::State& state) {
    const std::vector<std::uint8_t> in = ray8();
    std::uint16_t table[256];
    // Entries come from the data, so they are known only at run time and the loop below remains a
    // true look-up. The product fits 16 bits: 255 * 257 = 65535.
    for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<std::uint16_t>(in[c] * 257u);
    std::vector<std::uint16_t> out(kBins);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBins; ++i) out[i] = table[in[i]];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
    state.SetLabel("floor");
}
BENCHMARK(BM_TableFloor8To16)->Unit(benchmark::kMillisecond);

void BM_TableFloorDecode8(benchmark::State& state) {
    const std::vector<std::uint8_t> in = ray8();
    double table[256];
    // Built from run-time data like the table above; the entries lie between 0 and 127.5.
    for (unsigned c = 0; c < 256; ++c) table[c] = in[c] * 0.5;
    std::vector<double> out(kBins);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBins; ++i) out[i] = table[in[i]];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
    state.SetLabel("floor");
}
BENCHMARK(BM_TableFloorDecode8)->Unit(benchmark::kMillisecond);

// Target: 1 G codes/s or more, within 2x of BM_TableFloorDecode8.
void BM_Decode8Ray(benchmark::State& state) {
    const auto t = static_cast<data_type>(state.range(0));
    const convert_params p = bench_params();
    const std::vector<std::uint8_t> in = ray8();
    std::vector<double> out(kBins);
    for (auto _ : state) {
        // Whatever the function prepares per call is inside the timing, spread here over a million
        // bins.
        raw8_to_values(t, &p, in.data(), kBins, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
}
BENCHMARK(BM_Decode8Ray)->Arg(DB_DBZ)->Arg(DB_V)->Arg(DB_KDP)->Unit(benchmark::kMillisecond);

// Target: 1 G codes/s or more, within 2x of BM_TableFloor8To16.
void BM_Convert8To16(benchmark::State& state) {
    const auto t = static_cast<data_type>(state.range(0));
    const convert_params p = bench_params();
    const std::vector<std::uint8_t> in = ray8();
    std::vector<std::uint16_t> out(kBins);
    for (auto _ : state) {
        // The count comes before the pointers here, while raw8_to_values takes it after the input.
        convert_8_to_16(t, kBins, in.data(), out.data(), &p);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBins));
}
BENCHMARK(BM_Convert8To16)->Arg(DB_DBZ)->Arg(DB_V)->Arg(DB_W)->Arg(DB_KDP)->Unit(benchmark::kMillisecond);

// A long ray (table of every code) and a short one (the rule code by code).
void BM_Convert16To8(benchmark::State& state) {
    const auto t = static_cast<data_type>(state.range(0));
    // The second argument sets the ray length, since the conversion works differently for long and
    // short rays.
    const auto bins = static_cast<std::size_t>(state.range(1));
    const convert_params p = bench_params();
    std::vector<std::uint16_t> in(bins);
    std::uint32_t x = 777;
    for (auto& c : in) {
        x = x * 1103515245u + 12345u;
        // The upper half of the state covers all codes from 0 to 65535.
        c = static_cast<std::uint16_t>(x >> 16);
    }
    // One byte more than the bin count, so a write just past the last bin still lands inside the
    // vector.
    std::vector<std::uint8_t> out(bins + 1);
    for (auto _ : state) {
        convert_16_to_8(t, bins, in.data(), out.data(), &p);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counting bins rather than calls keeps the rates of the 1000-bin and million-bin rays
    // comparable, though their times per iteration are far apart.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bins));
}
BENCHMARK(BM_Convert16To8)
    ->Args({DB_DBZ2, kBins})
    ->Args({DB_V2, kBins})
    ->Args({DB_KDP2, kBins})
    ->Args({DB_DBZ2, 1000})
    ->Unit(benchmark::kMicrosecond);

void BM_UnpackFloat16(benchmark::State& state) {
    const bool table = state.range(0) != 0;
    std::vector<std::uint16_t> words(kBins);
    // An odd multiplier permutes the 16-bit words, so any 65536 consecutive indices give each word
    // once: 1 gives 40503 and 2 gives 81006 - 65536 = 15470. Every bit pattern, special exponents
    // included, thus occurs at least 15 times.
    for (std::size_t i = 0; i < kBins; ++i) words[i] = static_cast<std::uint16_t>(i * 40503u);
    std::vector<float> out(kBins);
    for (auto _ : state) {
        // Tested once per pass over a million words, so the choice does not weigh on either
        // result.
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
