// Sample histories (slot choice, fit, wrap kinds, damaged headers) and word
// rings (full, empty, wrap, damaged headers, one writer and one reader in
// two processes).
#include "services/tseries.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/bfifo.h"
#include "tests/support/ipc_fixture.h"

namespace {

// ---- sample histories ---------------------------------------------------------

constexpr std::size_t GUARD_BYTES = 64;

// A history in memory with a guard band behind it, and a handle whose
// call-backs record how they were called.
class TseriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        befores = afters = 0;
        last_time = 0xDEAD;
        last_handle = nullptr;
    }
    void make(std::int32_t slots, std::int32_t values) {
        const std::uint32_t s = std::clamp<std::int32_t>(slots, 3, 500), v = std::clamp<std::int32_t>(values, 1, 16);
        bytes = tseries_bytes(s, v);
        memory.assign((bytes + GUARD_BYTES) / 8 + 1, 0xABABABABABABABABull);
        tseries_init(h(), slots, values);
        tseries_bind(&handle, h(), before, after);
    }
    tseries* h() { return reinterpret_cast<tseries*>(memory.data()); }
    const unsigned char* raw() const { return reinterpret_cast<const unsigned char*>(memory.data()); }
    bool guard_intact() const {
        for (std::size_t i = bytes; i < bytes + GUARD_BYTES; ++i)
            if (raw()[i] != 0xAB) return false;
        return true;
    }
    unsigned char* slot(std::uint32_t i) {
        return reinterpret_cast<unsigned char*>(memory.data()) + 32 + i * tseries_stride(h()->values);
    }
    bool valid(std::uint32_t i) { return slot(i)[4] != 0; }
    std::uint32_t time_of(std::uint32_t i) {
        std::uint32_t t;
        std::memcpy(&t, slot(i), 4);
        return t;
    }
    double value_of(std::uint32_t i, std::uint32_t k = 0) {
        double v;
        std::memcpy(&v, slot(i) + 8 + 8 * k, 8);
        return v;
    }
    int valid_count() {
        int n = 0;
        for (std::uint32_t i = 0; i < h()->slots; ++i) n += valid(i);
        return n;
    }
    void add(std::uint32_t t, std::vector<double> v) {
        v.resize(16, 0);
        tseries_add(&handle, t, v.data());
    }
    int at(std::uint32_t t, std::vector<double>& out) {
        out.assign(16, -12345);
        return tseries_value_at(&handle, t, out.data());
    }

    static void before(tseries_handle* hd, std::uint32_t t) {
        ++befores;
        last_handle = hd;
        last_time = t;
    }
    static void after() { ++afters; }
    static inline int befores = 0, afters = 0;
    static inline std::uint32_t last_time = 0;
    static inline tseries_handle* last_handle = nullptr;

    std::vector<std::uint64_t> memory;
    std::size_t bytes = 0;
    tseries_handle handle;
};

TEST_F(TseriesTest, InitClampsAndClearsOnlyItsOwnBytes) {
    struct row {
        std::int32_t slots, values;
        std::uint32_t want_slots, want_values;
    };
    const std::vector<row> rows = {
        {1000, 20, 500, 16}, {500, 16, 500, 16}, {10, 4, 10, 4}, {2, 0, 3, 1}, {-5, -1, 3, 1}, {3, 1, 3, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.slots) + " x " + std::to_string(r.values));
        make(r.slots, r.values);
        EXPECT_EQ(h()->slots, r.want_slots);
        EXPECT_EQ(h()->values, r.want_values);
        EXPECT_EQ(h()->period, 50u);
        EXPECT_EQ(h()->newest, 0u);
        for (std::size_t i = 12; i < bytes; ++i) ASSERT_EQ(raw()[i], 0) << "byte " << i;
        EXPECT_TRUE(guard_intact());
    }
}

