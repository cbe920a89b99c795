// Ray conversion between the two code widths, value clamps, packed 16-bit
// floats and hydrometeor class sub-fields.
#include "services/hclass.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Members not named here are zero, so unit_flags is clear until a test sets it.
convert_params make_params(double unfolded, double single, double wavelength) {
    convert_params p{};
    p.unfolded_nyquist = unfolded;
    p.single_nyquist = single;
    p.wavelength = wavelength;
    return p;
}

// ---- code arrays -----------------------------------------------------------------

// Every 8-bit code goes to the 16-bit partner and back unchanged.
TEST(CodeArrays, EightBitCodesSurviveTheWideForm) {
    const convert_params p = make_params(16, 8, 5.33);
    std::vector<std::uint8_t> codes;
    // The codes run from 0 to 254; 255 is not part of this round trip.
    for (int c = 0; c <= 254; ++c) codes.push_back(static_cast<std::uint8_t>(c));
    // (Kdp is left out: near zero its 8-bit steps are finer than the
    // 0.01 deg/km of the wide form.)
    for (data_type t : {DB_DBZ, DB_V, DB_W, DB_ZDR, DB_PHIDP, DB_VC, DB_SQI, DB_RHOHV, DB_LDRH, DB_FLAGS,
                        DB_HCLASS, DB_ZDRC, DB_SNR, DB_ALBEDO, DB_XCOR, DB_AZDR}) {
        std::vector<std::uint16_t> wide(codes.size());
        // There are 255 codes, an odd count, and the narrowing conversion then writes one zero
        // byte more. The extra element receives it.
        std::vector<std::uint8_t> back(codes.size() + 1);
        convert_code_array(t, codes.size(), codes.data(), wide.data(), &p);
        // The way back starts from the 16-bit partner type, since the type argument names the form
        // of the input.
        const data_type partner = static_cast<data_type>(type_partner(t));
        convert_code_array(partner, wide.size(), wide.data(), back.data(), &p);
        for (std::size_t i = 0; i < codes.size(); ++i)
            ASSERT_EQ(back[i], codes[i]) << "type " << t << " code " << int{codes[i]};
    }
}

// Rays long enough for the conversion tables give, code for code, what the
// rule gives one code at a time (a ray of one code), for every type and
// several parameter sets; the 8-bit decode of a ray is raw_to_value's.
TEST(CodeArrays, RaysGiveThePerCodeResults) {
    convert_params feet = make_params(16, 8, 5.33);
    feet.unit_flags = UNITS_HEIGHT_FEET | UNITS_ENGLISH_RAIN;
    const convert_params base = make_params(16, 8, 5.33);
    // A negative and a zero Nyquist velocity, like the null parameters, need not give sensible
    // values here. They only have to give the same code by the table and by the single-code path.
    const convert_params odd = make_params(-3.7, 0, 0);
    const convert_params* params[] = {nullptr, &base, &feet, &odd};
    std::vector<std::uint8_t> codes8;
    // Codes run downwards and repeat three times, so a table indexed by position instead of by
    // code would show.
    for (int k = 0; k < 3; ++k)
        for (int c = 255; c >= 0; --c) codes8.push_back(static_cast<std::uint8_t>(c));
    std::vector<std::uint16_t> codes16;
    // 40503 is odd, so multiplying by it modulo 65536 only reorders the codes: each appears
    // exactly once per pass, in scattered order. The second pass repeats the first, which is why
    // narrow[i + 65536] must match the same single result.
    for (int k = 0; k < 2; ++k)
        for (std::uint32_t c = 0; c < 65536; ++c) codes16.push_back(static_cast<std::uint16_t>(c * 40503u));
    std::vector<std::uint16_t> wide(codes8.size());
    std::vector<double> values(codes8.size());
    std::vector<std::uint8_t> narrow(codes16.size() + 1);
    for (const convert_params* p : params) {
        for (data_type t = 0; t <= DATA_TYPE_COUNT; ++t) {
            // The last turn of the loop uses 200, which is no data type, to take the fallback path
            // through the same comparison.
            const data_type type = t == DATA_TYPE_COUNT ? 200 : t;
            convert_8_to_16(type, codes8.size(), codes8.data(), wide.data(), p);
            raw8_to_values(type, p, codes8.data(), codes8.size(), values.data());
            for (std::size_t i = 0; i < codes8.size(); ++i) {
                // The filler pattern would show up if the conversion of a single code stored
                // nothing.
                std::uint16_t one = 0xAAAA;
                convert_8_to_16(type, 1, &codes8[i], &one, p);
                ASSERT_EQ(wide[i], one) << "8 to 16, type " << type << " code " << int(codes8[i]);
                const double v = raw_to_value(codes8[i], type, p);
                // Comparing bits lets a NaN match the same NaN, which == would refuse, and tells
                // -0.0 from 0.0.
                ASSERT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(v))
                    << "decode, type " << type << " code " << int(codes8[i]);
            }
            // Narrowing is meant for 16-bit types. DB_DBZ and the unknown type 200 are let through
            // as well, so that types of another width are also held to the per-code result.
            if (type_bits(type) != 16 && type != DB_DBZ && type != 200) continue;
            convert_16_to_8(type, codes16.size(), codes16.data(), narrow.data(), p);
            for (std::size_t i = 0; i < 65536; ++i) {
                // Two bytes are needed for one code, because an odd count also writes a padding
                // byte.
                std::uint8_t one[2] = {0xAA, 0xAA};
                convert_16_to_8(type, 1, &codes16[i], one, p);
                ASSERT_EQ(narrow[i], one[0]) << "16 to 8, type " << type << " code " << codes16[i];
                ASSERT_EQ(narrow[i + 65536], one[0]);
            }
        }
    }
    // Short rays decode code by code, to the same values.
    std::vector<double> few(5);
    // Offset 100 in the descending list is code 155, so the five codes are 155 down to 151.
    raw8_to_values(DB_KDP, &base, codes8.data() + 100, few.size(), few.data());
    for (std::size_t i = 0; i < few.size(); ++i) EXPECT_EQ(few[i], raw_to_value(codes8[100 + i], DB_KDP, &base));
}

