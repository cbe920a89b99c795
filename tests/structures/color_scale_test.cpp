// Colour scales: parameters, bounds and codes, number texts, legends and
// hydrometeor class names.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "services/data_types.h"
#include "structures/color_scale.h"

namespace {

// Checks how a colour scale definition turns into legend steps: small factories build definitions,
// the scale functions run on them, and bounds, product codes and texts are compared with tables.
// color_scale_params must fill the parameters before color_scale_bound uses them, while
// color_scale_level and color_scale_legend work straight from the definition. Linear definitions
// hold tenths of a unit, and for types such as reflectivity and rain the first bound lies one step
// below start: 100 and 50 give 10.0 - 5.0 = 5.0. Texts live in small fixed fields, so many cases
// sit at the edge of what fits.
color_scale_def linear_def(std::int32_t start, std::int32_t step, std::int16_t steps, std::int32_t flags = 0) {
    color_scale_def def{};
    def.flags = flags;
    def.start = start;
    def.step = step;
    def.steps = steps;
    return def;
}

// The levels field is signed 16-bit, so a code from 32768 up is stored as a negative number with
// the same bits: 50 dBZ under rule B is 37768 and is held as -27768. Codes after the sixteenth are
// dropped, and levels that get no code stay 0. The step count is set apart from the number of
// codes and may be smaller.
color_scale_def level_def(const std::vector<std::uint16_t>& codes, std::int16_t steps, std::int32_t flags = 0) {
    color_scale_def def{};
    def.flags = flags | SCALE_EXPLICIT_LEVELS;
    def.steps = steps;
    for (std::size_t k = 0; k < codes.size() && k < 16; ++k) {
        def.levels[k] = static_cast<std::int16_t>(codes[k]);
    }
    return def;
}

// Both Nyquist fields get the same value, so the expected bounds hold whichever of the two the
// scale reads.
convert_params nyquist(double v) {
    convert_params p{};
    p.unfolded_nyquist = v;
    p.single_nyquist = v;
    p.wavelength = 5.3;
    return p;
}

// Codes of rule B (dBZ2, Kdp2) for values.
std::vector<std::uint16_t> rule_b(const std::vector<double>& values) {
    std::vector<std::uint16_t> codes;
    for (double v : values) {
        // Rounded rather than cut, so that a product landing just under a whole number can't give
        // a code one too low. -0.25 becomes 32743 and 50 becomes 37768.
        codes.push_back(static_cast<std::uint16_t>(std::lround(v * 100 + 32768)));
    }
    return codes;
}

// Copied into strings so that one check covers a whole legend and a failure prints all of it. n
// may not exceed the length of the legend array.
std::vector<std::string> lower_texts(const color_scale_entry* legend, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.emplace_back(legend[i].lower_text);
    }
    return out;
}

// In class legends these hold the class names instead of upper bounds.
std::vector<std::string> upper_texts(const color_scale_entry* legend, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.emplace_back(legend[i].upper_text);
    }
    return out;
}

// Every text of a legend is terminated within its field.
void expect_bounded(const color_scale_entry* legend) {
    // Steps past the colour count are searched as well, since they carry placeholder texts. The
    // search stops at the field size, so a text without its terminator fails the check instead of
    // being read on into the next field.
    for (int i = 0; i < COLOR_SCALE_STEPS; ++i) {
        EXPECT_NE(std::memchr(legend[i].lower_text, '\0', COLOR_SCALE_TEXT_SIZE), nullptr) << i;
        EXPECT_NE(std::memchr(legend[i].upper_text, '\0', COLOR_SCALE_TEXT_SIZE), nullptr) << i;
    }
}

