// The signal-processor type helpers (see dsp_types.h).
//
// Floating-point inputs come from operators and files: NaN and values
// beyond the integer ranges are handled before any conversion to an
// integer, so no result is undefined.
#include "devices/dsp/dsp_types.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "services/byte_fields.h"
#include "services/hclass.h"

namespace {

// A null state reads as type 0, which the type tests and switches below treat as an unknown
// processor: DspMaxBins gives 2048, DspModeCount 0 and DspIsLaterType true.
constexpr std::uint32_t type_of(const DspState* s) { return s ? s->type : 0; }

// The width count clamped to 1..4 (a signed value in the state).
int width_count(const DspState* s) {
    // The cast matters: a count of -1 is stored as 0xFFFFFFFF and must clamp to 1, where an
    // unsigned comparison would clamp it to 4. A count of 0 also gives 1, so entry 0 is used even
    // when no width was set up.
    const auto n = static_cast<std::int32_t>(s->pulse_width_count);
    return n < 1 ? 1 : (n > 4 ? 4 : n);
}

// Unchecked: i must already be within 0..3, which the callers get from width_count.
std::int32_t width(const DspState* s, int i) { return static_cast<std::int32_t>(s->pulse_widths[i]); }

// floor(v + 0.5) as an integer within [lo, hi]; NaN gives nan_value.
std::int64_t round_half_up(double v, std::int64_t lo, std::int64_t hi, std::int64_t nan_value) {
    // NaN would fail both range tests below and reach the cast, so it leaves first.
    if (std::isnan(v)) return nan_value;
    const double r = std::floor(v + 0.5);
    // The limits are compared as doubles before the cast, so infinities and huge values saturate.
    // Halves go upward: 2.5 gives 3, -2.5 gives -2.
    if (r <= static_cast<double>(lo)) return lo;
    if (r >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(r);
}

using byte_fields::get;

// Shared by both directions of the PRF code, so that a code converts back to the rate it came from
// within rounding: 1000 Hz gives 6000, and 6000 gives 1000 Hz.
constexpr double k_sixth = 0.16666667;

// Optional ray-header fields in flag order: flag bit k has size k_ray_field_sizes[k].
constexpr std::uint32_t k_ray_field_sizes[] = {8, 2, 2, 2, 128, 2, 6, 2, 4, 2, 28};
constexpr int k_ray_fields = sizeof k_ray_field_sizes / sizeof k_ray_field_sizes[0];
// Ties the table to the eleven flag bits; an entry added or dropped shifts the offset of each
// later field in DspRayFieldOffset.
static_assert(k_ray_fields == 11);

// The tables of the four inputs alone.
constexpr std::uint16_t k_input_tables[4] = {0xAAAA, 0xCCCC, 0xF0F0, 0xFF00};

// One AND term of a threshold table. Bit r of a 16-bit table is the output for row r, where bit i
// of r is the state of input i; code 5 (inputs 0 and 2) is therefore true in rows 5, 7, 13 and 15,
// table 0xA0A0.
struct product_term {
    std::uint32_t code;  // bit i: input i
    std::uint16_t table;
};

// The 15 non-empty input subsets in the fixed order of the decomposition.
constexpr product_term k_terms[15] = {
    {1, 0xAAAA},  {2, 0xCCCC},  {4, 0xF0F0},  {8, 0xFF00},  {3, 0x8888},
    {5, 0xA0A0},  {6, 0xC0C0},  {9, 0xAA00},  {10, 0xCC00}, {12, 0xF000},
    {7, 0x8080},  {11, 0x8800}, {13, 0xA000}, {14, 0xC000}, {15, 0x8000},
};

// Code 3 gives 0xAAAA & 0xCCCC = 0x8888. Code 0 gives 0xFFFF, the AND of nothing, so callers have
// to exclude it.
constexpr std::uint16_t and_of_inputs(std::uint32_t code) {
    std::uint16_t t = 0xFFFF;
    for (int i = 0; i < 4; ++i)
        if (code & (1u << i)) t &= k_input_tables[i];
    return t;
}

// Runs at compile time, so a mistyped table or code in k_terms stops the build. It does not look
// for duplicates or check the order.
constexpr bool terms_agree() {
    for (const product_term& p : k_terms)
        if (p.code == 0 || p.code > 15 || and_of_inputs(p.code) != p.table) return false;
    return true;
}
static_assert(terms_agree(), "each term's table is the AND of its inputs");

std::uint32_t nibble(std::uint32_t word, int i) { return (word >> (4 * i)) & 0xF; }

}  // namespace

// ---- type and limits --------------------------------------------------------------

std::uint32_t DspGetType(const DspState* state) { return type_of(state); }
std::uint32_t DspStateSize() { return sizeof(DspState); }
// Unlike the type queries, this and DspGetDataMask read through the pointer directly and need a
// non-null state.
std::uint32_t DspGetInterface(const DspState* state) { return state->interface; }
dsp_data_mask DspGetDataMask(const DspState* state) { return state->data_mask; }
std::uint32_t DspIsType8or9(std::uint32_t type) { return type == 8 || type == 9; }
std::uint32_t DspIsType8or9(const DspState* state) { return DspIsType8or9(type_of(state)); }
std::uint32_t DspIsType5or6(std::uint32_t type) { return type == 5 || type == 6; }
std::uint32_t DspIsType5or6(const DspState* state) { return DspIsType5or6(type_of(state)); }
bool DspIsLaterType(const DspState* state) { return !DspIsType5or6(state); }
std::uint32_t DspMaxModeCode(const DspState* state) { return DspIsType8or9(state) ? 63 : 7; }

std::uint32_t DspMaxBins(const DspState* state) {
    switch (type_of(state)) {
    case 5: return 1024;
    case 6: return 2048;
    case 7: return 2048;
    case 8: return 3072;
    case 9: return 8168;
    default: return 2048;
    }
}

std::uint32_t DspModeCount(const DspState* state) {
    const std::uint32_t t = type_of(state);
    return t >= 5 && t <= 9 ? 11 : 0;
}

std::uint32_t DspConst7(const DspState*) { return 7; }
std::uint32_t DspConst8192(const DspState*) { return 8192; }
std::uint32_t DspMaxSamplesA(const DspState* state) { return DspIsType8or9(state) ? 1024 : 256; }
std::uint32_t DspMaxSamplesB(const DspState* state) { return DspIsType8or9(state) ? 1024 : 128; }

// Packs two option bits into 0..3: 0x4 contributes 1 and 0x8 contributes 2, so options 0xC give 3.
std::uint32_t DspTubeKind(const DspState* state) {
    const std::uint32_t bit2 = (state->options >> 2) & 1;
    if (state->options & 0x8) return bit2 ? 3 : 2;
    return bit2;
}

bool DspValueAllowed(const DspState* state, std::int32_t value) {
    switch (type_of(state)) {
    case 7: return value >= 0 && value <= 15;
    case 8:
    case 9: return value >= 0 && value <= 0x7FF;
    default: return value == 0 || value == 1;
    }
}

// Options are read for types above 7 alone, so a null state (type 0) safely takes the first branch
// and gives 15.
void DspMajorModeMask(const DspState* state, std::uint32_t* out) {
    const std::uint32_t t = type_of(state);
    if (t < 7) {
        *out = 15;
    } else if (t == 7) {
        *out = 55;
    } else {
        // Option bits 0x10..0x80 move to mask bits 0x1000..0x8000: options 0x50 give 0x5077.
        std::uint32_t m = 0x77;
        for (int i = 0; i < 4; ++i)
            if (state->options & (DSP_OPTION_USER_MODE_1 << i)) m |= 0x1000u << i;
        *out = m;
    }
}

// The 26th u16 counted as the first is: index 25.
std::uint32_t DspHeaderFlag11(const DspState* state, const std::uint16_t* record) {
    // Returns before touching the record, which must hold at least 26 u16 values for type 9 and
    // above.
    if (type_of(state) < 9) return 0;
    return (record[25] >> 11) & 1;
}

// An index outside 0..3 falls back to entry 0, and a spacing that is zero or negative as a signed
// value gives 1 km. The stored unit is a centimetre: 12500 gives 0.125 km.
float DspRangeSpacingKm(const DspState* state, int i) {
    if (i < 0 || i > 3) i = 0;
    const auto spacing = static_cast<std::int32_t>(state->range_mask_spacing[i]);
    if (spacing <= 0) return 1.0f;
    return static_cast<float>(spacing * 0.00001);
}

// Half the speed of light in km/s over the PRF is the unambiguous range; a type-dependent dead
// stretch, a cap and a 10 km margin then come off. At 1000 Hz x is 149.9, giving about 55.9 km for
// types 5 and 6 and 107.9 km for the others. A rate of zero or less leaves x at 0 and ends as 0
// km.
float DspMaxRangeKm(const DspState* state, float prf_hz) {
    const double x = prf_hz > 0 ? 149896.25 / prf_hz : 0.0;  // NaN fails the test too
    const double r = DspIsType5or6(state) ? std::fmin(x - 84, 992) - 10 : std::fmin(x - 32, 650) - 10;
    return r < 0 ? 0.0f : static_cast<float>(r);
}

float DspClockFactor(const DspState* state) {
    if (!DspIsType5or6(state)) return 0.13898541f;
    const auto clock = static_cast<std::int32_t>(state->aq_clock);
    // Keeps the division below from dividing by zero.
    if (clock == 0) return 1.0f;
    return static_cast<float>(1000000.0 / (clock * 0.5));
}

float DspSixth() { return 0.16666667f; }
float DspFiveSixths() { return 0.8333333f; }

// ---- codes --------------------------------------------------------------------------

std::int32_t DspPulseWidthCode(float us) {
    // Two scales share one 16-bit code: below 0.1 us a step is 0.00001 us, from 0.1 us on it is
    // 0.0001 us starting at 10000. So 0.05 gives 5000 and 1.0 gives 19000.
    const double w = us;
    // The limit keeps the largest code at 65535. Callers must test for -1 before narrowing to 16
    // bits, where it would turn into that valid code.
    if (std::isnan(w) || w >= 5.6535) return -1;
    if (w < 0) return 0;
    if (w < 0.1) return static_cast<std::int32_t>(std::floor(w * 100000 + 0.5));
    const auto code = 10000 + static_cast<std::int64_t>(std::floor((w - 0.1) * 10000 + 0.5));
    return static_cast<std::int32_t>(code & 0xFFFF);
}

// The inverse of DspPulseWidthCode, with the same change of scale at 10000: 9999 is 0.09999 us,
// 10000 is 0.1 us.
float DspPulseWidthFromCode(std::uint16_t code) {
    if (code <= 9999) return static_cast<float>(code * 0.00001);
    return static_cast<float>((code - 10000) * 0.0001 + 0.1);
}

int DspPulseWidthIndexUs(const DspState* state, float us) {
    // Microseconds become hundredths, 0.8 giving 80. NaN counts as 0 and therefore selects the
    // width nearest to zero.
    const std::int64_t h = round_half_up(static_cast<double>(us) * 100, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max(), 0);
    return DspPulseWidthIndex(state, static_cast<std::int32_t>(h));
}

int DspPulseWidthIndex(const DspState* state, std::int32_t hundredths) {
    const int n = width_count(state);
    int best = 0;
    // The subtraction is done in 64 bits because two 32-bit values can differ by more than an
    // int32 holds.
    std::int64_t best_distance = std::llabs(static_cast<std::int64_t>(width(state, 0)) - hundredths);
    for (int i = 1; i < n; ++i) {
        const std::int64_t d = std::llabs(static_cast<std::int64_t>(width(state, i)) - hundredths);
        // The strict comparison lets the lower index win a tie: with widths 50 and 100, a request
        // for 75 gives index 0.
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

float DspPulseWidthUs(const DspState* state, int i) {
    const int n = width_count(state);
    if (i < 0) i = 0;
    if (i >= n) i = n - 1;
    return static_cast<float>(width(state, i) * 0.01);
}

int DspPulseWidthCount(const DspState* state) { return width_count(state); }

std::int32_t DspPrfCodeF(float hz) {
    // Written as a negated test so that NaN is refused together with zero and negative rates.
    if (!(hz > 0)) return -1;
    // The code is the pulse period in sixths of a microsecond. Rates below about 91.6 Hz would
    // need more than 16 bits and saturate at 65535.
    return static_cast<std::int32_t>(round_half_up(1000000.0 / (hz * k_sixth), 1, 65535, -1));
}

std::int32_t DspPrfCode(const void*, std::uint16_t hz) {
    if (hz == 0) return -1;
    return DspPrfCodeF(static_cast<float>(hz));
}

float DspPrfFromCode(std::uint16_t code) {
    // Code 0 has no period to divide by and gives the same ceiling as very short periods: codes 1
    // to 91 also clamp to 65535 Hz.
    if (code == 0) return 65535.0f;
    const double prf = 1000000.0 / (code * k_sixth);
    return static_cast<float>(std::fmin(std::fmax(prf, 1.0), 65535.0));
}

// ---- versions -----------------------------------------------------------------------

int DspVersionCompare(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    // The minor parts are compared as whole numbers, not as decimal fractions: 8.10 is later than
    // 8.5, and 8.05 equals 8.5.
    if (a != c) return a > c ? 1 : -1;
    if (b != d) return b > d ? 1 : -1;
    return 0;
}

namespace {
// A decimal number up to the first non-digit, saturating; p moves past it.
std::int32_t read_number(const char*& p) {
    // Accumulation stops once v reaches the int32 maximum, so the 64-bit value cannot overflow
    // however long the text is. The remaining digits are still consumed, leaving p at the first
    // non-digit.
    std::int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < std::numeric_limits<std::int32_t>::max()) v = v * 10 + (*p - '0');
        ++p;
    }
    return v > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                         : static_cast<std::int32_t>(v);
}
}  // namespace

void DspVersionParse(const char* text, std::int32_t* major, std::int32_t* minor) {
    *major = 0;
    *minor = 0;
    // Both results are already 0 here, so null text reads as version 0.0. Text after the major
    // digits is skipped up to the dot: "8rc1.05" gives 8 and 5, while "v8.05" gives major 0, which
    // the link's greeting check lets pass.
    if (!text) return;
    const char* p = text;
    while (*p == '.') ++p;
    *major = read_number(p);
    // The rest of the major part, up to its '.'.
    while (*p && *p != '.') ++p;
    while (*p == '.') ++p;
    *minor = read_number(p);
}

int DspHeaderVersionCompare(const std::uint16_t* header, std::int32_t major, std::int32_t minor) {
    const std::uint16_t first = header[0];
    // The major number is split: the top four bits are its low part, and bits 9..11 land on bits
    // 4..6, giving 0..127. A first word of 0x8200 gives 8 + 16 = 24. The header must reach its
    // 52nd u16 for the minor part.
    const std::int32_t header_major = ((first >> 12) & 0xF) + ((first & 0x0E00) >> 5);
    const std::int32_t header_minor = (header[51] >> 4) & 0xF;  // the 52nd u16
    return DspVersionCompare(header_major, header_minor, major, minor);
}

// ---- ray headers --------------------------------------------------------------------

std::uint32_t DspRayFieldOffset(std::uint32_t bit, std::uint32_t flags) {
    // A bit of 0 runs the sum over all fields, which is how DspRayHeaderSize gets the total.
    int stop = k_ray_fields;
    if (bit != 0) {
        stop = -1;
        for (int k = 0; k < k_ray_fields; ++k)
            if (bit == (1u << k)) stop = k;
        // A value that is not one of the eleven single flags gives 0, the same result as the first
        // field, so 0 alone does not show a bad argument.
        if (stop < 0) return 0;
    }
    // Adds the sizes of the present fields ahead of the wanted one. With flags 0x13, field 0x10
    // starts at 8 + 2 = 10 and the header totals 138 bytes. Whether the wanted field itself is
    // present is not tested; callers check its flag.
    std::uint32_t offset = 0;
    for (int k = 0; k < stop; ++k)
        if (flags & (1u << k)) offset += k_ray_field_sizes[k];
    return offset;
}

std::uint32_t DspRayHeaderSize(std::uint32_t flags) { return DspRayFieldOffset(0, flags); }

// ---- processor header record --------------------------------------------------------

float DspHdrNoiseConst(const void* record) {
    switch (get<std::uint8_t>(record, 103) & 0xF) {
    case 1: return 6.0f;
    case 2: return 8.0f;
    default: return 4.5f;
    }
}

// Reading: the correction of a zero flag applies to every type.
float DspHdrNoise(std::uint32_t type, std::uint32_t flag, const void* record) {
    // For types 7 to 9 the raw value is offset, scaled by the signed fraction at byte 62 and
    // raised by the noise constant: raw 16384 with a fraction of 16384 and constant 4.5 gives 512
    // * 0.25 + 4.5 = 132.5. Other types take raw / 64.
    const double raw = get<std::uint16_t>(record, 10);
    double noise;
    if (type >= 7 && type <= 9)
        noise = (raw * 0.25 - 3584) * (get<std::int16_t>(record, 62) / 65536.0) + DspHdrNoiseConst(record);
    else
        noise = raw * 0.015625;
    // The correction is stored in signed hundredths, so 250 lowers the result by 2.5 and a
    // negative value raises it.
    if (flag == 0) noise -= static_cast<float>(get<std::int16_t>(record, 98) / 100.0);
    return static_cast<float>(noise);
}

float DspHdrNoiseState(const DspState* state, std::uint32_t flag, const void* record) {
    return DspHdrNoise(type_of(state), flag, record);
}

float DspHdrTenths(const DspState* state, std::uint32_t flag, const void* record) {
    if (!DspIsType8or9(state)) return 0.0f;
    // Signed tenths: a byte of -15 gives -1.5. A non-zero flag selects byte 96, zero selects byte
    // 97.
    return static_cast<float>(get<std::int8_t>(record, flag ? 96 : 97) / 10.0);
}

float DspHdrFraction(const void* record, std::uint32_t flag) {
    const std::int16_t v = get<std::int16_t>(record, flag ? 14 : 12);
    // This record bit says how the two bytes are encoded: set, they are a packed 16-bit float and
    // their bit pattern is kept unchanged; clear, they are a signed fraction, where -16384 gives
    // -0.5.
    if (get<std::uint8_t>(record, 117) & 0x2) {
        const auto word = static_cast<std::uint16_t>(v);
        float out;
        unpack_float16_array(&out, &word, 1, FLOAT16_LAYOUT_A);
        return out;
    }
    return static_cast<float>(v * (1.0 / 32768));
}

// ---- polarisation modes -------------------------------------------------------------

namespace {
void add_all(dsp_data_mask* mask, std::initializer_list<std::uint32_t> types) {
    for (std::uint32_t t : types) dsp_mask_set(mask, t);
}
}  // namespace

// "Option bit 1" is the option of value 1, the dual receiver: this Part
// names option bits by their values (16, 32 for the user modes).
void DspModeDataMask(const DspState* state, dsp_data_mask* mask, std::uint8_t common_only, std::uint32_t mode) {
    const std::uint32_t t = type_of(state);
    // Word 1 of the caller's mask keeps its contents, since the clear skips it; the mask is
    // otherwise rebuilt from nothing.
    dsp_mask_clear_all(mask);
    add_all(mask, {1, 8, 2, 9, 3, 10, 4, 11, 18, 23});
    if (t > 7) add_all(mask, {29, 30, 65, 66, 77, 78, 79, 80});
    // Leaves before the options are read, so the result depends on the type alone and mode is
    // ignored.
    if (common_only) return;

    const auto horizontal = [&] { add_all(mask, {25, 26, 46, 47, 50, 51}); };
    const auto vertical = [&] { add_all(mask, {27, 28, 48, 49, 52, 53}); };
    const auto polar = [&] {
        add_all(mask, {5, 12, 14, 15, 16, 24, 19, 20});
        if (t == 8 || t == 9)
            add_all(mask, {55, 56, 61, 62, 63, 64, 75, 76, 81, 82, 83, 84, 85, 86, 87, 88});
        if (t == 9) add_all(mask, {71, 72, 73, 74});
    };
    // With a single receiver, mode 2 adds the horizontal types and the other modes add nothing
    // beyond the common set.
    if (!(state->options & DSP_OPTION_DUAL_RECEIVER)) {
        if (mode == 2) horizontal();
        return;
    }
    switch (mode) {
    case 0: horizontal(); break;
    case 1: vertical(); break;
    case 2:
        horizontal();
        vertical();
        polar();
        break;
    case 3: polar(); break;
    default: break;
    }
}

// ---- threshold truth tables ---------------------------------------------------------

bool DspTcfEval(std::uint16_t table, std::uint32_t assignment, std::uint32_t flags) {
    // Each of the four low nibbles names the flag bit feeding that input. With assignment 0x4321
    // and flags 0x2, input 0 is on, the row is 1, and table 0xAAAA answers true.
    if ((assignment & 0xFFFF) == 0) assignment = DSP_TCF_DEFAULT_ASSIGNMENT;
    unsigned index = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t n = nibble(assignment, i);
        // Nibble 0 names flag bit 0, which feeds nothing.
        if (n != 0 && ((flags >> n) & 1)) index |= 1u << i;
    }
    return (table >> index) & 1;
}

