// Bitmap fonts from BDF files, the font table, font choice and text drawing.
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/maps/rsg_fixture.h"
#include "tests/support/child_capture.h"

namespace {

using rsg_test::bdf;
using rsg_test::digit_zero;
using rsg_test::GlyphText;
using rsg_test::RsgTest;

// Checks how BDF text becomes bitmap fonts and how those fonts are measured, chosen and drawn. A
// test writes numbered font files first and then creates a screen, because the first creation
// loads the fonts and later ones do not read them again. Results are then seen in three ways:
// header words copied from the font table, captured reports with the line number of a syntax
// error, and the set of pixels that carry a given colour. Screen y grows upwards, so the first
// bitmap row of a glyph has the highest y.
class RsgFonts : public RsgTest {
protected:
    // Header words 0..12 of font i in a table.
    static std::vector<std::uint32_t> words(const RsgFontTable& t, int i) {
        // 13 words of four bytes are the 52 bytes of one header.
        std::vector<std::uint32_t> w(13);
        std::memcpy(w.data(), t.headers[i], 52);
        return w;
    }
    RsgFontTable table_of(int unit) {
        RsgFontTable t;
        // Filled with a pattern first, so that a count or header the call leaves unwritten cannot
        // pass for zero.
        std::memset(&t, 0xEE, sizeof t);
        RsgGetFontTable(unit, &t);
        return t;
    }
    // A font with a digit zero as large as its box, for tests that need a loadable font but not
    // its shapes.
    std::string simple(int width, int height) {
        return bdf("FONTBOUNDINGBOX " + std::to_string(width) + " " + std::to_string(height) + " 0 0", 10,
                   {digit_zero(width, height)});
    }
};

using Pixels = std::set<std::pair<int, int>>;

// Scans the whole screen for one colour. Tests draw each step in a fresh colour, so earlier
// drawing on the same screen does not get into the result.
Pixels painted(int unit, std::uint32_t colour) {
    Pixels p;
    int w = 0, h = 0;
    RsgGetSize(unit, &w, &h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (*RsgPixelAddrQuiet(unit, x, y) == colour) p.insert({x, y});
    return p;
}

TEST_F(RsgFonts, HeaderWordsAndTheTable) {
    // Four of the seven rows have bits set, which gives the digit height 4 in word 7 below.
    GlyphText zero{48, 9, 8, 13, 0, -3, {"00", "3C", "42", "00", "42", "3C", "00"}};
    write_font(0, bdf("FONTBOUNDINGBOX 8 13 0 -3", 12, {zero}));
    write_font(1, simple(12, 20));
    write_font(2, simple(32, 256));
    const int unit = create(10, 10);
    const RsgFontTable t = table_of(unit);
    EXPECT_EQ(t.count, 3);
    // An 8-wide row takes 1 byte (word 5), 13 rows take 13 (word 6), and 256 glyph places of that
    // size take 3328 (word 8). The two offsets change places: -3 comes before 0.
    EXPECT_EQ(words(t, 0), (std::vector<std::uint32_t>{8, 13, static_cast<std::uint32_t>(-3), 0, 12, 1, 13, 4, 3328,
                                                        0, 0, 0, 0}));
    // 12 columns need 2 bytes a row, so a glyph takes 2 * 20 = 40 bytes and the font 40 * 256 =
    // 10240.
    EXPECT_EQ(words(t, 1), (std::vector<std::uint32_t>{12, 20, 0, 0, 10, 2, 40, 20, 10240, 0, 0, 0, 0}));
    EXPECT_EQ(words(t, 2)[8], 4u * 256 * 256);
    for (int i = 3; i < 10; ++i) EXPECT_EQ(words(t, i), std::vector<std::uint32_t>(13, 0)) << i;
    // The wire layout: the count, then font i at 4 + 52 i.
    unsigned char raw[524];
    std::memcpy(raw, &t, sizeof raw);
    std::uint32_t w;
    // Byte 56 is the first header word of font 1, its width.
    std::memcpy(&w, raw + 4 + 52 * 1, 4);
    EXPECT_EQ(w, 12u);
    // Byte 4 + 104 + 4 = 112 is the second header word of font 2, its height.
    std::memcpy(&w, raw + 4 + 52 * 2 + 4, 4);
    EXPECT_EQ(w, 256u);

    std::uint32_t info[13] = {};
    // No font was chosen on this screen, so the header of font 0 is expected.
    RsgGetFontInfo(unit, info);
    EXPECT_EQ(info[0], 8u);
    EXPECT_EQ(info[8], 3328u);
    EXPECT_EQ(table_of(7).count, 0) << "not a screen";
    EXPECT_TRUE(reports_.of_number(RSG_FONT_MISSING).empty());
}

TEST_F(RsgFonts, BrokenAndMissingFonts) {
    write_font(0, simple(8, 10));
    write_font(1, simple(8, 10));
    write_font(2, simple(8, 11));
    write_font(3, "STARTFONT 2.1\nFONTBOUNDINGBOX 8 13 0\n");  // a number missing, line 2
    for (int n = 4; n < 10; ++n) write_font(n, simple(8, 12));
    const int unit = create(10, 10);
    // Fonts 4 to 9 are loaded as well, but the gap at 3 ends the count. The count is therefore no
    // upper limit for the numbers RsgSetFont accepts.
    EXPECT_EQ(table_of(unit).count, 3) << "slots counted from 0 up to the first empty one";
    const auto syntax = reports_.of_number(RSG_FONT_SYNTAX);
    ASSERT_EQ(syntax.size(), 1u);
    EXPECT_EQ(syntax[0].numbers, (std::vector<long long>{2}));
    EXPECT_EQ(RsgSetFont(unit, 3), RSG_NO_FONT);
    EXPECT_EQ(RsgSetFont(unit, 4), STATUS_OK);
    EXPECT_EQ(RsgGetFont(unit), 4);
    // The slots end at 9. A refused choice leaves the earlier one, font 4, in place.
    EXPECT_EQ(RsgSetFont(unit, 10), RSG_NO_FONT);
    EXPECT_EQ(RsgGetFont(unit), 4);
    EXPECT_EQ(reports_.of(RSG_NO_FONT).size(), 2u);
}

TEST_F(RsgFonts, MissingFontZero) {
    write_font(1, simple(8, 10));
    const int unit = create(10, 10);
    const auto missing = reports_.of_number(RSG_FONT_MISSING);
    // Slots 2 to 9 are empty too, yet one report is expected, for slot 0.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].numbers, (std::vector<long long>{0}));
    EXPECT_EQ(table_of(unit).count, 0);
    EXPECT_EQ(RsgSetFont(unit, 0), RSG_NO_FONT);
    // With no usable font the width is 0 and not an error.
    EXPECT_EQ(RsgTextWidth(unit, "000"), 0);
}

TEST_F(RsgFonts, BadBoundingBoxes) {
    // The width may be at most 32 and both sizes must be positive. 4294967304 is 2^32 + 8 and
    // would pass as 8 if it were cut to 32 bits; "x" and "0x10" are not decimal numbers.
    const char* boxes[] = {
        "FONTBOUNDINGBOX 40 13 0 0",     "FONTBOUNDINGBOX 0 13 0 0",  "FONTBOUNDINGBOX -8 13 0 0",
        "FONTBOUNDINGBOX 8 -13 0 0",     "FONTBOUNDINGBOX 8 0 0 0",   "FONTBOUNDINGBOX 8 100000 0 0",
        "FONTBOUNDINGBOX 8 13 0 x",      "FONTBOUNDINGBOX 8 13 0",    "FONTBOUNDINGBOX 8 4294967304 0 0",
        "FONTBOUNDINGBOX 8 13 0 0x10",
    };
    for (const char* box : boxes) {
        // Fonts load once per process, so each case needs a reset to have its own files read;
        // clearing the reports keeps the count of one meaningful.
        RsgResetForTests();
        reports_.clear();
        write_font(0, simple(8, 10));
        write_font(1, bdf(box, 10, {digit_zero(8, 10)}));
        write_font(2, simple(8, 11));
        const int unit = create(10, 10);
        const RsgFontTable t = table_of(unit);
        EXPECT_EQ(t.count, 1) << box;
        const auto syntax = reports_.of_number(RSG_FONT_SYNTAX);
        ASSERT_EQ(syntax.size(), 1u) << box;
        // The number is the line of the bad box within the text that bdf builds.
        EXPECT_EQ(syntax[0].numbers, (std::vector<long long>{4})) << box;
        EXPECT_EQ(RsgSetFont(unit, 2), STATUS_OK) << "the next font still loads";
    }
}

TEST_F(RsgFonts, GlyphRules) {
    std::vector<GlyphText> g = {
        {65, 100, 40, 2, 0, 0, {"FFFFFFFFFF", "80000000"}},  // advance 64, width 32
        {66, 3, 3, 1, 0, 0, {"E0"}},
        {66, 5, 1, 1, 0, 0, {"80"}},                         // a second 66: ignored with its bitmap
        {300, 7, 1, 1, 0, 0, {"80"}},                        // out of range: no glyph
        {200, 6, 2, 1, 0, 0, {"C0"}},                        // above 127: still a glyph
        {67, -4, 2, 1, 0, 0, {"C0"}},                        // a negative advance: 0
    };
    write_font(0, bdf("FONTBOUNDINGBOX 32 4 0 0", 10, g));
    const int unit = create(80, 8);
    EXPECT_EQ(RsgTextWidth(unit, "A"), 64);
    EXPECT_EQ(RsgTextWidth(unit, "B"), 3);
    // Code 200 is negative where char is signed, so the text has to be read as unsigned bytes.
    EXPECT_EQ(RsgTextWidth(unit, "\xC8"), 6);
    EXPECT_EQ(RsgTextWidth(unit, "C"), 0);
    // 64 + 3 + 0 + 6 = 73, with nothing for the undefined x.
    EXPECT_EQ(RsgTextWidth(unit, "ABx\xC8"), 73) << "undefined codes add nothing";
    EXPECT_EQ(RsgTextWidth(unit, ""), 0);

    RsgSetColor(unit, 5);
    // The position is the lower left corner: of the two rows the full one lands on y = 1 and the
    // single pixel on y = 0.
    RsgDrawTextZ(unit, 0, 0, "A");
    Pixels a;
    for (int x = 0; x < 32; ++x) a.insert({x, 1});  // row 0 is the upper one
    a.insert({0, 0});
    EXPECT_EQ(painted(unit, 5), a) << "32 columns of the 40 asked for";

    RsgSetColor(unit, 6);
    RsgDrawTextZ(unit, 0, 4, "B\xC8");
    // The first B covers columns 0 to 2 and advances by 3, so code 200 starts at column 3. The
    // second definition would have advanced by 5.
    EXPECT_EQ(painted(unit, 6), (Pixels{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}))
        << "the first 66 and code 200 at its unsigned place";
}

TEST_F(RsgFonts, RowsAreStoredLittleEndianWithTheLeftmostBitHighest) {
    write_font(0, bdf("FONTBOUNDINGBOX 12 2 0 0", 10, {{65, 13, 12, 1, 0, 0, {"0FF0"}}}));
    const int unit = create(16, 2);
    RsgSetColor(unit, 1);
    RsgDrawTextZ(unit, 0, 0, "A");
    Pixels expected;
    // Bits 11 to 4 are set, which are columns 4 to 11. With its bytes swapped the row would be
    // F00F and paint columns 0 to 3 instead.
    for (int x = 4; x < 12; ++x) expected.insert({x, 0});
    EXPECT_EQ(painted(unit, 1), expected) << "0x0FF0: bit 15 (column 0) clear";
}

TEST_F(RsgFonts, OversizedGlyphsStayInTheirPlace) {
    // Box 8 x 3: each place holds 3 one-byte rows.
    std::vector<GlyphText> g = {
        {65, 9, 16, 3, 0, 0, {"FFFF", "FFFF", "FFFF"}},     // two bytes a row: one row fits
        {66, 9, 8, 5, 0, 0, {"FF", "FF", "FF", "FF", "FF"}},  // taller than the box: three rows
        {67, 9, 8, 2, 0, 0, {"81", "81", "FF", "FF"}},       // more rows than its height
        {68, 9, 8, 3, 0, 0, {"AA", "AA", "AA"}},
    };
    write_font(0, bdf("FONTBOUNDINGBOX 8 3 0 0", 10, g));
    const int unit = create(20, 20);
    RsgSetColor(unit, 2);
    RsgDrawTextZ(unit, 0, 10, "A");
    Pixels a;
    // The one row that fits is the top one, so for a glyph 3 high drawn at y = 10 it appears at y
    // = 12.
    for (int x = 0; x < 16; ++x) a.insert({x, 12});
    EXPECT_EQ(painted(unit, 2), a);

    RsgSetColor(unit, 3);
    RsgDrawTextZ(unit, 0, 0, "B");
    Pixels b;
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 8; ++x) b.insert({x, 4 - r});
    EXPECT_EQ(painted(unit, 3), b);

    RsgSetColor(unit, 4);
    RsgDrawTextZ(unit, 10, 0, "C");
    // 0x81 sets the first and last of eight columns, 10 and 17. The two FF rows beyond the height
    // of 2 are not drawn.
    EXPECT_EQ(painted(unit, 4), (Pixels{{10, 1}, {17, 1}, {10, 0}, {17, 0}}));

    RsgSetColor(unit, 7);
    RsgDrawTextZ(unit, 10, 15, "D");
    Pixels d;
    for (int r = 0; r < 3; ++r)
        for (int x : {10, 12, 14, 16}) d.insert({x, 17 - r});
    // 0xAA sets every second column. D is the place after C, so a fourth row of C would have
    // spilled into it.
    EXPECT_EQ(painted(unit, 7), d) << "the neighbours' rows did not run into it";
}

TEST_F(RsgFonts, SecondBoundingBoxIsIgnored) {
    std::string text = bdf("FONTBOUNDINGBOX 8 3 0 0", 10, {{65, 9, 8, 3, 0, 0, {"FF", "00", "FF"}}});
    // Placed between the first box and the first glyph, where accepting it would change the store
    // size: 3 * 256 = 768 has to remain.
    text.insert(text.find("STARTCHAR"), "FONTBOUNDINGBOX 16 30 1 1\n");
    write_font(0, text);
    const int unit = create(10, 10);
    const RsgFontTable t = table_of(unit);
    EXPECT_EQ(words(t, 0)[0], 8u);
    EXPECT_EQ(words(t, 0)[8], 768u);
    RsgSetColor(unit, 1);
    RsgDrawTextZ(unit, 0, 0, "A");  // the glyph's store is still the first one
    // Two full rows of eight pixels; the middle row is empty.
    EXPECT_EQ(painted(unit, 1).size(), 16u);
}

TEST_F(RsgFonts, DigitHeightAndChoiceByHeight) {
    auto font = [](int rows) {
        GlyphText zero = digit_zero(8, rows);
        // The box is one row taller than the digit, so a choice made by box height would give
        // other results than the ones below.
        zero.rows.insert(zero.rows.begin(), "00");  // an empty row does not count
        zero.height = rows + 1;
        return bdf("FONTBOUNDINGBOX 8 " + std::to_string(rows + 1) + " 0 0", 10, {zero});
    };
    write_font(0, font(20));
    write_font(1, font(13));
    write_font(2, font(9));
    const int unit = create(10, 10);
    EXPECT_EQ(words(table_of(unit), 1)[7], 13u);
    // The nearest digit height of 20, 13 and 9 wins. For 17 the distances are 3 to font 0 and 4 to
    // font 1; for 16 it is the other way round. 11 is equally far from 13 and 9 and goes to font
    // 1. Heights beyond either end take the nearest font.
    const std::pair<int, int> cases[] = {{11, 1}, {10, 2}, {9, 2}, {1, 2}, {17, 0}, {16, 1}, {18, 0}, {500, 0}};
    for (auto [height, font_number] : cases) {
        EXPECT_EQ(RsgSetFontByHeight(unit, height), font_number) << height;
        EXPECT_EQ(RsgGetFont(unit), font_number);
    }
}

TEST_F(RsgFonts, DrawingNewlinesUpwardAndOffTheScreen) {
    std::vector<GlyphText> g = {
        {65, 4, 3, 3, 0, 0, {"E0", "A0", "E0"}},
        {66, 2, 1, 1, 0, 0, {"80"}},
        {67, 3, 2, 2, 1, -1, {"40", "80"}},
    };
    write_font(0, bdf("FONTBOUNDINGBOX 4 4 0 0", 10, g));
    const int unit = create(16, 16);

    RsgSetColor(unit, 1);
    // The second A starts 4 columns on, at x = 5. The newline returns to x = 1 and goes down by
    // the box height of 4, to y = 6.
    RsgDrawText(unit, 1, 10, "AA\nA", 4);  // code 10 is not in the font
    // A 3 x 3 square with a hole, with the second number counted from the top row; hence the 2 -
    // dy below.
    const Pixels ring = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
    Pixels expected;
    for (auto [dx, dy] : ring) {
        expected.insert({1 + dx, 10 + 2 - dy});
        expected.insert({5 + dx, 10 + 2 - dy});
        expected.insert({1 + dx, 6 + 2 - dy});
    }
    EXPECT_EQ(painted(unit, 1), expected);

    RsgSetColor(unit, 2);
    RsgDrawText(unit, 10, 1, "C", 1);  // offsets: x + 1, y - 1
    // The offsets move the origin to (11, 0). The upper row 40 sets its second column, x = 12, and
    // the lower row 80 its first, x = 11.
    EXPECT_EQ(painted(unit, 2), (Pixels{{12, 1}, {11, 0}}));

    RsgSetColor(unit, 3);
    RsgDrawTextUp(unit, 10, 5, "AB\n", 3);
    Pixels up;
    // Upward text turns each glyph: columns run up the screen from y = 5, and rows run to the
    // right, the top one at x = 8 and the bottom one at x = 10.
    for (auto [dx, dy] : ring) up.insert({10 + 1 - 3 + dy, 5 + dx});
    up.insert({10 + 1 - 1, 9});  // B after A's advance of 4
    EXPECT_EQ(painted(unit, 3), up) << "'\\n' is an ordinary, undefined character upward";

    // Off the screen: pixels outside are skipped, never moved to an edge.
    RsgSetColor(unit, 4);
    RsgDrawTextZ(unit, -1, 3, "B");
    RsgDrawTextZ(unit, 3, 16, "B");
    RsgDrawTextZ(unit, 15, -5, "AB");
    RsgDrawTextUpZ(unit, 30, 30, "AAA");
    EXPECT_TRUE(painted(unit, 4).empty());
    RsgDrawTextZ(unit, 14, 0, "A");
    // Column 16 is off the screen, so the right side of the square is missing while the rest stays
    // where it was.
    EXPECT_EQ(painted(unit, 4), (Pixels{{14, 0}, {15, 0}, {14, 1}, {14, 2}, {15, 2}}));
    // Clipped text is not reported.
    EXPECT_TRUE(reports_.of(RSG_OUTSIDE).empty());

    RsgSetColor(unit, 9);
    // A length of zero or less draws nothing, and neither does a unit that was never created.
    RsgDrawText(unit, 1, 1, "A", 0);
    RsgDrawText(unit, 1, 1, "A", -1);
    RsgDrawText(12, 1, 1, "A", 1);
    EXPECT_TRUE(painted(unit, 9).empty());
    RsgSetPixel(unit, 16, 0);
    RsgSetPixel(unit, 0, -1);
    EXPECT_TRUE(painted(unit, 9).empty());
}

TEST_F(RsgFonts, LongLinesAndOtherKeywords) {
    // A line of more than 79 characters keeps its first 79 and counts once.
    std::string text = "STARTFONT 2.1\nCOMMENT " + std::string(200, 'c') + "\nFONTBOUNDINGBOX 8 2 0 0\n" +
                       "STARTCHAR A\nENCODING 65\nDWIDTH 9 0\nBBX 8 2 0 0\nBITMAP\nFF\nFF\nENDCHAR\n" +
                       "STARTCHAR bad\nENCODING sixty\n";
    write_font(0, text);
    write_font(1, simple(8, 4));
    const int unit = create(10, 10);
    const auto syntax = reports_.of_number(RSG_FONT_SYNTAX);
    ASSERT_EQ(syntax.size(), 1u);
    EXPECT_EQ(syntax[0].numbers, (std::vector<long long>{13}));
    EXPECT_EQ(table_of(unit).count, 0) << "font 0 lost, so none counts";
    EXPECT_EQ(RsgSetFont(unit, 1), STATUS_OK);
}

TEST_F(RsgFonts, RowWithoutHexDigitsIsASyntaxError) {
    write_font(0, bdf("FONTBOUNDINGBOX 8 2 0 0", 10, {{65, 9, 8, 2, 0, 0, {"FF", "zz"}}}));
    create(10, 10);
    const auto syntax = reports_.of_number(RSG_FONT_SYNTAX);
    ASSERT_EQ(syntax.size(), 1u);
    // The first row, FF, is accepted; the number is the line of the second row in the text that
    // bdf builds.
    EXPECT_EQ(syntax[0].numbers, (std::vector<long long>{17}));
}

TEST_F(RsgFonts, LoadedOncePerProcess) {
    write_font(0, simple(8, 10));
    const int a = create(4, 4);
    write_font(1, simple(8, 12));  // too late: never read
    const int b = create(4, 4);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2) << "a later creation does not clear the table";
    EXPECT_EQ(table_of(b).count, 1);
    // Asking again after loading succeeds without an error.
    EXPECT_EQ(RsgLoadFonts(), STATUS_OK);
}