TEST(CodeArrays, VelocityAndWidthPaths) {
    // A type_scale of 0.5 for V: unfolded Nyquist 63.5.
    const convert_params p = make_params(63.5, 8, 5.33);
    // Code 32768 is zero velocity in the wide form and 128 in the narrow one, and 50 wide steps
    // make one narrow step. So 6350 / 50 = 127 gives 255, -127 gives 1, and 6400 / 50 = 128 gives
    // 256, whose low byte is 0. Input code 0 is kept apart and stays 0.
    const std::uint16_t v2[] = {32768 + 6350, 32768 - 6350, 32768 + 6400, 32768, 0, 32768 + 50};
    std::uint8_t v8[6];
    convert_16_to_8(DB_V2, 6, v2, v8, &p);
    EXPECT_EQ(v8[0], 255);
    EXPECT_EQ(v8[1], 1);
    EXPECT_EQ(v8[2], 1);  // beyond the 8-bit range: wraps around, 0 becomes 1
    EXPECT_EQ(v8[3], 128);
    EXPECT_EQ(v8[4], 0);
    EXPECT_EQ(v8[5], 129);

    // The reverse of the above: 1 - 128 = -127 steps of 50 give -6350, and 254 - 128 = 126 steps
    // give 6300.
    const std::uint8_t v[] = {1, 128, 254, 0};
    std::uint16_t wide[4];
    convert_8_to_16(DB_V, 4, v, wide, &p);
    EXPECT_EQ(wide[0], 32768 - 6350);
    EXPECT_EQ(wide[1], 32768);
    EXPECT_EQ(wide[2], 32768 + 6300);
    EXPECT_EQ(wide[3], 0);

    // W2: 256 / (8 * 100) per code; 938 gives 300, which is 255.
    const std::uint16_t w2[] = {938, 1, 3, 0};
    std::uint8_t w8[4];
    convert_16_to_8(DB_W2, 4, w2, w8, &p);
    EXPECT_EQ(w8[0], 255);
    EXPECT_EQ(w8[1], 1);  // rounds to 0, which gives 1
    EXPECT_EQ(w8[2], 1);
    EXPECT_EQ(w8[3], 0);
    convert_16_to_8(DB_W2, 1, w2, w8, nullptr);
    EXPECT_EQ(w8[0], 1);  // factor 0 without parameters

    // Widening uses the inverse factor, 8 * 100 / 256 = 3.125 per code: 128 gives 400, and 255
    // gives 796.875, rounded to 797. Without parameters the factor is 0 and so is the result.
    const std::uint8_t w[] = {128, 255};
    std::uint16_t w16[2];
    convert_8_to_16(DB_W, 2, w, w16, &p);
    EXPECT_EQ(w16[0], 400);
    EXPECT_EQ(w16[1], 797);
    convert_8_to_16(DB_W, 2, w, w16, nullptr);
    EXPECT_EQ(w16[0], 0);
}

