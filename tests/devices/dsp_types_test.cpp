// Signal-processor type helpers: a table of cases per code family, the
// processor header values on a small record, the data types of the
// polarisation modes, and the threshold truth tables checked against an
// independent brute force over every 16-bit table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "devices/dsp/dsp_types.h"

namespace {

// Fields other than type and options are zero, and tests that need more set them afterwards.
DspState state_of(std::uint32_t type, std::uint32_t options = 0) {
    DspState s{};
    s.type = type;
    s.options = options;
    return s;
}

dsp_data_mask mask_of(std::initializer_list<std::uint32_t> members) {
    dsp_data_mask m{};
    for (std::uint32_t n : members) dsp_mask_set(&m, n);
    return m;
}

// Types 0, 4 and 10 lie outside 5 to 9 and pin the fallback: mode count 0, but the same limits as
// type 7. The later-type answer is just "not 5 or 6", so it holds for those three as well.
TEST(DspTypes, TypeClassesAndLimits) {
    struct Case {
        std::uint32_t type;
        std::uint32_t is89, is56, max_mode, max_bins, modes, samples_a, samples_b;
    };
    const Case cases[] = {
        {5, 0, 1, 7, 1024, 11, 256, 128},   {6, 0, 1, 7, 2048, 11, 256, 128},
        {7, 0, 0, 7, 2048, 11, 256, 128},   {8, 1, 0, 63, 3072, 11, 1024, 1024},
        {9, 1, 0, 63, 8168, 11, 1024, 1024}, {4, 0, 0, 7, 2048, 0, 256, 128},
        {10, 0, 0, 7, 2048, 0, 256, 128},   {0, 0, 0, 7, 2048, 0, 256, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const DspState s = state_of(c.type);
        EXPECT_EQ(DspGetType(&s), c.type);
        EXPECT_EQ(DspIsType8or9(&s), c.is89);
        // The class checks come in two overloads, one taking the state and one the bare type
        // number, and both must agree.
        EXPECT_EQ(DspIsType8or9(c.type), c.is89);
        EXPECT_EQ(DspIsType5or6(&s), c.is56);
        EXPECT_EQ(DspIsType5or6(c.type), c.is56);
        EXPECT_EQ(DspIsLaterType(&s), c.is56 == 0);
        EXPECT_EQ(DspMaxModeCode(&s), c.max_mode);
        EXPECT_EQ(DspMaxBins(&s), c.max_bins);
        EXPECT_EQ(DspModeCount(&s), c.modes);
        EXPECT_EQ(DspMaxSamplesA(&s), c.samples_a);
        EXPECT_EQ(DspMaxSamplesB(&s), c.samples_b);
        EXPECT_EQ(DspConst7(&s), 7u);
        EXPECT_EQ(DspConst8192(&s), 8192u);
    }
    EXPECT_EQ(DspStateSize(), 92u);
    DspState s = state_of(7);
    s.interface = 4;
    s.data_mask = mask_of({1, 2, 99});
    // Word 1 gets a value because the mask comparison ignores it; the memcmp below then shows that
    // the getter copies it too.
    s.data_mask.word[1] = 7;
    EXPECT_EQ(DspGetInterface(&s), 4u);
    const dsp_data_mask copy = DspGetDataMask(&s);
    EXPECT_EQ(std::memcmp(&copy, &s.data_mask, sizeof copy), 0);
    EXPECT_FLOAT_EQ(DspSixth(), 0.16666667f);
    EXPECT_FLOAT_EQ(DspFiveSixths(), 0.8333333f);
}

TEST(DspTypes, OptionsModesAndValues) {
    // The kind is bits 2 and 3 of the options: 0xF7 has 01 there and gives 1, while 0xF3 has 00
    // and gives 0 despite its other bits.
    const std::pair<std::uint32_t, std::uint32_t> tubes[] = {{0, 0}, {4, 1}, {8, 2}, {12, 3}, {0xF3, 0}, {0xF7, 1}};
    for (auto [options, kind] : tubes) {
        const DspState s = state_of(7, options);
        EXPECT_EQ(DspTubeKind(&s), kind) << options;
    }

    struct Mode {
        std::uint32_t type, options, mask;
    };
    // Types 5 to 7 ignore the options. From type 8 on, the high nibble of the options byte moves
    // up eight bits and joins 0x77: 0xF1 keeps 0xF0, which becomes 0xF000, and the result is
    // 0xF077.
    const Mode modes[] = {
        {5, 0xF0, 15}, {6, 0, 15}, {7, 0xF0, 55}, {8, 0, 0x77}, {8, 0x10, 0x1077}, {9, 0x30, 0x3077},
        {9, 0xF1, 0xF077}, {9, 0x80, 0x8077}, {10, 0x40, 0x4077},
    };
    for (const Mode& m : modes) {
        const DspState s = state_of(m.type, m.options);
        std::uint32_t out = 0;
        DspMajorModeMask(&s, &out);
        EXPECT_EQ(out, m.mask) << m.type << " " << m.options;
    }

    struct Value {
        std::uint32_t type;
        std::int32_t value;
        bool allowed;
    };
    // The pairs sit on both sides of each upper limit: 15 and 16 for type 7, 0x7FF and 0x800 for
    // types 8 and 9, 1 and 2 for type 5. Negative values are refused, not wrapped to large
    // unsigned ones.
    const Value values[] = {
        {7, 0, true},    {7, 15, true},    {7, 16, false},   {7, -1, false}, {8, 0x7FF, true},
        {9, 0x800, false}, {9, -1, false}, {5, 1, true},     {5, 2, false},  {6, 0, true},
        {10, 1, true},   {10, 5, false},
    };
    for (const Value& v : values) {
        const DspState s = state_of(v.type);
        EXPECT_EQ(DspValueAllowed(&s, v.value), v.allowed) << v.type << " " << v.value;
    }
}

TEST(DspTypes, PulseWidthCodes) {
    struct Code {
        float us;
        std::int32_t code;
    };
    // The scale has two slopes that meet at 0.1 us, code 10000. Below it a code step is 0.00001
    // us, so 0.05 gives 5000; above it a step is 0.0001 us, so 2.0 gives 10000 + 1.9 * 10000 =
    // 29000. Negative widths become 0, while NaN and widths too long give -1. 5.6535 would land on
    // 65535 and is already refused.
    const Code codes[] = {
        {0.05f, 5000},   {0.1f, 10000},   {5.6535f, -1},  {2.0f, 29000}, {-0.5f, 0},    {0.0f, 0},
        {0.0999f, 9990}, {5.65f, 65500},  {100.0f, -1},   {std::numeric_limits<float>::quiet_NaN(), -1},
        {-std::numeric_limits<float>::infinity(), 0},     {std::numeric_limits<float>::infinity(), -1},
    };
    for (const Code& c : codes) EXPECT_EQ(DspPulseWidthCode(c.us), c.code) << c.us;

    // The way back accepts the full 16-bit range, so 65535 turns into 5.6535 us although the
    // encoder does not hand that code out.
    const std::pair<std::uint16_t, float> back[] = {
        {5000, 0.05f}, {9999, 0.09999f}, {10000, 0.1f}, {29000, 2.0f}, {0, 0.0f}, {65535, 5.6535f},
    };
    for (auto [code, us] : back) EXPECT_FLOAT_EQ(DspPulseWidthFromCode(code), us) << code;
}

// Widths are stored in hundredths of a microsecond, and the lookup returns the index of the
// nearest one among the first count entries. For 0.85 us the value is 85, the distances are 15,
// 115, 5 and 115, and index 2 wins; with a count of 2 only the first two compete and index 0 wins.
TEST(DspTypes, PulseWidthsOfTheState) {
    DspState s = state_of(8);
    const std::int32_t widths[4] = {100, 200, 80, 200};
    for (int i = 0; i < 4; ++i) s.pulse_widths[i] = static_cast<std::uint32_t>(widths[i]);

    struct Case {
        std::int32_t count;
        float us;
        int index;
    };
    const Case cases[] = {
        {4, 1.5f, 0},   // 50, 50, 70, 50: the first of equal distances
        {4, 2.0f, 1},   // widths 1 and 3 equal: the first
        {4, 0.85f, 2},  {4, 0.0f, 2}, {4, 9.0f, 1}, {2, 0.85f, 0}, {0, 9.0f, 0},  // count 0 counts as 1
        {-5, 2.0f, 0},  {9, 0.79f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.us);
        s.pulse_width_count = static_cast<std::uint32_t>(c.count);
        EXPECT_EQ(DspPulseWidthIndexUs(&s, c.us), c.index);
        // Rounding half up to hundredths here makes the integer lookup see the same value as the
        // microsecond one, so both must choose the same index.
        EXPECT_EQ(DspPulseWidthIndex(&s, static_cast<std::int32_t>(std::floor(c.us * 100 + 0.5))), c.index);
    }
    s.pulse_width_count = 4;
    // Taken as 0, NaN is nearest to the smallest width, 80, at index 2.
    EXPECT_EQ(DspPulseWidthIndexUs(&s, std::numeric_limits<float>::quiet_NaN()), 2);  // as 0
    // A value far beyond the integer range must still end at the longest width, and of the two
    // equal ones at the first.
    EXPECT_EQ(DspPulseWidthIndexUs(&s, 1e30f), 1);

    // The count is held within 1 to 4, so a bad setup value can neither empty the table nor run
    // past its four entries.
    const std::pair<std::int32_t, int> counts[] = {{0, 1}, {-1, 1}, {1, 1}, {3, 3}, {4, 4}, {5, 4}, {0x7FFF, 4}};
    for (auto [count, clamped] : counts) {
        s.pulse_width_count = static_cast<std::uint32_t>(count);
        EXPECT_EQ(DspPulseWidthCount(&s), clamped) << count;
    }
    // With a count of 3 the fourth width, 200, is out of play: index 3 must give 0.8 and not 2.0.
    s.pulse_width_count = 3;
    EXPECT_FLOAT_EQ(DspPulseWidthUs(&s, -1), 1.0f);
    EXPECT_FLOAT_EQ(DspPulseWidthUs(&s, 1), 2.0f);
    EXPECT_FLOAT_EQ(DspPulseWidthUs(&s, 2), 0.8f);
    EXPECT_FLOAT_EQ(DspPulseWidthUs(&s, 3), 0.8f);  // beyond the count: the last
    EXPECT_FLOAT_EQ(DspPulseWidthUs(&s, 1000), 0.8f);
    // The field is unsigned, so -50 is stored as 0xFFFFFFCE and has to be read back as signed to
    // give -0.5.
    s.pulse_widths[0] = static_cast<std::uint32_t>(-50);  // sign-extended from the setup
    EXPECT_FLOAT_EQ(DspPulseWidthUs(&s, 0), -0.5f);
}

TEST(DspTypes, PrfCodes) {
    // The code is 6000000 / hz, rounded and capped at 65535: 65535 Hz gives 91.55 and so 92, while
    // 1 Hz would give 6000000 and is capped. 0 Hz has no code and returns -1.
    const std::pair<std::uint16_t, std::int32_t> codes[] = {
        {1000, 6000}, {0, -1}, {1, 65535}, {65535, 92}, {250, 24000}, {2000, 3000},
    };
    for (auto [hz, code] : codes) {
        EXPECT_EQ(DspPrfCode(nullptr, hz), code) << hz;
        EXPECT_EQ(DspPrfCodeF(static_cast<float>(hz)), code) << hz;
    }
    // The float form refuses negative rates and NaN as it does 0. Tiny rates hit the cap, and huge
    // ones stop at code 1, since 0 would not be a usable divisor.
    EXPECT_EQ(DspPrfCodeF(-3.0f), -1);
    EXPECT_EQ(DspPrfCodeF(std::numeric_limits<float>::quiet_NaN()), -1);
    EXPECT_EQ(DspPrfCodeF(1e-3f), 65535);
    EXPECT_EQ(DspPrfCodeF(1e30f), 1);

    // Decoding divides the same 6000000 by the code and caps the rate at 65535 Hz; code 0 gives
    // that cap instead of a division by zero.
    const std::pair<std::uint16_t, float> back[] = {{6000, 1000.0f}, {0, 65535.0f}, {1, 65535.0f}, {3000, 2000.0f}};
    for (auto [code, hz] : back) EXPECT_FLOAT_EQ(DspPrfFromCode(code), hz) << code;
    EXPECT_NEAR(DspPrfFromCode(65535), 91.5541f, 0.0001f);
}

TEST(DspTypes, RangeAndClock) {
    struct Range {
        std::uint32_t type;
        float prf;
        float km;
    };
    // At 250 Hz half the light path of one pulse period is 599.585 km; type 7 loses 42 km of it
    // and type 5 loses 94. At 100 Hz the caps apply, 982 km for type 6 and 640 for types 7 and 9.
    // At 10000 Hz only about 15 km are there, less than the deduction, so the result is 0 and not
    // negative.
    const Range ranges[] = {
        {7, 250, 557.585f}, {5, 250, 505.585f}, {6, 100, 982.0f}, {7, 100, 640.0f}, {9, 100, 640.0f},
        {7, 0, 0.0f},       {5, -5, 0.0f},      {7, 10000, 0.0f}, {7, std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const Range& r : ranges) {
        const DspState s = state_of(r.type);
        EXPECT_FLOAT_EQ(DspMaxRangeKm(&s, r.prf), r.km) << r.type << " " << r.prf;
    }

    DspState s = state_of(7);
    // Spacings are stored in hundred-thousandths of a kilometre, so 12500 is 0.125 km. Entries of
    // 0 or below read as 1 km, and an index outside 0 to 3 reads entry 0.
    const std::int32_t spacing[4] = {12500, 500, 0, -1};
    for (int i = 0; i < 4; ++i) s.range_mask_spacing[i] = static_cast<std::uint32_t>(spacing[i]);
    const std::pair<int, float> km[] = {{0, 0.125f}, {1, 0.005f}, {2, 1.0f}, {3, 1.0f}, {-1, 0.125f}, {4, 0.125f}};
    for (auto [i, v] : km) EXPECT_FLOAT_EQ(DspRangeSpacingKm(&s, i), v) << i;

    // Type 7 gets its factor, 1 / 7.195, with aq_clock still 0, so it does not depend on that
    // field.
    EXPECT_FLOAT_EQ(DspClockFactor(&s), 0.13898541f);
    // Type 5 works from aq_clock: 0 gives the neutral factor 1, and 14390000 is halved to 7195000
    // before the division.
    s.type = 5;
    EXPECT_FLOAT_EQ(DspClockFactor(&s), 1.0f);
    s.aq_clock = 14390000;
    EXPECT_FLOAT_EQ(DspClockFactor(&s), static_cast<float>(1000000.0 / 7195000.0));
    s.type = 9;
    EXPECT_FLOAT_EQ(DspClockFactor(&s), 0.13898541f);
}

TEST(DspTypes, Versions) {
    struct Parse {
        const char* text;
        std::int32_t major, minor;
    };
    // Major and minor are whole numbers between dots, so "8.05" and "8.5" are equal. Empty parts
    // are skipped, which makes ".5" major 5, and a third part is ignored. A part ends at its first
    // non-digit, so "9x" is 9 and "-3" is 0; numbers too large stop at 2147483647.
    const Parse parses[] = {
        {"8.05", 8, 5},   {"8.5", 8, 5},   {"8.4", 8, 4},     {"8", 8, 0},         {"", 0, 0},
        {"0.1", 0, 1},    {"..8..5.3", 8, 5}, {".5", 5, 0},   {"9x.7", 9, 7},      {"a.b", 0, 0},
        {"-3.2", 0, 2},   {"99999999999999999999.3", 2147483647, 3},  {"8.99999999999", 8, 2147483647},
        {"10.2b", 10, 2}, {"9.0", 9, 0},
    };
    for (const Parse& p : parses) {
        // The start values differ from every expected result, so an output left unwritten shows
        // up.
        std::int32_t major = -7, minor = -7;
        DspVersionParse(p.text, &major, &minor);
        EXPECT_EQ(major, p.major) << p.text;
        EXPECT_EQ(minor, p.minor) << p.text;
    }
    std::int32_t major = -1, minor = -1;
    DspVersionParse(nullptr, &major, &minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);

    struct Compare {
        std::int32_t a, b, c, d;
        int result;
    };
    // The major decides first and the minor only breaks a tie: 7.99 is below 8.5. The numbers
    // compare as signed, so -1 is below 0.
    const Compare compares[] = {
        {8, 5, 8, 5, 0}, {8, 4, 8, 5, -1}, {9, 0, 8, 5, 1}, {7, 99, 8, 5, -1}, {8, 6, 8, 5, 1}, {-1, 0, 0, 0, -1},
    };
    for (const Compare& c : compares) EXPECT_EQ(DspVersionCompare(c.a, c.b, c.c, c.d), c.result);

    std::uint16_t header[64] = {};
    header[0] = 0x8000;   // major 8
    header[51] = 0x0050;  // minor 5
    EXPECT_EQ(DspHeaderVersionCompare(header, 8, 5), 0);
    EXPECT_EQ(DspHeaderVersionCompare(header, 8, 4), 1);
    EXPECT_EQ(DspHeaderVersionCompare(header, 9, 0), -1);
    // The top nibble gives 8 and bits 9 to 11, all set, add 7 * 16 = 0x70. In word 51 only bits 4
    // to 7 count, so 0xFF5F still means minor 5.
    header[0] = 0x8FFF;   // bits 9-11 are the major's high bits; the rest is not
    header[51] = 0xFF5F;
    EXPECT_EQ(DspHeaderVersionCompare(header, 8 + 0x70, 5), 0);
}

TEST(DspTypes, RayHeaderOffsets) {
    struct Case {
        std::uint32_t bit, flags, offset;
    };
    // An offset is the sum of the sizes of the flagged fields below the given bit, whether or not
    // that bit is itself flagged: bit 0x20 with flags 0x10 gives 128, the size of field 0x10. Bit
    // 0 asks for the whole size. Several bits at once, or a bit above 0x400, give 0, and flags
    // above 0x400 add nothing.
    const Case cases[] = {
        {0x10, 0x1F, 14},  {0, 0x7FF, 186},  {0x400, 0x7FF, 158}, {0x1, 0x7FF, 0},  {0x3, 0x7FF, 0},
        {0x800, 0xFFF, 0}, {0, 0xFFFFF800, 0}, {0x20, 0x10, 128}, {0x400, 0, 0},    {0, 0x400, 28},
        {0x200, 0x1FF, 156}, {0x100, 0x80, 2}, {0x7, 0x7FF, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(DspRayFieldOffset(c.bit, c.flags), c.offset) << c.bit << " " << c.flags;
    EXPECT_EQ(DspRayHeaderSize(0x7FF), 186u);
    EXPECT_EQ(DspRayHeaderSize(0x1F), 142u);
}

// A small processor header record with its fields at their byte offsets.
struct Record {
    unsigned char bytes[128] = {};
    // The type argument fixes how many bytes are written, so callers name it; returning the record
    // lets several fields be chained.
    template <class T>
    Record& put(std::size_t offset, T v) {
        // Copying bytes instead of casting the pointer keeps this valid at any offset, whatever
        // the alignment of T.
        std::memcpy(bytes + offset, &v, sizeof v);
        return *this;
    }
};

TEST(DspTypes, ProcessorHeaderValues) {
    Record r;
    // Types 5 and 10 take the word at 10 in 64ths, 640 / 64 = 10. The second argument 0 also
    // subtracts the word at 98 in hundredths, 250 / 100 = 2.5.
    r.put<std::uint16_t>(10, 640).put<std::int16_t>(98, 250);
    EXPECT_FLOAT_EQ(DspHdrNoise(5, 1, r.bytes), 10.0f);
    EXPECT_FLOAT_EQ(DspHdrNoise(5, 0, r.bytes), 7.5f);
    EXPECT_FLOAT_EQ(DspHdrNoise(10, 1, r.bytes), 10.0f);

    r.put<std::uint16_t>(10, 16000).put<std::int16_t>(62, 16384);
    struct Const {
        std::uint8_t byte103;
        float k;
    };
    // The low digit of byte 103 selects the constant: 1 gives 6, 2 gives 8, and 0 and 3 give 4.5.
    // The high digit varies between the cases and has no effect.
    for (const Const c : {Const{0x21, 6.0f}, Const{0x02, 8.0f}, Const{0x13, 4.5f}, Const{0x10, 4.5f}}) {
        r.put<std::uint8_t>(103, c.byte103);
        EXPECT_FLOAT_EQ(DspHdrNoiseConst(r.bytes), c.k);
        for (std::uint32_t type : {7u, 8u, 9u}) {
            // (16000 * 0.25 - 3584) * (16384 / 65536) = 104
            EXPECT_FLOAT_EQ(DspHdrNoise(type, 1, r.bytes), 104 + c.k);
            EXPECT_FLOAT_EQ(DspHdrNoise(type, 0, r.bytes), 104 + c.k - 2.5f);
            const DspState s = state_of(type);
            EXPECT_FLOAT_EQ(DspHdrNoiseState(&s, 1, r.bytes), 104 + c.k);
        }
    }

    // Signed tenths, byte 96 for argument 1 and byte 97 for argument 0; the negative value catches
    // an unsigned read, which would give 23.1.
    r.put<std::int8_t>(96, -25).put<std::int8_t>(97, 7);
    for (std::uint32_t type : {5u, 7u, 8u, 9u}) {
        const DspState s = state_of(type);
        // This is narrower than DspIsLaterType, which also accepts type 7; here type 7 must give
        // 0.
        const bool later = type >= 8;
        EXPECT_FLOAT_EQ(DspHdrTenths(&s, 1, r.bytes), later ? -2.5f : 0.0f);
        EXPECT_FLOAT_EQ(DspHdrTenths(&s, 0, r.bytes), later ? 0.7f : 0.0f);
    }

    // Index 0 reads the word at 12 and index 1 the word at 14, both signed and scaled by 32768:
    // 16384 gives 0.5.
    r.put<std::int16_t>(12, 16384).put<std::int16_t>(14, -8192);
    EXPECT_FLOAT_EQ(DspHdrFraction(r.bytes, 0), 0.5f);
    EXPECT_FLOAT_EQ(DspHdrFraction(r.bytes, 1), -0.25f);
    r.put<std::uint8_t>(117, 0x02).put<std::uint16_t>(12, 0xE000).put<std::uint16_t>(14, 0xD800);
    EXPECT_FLOAT_EQ(DspHdrFraction(r.bytes, 0), 1.0f);  // packed, layout A
    EXPECT_FLOAT_EQ(DspHdrFraction(r.bytes, 1), -1.0f);
    // 0xFD has each bit set except bit 1, the one that selects packing, so 0xE000 is again a plain
    // signed word: -8192 / 32768 = -0.25.
    r.put<std::uint8_t>(117, 0xFD);  // other bits do not select packing
    EXPECT_FLOAT_EQ(DspHdrFraction(r.bytes, 0), static_cast<float>(static_cast<std::int16_t>(0xE000) / 32768.0));

    std::uint16_t words[32] = {};
    // Only bit 11 of word 25 is set while both neighbours are full, so a wrong word index or bit
    // shows up; below, 0xF7FF is the reverse pattern.
    words[25] = 0x0800;
    words[24] = 0xFFFF;
    words[26] = 0xFFFF;
    const DspState t9 = state_of(9), t8 = state_of(8);
    EXPECT_EQ(DspHeaderFlag11(&t9, words), 1u);
    EXPECT_EQ(DspHeaderFlag11(&t8, words), 0u);
    words[25] = 0xF7FF;
    EXPECT_EQ(DspHeaderFlag11(&t9, words), 0u);
}

// The expected mask is built from groups. Bit 0 of the options marks a dual receiver; with it and
// a stop of 0 the mode chooses: 0 horizontal, 1 vertical, 2 both plus the polar groups, 3 the
// polar groups alone. A nonzero stop leaves the groups that do not depend on the mode, and without
// a dual receiver only mode 2 adds anything, the horizontal group.
TEST(DspTypes, DataTypesOfPolarisationModes) {
    const std::initializer_list<std::uint32_t> common = {1, 8, 2, 9, 3, 10, 4, 11, 18, 23};
    const std::initializer_list<std::uint32_t> later = {29, 30, 65, 66, 77, 78, 79, 80};
    const std::initializer_list<std::uint32_t> horizontal = {25, 26, 46, 47, 50, 51};
    const std::initializer_list<std::uint32_t> vertical = {27, 28, 48, 49, 52, 53};
    const std::initializer_list<std::uint32_t> polar = {5, 12, 14, 15, 16, 24, 19, 20};
    const std::initializer_list<std::uint32_t> polar89 = {55, 56, 61, 62, 63, 64, 75, 76,
                                                          81, 82, 83, 84, 85, 86, 87, 88};
    // Added for type 9 on top of the group that types 8 and 9 share; type 10 receives neither,
    // although it does get the later group.
    const std::initializer_list<std::uint32_t> polar9 = {71, 72, 73, 74};
    using List = std::vector<std::initializer_list<std::uint32_t>>;
    struct Case {
        std::uint32_t type, options;
        std::uint8_t stop;
        std::uint32_t mode;
        List parts;
    };
    const Case cases[] = {
        {7, 0, 0, 0, {common}},
        {7, 0, 0, 2, {common, horizontal}},
        {7, 0xFE, 0, 3, {common}},  // other option bits are no dual receiver
        {7, 1, 0, 0, {common, horizontal}},
        {7, 1, 0, 1, {common, vertical}},
        {7, 1, 0, 2, {common, horizontal, vertical, polar}},
        {7, 1, 0, 3, {common, polar}},
        {7, 1, 0, 4, {common}},
        {7, 1, 1, 2, {common}},
        {8, 1, 0, 3, {common, later, polar, polar89}},
        {9, 1, 0, 2, {common, later, horizontal, vertical, polar, polar89, polar9}},
        {9, 0, 0, 2, {common, later, horizontal}},
        {9, 1, 5, 3, {common, later}},
        {5, 1, 0, 3, {common, polar}},
        {10, 1, 0, 3, {common, later, polar}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.options << " " << int(c.stop) << " " << c.mode);
        dsp_data_mask expect{};
        for (const auto& part : c.parts)
            for (std::uint32_t n : part) dsp_mask_set(&expect, n);
        const DspState s = state_of(c.type, c.options);
        dsp_data_mask m;
        // Starting from all ones shows that stale members are cleared while word 1 survives, which
        // is why the mask comparison is used here and word 1 is checked on its own.
        std::memset(&m, 0xFF, sizeof m);
        DspModeDataMask(&s, &m, c.stop, c.mode);
        EXPECT_TRUE(dsp_mask_equal(&m, &expect));
        EXPECT_EQ(m.word[1], 0xFFFFFFFFu);
    }
}

// ---- truth tables ---------------------------------------------------------------------

constexpr std::uint16_t k_inputs[4] = {0xAAAA, 0xCCCC, 0xF0F0, 0xFF00};

// Product-term codes of the type table, by index.
constexpr std::uint32_t k_codes[15] = {1, 2, 4, 8, 3, 5, 6, 9, 10, 12, 7, 11, 13, 14, 15};

// Bit n of a table is the result when the four inputs are the bits of n, so a term is the and of
// the tables of its inputs: code 3 gives 0xAAAA & 0xCCCC = 0x8888. Code 0 would give 0xFFFF, but
// it is not among the codes.
std::uint16_t term_table(std::uint32_t code) {
    std::uint16_t t = 0xFFFF;
    for (int i = 0; i < 4; ++i)
        if (code & (1u << i)) t &= k_inputs[i];
    return t;
}

// A k of 0 means that no cover exists, and code slots beyond k stay 0.
struct Cover {
    int k = 0;
    std::array<std::uint32_t, 4> codes{};
};

// The first cover of every table, found without the library's enumeration:
// all index sets of each size, in lexicographic order, then sorted so that
// the highest index decides first.
const std::vector<Cover>& first_covers() {
    // Built once on first use and then shared, since it walks the sets of up to four out of 15
    // terms.
    static const std::vector<Cover> covers = [] {
        std::vector<Cover> c(65536);
        // Sizes go upwards and a table keeps its first entry, so a cover with fewer terms beats a
        // longer one.
        for (int k = 1; k <= 4; ++k) {
            std::vector<std::vector<int>> sets;
            std::vector<int> idx(k);
            // The lambda receives itself as a parameter in order to recurse. Each level starts
            // after the index chosen before, so a set is ascending and appears once.
            const auto gen = [&](auto&& self, int at, int from) -> void {
                if (at == k) {
                    sets.push_back(idx);
                    return;
                }
                for (int i = from; i < 15; ++i) {
                    idx[at] = i;
                    self(self, at + 1, i + 1);
                }
            };
            gen(gen, 0, 0);
            // Comparing from the back puts {1, 2} before {0, 5}, because 2 is below 5. Without
            // this sort the generation order would put {0, 5} first and another cover would be
            // expected.
            std::sort(sets.begin(), sets.end(), [](const std::vector<int>& a, const std::vector<int>& b) {
                return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
            });
            for (const auto& set : sets) {
                std::uint16_t t = 0;
                for (int i : set) t |= term_table(k_codes[i]);
                if (c[t].k != 0) continue;
                c[t].k = k;
                for (int j = 0; j < k; ++j) c[t].codes[j] = k_codes[set[j]];
            }
        }
        return c;
    }();
    return covers;
}

TEST(DspTruthTables, DecomposeIsTheFirstCoverOfEveryTable) {
    const auto& covers = first_covers();
    int decomposable = 0;
    for (std::uint32_t t = 0; t < 65536; ++t) {
        // The 9s are no valid filler: slots beyond k must come back as 0, also when the table has
        // no cover.
        std::uint32_t out[4] = {9, 9, 9, 9};
        const int k = DspTcfDecompose(static_cast<std::uint16_t>(t), out);
        ASSERT_EQ(k, covers[t].k) << std::hex << t;
        for (int j = 0; j < 4; ++j) ASSERT_EQ(out[j], covers[t].codes[j]) << std::hex << t << " " << j;
        if (k) {
            ++decomposable;
            EXPECT_EQ(DspTcfCompose(k, out), t);
        }
    }
    // Single terms alone give 15 tables, so a higher count shows that covers of several terms were
    // met.
    EXPECT_GT(decomposable, 15);

    std::uint32_t out[4];
    // 0x8888 is one term of inputs 0 and 1, code 3. 0xEEEE is 0xAAAA | 0xCCCC, two terms with
    // codes 1 and 2.
    ASSERT_EQ(DspTcfDecompose(0x8888, out), 1);
    EXPECT_EQ(out[0], 3u);
    ASSERT_EQ(DspTcfDecompose(0xEEEE, out), 2);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 2u);
    EXPECT_EQ(DspTcfDecompose(0, out), 0);
    EXPECT_EQ(DspTcfDecompose(0xFFFF, out), 0);  // bit 0 is in no term
}

TEST(DspTruthTables, EvalAndCompose) {
    // Input i alone with the default assignment follows flag bit i + 1.
    for (int i = 0; i < 4; ++i)
        for (std::uint32_t flags = 0; flags < 64; ++flags) {
            const bool expect = (flags >> (i + 1)) & 1;
            // Nibble i of the assignment names the flag bit that feeds input i. Low 16 bits of 0
            // stand for 0x4321, and the upper half is ignored.
            EXPECT_EQ(DspTcfEval(k_inputs[i], 0, flags), expect);
            EXPECT_EQ(DspTcfEval(k_inputs[i], 0x4321, flags), expect);
            EXPECT_EQ(DspTcfEval(k_inputs[i], 0xABCD0000 | 0x4321, flags), expect);
        }
    // Bit 0 of the flags feeds nothing, even through a nibble of 0.
    EXPECT_FALSE(DspTcfEval(0xAAAA, 0x4320, 1));
    EXPECT_TRUE(DspTcfEval(0xAAAA, 0x1234, 0x10));  // input 0 from flag bit 4

    const std::uint32_t codes[] = {3, 0x10, 0xF4};  // 0x10: no input, 0xF4: input 2
    // Only the low four bits of a code count. A code without inputs adds nothing, where a plain
    // and over no inputs would turn the whole table to ones.
    EXPECT_EQ(DspTcfCompose(3, codes), 0x8888 | 0xF0F0);
    EXPECT_EQ(DspTcfCompose(1, codes), 0x8888);
    EXPECT_EQ(DspTcfCompose(0, codes), 0);
    EXPECT_EQ(DspTcfCompose(-2, codes), 0);
}

std::vector<std::uint32_t> permutation_assignments() {
    std::vector<std::uint32_t> out;
    // The array has to start in ascending order, as next_permutation stops after the last
    // ordering; from here it yields all 24.
    int p[4] = {1, 2, 3, 4};
    do out.push_back(p[0] | p[1] << 4 | p[2] << 8 | p[3] << 12);
    while (std::next_permutation(p, p + 4));
    return out;
}

TEST(DspTruthTables, RemapEvaluatesLikeTheOriginal) {
    const auto& covers = first_covers();
    std::vector<std::uint32_t> tables;
    // Besides the empty table and those with a cover, each 97th table is taken, which brings in
    // tables that remapping has to refuse.
    for (std::uint32_t t = 0; t < 65536; ++t)
        if (t == 0 || covers[t].k != 0 || t % 97 == 0) tables.push_back(t);
    for (std::uint32_t a : permutation_assignments()) {
        for (std::uint32_t t : tables) {
            const std::int32_t r = DspTcfRemap(static_cast<std::uint16_t>(t), a);
            // The identity assignment returns the table as it is, even one without a cover, so the
            // refusal rule below does not apply to it.
            if (a == 0x4321) {
                ASSERT_EQ(r, static_cast<std::int32_t>(t));
                continue;
            }
            // Only a table that has no cover (and is not empty) is refused.
            ASSERT_EQ(r == -1, t != 0 && covers[t].k == 0) << std::hex << t << " " << a;
            if (r == -1) continue;
            ASSERT_GE(r, 0);
            ASSERT_LE(r, 0xFFFF);
            // Bits 1 to 4 feed the inputs and bit 0 feeds none, so 32 values run through the 16
            // input combinations with bit 0 both clear and set.
            for (std::uint32_t flags = 0; flags < 32; ++flags)
                ASSERT_EQ(DspTcfEval(static_cast<std::uint16_t>(r), 0, flags),
                          DspTcfEval(static_cast<std::uint16_t>(t), a, flags))
                    << std::hex << t << " " << a << " " << flags;
        }
    }
}

TEST(DspTruthTables, RemapBySteps) {
    struct Case {
        std::uint16_t table;
        std::uint32_t assignment;
        std::int32_t result;
    };
    // 0x8080 is the term of inputs 0, 1 and 2. Assignment 0x0021 keeps 0 and 1 in place and has
    // nibble 0 for 2, so the term shrinks to 0x8888. 0xF0F0 holds input 2 alone, so the same
    // assignment leaves no term and gives -1. With 0x0002 input 0 is fed by flag bit 2, which is
    // position 1, and 0xAAAA becomes 0xCCCC.
    const Case cases[] = {
        {0xFFFF, 0x4321, 0xFFFF},     // unchanged, cover or not
        {0xFFFF, 0x12340000, 0xFFFF}, // low 16 bits 0
        {0xFFFF, 0x1234, -1},         // no cover
        {0x8888, 0x0021, 0x8888},     // inputs 2 and 3 removed; 0 and 1 stay
        {0x8080, 0x0021, 0x8888},     // input 2 dropped from the term
        {0xF0F0, 0x0021, -1},         // the only term loses its only input
        {0x0000, 0x1234, 0x0000},
        {0xAAAA, 0x0002, 0xCCCC},     // input 0 feeds position 1; position 0 filled by input 1
        {0xAAAA, 0x0040, -1},         // input 0 removed
        {0xCCCC, 0x00F0, 0xCCCC},     // nibble 15 leaves input 1 alone
        {0x8888, 0x0011, 0x00AA},     // both inputs on position 0: input 1 its source, input 0 lost
    };
    for (const Case& c : cases)
        EXPECT_EQ(DspTcfRemap(c.table, c.assignment), c.result) << std::hex << c.table << " " << c.assignment;
}

}  // namespace