// Searches for the fewest AND terms whose OR is exactly the table, trying one term, then two, up
// to four. The first match in k_terms order wins, so the result is repeatable. Returns 0 with out
// zeroed when none fits: for table 0, for a table true in row 0 (no term is), or for one needing
// more terms, such as "any two of four", which takes six.
int DspTcfDecompose(std::uint16_t table, std::uint32_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = 0;
    for (int k = 1; k <= 4; ++k) {
        int idx[4];
        for (int i = 0; i < k; ++i) idx[i] = i;
        for (;;) {
            std::uint16_t cover = 0;
            for (int i = 0; i < k; ++i) cover |= k_terms[idx[i]].table;
            if (cover == table) {
                for (int i = 0; i < k; ++i) out[i] = k_terms[idx[i]].code;
                return k;
            }
            // Raise the lowest index that can be raised, reset those below.
            int j = 0;
            while (j < k && idx[j] + 1 >= (j + 1 < k ? idx[j + 1] : 15)) ++j;
            // No index can be raised, so the combinations of k terms are exhausted.
            if (j == k) break;
            // The indexes stay strictly ascending, so no set of terms is tried twice: for k = 2
            // the order is {0,1}, {0,2}, {1,2}, {0,3}.
            ++idx[j];
            for (int m = 0; m < j; ++m) idx[m] = m;
        }
    }
    return 0;
}