// Conversions whose arithmetic leaves the integer range still give a
// defined code.
TEST(CodeArrays, BrokenParametersGiveDefinedCodes) {
    const convert_params zero = make_params(0, 0, 0);
    // The three codes lie at, above and below the centre 32768, so the scaled values are NaN, plus
    // infinity and minus infinity. All of them must land on the centre code 128.
    const std::uint16_t v2[] = {32768, 40000, 1};
    std::uint8_t v8[4];
    convert_16_to_8(DB_V2, 3, v2, v8, &zero);  // scale 0: 0 * inf and +-inf
    EXPECT_EQ(v8[0], 128);
    EXPECT_EQ(v8[1], 128);
    EXPECT_EQ(v8[2], 128);

    const convert_params huge = make_params(1e300, 1e300, 5.33);
    const std::uint8_t c[] = {200, 2};
    std::uint16_t out[2];
    convert_8_to_16(DB_W, 2, c, out, &huge);
    // Width saturates at 65534, the largest code it gives here, while velocity below keeps the low
    // 16 bits instead.
    EXPECT_EQ(out[0], 65534);
    convert_8_to_16(DB_V, 2, c, out, &huge);
    EXPECT_EQ(out[0], 32768);  // 2^k multiples of 65536 leave no low bits
    const std::uint16_t w2[] = {500};
    std::uint8_t w8[2];
    convert_16_to_8(DB_W2, 1, w2, w8, &huge);
    // With a huge Nyquist velocity the factor is practically 0, and a nonzero input that scales to
    // 0 gives code 1.
    EXPECT_EQ(w8[0], 1);
}

// A caller must provide room for the count rounded up to an even number. The 0xAA filler shows
// exactly which bytes were written: four for three codes, two for two codes.
TEST(CodeArrays, OddCountFillsTheLastWord) {
    const std::uint16_t in[] = {32768, 32868, 0};
    std::uint8_t out[5];
    std::memset(out, 0xAA, sizeof out);
    convert_16_to_8(DB_DBZ2, 3, in, out, nullptr);
    // 100 wide steps, from 32768 to 32868, are two narrow steps, from 64 to 66.
    EXPECT_EQ(out[0], 64);
    EXPECT_EQ(out[1], 66);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);     // the extra zero byte
    EXPECT_EQ(out[4], 0xAA);  // nothing beyond it
    std::memset(out, 0xAA, sizeof out);
    convert_16_to_8(DB_DBZ2, 2, in, out, nullptr);
    EXPECT_EQ(out[2], 0xAA);
}

// Without a partner there is no scale to convert by: 0 stays 0 and every other code tried, in
// either direction, becomes 1.
TEST(CodeArrays, TypesWithoutAPartnerGiveCodeOne) {
    const std::uint16_t in[] = {0, 500};
    std::uint8_t out[2];
    convert_code_array(DB_R, 2, in, out, nullptr);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    const std::uint8_t h[] = {0, 11};
    std::uint16_t wide[2];
    convert_code_array(DB_HEIGHT, 2, h, wide, nullptr);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[1], 1);
    convert_code_array(200, 2, h, wide, nullptr);  // no such type: 8-bit, no partner
    EXPECT_EQ(wide[1], 1);
}

// ---- value clamps ----------------------------------------------------------------------

TEST(ValueClamps, Cases) {
    struct row {
        std::uint32_t type;
        double value, clamped, step;
    };
    // Both functions receive the same number. The first limits it to the value range of the type,
    // the second to the range allowed for a step: for DB_DBZ, 96 stays 96 as a value but is cut to
    // 50 as a step, 30 passes both, and -40 becomes -32 and 0.1.
    const row rows[] = {
        {DB_DBZ, -40, -32, 0.1},      {DB_DBZ, 96, 96, 50},        {DB_DBZ, 95.9, 95.9, 50},
        {DB_DBZ, 30, 30, 30},         {DB_AZDR2, 100, 96, 50},     {DB_VIR, -33, -32, 0.1},
        {DB_V, -400, -327, 0},        {DB_V2, 0, 0, 0},            {DB_VERT_V, 0, 0, 0.1},
        {DB_W, 101, 100, 20},         {DB_ZDR2, 9, 8, 8},          {DB_R, 600, 500, 100},
        {DB_TEMP, -300, -273.15, 0.1}, {DB_SQI, 2, 1, 1},          {DB_PMI2, -1, 0, 0.1},
        {DB_HCLASS, 300, 255, 128},   {DB_USER2, 70000, 65535, 128}, {DB_HCLASS2, 40000, 40000, 32768},
        {DB_HEIGHT, 30, 25, 10},      {DB_ALBEDO2, 61, 60, 10},    {DB_TIME, 61, 60, 60},
        {DB_TURB, 70, 65, 65},        {DB_SHEAR, -26, -25, 0.1},   {DB_DIVERG, 33, 32, 32},
        {DB_DEFORM, -1, 0, 0.1},      {DB_RAIN, 20000, 10000, 10000},
        // Unlisted types and types above 88 come back unchanged.
        {DB_KDP, 1e6, 1e6, 1e6},      {DB_XHDR, -5, -5, -5},       {89, 1e6, 1e6, 1e6},
        {0x10000 + DB_DBZ, 100, 96, 50},  // low 16 bits of the type
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(type_clamp_value(r.type, r.value), r.clamped) << r.type << " " << r.value;
        EXPECT_DOUBLE_EQ(type_clamp_step(r.type, r.value), r.step) << r.type << " " << r.value;
    }
}