TEST(ColorScale, ParametersByTypeGroup) {
    const convert_params v16 = nyquist(16.0);
    const convert_params v10 = nyquist(10.0);
    struct Case {
        const char* what;
        data_type type;
        color_scale_def def;
        const convert_params* p;
        double first;
        double step;
    };
    // Velocity with step 0 divides the Nyquist range by the colour count: 32 / 16 = 2.0, starting
    // at -16. Without parameters the range is -1 to 1, so the step is 2 / 16 = 0.125. A given step
    // is centred on 0 instead: 15 steps of 1.0 start at -7.5. Corrected velocity spans three times
    // the Nyquist velocity, -30 to 30 for 10, but only while no step is given. Width ignores its
    // start.
    const Case cases[] = {
        {"reflectivity", DB_DBZ, linear_def(100, 50, 16), nullptr, 5.0, 5.0},
        {"negative start", DB_DBZ, linear_def(-300, 50, 16), nullptr, -35.0, 5.0},
        {"width starts at 0", DB_W, linear_def(100, 5, 16), nullptr, 0.0, 0.5},
        {"velocity by step, centred", DB_V, linear_def(0, 10, 15), &v16, -7.5, 1.0},
        {"velocity by Nyquist", DB_V, linear_def(0, 0, 16), &v16, -16.0, 2.0},
        {"velocity without parameters", DB_V, linear_def(0, 0, 16), nullptr, -1.0, 0.125},
        {"corrected velocity triples", DB_VC, linear_def(0, 0, 12), &v10, -30.0, 5.0},
        {"corrected velocity by step", DB_VC, linear_def(0, 20, 10), &v10, -10.0, 2.0},
        {"zero colour count is 2", DB_V, linear_def(0, 0, 0), &v16, -16.0, 16.0},
        {"rain", DB_RAIN, linear_def(1, 1, 16), nullptr, 0.0, 0.1},
    };
    for (const auto& c : cases) {
        color_scale_parameters out{};
        color_scale_params(c.type, &c.def, &out, c.p);
        // The linear member is the valid one here, because no definition in the table sets the
        // explicit levels flag.
        EXPECT_DOUBLE_EQ(out.linear.first, c.first) << c.what;
        EXPECT_DOUBLE_EQ(out.linear.step, c.step) << c.what;
    }
}

TEST(ColorScale, ParametersOfExplicitLevels) {
    struct Case {
        data_type type;
        std::uint32_t code_type;
        std::uint32_t bits;
    };
    // code_type names the type whose codes the level list is written in, while bits stays that of
    // the product itself. An 8-bit reflectivity scale therefore lists dBZ2 codes but still reports
    // 8 bits.
    const Case cases[] = {
        {DB_DBZ, DB_DBZ2, 8},                  // 8-bit: the 16-bit partner's codes
        {DB_V, DB_V2, 8},
        {DB_DBZ2, COLOR_SCALE_OWN_TYPE, 16},   // 16-bit: its own
        {DB_RAIN, COLOR_SCALE_OWN_TYPE, 16},
        {DB_HEIGHT, COLOR_SCALE_OWN_TYPE, 8},  // 8-bit without a partner
    };
    for (const auto& c : cases) {
        // The list is left empty, as only the kind of codes is checked and not their values.
        const color_scale_def def = level_def({}, 16);
        color_scale_parameters out{};
        color_scale_params(c.type, &def, &out, nullptr);
        EXPECT_EQ(out.levels.code_type, c.code_type) << c.type;
        EXPECT_EQ(out.levels.bits, c.bits) << c.type;
    }
}

TEST(ColorScale, LinearBoundsAndCodes) {
    struct Case {
        data_type type;
        color_scale_def def;
        int i;
        float bound;
        std::uint16_t lo_code;
        std::uint16_t mid_code;
    };
    // The 8-bit reflectivity codes follow 2 * dBZ + 64: the bound 5.0 gives 74 and the middle of
    // its step, 7.5, gives 79. Start 102 gives the bound 5.2, which is 74.4 as a code and so
    // becomes 75. For dBZ2 the bound 10.0 is 33768 and the middle 12.5 is 34018. Start 1000 with
    // step 100 begins at 90, so bound 16 is 250.0, far beyond a byte, and both codes stop at 255.
    const Case cases[] = {
        {DB_DBZ, linear_def(100, 50, 16), 0, 5.0f, 74, 79},
        {DB_DBZ, linear_def(100, 50, 16), 16, 85.0f, 234, 239},
        // 5.2 dBZ lies between codes: the first code not below it.
        {DB_DBZ, linear_def(102, 50, 16), 0, 5.2f, 75, 80},
        {DB_DBZ2, linear_def(100, 50, 16), 1, 10.0f, 33768, 34018},
        // Past the code range: one beyond the highest code.
        {DB_DBZ, linear_def(1000, 100, 16), 16, 250.0f, 255, 255},
        // Step numbers outside 0..16 are the nearest step.
        {DB_DBZ, linear_def(100, 50, 16), 20, 85.0f, 234, 239},
        {DB_DBZ, linear_def(100, 50, 16), -3, 5.0f, 74, 79},
    };
    for (const auto& c : cases) {
        color_scale_parameters scale{};
        color_scale_params(c.type, &c.def, &scale, nullptr);
        std::uint16_t codes[2] = {0, 0};
        EXPECT_FLOAT_EQ(color_scale_bound(c.type, &c.def, &scale, nullptr, c.i, codes), c.bound) << c.i;
        EXPECT_EQ(codes[0], c.lo_code) << c.i;
        EXPECT_EQ(codes[1], c.mid_code) << c.i;
        // The short form takes no prepared parameters and must still agree with the bound,
        // including for step numbers outside the range.
        EXPECT_FLOAT_EQ(color_scale_level(c.type, &c.def, nullptr, c.i), c.bound);
    }
}