TEST_F(RsgFonts, InitDirectoryUnsetOrTooLong) {
    // Runs as a captured child, so that the changed environment, the removed hook and the reset do
    // not reach the other tests. The exit code tells which check failed.
    const auto unset = nalo_test::run_captured([] {
        set_message_hook(nullptr);
        unsetenv("NALO_INIT");
        RsgResetForTests();
        user_lib_init();
        // Starts at -1, so that unit 0 below proves the image was created although the call
        // returned an error status.
        int unit = -1;
        const status_code st = rsg_create_image(0, nullptr, 4, 4, &unit);
        if ((st & 0xFF07FF) != 0x6B004A || unit != 0) return 1;
        if (nalo_test::argument_text(st) != "NALO_INIT") return 5;
        if (rsg_create_image(0, nullptr, 4, 4, &unit) != STATUS_OK || unit != 1) return 2;  // loads only once
        return 0;
    });
    EXPECT_EQ(unset.status, 0) << unset.err;
    EXPECT_NE(unset.err.find("Environment variable 'NALO_INIT' not defined"), std::string::npos) << unset.err;

    // 80 characters is the longest value accepted; one more must give ENAMETOOLONG, passed on as
    // exit code 3, while 4 stands for another error.
    const std::string eighty(80, 'd'), long_value(81, 'd');
    for (const std::string& value : {eighty, long_value}) {
        const auto r = nalo_test::run_captured([&] {
            set_message_hook(nullptr);
            setenv("NALO_INIT", value.c_str(), 1);
            RsgResetForTests();
            user_lib_init();
            int unit = -1;
            const status_code st = rsg_create_image(0, nullptr, 4, 4, &unit);
            return st == STATUS_OK ? 0 : (is_errno_status(st, ENAMETOOLONG) ? 3 : 4);
        });
        EXPECT_EQ(r.status, value.size() > 80 ? 3 : 0) << r.err;
    }
}

}  // namespace