// ORs the terms back into a table. Empty codes are skipped because and_of_inputs(0) is 0xFFFF and
// would make each row true.
std::uint16_t DspTcfCompose(int k, const std::uint32_t* codes) {
    std::uint16_t table = 0;
    for (int i = 0; i < k; ++i)
        if (codes[i] & 0xF) table |= and_of_inputs(codes[i] & 0xF);
    return table;
}

std::int32_t DspTcfRemap(std::uint16_t table, std::uint32_t assignment) {
    // Nothing to rearrange. The table is returned as it is, even one that DspTcfDecompose could
    // not express.
    if (assignment == DSP_TCF_DEFAULT_ASSIGNMENT || (assignment & 0xFFFF) == 0) return table;
    std::uint32_t terms[4];
    const int k = DspTcfDecompose(table, terms);

    int source[4] = {-1, -1, -1, -1};  // input feeding position p
    bool used[4] = {false, false, false, false};
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t n = nibble(assignment, i);
        if (n == 0) {
            // An input with no flag is struck from the terms, so the rest of each AND still
            // counts: code 3 without input 1 becomes code 1. A term left with no inputs becomes 0
            // and drops out in DspTcfCompose.
            for (int t = 0; t < k; ++t) terms[t] &= ~(1u << i);
        } else if (n <= 4) {
            // Position p stands for flag p + 1. If two inputs name the same flag, the later one
            // takes the position, yet both count as used.
            source[n - 1] = i;
            used[i] = true;
        }
    }
    const std::uint16_t composed = DspTcfCompose(k, terms);
    // The table did not decompose, or striking inputs removed its last term. Tables are 0..65535,
    // so -1 cannot be mistaken for one.
    if (composed == 0 && table != 0) return -1;

    for (int p = 0; p < 4; ++p) {
        // Inputs whose nibble is 0 or above 4 fill the free positions, lowest first, so that their
        // rows stay distinct after the move.
        if (source[p] >= 0) continue;
        for (int i = 0; i < 4; ++i)
            if (!used[i]) {
                source[p] = i;
                used[i] = true;
                break;
            }
    }
    // A position left without a source (two inputs named the same one)
    // reads as 0.
    std::uint16_t remapped = 0;
    // Moves each true row to the row number it has once its input bits are rearranged. With
    // assignment 0x4312 inputs 0 and 1 trade places: row 1 becomes row 2, and table 0xAAAA becomes
    // 0xCCCC.
    for (unsigned i = 0; i < 16; ++i) {
        if (!((composed >> i) & 1)) continue;
        unsigned j = 0;
        for (int p = 0; p < 4; ++p)
            if (source[p] >= 0 && ((i >> source[p]) & 1)) j |= 1u << p;
        remapped |= static_cast<std::uint16_t>(1u << j);
    }
    return remapped;
}