TEST(ColorScale, ExplicitLevelsExtendTheLastStep) {
    // Levels -30, -25, ... 40 and last 50 dBZ, as codes of the 16-bit partner.
    std::vector<double> values;
    // Even spacing of 5 up to 40, then a jump of 10, so that an extension by the last spacing can
    // be told from one by the usual spacing.
    for (int k = 0; k < 15; ++k) {
        values.push_back(-30.0 + 5 * k);
    }
    values.push_back(50.0);
    const color_scale_def def = level_def(rule_b(values), 16);
    color_scale_parameters scale{};
    color_scale_params(DB_DBZ, &def, &scale, nullptr);
    struct Case {
        int i;
        float bound;
        std::uint16_t lo_code;
        std::uint16_t mid_code;  // of the 8-bit product codes
    };
    // Sixteen levels give only sixteen bounds, so bound 16 repeats the last spacing: 50 + (50 -
    // 40) = 60. The middle of step 16 needs that spacing once more: 65 dBZ is code 2 * 65 + 64 =
    // 194.
    const Case cases[] = {
        {0, -30.0f, 4, 9},
        {14, 40.0f, 144, 154},
        {15, 50.0f, 164, 174},   // step 15: 50..60
        {16, 60.0f, 184, 194},   // step 16: 60..70
    };
    for (const auto& c : cases) {
        std::uint16_t codes[2] = {0, 0};
        EXPECT_FLOAT_EQ(color_scale_bound(DB_DBZ, &def, &scale, nullptr, c.i, codes), c.bound) << c.i;
        EXPECT_EQ(codes[0], c.lo_code) << c.i;
        EXPECT_EQ(codes[1], c.mid_code) << c.i;
    }

    // A 16-bit product reads the list as its own codes.
    const color_scale_def own = level_def(rule_b(values), 16);
    // The bounds equal those of the 8-bit type above, because the list holds the same rule B codes
    // in both cases; only the product codes differ.
    EXPECT_FLOAT_EQ(color_scale_level(DB_DBZ2, &own, nullptr, 15), 50.0f);
    EXPECT_FLOAT_EQ(color_scale_level(DB_DBZ2, &own, nullptr, 16), 60.0f);
}

TEST(ColorScale, NumberTexts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::uint32_t flags;
        float v;
        const char* text;
    };
    // Seven characters fit before the terminator, so 2147483647 is cut to 2147483 and -2147483648
    // to -214748. Half up works as floor(v + 0.5): -5.5 goes to -5, but -5.6 goes to -6. Adaptive
    // texts have two decimals below 1, one below 10 and none above; bits 0x4 to 0x20 each shorten
    // some of these. The plain one-decimal form isn't saturated, so 1e30 just loses its tail,
    // whereas 0x100 sends large values through the whole number form.
    const Case cases[] = {
        // whole numbers, rounded half up, saturated at the int range
        {0x1, 5.4f, "5"},
        {0x1, 5.5f, "6"},
        {0x1, -5.5f, "-5"},
        {0x1, -5.6f, "-6"},
        {0x1, 3e9f, "2147483"},
        {0x1, -3e9f, "-214748"},
        {0x1, inf, "2147483"},
        {0x1, nan, "0"},
        // adaptive decimals
        {0x2, 12.3f, "12"},
        {0x2, -12.3f, "-12"},
        {0x2, 5.3f, "5.3"},
        {0x2 | 0x4, 5.3f, "5"},
        {0x2, 0.5f, "0.50"},
        {0x2 | 0x8, 0.5f, "0.5"},
        {0x2 | 0x8, 0.05f, "0.05"},
        {0x2, -0.25f, "-0.25"},
        {0x2, 0.001f, "0.00"},
        {0x2 | 0x10, 0.001f, "0.0"},
        {0x2 | 0x20, 0.001f, "0"},
        {0x2 | 0x30, -0.001f, "0"},
        {0x2, 5e9f, "2147483"},
        {0x2, nan, "0.00"},
        // one decimal, whole from 9.95 with 0x100
        {0, 12.3f, "12.3"},
        {0x100, 12.3f, "12"},
        {0x100, 5.3f, "5.3"},
        {0, -7.5f, "-7.5"},
        {0, 1e30f, "1000000"},
        {0, -1234567.0f, "-123456"},
        {0x100, -1e12f, "-214748"},
    };
    for (const auto& c : cases) {
        char text[COLOR_SCALE_TEXT_SIZE];
        // Filled with a visible character first, so that a text left without its terminator can't
        // pass by luck on a zeroed buffer.
        std::memset(text, 'x', sizeof text);
        color_scale_number_text(text, c.flags, c.v);
        EXPECT_STREQ(text, c.text) << "flags " << c.flags << " value " << c.v;
    }
}

