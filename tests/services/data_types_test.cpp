// Data-type catalogue and code/value conversion: decoding and encoding across
// the rules, clamps and no-data codes, round trips over every code, the
// linear coefficients, log packing, and the Nyquist and PRF helpers.
#include "services/data_types.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The record is value-initialised first, so the members not set here, the hclass list among them,
// are zero.
convert_params make_params(double unfolded, double single, double wavelength, std::uint32_t flags) {
    convert_params p{};
    p.unfolded_nyquist = unfolded;
    p.single_nyquist = single;
    p.wavelength = wavelength;
    p.unit_flags = flags;
    return p;
}

// The parameter sets the case tables refer to.
const convert_params k_base = make_params(16, 8, 5.33, 0);
// This set and the next differ from k_base only in one unit flag, so a changed result can come
// only from the unit conversion.
const convert_params k_rain_in = make_params(16, 8, 5.33, UNITS_ENGLISH_RAIN);
const convert_params k_feet = make_params(16, 8, 5.33, UNITS_HEIGHT_FEET);
// Zero parameters are a separate case from a null pointer, since the formulas would otherwise
// divide by a zero wavelength or Nyquist velocity.
const convert_params k_zero = make_params(0, 0, 0, 0);
// A typed null pointer for the tables below, meaning that no parameters are given.
const convert_params* const kNone = nullptr;

// ---- decoding -------------------------------------------------------------------

TEST(DataTypes, DecodeCases) {
    struct row {
        data_type type;
        const convert_params* p;
        // Given as 32 bits so that rows can show the upper half being dropped: 0x10000 + 64
        // decodes like 64.
        std::uint32_t code;
        double expected;
    };
    // Each rule turns a code into a physical value. DB_DBZ is code/2 - 32, so 254 gives 95. DB_V
    // with a Nyquist velocity of 16 is (code - 128) * 16 / 127, so 1 gives -16. DB_R unpacks the
    // logarithmic code, subtracts 1 and divides by 10000: 0x1000 unpacks to 4096 and gives 0.4095.
    // Rules that need a parameter give 0 when it is absent or zero.
    const row rows[] = {
        {DB_DBZ, kNone, 0, -32},  // code 0 decodes by the formula
        {DB_DBZ, kNone, 254, 95},
        {DB_DBZ, kNone, 0x10000 + 64, 0},  // only the low 16 bits count
        {DB_DBZ, kNone, 300, 118},         // an 8-bit type past 255 still follows its rule
        {DB_DBZ2, kNone, 32768, 0},
        {DB_DBZ2, kNone, 0, -327.68},
        {DB_V, &k_base, 1, -16.0},
        {DB_V, &k_base, 128, 0},
        {DB_V, &k_base, 254, 126.0 * 16 / 127},
        {DB_V, kNone, 1, 0},
        {DB_W, &k_base, 128, 4},
        {DB_W, kNone, 128, 0},
        {DB_ZDR, kNone, 0, -8},
        {DB_W2, kNone, 250, 2.5},
        {DB_R, kNone, 65535, 429496.7294},
        {DB_R, &k_rain_in, 65535, 429496.7294 / 25.4},
        {DB_R, kNone, 0, -0.0001},
        {DB_R, kNone, 1, 0},
        {DB_R, kNone, 0x1000, 4095.0 / 10000},
        {DB_R, &k_feet, 11, 0.001},  // only 0x1000 changes rain
        {DB_KDP, &k_base, 128, 0},
        {DB_KDP, &k_base, 1, -150 / 5.33},
        {DB_KDP, &k_base, 254, 0.25 * std::pow(600.0, 125.0 / 126) / 5.33},
        {DB_KDP, kNone, 1, 0},
        {DB_KDP, &k_zero, 1, 0},
        {DB_PHIDP, kNone, 1, 0},
        {DB_PHIDP, kNone, 255, 180},
        {DB_VC, kNone, 255, 127 * 0.5905511811023622},
        {DB_SQI, kNone, 0, 0},
        {DB_SQI, kNone, 1, 0},
        {DB_SQI, kNone, 254, 1},
        {DB_RHOHV2, kNone, 0, 0},
        {DB_RHOHV2, kNone, 65534, 1},
        {DB_PHIDP2, kNone, 65535, 360},
        {DB_LDRH, kNone, 226, 0},
        {DB_FLAGS2, kNone, 40000, 40000},
        {DB_FLOAT, kNone, 65535, 4294967.295},
        {DB_FLOAT, kNone, 36484, 999.936},
        {DB_HEIGHT, kNone, 11, 1.0},
        {DB_HEIGHT, &k_feet, 11, 1.0 / 0.3048},
        {DB_HEIGHT, &k_rain_in, 11, 1.0},
        {DB_VIL, kNone, 1, 0},
        {DB_SHEAR, kNone, 128, 0},
        {DB_DIVERG, kNone, 0xFFFF, -0.001},
        {DB_DIVERG, kNone, 0x8000, -32.768},
        {DB_DIVERG, kNone, 0x7FFF, 32.767},
        {DB_RAIN, kNone, 65535, 4294967.295},
        {DB_RAIN, &k_rain_in, 65535, 4294967.295 / 25.4},
        {DB_RAIN, &k_rain_in, 1000, 1 / 25.4},
        {DB_VERT_V, kNone, 0xFF9C, -1},
        {DB_DIRECT, kNone, 3599, 359.9},
        {DB_TIME, kNone, 32768 + 60, 1},
        {DB_VIR, kNone, 42768, 100},
        {DB_VIR, &k_feet, 42768, 100 / 0.3048},
        {DB_ALBEDO, kNone, 0, 0},
        {DB_ALBEDO, kNone, 254, 100},
        {DB_ALBEDO2, kNone, 65534, 100},
        {DB_HCLASS2, kNone, 300, 300},
        // No rule, or no type at all: 0.
        {DB_XHDR, &k_base, 7, 0},
        {DB_ORAIN, &k_base, 7, 0},
        {DB_NULL, &k_base, 7, 0},
        {89, &k_base, 7, 0},
        {0xFFFFFFFF, &k_base, 7, 0},
    };
    for (const auto& r : rows)
        EXPECT_DOUBLE_EQ(raw_to_value(r.code, r.type, r.p), r.expected) << "type " << r.type << " code " << r.code;
}

