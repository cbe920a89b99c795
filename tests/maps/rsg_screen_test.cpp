// Raster screens: units and limits, buffers, visuals, packing, extraction
// and dimming.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/maps/rsg_fixture.h"

namespace {

using rsg_test::RsgTest;

// Creating a screen yields a unit from 1 to 10, later calls address the screen by that unit, and
// RsgDeleteScreen frees it for reuse. A screen has either a zeroed buffer from the library or one
// the caller passes in, and its visual decides how red, green and blue are packed into a 32-bit
// pixel below an extra top byte, called aux here. The fixture resets the tables around each test,
// so unit numbers start again from 1, and reports_ collects what the calls report.
class RsgScreens : public RsgTest {};

TEST_F(RsgScreens, UnitsAndLimits) {
    // Starting from -1 shows that a refused call writes 0 to the unit and does not leave it
    // untouched.
    int unit = -1;
    EXPECT_EQ(rsg_create_image(0, nullptr, 5001, 10, &unit), RSG_BAD_SIZE);
    EXPECT_EQ(unit, 0);
    EXPECT_EQ(rsg_create_image(0, nullptr, 10, 0, &unit), RSG_BAD_SIZE);
    EXPECT_EQ(rsg_create_image(0, nullptr, -1, 10, &unit), RSG_BAD_SIZE);
    for (int u = 1; u <= 10; ++u) EXPECT_EQ(create(3, 2), u);
    EXPECT_EQ(rsg_create_image(0, nullptr, 3, 2, &unit), RSG_TOO_MANY);
    EXPECT_EQ(unit, 0);

    EXPECT_EQ(RsgDeleteScreen(4), STATUS_OK);
    EXPECT_EQ(RsgScreenValid(4), 0);
    EXPECT_EQ(reports_.of(RSG_NO_SCREEN).size(), 1u);
    EXPECT_EQ(create(5, 6), 4) << "the lowest free unit";
    int w = 0, h = 0;
    RsgGetSize(4, &w, &h);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 6);
    const RsgScreen* s = RsgScreenLookup(4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bytes, 120u);
    EXPECT_EQ(s->blocks, 1u);
    EXPECT_EQ(s->word_4095, 4095u);
    EXPECT_EQ(s->word_1000, 1000u);
    for (std::uint32_t i = 0; i < 30; ++i) EXPECT_EQ(s->pixels[i], 0u) << "zeroed";

    // All ten units are taken again at this point, so one must be freed for the next call to get
    // as far as its flag check.
    RsgDeleteScreen(9);
    EXPECT_EQ(rsg_create_image(2, nullptr, 3, 2, &unit), RSG_BAD_FLAG);
    EXPECT_EQ(unit, 9) << "the unit is named before the flag is checked";
    EXPECT_EQ(RsgScreenValid(9), 0);

    // Numbers just outside 1 to 10 and a negative one: deleting them succeeds and looking them up
    // gives null.
    for (int bad : {0, 11, -3}) {
        EXPECT_EQ(RsgDeleteScreen(bad), STATUS_OK);
        EXPECT_EQ(RsgScreenLookup(bad), nullptr);
    }
}

TEST_F(RsgScreens, LargestScreen) {
    const int unit = create(5000, 5000);
    const RsgScreen* s = RsgScreenLookup(unit);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bytes, 100000000u);
    // 100000000 / 512 is 195312.5, which rounds up to 195313. The same rule gives 1 for the 120
    // bytes of a 5 x 6 screen.
    EXPECT_EQ(s->blocks, 195313u);
    // This reads the last pixel, 4999 + 4999 * 5000 = 24999999, so the buffer has to reach its
    // full length.
    EXPECT_EQ(*RsgPixelAddr(unit, 4999, 4999), 0u);
}