// ---- packed 16-bit floats ----------------------------------------------------------------

constexpr unsigned kA = FLOAT16_LAYOUT_A;
// Without FLOAT16_LAYOUT_A the other layout applies, so it needs no flag of its own.
constexpr unsigned kB = 0;

TEST(PackedFloats, Cases) {
    struct row {
        unsigned flags;
        float value;
        std::uint16_t word;
    };
    // Layout A has a 4-bit exponent e above a signed 12-bit mantissa. For e > 0 the mantissa moves
    // 2048 away from zero and is scaled by 2^(e-25): 0xE000 is 2048 * 2^-11 = 1, and 0xD800 is
    // -4096 * 2^-12 = -1. Layout B has 5 and 11 bits, moves by 1024 and scales by 2^(e-40): 0xF000
    // is 1024 * 2^-10 = 1. Values out of range saturate, and NaN packs to 0.
    const row rows[] = {
        {kA, 1.0f, 0xE000},
        {kA, -1.0f, 0xD800},
        {kA, 4.0f, 0xF7FF},
        {kA, 100.0f, 0xF7FF},
        {kA, -4.0f, 0xF800},
        {kA, 0.0f, 0x0000},
        {kA, 0x1p-20f, 0x0010},
        {kA, -0x1p-20f, 0x0FF0},
        {kA, 0x1p-13f, 0x1000},         // the smallest exponent-1 value
        {kA, -0x1p-13f, 0x0800},        // still the exponent-0 field
        {kA, -0x1.002p-13f, 0x1FFF},    // -2049 * 2^-24: exponent 1
        {kA, 0x1p-25f, 0x0001},         // near(0.5) is 1
        {kA, -0x1p-25f, 0x0000},        // near(-0.5) is 0
        {kA, 1.0f + 0x1p-12f, 0xE001},  // half way: away from zero
        {kA, -(1.0f + 0x1p-12f), 0xEFFF},
        {kA, 1.0f + 0x1p-13f, 0xE000},  // below half way
        {kA, 2.0f - 0x1p-13f, 0xF000},  // carries into the next power of two
        {kA, 4.0f - 0x1p-12f, 0xF7FF},  // carries to 4.0: the largest word, not a wrapped one
        {kA, -(4.0f - 0x1p-12f), 0xF800},
        {kA, std::numeric_limits<float>::quiet_NaN(), 0x0000},
        {kB, 1.0f, 0xF000},
        {kB, -1.0f, 0xEC00},
        {kB, 0.0f, 0x0000},
        {kB, 4.0f, 0xFBFF},
        {kB, -4.0f, 0xFC00},
        {kB, 1.0f + 0x1p-11f, 0xF001},  // half way: away from zero
        {kB, 4.0f - 0x1p-11f, 0xFBFF},  // carries to 4.0
        {kB, 0x1.8p-30f, 0x0200},       // exponent 0
        {kB, -0x1p-29f, 0x0400},
        {kB, 0x1p-35f, 0x0000},         // too small for exponent 0
        {kB, -0x1p-35f, 0x0000},
        {kB, 0x1p-140f, 0x0000},        // subnormal
        {kB, std::numeric_limits<float>::infinity(), 0xFBFF},
        {kB, std::numeric_limits<float>::quiet_NaN(), 0x0000},
        {kB | FLOAT16_SWAP, 1.0f, 0x00F0},
        {kB | FLOAT16_SWAP, -1.0f, 0x00EC},
        {kA | FLOAT16_SWAP, 1.0f, 0x00E0},
    };
    for (const auto& r : rows) EXPECT_EQ(pack_float16(r.flags, r.value), r.word) << std::hexfloat << r.value << " flags " << r.flags;

    const float a_values[] = {1.0f, -1.0f, 0.5f};
    std::uint16_t words[3];
    // The flags hold for the whole array, so the bytes of each word are swapped: 0.5 is 0xD000 and
    // comes out as 0x00D0.
    pack_float16_array(words, a_values, 3, kA | FLOAT16_SWAP);
    EXPECT_EQ(words[0], 0x00E0);
    EXPECT_EQ(words[1], 0x00D8);
    EXPECT_EQ(words[2], 0x00D0);
}

