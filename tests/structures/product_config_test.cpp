// Product configurations and product headers through the engine, checked
// field by field against the layout fixture; the two initialisers byte by
// byte; the named structs against the catalogue rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "structures/ingest_header.h"
#include "structures/product_config.h"
#include "structures/vcv.h"
#include "structures/vcv_catalogue.h"
#include "tests/support/layout_fixture.h"

namespace {

using namespace layout_fixture;
using bytes = std::vector<std::uint8_t>;

// Both sizes hold for generation 1 and generation 2. A product header is 12 bytes of structure
// header, a 320-byte configuration at +12 and a 308-byte product_end at +332.
constexpr std::size_t CONFIG = 320, HDR = 640;

// Builds a configuration of the given generation and byte order, with seeded bytes in the fields
// listed for the type. The header words are put in after fill, so they replace any seeded values
// there. Generation 2 has identifier 26, then the 6, then the size at +4; generation 1 has
// identifier 6, the size at +2 and the 6 at +6.
bytes config_image(int gen, bool big, int type, std::uint32_t seed = 11) {
    bytes b(CONFIG);
    fill(b.data(), b.size(), gen, product_configuration_fields(type, false), seed);
    put(b.data(), 0, 2, gen == 2 ? 26 : 6, big);
    put(b.data(), gen == 2 ? 2 : 6, 2, 6, big);
    put(b.data(), gen == 2 ? 4 : 2, 4, 320, big);
    put(b.data(), 8, 2, 0, big);
    put(b.data(), 10, 2, 1, big);
    put(b.data(), 12, 2, static_cast<std::uint32_t>(type), big);
    return b;
}

// Works like config_image for a whole product header, with identifier 27 or 7 and a size of 640.
// The configuration is nested at +12, so its own identifier goes there and its product type, at
// +12 within it, lands at +24.
bytes hdr_image(int gen, bool big, int type, std::uint32_t seed = 13) {
    bytes b(HDR);
    fill(b.data(), b.size(), gen, product_hdr_fields(type, false), seed);
    put(b.data(), 0, 2, gen == 2 ? 27 : 7, big);
    put(b.data(), gen == 2 ? 2 : 6, 2, 8, big);
    put(b.data(), gen == 2 ? 4 : 2, 4, 640, big);
    put(b.data(), 8, 2, 0, big);
    put(b.data(), 10, 2, 1, big);
    put(b.data(), 12, 2, gen == 2 ? 26 : 6, big);
    put(b.data(), 24, 2, static_cast<std::uint32_t>(type), big);
    return b;
}

// Shows at most twelve faults, so one misplaced field does not flood the output in the tests that
// loop over many types.
void report(const std::vector<std::string>& faults) {
    for (std::size_t i = 0; i < faults.size() && i < 12; ++i) ADD_FAILURE() << faults[i];
}

std::vector<int> catalogued_types() {
    std::vector<int> t;
    for (int i = 1; i <= 40; ++i)
        if (i != 39) t.push_back(i);
    return t;
}

// Mode 0 is passed for both byte orders, so the generation and order of the source have to be
// found from the image itself. The result must be generation 2 in little-endian order whichever
// one came in.
TEST(ProductConfiguration, Generation1AcrossTheProductTypes) {
    for (int type : catalogued_types()) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " big " << big);
            // The type serves as the seed, so each type gets its own contents and a result from
            // another type would not match.
            const bytes src = config_image(1, big, type, static_cast<std::uint32_t>(type));
            // Filled with 0xEE so that a byte the conversion forgets does not look like a
            // converted zero.
            bytes dst(CONFIG, 0xEE);
            ASSERT_EQ(vcv_structure("product_configuration", const_cast<std::uint8_t*>(src.data()), CONFIG,
                                    dst.data(), CONFIG, 0, 1),
                      1u);
            // The listed offsets are skipped because they do not carry over unchanged: the
            // identifier turns from 6 into 26, and the fields at +272 and +286 are widened from
            // single bytes. Separate checks follow for them.
            report(compare(src.data(), 1, big, dst.data(), 2, false, CONFIG, product_configuration_fields(type, true),
                           {0, 1, 272, 273, 274, 275, 286, 287}));
            EXPECT_EQ(get(dst.data(), 0, 2, false), 26u);
            EXPECT_EQ(get(dst.data(), 272, 4, false), src[143]) << "scale flags from the byte at +143";
            EXPECT_EQ(get(dst.data(), 286, 2, false), src[142]) << "the byte at +142";
        }
    }
}

