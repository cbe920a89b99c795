// Time-stamped sample histories (see tseries.h).
//
// Owns the slot bookkeeping of tseries_add and the four-slot fit of
// tseries_value_at. The history lives in the caller's memory and is written
// by whichever process adds samples; every call copies the header counts
// once, checks them and uses only the copy, so a history changed or damaged
// by another process cannot send an index outside the slot array.
#include "services/tseries.h"

#include <cmath>
#include <cstring>

#include "services/strings.h"

namespace {

// The header as read once, with its checks.
struct history_view {
    unsigned char* base = nullptr;
    std::uint32_t period = 0, slots = 0, values = 0, newest = 0;
    std::size_t stride = 0;
    bool ok = false;

    explicit history_view(tseries* h) {
        if (!h) return;
        base = reinterpret_cast<unsigned char*>(h) + sizeof(tseries);
        period = h->period;
        slots = h->slots;
        values = h->values;
        newest = h->newest;
        stride = tseries_stride(values);
        ok = period >= 1 && slots >= TSERIES_MIN_SLOTS && slots <= TSERIES_MAX_SLOTS && values >= 1 &&
             values <= TSERIES_MAX_VALUES && newest < slots;
    }

    unsigned char* slot(std::uint32_t i) const { return base + static_cast<std::size_t>(i) * stride; }
    bool valid(std::uint32_t i) const { return slot(i)[4] != 0; }
    std::uint32_t time(std::uint32_t i) const {
        std::uint32_t t;
        std::memcpy(&t, slot(i), 4);
        return t;
    }
    // Values may sit at any address the segment gives: copied, never cast.
    double value(std::uint32_t i, std::uint32_t k) const {
        double v;
        std::memcpy(&v, slot(i) + 8 + 8 * static_cast<std::size_t>(k), 8);
        return v;
    }
    void set_value(std::uint32_t i, std::uint32_t k, double v) const {
        std::memcpy(slot(i) + 8 + 8 * static_cast<std::size_t>(k), &v, 8);
    }
    std::uint32_t back(std::uint32_t i, std::uint32_t steps) const {
        return (i + slots - steps % slots) % slots;
    }
};

// Kinds outside 0-3 count as plain values.
std::uint8_t kind_of(const tseries* h, std::uint32_t k) {
    const std::uint8_t kind = h->wrap[k];
    return kind <= TSERIES_ANGLE_270 ? kind : TSERIES_PLAIN;
}

// Signed difference of two ms clock readings.
std::int32_t ms_diff(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// One lap back into range after an offset.
double wrap_once(double v, std::uint8_t kind) {
    switch (kind) {
        case TSERIES_ANGLE_360:
            if (v >= 360) return v - 360;
            if (v < 0) return v + 360;
            return v;
        case TSERIES_ANGLE_180:
            if (v >= 180) return v - 360;
            if (v < -180) return v + 360;
            return v;
        case TSERIES_ANGLE_270:
            if (v >= 270) return v - 360;
            if (v < -90) return v + 360;
            return v;
        default: return v;
    }
}

// A difference of two angles brought into (-180, 180].
double unwrap_difference(double d) {
    d = std::fmod(d, 360.0);
    if (d > 180) d -= 360;
    else if (d <= -180) d += 360;
    return d;
}

// A fitted angle brought into its kind's range.
double wrap_result(double v, std::uint8_t kind) {
    double r = std::fmod(v, 360.0);
    if (r < 0) r += 360;
    if (r >= 360) r = 0;  // a tiny negative plus 360 rounds to 360
    if (kind == TSERIES_ANGLE_180 && r > 180) r -= 360;
    if (kind == TSERIES_ANGLE_270 && r > 270) r -= 360;
    return r;
}

// Sums of a line fit, held in single precision as the fit has always been.
struct fit_sums {
    float sx = 0, sy = 0, sxx = 0, sxy = 0;
};

// The fitted line at x: Sy/3 + m (x - Sx/3), the count staying 3 also when
// the newest point is added with its weight. With times far from the window
// start, 3 Sxx - Sx^2 loses every digit in single precision and can come
// out 0 (or below): the line is then taken as flat.
double line_at(const fit_sums& s, double x) {
    const float den = 3.0f * s.sxx - s.sx * s.sx;
    const float m = den > 0.0f ? (3.0f * s.sxy - s.sx * s.sy) / den : 0.0f;
    return s.sy / 3.0 + static_cast<double>(m) * (x - s.sx / 3.0);
}

void call_before(tseries_handle* h, std::uint32_t t) {
    if (h->before) h->before(h, t);
}
void call_after(tseries_handle* h) {
    if (h->after) h->after();
}

}  // namespace

void tseries_init(tseries* history, std::int32_t slots, std::int32_t values) {
    if (!history) return;
    if (values > static_cast<std::int32_t>(TSERIES_MAX_VALUES)) values = TSERIES_MAX_VALUES;
    if (values < 1) values = 1;
    if (slots > static_cast<std::int32_t>(TSERIES_MAX_SLOTS)) slots = TSERIES_MAX_SLOTS;
    if (slots < static_cast<std::int32_t>(TSERIES_MIN_SLOTS)) slots = TSERIES_MIN_SLOTS;
    history->period = TSERIES_PERIOD_MS;
    history->slots = static_cast<std::uint32_t>(slots);
    history->values = static_cast<std::uint32_t>(values);
    history->newest = 0;
    std::memset(history->wrap, 0, sizeof history->wrap);
    std::memset(reinterpret_cast<unsigned char*>(history) + sizeof(tseries), 0,
                tseries_bytes(history->slots, history->values) - sizeof(tseries));
}

void tseries_bind(tseries_handle* handle, tseries* history, tseries_before_fn before, tseries_after_fn after) {
    if (!handle) return;
    handle->history = history;
    handle->before = before;
    handle->after = after;
}

void tseries_add(tseries_handle* handle, std::uint32_t time, const double* values) {
    if (!handle) return;
    call_before(handle, time);
    const history_view v(handle->history);
    if (!v.ok || !values) {
        call_after(handle);
        return;
    }

    std::uint32_t at = v.newest;
    if (v.valid(at)) {
        const std::int64_t d = ms_diff(time, v.time(at));
        if (d >= -TSERIES_JUMP_MS && d <= TSERIES_JUMP_MS) {
            if (d < 0) {  // older than the newest: dropped
                call_after(handle);
                return;
            }
            if (time / v.period != v.time(at) / v.period) at = (at + 1) % v.slots;
        } else {
            // The clock jumped: nothing kept fits the new times.
            for (std::uint32_t i = 0; i < v.slots; ++i) v.slot(i)[4] = 0;
            at = 0;
        }
    }

    unsigned char* s = v.slot(at);
    std::memcpy(s, &time, 4);
    s[4] = 1;
    s[5] = s[6] = s[7] = 0;
    for (std::uint32_t k = 0; k < v.values; ++k) v.set_value(at, k, values[k]);
    handle->history->newest = at;
    call_after(handle);
}

void tseries_offset(tseries_handle* handle, const double* deltas) {
    if (!handle) return;
    call_before(handle, 0);
    const history_view v(handle->history);
    if (v.ok && deltas) {
        for (std::uint32_t i = 0; i < v.slots; ++i) {
            if (!v.valid(i)) continue;
            for (std::uint32_t k = 0; k < v.values; ++k)
                v.set_value(i, k, wrap_once(v.value(i, k) + deltas[k], kind_of(handle->history, k)));
        }
    }
    call_after(handle);
}

int tseries_value_at(tseries_handle* handle, std::uint32_t time, double* out) {
    if (!handle) return TSERIES_NO_DATA;
    call_before(handle, time);
    tseries* h = handle->history;
    const history_view v(h);
    if (!v.ok || !out || !v.valid(v.newest)) {
        // A value count out of range says nothing of the caller's array.
        if (out && v.values >= 1 && v.values <= TSERIES_MAX_VALUES) {
            for (std::uint32_t k = 0; k < v.values; ++k) out[k] = 0;
        }
        call_after(handle);
        return TSERIES_NO_DATA;
    }

    int status;
    std::uint32_t chosen, end;
    if (ms_diff(time, v.time(v.newest)) >= 0) {
        status = TSERIES_AT_NEWEST;
        chosen = end = v.newest;
    } else {
        // The furthest step back whose slot is valid and not older than the
        // time; the slots get older step by step, so bisection finds it.
        status = TSERIES_FROM_HISTORY;
        std::uint32_t k = 0;
        for (std::uint32_t bit = highest_power_of_two(v.slots); bit; bit >>= 1) {
            const std::uint32_t step = k + bit;
            if (step >= v.slots) continue;
            const std::uint32_t s = v.back(v.newest, step);
            if (v.valid(s) && ms_diff(v.time(s), time) >= 0) k = step;
        }
        chosen = v.back(v.newest, k);
        end = k == 0 ? chosen : v.back(v.newest, k - 1);
    }

    // The window E-3 .. E, never running into the newest slot again.
    std::uint32_t window[4] = {end, 0, 0, 0};  // E, E-1, E-2, E-3
    int have = 1;
    for (std::uint32_t j = 1; j < 4; ++j) {
        const std::uint32_t s = v.back(end, j);
        if (s == v.newest || !v.valid(s)) break;
        window[j] = s;
        ++have;
    }
    if (have < 4) {
        for (std::uint32_t k = 0; k < v.values; ++k) out[k] = v.value(chosen, k);
        call_after(handle);
        return status | TSERIES_FEW_SAMPLES;
    }

    const std::uint32_t t0 = v.time(window[0]), t1 = v.time(window[1]), t2 = v.time(window[2]),
                        t3 = v.time(window[3]);
    const float x2 = static_cast<float>(ms_diff(t2, t3));
    const float x1 = static_cast<float>(ms_diff(t1, t3));
    const float x0 = static_cast<float>(ms_diff(t0, t3));

    // The newest sample may be only a few ms into its period: it counts
    // in proportion to how far it reaches beyond the others.
    double w = 1;
    if (end == v.newest && t1 != t3)
        w = clamp01((2.0 * ms_diff(t0, t1) / ms_diff(t1, t3)) / 0.75);

    bool blend = false;
    double a = 0;
    if (t2 != t1 && ms_diff(time, t1) <= 0) {
        blend = true;
        a = clamp01(1.0 - static_cast<double>(ms_diff(t1, time)) / ms_diff(t1, t2));
    }
    const double xt = static_cast<double>(ms_diff(time, t3));

    for (std::uint32_t k = 0; k < v.values; ++k) {
        const std::uint8_t kind = kind_of(h, k);
        const double y3 = v.value(window[3], k);
        double y2 = v.value(window[2], k) - y3;
        double y1 = v.value(window[1], k) - y3;
        double y0 = v.value(window[0], k) - y3;
        if (kind != TSERIES_PLAIN) {
            y2 = unwrap_difference(y2);
            y1 = unwrap_difference(y1);
            y0 = unwrap_difference(y0);
        }

        fit_sums three;
        three.sx = x2 + x1;
        three.sy = static_cast<float>(y2 + y1);
        three.sxx = x2 * x2 + x1 * x1;
        three.sxy = static_cast<float>(x2 * y2 + x1 * y1);

        fit_sums four;
        four.sx = static_cast<float>(three.sx + w * x0);
        four.sy = static_cast<float>(three.sy + w * y0);
        four.sxx = static_cast<float>(three.sxx + w * x0 * x0);
        four.sxy = static_cast<float>(three.sxy + w * x0 * y0);

        double r = blend ? y3 + (1 - a) * line_at(three, x2) + a * line_at(four, x1) : y3 + line_at(four, xt);
        if (kind != TSERIES_PLAIN) r = wrap_result(r, kind);
        out[k] = r;
    }
    call_after(handle);
    return status;
}