TEST(PackedFloats, UnpackCases) {
    struct row {
        unsigned flags;
        std::uint16_t word;
        float value;
    };
    // The range is lopsided: the largest word of layout A is 4095 / 1024, just below 4, while the
    // most negative one is exactly -4. In layout B the word 0 is a special case, for its neighbour
    // 0x0001 already carries the added 1024.
    const row rows[] = {
        {kA, 0xF7FF, 4095 * 0x1p-10f}, {kA, 0x0FFF, -0x1p-24f},  {kA, 0x0800, -0x1p-13f}, {kA, 0xE000, 1.0f},
        {kA, 0xD800, -1.0f},           {kA, 0xF800, -4.0f},      {kA, 0x0000, 0.0f},      {kB, 0x0000, 0.0f},
        {kB, 0x0001, 1025 * 0x1p-40f}, {kB, 0xFBFF, 2047 * 0x1p-9f}, {kB, 0xFC00, -4.0f}, {kB, 0xEC00, -1.0f},
        {kB | FLOAT16_SWAP, 0x00F0, 1.0f}, {kA | FLOAT16_SWAP, 0x00D8, -1.0f},
    };
    for (const auto& r : rows) {
        float v;
        unpack_float16_array(&v, &r.word, 1, r.flags);
        EXPECT_EQ(v, r.value) << std::hex << r.word << " flags " << r.flags;
        unpack_float16_table(&v, &r.word, 1, r.flags);
        EXPECT_EQ(v, r.value) << std::hex << r.word << " flags " << r.flags;
    }
}

// Every word of both layouts decodes to a value that packs to that word
// again, and the tables agree with the direct unpacking bit for bit.
TEST(PackedFloats, EveryWordRoundTrips) {
    std::vector<std::uint16_t> words(65536);
    for (std::uint32_t w = 0; w < 65536; ++w) words[w] = static_cast<std::uint16_t>(w);
    std::vector<float> direct(65536), table(65536);
    std::vector<std::uint16_t> again(65536);
    // The values 0 to 3 run through all settings of the two lowest flag bits. The table version
    // also gets 0x10, which must not select a different table.
    for (unsigned flags = 0; flags < 4; ++flags) {
        unpack_float16_array(direct.data(), words.data(), words.size(), flags);
        unpack_float16_table(table.data(), words.data(), words.size(), flags | 0x10);  // other bits ignored
        pack_float16_array(again.data(), direct.data(), direct.size(), flags);
        for (std::uint32_t w = 0; w < 65536; ++w) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(table[w]), std::bit_cast<std::uint32_t>(direct[w])) << w;
            // This holds only if no two words decode to the same value, so the decoding must stay
            // one to one.
            ASSERT_EQ(again[w], w) << "flags " << flags << " word " << std::hex << w;
        }
    }
}

// Packing rounds to the nearest word: no word lies closer to the value.
TEST(PackedFloats, PackingPicksTheNearestWord) {
    for (unsigned flags : {kA, kB}) {
        // The sweep stays inside -4 to 4, where no value saturates, and its uneven step keeps most
        // samples off exact words.
        for (float v = -3.99f; v < 3.99f; v += 0.000737f) {
            const std::uint16_t w = pack_float16(flags, v);
            float got;
            unpack_float16_array(&got, &w, 1, flags);
            // Shifting by 11 compares the exponent and mantissa sign in layout A but the exponent
            // alone in layout B, so the sign of the value is tested as well. Across such a border
            // the next word number is not the next value.
            for (int d : {-1, 1}) {
                const auto n = static_cast<std::uint16_t>(w + d);
                float other;
                unpack_float16_array(&other, &n, 1, flags);
                // Neighbouring words in the same exponent band only.
                if ((n >> 11) != (w >> 11) || (other > 0) != (got > 0)) continue;
                // The small factor allows for float rounding when a value lies halfway between two
                // words.
                ASSERT_LE(std::fabs(got - v), std::fabs(other - v) * (1 + 1e-6f)) << std::hexfloat << v;
            }
        }
    }
}

// ---- hydrometeor class sub-fields -----------------------------------------------------------

struct list6 {
    // Always a full array, because packing reads all six entries whatever the list holds.
    hclass_field e[HCLASS_FIELDS];
};

// Entries not given become end markers, so a short list is terminated. The argument may hold at
// most HCLASS_FIELDS entries.
list6 make_list(std::initializer_list<hclass_field> entries) {
    list6 l;
    for (auto& f : l.e) f = {HCLASS_END, 0, 0, 0};
    int i = 0;
    for (const auto& f : entries) l.e[i++] = f;
    return l;
}