// In generation 1 the two scale values sit inside the part that depends on the product type, at
// offsets that vary with the type. Generation 2 keeps them in x_scale and y_scale of the common
// part, and a type without such a value must give 0.
TEST(ProductConfiguration, PartWordsMovedToTheCommonPart) {
    struct row {
        int type;
        int from88, from92;  // generation-1 offsets, -1 none
    };
    const row rows[] = {{1, 182, -1}, {2, 182, 186}, {3, 180, -1}, {4, 182, 186}, {18, 182, 186}, {5, 180, -1},
                        {33, -1, -1}, {34, -1, -1}, {36, -1, -1}, {7, 180, -1}, {8, 180, -1},  {10, 180, -1},
                        {38, -1, -1}, {11, 180, -1}, {16, 180, -1}, {17, 180, -1}, {6, -1, -1}, {15, -1, -1}};
    for (const row& r : rows) {
        bytes src = config_image(1, true, r.type);
        // The three puts cover +180 to +189 without overlap, and reads at +180, +182 and +186 give
        // three different numbers. Taking a value from the wrong offset therefore cannot go
        // unnoticed.
        put(src.data(), 182, 4, 0x0A0B0C0D, true);
        put(src.data(), 180, 2, 0x0102, true);  // with +182 and +183 an i32 at +180 reads 0x01020A0B
        put(src.data(), 186, 4, 0x11121314, true);
        // The conversion below works in place and overwrites src, so the expected values have to
        // come from this copy.
        const bytes copy = src;
        // A null destination of size 0 asks for conversion in place; the result is then read back
        // from src.
        ASSERT_EQ(vcv_structure("product_configuration", src.data(), CONFIG, nullptr, 0, 0, 1), 1u) << r.type;
        product_configuration c;
        std::memcpy(&c, src.data(), sizeof c);
        EXPECT_EQ(c.x_scale, r.from88 < 0 ? 0 : static_cast<std::int32_t>(get(copy.data(), r.from88, 4, true)))
            << r.type;
        EXPECT_EQ(c.y_scale, r.from92 < 0 ? 0 : static_cast<std::int32_t>(get(copy.data(), r.from92, 4, true)))
            << r.type;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(c.scale.levels[i], 0) << "no level list in generation 1";
    }
}

// Mode 0x1222 writes generation 2 in swapped order, and mode 0 brings it back to native order.
// Each step is compared with the original image, so a fault that cancels itself out over the two
// swaps still shows in the first comparison.
TEST(ProductConfiguration, SwappedAndGeneration2RoundTrips) {
    for (int type : catalogued_types()) {
        SCOPED_TRACE(type);
        const bytes src = config_image(2, false, type, static_cast<std::uint32_t>(type + 100));
        bytes swapped(CONFIG), back(CONFIG);
        ASSERT_EQ(vcv_structure("product_configuration", const_cast<std::uint8_t*>(src.data()), CONFIG,
                                swapped.data(), CONFIG, 0x1222, 1),
                  1u);
        report(compare(src.data(), 2, false, swapped.data(), 2, true, CONFIG, product_configuration_fields(type, false),
                       {0, 1}));
        ASSERT_EQ(vcv_structure("product_configuration", swapped.data(), CONFIG, back.data(), CONFIG, 0, 1), 1u);
        report(compare(src.data(), 2, false, back.data(), 2, false, CONFIG, product_configuration_fields(type, false),
                       {0, 1}));
        EXPECT_EQ(get(back.data(), 0, 2, false), 26u);
    }
}

TEST(ProductConfiguration, TypeRefusalsAfterTheCommonMembers) {
    for (std::uint32_t type : {0u, 41u, 1000u, 0xFFFFu}) {
        bytes src = config_image(2, true, 1);
        // The image is laid out for type 1 and only the type word is changed, so the refusal can
        // come from nothing else.
        put(src.data(), 12, 2, type, true);
        bytes dst(CONFIG, 0);
        EXPECT_EQ(vcv_structure("product_configuration", src.data(), CONFIG, dst.data(), CONFIG, 0, 1), 0xCC0015u)
            << type;
        // The common members are converted before the type is looked at, so a refused call with a
        // separate destination leaves a partly filled result. Only the 80 bytes of the part, +164
        // to +243, keep their zeroes.
        EXPECT_EQ(get(dst.data(), 100, 4, false), get(src.data(), 100, 4, true)) << "converted before the part";
        for (int i = 164; i < 244; ++i) EXPECT_EQ(dst[static_cast<std::size_t>(i)], 0) << "part untouched at " << i;
        bytes in_place = src;
        EXPECT_EQ(vcv_structure("product_configuration", in_place.data(), CONFIG, nullptr, 0, 0, 1), 0xCC0015u);
        // In place the rule is stricter: the buffer must come back exactly as it was, with no
        // half-converted common members.
        EXPECT_EQ(in_place, src);
    }
}

