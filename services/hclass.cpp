// Ray code conversion between the two widths, value clamps, packed 16-bit
// floats and hydrometeor class sub-fields.
//
// The only state is the four float unpack tables (256 KiB each), made on
// first use by whichever thread gets there and published by an atomic
// pointer; they are never freed. Everything else is pure.
#include "services/hclass.h"

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// near() of an unbounded double: the floor of y + 0.5.
inline double near(double y) { return std::floor(y + 0.5); }

// An integer-valued double taken modulo 65536 (or 256), as the 32-bit
// integer store of the stored rays did. A non-finite value counts as 0,
// which is also what the x86 conversion leaves in the low bits.
inline std::uint32_t low_bits(double r, double modulus) {
    if (!std::isfinite(r)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::fmod(r, modulus)));
}

}  // namespace

// ---- code arrays ---------------------------------------------------------------------
// The rule and its parameters are chosen once per ray. An 8-bit ray goes
// through a table of its 256 results, a long 16-bit ray through one of all
// 65,536, each filled by the per-code rule itself, so the results are the
// per-code ones by construction; a table costs its size in per-code
// conversions, so shorter rays run the per-code rule directly.

namespace {

// What one ray's conversion needs, worked out once.
struct ray_rule {
    enum { width, velocity, other } kind;
    data_type type;
    data_type partner;
    double factor;  // width: the scale factor; velocity: s (8 to 16) or f (16 to 8)
    const convert_params* p;
};

ray_rule rule_8_to_16(data_type type, const convert_params* p) {
    if (type == DB_W) return {ray_rule::width, type, 0, p ? 100 * p->single_nyquist / 256 : 0, p};
    if (type == DB_V || type == DB_VC) return {ray_rule::velocity, type, 0, type_scale(type, p), p};
    return {ray_rule::other, type, static_cast<data_type>(type_partner(type)), 0, p};
}

inline std::uint16_t code_8_to_16(const ray_rule& r, std::uint8_t code) {
    if (code == 0) return 0;
    switch (r.kind) {
    case ray_rule::width: {
        const double v = near(code * r.factor);
        return v >= 0 ? static_cast<std::uint16_t>(v < 65534 ? v : 65534) : 0;  // NaN fails v >= 0
    }
    case ray_rule::velocity: {
        const std::uint32_t v = low_bits(near((code - 128) * 100 * r.factor), 65536);
        return static_cast<std::uint16_t>((v + 32768) & 0xFFFF);
    }
    case ray_rule::other: break;
    }
    return static_cast<std::uint16_t>(value_to_raw(r.partner, r.p, raw_to_value(code, r.type, r.p)));
}

ray_rule rule_16_to_8(data_type type, const convert_params* p) {
    if (type == DB_W2)
        return {ray_rule::width, type, 0, (p && p->single_nyquist != 0) ? 256 / (p->single_nyquist * 100) : 0, p};
    if (type == DB_V2 || type == DB_VC2)
        return {ray_rule::velocity, type, 0, 1 / (100 * type_scale(static_cast<data_type>(type_partner(type)), p)), p};
    return {ray_rule::other, type, static_cast<data_type>(type_partner(type)), 0, p};
}

inline std::uint8_t code_16_to_8(const ray_rule& r, std::uint16_t code) {
    if (code == 0) return 0;
    switch (r.kind) {
    case ray_rule::width: {
        const double v = near(code * r.factor);
        return v == 0 ? 1 : (v >= 1 && v <= 255 ? static_cast<std::uint8_t>(v) : 255);
    }
    case ray_rule::velocity: {
        const std::uint32_t v = (low_bits(near((code - 32768) * r.factor), 256) + 128) & 0xFF;
        return v == 0 ? 1 : static_cast<std::uint8_t>(v);
    }
    case ray_rule::other: break;
    }
    return static_cast<std::uint8_t>(value_to_raw(r.partner, r.p, raw_to_value(code, r.type, r.p)));
}

constexpr std::size_t k_table8_from = 256;        // codes in a ray worth a 256-entry table
constexpr std::size_t k_table16_from = 2 * 65536;  // and a 65,536-entry one

}  // namespace