TEST_F(RsgScreens, CallersBufferIsKept) {
    std::vector<std::uint32_t> buffer(4 * 3, 0xDEADBEEF);
    int unit = 0;
    ASSERT_EQ(rsg_create_image(1, buffer.data(), 4, 3, &unit), STATUS_OK);
    const RsgScreen* s = RsgScreenLookup(unit);
    EXPECT_EQ(s->pixels, buffer.data());
    // The library allocated nothing for this screen, so blocks is 0, while bytes still gives the
    // size of the image: 12 pixels of 4 bytes.
    EXPECT_EQ(s->blocks, 0u);
    EXPECT_EQ(s->bytes, 48u);
    EXPECT_EQ(buffer[0], 0xDEADBEEFu) << "a caller's buffer is not cleared";
    RsgSetColor(unit, 0x11223344);
    RsgSetPixel(unit, 3, 2);
    // Rows follow each other without padding, so (3, 2) is element 11, the last of the twelve.
    EXPECT_EQ(buffer[3 + 2 * 4], 0x11223344u);
    EXPECT_EQ(RsgDeleteScreen(unit), STATUS_OK);  // would fault under the sanitizer if freed
    EXPECT_EQ(buffer[11], 0x11223344u);
    EXPECT_EQ(RsgScreenValid(unit), 0);
    EXPECT_EQ(rsg_create_image(1, nullptr, 4, 3, &unit), RSG_BAD_FLAG) << "a caller's buffer that is missing";
    EXPECT_EQ(RsgScreenValid(unit), 0);
}

TEST_F(RsgScreens, PixelAddresses) {
    const int unit = create(4, 3);
    reports_.clear();  // the font load's
    const RsgScreen* s = RsgScreenLookup(unit);
    // The offset is x + y * width: 2 + 1 * 4 = 6 here, and 3 + 2 * 4 = 11 below.
    EXPECT_EQ(RsgPixelAddr(unit, 2, 1), s->pixels + 6);
    EXPECT_EQ(RsgPixelAddrQuiet(unit, 3, 2), s->pixels + 11);
    EXPECT_TRUE(reports_.reports().empty());
    // Each pair steps just past one side of the 4 x 3 screen.
    const std::pair<int, int> outside[] = {{4, 0}, {0, 3}, {-1, 0}, {0, -1}};
    for (auto [x, y] : outside) {
        EXPECT_EQ(RsgPixelAddrQuiet(unit, x, y), nullptr);
        EXPECT_EQ(RsgPixelAddr(unit, x, y), s->pixels) << "pixel (0, 0) as the fallback";
    }
    // Four points give four reports although both functions were asked about each, so the quiet
    // one adds none.
    EXPECT_EQ(reports_.of(RSG_OUTSIDE).size(), 4u);
    // Without a screen there is no pixel (0, 0) to fall back on, so both forms give null.
    EXPECT_EQ(RsgPixelAddr(7, 0, 0), nullptr);
    EXPECT_EQ(RsgPixelAddrQuiet(7, 0, 0), nullptr);
}