// A type 39 configuration passes only when it is already native generation 2 and nothing has to
// change, and then it is copied byte for byte. Swapped output, a big-endian source and a
// generation-1 source each need the layout of the part and give 0xCC001A.
TEST(ProductConfiguration, SwsOnlyByThePlainCopy) {
    bytes native = config_image(2, false, 1);
    put(native.data(), 12, 2, 39, false);
    bytes dst(CONFIG);
    EXPECT_EQ(vcv_structure("product_configuration", native.data(), CONFIG, dst.data(), CONFIG, 0, 1), 1u);
    EXPECT_EQ(dst, native);
    EXPECT_EQ(vcv_structure("product_configuration", native.data(), CONFIG, dst.data(), CONFIG, 0x1222, 1),
              0xCC001Au);
    bytes big = config_image(2, true, 1);
    put(big.data(), 12, 2, 39, true);
    EXPECT_EQ(vcv_structure("product_configuration", big.data(), CONFIG, nullptr, 0, 0, 1), 0xCC001Au);
    bytes old = config_image(1, false, 1);
    put(old.data(), 12, 2, 39, false);
    EXPECT_EQ(vcv_structure("product_configuration", old.data(), CONFIG, nullptr, 0, 0, 1), 0xCC001Au);
}

TEST(ProductHeader, RoundTripsKeepTheExtensionOffsetWhole) {
    for (int type : {1, 15, 20, 26, 29}) {
        SCOPED_TRACE(type);
        bytes src = hdr_image(2, false, type);
        // The word at +632 lies 300 bytes into the product_end at +332. Its four bytes differ, so
        // swapping it as two halves or losing one half would change the value.
        put(src.data(), 632, 4, 0x0A0B0C0D, false);
        bytes swapped(HDR), back(HDR);
        ASSERT_EQ(vcv_structure("product_hdr", src.data(), HDR, swapped.data(), HDR, 0x1222, 1), 1u);
        // The identifiers at +0 and, for the nested configuration, at +12 are left out here; they
        // are checked by value after the way back.
        report(compare(src.data(), 2, false, swapped.data(), 2, true, HDR, product_hdr_fields(type, false),
                       {0, 1, 12, 13}));
        EXPECT_EQ(get(swapped.data(), 632, 4, true), 0x0A0B0C0Du);
        ASSERT_EQ(vcv_structure("product_hdr", swapped.data(), HDR, back.data(), HDR, 0, 1), 1u);
        EXPECT_EQ(get(back.data(), 632, 4, false), 0x0A0B0C0Du);
        // The last four bytes of the 640, behind the word at +632, must be zero after the round
        // trip.
        for (int i = 636; i < 640; ++i) EXPECT_EQ(back[static_cast<std::size_t>(i)], 0);
        EXPECT_EQ(get(back.data(), 0, 2, false), 27u);
        EXPECT_EQ(get(back.data(), 12, 2, false), 26u);
        // From generation 1: no extension word there, so 0.
        const bytes old = hdr_image(1, true, type);
        bytes conv(HDR);
        ASSERT_EQ(vcv_structure("product_hdr", const_cast<std::uint8_t*>(old.data()), HDR, conv.data(), HDR, 0, 1),
                  1u);
        // These are the same exceptions as for a configuration alone, moved by the 12 bytes in
        // front of it: 272 to 275 become 284 to 287, and 286 and 287 become 298 and 299. The two
        // identifiers are added to them.
        report(compare(old.data(), 1, true, conv.data(), 2, false, HDR, product_hdr_fields(type, true),
                       {0, 1, 12, 13, 284, 285, 286, 287, 298, 299}));
        EXPECT_EQ(get(conv.data(), 632, 4, false), 0u);
        EXPECT_EQ(get(conv.data(), 12, 2, false), 26u);
        // The widened flags are found through the nested configuration's start: the byte at 12 +
        // 143 in the old image becomes the four-byte value at 12 + 272.
        EXPECT_EQ(get(conv.data(), 12 + 272, 4, false), old[12 + 143]);
    }
}

