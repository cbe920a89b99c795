// Binary angles, rounded stores and keyword lookup: pure functions.
//
// Every double-to-integer conversion here goes through round_half_up, which
// gives NaN and out-of-range values a defined result; a bare cast of those
// is undefined behaviour in C++.
#include "services/angles.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double TWO_PI = 6.28318530717958;              // as the stored codes were made
constexpr double HALF_BAM32_PER_DEGREE = 5965232.355555556;
constexpr double HALF_BAM32_PER_RADIAN = 341782637.7882162;

// floor(x + 0.5) within [lo, hi]: where says whether it fell below (-1),
// above (+1) or inside (0). NaN counts as inside with value 0.
struct rounded {
    std::int64_t value;
    int where;
};

template <class I>
rounded round_half_up(double x) {
    if (std::isnan(x)) return {0, 0};
    const double f = std::floor(x + 0.5);
    // Both bounds are exact doubles: -2^(n-1) and 2^(n-1).
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    constexpr double hi = -lo;
    if (f < lo) return {static_cast<std::int64_t>(std::numeric_limits<I>::min()), -1};
    if (f >= hi) return {static_cast<std::int64_t>(std::numeric_limits<I>::max()), 1};
    return {static_cast<std::int64_t>(f), 0};
}

// Shared by the degree and radian forms.
bam32 circle_to_bam32(double x, double circle, double half_units) {
    if (!std::isfinite(x)) return 0;
    double r = std::fmod(x, circle);
    if (r < 0) r += circle;
    // r * half_units is at most 2^31; doubled, a full circle wraps to 0.
    const auto half = static_cast<std::uint64_t>(std::floor(r * half_units + 0.5));
    return static_cast<bam32>(half * 2);
}

// A field of type F filled from an intermediate integer of type I: the
// intermediate's low bits when in range, else F's limit on that side.
template <class F, class I>
F store_rounded(F* field, double x) {
    const rounded r = round_half_up<I>(x);
    F v;
    if (r.where < 0) v = std::numeric_limits<F>::min();
    else if (r.where > 0) v = std::numeric_limits<F>::max();
    else v = static_cast<F>(r.value);  // modular since C++20
    *field = v;
    return v;
}

}  // namespace

// ---- conversions ------------------------------------------------------------------

double bam16_to_deg(bam16 code) { return code * 360.0 / 65536.0; }
double bam32_to_deg(bam32 code) { return code * 360.0 / 4294967296.0; }

double bam16_to_deg_signed(bam16 code) {
    const double d = bam16_to_deg(code);
    return d > 180.0 ? d - 360.0 : d;
}
double bam32_to_deg_signed(bam32 code) {
    const double d = bam32_to_deg(code);
    return d > 180.0 ? d - 360.0 : d;
}

double bam16_to_deg_elev(bam16 code) {
    const double d = bam16_to_deg(code);
    return d > 270.0 ? d - 360.0 : d;
}
double bam32_to_deg_elev(bam32 code) {
    const double d = bam32_to_deg(code);
    return d > 270.0 ? d - 360.0 : d;
}

double bam16_to_rad(bam16 code) { return static_cast<std::int16_t>(code) / BAM16_PER_RADIAN; }
double bam32_to_rad(bam32 code) { return static_cast<std::int32_t>(code) / BAM32_PER_RADIAN; }

std::int32_t deg_to_bam16(double degrees) {
    return static_cast<std::int32_t>(round_half_up<std::int32_t>(degrees * BAM16_PER_DEGREE).value);
}
std::int32_t rad_to_bam16(double radians) {
    return static_cast<std::int32_t>(round_half_up<std::int32_t>(radians * BAM16_PER_RADIAN).value);
}

bam32 deg_to_bam32(double degrees) { return circle_to_bam32(degrees, 360.0, HALF_BAM32_PER_DEGREE); }
bam32 rad_to_bam32(double radians) { return circle_to_bam32(radians, TWO_PI, HALF_BAM32_PER_RADIAN); }

