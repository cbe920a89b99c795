// Binary angles (conversions, wrap-around, sector edges), rounded stores
// including NaN, infinities and out-of-range values, and keyword lookup.
#include "services/angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// One step of a 16-bit angle. 360/65536 equals 45/8192, which a double holds exactly, so
// expectations such as 180.0 + UNIT16 start from an exact step.
constexpr double UNIT16 = 360.0 / 65536.0;  // 0.0054931640625

// The same code is read in three ranges that cut the circle at different places: 0 up to but not
// including 360, above -180 up to 180, and above -90 up to 270. The upper ends of the last two
// belong to the range, so 0x8000 stays +180 when signed and the next code, 0x8001, jumps to -180
// plus one step.
TEST(Bam16, ToDegreesInItsThreeRanges) {
    const struct {
        bam16 code;
        double deg, signed_deg, elev;
    } cases[] = {
        {0x0000, 0.0, 0.0, 0.0},
        {0x4000, 90.0, 90.0, 90.0},
        {0x8000, 180.0, 180.0, 180.0},
        {0x8001, 180.0 + UNIT16, -180.0 + UNIT16, 180.0 + UNIT16},
        {0xC000, 270.0, -90.0, 270.0},
        {0xC001, 270.0 + UNIT16, -90.0 + UNIT16, -90.0 + UNIT16},
        {0xFFFF, 360.0 - UNIT16, -UNIT16, -UNIT16},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(bam16_to_deg(c.code), c.deg) << std::hex << c.code;
        EXPECT_DOUBLE_EQ(bam16_to_deg_signed(c.code), c.signed_deg) << std::hex << c.code;
        EXPECT_DOUBLE_EQ(bam16_to_deg_elev(c.code), c.elev) << std::hex << c.code;
    }
    // Literal degrees check UNIT16 as well, since the table builds its expectations from it. The
    // tolerance is far below one step of about 0.0055, so a neighbouring code would fail.
    EXPECT_NEAR(bam16_to_deg_signed(0x8001), -179.9945, 1e-4);
    EXPECT_NEAR(bam16_to_deg_elev(0xC001), -89.9945, 1e-4);
}

TEST(Bam32, ToDegreesInItsThreeRanges) {
    // One step of a 32-bit angle, about 8.4e-8 degrees. The divisor is 2^32, so this too is exact
    // in a double.
    const double unit = 360.0 / 4294967296.0;
    const struct {
        bam32 code;
        double deg, signed_deg, elev;
    } cases[] = {
        {0x00000000u, 0.0, 0.0, 0.0},
        {0x40000000u, 90.0, 90.0, 90.0},
        {0x80000000u, 180.0, 180.0, 180.0},
        {0x80000001u, 180.0 + unit, -180.0 + unit, 180.0 + unit},
        {0xC0000000u, 270.0, -90.0, 270.0},
        {0xC0000001u, 270.0 + unit, -90.0 + unit, -90.0 + unit},
        {0xFFFFFFFFu, 360.0 - unit, -unit, -unit},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(bam32_to_deg(c.code), c.deg) << std::hex << c.code;
        EXPECT_DOUBLE_EQ(bam32_to_deg_signed(c.code), c.signed_deg) << std::hex << c.code;
        EXPECT_DOUBLE_EQ(bam32_to_deg_elev(c.code), c.elev) << std::hex << c.code;
    }
    // The strict comparison catches a result narrowed to float: floats near 360 are about 3e-5
    // apart, so one step below a full turn would round up to 360.
    EXPECT_LT(bam32_to_deg(0xFFFFFFFFu), 360.0);
}

// Here half a circle comes out as -pi, because the code is taken as a two's complement integer.
// That differs from the signed degree conversion, where 0x8000 gives +180.
TEST(BinaryAngles, RadiansTakeTheCodeAsSigned) {
    EXPECT_NEAR(bam16_to_rad(0x4000), M_PI / 2, 1e-12);
    EXPECT_NEAR(bam16_to_rad(0x8000), -M_PI, 1e-12);
    EXPECT_NEAR(bam16_to_rad(0xC000), -M_PI / 2, 1e-12);
    EXPECT_NEAR(bam32_to_rad(0x40000000u), M_PI / 2, 1e-12);
    EXPECT_NEAR(bam32_to_rad(0x80000000u), -M_PI, 1e-12);
    // All bits set means -1, so the angle is one step below zero, about -1.46e-9 radians. The
    // tolerance is tighter than above to suit so small a value.
    EXPECT_NEAR(bam32_to_rad(0xFFFFFFFFu), -M_PI / 2147483648.0, 1e-15);
}