TEST_F(TseriesTest, AddChoosesTheSlot) {
    make(10, 2);
    struct row {
        std::uint32_t time;
        double value;
        std::uint32_t newest;   // after the add
        std::uint32_t newest_time;
        double newest_value;
        int valid;
    };
    const std::vector<row> rows = {
        {1000, 1, 0, 1000, 1, 1},
        {1020, 2, 0, 1020, 2, 1},          // same period: overwritten
        {1050, 3, 1, 1050, 3, 2},          // next period: next slot
        {900, 4, 1, 1050, 3, 2},           // older than the newest: dropped
        {1050, 5, 1, 1050, 5, 2},          // same time: overwritten
        {1050 + 60000, 6, 2, 61050, 6, 3},     // a gap of up to a minute is kept
        {61050 + 60001, 7, 0, 121051, 7, 1},   // a jump ahead: history cleared
        {121051 + 50, 8, 1, 121101, 8, 2},
        {121101 - 60001, 9, 0, 61100, 9, 1},   // a jump back: cleared as well
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        const int b = befores;
        add(r.time, {r.value, -r.value});
        EXPECT_EQ(befores, b + 1);
        EXPECT_EQ(afters, befores) << "after follows every before, also for a dropped sample";
        EXPECT_EQ(last_time, r.time);
        EXPECT_EQ(last_handle, &handle);
        EXPECT_EQ(h()->newest, r.newest);
        EXPECT_EQ(time_of(r.newest), r.newest_time);
        EXPECT_EQ(value_of(r.newest, 0), r.newest_value);
        EXPECT_EQ(value_of(r.newest, 1), -r.newest_value);
        EXPECT_EQ(valid_count(), r.valid);
    }
}

TEST_F(TseriesTest, AddGoesRoundTheRing) {
    make(3, 1);
    for (std::uint32_t i = 0; i < 7; ++i) add(1000 + 50 * i, {static_cast<double>(i)});
    EXPECT_EQ(h()->newest, 0u);  // 7 samples in 3 slots
    EXPECT_EQ(value_of(0), 6);
    EXPECT_EQ(value_of(2), 5);
    EXPECT_EQ(value_of(1), 4);
    EXPECT_TRUE(guard_intact());
}

TEST_F(TseriesTest, ValueAtWithoutEnoughSamples) {
    make(10, 1);
    std::vector<double> out;
    EXPECT_EQ(at(1000, out), TSERIES_NO_DATA);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], -12345) << "only the history's value count is written";

    add(1000, {10});
    add(1050, {20});
    struct row {
        std::uint32_t time;
        int status;
        double value;  // of the chosen slot
    };
    const std::vector<row> rows = {
        {1050, TSERIES_AT_NEWEST | TSERIES_FEW_SAMPLES, 20},
        {5000, TSERIES_AT_NEWEST | TSERIES_FEW_SAMPLES, 20},
        {1020, TSERIES_FEW_SAMPLES, 20},  // the oldest slot not older than the time
        {1000, TSERIES_FEW_SAMPLES, 10},
        {900, TSERIES_FEW_SAMPLES, 10},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        EXPECT_EQ(at(r.time, out), r.status);
        EXPECT_EQ(out[0], r.value);
    }
    // Three slots never hold a window of four that stops short of the newest.
    make(3, 1);
    for (std::uint32_t i = 0; i < 5; ++i) add(1000 + 50 * i, {static_cast<double>(i)});
    EXPECT_EQ(at(2000, out), TSERIES_AT_NEWEST | TSERIES_FEW_SAMPLES);
    EXPECT_EQ(out[0], 4);
}

// A linear signal is fitted exactly whatever the weights and the blend, so
// every query time gives the line: between samples, on them, far back and
// ahead of the newest.
TEST_F(TseriesTest, ValueAtFollowsALinearSignal) {
    make(40, 2);
    auto line = [](double t, int k) { return k == 0 ? 5.0 + 0.01 * (t - 10000) : -3.0 - 0.002 * (t - 10000); };
    // Samples at uneven points inside their periods.
    const int jitter[] = {0, 7, 49, 13, 31, 2, 44, 20};
    std::vector<std::uint32_t> times;
    for (int i = 0; i < 30; ++i) times.push_back(10000 + 50 * i + jitter[i % 8]);
    for (std::uint32_t t : times) add(t, {line(t, 0), line(t, 1)});

    struct row {
        std::uint32_t time;
        int status;
    };
    const std::vector<row> rows = {
        {times[10], TSERIES_FROM_HISTORY},
        {times[10] + 3, TSERIES_FROM_HISTORY},
        {times[4] - 1, TSERIES_FROM_HISTORY},
        {times[28] + 10, TSERIES_FROM_HISTORY},
        {times[29] - 1, TSERIES_FROM_HISTORY},
        {times[29], TSERIES_AT_NEWEST},
        {times[29] + 120, TSERIES_AT_NEWEST},
    };
    std::vector<double> out;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        EXPECT_EQ(at(r.time, out), r.status);
        EXPECT_NEAR(out[0], line(r.time, 0), 1e-3);
        EXPECT_NEAR(out[1], line(r.time, 1), 1e-3);
        EXPECT_EQ(last_time, r.time);
        EXPECT_EQ(afters, befores);
    }
}