std::int32_t bcd_to_bam16(std::uint16_t bcd) {
    const int hundreds = (bcd >> 12) & 0x3;
    const int tens = (bcd >> 8) & 0xF;
    const int units = (bcd >> 4) & 0xF;
    const int tenths = bcd & 0xF;
    const double degrees = 100 * hundreds + 10 * tens + units + 0.1 * tenths;
    return static_cast<std::int32_t>(std::floor(degrees * BAM16_PER_DEGREE + 0.5));
}

// ---- circle arithmetic --------------------------------------------------------------

bam16 bam16_mid_signed(bam16 a, bam16 b) {
    const auto half = static_cast<std::int16_t>(static_cast<std::int16_t>(b - a) >> 1);
    return static_cast<bam16>(a + half);
}

bam16 bam16_mid_forward(bam16 a, bam16 b) { return static_cast<bam16>(a + static_cast<bam16>(b - a) / 2); }

bool bam16_between(bam16 a, bam16 b, bam16 c) {
    return static_cast<bam16>(b - a) <= static_cast<bam16>(c - a);
}

namespace {
int outside_side(bam16 a, bam16 b, bam16 c) {
    return static_cast<bam16>(b - c) < static_cast<bam16>(a - b) ? 1 : -1;
}
}  // namespace

int bam16_sector_side_open(bam16 a, bam16 b, bam16 c) {
    const bam16 ab = static_cast<bam16>(b - a);
    if (ab > 0 && ab < static_cast<bam16>(c - a)) return 0;
    return outside_side(a, b, c);
}

int bam16_sector_side(bam16 a, bam16 b, bam16 c) {
    if (bam16_between(a, b, c)) return 0;
    return outside_side(a, b, c);
}

// ---- rounded stores --------------------------------------------------------------------

std::uint32_t store_double_u32(std::uint32_t* field, double x) {
    return store_rounded<std::uint32_t, std::int64_t>(field, x);
}
std::uint16_t store_double_u16(std::uint16_t* field, double x) {
    return store_rounded<std::uint16_t, std::int32_t>(field, x);
}
std::uint8_t store_double_u8(std::uint8_t* field, double x) {
    return store_rounded<std::uint8_t, std::int32_t>(field, x);
}
std::int32_t store_double_i32(std::int32_t* field, double x) {
    return store_rounded<std::int32_t, std::int32_t>(field, x);
}
std::int16_t store_double_i16(std::int16_t* field, double x) {
    return store_rounded<std::int16_t, std::int32_t>(field, x);
}
std::int8_t store_double_i8(std::int8_t* field, double x) {
    return store_rounded<std::int8_t, std::int32_t>(field, x);
}

std::uint8_t store_double_bool(std::uint8_t* field, double x) {
    const std::uint8_t v = x == 0.0 ? 0 : 1;
    *field = v;
    return v;
}

double store_double_f64(double* field, double x) {
    *field = x;
    return x;
}

// IEEE single precision has infinities, so every double converts: one
// beyond the float range becomes the infinity of its sign.
static_assert(std::numeric_limits<float>::is_iec559);
float store_double_f32(float* field, double x) {
    const float v = static_cast<float>(x);
    *field = v;
    return v;
}

// ---- keyword lookup ----------------------------------------------------------------------

int keyword_lookup(const char* word, const char* const* texts, int count, std::uint16_t* ambiguous) {
    std::uint16_t amb = 0;
    int result = 0;
    if (count < 1 || !texts) {
        if (ambiguous) *ambiguous = 0;
        return 0;
    }
    const char* w = word ? word : "";
    std::size_t length = std::strlen(w);
    if (length > KEYWORD_MAX) length = KEYWORD_MAX;
    if (length == 0) {
        if (ambiguous) *ambiguous = count != 1 ? 1 : 0;
        return 1;
    }
    int matches = 0;
    bool exact = false;
    for (int i = 0; i < count; ++i) {
        const char* text = texts[i] ? texts[i] : "";
        std::size_t n = std::strlen(text);
        if (n > length) n = length;
        if (std::strncmp(w, text, n) != 0) continue;
        ++matches;
        if (result == 0) result = i + 1;
        if (std::strncmp(text, w, KEYWORD_MAX) == 0) {
            exact = true;
            result = i + 1;
        }
    }
    if (matches >= 2 && !exact) amb = 1;
    if (ambiguous) *ambiguous = amb;
    return result;
}