// Every 8-bit code of every 8-bit rule against its formula, bit for bit:
// the decode tables are built at compile time and must not drift from the
// run-time arithmetic.
TEST(DataTypes, EightBitDecodeIsTheFormulaExactly) {
    struct row {
        data_type type;
        const convert_params* p;
        // A plain function pointer, which works because none of the lambdas below captures
        // anything.
        double (*formula)(double n, const convert_params* p);
    };
    const row rows[] = {
        {DB_DBZ, kNone, [](double n, const convert_params*) { return n * 0.5 - 32; }},
        {DB_V, &k_base, [](double n, const convert_params* p) { return (n - 128) * p->unfolded_nyquist / 127; }},
        {DB_W, &k_base, [](double n, const convert_params* p) { return n * p->single_nyquist / 256; }},
        {DB_ZDR, kNone, [](double n, const convert_params*) { return (n - 128) / 16; }},
        {DB_KDP, &k_base,
         [](double n, const convert_params* p) {
             // Codes below 128 are negative and grow in magnitude away from the centre: code 127
             // has exponent 0 and gives -0.25 over the wavelength, and code 1 has exponent 1 and
             // gives -150 over it.
             if (n < 128) return -0.25 * std::pow(600.0, (127 - n) / 126) / p->wavelength;
             if (n == 128) return 0.0;
             // The positive side mirrors this, starting at 0.25 over the wavelength for code 129.
             // Values between the two innermost codes can only be stored as zero, code 128.
             return 0.25 * std::pow(600.0, (n - 129) / 126) / p->wavelength;
         }},
        {DB_PHIDP, kNone, [](double n, const convert_params*) { return (n - 1) * 180 / 254; }},
        {DB_VC, kNone, [](double n, const convert_params*) { return (n - 128) * 0.5905511811023622; }},
        {DB_RHOHV, kNone, [](double n, const convert_params*) { return n == 0 ? 0 : std::sqrt((n - 1) / 253); }},
        {DB_LDRV, kNone, [](double n, const convert_params*) { return n / 5 - 45.2; }},
        {DB_USER, kNone, [](double n, const convert_params*) { return n; }},
        {DB_HEIGHT, &k_feet, [](double n, const convert_params*) { return (n / 10 - 0.1) / 0.3048; }},
        {DB_SHEAR, kNone, [](double n, const convert_params*) { return n / 5 - 25.6; }},
        {DB_ALBEDO, kNone, [](double n, const convert_params*) { return n == 0 ? 0 : (n - 1) * 100 / 253; }},
    };
    // The comparison is exact, with no tolerance, and stops at the first difference so that one
    // wrong rule does not report 256 failures.
    for (const auto& r : rows)
        for (unsigned n = 0; n < 256; ++n)
            ASSERT_EQ(raw_to_value(n, r.type, r.p), r.formula(n, r.p)) << "type " << r.type << " code " << n;
}