// Converting to generation 1 is refused for the configuration, and so for the header that contains
// it.
TEST(ProductHeader, TowardGeneration1IsRefused) {
    struct row {
        const char* name;
        std::size_t size;
        vcv_mode mode;
    };
    const row rows[] = {
        {"product_configuration", CONFIG, 0x212}, {"product_configuration", CONFIG, 0x211},
        {"product_configuration", CONFIG, 0x112}, {"product_hdr", HDR, 0x212},
    };
    for (const row& r : rows) {
        // The source has to be in the order that the mode reads, or the call could fail for its
        // bytes before it gets to the refusal being tested. A swap mode reads a big-endian source.
        const bool big = vcv_operation(r.mode) == VCV_OP_SWAP;  // the order the mode reads
        bytes src = r.size == HDR ? hdr_image(2, big, 1) : config_image(2, big, 1);
        bytes dst(r.size);
        EXPECT_EQ(vcv_structure(r.name, src.data(), r.size, dst.data(), r.size, r.mode, 1), 0xCC0019u)
            << r.name << " " << std::hex << r.mode;
    }
    // product_end alone has a place for every member it keeps.
    bytes end(308, 0x21), out(308);
    // Only the return code is checked here, not the converted bytes.
    EXPECT_EQ(vcv_structure("product_end", end.data(), 308, out.data(), 308, 0x212, 1), 1u);
}

TEST(ProductHeader, WrongIdentifiersAndShortBuffers) {
    bytes h = hdr_image(2, true, 1);
    bytes c = config_image(2, true, 1);
    const bytes h0 = h, c0 = c;
    // Each image is well formed but handed over under the other one's name, so 27 meets an
    // expected 26 and the reverse.
    EXPECT_EQ(vcv_structure("product_configuration", h.data(), HDR, nullptr, 0, 0, 1), 0xCC0017u);
    EXPECT_EQ(vcv_structure("product_hdr", c.data(), CONFIG, nullptr, 0, 0, 1), 0xCC0017u);
    // One byte short of 640 is enough for a refusal. The short destination below gives the same
    // code and must keep all its 0xEE bytes, so the room is checked before anything is written.
    std::vector<std::uint8_t> short_h(h.begin(), h.end() - 1);
    EXPECT_EQ(vcv_structure("product_hdr", short_h.data(), short_h.size(), nullptr, 0, 0, 1), 0xCC0014u);
    std::vector<std::uint8_t> small(HDR - 1, 0xEE);
    EXPECT_EQ(vcv_structure("product_hdr", h.data(), HDR, small.data(), small.size(), 0, 1), 0xCC0014u);
    EXPECT_EQ(small, std::vector<std::uint8_t>(HDR - 1, 0xEE));
    // The refused calls on h and c were in place, so unchanged images show that checking comes
    // before converting.
    EXPECT_EQ(h, h0);
    EXPECT_EQ(c, c0);
    // These names have sizes in the catalogue but cannot be converted on their own, even between
    // equal generations.
    for (const char* part : {"ppi_psi_struct", "rain_psi_struct", "gage_psi_struct"}) {
        bytes p(80, 1);
        EXPECT_EQ(vcv_structure(part, p.data(), p.size(), nullptr, 0, 0x222, 1), 0xCC0019u) << "nested only: " << part;
    }
}

// ---- initialisers ---------------------------------------------------------------------

time_record sample_time() {
    time_record t{};
    t.Ymds = {45296, static_cast<std::uint16_t>(YMDS_UTC | 250), 2024, 3, 17};
    // All eight bytes are given, so the zeroes behind "CET" are fixed; the record's zone name gets
    // its zeroes from the initialiser above.
    std::memcpy(t.sLocalTZName, "CET\0\0\0\0\0", 8);
    std::memcpy(t.sRecordTZName, "UTC", 3);
    t.iMinutesWest = 0;
    t.iLocalWest = -60;
    return t;
}

// Writes the 12 bytes of a time in little-endian order, four for the seconds and two for each of
// the other fields. The expected image is thus built by offset and does not depend on the struct's
// own layout.
void put_ymds(bytes& b, std::size_t at, const ymds_time& t) {
    put(b.data(), static_cast<std::int32_t>(at), 4, t.isec, false);
    put(b.data(), static_cast<std::int32_t>(at + 4), 2, t.imills, false);
    put(b.data(), static_cast<std::int32_t>(at + 6), 2, t.iyear, false);
    put(b.data(), static_cast<std::int32_t>(at + 8), 2, t.imon, false);
    put(b.data(), static_cast<std::int32_t>(at + 10), 2, t.iday, false);
}