TEST(ColorScale, DecimalsRules) {
    struct Case {
        const char* text;
        int whole;
        int one;
        int decimals;
    };
    // A text can only clear whole and one, which say whether whole numbers or a single decimal
    // would still do for the legend. 5.3 clears whole, and 0.25 clears one because its second
    // decimal counts. A trailing zero doesn't count, so 0.50 needs one decimal and 5.0 needs none.
    const Case cases[] = {
        {"5", 1, 1, 0},      // no decimals: nothing said
        {"5.0", 1, 1, 0},    // a 0 decimal
        {"5.3", 0, 1, 1},
        {"0.50", 1, 1, 1},
        {"0.25", 1, 0, 2},
        {"-0.25", 1, 0, 2},
        {"0.05", 1, 1, 2},   // below 0.1: still one decimal elsewhere
        {"0.00", 1, 1, 0},
    };
    for (const auto& c : cases) {
        // Starting values of a survey: both short forms still possible and no decimals needed.
        // They are set afresh for each row, so that each text is judged alone.
        int whole = 1, one = 1, decimals = 0;
        color_scale_decimals(c.text, &whole, &one, &decimals);
        EXPECT_EQ(whole, c.whole) << c.text;
        EXPECT_EQ(one, c.one) << c.text;
        EXPECT_EQ(decimals, c.decimals) << c.text;
    }
    // A count once raised is never lowered.
    int whole = 1, one = 1, decimals = 2;
    // Both texts need only one decimal, so the 2 found earlier has to survive them.
    color_scale_decimals("5.3", &whole, &one, &decimals);
    color_scale_decimals("0.50", &whole, &one, &decimals);
    EXPECT_EQ(decimals, 2);
}

TEST(ColorScale, ReflectivityLegendInWholeNumbers) {
    const color_scale_def def = linear_def(100, 50, 16);
    color_scale_entry legend[COLOR_SCALE_STEPS];
    std::uint16_t codes[COLOR_SCALE_BOUNDS];
    color_scale_legend(DB_DBZ, &def, nullptr, legend, codes, nullptr);
    std::vector<std::string> lower, upper;
    for (int i = 0; i < 16; ++i) {
        lower.push_back(std::to_string(5 + 5 * i));
        upper.push_back(std::to_string(10 + 5 * i));
        EXPECT_FLOAT_EQ(legend[i].lower, 5.0f + 5 * i);
        EXPECT_FLOAT_EQ(legend[i].upper, 10.0f + 5 * i);
    }
    // All bounds end in .0, so the legend drops the decimal and shows 5 instead of 5.0.
    EXPECT_EQ(lower_texts(legend, 16), lower);
    EXPECT_EQ(upper_texts(legend, 16), upper);
    for (int i = 0; i < COLOR_SCALE_BOUNDS; ++i) {
        // Five dBZ are ten codes of half a dBZ, so the codes run from 74 at 5 dBZ to 234 at 85
        // dBZ.
        EXPECT_EQ(codes[i], 74 + 10 * i) << i;
    }

    // The marks, and the marked texts left out of the survey.
    const color_scale_def marked = linear_def(100, 50, 8, SCALE_MARK_BELOW | SCALE_MARK_ABOVE);
    color_scale_legend(DB_DBZ, &marked, nullptr, legend, nullptr, nullptr);
    EXPECT_STREQ(legend[0].lower_text, "<5");
    // Marks go only on the outermost texts; the inner side of a marked step stays plain.
    EXPECT_STREQ(legend[0].upper_text, "10");
    EXPECT_STREQ(legend[7].lower_text, "40");
    EXPECT_STREQ(legend[7].upper_text, ">45");
    EXPECT_STREQ(legend[8].lower_text, "????");
    EXPECT_STREQ(legend[15].upper_text, "????");
    // Steps past the colour count lose their texts but keep their numbers: the upper bound of step
    // 15 is still 5 + 16 * 5 = 85.
    EXPECT_FLOAT_EQ(legend[15].upper, 85.0f);
}

