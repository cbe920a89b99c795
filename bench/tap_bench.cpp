// "TAP UPDATE" on a full archive list: the work done while lock 6 is held,
// for a filter that fills the answer early and for one that passes nothing
// and so walks the whole list, beside the floor of reading every entry once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "server/handle_tap.h"
#include "server/server.h"
#include "services/times.h"

namespace {

constexpr std::uint32_t CAPACITY = 50000;  // a site's default imax_archive_products
constexpr std::size_t ENTRY = 164;
constexpr std::size_t POSITIONS = 388;

template <class T>
void store(unsigned char* base, std::size_t offset, T v) {
    std::memcpy(base + offset, &v, sizeof v);
}

// A searchable list with every slot used, in sorted order.
std::vector<unsigned char> full_list() {
    const std::uint32_t offset = 4 * CAPACITY + POSITIONS;
    std::vector<unsigned char> list(offset + ENTRY * CAPACITY, 0);
    store<std::uint32_t>(list.data(), 0, static_cast<std::uint32_t>(list.size()));
    store<std::uint32_t>(list.data(), 4, offset);
    store<std::uint32_t>(list.data(), 40, 1);
    store<std::uint32_t>(list.data(), 100, CAPACITY);
    for (std::uint32_t i = 0; i < CAPACITY; ++i) {
        store<std::uint32_t>(list.data(), POSITIONS + 4ull * i, i);
        unsigned char* e = list.data() + offset + ENTRY * i;
        store<std::uint32_t>(e, 0, 65536);
        e[4] = 1;
        std::memcpy(e + 8, "VOL_A       ", 12);
        ymds_time t{};
        t.iyear = 2026;
        t.imon = 6;
        t.iday = 28;
        t.isec = 86399 - i % 86400;
        store<ymds_time>(e, 20, t);
        std::memcpy(e + 32, "SURVEILLANCE", 12);
        store<std::uint16_t>(e, 44, 1);
    }
    return list;
}

tap_filter make_filter(std::uint32_t bits) {
    tap_filter f;
    std::memset(&f, 0, sizeof f);
    f.bits = bits;
    f.most = TAP_MOST_MAX;
    f.start = 1;
    std::strcpy(f.name, "VOL_?");
    f.type = 1;
    return f;
}

void run_update(benchmark::State& state, const tap_filter& f) {
    const std::vector<unsigned char> list = full_list();
    std::vector<unsigned char> out(REPLY_BUFFER_SIZE);
    std::size_t size = 0;
    for (auto _ : state) {
        size = tap_update_answer(list.data(), f, 4, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(size);
}

// Passes every entry: the answer is full after 1,151 records.
void BM_TapUpdateLockHeldFullAnswer(benchmark::State& state) { run_update(state, make_filter(TAP_TYPE | TAP_NAME)); }
BENCHMARK(BM_TapUpdateLockHeldFullAnswer)->Unit(benchmark::kMicrosecond);

// Passes none: the whole list of 50,000 entries is walked and tested.
void BM_TapUpdateLockHeldWholeList(benchmark::State& state) {
    tap_filter f = make_filter(TAP_TYPE | TAP_NAME);
    f.type = 2;
    run_update(state, f);
}
BENCHMARK(BM_TapUpdateLockHeldWholeList)->Unit(benchmark::kMicrosecond);

// Floor: each entry of the list read once through its sorted position.
void BM_TapUpdateFloorReadList(benchmark::State& state) {
    const std::vector<unsigned char> list = full_list();
    const std::uint32_t offset = 4 * CAPACITY + POSITIONS;
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < CAPACITY; ++i) {
            std::uint32_t slot;
            std::memcpy(&slot, list.data() + POSITIONS + 4ull * i, 4);
            std::uint16_t type;
            std::memcpy(&type, list.data() + offset + ENTRY * slot + 44, 2);
            sum += type;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TapUpdateFloorReadList)->Unit(benchmark::kMicrosecond);

}  // namespace