// The 320 bytes product_config_init writes at base, the analysis time aside.
void expected_config(bytes& e, std::size_t base, const time_record* t, const char* padded12) {
    // The size is the pair 0x40, 1 with the low byte first: 64 + 256 = 320.
    const std::uint8_t head[12] = {26, 0, 6, 0, 0x40, 1, 0, 0, 0, 0, 1, 0};
    std::memcpy(e.data() + base, head, 12);
    if (t != nullptr) {
        put_ymds(e, base + 32, t->Ymds);
        put_ymds(e, base + 44, t->Ymds);
    }
    std::memcpy(e.data() + base + 62, padded12, 12);
    std::memcpy(e.data() + base + 74, padded12, 12);
}

// The clock cannot be predicted, so the stamp is only checked for the UTC flag, a plausible year
// and a second within one day. The bytes are copied out because the pointer into the vector need
// not be aligned for the struct.
void expect_utc_now(const std::uint8_t* at) {
    ymds_time now;
    std::memcpy(&now, at, sizeof now);
    EXPECT_TRUE(now.imills & YMDS_UTC);
    EXPECT_GE(now.iyear, 2024);
    EXPECT_LT(now.isec, 86400u);
}

TEST(ProductInit, ConfigurationBytes) {
    const time_record t = sample_time();
    struct row {
        const char* name;
        const time_record* time;
        const char* padded;
    };
    // Names are filled with blanks to 12 characters, longer ones are cut without a terminator, and
    // an empty or null name gives 12 blanks.
    const row rows[] = {
        {"RAIN1HOUR", &t, "RAIN1HOUR   "},
        {"ABCDEFGHIJKLMNOP", nullptr, "ABCDEFGHIJKL"},
        {"", &t, "            "},
        {nullptr, nullptr, "            "},
    };
    for (const row& r : rows) {
        product_configuration c;
        // The struct starts full of 0x5A, so the comparison also proves that the initialiser
        // clears each byte it does not set.
        std::memset(&c, 0x5A, sizeof c);
        product_config_init(&c, r.time, r.name);
        bytes got(CONFIG), want(CONFIG, 0);
        std::memcpy(got.data(), &c, CONFIG);
        expected_config(want, 0, r.time, r.padded);
        // The analysis time at +20 is checked first and then zeroed in the result, so the rest can
        // be compared with the expected image in one step. Swapping these two lines would lose the
        // stamp.
        expect_utc_now(got.data() + 20);
        std::memset(got.data() + 20, 0, 12);
        EXPECT_EQ(got, want) << (r.name ? r.name : "(null)");
    }
}

TEST(ProductInit, HeaderBytes) {
    const time_record t = sample_time();
    // A radar name of exactly 16 characters handed over without a
    // terminator, in a heap block of its own size (the sanitizer build sees
    // a read past it).
    std::vector<char> unterminated(16);
    std::memcpy(unterminated.data(), "RADAR-NUMBER-ONE", 16);
    struct row {
        const char* radar;
        const char* end_name;
        const char* radar16;
        const char* end16;
        const time_record* time;
    };
    // The names are made to 16 characters with blanks: a longer one is cut to "A_LONGER_NAME_TH",
    // and one of exactly 16 is taken whole with no room for a terminator. Two rows pass no time.
    const row rows[] = {
        {"MYSITE", "PRODUCT", "MYSITE          ", "PRODUCT         ", &t},
        {"SIXTEEN_CHARS_XY", "A_LONGER_NAME_THAN_16", "SIXTEEN_CHARS_XY", "A_LONGER_NAME_TH", nullptr},
        {unterminated.data(), "", "RADAR-NUMBER-ONE", "                ", &t},
        {"RADAR           ", "X", "RADAR           ", "X               ", nullptr},
    };
    for (const row& r : rows) {
        product_hdr h;
        std::memset(&h, 0x5A, sizeof h);
        ASSERT_EQ(product_hdr_init(&h, r.time, r.radar, r.end_name, "PPI_LOW"), 0);
        bytes got(HDR), want(HDR, 0);
        std::memcpy(got.data(), &h, HDR);
        // The size is 0x80 + 2 * 256 = 640, in the same layout as the configuration's own head,
        // which follows at +12.
        const std::uint8_t head[12] = {27, 0, 8, 0, 0x80, 2, 0, 0, 0, 0, 1, 0};
        std::memcpy(want.data(), head, 12);
        expected_config(want, 12, r.time, "PPI_LOW     ");
        // The start of the product_end, 12 + 320. Offsets added to it below are those within that
        // structure.
        const std::size_t E = 332;
        std::memcpy(want.data() + E + 0, r.end16, 16);
        // Three characters are copied and the terminator is left to the zeroed image, as is the
        // rest of the field.
        std::memcpy(want.data() + E + 16, "9.0", 3);
        std::memcpy(want.data() + E + 24, "9.0", 3);
        // The one radar name goes into both 16-byte name fields, the first ending where the second
        // begins.
        std::memcpy(want.data() + E + 74, r.radar16, 16);
        std::memcpy(want.data() + E + 90, r.radar16, 16);
        // Without a time, the stamp, both minute offsets and the zone name have to stay zero.
        if (r.time != nullptr) {
            put_ymds(want, E + 32, r.time->Ymds);
            put(want.data(), E + 106, 2, static_cast<std::uint16_t>(r.time->iMinutesWest), false);
            // The cast keeps the two's complement pattern of a negative value: -60 becomes 0xFFC4
            // and is stored as C4 FF.
            put(want.data(), E + 72, 2, static_cast<std::uint16_t>(r.time->iLocalWest), false);
            std::memcpy(want.data() + E + 292, r.time->sLocalTZName, 8);
        }
        // This text field is filled with blanks, not zeroes, whether or not a time is given.
        std::memset(want.data() + E + 134, ' ', 12);
        put(want.data(), E + 120, 4, 500, false);
        put(want.data(), E + 148, 4, 500, false);
        put(want.data(), E + 170, 2, 1, false);
        // The analysis time is at +20 of the nested configuration, so at +32 of the header. It is
        // checked loosely and cleared before the comparison, as in ConfigurationBytes.
        expect_utc_now(got.data() + 32);
        std::memset(got.data() + 32, 0, 12);
        EXPECT_EQ(got, want) << r.radar16;
    }
}