class HclassTest : public ::testing::Test {
protected:
    // The hook and the message facilities outlive a single test. They are cleared before
    // user_lib_init, so that each test starts with just what that call sets up.
    void SetUp() override {
        set_message_hook(nullptr);
        clear_message_facilities();
        user_lib_init();
    }
    // Removes the capture hook as well, which would otherwise go on receiving messages from later
    // tests.
    void TearDown() override {
        set_message_hook(nullptr);
        clear_message_facilities();
    }
    static std::string text_of(status_code s) {
        char buf[160];
        message_to_text_r(s, buf, sizeof buf, 0, nullptr);
        return buf;
    }
};

TEST_F(HclassTest, CopyAndDefaultList) {
    // The sevens are leftovers that the default list must overwrite: one field of kind 0 in the
    // low 8 bits, then end markers.
    list6 out = make_list({{7, 7, 7, 7}, {7, 7, 7, 7}});
    hclass_bitlist_copy(out.e, nullptr, HCLASS_FIELDS);
    EXPECT_EQ(out.e[0].kind, 0);
    EXPECT_EQ(out.e[0].shift, 0);
    EXPECT_EQ(out.e[0].width, 8);
    for (int i = 1; i < HCLASS_FIELDS; ++i) EXPECT_EQ(out.e[i].kind, HCLASS_END) << i;

    const list6 src = make_list({{0, 0, 4, 0}, {1, 4, 4, 0}});
    hclass_bitlist_copy(out.e, src.e, HCLASS_FIELDS);
    EXPECT_EQ(std::memcmp(out.e, src.e, sizeof out.e), 0);

    // A first entry of width 0 marks the whole list as absent. The default list replaces it, and
    // the second entry is not carried over even though it looks usable.
    const list6 absent = make_list({{3, 0, 0, 0}, {1, 4, 4, 0}});  // width 0 in entry 0
    hclass_bitlist_copy(out.e, absent.e, HCLASS_FIELDS);
    EXPECT_EQ(out.e[0].width, 8);
    EXPECT_EQ(out.e[1].kind, HCLASS_END);

    list6 partial = make_list({{5, 5, 5, 5}, {5, 5, 5, 5}, {5, 5, 5, 5}});
    hclass_bitlist_copy(partial.e, nullptr, 2);  // that many entries only
    EXPECT_EQ(partial.e[1].kind, HCLASS_END);
    EXPECT_EQ(partial.e[2].kind, 5);
}

TEST_F(HclassTest, BitlistCheck) {
    struct row {
        list6 list;
        const char* argument;  // null: valid
    };
    // Shift plus width may not exceed 16: 12 + 8 = 20 overflows. Fields at bits 8 to 15 and 12 to
    // 15 share four bits and are duplicates. Six fields that fill all 16 bits are valid without an
    // end marker.
    const row rows[] = {
        {make_list({}), "Empty list"},
        {make_list({{0, 0, 8, 0}}), nullptr},
        {make_list({{0, 0, 8, 0}, {1, 8, 0, 0}}), "Zero length"},
        {make_list({{0, 0, 8, 0}, {1, 12, 8, 0}}), "Bits overflow"},
        {make_list({{0, 8, 8, 0}, {1, 12, 4, 0}}), "Duplicate bits"},
        {make_list({{0, 0, 4, 0}, {1, 4, 4, 0}, {2, 8, 2, 0}, {3, 10, 2, 0}, {4, 12, 2, 0}, {5, 14, 2, 0}}), nullptr},
        {make_list({{0, 0, 16, 0}, {HCLASS_END, 0, 0, 0}, {1, 0, 0, 0}}), nullptr},  // nothing after the end
        {make_list({{0, 200, 200, 0}}), "Bits overflow"},                           // no 8-bit wrap of the sum
    };
    for (const auto& r : rows) {
        const status_code s = hclass_bitlist_check(r.list.e);
        if (!r.argument) {
            EXPECT_EQ(s, STATUS_OK);
            continue;
        }
        // The mask compares only bits 0 to 10 and 16 to 23 with the plain code. Which of the
        // possible arguments was reported is told by the message text.
        EXPECT_EQ(s & 0xFF07FF, HCLASS_CORRUPT);
        EXPECT_EQ(text_of(s), std::string("DB_HCLASS is corrupt <") + r.argument + ">");
    }
}