// Differences are unwrapped before the fit and the result is put back into
// the kind's range.
TEST_F(TseriesTest, AnglesWrapByKind) {
    struct row {
        std::uint8_t kind;
        double samples[4];
        std::uint32_t query;  // ms after the first sample (spacing 50)
        double expected;
    };
    const std::vector<row> rows = {
        {TSERIES_ANGLE_360, {358, 359, 0, 1}, 200, 2},
        {TSERIES_ANGLE_360, {358, 359, 0, 1}, 75, 359.5},
        {TSERIES_ANGLE_360, {2, 1, 0, 359}, 200, 358},
        {TSERIES_ANGLE_180, {178, 179, -180, -179}, 200, -178},
        {TSERIES_ANGLE_180, {-178, -179, 180, 179}, 200, 178},
        {TSERIES_ANGLE_270, {268, 269, -90, -89}, 200, -88},
        {TSERIES_ANGLE_270, {-88, -89, -90, 269}, 200, 268},
        {TSERIES_PLAIN, {1, 2, 3, 4}, 200, 5},
        {TSERIES_PLAIN, {358, 359, 360, 361}, 200, 362},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + " at " + std::to_string(r.query));
        make(10, 1);
        h()->wrap[0] = r.kind;
        for (int i = 0; i < 4; ++i) add(1000 + 50 * i, {r.samples[i]});
        std::vector<double> out;
        at(1000 + r.query, out);
        EXPECT_NEAR(out[0], r.expected, 1e-3);
    }
}

// Times far from the window start leave single precision nothing to
// subtract: 3 Sxx - Sx^2 comes out 0 and the fit must stay finite.
TEST_F(TseriesTest, FitSurvivesAVanishingDenominator) {
    make(10, 1);
    // Another process wrote four samples with one time stamp.
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t t = 5000;
        const double v = 10.0 + i;
        std::memcpy(slot(i), &t, 4);
        slot(i)[4] = 1;
        std::memcpy(slot(i) + 8, &v, 8);
    }
    h()->newest = 3;
    std::vector<double> out;
    EXPECT_EQ(at(5000, out), TSERIES_AT_NEWEST);
    EXPECT_TRUE(std::isfinite(out[0])) << out[0];
    EXPECT_GE(out[0], 10);
    EXPECT_LE(out[0], 13);

    // The same from real samples: three close together, just under a minute
    // after the first; with all four in the fit at weight 1 the float
    // denominator is exactly 0.
    make(10, 1);
    const std::uint32_t times[] = {1046, 60946, 60969, 61000, 61050};
    for (std::uint32_t t : times) add(t, {static_cast<double>(t) / 1000});
    for (std::uint32_t q = 60940; q <= 61060; ++q) {
        ASSERT_EQ(at(q, out) & TSERIES_NO_DATA, 0);
        ASSERT_TRUE(std::isfinite(out[0])) << "at " << q;
        ASSERT_GT(out[0], 0.5) << "at " << q;
        ASSERT_LT(out[0], 62) << "at " << q;
    }
}

TEST_F(TseriesTest, OffsetWrapsByKind) {
    struct row {
        std::uint8_t kind;
        double value, delta, expected;
    };
    const std::vector<row> rows = {
        {TSERIES_ANGLE_360, 350, 20, 10},   {TSERIES_ANGLE_360, 5, -10, 355},
        {TSERIES_ANGLE_180, 170, 20, -170}, {TSERIES_ANGLE_180, -170, -20, 170},
        {TSERIES_ANGLE_270, 260, 20, -80},  {TSERIES_ANGLE_270, -80, -20, 260},
        {TSERIES_PLAIN, 350, 20, 370},      {7, 350, 20, 370},  // unknown kinds are plain
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + ": " + std::to_string(r.value) + " + " + std::to_string(r.delta));
        make(5, 2);
        h()->wrap[1] = r.kind;
        add(1000, {1, r.value});
        add(1050, {2, r.value});
        // A slot that is not valid keeps what it holds.
        const double untouched = 77;
        std::memcpy(slot(4) + 16, &untouched, 8);
        const double deltas[2] = {0.5, r.delta};
        tseries_offset(&handle, deltas);
        EXPECT_EQ(last_time, 0u);
        EXPECT_EQ(value_of(0, 0), 1.5);
        EXPECT_DOUBLE_EQ(value_of(0, 1), r.expected);
        EXPECT_DOUBLE_EQ(value_of(1, 1), r.expected);
        EXPECT_EQ(value_of(4, 1), 77);
    }
}