// ---- the catalogue and the structs --------------------------------------------------------

TEST(ProductLayouts, SizesOfTheNamesTheseLayoutsAdd) {
    struct row {
        const char* name;
        std::int32_t size2, size1;
    };
    const row rows[] = {
        {"product_configuration", 320, 320}, {"color_scale_def", 48, 48}, {"product_end", 308, 308},
        {"product_hdr", 640, 640},           {"ppi_psi_struct", 2, 6},    {"rhi_psi_struct", 2, 10},
        {"cappi_psi_struct", 10, 10},        {"cross_psi_struct", 80, 75}, {"top_psi_struct", 6, 6},
        {"track_psi_struct", 52, 8},         {"rain_psi_struct", 24, 24}, {"vvp_psi_struct", 34, 26},
        {"vil_psi_struct", 12, 12},          {"shear_psi_struct", 28, 6}, {"warn_psi_struct", 80, 75},
        {"catch_psi_struct", 44, 44},        {"rti_psi_struct", 20, 20},  {"raw_psi_struct", 20, 12},
        {"maximum_psi_struct", 20, 20},      {"user_psi_struct", 80, 8},  {"other_psi_struct", 80, 0},
        {"sline_psi_struct", 64, 64},        {"wind_psi_struct", 40, 40}, {"beam_psi_struct", 48, 48},
        {"fcast_psi_struct", 48, 48},        {"ndop_psi_struct", 72, 72}, {"comp_psi_struct", 68, 68},
        {"tdwr_psi_struct", 32, 32},         {"gage_psi_struct", 4, 4},   {"dwell_psi_struct", 80, 75},
        {"sri_psi_struct", 80, 75},          {"vad_psi_struct", 16, 0},   {"sat_psi_struct", 80, 8},
        {"mlhgt_psi_struct", 28, 28},        {"ndop_input", 16, 16},      {"ingest_header", 4884, 4884},
        {"ingest_configuration", 480, 480},  {"gparm", 128, 128},         {"ingest_data_header", 76, 76},
        {"raw_prod_bhdr", 12, 12},           {"ray_header", 12, 12},      {"extended_header_v0", 20, 20},
        {"extended_header_v1", 54, 54},      {"tape_header_record", 320, 320}, {"asc_ray_header", 200, 200},
        {"asc_stats", 1280, 1280},           {"ascThreshLevels", 4, 4},   {"dsp_manual_setup722", 400, 400},
        {"dspPhysTargSim", 20, 20},
    };
    for (const row& r : rows) {
        std::int32_t s2 = 0, s1 = 0;
        ASSERT_EQ(vcv_size(r.name, 2, &s2), 1u) << r.name;
        ASSERT_EQ(vcv_size(r.name, 1, &s1), 1u) << r.name;
        EXPECT_EQ(s2, r.size2) << r.name;
        EXPECT_EQ(s1, r.size1) << r.name;
    }
    // This name is answered with the same code as a type 39 conversion; the value left in s is not
    // checked.
    std::int32_t s = 1;
    EXPECT_EQ(vcv_size("sws_psi_struct", 2, &s), 0xCC001Au);
}