TEST_F(HclassTest, PackAndUnpackFields) {
    const list6 def = make_list({{0, 0, 8, 0}});
    struct row {
        std::uint16_t field0;
        data_type type;
        std::uint32_t code;
    };
    // 300 masked to 8 bits is 44. The 8-bit type stops at 254, so 255 is lowered there but kept in
    // DB_HCLASS2. A type that is not a hydrometeor class gives 1.
    const row rows[] = {
        {0, DB_HCLASS, 1},     // an all-zero code becomes 1
        {300, DB_HCLASS, 44},  // the width mask applies before the limit
        {200, DB_HCLASS, 200}, {255, DB_HCLASS, 254}, {255, DB_HCLASS2, 255}, {7, DB_DBZ, 1},
    };
    for (const auto& r : rows) {
        const std::uint16_t fields[HCLASS_FIELDS] = {r.field0, 9, 9, 9, 9, 9};
        EXPECT_EQ(hclass_pack_fields(fields, r.type, def.e), r.code) << r.field0 << " " << r.type;
    }

    const list6 three = make_list({{0, 0, 4, 0}, {1, 4, 4, 0}, {2, 8, 6, 0}});
    const std::uint16_t fields[HCLASS_FIELDS] = {3, 5, 33, 0, 0, 0};
    // 3 + 5 * 16 + 33 * 256 = 8531. As an 8-bit code below, this saturates at 254 instead of being
    // cut to its low byte, 83.
    const std::uint32_t code = hclass_pack_fields(fields, DB_HCLASS2, three.e);
    EXPECT_EQ(code, 3u | 5u << 4 | 33u << 8);
    EXPECT_EQ(hclass_pack_fields(fields, DB_HCLASS, three.e), 254u);
    std::uint16_t back[HCLASS_FIELDS] = {0, 0, 0, 77, 77, 77};
    hclass_unpack_fields(code, back, three.e);
    EXPECT_EQ(back[0], 3);
    EXPECT_EQ(back[1], 5);
    EXPECT_EQ(back[2], 33);
    EXPECT_EQ(back[3], 77);  // after the end marker: left as it was

    // Packing looks at all six entries, past an end marker too.
    const list6 gap = make_list({{0, 0, 4, 0}, {HCLASS_END, 0, 0, 0}, {1, 8, 4, 0}});
    const std::uint16_t two[HCLASS_FIELDS] = {1, 0, 2, 0, 0, 0};
    // Values belong to list positions, not to kinds: the entry at position 2 has kind 1 but takes
    // fields[2], so 2 << 8 joins the 1 from position 0.
    EXPECT_EQ(hclass_pack_fields(two, DB_HCLASS2, gap.e), 0x201u);
}

// Lists come from files: shifts and widths past the integer width are
// defined, not undefined shifts.
TEST_F(HclassTest, UncheckedListsStayDefined) {
    const list6 wild = make_list({{0, 200, 40, 0}, {1, 31, 20, 0}, {2, 40, 8, 0}});
    const std::uint16_t fields[HCLASS_FIELDS] = {1, 1, 0, 0, 0, 0};
    // The field shifted by 200 adds nothing, while 1 << 31 is far above the 16-bit range and is
    // limited to 65534. With all fields zero the usual replacement by 1 still applies.
    EXPECT_EQ(hclass_pack_fields(fields, DB_HCLASS2, wild.e), 65534u);
    const std::uint16_t zero[HCLASS_FIELDS] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(hclass_pack_fields(zero, DB_HCLASS2, wild.e), 1u);
    std::uint16_t out[HCLASS_FIELDS] = {9, 9, 9, 9, 9, 9};
    // Shifts of 200 and 40 leave no bits even of an all-ones code, and a shift of 31 leaves the
    // single top bit.
    hclass_unpack_fields(0xFFFFFFFF, out, wild.e);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 0);
}

TEST_F(HclassTest, FindFields) {
    // The kinds are stored out of order, so a result that confused the kind with its list position
    // would fail.
    const list6 full = make_list({{2, 0, 4, 0}, {0, 4, 4, 0}, {3, 8, 4, 0}, {1, 12, 4, 0}});
    const list6 only0 = make_list({{0, 0, 8, 0}});
    const list6 hidden = make_list({{0, 0, 8, 0}, {HCLASS_END, 0, 0, 0}, {1, 8, 4, 0}});
    struct row {
        const list6* list;
        std::uint32_t mode;
        status_code status;
        int first, second;
    };
    // Modes 0 to 3 look for the kind of the same number, mode 4 for kinds 0 and 1, and mode 5 for
    // kinds 0 and 2. The results are list positions. A kind that is missing gets HCLASS_NO_INDEX
    // in its own slot, while an unused second slot is set to 0, as are both slots for an unknown
    // mode.
    const row rows[] = {
        {&full, 0, STATUS_OK, 1, 0},
        {&full, 1, STATUS_OK, 3, 0},
        {&full, 2, STATUS_OK, 0, 0},
        {&full, 3, STATUS_OK, 2, 0},
        {&full, 4, STATUS_OK, 1, 3},
        {&full, 5, STATUS_OK, 1, 0},
        {&full, 6, HCLASS_BAD_MERGER, 0, 0},
        {&only0, 4, HCLASS_NOT_FOUND, 0, HCLASS_NO_INDEX},
        {&only0, 2, HCLASS_NOT_FOUND, HCLASS_NO_INDEX, 0},
        {&hidden, 1, HCLASS_NOT_FOUND, HCLASS_NO_INDEX, 0},  // the search stops at the end marker
    };
    for (const auto& r : rows) {
        int idx[2] = {-7, -7};
        EXPECT_EQ(hclass_find_fields(idx, r.mode, r.list->e), r.status) << "mode " << r.mode;
        EXPECT_EQ(idx[0], r.first) << "mode " << r.mode;
        EXPECT_EQ(idx[1], r.second) << "mode " << r.mode;
    }
}