// The result is a 32-bit count of steps that is not reduced to one turn: 720 degrees gives 131072,
// and -90 gives -16384. Halves round towards plus infinity, so half a step gives 1 but minus half
// a step gives 0. NaN becomes 0, and values too large for the integer stop at its limits.
TEST(BinaryAngles, DegreesToBam16RoundsWithoutWrapping) {
    const struct {
        double deg;
        std::int32_t code;
    } cases[] = {
        {0.0, 0},
        {90.0, 16384},
        {-90.0, -16384},
        {359.999, 65536},        // the caller's 16-bit field receives 0
        {720.0, 131072},
        {UNIT16 / 2, 1},         // half a unit rounds up
        {-UNIT16 / 2, 0},
        {NaN, 0},
        {1e20, std::numeric_limits<std::int32_t>::max()},
        {-1e20, std::numeric_limits<std::int32_t>::min()},
        {Inf, std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(deg_to_bam16(c.deg), c.code) << c.deg;
    // 359.999 degrees is about 65535.8 steps and rounds to 65536. Narrowing keeps the low 16 bits,
    // which turns that full circle into 0.
    EXPECT_EQ(static_cast<bam16>(deg_to_bam16(359.999)), 0);
    EXPECT_EQ(rad_to_bam16(M_PI / 2), 16384);
    EXPECT_EQ(rad_to_bam16(-M_PI), -32768);
    EXPECT_EQ(rad_to_bam16(NaN), 0);
}

// Unlike the 16-bit conversion, this one reduces the angle to a single turn first, so -90 and 270
// share a code. Infinity has no position on the circle and gives 0, as NaN does, instead of a
// limit.
TEST(BinaryAngles, DegreesToBam32WrapsIntoTheCircle) {
    const struct {
        double deg;
        bam32 code;
    } cases[] = {
        {0.0, 0},
        {90.0, 0x40000000u},
        {-90.0, 0xC0000000u},
        {270.0, 0xC0000000u},
        {360.0, 0},
        {720.0, 0},
        {-360.0, 0},
        {450.0, 0x40000000u},
        {-1e-20, 0},  // 360 after the remainder: a whole circle is 0
        {NaN, 0},
        {Inf, 0},
        {-Inf, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(deg_to_bam32(c.deg), c.code) << c.deg;
    // The sweep covers just over two turns in each direction. The step of 0.37 does not divide the
    // circle, so the samples fall at many different fractions of a code.
    for (double d = -725.0; d < 725.0; d += 0.37) {
        const bam32 code = deg_to_bam32(d);
        // The lowest bit of the result stays clear, so the effective resolution is two 32-bit
        // steps. The error bound below allows for that.
        EXPECT_EQ(code % 2, 0u) << d;
        double back = bam32_to_deg(code);
        // The inner fmod keeps the sign of its operand, so a negative angle needs a turn added and
        // a second reduction: -725 becomes -5, then 355.
        const double expected = std::fmod(std::fmod(d, 360.0) + 360.0, 360.0);
        double err = std::fabs(back - expected);
        // Compares along the shorter way round. A result of almost 360 against an expected value
        // near 0 would otherwise count as an error of nearly a whole turn.
        if (err > 180.0) err = 360.0 - err;
        EXPECT_LT(err, 2 * 360.0 / 4294967296.0) << d;
    }
    const bam32 south = rad_to_bam32(-M_PI / 2);
    // The operands are unsigned, so the smaller is subtracted from the larger to keep a tiny
    // negative difference from wrapping to a huge one. Up to four codes of slack absorb the
    // rounding of pi.
    EXPECT_LE(south > 0xC0000000u ? south - 0xC0000000u : 0xC0000000u - south, 4u);
    EXPECT_EQ(rad_to_bam32(0.0), 0u);
    EXPECT_EQ(rad_to_bam32(NaN), 0u);
    const bam32 half = rad_to_bam32(M_PI);
    EXPECT_LE(half > 0x80000000u ? half - 0x80000000u : 0x80000000u - half, 4u);
}

// Each hex digit is one decimal digit, counting tenths of a degree: 0x0455 reads as 45.5 and
// 0x1800 as 180.0. Only two bits are left for the leading digit, which is enough for angles up to
// 359.9.
TEST(BinaryAngles, BcdAngles) {
    const struct {
        std::uint16_t bcd;
        std::int32_t code;
    } cases[] = {
        {0x0000, 0},
        {0x0900, 16384},
        {0x3599, deg_to_bam16(359.9)},
        {0x0455, deg_to_bam16(45.5)},
        {0x1800, 32768},
        {0xC000, 0},  // bits 14-15 are not part of the angle
    };
    for (const auto& c : cases) EXPECT_EQ(bcd_to_bam16(c.bcd), c.code) << std::hex << c.bcd;
    // A literal result that does not depend on deg_to_bam16: 359.9 degrees is about 65517.8 steps,
    // which rounds to 65518.
    EXPECT_EQ(bcd_to_bam16(0x3599), 65518);
}

// Both midpoints add half of b - a to the first angle and differ in how that 16-bit difference is
// read. From 0x1000 to 0xF000 it is 0xE000: as a signed number that is -0x2000, giving 0x0000,
// while as an unsigned clockwise distance its half is 0x7000, giving 0x8000.
TEST(BinaryAngles, MidpointsAcrossZero) {
    const struct {
        bam16 a, b, mid_signed, mid_forward;
    } cases[] = {
        {0x1000, 0x3000, 0x2000, 0x2000},
        {0xF000, 0x1000, 0x0000, 0x0000},
        {0x1000, 0xF000, 0x0000, 0x8000},  // the short way back through 0; clockwise the long way
        {0x0000, 0x8000, 0xC000, 0x4000},  // half a circle: the shift takes the negative side
        {0x1234, 0x1234, 0x1234, 0x1234},
        {0xFFFF, 0x0001, 0x0000, 0x0000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bam16_mid_signed(c.a, c.b), c.mid_signed) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(bam16_mid_forward(c.a, c.b), c.mid_forward) << std::hex << c.a << " " << c.b;
    }
}

// The sector runs clockwise from a to c, and b is the angle being placed. Outside it, the side is
// decided by the nearer edge: for 0x1000 to 0x2000, 0x97FF lies 0x77FF past the end but 0x7801
// before the start, so it belongs to the end. At 0x9800 both distances are 0x7800 and the start
// wins.
TEST(BinaryAngles, SectorsAndTheirEdges) {
    const struct {
        bam16 a, b, c;
        bool between;
        // 0 means inside, -1 the side of the start and 1 the side of the end. Only the open form
        // reports a side for an angle exactly on an edge, and when both edges coincide it reports
        // the start.
        int side_open, side;
    } cases[] = {
        {0x1000, 0x1800, 0x2000, true, 0, 0},
        {0x1000, 0x1000, 0x2000, true, -1, 0},  // the open sector excludes its start
        {0x1000, 0x2000, 0x2000, true, 1, 0},   // and its end
        {0x1000, 0x2001, 0x2000, false, 1, 1},
        {0x1000, 0x0FFF, 0x2000, false, -1, -1},
        {0x1000, 0x97FF, 0x2000, false, 1, 1},    // just nearer to the end
        {0x1000, 0x9800, 0x2000, false, -1, -1},  // halfway round: the start's side
        {0xF000, 0x0100, 0x1000, true, 0, 0},     // a sector across 0
        {0x1000, 0x0100, 0xF000, false, -1, -1},
        {0xF000, 0x2000, 0x1000, false, 1, 1},
        {0xF000, 0xE000, 0x1000, false, -1, -1},
        {0x4000, 0x4000, 0x4000, true, -1, 0},    // an empty sector
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bam16_between(c.a, c.b, c.c), c.between) << std::hex << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(bam16_sector_side_open(c.a, c.b, c.c), c.side_open) << std::hex << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(bam16_sector_side(c.a, c.b, c.c), c.side) << std::hex << c.a << " " << c.b << " " << c.c;
    }
}

// Values are rounded with halves going up, so -2.5 gives -2, and then narrowed. While the rounded
// value fits the intermediate integer, the field takes its low bits: 70000 is 0x11170, so 16 bits
// hold 4464 and 8 bits hold 112. Past that integer's range the field gets its own limit instead.
TEST(RoundedStores, IntegerFieldsKeepLowBitsInRangeAndSaturateBeyond) {
    constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
    const struct {
        double x;
        // This field uses a 64-bit intermediate, so it goes on wrapping where the others already
        // saturate: -1e10 gives 2884901888, which is -1e10 plus three times 2^32.
        std::uint32_t u32;
        std::uint16_t u16;
        std::uint8_t u8;
        std::int32_t i32;
        std::int16_t i16;
        std::int8_t i8;
    } cases[] = {
        {2.5, 3, 3, 3, 3, 3, 3},
        {2.4999, 2, 2, 2, 2, 2, 2},
        {-0.5, 0, 0, 0, 0, 0, 0},
        {-2.5, 0xFFFFFFFEu, 0xFFFE, 0xFE, -2, -2, -2},
        {70000.4, 70000, 4464, 112, 70000, 4464, 112},
        {40000, 40000, 40000, 0x40, 40000, -25536, 0x40},
        {200, 200, 200, 200, 200, 200, -56},
        {2147483647.4, 2147483647u, 0xFFFF, 0xFF, I32_MAX, -1, -1},
        // Beyond the i32 intermediate: the field's limits.
        {2147483647.5, 2147483648u, 0xFFFF, 0xFF, I32_MAX, 32767, 127},
        {4294967296.0, 0, 0xFFFF, 0xFF, I32_MAX, 32767, 127},
        {-1e10, 2884901888u, 0, 0, I32_MIN, -32768, -128},
        // Beyond the i64 intermediate of the u32 store.
        {1e19, 0xFFFFFFFFu, 0xFFFF, 0xFF, I32_MAX, 32767, 127},
        {-1e19, 0, 0, 0, I32_MIN, -32768, -128},
        {Inf, 0xFFFFFFFFu, 0xFFFF, 0xFF, I32_MAX, 32767, 127},
        {-Inf, 0, 0, 0, I32_MIN, -32768, -128},
        {NaN, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // No row expects 1 in any field, so a store that left its target untouched would show up.
        std::uint32_t u32 = 1;
        std::uint16_t u16 = 1;
        std::uint8_t u8 = 1;
        std::int32_t i32 = 1;
        std::int16_t i16 = 1;
        std::int8_t i8 = 1;
        EXPECT_EQ(store_double_u32(&u32, c.x), c.u32) << c.x;
        EXPECT_EQ(store_double_u16(&u16, c.x), c.u16) << c.x;
        EXPECT_EQ(store_double_u8(&u8, c.x), c.u8) << c.x;
        EXPECT_EQ(store_double_i32(&i32, c.x), c.i32) << c.x;
        EXPECT_EQ(store_double_i16(&i16, c.x), c.i16) << c.x;
        EXPECT_EQ(store_double_i8(&i8, c.x), c.i8) << c.x;
        // The return value and the stored field are checked separately, since either could be
        // wrong alone.
        EXPECT_EQ(u32, c.u32);
        EXPECT_EQ(u16, c.u16);
        EXPECT_EQ(u8, c.u8);
        EXPECT_EQ(i32, c.i32);
        EXPECT_EQ(i16, c.i16);
        EXPECT_EQ(i8, c.i8);
    }
}

// Whatever compares unequal to zero is true, which includes NaN. 1e-300 must count too, so the
// value cannot pass through float first, where it would underflow to zero.
TEST(RoundedStores, LogicalAndFloatingFields) {
    const struct {
        double x;
        std::uint8_t b;
    } bools[] = {{0.0, 0}, {-0.0, 0}, {1e-300, 1}, {-3.0, 1}, {NaN, 1}, {Inf, 1}};
    for (const auto& c : bools) {
        std::uint8_t b = 7;
        EXPECT_EQ(store_double_bool(&b, c.x), c.b) << c.x;
        EXPECT_EQ(b, c.b);
    }

    float f = 0;
    EXPECT_EQ(store_double_f32(&f, 0.1), 0.1f);
    EXPECT_EQ(f, 0.1f);
    // 1e300 is beyond the range of float and becomes an infinity of the same sign, not the largest
    // finite value.
    EXPECT_EQ(store_double_f32(&f, 1e300), std::numeric_limits<float>::infinity());
    EXPECT_EQ(store_double_f32(&f, -1e300), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(store_double_f32(&f, NaN)));  // setup fields use NaN as "not given"
    EXPECT_TRUE(std::isnan(f));
    double d = 0;
    EXPECT_EQ(store_double_f64(&d, 1e300), 1e300);
    EXPECT_EQ(d, 1e300);
}

// The result is a position counted from 1, with 0 for no match. A word and a text match when
// either is a prefix of the other. The first such match is kept unless an exact one turns up,
// which replaces it and clears the ambiguity.
TEST(KeywordLookup, UniquePrefixesAndExactMatches) {
    const char* scans[] = {"PPI", "PPIS"};
    const char* one[] = {"RHI"};
    const char* modes[] = {"MANUAL", "AUTO", "AUTOMATIC", "STOP"};
    const char* dups[] = {"AB", "AB"};
    const struct {
        const char* word;
        const char* const* texts;
        int count;
        int index;
        // 1 when more than one text matched by prefix and none matched exactly. An empty word is a
        // prefix of every text, so it is ambiguous in a list of four but not in a list of one.
        std::uint16_t ambiguous;
    } cases[] = {
        {"PP", scans, 2, 1, 1},
        {"PPI", scans, 2, 1, 0},
        {"PPIS", scans, 2, 2, 0},
        {"PPIX", scans, 2, 1, 0},   // "PPI" is a prefix of the word; "PPIS" differs
        {"RHIX", one, 1, 1, 0},
        {"R", one, 1, 1, 0},
        {"X", one, 1, 0, 0},
        {"AUTO", modes, 4, 2, 0},   // exact beats the longer "AUTOMATIC"
        {"AUTOM", modes, 4, 2, 1},  // "AUTO" is a prefix of the word, so both match
        {"A", modes, 4, 2, 1},
        {"S", modes, 4, 4, 0},
        {"", modes, 4, 1, 1},
        {"", one, 1, 1, 0},
        {"AB", dups, 2, 2, 0},      // the later exact match replaces the first
        {"PPI", scans, 0, 0, 0},
        {"PPI", scans, -3, 0, 0},
    };
    for (const auto& c : cases) {
        // The starting value 9 is never expected, so the flag has to be written even when nothing
        // matches or the count is zero or negative.
        std::uint16_t amb = 9;
        EXPECT_EQ(keyword_lookup(c.word, c.texts, c.count, &amb), c.index) << '"' << c.word << '"';
        EXPECT_EQ(amb, c.ambiguous) << '"' << c.word << '"';
    }
    EXPECT_EQ(keyword_lookup("PP", scans, 2, nullptr), 1);
}

TEST(KeywordLookup, OnlyTheFirst80CharactersCount) {
    const std::string base(80, 'K');
    const std::string longer = base + "TAIL";
    const char* texts[] = {base.c_str()};
    std::uint16_t amb = 9;
    EXPECT_EQ(keyword_lookup(longer.c_str(), texts, 1, &amb), 1);
    EXPECT_EQ(amb, 0);
    const std::string other = base + "X";
    const char* two[] = {other.c_str(), longer.c_str()};
    // Compared in full, the word would be a mere prefix of both texts, giving index 1 and an
    // ambiguous result. Cut at 80 characters, all three are equal, so both matches are exact.
    EXPECT_EQ(keyword_lookup(base.c_str(), two, 2, &amb), 2);  // both equal over 80: the later exact
    EXPECT_EQ(amb, 0);
}

}  // namespace