void convert_8_to_16(data_type type, std::size_t count, const std::uint8_t* in, std::uint16_t* out,
                     const convert_params* p) {
    const ray_rule r = rule_8_to_16(type, p);
    if (count < k_table8_from) {
        for (std::size_t i = 0; i < count; ++i) out[i] = code_8_to_16(r, in[i]);
        return;
    }
    std::uint16_t table[256];
    for (unsigned c = 0; c < 256; ++c) table[c] = code_8_to_16(r, static_cast<std::uint8_t>(c));
    // Four codes are loaded before their results are stored: a store may
    // alias the byte codes, which would otherwise be read again after it.
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint8_t a = in[i], b = in[i + 1], c = in[i + 2], d = in[i + 3];
        out[i] = table[a];
        out[i + 1] = table[b];
        out[i + 2] = table[c];
        out[i + 3] = table[d];
    }
    for (; i < count; ++i) out[i] = table[in[i]];
}

void convert_16_to_8(data_type type, std::size_t count, const std::uint16_t* in, std::uint8_t* out,
                     const convert_params* p) {
    if (count % 2) out[count] = 0;  // whole 16-bit words
    const ray_rule r = rule_16_to_8(type, p);
    if (count >= k_table16_from) {
        // 64 KiB: on the heap, and without it the ray is converted code by code.
        if (std::uint8_t* table = new (std::nothrow) std::uint8_t[65536]) {
            for (unsigned c = 0; c < 65536; ++c) table[c] = code_16_to_8(r, static_cast<std::uint16_t>(c));
            std::size_t i = 0;
            for (; i + 4 <= count; i += 4) {  // loads before stores, as above
                const std::uint16_t a = in[i], b = in[i + 1], c = in[i + 2], d = in[i + 3];
                out[i] = table[a];
                out[i + 1] = table[b];
                out[i + 2] = table[c];
                out[i + 3] = table[d];
            }
            for (; i < count; ++i) out[i] = table[in[i]];
            delete[] table;
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = code_16_to_8(r, in[i]);
}

void convert_code_array(data_type type, std::size_t count, const void* in, void* out, const convert_params* p) {
    if (type_bits(type) == 8)
        convert_8_to_16(type, count, static_cast<const std::uint8_t*>(in), static_cast<std::uint16_t*>(out), p);
    else
        convert_16_to_8(type, count, static_cast<const std::uint16_t*>(in), static_cast<std::uint8_t*>(out), p);
}

// ---- value clamps ----------------------------------------------------------------------

namespace {

struct type_span {
    data_type first, last;
};
constexpr type_span k_end = {0xFFFFFFFF, 0};

struct clamp_row {
    type_span types[8];  // ended by k_end
    double lo, hi;       // type_clamp_value
    double step_lo, step_hi;
};

// One row per row of the clamp table.
constexpr clamp_row k_clamps[] = {
    {{{1, 2}, {7, 9}, {21, 21}, {60, 66}, {71, 74}, {77, 80}, {83, 88}, k_end}, -32, 96, 0.1, 50},
    {{{3, 3}, {10, 10}, k_end}, -327, 327, 0, 20},
    {{{41, 41}, k_end}, -327, 327, 0.1, 20},
    {{{4, 4}, {11, 11}, k_end}, 0, 100, 0.1, 20},
    {{{5, 5}, {12, 12}, k_end}, -8, 8, 0.1, 8},
    {{{13, 13}, k_end}, 0, 500, 0.1, 100},
    {{{59, 59}, k_end}, -273.15, 327, 0.1, 100},
    {{{18, 18}, {23, 23}, {75, 76}, {81, 82}, k_end}, 0, 1, 0.1, 1},
    {{{29, 29}, {38, 38}, {55, 55}, k_end}, 0, 255, 1, 128},
    {{{30, 30}, {54, 54}, k_end}, 0, 65535, 1, 128},
    {{{56, 56}, k_end}, 0, 65535, 1, 32768},
    {{{32, 32}, k_end}, 0, 25, 0.1, 10},
    {{{67, 68}, k_end}, 0, 60, 0.1, 10},
    {{{45, 45}, k_end}, 0, 60, 0.1, 60},
    {{{33, 33}, {69, 70}, k_end}, 0, 65, 0.1, 65},
    {{{35, 35}, k_end}, -25, 25, 0.1, 25},
    {{{36, 36}, k_end}, -32, 32, 0.1, 32},
    {{{40, 40}, k_end}, 0, 32, 0.1, 32},
    {{{37, 37}, k_end}, 0, 10000, 0.1, 10000},
};

struct type_clamp {
    int rows = 0;  // rows naming the type: 0 (returned unchanged) or 1
    double lo = 0, hi = 0, step_lo = 0, step_hi = 0;
};

constexpr std::array<type_clamp, DATA_TYPE_COUNT> expand_clamps() {
    std::array<type_clamp, DATA_TYPE_COUNT> out{};
    for (const clamp_row& r : k_clamps)
        for (const type_span& s : r.types) {
            if (s.first == k_end.first) break;
            for (data_type t = s.first; t <= s.last && t < DATA_TYPE_COUNT; ++t)
                out[t] = {out[t].rows + 1, r.lo, r.hi, r.step_lo, r.step_hi};
        }
    return out;
}
constexpr std::array<type_clamp, DATA_TYPE_COUNT> k_type_clamps = expand_clamps();

constexpr bool clamps_are_sound() {
    for (const type_clamp& c : k_type_clamps)
        if (c.rows > 1) return false;
    return true;
}
static_assert(clamps_are_sound(), "no type is named by two clamp rows");

inline double clamp_to(double v, double lo, double hi) { return v < lo ? lo : (v >= hi ? hi : v); }

}  // namespace

double type_clamp_value(std::uint32_t type, double value) {
    type &= 0xFFFF;
    if (type >= DATA_TYPE_COUNT || k_type_clamps[type].rows == 0) return value;
    return clamp_to(value, k_type_clamps[type].lo, k_type_clamps[type].hi);
}

double type_clamp_step(std::uint32_t type, double value) {
    type &= 0xFFFF;
    if (type >= DATA_TYPE_COUNT || k_type_clamps[type].rows == 0) return value;
    return clamp_to(value, k_type_clamps[type].step_lo, k_type_clamps[type].step_hi);
}

// ---- packed 16-bit floats --------------------------------------------------------------

namespace {

inline std::uint16_t swap_bytes(std::uint16_t w) { return static_cast<std::uint16_t>((w >> 8) | (w << 8)); }

// 2^k as a float, for the exponents both layouts use (-40 to -9).
inline float power_of_two(int k) { return std::bit_cast<float>(static_cast<std::uint32_t>(k + 127) << 23); }

// The significand of a normal float |v| rounded to `bits` bits by its
// first dropped bit (ties away from zero): q in [2^(bits-1), 2^bits) and
// |v| ~= q * 2^(e - bits + 1).
struct rounded {
    std::uint32_t q;
    int e;
    bool negative;
};
inline rounded round_significand(float v, int bits) {
    const auto w = std::bit_cast<std::uint32_t>(v);
    const int drop = 24 - bits;
    std::uint32_t q = ((w & 0x7FFFFF) | 0x800000) + (1u << (drop - 1));
    q >>= drop;
    int e = static_cast<int>((w >> 23) & 0xFF) - 127;
    if (q >> bits) {  // carried into the next power of two
        q >>= 1;
        ++e;
    }
    return {q, e, (w >> 31) != 0};
}

std::uint16_t pack_a(float v) {
    if (v != v) return 0;
    if (v >= 4.0f) return 0xF7FF;
    if (v <= -4.0f) return 0xF800;
    // (-2049, 2048) * 2^-24: the exponent-0 field, 12-bit two's complement.
    if (v > -0x1.002p-13f && v < 0x1p-13f) {
        double f = near(static_cast<double>(v) * 0x1p24);
        f = f < -2048 ? -2048 : (f > 2047 ? 2047 : f);
        return static_cast<std::uint16_t>(static_cast<int>(f) & 0xFFF);
    }
    const rounded r = round_significand(v, 12);  // q in [2048, 4095]
    if (!r.negative) {
        const int e = r.e + 14;
        if (e > 15) return 0xF7FF;  // rounded up to 4.0: the largest word, not a wrapped one
        return static_cast<std::uint16_t>((e << 12) | (r.q - 2048));
    }
    // Negative significands run from -4096 to -2049: a power of two is
    // -4096 at the next lower exponent.
    if (r.q == 2048) return static_cast<std::uint16_t>(((r.e + 13) << 12) | 0x800);
    return static_cast<std::uint16_t>(((r.e + 14) << 12) | 0x800 | (4096 - r.q));
}

std::uint16_t pack_b(float v) {
    if (v != v || v == 0) return 0;
    if (v >= 4.0f) return 0xFBFF;
    if (v <= -4.0f) return 0xFC00;
    if (std::fabs(v) < 0x1p-126f) return 0;  // subnormal: far below exponent 0
    const rounded r = round_significand(v, 11);  // q in [1024, 2047]
    if (!r.negative) {
        const int e = r.e + 30;
        if (e > 31) return 0xFBFF;
        if (e < 0) return 0;
        return static_cast<std::uint16_t>((e << 11) | (r.q - 1024));
    }
    const int e = r.q == 1024 ? r.e + 29 : r.e + 30;
    if (e < 0) return 0;
    return static_cast<std::uint16_t>((e << 11) | 0x400 | (r.q == 1024 ? 0 : 2048 - r.q));
}

float unpack_a(std::uint16_t n) {
    const int e = n >> 12;
    if (e == 0) {
        const int f = (n & 0x800) ? static_cast<int>(n & 0xFFF) - 4096 : n & 0xFFF;
        return static_cast<float>(f) * 0x1p-24f;
    }
    const int m = (n & 0x800) ? static_cast<int>(n & 0x7FF) - 4096 : 2048 + (n & 0x7FF);
    return static_cast<float>(m) * power_of_two(e - 25);
}

float unpack_b(std::uint16_t n) {
    if (n == 0) return 0.0f;
    const int e = n >> 11;
    const int m = (n & 0x400) ? static_cast<int>(n & 0x3FF) - 2048 : 1024 + (n & 0x3FF);
    return static_cast<float>(m) * power_of_two(e - 40);
}

inline float unpack_one(std::uint16_t w, unsigned flags) {
    if (flags & FLOAT16_SWAP) w = swap_bytes(w);
    return (flags & FLOAT16_LAYOUT_A) ? unpack_a(w) : unpack_b(w);
}

std::atomic<float*> g_unpack_tables[4];

// The table of flags & 3, or null when it cannot be allocated.
const float* unpack_table(unsigned flags) {
    flags &= 3;
    float* t = g_unpack_tables[flags].load(std::memory_order_acquire);
    if (t) return t;
    float* made = new (std::nothrow) float[65536];
    if (!made) return nullptr;
    for (std::uint32_t w = 0; w < 65536; ++w) made[w] = unpack_one(static_cast<std::uint16_t>(w), flags);
    if (g_unpack_tables[flags].compare_exchange_strong(t, made, std::memory_order_acq_rel)) return made;
    delete[] made;  // another thread's table won
    return t;
}

}  // namespace

std::uint16_t pack_float16(unsigned flags, float value) {
    const std::uint16_t w = (flags & FLOAT16_LAYOUT_A) ? pack_a(value) : pack_b(value);
    return (flags & FLOAT16_SWAP) ? swap_bytes(w) : w;
}

void pack_float16_array(std::uint16_t* out, const float* values, std::size_t count, unsigned flags) {
    for (std::size_t i = 0; i < count; ++i) out[i] = pack_float16(flags, values[i]);
}

void unpack_float16_array(float* out, const std::uint16_t* words, std::size_t count, unsigned flags) {
    for (std::size_t i = 0; i < count; ++i) out[i] = unpack_one(words[i], flags);
}

void unpack_float16_table(float* out, const std::uint16_t* words, std::size_t count, unsigned flags) {
    const float* t = unpack_table(flags);
    if (!t) {
        unpack_float16_array(out, words, count, flags);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = t[words[i]];
}

// ---- hydrometeor class sub-fields ------------------------------------------------------

namespace {

// Bits of a sub-field of the given width (shift and width come from files,
// so neither may reach the width of the integer).
inline std::uint32_t width_mask(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

int find_kind(const hclass_field* list, unsigned kind) {
    for (int i = 0; i < HCLASS_FIELDS && list[i].kind != HCLASS_END; ++i)
        if (list[i].kind == kind) return i;
    return HCLASS_NO_INDEX;
}

}  // namespace

void hclass_bitlist_copy(hclass_field* out, const hclass_field* list, int count) {
    if (count <= 0) return;
    if (list && list[0].width != 0) {
        std::memmove(out, list, static_cast<std::size_t>(count) * sizeof(hclass_field));
        return;
    }
    out[0] = {0, 0, 8, 0};  // one class in the whole low byte
    for (int i = 1; i < count; ++i) out[i] = {HCLASS_END, 0, 0, 0};
}

status_code hclass_bitlist_check(const hclass_field* list) {
    if (list[0].kind == HCLASS_END) return status_with_args(HCLASS_CORRUPT, 1, "Empty list");
    std::uint32_t used = 0;
    for (int i = 0; i < HCLASS_FIELDS && list[i].kind != HCLASS_END; ++i) {
        const unsigned shift = list[i].shift, width = list[i].width;
        if (width == 0) return status_with_args(HCLASS_CORRUPT, 1, "Zero length");
        if (shift + width > 16) return status_with_args(HCLASS_CORRUPT, 1, "Bits overflow");
        const std::uint32_t bits = width_mask(width) << shift;
        if (used & bits) return status_with_args(HCLASS_CORRUPT, 1, "Duplicate bits");
        used |= bits;
    }
    return STATUS_OK;
}

std::uint32_t hclass_pack_fields(const std::uint16_t fields[HCLASS_FIELDS], data_type type,
                                 const hclass_field* list) {
    if (!is_hclass_type(type)) return 1;
    // 64 bits: an unchecked list may shift a 16-bit field past bit 31.
    std::uint64_t code = 0;
    for (int i = 0; i < HCLASS_FIELDS; ++i) {
        if (list[i].kind == HCLASS_END) continue;  // all six are looked at
        const std::uint64_t v = fields[i] & width_mask(list[i].width);
        if (list[i].shift < 48)
            code |= v << list[i].shift;
        else if (v)
            code |= std::uint64_t{1} << 48;  // beyond any limit below
    }
    if (code == 0) return 1;
    const std::uint64_t max = type == DB_HCLASS ? 254 : 65534;
    return static_cast<std::uint32_t>(code > max ? max : code);
}

void hclass_unpack_fields(std::uint32_t code, std::uint16_t fields[HCLASS_FIELDS], const hclass_field* list) {
    for (int i = 0; i < HCLASS_FIELDS && list[i].kind != HCLASS_END; ++i) {
        const unsigned shift = list[i].shift;
        fields[i] = shift >= 32 ? 0 : static_cast<std::uint16_t>((code >> shift) & width_mask(list[i].width));
    }
}

status_code hclass_find_fields(int indices[2], std::uint32_t mode, const hclass_field* list) {
    indices[0] = indices[1] = 0;
    if (mode > 5) return HCLASS_BAD_MERGER;
    if (mode <= 3) {
        indices[0] = find_kind(list, mode);
    } else {
        indices[0] = find_kind(list, 0);
        indices[1] = find_kind(list, mode == 4 ? 1 : 2);
    }
    if (indices[0] == HCLASS_NO_INDEX || indices[1] == HCLASS_NO_INDEX) return HCLASS_NOT_FOUND;
    return STATUS_OK;
}

int hclass_field_value(const std::uint16_t fields[HCLASS_FIELDS], std::uint32_t mode, const int indices[2]) {
    auto field = [&](int i) -> int { return i >= 0 && i < HCLASS_FIELDS ? fields[i] : 0; };
    const int a = field(indices[0]);
    switch (mode) {
        case 0: return a;
        case 1: return a >= 1 && a <= 7 ? a + 6 : 0;
        case 2: return a == 1 ? 14 : (a == 2 ? 15 : 0);
        case 3: return a == 1 ? 1 : (a == 2 ? 16 : (a == 3 ? 17 : 0));
        case 4: {
            const int b = field(indices[1]);
            if (a == 1) return b == 1 ? 7 : (b == 2 ? 8 : 1);
            if (a == 2) return b >= 4 && b <= 7 ? b + 6 : 2;
            return a >= 3 && a <= 6 ? a : 0;
        }
        case 5: {
            const int b = field(indices[1]);
            if (a == 1) return 1;
            if (a == 2) return b == 1 ? 14 : (b == 2 ? 15 : 2);
            return a >= 3 && a <= 6 ? a : 0;
        }
        default: return 0;
    }
}

int hclass_display_value(const std::uint16_t fields[HCLASS_FIELDS], std::uint32_t mode, const hclass_field* list) {
    int indices[2];
    const status_code s = hclass_find_fields(indices, mode, list);
    if (s != STATUS_OK) {
        signal_message0(s);
        return 0;
    }
    return hclass_field_value(fields, mode, indices);
}
