// Time-stamped sample histories.
//
// A tseries keeps the newest samples of up to 16 values (the antenna's angle
// and attitude histories) in one slot per period of the caller's memory,
// usually a shared segment: one process adds samples, others read the values
// at any time t by a local least-squares fit over four slots, with angle
// values wrapped by their kind. The layout is the segment's and fixed.
//
// The history is guarded only by the handle's call-backs, which bracket every
// operation (the antenna library passes its lock and unlock). The counts and
// the newest index are read from the shared memory on every call and checked
// before use: a history whose header is out of range is treated as empty and
// is never written.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t TSERIES_MIN_SLOTS = 3;
constexpr std::uint32_t TSERIES_MAX_SLOTS = 500;
constexpr std::uint32_t TSERIES_MAX_VALUES = 16;
constexpr std::uint32_t TSERIES_PERIOD_MS = 50;
// A step of the clock larger than this either way starts the history again.
constexpr std::int32_t TSERIES_JUMP_MS = 60000;

// Wrap kinds of a value.
constexpr std::uint8_t TSERIES_PLAIN = 0;
constexpr std::uint8_t TSERIES_ANGLE_360 = 1;  // [0, 360)
constexpr std::uint8_t TSERIES_ANGLE_180 = 2;  // [-180, 180)
constexpr std::uint8_t TSERIES_ANGLE_270 = 3;  // [-90, 270)

// Status bits of tseries_value_at.
constexpr int TSERIES_FROM_HISTORY = 0;
constexpr int TSERIES_NO_DATA = 1;
constexpr int TSERIES_AT_NEWEST = 2;  // at or after the newest sample
constexpr int TSERIES_FEW_SAMPLES = 4;  // fewer than four: the nearest sample copied

// Head of the history; the slot array follows at byte 32.
struct tseries {
    std::uint32_t period;  // ms per slot
    std::uint32_t slots;   // 3-500
    std::uint32_t values;  // 1-16 per sample
    std::uint32_t newest;  // index of the newest slot
    std::uint8_t wrap[TSERIES_MAX_VALUES];  // wrap kind per value
};
static_assert(sizeof(tseries) == 32);
static_assert(offsetof(tseries, period) == 0 && offsetof(tseries, slots) == 4 && offsetof(tseries, values) == 8 &&
              offsetof(tseries, newest) == 12 && offsetof(tseries, wrap) == 16);

// Head of one slot; values f64[values] follow at byte 8.
struct tseries_slot {
    std::uint32_t time;  // ms, a msec_clock reading
    std::uint8_t valid;
    std::uint8_t zero[3];
};
static_assert(sizeof(tseries_slot) == 8);

constexpr std::size_t tseries_stride(std::uint32_t values) { return 8 + 8 * static_cast<std::size_t>(values); }
// Bytes a history of slots x values occupies.
constexpr std::size_t tseries_bytes(std::uint32_t slots, std::uint32_t values) {
    return sizeof(tseries) + static_cast<std::size_t>(slots) * tseries_stride(values);
}
static_assert(tseries_bytes(TSERIES_MAX_SLOTS, TSERIES_MAX_VALUES) == 68032);

struct tseries_handle;
// before receives the handle and, for adding and reading, the sample or
// query time (0 for an offset); after takes nothing.
using tseries_before_fn = void (*)(tseries_handle* handle, std::uint32_t time);
using tseries_after_fn = void (*)();

// Per process: where the history is and how to guard it.
struct tseries_handle {
    tseries* history = nullptr;
    tseries_before_fn before = nullptr;
    tseries_after_fn after = nullptr;
};

// Clamps the counts (values to 1-16, slots to 3-500), sets the period to
// 50 ms and clears every slot and wrap kind. history must hold
// tseries_bytes of the clamped counts.
void tseries_init(tseries* history, std::int32_t slots, std::int32_t values);
void tseries_bind(tseries_handle* handle, tseries* history, tseries_before_fn before, tseries_after_fn after);
// Adds one sample of the history's value count.
void tseries_add(tseries_handle* handle, std::uint32_t time, const double* values);
// Adds deltas[i] to value i of every valid slot and wraps it by its kind.
void tseries_offset(tseries_handle* handle, const double* deltas);
// The values at time into out (the history's value count); returns the
// TSERIES_ status bits.
int tseries_value_at(tseries_handle* handle, std::uint32_t time, double* out);