// Counts and index come from memory other processes write: out of range,
// the history is empty and nothing is written.
TEST_F(TseriesTest, DamagedHeaderIsNeverFollowed) {
    struct row {
        const char* what;
        std::function<void(tseries*)> damage;
    };
    const std::vector<row> rows = {
        {"no slots", [](tseries* t) { t->slots = 0; }},
        {"too many slots", [](tseries* t) { t->slots = 100000; }},
        {"no values", [](tseries* t) { t->values = 0; }},
        {"too many values", [](tseries* t) { t->values = 17; }},
        {"newest past the end", [](tseries* t) { t->newest = t->slots; }},
        {"newest far out", [](tseries* t) { t->newest = 0xFFFFFFF0u; }},
        {"no period", [](tseries* t) { t->period = 0; }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        make(8, 2);
        for (std::uint32_t i = 0; i < 6; ++i) add(1000 + 50 * i, {1.0 * i, 2.0 * i});
        r.damage(h());
        const std::vector<std::uint64_t> before_calls = memory;
        add(2000, {9, 9});
        const double deltas[2] = {1, 1};
        tseries_offset(&handle, deltas);
        EXPECT_EQ(memory, before_calls) << "nothing written";
        std::vector<double> out;
        EXPECT_EQ(at(1100, out), TSERIES_NO_DATA);
        EXPECT_EQ(afters, befores);
    }
}

TEST_F(TseriesTest, CallBacksMayBeNull) {
    make(5, 1);
    tseries_bind(&handle, h(), nullptr, nullptr);
    add(1000, {1});
    std::vector<double> out;
    EXPECT_EQ(at(1000, out), TSERIES_AT_NEWEST | TSERIES_FEW_SAMPLES);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(befores, 0);
}

// ---- word rings ---------------------------------------------------------------------

// An area with a guard band on both sides of the ring.
struct ring_area {
    explicit ring_area(std::size_t bytes) : n(bytes), words(bytes / 2 + 64, 0xA5A5) {}
    bfifo* f() { return reinterpret_cast<bfifo*>(words.data() + 32); }
    void* area() { return f(); }
    bool guards_intact() const {
        for (std::size_t i = 0; i < 32; ++i)
            if (words[i] != 0xA5A5) return false;
        for (std::size_t i = 32 + (n + 1) / 2; i < words.size(); ++i)
            if (words[i] != 0xA5A5) return false;
        return true;
    }
    std::size_t n;
    std::vector<std::uint16_t> words;
};

TEST(Bfifo, InitSizesTheRing) {
    struct row {
        std::int32_t bytes;
        int size;  // -1: header left alone
    };
    const std::vector<row> rows = {{16, 5}, {17, 5}, {8, 1}, {7, 0}, {6, 0}, {5, -1}, {-1, -1}, {200000, 65535}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bytes);
        ring_area a(r.bytes > 6 ? static_cast<std::size_t>(r.bytes) : 6);
        bfifo_init(a.area(), r.bytes);
        if (r.size < 0) {
            EXPECT_EQ(a.f()->size, 0xA5A5);
            continue;
        }
        EXPECT_EQ(a.f()->size, r.size);
        EXPECT_EQ(a.f()->put, 0);
        EXPECT_EQ(a.f()->get, 0);
        EXPECT_EQ(bfifo_count(a.f()), 0);
        EXPECT_EQ(bfifo_space(a.f()), r.size > 0 ? r.size - 1 : 0);
        EXPECT_EQ(bfifo_put(a.f(), 1), r.size > 1 ? 1 : -1);
        EXPECT_TRUE(a.guards_intact());
    }
}

TEST(Bfifo, FullAndEmpty) {
    ring_area a(16);
    bfifo_init(a.area(), 16);
    bfifo* f = a.f();
    std::uint8_t out[8] = {};
    EXPECT_EQ(bfifo_get(f), -1);
    EXPECT_EQ(bfifo_read_array(f, out, 4), -1);

    const std::uint8_t five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(bfifo_write_array(f, five, 5), -1) << "5 slots hold 4 words";
    EXPECT_EQ(bfifo_count(f), 0) << "a refused write writes nothing";
    EXPECT_EQ(bfifo_write_array(f, five, 4), 4);
    EXPECT_EQ(bfifo_count(f), 4);
    EXPECT_EQ(bfifo_space(f), 0);
    EXPECT_EQ(bfifo_put(f, 9), -1);
    EXPECT_EQ(bfifo_write_array(f, five, 1), -1);
    EXPECT_EQ(bfifo_write_array(f, five, 0), 0);
    EXPECT_EQ(bfifo_write_array(f, five, -1), -1);

    EXPECT_EQ(bfifo_read_array(f, out, 0), 0);
    EXPECT_EQ(bfifo_read_array(f, out, 3), 3);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(bfifo_read_array(f, out, 8), 1) << "at most what is held";
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(bfifo_read_array(f, out, 8), -1);
    EXPECT_TRUE(a.guards_intact());
}