TEST(ColorScale, LinearLegendsWithoutAdaptiveDecimals) {
    const convert_params v16 = nyquist(16.0);
    const convert_params v15 = nyquist(15.0);
    struct Case {
        const char* what;
        data_type type;
        color_scale_def def;
        const convert_params* p;
        std::vector<std::string> lower;
        std::string last_upper;
    };
    // In the half-step case the bounds are -15 + 2.5 * i: -12.5 rounds half up to -12 and 12.5 to
    // 13, while -7.5 is short enough to keep its decimal. Start 1005 with step 25 gives 98.0,
    // 100.5, 103.0, 105.5 and 108.0; they all become whole numbers, so the printed spacing
    // alternates between 3 and 2. The colour count is held within 2 to 16.
    const Case cases[] = {
        {"velocity by Nyquist, all ending in 0",
         DB_V, linear_def(0, 0, 16), &v16,
         {"-16", "-14", "-12", "-10", "-8", "-6", "-4", "-2", "0", "2", "4", "6", "8", "10", "12", "14"},
         "16"},
        {"half steps: long texts whole from 9.95, short ones one decimal",
         DB_V, linear_def(0, 0, 12), &v15,
         {"-15", "-12", "-10", "-7.5", "-5.0", "-2.5", "0.0", "2.5", "5.0", "7.5", "10", "13"},
         "15"},
        {"short texts stay",
         DB_W, linear_def(0, 5, 8), &v16,
         {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5"},
         "4.0"},
        {"long texts without a 3-character one: whole numbers",
         DB_DBZ, linear_def(1005, 25, 4), nullptr,
         {"98", "101", "103", "106"},
         "108"},
        {"count 1 is 2", DB_DBZ, linear_def(100, 50, 1), nullptr, {"5", "10"}, "15"},
        {"count 20 is 16", DB_DBZ, linear_def(100, 50, 20), nullptr,
         {"5", "10", "15", "20", "25", "30", "35", "40", "45", "50", "55", "60", "65", "70", "75", "80"},
         "85"},
    };
    for (const auto& c : cases) {
        color_scale_entry legend[COLOR_SCALE_STEPS];
        color_scale_legend(c.type, &c.def, c.p, legend, nullptr, nullptr);
        // Taken from the expected texts and not from the definition, whose count may lie outside
        // the limits.
        const int n = static_cast<int>(c.lower.size());
        EXPECT_EQ(lower_texts(legend, n), c.lower) << c.what;
        EXPECT_EQ(legend[n - 1].upper_text, c.last_upper) << c.what;
        for (int i = n; i < COLOR_SCALE_STEPS; ++i) {
            EXPECT_STREQ(legend[i].lower_text, "????") << c.what << " " << i;
        }
    }
}

TEST(ColorScale, RainLegendsWithAdaptiveDecimals) {
    struct Case {
        const char* what;
        color_scale_def def;
        std::vector<std::string> lower;
        std::string last_upper;
    };
    // Rain texts are first made with adaptive decimals, for example 0.10, and made again in a
    // shorter form when no text needs the longer one. In the hundredths case 0.15 and 0.25 need
    // their second decimal, so the first texts stay and 0.50 stands next to 1.0. Its last upper
    // bound repeats the final spacing: 4.0 + 0.5 = 4.5.
    const Case cases[] = {
        {"tenths: one decimal everywhere", linear_def(1, 1, 16),
         {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0", "1.1", "1.2", "1.3", "1.4",
          "1.5"},
         "1.6"},
        {"whole millimetres", linear_def(10, 10, 16),
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"},
         "16"},
        // Two decimals needed: the texts stay as first made.
        {"hundredths", level_def({0, 50, 100, 150, 200, 250, 500, 750, 1000, 1200, 1500, 2000, 2500, 3000, 3500, 4000}, 16),
         {"0.00", "0.05", "0.10", "0.15", "0.20", "0.25", "0.50", "0.75", "1.0", "1.2", "1.5", "2.0", "2.5", "3.0",
          "3.5", "4.0"},
         "4.5"},
    };
    for (const auto& c : cases) {
        color_scale_entry legend[COLOR_SCALE_STEPS];
        std::uint16_t codes[COLOR_SCALE_BOUNDS];
        color_scale_legend(DB_RAIN, &c.def, nullptr, legend, codes, nullptr);
        EXPECT_EQ(lower_texts(legend, 16), c.lower) << c.what;
        EXPECT_EQ(legend[15].upper_text, c.last_upper) << c.what;
    }

    // Explicit rain levels: the stored codes are the levels themselves.
    const color_scale_def def =
        level_def({0, 50, 100, 150, 200, 250, 500, 750, 1000, 1200, 1500, 2000, 2500, 3000, 3500, 4000}, 16);
    color_scale_entry legend[COLOR_SCALE_STEPS];
    std::uint16_t codes[COLOR_SCALE_BOUNDS];
    color_scale_legend(DB_RAIN, &def, nullptr, legend, codes, nullptr);
    // The codes count thousandths, so 50 stands for 0.05, and the extended bound follows as 4000 +
    // (4000 - 3500) = 4500.
    EXPECT_EQ(codes[1], 50);
    EXPECT_EQ(codes[15], 4000);
    EXPECT_EQ(codes[16], 4500);  // the extrapolated 4.5
}

TEST(ColorScale, LowerMarkDropsTheZeroOfANegativeFraction) {
    // Kdp2 levels -0.25, -0.10, 0, 0.15, 0.25 (two decimals needed).
    const color_scale_def def =
        level_def(rule_b({-0.25, -0.1, 0.0, 0.15, 0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 5, 6, 8, 10}), 4,
                  SCALE_MARK_BELOW | SCALE_MARK_ABOVE);
    color_scale_entry legend[COLOR_SCALE_STEPS];
    color_scale_legend(DB_KDP2, &def, nullptr, legend, nullptr, nullptr);
    // With the mark, -0.25 would take six characters, so the zero before the point goes: <-.25.
    // The unmarked -0.10 next to it keeps its zero.
    EXPECT_EQ(lower_texts(legend, 4), (std::vector<std::string>{"<-.25", "-0.10", "0.00", "0.15"}));
    // Only four of the sixteen levels start a step, so the last upper bound is the fifth level,
    // 0.25, and not an extended one.
    EXPECT_EQ(upper_texts(legend, 4), (std::vector<std::string>{"-0.10", "0.00", "0.15", ">0.25"}));

    // Short results keep their zero.
    const color_scale_def short_def =
        level_def(rule_b({-0.5, 0.0, 0.5, 1.0, 1.5, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 4, SCALE_MARK_BELOW);
    color_scale_legend(DB_KDP2, &short_def, nullptr, legend, nullptr, nullptr);
    // At five characters the marked text is short enough as it is.
    EXPECT_STREQ(legend[0].lower_text, "<-0.5");

    // A mark before a full text is cut to the field.
    const color_scale_def wide = linear_def(-12345670, 10, 4, SCALE_MARK_BELOW);
    color_scale_legend(DB_DBZ, &wide, nullptr, legend, nullptr, nullptr);
    // The first bound is -1234567 - 1 = -1234568, already cut to -123456 by the field; the mark in
    // front then pushes out one more digit.
    EXPECT_STREQ(legend[0].lower_text, "<-12345");
}

TEST(ColorScale, ClassLegendWithNamesAndUserLabels) {
    // Classes 1..16, one per step.
    const color_scale_def def = linear_def(20, 10, 16, SCALE_MARK_ABOVE);
    // Entries are matched by their class number and not by their place: the second entry renames
    // class 3.
    color_scale_labels labels{};
    labels.count = 4;
    labels.entries[0] = {0, "Zero"};          // empty entry
    labels.entries[1] = {3, "MySnow"};
    // Copying eight bytes leaves out the terminator of the literal, so the label fills its field
    // to the end. The legend has to stop reading there by itself and can show only seven of the
    // letters.
    std::memcpy(labels.entries[2].label, "ABCDEFGH", 8);  // full, no terminator
    labels.entries[2].hclass = 4;
    labels.entries[3] = {5, ""};              // empty label: the class name stays
    labels.entries[4] = {6, "Beyond"};        // past the count
    color_scale_entry legend[COLOR_SCALE_STEPS];
    color_scale_legend(DB_HCLASS, &def, nullptr, legend, nullptr, &labels);
    // The lower texts are the class numbers, since start 20 and step 10 put the first bound at 2 -
    // 1 = 1.
    EXPECT_EQ(lower_texts(legend, 4), (std::vector<std::string>{"1", "2", "3", "4"}));
    // Class 6 keeps Hail, because the entry that would rename it lies past the count of 4. Classes
    // 1, 2 and 5 keep their built-in names too, and the upper mark goes before the last name.
    EXPECT_EQ(upper_texts(legend, 16),
              (std::vector<std::string>{"NoMet", "Rain", "MySnow", "ABCDEFG", "Graup", "Hail", "GC/AP", "Bio",
                                        "Prec.", "Large", "Light", "Mod.", "Heavy", "Strat", "CnvRa", ">Melt"}));

    // Without labels, and a count beyond the record's capacity reads no further.
    labels.count = 1000;
    color_scale_legend(DB_HCLASS2, &def, nullptr, legend, nullptr, nullptr);
    EXPECT_STREQ(legend[2].upper_text, "WSnow");
    color_scale_legend(DB_HCLASS2, &def, nullptr, legend, nullptr, &labels);
    // A count above 4 brings the fifth entry into use, so class 6 is renamed now. The entries
    // array still sets the limit, whatever the count says.
    EXPECT_STREQ(legend[5].upper_text, "Beyond");
    expect_bounded(legend);
}

TEST(ColorScale, HeightLegendEndsInAnEmptyStep) {
    const color_scale_def def = linear_def(10, 10, 6);
    color_scale_entry legend[COLOR_SCALE_STEPS];
    color_scale_legend(DB_HEIGHT, &def, nullptr, legend, nullptr, nullptr);
    // Of the six steps asked for, five carry heights from 0 to 5 and the sixth is the empty one.
    // It shows three question marks, whereas steps past the colour count show four.
    EXPECT_EQ(lower_texts(legend, 7), (std::vector<std::string>{"0", "1", "2", "3", "4", "???", "????"}));
    EXPECT_EQ(upper_texts(legend, 6), (std::vector<std::string>{"1", "2", "3", "4", "5", "???"}));

    // The upper mark goes on the last step before the empty one.
    const color_scale_def marked = linear_def(10, 10, 6, SCALE_MARK_ABOVE);
    color_scale_legend(DB_HEIGHT, &marked, nullptr, legend, nullptr, nullptr);
    EXPECT_STREQ(legend[4].upper_text, ">5");
    EXPECT_STREQ(legend[5].upper_text, "???");
}

TEST(ColorScale, HugeBoundsNanAndZeroCountStayInTheirFields) {
    const convert_params bad = nyquist(std::numeric_limits<double>::quiet_NaN());
    struct Case {
        const char* what;
        data_type type;
        color_scale_def def;
        const convert_params* p;
    };
    // These rows push bounds past the integer range, feed in NaN and use counts below the minimum.
    // Only termination is checked for them; converting such values to an integer without a range
    // check first would be undefined behaviour.
    const Case cases[] = {
        {"bounds beyond int", DB_DBZ, linear_def(2000000000, 2000000000, 16), nullptr},
        {"negative beyond int", DB_DBZ2, linear_def(-2000000000, 2000000000, 16, SCALE_MARK_BELOW), nullptr},
        {"NaN Nyquist", DB_V, linear_def(0, 0, 16, SCALE_MARK_BELOW | SCALE_MARK_ABOVE), &bad},
        {"NaN class bounds", DB_HCLASS, linear_def(0, 0, 16), nullptr},
        {"zero colour count", DB_VC, linear_def(0, 0, 0), nullptr},
        {"negative colour count", DB_V, linear_def(0, 0, -5), nullptr},
        {"huge explicit levels", DB_RAIN, level_def({0xFFFE, 0xFFFE, 1, 0xFFFF}, 16), nullptr},
        {"huge adaptive", DB_RAIN, linear_def(2000000000, 2000000000, 16), nullptr},
    };
    for (const auto& c : cases) {
        color_scale_entry legend[COLOR_SCALE_STEPS];
        std::uint16_t codes[COLOR_SCALE_BOUNDS];
        color_scale_legend(c.type, &c.def, c.p, legend, codes, nullptr);
        expect_bounded(legend);
        (void)c.what;
    }

    color_scale_entry legend[COLOR_SCALE_STEPS];
    color_scale_def def = linear_def(2000000000, 2000000000, 16);
    color_scale_legend(DB_DBZ, &def, nullptr, legend, nullptr, nullptr);
    // Start and step are both 2e8 in units, so bound i is i * 2e8: the first is 0, the second
    // 200000000 and the last 3.2e9.
    EXPECT_STREQ(legend[0].lower_text, "0");
    EXPECT_STREQ(legend[1].lower_text, "2000000");  // 200000000 cut to the field
    EXPECT_STREQ(legend[15].upper_text, "2147483");  // 3.2e9 saturated

    // A zero colour count takes the legend's lower bound: two steps over the
    // Nyquist range, never a division by zero.
    const convert_params v10 = nyquist(10.0);
    def = linear_def(0, 0, 0);
    color_scale_legend(DB_V, &def, &v10, legend, nullptr, nullptr);
    // The range of 20 is split into two steps of 10, and the third step already counts as unused.
    EXPECT_EQ(lower_texts(legend, 3), (std::vector<std::string>{"-10", "0", "????"}));
    EXPECT_STREQ(legend[1].upper_text, "10");
}

TEST(ColorScale, ClassNames) {
    struct Case {
        int hclass;
        const char* short_name;
        const char* long_name;
    };
    // Class numbers start at 1, and numbers outside 1 to 25 give five question marks in both
    // forms. The smallest int is listed because subtracting 1 from it before a range check would
    // overflow.
    const Case cases[] = {
        {1, "NoMet", "Non-Meteorological"}, {2, "Rain", "Rain"},
        {3, "WSnow", "Wet Snow"},          {4, "Snow", "Snow"},
        {5, "Graup", "Grauple"},           {6, "Hail", "Hail"},
        {7, "GC/AP", "Ground-Clutter"},    {8, "Bio", "Biological"},
        {9, "Prec.", "Precipitation"},     {10, "Large", "Large-Drops"},
        {11, "Light", "Light-Precip"},     {12, "Mod.", "Moderate-Precip"},
        {13, "Heavy", "Heavy-Precip"},     {14, "Strat", "Stratiform"},
        {15, "CnvRa", "Convective"},       {16, "Melt", "Melting-Precip"},
        {17, "NoMelt", "Not-Melting-Precip"},
        {18, "AUX3", "AUX3"},              {19, "AUX4", "AUX4"},
        {20, "AUX5", "AUX5"},              {21, "USER1", "USER1"},
        {25, "USER5", "USER5"},            {26, "?????", "?????"},
        {0, "?????", "?????"},             {-1, "?????", "?????"},
        {std::numeric_limits<int>::min(), "?????", "?????"},
    };
    for (const auto& c : cases) {
        // Exactly the sizes promised: the sanitizers catch a byte more.
        auto short_name = std::make_unique<char[]>(HCLASS_SHORT_NAME_SIZE);
        auto long_name = std::make_unique<char[]>(HCLASS_LONG_NAME_SIZE);
        hclass_short_name(short_name.get(), c.hclass);
        hclass_long_name(long_name.get(), c.hclass);
        EXPECT_STREQ(short_name.get(), c.short_name) << c.hclass;
        EXPECT_STREQ(long_name.get(), c.long_name) << c.hclass;
    }
}

TEST(ColorScale, LegendFlagsByType) {
    // Types whose number texts use adaptive decimals, the 0x2 bit of the text flags. Types that
    // are neither listed here nor set below are expected to have no flags.
    const data_type adaptive[] = {13, 14, 15, 18, 19, 20, 23, 31, 33, 37, 46, 47, 48, 49, 67, 68, 69, 75, 76, 81, 82};
    std::array<std::uint32_t, 100> expected{};
    for (data_type t : adaptive) {
        expected[t] = 0x2;
    }
    // 0x41 includes 0x1, the bit that asks for whole numbers.
    expected[55] = expected[56] = 0x41;
    for (data_type t = 0; t < expected.size(); ++t) {
        // The whole range is walked, so a type that gains or loses a flag by mistake fails under
        // its own number.
        EXPECT_EQ(color_scale_type_flags(t), expected[t]) << t;
    }
    // A type number far beyond the known ones has to give no flags instead of reaching outside a
    // table.
    EXPECT_EQ(color_scale_type_flags(0xFFFFFFFF), 0u);
}

}  // namespace