TEST_F(RsgScreens, PackingUnderVisuals) {
    const std::uint8_t rgb[3] = {0x12, 0x34, 0x56};
    const RsgVisual def = RsgDefaultVisual();
    int shifts[3];
    RsgVisualShifts(&def, shifts);
    EXPECT_EQ(shifts[0], 16);
    EXPECT_EQ(shifts[1], 8);
    EXPECT_EQ(shifts[2], 0);
    EXPECT_EQ(RsgPackPixelVisual(rgb, 0x78, &def), 0x78123456u);

    // A shift is the position of the mask's highest bit minus 7, which lines up the top of an
    // 8-bit component with the top of its field. 0xF800 ends at bit 15 and gives 8, 0x07E0 gives
    // 3, and 0x001F ends at bit 4 and gives -3, a shift to the right.
    struct Case {
        std::uint32_t depth;
        std::uint64_t r, g, b;
        int shifts[3];
        std::uint8_t in[3];
        std::uint32_t pixel;  // aux 0x01
        std::uint8_t back[3];
    };
    const Case cases[] = {
        {24, 0xFF, 0xFF00, 0xFF0000, {0, 8, 16}, {0x12, 0x34, 0x56}, 0x01563412, {0x12, 0x34, 0x56}},
        // 5-6-5: blue's shift is negative.
        {16, 0xF800, 0x07E0, 0x001F, {8, 3, -3}, {0xFF, 0xFF, 0xFF}, 0x0100FFFF, {0xF8, 0xFC, 0xF8}},
        {16, 0xF800, 0x07E0, 0x001F, {8, 3, -3}, {0x84, 0x42, 0x21}, 0x01008204, {0x80, 0x40, 0x20}},
        // A mask with no bit below the depth counts as already in place.
        {8, 0xFF00, 0xE0, 0x1F, {0, 0, -3}, {0x12, 0xFF, 0xFF}, 0x010000FF, {0x00, 0xE0, 0xF8}},
    };
    for (const Case& c : cases) {
        RsgVisual v = def;
        v.depth = c.depth;
        v.red_mask = c.r;
        v.green_mask = c.g;
        v.blue_mask = c.b;
        RsgVisualShifts(&v, shifts);
        EXPECT_EQ(shifts[0], c.shifts[0]);
        EXPECT_EQ(shifts[1], c.shifts[1]);
        EXPECT_EQ(shifts[2], c.shifts[2]);
        // Each component is shifted and then masked. For 5-6-5 and {0x84, 0x42, 0x21} that is
        // 0x8000, 0x0200 and 0x0004, together 0x8204, with aux in the top byte.
        EXPECT_EQ(RsgPackPixelVisual(c.in, 0x01, &v), c.pixel) << std::hex << c.pixel;
        const int unit = create(1, 1);
        RsgSetVisual(unit, &v);
        EXPECT_EQ(RsgPackPixelUnit(unit, c.in, 0x01), c.pixel);
        std::uint8_t out[4] = {};
        // Aux comes back as the return value and the colour through out. Bits that did not fit
        // their field return as zero: 0x21 was stored as 4 and comes back as 0x20.
        EXPECT_EQ(RsgUnpackPixel(unit, out, c.pixel), 0x01);
        EXPECT_EQ(out[0], c.back[0]);
        EXPECT_EQ(out[1], c.back[1]);
        EXPECT_EQ(out[2], c.back[2]);
        const int copy = create(1, 1);
        // The destination unit comes first. The copy must then pack exactly as its source does.
        RsgCopyVisual(copy, unit);
        EXPECT_EQ(RsgPackPixelUnit(copy, c.in, 0x01), c.pixel);
        RsgVisual got{};
        RsgGetVisual(copy, &got);
        EXPECT_EQ(std::memcmp(&got, &v, sizeof v), 0);
        RsgDeleteScreen(unit);
        RsgDeleteScreen(copy);
    }

    const std::uint8_t records[8] = {1, 2, 3, 99, 4, 5, 6, 99};
    std::uint32_t out[2];
    // Records lie four bytes apart, but only three bytes of each are packed. The 99s are skipped
    // and the aux argument, 7, fills the top byte.
    RsgPackPixelsVisual(out, records, 7, &def, 2);
    EXPECT_EQ(out[0], 0x07010203u);
    EXPECT_EQ(out[1], 0x07040506u);
    EXPECT_EQ(RsgPackPixelUnit(5, rgb, 1), 0u) << "invalid unit";
}