TEST(Bfifo, RunsWrapAroundTheEnd) {
    ring_area a(16);
    bfifo_init(a.area(), 16);
    bfifo* f = a.f();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bfifo_put(f, static_cast<std::uint16_t>(i)), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bfifo_get(f), i);
    const std::uint8_t in[] = {0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(bfifo_write_array(f, in, 4), 4);
    EXPECT_EQ(f->put, 2) << "written to the end, then from 0";
    std::uint8_t out[4] = {};
    EXPECT_EQ(bfifo_read_array(f, out, 4), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), std::vector<std::uint8_t>(in, in + 4));
    EXPECT_EQ(f->get, 2);

    // Words round the ring many times, whole 16 bits kept by put and get,
    // the low 8 bits by the array reader.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(bfifo_put(f, static_cast<std::uint16_t>(0x1200 + i)), 1);
        ASSERT_EQ(bfifo_put(f, static_cast<std::uint16_t>(0xFF00 + i)), 1);
        ASSERT_EQ(bfifo_get(f), 0x1200 + i);
        std::uint8_t b = 0;
        ASSERT_EQ(bfifo_read_array(f, &b, 1), 1);
        ASSERT_EQ(b, i);
    }
    EXPECT_TRUE(a.guards_intact());
}

// The header is shared memory: indexes or size out of range make an empty,
// full ring that is never written through.
TEST(Bfifo, DamagedHeaderIsNeverFollowed) {
    struct row {
        const char* what;
        std::uint16_t size, put, get;
    };
    const std::vector<row> rows = {
        {"put past the end", 5, 9, 0}, {"get past the end", 5, 0, 5}, {"both far out", 5, 0xFFFF, 0xFFFE},
        {"size 0", 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ring_area a(16);
        bfifo_init(a.area(), 16);
        a.f()->size = r.size;
        a.f()->put = r.put;
        a.f()->get = r.get;
        const std::uint8_t in[] = {1, 2};
        std::uint8_t out[2];
        EXPECT_EQ(bfifo_count(a.f()), 0);
        EXPECT_EQ(bfifo_space(a.f()), 0);
        EXPECT_EQ(bfifo_put(a.f(), 7), -1);
        EXPECT_EQ(bfifo_get(a.f()), -1);
        EXPECT_EQ(bfifo_write_array(a.f(), in, 2), -1);
        EXPECT_EQ(bfifo_read_array(a.f(), out, 2), -1);
        EXPECT_TRUE(a.guards_intact());
    }
}

// One writer process and one reader process on a shared area: every byte
// arrives once and in order, however the runs fall around the end.
TEST(Bfifo, WriterAndReaderInTwoProcesses) {
    constexpr std::int32_t AREA = 6 + 2 * 37;
    constexpr int TOTAL = 200000;
    void* shared = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    bfifo_init(shared, AREA);
    bfifo* f = static_cast<bfifo*>(shared);

    const int pid = nalo_test::fork_child([f] {
        std::uint8_t run[13];
        int sent = 0;
        for (int k = 0; sent < TOTAL; ++k) {
            const int n = std::min(1 + k % 13, TOTAL - sent);
            for (int i = 0; i < n; ++i) run[i] = static_cast<std::uint8_t>((sent + i) * 7 + 3);
            if (bfifo_write_array(f, run, n) == n)
                sent += n;
            else
                sched_yield();
        }
        return 0;
    });
    ASSERT_GT(pid, 0);

    int got = 0, wrong = 0, idle = 0;
    std::uint8_t buf[11];
    for (int k = 0; got < TOTAL && idle < 20000000; ++k) {
        const int n = bfifo_read_array(f, buf, 1 + k % 11);
        if (n <= 0) {
            ++idle;
            sched_yield();
            continue;
        }
        idle = 0;
        for (int i = 0; i < n; ++i) wrong += buf[i] != static_cast<std::uint8_t>((got + i) * 7 + 3);
        got += n;
    }
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
    EXPECT_EQ(got, TOTAL);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(bfifo_count(f), 0);
    munmap(shared, 4096);
}

}  // namespace