// A named field of a struct must be a member of the entry's rows at the
// same generation-2 offset and of the same size.
void expect_row(const char* entry_name, std::size_t offset, std::size_t size) {
    using namespace vcv_detail;
    const catalogue& cat = suite_catalogue();
    const std::int32_t i = find_entry(cat, entry_name);
    // A negative index means that the name is not in the catalogue. The assertion leaves this
    // function only, so the rows after it in the calling test are still checked.
    ASSERT_GE(i, 0) << entry_name;
    for (const member& m : cat.entries[static_cast<std::size_t>(i)].members) {
        // A row at the right offset but of another size does not end the search, since a later row
        // at the same offset may still fit.
        if (m.offset2 != static_cast<std::int32_t>(offset)) continue;
        std::size_t bytes = 0;
        // The size depends on the kind: width times count for plain elements, the generation-2
        // size times count for nested entries, and place2 for a choice. Any other kind leaves 0,
        // which no field's size can equal.
        if (m.kind == member_kind::element) bytes = static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.count);
        if (m.kind == member_kind::nested)
            bytes = static_cast<std::size_t>(cat.entries[static_cast<std::size_t>(m.entry)].size2 * m.count);
        if (m.kind == member_kind::choice) bytes = static_cast<std::size_t>(m.choice->place2);
        if (bytes == size) return;
    }
    ADD_FAILURE() << entry_name << ": no member of " << size << " bytes at +" << offset;
}

// The macro takes offset and size from the compiler, so the check follows the struct as built. An
// array field counts with its full size and has to match a row with the same total. Failures are
// reported from inside expect_row, which is why its message names the entry and the offset.
#define ROW(entry, type, field) expect_row(entry, offsetof(type, field), sizeof(type::field))