TEST_F(HclassTest, FieldValues) {
    struct row {
        std::uint32_t mode;
        std::uint16_t a, b;
        int display;
    };
    // Single modes shift values into a common display range: mode 1 shows 1 as 7 and 7 as 13, mode
    // 2 shows 1 as 14. Values outside a kind's range show 0. Modes 4 and 5 refine the first value
    // by the second only for certain pairs: in mode 4, 2 with 4 shows 10, but 2 with 3 stays 2.
    const row rows[] = {
        {0, 9, 0, 9},   {1, 1, 0, 7},   {1, 7, 0, 13},  {1, 8, 0, 0},  {1, 0, 0, 0},  {2, 1, 0, 14},
        {2, 2, 0, 15},  {2, 3, 0, 0},   {3, 1, 0, 1},   {3, 2, 0, 16}, {3, 3, 0, 17}, {3, 4, 0, 0},
        {4, 1, 1, 7},   {4, 1, 2, 8},   {4, 1, 3, 1},   {4, 2, 4, 10}, {4, 2, 7, 13}, {4, 2, 3, 2},
        {4, 3, 9, 3},   {4, 6, 9, 6},   {4, 7, 1, 0},   {4, 0, 1, 0},  {5, 1, 2, 1},  {5, 2, 1, 14},
        {5, 2, 2, 15},  {5, 2, 3, 2},   {5, 5, 0, 5},   {5, 7, 0, 0},  {6, 1, 1, 0},
    };
    for (const auto& r : rows) {
        const std::uint16_t fields[HCLASS_FIELDS] = {0, r.a, 0, 0, r.b, 0};
        // The two values sit at positions 1 and 4 with zeros elsewhere, so the function has to go
        // through idx to find them.
        const int idx[2] = {1, 4};
        EXPECT_EQ(hclass_field_value(fields, r.mode, idx), r.display) << r.mode << " " << r.a << " " << r.b;
    }
    // The not-found index reads as 0, not past the six fields.
    const std::uint16_t fields[HCLASS_FIELDS] = {5, 5, 5, 5, 5, 5};
    const int missing[2] = {HCLASS_NO_INDEX, HCLASS_NO_INDEX};
    EXPECT_EQ(hclass_field_value(fields, 0, missing), 0);
    EXPECT_EQ(hclass_field_value(fields, 4, missing), 0);
}

// The hook is a plain function with no state of its own, so the last status it receives is handed
// to the test through this variable.
status_code g_reported;
int capture(status_code s, report_flags, const message_value*) {
    g_reported = s;
    return 0;
}

TEST_F(HclassTest, DisplayValueReportsAFailedSearch) {
    set_message_hook(capture);
    const list6 list = make_list({{0, 0, 4, 0}, {1, 4, 4, 0}});
    const std::uint16_t fields[HCLASS_FIELDS] = {2, 6, 0, 0, 0, 0};
    // Cleared first, so that a value still 0 after the successful call proves that nothing was
    // reported.
    g_reported = 0;
    // Mode 4 finds kinds 0 and 1 at positions 0 and 1, and the pair 2 and 6 displays as 6 + 6 =
    // 12.
    EXPECT_EQ(hclass_display_value(fields, 4, list.e), 12);
    EXPECT_EQ(g_reported, 0u);
    EXPECT_EQ(hclass_display_value(fields, 5, list.e), 0);  // no kind 2
    EXPECT_EQ(g_reported, HCLASS_NOT_FOUND);
    // The variable is not cleared between the two failures; their different status codes show that
    // each call made its own report.
    EXPECT_EQ(hclass_display_value(fields, 9, list.e), 0);
    EXPECT_EQ(g_reported, HCLASS_BAD_MERGER);
}

}  // namespace