TEST_F(RsgScreens, FillAndExtractions) {
    const int unit = create(3, 2);
    std::uint8_t palette[256][4] = {};
    palette[1][0] = 10, palette[1][1] = 20, palette[1][2] = 30, palette[1][3] = 40;
    palette[2][0] = 200, palette[2][1] = 100, palette[2][2] = 50;
    palette[255][0] = 1, palette[255][1] = 2, palette[255][2] = 3;
    const std::uint8_t indices[6] = {1, 2, 0, 255, 1, 2};
    RsgFillFromIndexed(unit, indices, palette);
    const RsgScreen* s = RsgScreenLookup(unit);
    // The palette's fourth byte, 40 for entry 1, does not reach the pixel; the fill puts 0xFB on
    // top instead.
    EXPECT_EQ(s->pixels[0], 0xFB0A141Eu);
    EXPECT_EQ(s->pixels[3], 0xFB010203u);

    std::uint8_t* p24 = RsgExtractPic24Image(unit);
    ASSERT_NE(p24, nullptr);
    const std::uint8_t e24[18] = {10, 20, 30, 200, 100, 50, 0, 0, 0, 1, 2, 3, 10, 20, 30, 200, 100, 50};
    EXPECT_EQ(std::memcmp(p24, e24, 18), 0);
    // The extracted image belongs to the caller and is released with std::free.
    std::free(p24);

    // Aux bytes 13..20 on the first row, to see the 14..19 band.
    for (std::uint32_t i = 0; i < 6; ++i) s->pixels[i] = ((13 + i + (i >= 3 ? 2 : 0)) << 24) | 0x0A0B0C;
    std::uint8_t* aux = RsgExtractAux8Image(unit);
    ASSERT_NE(aux, nullptr);
    // The extra 2 from the fourth pixel on skips 16 and 17, so the values cover both ends of the
    // band and the first value outside it on each side.
    const std::uint8_t eaux[6] = {13, 14, 15, 18, 19, 20};
    EXPECT_EQ(std::memcmp(aux, eaux, 6), 0);
    std::free(aux);

    std::uint8_t* p32 = RsgExtractPic32Image(unit, 1, 0x44332211);
    ASSERT_NE(p32, nullptr);
    // With the second argument 1, the four pixels with aux 14, 15, 18 and 19 take the given
    // colour, written lowest byte first. Those with 13 and 20 keep their own colour, with 255 as
    // the fourth byte.
    const std::uint8_t e32[24] = {0x0A, 0x0B, 0x0C, 255, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44,
                                  0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x0A, 0x0B, 0x0C, 255};
    EXPECT_EQ(std::memcmp(p32, e32, 24), 0);
    std::free(p32);
    p32 = RsgExtractPic32Image(unit, 0, 0x44332211);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p32[4 * i + 0], 0x0A);
        EXPECT_EQ(p32[4 * i + 3], 255);
    }
    std::free(p32);

    EXPECT_EQ(RsgExtractPic24Image(8), nullptr);
    EXPECT_EQ(RsgExtractPic32Image(8, 0, 0), nullptr);
    EXPECT_EQ(RsgExtractAux8Image(8), nullptr);
}

TEST_F(RsgScreens, Dimming) {
    const std::uint8_t rgb[3] = {255, 128, 1};
    std::uint8_t out[4] = {9, 9, 9, 9};
    RsgDimRgb(out, rgb);
    // The results match x * 180 / 256 rounded down: 255 gives 179.3, 128 gives 90 and 1 gives 0.7.
    // The fourth byte is set to 0, which the initial 9 makes visible.
    EXPECT_EQ(out[0], 179);
    EXPECT_EQ(out[1], 90);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    const RsgVisual def = RsgDefaultVisual();
    // The three colour bytes dim as above to 0xB3, 0x5A and 0, while the top byte 0x7B passes
    // through unchanged.
    EXPECT_EQ(RsgDimPixel(0x7BFF8001, &def), 0x7BB35A00u);
    RsgVisual v565 = def;
    v565.depth = 16;
    v565.red_mask = 0xF800;
    v565.green_mask = 0x07E0;
    v565.blue_mask = 0x001F;
    // Red 31 -> 21, green 63 -> 44, blue 31 -> 21, within their fields.
    EXPECT_EQ(RsgDimPixel(0x0100FFFF, &v565), 0x0100AD95u);
}

}  // namespace