// The check goes one way, from struct to catalogue: a catalogue row without a named field is not
// reported, and a field added to a struct stays unchecked until it gets a line here. Only
// generation-2 offsets are compared, since the structs describe that layout.
TEST(ProductLayouts, StructsAgreeWithTheCatalogueRows) {
    ROW("product_configuration", product_configuration, hdr);
    ROW("product_configuration", product_configuration, product_type);
    ROW("product_configuration", product_configuration, schedule_word);
    ROW("product_configuration", product_configuration, schedule_time);
    ROW("product_configuration", product_configuration, analysis_time);
    ROW("product_configuration", product_configuration, ingest_time);
    ROW("product_configuration", product_configuration, schedule_stamp);
    ROW("product_configuration", product_configuration, name);
    ROW("product_configuration", product_configuration, task_name);
    ROW("product_configuration", product_configuration, flags);
    ROW("product_configuration", product_configuration, x_scale);
    ROW("product_configuration", product_configuration, y_scale);
    ROW("product_configuration", product_configuration, level_step);
    ROW("product_configuration", product_configuration, x_size);
    ROW("product_configuration", product_configuration, y_size);
    ROW("product_configuration", product_configuration, z_size);
    ROW("product_configuration", product_configuration, x_radar);
    ROW("product_configuration", product_configuration, y_radar);
    ROW("product_configuration", product_configuration, word120);
    ROW("product_configuration", product_configuration, data_type);
    ROW("product_configuration", product_configuration, data_type2);
    ROW("product_configuration", product_configuration, projection);
    ROW("product_configuration", product_configuration, part);
    ROW("product_configuration", product_configuration, text260);
    ROW("product_configuration", product_configuration, scale);
    // The colour scale is checked as an entry of its own, because the scale field of the
    // configuration is compared only as one block.
    ROW("color_scale_def", color_scale_def, flags);
    ROW("color_scale_def", color_scale_def, start);
    ROW("color_scale_def", color_scale_def, step);
    ROW("color_scale_def", color_scale_def, steps);
    ROW("color_scale_def", color_scale_def, levels);
    // HeaderBytes writes this structure by plain numbers from +332, so moving a field here means
    // changing those offsets as well.
    ROW("product_end", product_end, name);
    ROW("product_end", product_end, release);
    ROW("product_end", product_end, release2);
    ROW("product_end", product_end, data_time);
    ROW("product_end", product_end, minutes_west);
    ROW("product_end", product_end, hardware_name);
    ROW("product_end", product_end, site_name);
    ROW("product_end", product_end, minutes_utc);
    ROW("product_end", product_end, latitude);
    ROW("product_end", product_end, longitude);
    ROW("product_end", product_end, ground_height);
    ROW("product_end", product_end, antenna_height);
    ROW("product_end", product_end, prf);
    ROW("product_end", product_end, dual_prf);
    ROW("product_end", product_end, text134);
    ROW("product_end", product_end, wavelength);
    ROW("product_end", product_end, word170);
    ROW("product_end", product_end, polarization);
    ROW("product_end", product_end, parallel1);
    ROW("product_end", product_end, parallel2);
    ROW("product_end", product_end, equatorial_radius);
    ROW("product_end", product_end, inverse_flattening);
    ROW("product_end", product_end, site_mask);
    ROW("product_end", product_end, origin_latitude);
    ROW("product_end", product_end, origin_longitude);
    ROW("product_end", product_end, result_count);
    ROW("product_end", product_end, zone_name);
    ROW("product_end", product_end, extension_offset);
    // The header has just these three blocks, and their own fields are covered by the rows for the
    // nested entries.
    ROW("product_hdr", product_hdr, hdr);
    ROW("product_hdr", product_hdr, config);
    ROW("product_hdr", product_hdr, end);
    ROW("ingest_configuration", ingest_configuration, file_count);
    ROW("ingest_configuration", ingest_configuration, file_bytes);
    ROW("ingest_configuration", ingest_configuration, volume_time);
    ROW("ingest_configuration", ingest_configuration, volume_index);
    ROW("ingest_configuration", ingest_configuration, site_name);
    ROW("ingest_configuration", ingest_configuration, rays_per_sweep);
    ROW("ingest_configuration", ingest_configuration, word186);
    ROW("ingest_configuration", ingest_configuration, word192);
    ROW("ingest_configuration", ingest_configuration, text236);
    ROW("ingest_header", ingest_header, hdr);
    ROW("ingest_header", ingest_header, config);
    ROW("ingest_header", ingest_header, task);
    ROW("raw_prod_bhdr", raw_prod_bhdr, record);
    ROW("raw_prod_bhdr", raw_prod_bhdr, sweep);
    ROW("raw_prod_bhdr", raw_prod_bhdr, first_item);
    ROW("raw_prod_bhdr", raw_prod_bhdr, rays_before);
    ROW("ingest_data_header", ingest_data_header, sweep_time);
    ROW("ingest_data_header", ingest_data_header, word38);
    // The blocks of a task are matched as wholes first; the entries below then look inside them
    // one at a time.
    ROW("task_configuration", task_configuration, sched);
    ROW("task_configuration", task_configuration, dsp);
    ROW("task_configuration", task_configuration, calib);
    ROW("task_configuration", task_configuration, range);
    ROW("task_configuration", task_configuration, scan);
    ROW("task_configuration", task_configuration, misc);
    ROW("task_configuration", task_configuration, end);
    ROW("task_configuration", task_configuration, comment);
    ROW("task_dsp_info", task_dsp_info, processing_mode);
    ROW("task_dsp_info", task_dsp_info, data_mask);
    ROW("task_dsp_info", task_dsp_info, data_mask2);
    ROW("task_dsp_info", task_dsp_info, mode);
    ROW("task_dsp_info", task_dsp_info, pulse_width);
    ROW("task_dsp_info", task_dsp_info, conversions);
    ROW("task_calib_info", task_calib_info, threshold_t);
    ROW("task_calib_info", task_calib_info, threshold_zdr);
    ROW("task_calib_info", task_calib_info, flags);
    ROW("task_scan_info", task_scan_info, scan_mode);
    ROW("task_scan_info", task_scan_info, scan_rate);
    ROW("task_scan_info", task_scan_info, sweeps);
    ROW("task_scan_info", task_scan_info, part);
    ROW("task_misc_info", task_misc_info, volume_flags);
    ROW("task_misc_info", task_misc_info, word28);
    ROW("task_end_info", task_end_info, task_name);
    ROW("task_end_info", task_end_info, description);
    ROW("task_end_info", task_end_info, chain_length);
    ROW("task_end_info", task_end_info, slot_state);
    ROW("task_end_info", task_end_info, time);
    ROW("task_sched_info", task_sched_info, run_seconds);
    ROW("task_ppi_scan_info", task_ppi_scan_info, angles);
    ROW("task_ppi_scan_info", task_ppi_scan_info, sector_setting);
    ROW("task_file_scan_info", task_file_scan_info, file_name);
}

}  // namespace
