// The data-type catalogue (width, partner, conversion rule, linear
// coefficients) and the code/value conversions.
//
// Read-only constexpr tables, built at compile time; no state, no lock.
// These conversions run once per range bin, millions of times a volume:
// 8-bit codes decode through a 256-entry table per rule, 16-bit codes by a
// few arithmetic steps, and every float-to-integer step is done on a value
// already clamped into range (or caught as NaN), so it is always defined.
#include "services/data_types.h"

#include <array>
#include <bit>
#include <cmath>
#include <type_traits>

#include "services/hclass.h"

namespace {

// Conversion rules. The rules of the 8-bit types come first, so that their
// decode tables can be indexed by the rule itself.
enum rule : std::uint8_t {
    R_A,
    R_V,
    R_W,
    R_D,
    R_K,
    R_P8,
    R_VC,
    R_Q8,
    R_L,
    R_N,  // used by both widths
    R_H,
    R_S,
    R_AL8,
    R_NONE,
    R_B,  // 16-bit rules from here on
    R_W2,
    R_RR,
    R_Q16,
    R_P16,
    R_F,
    R_M,
    R_I3,
    R_RA,
    R_I2,
    R_T10,
    R_TM,
    R_VIR,
    R_AL16,
};
constexpr int k_rules8 = R_NONE + 1;

constexpr int k_no_partner = -1;

struct type_row {
    data_type number;
    std::uint8_t bits;
    int partner;
    rule conversion;
};

// One row per data type, in number order.
constexpr type_row k_types[] = {
    {DB_XHDR, 8, k_no_partner, R_NONE},    // "Xhdr"
    {DB_DBT, 8, DB_DBT2, R_A},             // "dBT"
    {DB_DBZ, 8, DB_DBZ2, R_A},             // "dBZ"
    {DB_V, 8, DB_V2, R_V},                 // "V"
    {DB_W, 8, DB_W2, R_W},                 // "W"
    {DB_ZDR, 8, DB_ZDR2, R_D},             // "ZDR"
    {DB_ORAIN, 8, k_no_partner, R_NONE},   // "ORain"
    {DB_DBZC, 8, DB_DBZC2, R_A},           // "dBZc"
    {DB_DBT2, 16, DB_DBT, R_B},            // "dBT2"
    {DB_DBZ2, 16, DB_DBZ, R_B},            // "dBZ2"
    {DB_V2, 16, DB_V, R_B},                // "V2"
    {DB_W2, 16, DB_W, R_W2},               // "W2"
    {DB_ZDR2, 16, DB_ZDR, R_B},            // "ZDR2"
    {DB_R, 16, k_no_partner, R_RR},        // "R"
    {DB_KDP, 8, DB_KDP2, R_K},             // "Kdp"
    {DB_KDP2, 16, DB_KDP, R_B},            // "Kdp2"
    {DB_PHIDP, 8, DB_PHIDP2, R_P8},        // "PhiDP"
    {DB_VC, 8, DB_VC2, R_VC},              // "Vc"
    {DB_SQI, 8, DB_SQI2, R_Q8},            // "SQI"
    {DB_RHOHV, 8, DB_RHOHV2, R_Q8},        // "RhoHV"
    {DB_RHOHV2, 16, DB_RHOHV, R_Q16},      // "RhoHV2"
    {DB_DBZC2, 16, DB_DBZC, R_B},          // "dBZc2"
    {DB_VC2, 16, DB_VC, R_B},              // "Vc2"
    {DB_SQI2, 16, DB_SQI, R_Q16},          // "SQI2"
    {DB_PHIDP2, 16, DB_PHIDP, R_P16},      // "PhiDP2"
    {DB_LDRH, 8, DB_LDRH2, R_L},           // "LDRH"
    {DB_LDRH2, 16, DB_LDRH, R_B},          // "LDRH2"
    {DB_LDRV, 8, DB_LDRV2, R_L},           // "LDRV"
    {DB_LDRV2, 16, DB_LDRV, R_B},          // "LDRV2"
    {DB_FLAGS, 8, DB_FLAGS2, R_N},         // "Flags"
    {DB_FLAGS2, 16, DB_FLAGS, R_N},        // "Flags2"
    {DB_FLOAT, 16, k_no_partner, R_F},     // "Float"
    {DB_HEIGHT, 8, k_no_partner, R_H},     // "Height"
    {DB_VIL, 16, k_no_partner, R_M},       // "VIL"
    {DB_NULL, 8, k_no_partner, R_NONE},    // "Null"
    {DB_SHEAR, 8, k_no_partner, R_S},      // "Shear"
    {DB_DIVERG, 16, k_no_partner, R_I3},   // "Diverg"
    {DB_RAIN, 16, k_no_partner, R_RA},     // "Rain"
    {DB_USER, 8, DB_USER2, R_N},           // "User"
    {DB_OTHER, 8, k_no_partner, R_N},      // "Other"
    {DB_DEFORM, 16, k_no_partner, R_I3},   // "Deform"
    {DB_VERT_V, 16, k_no_partner, R_I2},   // "Vert_V"
    {DB_SPEED, 16, k_no_partner, R_I2},    // "Speed"
    {DB_DIRECT, 16, k_no_partner, R_T10},  // "Direct"
    {DB_AXIS, 16, k_no_partner, R_T10},    // "Axis"
    {DB_TIME, 16, k_no_partner, R_TM},     // "Time"
    {DB_RHOH, 8, DB_RHOH2, R_Q8},          // "RhoH"
    {DB_RHOH2, 16, DB_RHOH, R_Q16},        // "RhoH2"
    {DB_RHOV, 8, DB_RHOV2, R_Q8},          // "RhoV"
    {DB_RHOV2, 16, DB_RHOV, R_Q16},        // "RhoV2"
    {DB_PHIH, 8, DB_PHIH2, R_P8},          // "PhiH"
    {DB_PHIH2, 16, DB_PHIH, R_P16},        // "PhiH2"
    {DB_PHIV, 8, DB_PHIV2, R_P8},          // "PhiV"
    {DB_PHIV2, 16, DB_PHIV, R_P16},        // "PhiV2"
    {DB_USER2, 16, DB_USER, R_N},          // "User2"
    {DB_HCLASS, 8, DB_HCLASS2, R_N},       // "HClass"
    {DB_HCLASS2, 16, DB_HCLASS, R_N},      // "HCl2"
    {DB_ZDRC, 8, DB_ZDRC2, R_D},           // "ZDRc"
    {DB_ZDRC2, 16, DB_ZDRC, R_B},          // "ZDRc2"
    {DB_TEMP, 16, k_no_partner, R_B},      // "Temp"
    {DB_VIR, 16, k_no_partner, R_VIR},     // "VIR"
    {DB_DBTV, 8, DB_DBTV2, R_A},           // "dBTv"
    {DB_DBTV2, 16, DB_DBTV, R_B},          // "dBTv2"
    {DB_DBZV, 8, DB_DBZV2, R_A},           // "dBZv"
    {DB_DBZV2, 16, DB_DBZV, R_B},          // "dBZv2"
    {DB_SNR, 8, DB_SNR2, R_A},             // "SNR"
    {DB_SNR2, 16, DB_SNR, R_B},            // "SNR2"
    {DB_ALBEDO, 8, DB_ALBEDO2, R_AL8},     // "Albedo"
    {DB_ALBEDO2, 16, DB_ALBEDO, R_AL16},   // "Alb2"
    {DB_VILDEN, 16, k_no_partner, R_M},    // "VILDen"
    {DB_TURB, 16, k_no_partner, R_M},      // "Turb"
    {DB_DBTE, 8, DB_DBTE2, R_A},           // "dBTe"
    {DB_DBTE2, 16, DB_DBTE, R_B},          // "dBTe2"
    {DB_DBZE, 8, DB_DBZE2, R_A},           // "dBZe"
    {DB_DBZE2, 16, DB_DBZE, R_B},          // "dBZe2"
    {DB_PMI, 8, DB_PMI2, R_Q8},            // "PMI"
    {DB_PMI2, 16, DB_PMI, R_Q16},          // "PMI2"
    {DB_LOG, 8, DB_LOG2, R_A},             // "LOG"
    {DB_LOG2, 16, DB_LOG, R_B},            // "LOG2"
    {DB_CSR, 8, DB_CSR2, R_A},             // "CSR"
    {DB_CSR2, 16, DB_CSR, R_B},            // "CSR2"
    {DB_XCOR, 8, DB_XCOR2, R_Q8},          // "XCOR"
    {DB_XCOR2, 16, DB_XCOR, R_Q16},        // "XCOR2"
    {DB_AH, 8, DB_AH2, R_A},               // "Ah"
    {DB_AH2, 16, DB_AH, R_B},              // "Ah2"
    {DB_AV, 8, DB_AV2, R_A},               // "Av"
    {DB_AV2, 16, DB_AV, R_B},              // "Av2"
    {DB_AZDR, 8, DB_AZDR2, R_A},           // "Azdr"
    {DB_AZDR2, 16, DB_AZDR, R_B},          // "Azdr2"
};
static_assert(std::size(k_types) == DATA_TYPE_COUNT, "89 data types");

constexpr bool types_are_sound() {
    for (std::size_t i = 0; i < std::size(k_types); ++i) {
        const type_row& t = k_types[i];
        if (t.number != i || (t.bits != 8 && t.bits != 16)) return false;
        // An 8-bit type must have a rule with a decode table.
        if (t.bits == 8 && t.conversion >= k_rules8) return false;
        if (t.bits == 16 && t.conversion < k_rules8 && t.conversion != R_N) return false;
        if (t.partner != k_no_partner) {
            const type_row& q = k_types[t.partner];
            if (q.partner != static_cast<int>(i) || q.bits == t.bits) return false;
        }
    }
    return true;
}
static_assert(types_are_sound(), "numbers in order, partners mutual and of the other width");

// ---- linear coefficients ----------------------------------------------------------
// One row per row of the coefficient table: a whole rule, or listed types.
// Types 3, 4, 14 and 60 also depend on the parameters or unit flags; their
// rows hold the values without parameters (and without flags), and
// type_scale/type_offset compute the rest.
constexpr data_type k_end = 0xFFFFFFFF;
struct coefficient_row {
    int of_rule;  // -1: the listed types only
    data_type types[3];
    double slope;
    double intercept;
};

constexpr coefficient_row k_coefficients[] = {
    {R_A, {k_end}, 0.5, -32},
    {-1, {DB_V, k_end}, 1.0, 1.0},
    {-1, {DB_W, k_end}, 1.0, 0},
    {-1, {DB_ZDR, DB_ZDRC, k_end}, 0.0625, -8},
    {R_B, {DB_VERT_V, DB_SPEED, k_end}, 0.01, -327.68},
    {-1, {DB_W2, k_end}, 0.01, 0},
    {-1, {DB_R, k_end}, 0.000244140625, -0.0001},
    {-1, {DB_FLOAT, DB_RAIN, k_end}, 0.000244140625, 0},
    {-1, {DB_KDP, k_end}, 0.072811999417504, -150},
    {R_P8, {k_end}, 0.7086614173228346, -0.7086614173228346},
    {-1, {DB_VC, k_end}, 0.5905511811023622, -75.59055118110236},
    {R_Q8, {k_end}, 0.00278391, 0},
    {R_Q16, {k_end}, 1.525948758640685e-5, -1.525948758640685e-5},
    {R_P16, {k_end}, 0.005493331705679495, -0.005493331705679495},
    {-1, {DB_LDRH, DB_LDRV, k_end}, 0.2, -45.2},
    {-1, {DB_SHEAR, k_end}, 0.2, -25.6},
    {-1, {DB_HEIGHT, k_end}, 0.1, -0.1},
    {-1, {DB_DIRECT, DB_AXIS, k_end}, 0.1, 0},
    {-1, {DB_VIL, DB_VILDEN, k_end}, 0.001, -0.001},
    {-1, {DB_TURB, DB_DEFORM, k_end}, 0.001, 0},
    {-1, {DB_DIVERG, k_end}, 0.001, -32.768},
    {-1, {DB_TIME, k_end}, 0.016666666666666666, -546.1333333333333},
    {-1, {DB_VIR, k_end}, 0.01, -327.68},
    {-1, {DB_ALBEDO, k_end}, 0.3952569169960474, -0.3952569169960474},
    {-1, {DB_ALBEDO2, k_end}, 0.0015259487586406848, -0.0015259487586406848},
};

struct coefficients {
    double slope = 1.0;  // all others: 1.0 and 0
    double intercept = 0;
    int rows = 0;        // rows that named this type, for the check below
};

constexpr std::array<coefficients, DATA_TYPE_COUNT> expand_coefficients() {
    std::array<coefficients, DATA_TYPE_COUNT> out{};
    for (const coefficient_row& r : k_coefficients) {
        auto take = [&](data_type t) {
            out[t].slope = r.slope;
            out[t].intercept = r.intercept;
            ++out[t].rows;
        };
        if (r.of_rule >= 0)
            for (const type_row& t : k_types)
                if (t.conversion == r.of_rule) take(t.number);
        for (data_type t : r.types) {
            if (t == k_end) break;
            take(t);
        }
    }
    return out;
}
constexpr std::array<coefficients, DATA_TYPE_COUNT> k_type_coefficients = expand_coefficients();

constexpr bool coefficients_are_sound() {
    for (const coefficients& c : k_type_coefficients)
        if (c.rows > 1) return false;
    return true;
}
static_assert(coefficients_are_sound(), "no type is named by two coefficient rows");

// ---- log packing -------------------------------------------------------------------

constexpr std::uint32_t unpack_log(std::uint16_t code) {
    if (code == 0xFFFF) return 0xFFFFFFFF;
    if (code < 4096) return code;
    return ((code & 0xFFFu) + 4096u) << ((code >> 12) - 1);
}

constexpr std::uint16_t pack_log(std::uint32_t v) {
    if (v < 4096) return static_cast<std::uint16_t>(v);
    if (v == 0xFFFFFFFF) return 0xFFFF;
    if (v > 0x7FFFFFF) return 0xFFFE;
    const unsigned e = static_cast<unsigned>(std::bit_width(v)) - 12;  // floor(log2 v) - 11, 1-15
    const auto code = static_cast<std::uint16_t>((e << 12) | ((v >> (e - 1)) & 0xFFF));
    // At the top exponent 0x7FFC000-0x7FFFFFF would come out as 0xFFFF,
    // the code of 0xFFFFFFFF alone; they take the next code down.
    return code == 0xFFFF ? 0xFFFE : code;
}

// Counts the encoders compute in 64 bits (they may reach 2^32).
constexpr std::uint16_t pack_log_wide(std::uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFE : pack_log(static_cast<std::uint32_t>(v));
}

// ---- constant-evaluable pow and sqrt ------------------------------------------------
// The 8-bit decode tables are built at compile time, where the library's
// pow and sqrt are not usable by every compiler. These work in
// double-double arithmetic (about 100 bits) and round once at the end, so
// they give the correctly rounded result, which is what the library gives
// for these arguments (the tests compare every table entry with pow and
// sqrt at run time).

struct dd {
    double hi, lo;
};

constexpr dd two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

constexpr dd quick_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr dd split(double a) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

constexpr dd two_prod(double a, double b) {
    const double p = a * b;
    const dd x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr dd dd_add(dd a, dd b) {
    const dd s = two_sum(a.hi, b.hi);
    const dd t = two_sum(a.lo, b.lo);
    dd r = quick_two_sum(s.hi, s.lo + t.hi);
    return quick_two_sum(r.hi, r.lo + t.lo);
}

constexpr dd dd_mul(dd a, dd b) {
    const dd p = two_prod(a.hi, b.hi);
    return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr dd dd_div(dd a, double b) {
    const double q1 = a.hi / b;
    const dd r = dd_add(a, dd_mul({-q1, 0}, {b, 0}));
    const double q2 = r.hi / b;
    const dd r2 = dd_add(r, dd_mul({-q2, 0}, {b, 0}));
    return dd_add(two_sum(q1, q2), {r2.hi / b, 0});
}

// e^z for |z| below about 700.
constexpr dd dd_exp(dd z) {
    constexpr dd ln2 = {0.6931471805599453, 2.3190468138462996e-17};
    const double kf = z.hi / ln2.hi;
    const long k = static_cast<long>(kf < 0 ? kf - 0.5 : kf + 0.5);
    dd r = dd_add(z, dd_mul({-static_cast<double>(k), 0}, ln2));  // |r| <= ln2 / 2
    r = {r.hi / 32, r.lo / 32};                                        // exact
    // e^r - 1 by its series (Horner form), then squared five times.
    dd e = {0, 0};
    for (int n = 20; n >= 1; --n) e = dd_div(dd_mul(r, dd_add({1, 0}, e)), n);
    for (int i = 0; i < 5; ++i) e = dd_add(dd_mul(e, {2, 0}), dd_mul(e, e));
    dd result = dd_add({1, 0}, e);
    double scale = 1;
    for (long i = 0; i < (k < 0 ? -k : k); ++i) scale *= 2;
    if (k < 0) return {result.hi / scale, result.lo / scale};
    return {result.hi * scale, result.lo * scale};
}

// 600^y, rounded once.
constexpr double pow600(double y) {
    constexpr dd ln600 = {6.396929655216146, 5.3437763424576075e-17};
    const dd r = dd_exp(dd_mul(ln600, {y, 0}));
    return r.hi + r.lo;
}

// sqrt(x) for finite x >= 0, rounded once.
constexpr double sqrt_rounded(double x) {
    if (x <= 0) return 0;
    double y = x < 1 ? 1 : x;
    for (int i = 0; i < 200; ++i) {
        const double next = (y + x / y) / 2;
        if (next == y) break;
        y = next;
    }
    // One Newton step in double-double: y + (x - y^2) / 2y.
    const dd square = two_prod(y, y);
    const dd rest = dd_add({x, 0}, {-square.hi, -square.lo});
    const dd r = quick_two_sum(y, rest.hi / (2 * y));
    return r.hi + r.lo;
}

constexpr double power(double base, double y) {
    if (std::is_constant_evaluated()) return pow600(y);  // the only base used
    return std::pow(base, y);
}

constexpr double root(double x) {
    if (std::is_constant_evaluated()) return sqrt_rounded(x);
    return std::sqrt(x);
}

// ---- decoding ----------------------------------------------------------------------

constexpr bool rule_uses_params(rule r) {
    return r == R_V || r == R_W || r == R_K || r == R_H || r == R_RR || r == R_RA || r == R_VIR;
}

// The value of code n under rule r, up to the parameter step of
// with_params: V leaves (n - 128), W leaves n, K leaves the value times the
// wavelength, H, VIR, RR and RA leave the metric value. constexpr so that
// the 8-bit decode tables are this very function.
constexpr double base_value(rule r, unsigned n) {
    const double d = n;
    switch (r) {
        case R_A: return d * 0.5 - 32;
        case R_B: return (d - 32768) / 100;
        case R_V: return d - 128;
        case R_W: return d;
        case R_D: return (d - 128) / 16;
        case R_W2: return d / 100;
        case R_RR:
            if (n == 65535) return 429496.7294;
            return (static_cast<double>(unpack_log(static_cast<std::uint16_t>(n))) - 1) / 10000;
        case R_K:
            if (n < 128) return -0.25 * power(600.0, (127 - d) / 126);
            if (n == 128) return 0;
            return 0.25 * power(600.0, (d - 129) / 126);
        case R_P8: return (d - 1) * 180 / 254;
        case R_VC: return (d - 128) * 0.5905511811023622;
        case R_Q8: return n == 0 ? 0 : root((d - 1) / 253);
        case R_Q16: return n == 0 ? 0 : (d - 1) / 65533;
        case R_P16: return (d - 1) * 360 / 65534;
        case R_L: return d / 5 - 45.2;
        case R_N: return d;
        case R_F:
        case R_RA:
            if (n == 65535) return 4294967.295;
            return static_cast<double>(unpack_log(static_cast<std::uint16_t>(n))) / 1000;
        case R_H: return d / 10 - 0.1;
        case R_M: return (d - 1) / 1000;
        case R_S: return d / 5 - 25.6;
        case R_I3: return static_cast<std::int16_t>(n) / 1000.0;
        case R_I2: return static_cast<std::int16_t>(n) / 100.0;
        case R_T10: return d / 10;
        case R_TM: return (d - 32768) / 60;
        case R_VIR: return (d - 32768) / 100;
        case R_AL8: return n == 0 ? 0 : (d - 1) * 100 / 253;
        case R_AL16: return n == 0 ? 0 : (d - 1) * 100 / 65533;
        case R_NONE: return 0;
    }
    return 0;
}

// Built by the constant-evaluable pow and sqrt above; the table equals the
// run-time formula bit for bit (the tests compare every entry).
using decode_table = std::array<std::array<double, 256>, k_rules8>;
constexpr decode_table make_decode8() {
    decode_table t{};
    for (int r = 0; r < k_rules8; ++r)
        for (unsigned n = 0; n < 256; ++n) t[r][n] = base_value(static_cast<rule>(r), n);
    return t;
}
constexpr decode_table k_decode8 = make_decode8();

std::uint32_t flags_of(const convert_params* p) { return p ? p->unit_flags : 0; }

double with_params(rule r, double v, const convert_params* p) {
    switch (r) {
        case R_V: return p ? v * p->unfolded_nyquist / 127 : 0;
        case R_W: return p ? v * p->single_nyquist / 256 : 0;
        case R_K: return (!p || p->wavelength == 0) ? 0 : v / p->wavelength;
        case R_H:
        case R_VIR: return (flags_of(p) & UNITS_HEIGHT_FEET) ? v / 0.3048 : v;
        case R_RR:
        case R_RA: return (flags_of(p) & UNITS_ENGLISH_RAIN) ? v / 25.4 : v;
        default: return v;
    }
}

// ---- encoding ----------------------------------------------------------------------

// floor(y) for a finite |y| < 2^62, without a library call.
inline std::int64_t floor_int(double y) {
    auto t = static_cast<std::int64_t>(y);
    return static_cast<double>(t) > y ? t - 1 : t;
}

// near(clamp(y, lo, hi)). A NaN (from NaN or infinite parameters) gives 0,
// the no-data code, which is also what the 32-bit conversion of the x86
// hardware leaves in the low bits.
inline std::int64_t near_clamped(double y, double lo, double hi) {
    if (y != y) return 0;
    y = y < lo ? lo : (y > hi ? hi : y);
    return floor_int(y + 0.5);
}

// near(y) for y already known to lie in [0, 2^32].
inline std::uint64_t near_count(double y) { return static_cast<std::uint64_t>(floor_int(y + 0.5)); }

// x brought into [0, range) by the floating remainder.
inline double wrap_angle(double x, double range) {
    x = std::fmod(x, range);
    return x < 0 ? x + range : x;
}

std::uint32_t encode(rule r, int bits, const convert_params* p, double x) {
    const std::uint32_t flags = flags_of(p);
    switch (r) {
        case R_A: return near_clamped((x + 32) * 2, 0, 254);
        case R_B: return near_clamped(x * 100 + 32768, 0, 65534);
        case R_V:
            if (!p || p->unfolded_nyquist == 0) return 128;
            return near_clamped(x * 127 / p->unfolded_nyquist + 128, 1, 254);
        case R_W:
            if (!p || p->single_nyquist == 0) return 1;
            return near_clamped(x * 256 / p->single_nyquist, 1, 254);
        case R_D: return near_clamped(x * 16 + 128, 1, 254);
        case R_W2: return near_clamped(x * 100, 1, 65534);
        case R_RR: {
            double y = x * 10000;
            if (flags & UNITS_ENGLISH_RAIN) y *= 25.4;
            // near(y) + 1 reaches 2^32 at the top; in 64 bits it packs to
            // 0xFFFE instead of wrapping to the no-data code.
            std::uint64_t v = y < 0 ? 1 : (y > 4294967295.0 ? 0x80000000u : near_count(y) + 1);
            return pack_log_wide(v);
        }
        case R_K: {
            if (!p) return 128;
            const double y = x * p->wavelength;
            constexpr double c = 19.696949441558708;
            if (y > 0.2438) return near_clamped(129 + c * std::log(4 * y), 128, 254);
            if (y < -0.2438) return near_clamped(127 - c * std::log(-4 * y), 1, 128);
            return 128;
        }
        case R_P8: return near_clamped(wrap_angle(x, 180) * 254 / 180 + 1, 1, 254);
        case R_VC: return near_clamped(x * 1.6933333333333334 + 128, 1, 254);
        case R_Q8: {
            const double y = 253 * x * x;
            return y >= 253 ? 254 : static_cast<std::uint32_t>(near_count(y) + 1);
        }
        case R_Q16: {
            const double y = x * 65533;
            if (y < 0) return 1;
            if (y > 65533) return 65534;
            return static_cast<std::uint32_t>(near_count(y) + 1);
        }
        case R_P16: return near_clamped(wrap_angle(x, 360) * 65534 / 360 + 1, 1, 65534);
        case R_L: return near_clamped((x + 45.2) * 5, 1, 254);
        case R_N: return near_clamped(x, 1, bits == 16 ? 65534 : 254);
        case R_F:
        case R_RA: {
            double y = x * 1000;
            if (r == R_RA && (flags & UNITS_ENGLISH_RAIN)) y *= 25.4;
            // near(y) reaches 2^32 just below the cut: kept in 64 bits too.
            std::uint64_t v = y < 0 ? 0 : (y > 4294967296.0 ? 0x7FFFFFFFu : near_count(y));
            return pack_log_wide(v);
        }
        case R_H:
            if (flags & UNITS_HEIGHT_FEET) x *= 0.3048;
            return near_clamped((x + 0.1) * 10, 1, 253);
        case R_M: return near_clamped((x + 0.001) * 1000, 1, 65534);
        case R_S: return near_clamped((x + 25.6) * 5, 1, 254);
        case R_I3: return static_cast<std::uint32_t>(near_clamped(x * 1000, -32767, 32767)) & 0xFFFF;
        case R_I2: return static_cast<std::uint32_t>(near_clamped(x * 100, -32767, 32767)) & 0xFFFF;
        case R_T10: {
            const double y = x * 10;
            if (y < 0 || y > 3600) return 0;
            const auto v = static_cast<std::uint32_t>(near_count(y));
            return v == 3600 ? 0 : v;
        }
        case R_TM: return near_clamped(x * 60 + 32768, 1, 65534);
        case R_VIR:
            if (flags & UNITS_HEIGHT_FEET) x *= 0.3048;
            return near_clamped(x * 100 + 32768, 0, 65534);
        case R_AL8: return near_clamped(x * 2.53 + 1, 1, 254);
        case R_AL16: return near_clamped(x * 655.33 + 1, 1, 65534);
        case R_NONE: return 1;
    }
    return 1;
}

}  // namespace

// ---- codes and values ------------------------------------------------------------------

double raw_to_value(std::uint32_t code, data_type type, const convert_params* p) {
    if (type >= DATA_TYPE_COUNT) return 0;
    const type_row& t = k_types[type];
    const unsigned n = code & 0xFFFF;
    const double v = (t.bits == 8 && n < 256) ? k_decode8[t.conversion][n] : base_value(t.conversion, n);
    return rule_uses_params(t.conversion) ? with_params(t.conversion, v, p) : v;
}

void raw8_to_values(data_type type, const convert_params* p, const std::uint8_t* codes, std::size_t count,
                    double* values) {
    // The 256 values of the ray's type and parameters, then one look-up a
    // code; a ray shorter than the table decodes code by code.
    if (count < 256) {
        for (std::size_t i = 0; i < count; ++i) values[i] = raw_to_value(codes[i], type, p);
        return;
    }
    double table[256];
    for (unsigned n = 0; n < 256; ++n) table[n] = raw_to_value(n, type, p);
    // Four codes are loaded before their values are stored: a store may
    // alias the byte codes, which would otherwise be read again after it.
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint8_t a = codes[i], b = codes[i + 1], c = codes[i + 2], d = codes[i + 3];
        values[i] = table[a];
        values[i + 1] = table[b];
        values[i + 2] = table[c];
        values[i + 3] = table[d];
    }
    for (; i < count; ++i) values[i] = table[codes[i]];
}

std::uint32_t value_to_raw(data_type type, const convert_params* p, double value) {
    if (type >= DATA_TYPE_COUNT) return 1;
    const type_row& t = k_types[type];
    if (t.conversion == R_NONE) return 1;
    if (value != value) return 0;
    return encode(t.conversion, t.bits, p, value);
}

double type_scale(data_type type, const convert_params* p) {
    if (type >= DATA_TYPE_COUNT) return 1.0;
    switch (type) {
        case DB_V: return p ? p->unfolded_nyquist / 127 : 1.0;
        case DB_W: return p ? 0.00390625 * p->single_nyquist : 1.0;
        case DB_VIR: return (flags_of(p) & UNITS_HEIGHT_FEET) ? 0.03280839895013123 : 0.01;
        default: return k_type_coefficients[type].slope;
    }
}

double type_offset(data_type type, const convert_params* p) {
    if (type >= DATA_TYPE_COUNT) return 0;
    switch (type) {
        case DB_V: return p ? -1.0078740157480315 * p->unfolded_nyquist : 1.0;
        case DB_KDP: return (p && p->wavelength != 0) ? -150 / p->wavelength : -150;
        case DB_VIR: return (flags_of(p) & UNITS_HEIGHT_FEET) ? -1075.0656167979002 : -327.68;
        default: return k_type_coefficients[type].intercept;
    }
}

bool is_data_type(data_type type) {
    return type >= 1 && type < DATA_TYPE_COUNT && type != DB_ORAIN && type != DB_NULL;
}

int type_bits(data_type type) { return type < DATA_TYPE_COUNT ? k_types[type].bits : 8; }

std::int16_t type_max_code(data_type type) {
    if (type < DATA_TYPE_COUNT && k_types[type].bits == 16) return static_cast<std::int16_t>(-2);  // 0xFFFE
    return type == DB_HEIGHT ? 253 : 254;
}

double type_max_value(data_type type, const convert_params* p) {
    return raw_to_value(static_cast<std::uint16_t>(type_max_code(type)), type, p);
}

bool is_hclass_type(data_type type) { return type == DB_HCLASS || type == DB_HCLASS2; }

int type_partner(data_type type) { return type < DATA_TYPE_COUNT ? k_types[type].partner : -1; }

// ---- log packing -----------------------------------------------------------------------

std::uint16_t log_pack(std::uint32_t value) { return pack_log(value); }

void log_pack_array(const std::uint32_t* values, std::size_t count, std::uint16_t* codes) {
    for (std::size_t i = 0; i < count; ++i) codes[i] = pack_log(values[i]);
}

std::uint32_t log_unpack(std::uint16_t code) { return unpack_log(code); }

// ---- conversion parameters -------------------------------------------------------------

double nyquist_single(std::uint32_t prf, std::int32_t wavelength, std::uint16_t polarization) {
    // A quarter wavelength (hundredths of a cm) times the PRF, in m/s.
    double v = static_cast<double>(wavelength) * prf / 40000;
    return polarization == 2 ? v / 2 : v;
}

double nyquist_unfolded(std::uint32_t prf, std::uint16_t dual_prf_mode, std::int32_t wavelength,
                        std::uint16_t polarization) {
    double v = static_cast<double>(wavelength) * prf / 40000;
    if (dual_prf_mode >= 1 && dual_prf_mode <= 3) v *= dual_prf_mode + 1;  // 2:3, 3:4, 4:5
    return polarization == 2 ? v / 2 : v;
}

double prf_from_nyquist(std::uint16_t dual_prf_mode, std::int32_t wavelength, std::uint16_t polarization,
                        double nyquist) {
    double prf = nyquist * 40000 / wavelength;
    if (dual_prf_mode >= 1 && dual_prf_mode <= 3) prf /= dual_prf_mode + 1;
    return polarization == 2 ? prf * 2 : prf;
}

double dual_prf_second(std::int32_t prf, std::uint16_t dual_prf_mode) {
    switch (dual_prf_mode) {
        case 1: return prf * 2.0 / 3;
        case 2: return prf * 3.0 / 4;
        case 3: return prf * 4.0 / 5;
        default: return prf;
    }
}

int dual_prf_mode(double first_prf, double second_prf) {
    if (!(first_prf > 0) || !(second_prf > 0)) return 0;
    const double r = second_prf / first_prf;
    if (r > 0.9) return 0;
    if (r > 0.775) return 3;
    if (r > 0.708) return 2;
    return 1;
}

void init_convert_params_hc(convert_params* out, std::uint32_t prf, std::uint16_t dual_prf_mode,
                            std::int32_t wavelength, std::uint16_t polarization, std::uint32_t unit_flags,
                            const hclass_bitlist* hclass) {
    *out = convert_params{};
    out->unfolded_nyquist = nyquist_unfolded(prf, dual_prf_mode, wavelength, polarization);
    out->single_nyquist = nyquist_single(prf, wavelength, polarization);
    out->wavelength = wavelength / 100.0;
    out->unit_flags = unit_flags;
    hclass_bitlist_copy(out->hclass.entries, hclass ? hclass->entries : nullptr, HCLASS_FIELDS);
}

void init_convert_params(convert_params* out, std::uint32_t prf, std::uint16_t dual_prf_mode,
                         std::int32_t wavelength, std::uint16_t polarization, std::uint32_t unit_flags) {
    init_convert_params_hc(out, prf, dual_prf_mode, wavelength, polarization, unit_flags, nullptr);
}