// ---- encoding -------------------------------------------------------------------

TEST(DataTypes, EncodeCases) {
    struct row {
        data_type type;
        const convert_params* p;
        double value;
        // 0 is the no-data code. Many rules therefore clamp real values to 1 or more, but where 0
        // is also the code of a rule's lowest or zero value, a real measurement can be stored as
        // no data.
        std::uint32_t expected;
    };
    // Encoding inverts the decoding rule, rounds, and clamps to the type's codes. For DB_DBZ,
    // -31.75 gives 0.5, which rounds up to 1, while -31.76 gives 0.48 and becomes 0. For DB_R, 100
    // gives 100 * 10000 + 1 = 1000001 before packing. DB_SQI squares its value, so -1 encodes like
    // 1, whereas the linear DB_SQI2 clamps a negative value to 1. DB_PHIDP repeats every 180
    // degrees and DB_PHIDP2 every 360.
    const row rows[] = {
        {DB_DBZ, kNone, -40, 0},  // below -32 keeps the no-data code
        {DB_DBZ, kNone, -32, 0},  // the lowest real value is stored as no data
        {DB_DBZ, kNone, -31.76, 0},
        {DB_DBZ, kNone, -31.75, 1},
        {DB_DBZ, kNone, 200, 254},
        {DB_DBZ, kNone, 1e300, 254},  // clamped before rounding: no conversion overflow
        {DB_DBZ, kNone, kInf, 254},
        {DB_DBZ, kNone, -kInf, 0},
        {DB_DBZ2, kNone, 0, 32768},
        {DB_DBZ2, kNone, 400, 65534},
        {DB_DBZ2, kNone, -400, 0},
        {DB_V, &k_base, -20, 1},
        {DB_V, &k_base, 20, 254},
        {DB_V, &k_base, 0, 128},
        {DB_V, kNone, 5, 128},
        {DB_V, &k_zero, 5, 128},
        {DB_W, &k_base, 4, 128},
        {DB_W, &k_base, 0, 1},
        {DB_W, kNone, 4, 1},
        {DB_W, &k_zero, 4, 1},
        {DB_ZDR, kNone, -9, 1},
        {DB_ZDR, kNone, 0, 128},
        {DB_W2, kNone, 0, 1},
        {DB_W2, kNone, 2.5, 250},
        {DB_R, kNone, -1, 1},
        {DB_R, kNone, 0, 1},
        {DB_R, kNone, 100, log_pack(1000001)},
        {DB_R, &k_rain_in, 1, log_pack(254001)},  // in/h back to mm/h first
        {DB_R, kNone, 429496.7294, 0xFFFF},       // 0xFFFFFFFF itself
        {DB_R, kNone, 429496.72949, 0xFFFE},      // near(y) + 1 = 2^32: not wrapped to no data
        {DB_R, kNone, 1e9, 0xFFFE},
        {DB_KDP, kNone, 10, 128},
        {DB_KDP, &k_base, 0.01, 128},
        {DB_KDP, &k_base, -0.01, 128},
        {DB_KDP, &k_zero, 10, 128},
        {DB_KDP, &k_base, 1e6, 254},
        {DB_KDP, &k_base, -1e6, 1},
        {DB_PHIDP, kNone, 0, 1},
        {DB_PHIDP, kNone, -90, value_to_raw(DB_PHIDP, nullptr, 90)},
        {DB_PHIDP, kNone, -1e-20, 254},  // wraps to 180 exactly, clamped
        {DB_VC, kNone, 0, 128},
        {DB_SQI, kNone, 0, 1},
        {DB_SQI, kNone, 1, 254},
        {DB_SQI, kNone, -1, 254},
        {DB_SQI, kNone, 1e200, 254},
        {DB_SQI2, kNone, -0.5, 1},
        {DB_SQI2, kNone, 2, 65534},
        {DB_PHIDP2, kNone, -90, value_to_raw(DB_PHIDP2, nullptr, 270)},
        {DB_PHIDP2, kNone, 720, 1},
        {DB_LDRH, kNone, -100, 1},
        {DB_FLAGS, kNone, 0, 1},
        {DB_FLAGS, kNone, 300, 254},
        {DB_FLAGS2, kNone, 70000, 65534},
        {DB_FLOAT, kNone, 0, 0},              // a real zero is the no-data code
        {DB_FLOAT, kNone, -5, 0},
        {DB_FLOAT, kNone, 4294967.2958, 0xFFFE},  // near(y) = 2^32: not wrapped to no data
        {DB_FLOAT, kNone, 1e12, 0xFFFE},
        {DB_FLOAT, kNone, 1000, log_pack(1000000)},
        {DB_HEIGHT, kNone, 0, 1},
        {DB_HEIGHT, kNone, 1, 11},
        {DB_HEIGHT, kNone, 100, 253},
        {DB_HEIGHT, &k_feet, 3.2808, 11},
        {DB_VIL, kNone, 0, 1},
        {DB_SHEAR, kNone, 0, 128},
        {DB_DIVERG, kNone, 0, 0},  // a real zero is the no-data code
        {DB_DIVERG, kNone, -0.001, 0xFFFF},
        {DB_DIVERG, kNone, -40, 0x8001},
        {DB_DIVERG, kNone, 40, 0x7FFF},
        {DB_RAIN, kNone, 0, 0},  // a real zero is the no-data code
        {DB_RAIN, kNone, 1, 1000},
        {DB_RAIN, &k_rain_in, 1, log_pack(25400)},
        {DB_VERT_V, kNone, -1, 0xFF9C},
        {DB_DIRECT, kNone, 0, 0},  // north is the no-data code
        {DB_DIRECT, kNone, 360, 0},
        {DB_DIRECT, kNone, 359.96, 0},
        {DB_DIRECT, kNone, 359.9, 3599},
        {DB_DIRECT, kNone, -1, 0},
        {DB_DIRECT, kNone, 361, 0},
        {DB_TIME, kNone, 1, 32828},
        {DB_TIME, kNone, -1e6, 1},
        {DB_VIR, kNone, 100, 42768},
        {DB_VIR, &k_feet, 328.08, 42768},
        {DB_VIR, kNone, -1000, 0},
        {DB_ALBEDO, kNone, 100, 254},
        {DB_ALBEDO, kNone, -5, 1},
        {DB_ALBEDO2, kNone, 100, 65534},
        // NaN is no data for every rule.
        {DB_DBZ, kNone, kNaN, 0},
        {DB_V, kNone, kNaN, 0},
        {DB_R, kNone, kNaN, 0},
        {DB_KDP, &k_base, kNaN, 0},
        {DB_SQI, kNone, kNaN, 0},
        {DB_DIRECT, kNone, kNaN, 0},
        {DB_PHIDP, kNone, kInf, 0},  // the remainder of infinity is NaN
        // No rule, or no type at all: 1.
        {DB_XHDR, kNone, 5, 1},
        {DB_ORAIN, kNone, kNaN, 1},
        {DB_NULL, kNone, 5, 1},
        {89, kNone, 5, 1},
        {0xFFFFFFFF, kNone, 5, 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(value_to_raw(r.type, r.p, r.value), r.expected) << "type " << r.type << " value " << r.value;
}

// Parameters that make the formulas meet NaN or infinity still give a code.
TEST(DataTypes, BrokenParametersStillGiveACode) {
    // The record is present but its numbers are unusable, which takes a different path from a null
    // pointer or a zero parameter. The result must still be a valid code for the type.
    const convert_params nan_p = make_params(kNaN, kNaN, kNaN, 0);
    const convert_params inf_p = make_params(kInf, kInf, kInf, 0);
    // The NaN parameter makes the scaled value NaN, and that ends as no data.
    EXPECT_EQ(value_to_raw(DB_V, &nan_p, 5), 0u);
    EXPECT_EQ(value_to_raw(DB_W, &nan_p, 5), 0u);
    EXPECT_EQ(value_to_raw(DB_KDP, &nan_p, 5), 128u);  // neither above nor below the band
    // Dividing by an infinite Nyquist velocity gives 0, so DB_V lands on its centre code and DB_W
    // on its lowest, 1.
    EXPECT_EQ(value_to_raw(DB_V, &inf_p, 5), 128u);
    EXPECT_EQ(value_to_raw(DB_W, &inf_p, 5), 1u);
    // This rule multiplies by the wavelength, so a positive value grows to infinity and clamps to
    // the top code.
    EXPECT_EQ(value_to_raw(DB_KDP, &inf_p, 5), 254u);
    EXPECT_EQ(value_to_raw(DB_KDP, &inf_p, 0), 128u);  // 0 * inf is NaN
}

// value_to_raw(raw_to_value(c)) == c for every code from 1 to the type's
// maximum, with and without the unit flags.
TEST(DataTypes, EveryCodeRoundTrips) {
    // Runs under both unit flags as well, which proves that the conversion done when decoding is
    // undone when encoding, closely enough to round to the same code.
    for (const convert_params* p : {&k_base, &k_rain_in, &k_feet}) {
        for (data_type t = 0; t < DATA_TYPE_COUNT; ++t) {
            if (t == DB_XHDR || t == DB_ORAIN || t == DB_NULL) continue;  // no rule
            // The maximum is returned as a signed 16-bit number, so 16-bit types report -2. The
            // cast turns that into 65534, and without it the loop bound would be wrong.
            const std::uint32_t max = static_cast<std::uint16_t>(type_max_code(t));
            for (std::uint32_t c = 1; c <= max; ++c) {
                // Code 3600 stands for 360.0 degrees, which encodes as 0, so a round trip is
                // possible only up to 3599.
                if ((t == DB_DIRECT || t == DB_AXIS) && c >= 3600) break;  // 360 degrees and above
                // These codes are two's complement. The encoder goes no lower than -32767, so
                // 0x8000 would come back as 0x8001.
                if ((t == DB_DIVERG || t == DB_DEFORM || t == DB_VERT_V || t == DB_SPEED) && c == 0x8000)
                    continue;  // -32768 is outside the signed clamp
                // Stops at the first mismatch, since one wrong rule could otherwise report tens of
                // thousands of lines.
                ASSERT_EQ(value_to_raw(t, p, raw_to_value(c, t, p)), c) << "type " << t << " flags " << p->unit_flags;
            }
        }
    }
}

// Code 0 round-trips to no data only where the rule's lowest value is it.
TEST(DataTypes, CodeZeroRoundTrip) {
    struct row {
        data_type type;
        std::uint32_t expected;
    };
    // In the first line the value of code 0 encodes back to 0: DB_DBZ gives -32, which is again 0.
    // In the second line the encoder's lower limit is 1: DB_R decodes 0 to -0.0001, which clamps
    // to 1, so decoding and re-encoding turns no data into a real value.
    const row rows[] = {
        {DB_DBZ, 0}, {DB_DBZ2, 0}, {DB_VIR, 0}, {DB_DIVERG, 0}, {DB_DIRECT, 0}, {DB_RAIN, 0}, {DB_FLOAT, 0},
        {DB_R, 1},   {DB_SQI, 1},  {DB_SQI2, 1}, {DB_VIL, 1},   {DB_FLAGS, 1},  {DB_ALBEDO, 1}, {DB_HEIGHT, 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(value_to_raw(r.type, &k_base, raw_to_value(0, r.type, &k_base)), r.expected) << "type " << r.type;
}

// ---- linear coefficients --------------------------------------------------------------

// For the linear rules the coefficients reproduce the decoder.
TEST(DataTypes, CoefficientsReproduceTheLinearRules) {
    // Types whose codes do not follow one straight line. DB_R, DB_FLOAT and DB_RAIN are packed
    // logarithmically, DB_KDP is exponential, DB_SQI and DB_RHOHV take a square root, and
    // DB_DIVERG and DB_VERT_V are read as signed, which breaks the line at 0x8000.
    const data_type nonlinear[] = {DB_XHDR,   DB_ORAIN, DB_NULL,  DB_R,     DB_FLOAT, DB_RAIN, DB_KDP,
                                   DB_SQI,    DB_RHOHV, DB_RHOH,  DB_RHOV,  DB_PMI,   DB_XCOR,
                                   DB_DIVERG, DB_DEFORM, DB_VERT_V, DB_SPEED, DB_TURB};
    // The feet flag is included because DB_VIR has coefficients that follow it. The inch flag
    // would affect only rain, which is excluded above.
    for (const convert_params* p : {&k_base, &k_feet}) {
        for (data_type t = 0; t < DATA_TYPE_COUNT; ++t) {
            if (std::find(std::begin(nonlinear), std::end(nonlinear), t) != std::end(nonlinear)) continue;
            const std::uint32_t max = static_cast<std::uint16_t>(type_max_code(t));
            if (t == DB_HEIGHT && (p->unit_flags & UNITS_HEIGHT_FEET)) continue;  // coefficients stay in km
            // Code 0 is left out because some rules treat it specially. Two points fix a line, and
            // the middle and the maximum show any bend.
            for (std::uint32_t c : {1u, 2u, 100u, max / 2, max}) {
                const double linear = type_offset(t, p) + type_scale(t, p) * c;
                // The tolerance grows with the value but never falls below 1e-9, so results near
                // zero are not held to an impossible relative precision.
                EXPECT_NEAR(raw_to_value(c, t, p), linear, 1e-9 * (1 + std::fabs(linear))) << "type " << t << " code " << c;
            }
        }
    }
}

TEST(DataTypes, CoefficientCases) {
    struct row {
        data_type type;
        const convert_params* p;
        // A value is the intercept plus the slope times the code. For DB_V with a Nyquist velocity
        // of 16 the intercept is -128/127 * 16, the value the line reaches at code 0.
        double slope, intercept;
    };
    // Without parameters DB_V and DB_W fall back to a slope of 1, unlike the decoder, which gives
    // 0 then. Types that have no line of their own still get numbers, so a caller must know that
    // the type is linear before relying on them: for DB_KDP only the intercept depends on the
    // wavelength.
    const row rows[] = {
        {DB_V, kNone, 1.0, 1.0},
        {DB_V, &k_base, 16.0 / 127, -1.0078740157480315 * 16},
        {DB_W, kNone, 1.0, 0},
        {DB_W, &k_base, 8.0 / 256, 0},
        {DB_W2, kNone, 0.01, 0},
        {DB_KDP, kNone, 0.072811999417504, -150},
        {DB_KDP, &k_zero, 0.072811999417504, -150},
        {DB_KDP, &k_base, 0.072811999417504, -150 / 5.33},
        {DB_R, &k_rain_in, 0.000244140625, -0.0001},  // rain keeps the metric coefficients
        {DB_RAIN, &k_rain_in, 0.000244140625, 0},
        {DB_HEIGHT, &k_feet, 0.1, -0.1},              // so does Height
        {DB_VIR, kNone, 0.01, -327.68},
        {DB_VIR, &k_feet, 0.03280839895013123, -1075.0656167979002},
        {DB_SQI, kNone, 0.00278391, 0},
        {DB_DIVERG, kNone, 0.001, -32.768},
        {DB_DEFORM, kNone, 0.001, 0},
        {DB_TURB, kNone, 0.001, 0},
        {DB_VERT_V, kNone, 0.01, -327.68},
        {DB_TEMP, kNone, 0.01, -327.68},
        {DB_HCLASS, kNone, 1.0, 0},
        {DB_XHDR, kNone, 1.0, 0},
        {89, &k_base, 1.0, 0},
        {0xFFFFFFFF, &k_base, 1.0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(type_scale(r.type, r.p), r.slope) << "type " << r.type;
        EXPECT_DOUBLE_EQ(type_offset(r.type, r.p), r.intercept) << "type " << r.type;
    }
}

// ---- type attributes ---------------------------------------------------------------------

TEST(DataTypes, Attributes) {
    struct row {
        data_type type;
        bool is_type;
        int bits;
        // Signed, so the largest code of a 16-bit type, 65534, appears as -2. Compare it only
        // after a cast to an unsigned 16-bit type.
        std::int16_t max_code;
        // The same quantity in the other width, or -1 when there is none. The link works both
        // ways: DB_DBZ2 names DB_DBZ, and DB_HCLASS names DB_HCLASS2.
        int partner;
    };
    // Numbers that are not data types still answer as 8-bit with a maximum of 254, so the width
    // alone does not prove that a type is valid.
    const row rows[] = {
        {DB_XHDR, false, 8, 254, -1},    {DB_DBT, true, 8, 254, DB_DBT2},   {DB_DBZ2, true, 16, -2, DB_DBZ},
        {DB_ORAIN, false, 8, 254, -1},   {DB_R, true, 16, -2, -1},          {DB_HEIGHT, true, 8, 253, -1},
        {DB_NULL, false, 8, 254, -1},    {DB_HCLASS, true, 8, 254, DB_HCLASS2}, {DB_USER2, true, 16, -2, DB_USER},
        {DB_AZDR2, true, 16, -2, DB_AZDR}, {89, false, 8, 254, -1},         {0xFFFFFFFF, false, 8, 254, -1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(is_data_type(r.type), r.is_type) << r.type;
        EXPECT_EQ(type_bits(r.type), r.bits) << r.type;
        EXPECT_EQ(type_max_code(r.type), r.max_code) << r.type;
        EXPECT_EQ(type_partner(r.type), r.partner) << r.type;
    }
    EXPECT_TRUE(is_hclass_type(DB_HCLASS));
    EXPECT_TRUE(is_hclass_type(DB_HCLASS2));
    EXPECT_FALSE(is_hclass_type(DB_USER));
    // The largest value is the decoded largest code: 254 gives 95 for DB_DBZ, and 253 gives 25.2
    // for DB_HEIGHT, whose top code is one lower.
    EXPECT_DOUBLE_EQ(type_max_value(DB_DBZ, nullptr), 95);
    EXPECT_DOUBLE_EQ(type_max_value(DB_HEIGHT, nullptr), 25.2);
    EXPECT_DOUBLE_EQ(type_max_value(DB_DBZ2, nullptr), 327.66);
    // Here the maximum depends on the parameters and stays just below the Nyquist velocity,
    // because the codes are not symmetric about 128.
    EXPECT_DOUBLE_EQ(type_max_value(DB_V, &k_base), 16.0 * 126 / 127);
    EXPECT_DOUBLE_EQ(type_max_value(89, &k_base), 0);
}

// ---- log packing ---------------------------------------------------------------------------

TEST(LogPacking, Cases) {
    struct row {
        std::uint32_t value;
        std::uint16_t code;
    };
    // Values up to 4095 are their own code. Above that the top four bits hold a shift count plus
    // one, and the low twelve hold the bits after the leading one. 1000000 shifted right by 7 is
    // 7812, which is 4096 + 3716, so the code is 8 * 4096 + 3716 = 36484.
    const row rows[] = {
        {0, 0},
        {4095, 4095},
        {4096, 0x1000},
        {8191, 0x1FFF},
        {8192, 0x2000},
        {1000000, 36484},
        {0x7FF8000, 0xFFFE},
        {0x7FFBFFF, 0xFFFE},
        {0x7FFC000, 0xFFFE},  // would be 0xFFFF, the code of 0xFFFFFFFF alone
        {0x7FFFFFF, 0xFFFE},
        {0x8000000, 0xFFFE},
        {0xFFFFFFFE, 0xFFFE},
        {0xFFFFFFFF, 0xFFFF},
    };
    // Collected while the single-value form is checked, so that the array form below runs on the
    // same input and must give the same codes.
    std::vector<std::uint32_t> values;
    for (const auto& r : rows) {
        EXPECT_EQ(log_pack(r.value), r.code) << std::hex << r.value;
        values.push_back(r.value);
    }
    std::vector<std::uint16_t> codes(values.size());
    log_pack_array(values.data(), values.size(), codes.data());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(codes[i], rows[i].code);

    // Unpacking cannot restore the bits that were shifted out: 7812 shifted left by 7 is 999936,
    // not the 1000000 that was packed.
    EXPECT_EQ(log_unpack(36484), 999936u);
    EXPECT_EQ(log_unpack(0x1000), 4096u);
    EXPECT_EQ(log_unpack(0xF000), 0x4000000u);
    EXPECT_EQ(log_unpack(0xFFFE), 0x7FF8000u);
    // The general formula would give 0x7FFC000 here. This code is reserved for the all-ones value,
    // which is why packing stops at 0xFFFE for everything else that large.
    EXPECT_EQ(log_unpack(0xFFFF), 0xFFFFFFFFu);
}

TEST(LogPacking, EveryCodeRoundTripsAndPackingTruncates) {
    // The counter is wider than the code because a 16-bit one would wrap to 0 after 0xFFFF and the
    // loop would not end.
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) ASSERT_EQ(log_pack(log_unpack(static_cast<std::uint16_t>(c))), c);
    // Every value below the cut packs to the largest code not above it,
    // keeping 12 significant bits.
    for (std::uint64_t v = 1; v < 0x7FF8000; v = v * 3 / 2 + 1) {
        const auto value = static_cast<std::uint32_t>(v);
        const std::uint32_t back = log_unpack(log_pack(value));
        // Packing drops bits and does not round, so the value that comes back is never above the
        // original.
        ASSERT_LE(back, value);
        // The loss is less than one part in 4096. For values below 8192 the limit is 1, which
        // means no loss at all. For 1000000 the loss is 64 against a limit of 244.
        ASSERT_LT(value - back, std::max<std::uint32_t>(1, value >> 12)) << value;
    }
}

// ---- parameters ------------------------------------------------------------------------------

TEST(ConvertParams, NyquistAndPrf) {
    struct row {
        std::uint32_t prf;
        std::uint16_t mode;
        // An integer in hundredths, so 533 stands for 5.33, the form kept in convert_params.
        std::int32_t wavelength;
        std::uint16_t polarization;
        double unfolded, single;
    };
    // The single value is PRF times wavelength over 400: 1000 * 5.33 / 400 = 13.325. Modes 1, 2
    // and 3 multiply it by 2, 3 and 4, and other modes leave it unchanged. Polarization 2 halves
    // both results, as if the PRF were 500, while polarization 1 has no effect.
    const row rows[] = {
        {1000, 0, 533, 0, 13.325, 13.325},
        {1000, 1, 533, 0, 26.65, 13.325},
        {1000, 2, 533, 0, 39.975, 13.325},
        {1000, 3, 533, 0, 53.3, 13.325},
        {1000, 4, 533, 0, 13.325, 13.325},
        {1000, 3, 533, 2, 26.65, 6.6625},
        {1000, 0, 533, 1, 13.325, 13.325},
        {0, 1, 533, 0, 0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(nyquist_unfolded(r.prf, r.mode, r.wavelength, r.polarization), r.unfolded) << r.mode;
        EXPECT_DOUBLE_EQ(nyquist_single(r.prf, r.wavelength, r.polarization), r.single) << r.mode;
        // The inverse is tried only for a real PRF. It has to undo both the mode's factor and the
        // halving: 26.65 in mode 3 with polarization 2 leads back to 1000.
        if (r.prf) {
            EXPECT_NEAR(prf_from_nyquist(r.mode, r.wavelength, r.polarization, r.unfolded), r.prf, 1e-9) << r.mode;
        }
    }
    // Modes 1, 2 and 3 stand for ratios of 3:2, 4:3 and 5:4 between the two rates. Mode 0 has one
    // rate, so the second equals the first.
    EXPECT_DOUBLE_EQ(dual_prf_second(1200, 1), 800);
    EXPECT_DOUBLE_EQ(dual_prf_second(1200, 2), 900);
    EXPECT_DOUBLE_EQ(dual_prf_second(1200, 3), 960);
    EXPECT_DOUBLE_EQ(dual_prf_second(1200, 0), 1200);

    struct mode_row {
        double a, b;
        int mode;
    };
    // The mode is found from the second rate divided by the first, with room for rates that miss
    // the nominal ratio: 0.708 still counts as 2/3 and 0.9 as 4/5, but 0.95 is too close to 1 and
    // gives 0. A zero or NaN first rate and a negative second rate also give 0.
    const mode_row modes[] = {{1000, 800, 3}, {1000, 750, 2}, {1000, 667, 1}, {1000, 950, 0}, {1000, 900, 3},
                              {1000, 775, 2}, {1000, 708, 1}, {0, 800, 0},    {1000, -1, 0}, {kNaN, 800, 0}};
    for (const auto& m : modes) EXPECT_EQ(dual_prf_mode(m.a, m.b), m.mode) << m.a << " " << m.b;
    // Choosing the mode from a pair of rates must reverse the calculation of the second rate, here
    // 800, 900 and 960 for 1200.
    for (std::uint16_t mode = 1; mode <= 3; ++mode) EXPECT_EQ(dual_prf_mode(1200, dual_prf_second(1200, mode)), mode);
}

TEST(ConvertParams, InitFillsTheRecord) {
    convert_params p;
    // The fill pattern makes a member that init_convert_params forgets to set visible as a
    // nonsense value.
    std::memset(&p, 0xAB, sizeof p);
    init_convert_params(&p, 1000, 1, 533, 2, 0x3000 | 0x4);
    EXPECT_DOUBLE_EQ(p.unfolded_nyquist, 13.325);
    EXPECT_DOUBLE_EQ(p.single_nyquist, 6.6625);
    EXPECT_DOUBLE_EQ(p.wavelength, 5.33);
    EXPECT_EQ(p.unit_flags, 0x3004u);  // other bits pass through
    // Without a list from the caller, the record gets one field that covers the whole low byte,
    // and each remaining entry is an end marker.
    EXPECT_EQ(p.hclass.entries[0].kind, 0);
    EXPECT_EQ(p.hclass.entries[0].shift, 0);
    EXPECT_EQ(p.hclass.entries[0].width, 8);
    for (int i = 1; i < HCLASS_FIELDS; ++i) EXPECT_EQ(p.hclass.entries[i].kind, HCLASS_END) << i;
    for (auto b : p.zero) EXPECT_EQ(b, 0);

    // Two four-bit fields share one byte, the second shifted up by 4. The unused entries have to
    // be marked HCLASS_END, since a zeroed entry has kind 0, which is a real field.
    hclass_bitlist list{};
    list.entries[0] = {0, 0, 4, 0};
    list.entries[1] = {1, 4, 4, 0};
    for (int i = 2; i < HCLASS_FIELDS; ++i) list.entries[i] = {HCLASS_END, 0, 0, 0};
    init_convert_params_hc(&p, 1000, 0, 533, 0, 0, &list);
    // A usable list is taken over complete, end markers included.
    EXPECT_EQ(std::memcmp(&p.hclass, &list, sizeof list), 0);

    // A first field of width 0 makes the whole list unusable, not only that entry. The default
    // replaces all of it, so the valid second field is dropped too.
    list.entries[0].width = 0;  // counts as absent
    init_convert_params_hc(&p, 1000, 0, 533, 0, 0, &list);
    EXPECT_EQ(p.hclass.entries[0].width, 8);
    EXPECT_EQ(p.hclass.entries[1].kind, HCLASS_END);
}

}  // namespace
