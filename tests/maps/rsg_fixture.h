// A fresh raster library per test: the process-wide screen and font tables
// are reset, NALO_INIT names a temporary directory the test writes its font
// files into, and reports are captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "maps/rsg.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/text_helpers.h"

namespace rsg_test {

// One glyph of a BDF file.
struct GlyphText {
    int code;
    int advance;
    int width, height, x, y;
    std::vector<std::string> rows;
};

inline std::string glyph_text(const GlyphText& g) {
    std::string s = "STARTCHAR g" + std::to_string(g.code) + "\nENCODING " + std::to_string(g.code) +
                    "\nSWIDTH 500 0\nDWIDTH " + std::to_string(g.advance) + " 0\nBBX " + std::to_string(g.width) +
                    " " + std::to_string(g.height) + " " + std::to_string(g.x) + " " + std::to_string(g.y) +
                    "\nBITMAP\n";
    for (const auto& r : g.rows) s += r + "\n";
    return s + "ENDCHAR\n";
}

// A whole BDF file with the given box line and glyphs.
inline std::string bdf(const std::string& box, int point_size, const std::vector<GlyphText>& glyphs) {
    std::string s = "STARTFONT 2.1\nFONT -test-fixed\nSIZE " + std::to_string(point_size) + " 75 75\n" + box +
                    "\nSTARTPROPERTIES 2\nPOINT_SIZE " + std::to_string(point_size) +
                    "\nFONT_ASCENT 10\nENDPROPERTIES\nCHARS " + std::to_string(glyphs.size()) + "\n";
    for (const auto& g : glyphs) s += glyph_text(g);
    return s + "ENDFONT\n";
}

// A digit '0' of the given height, all rows non-zero.
inline GlyphText digit_zero(int width, int height) {
    GlyphText g{48, width + 1, width, height, 0, 0, {}};
    for (int i = 0; i < height; ++i) g.rows.push_back("80");
    return g;
}

class RsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nalo_rsg.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("NALO_INIT", (dir_ + "/").c_str(), 1);
        RsgResetForTests();
        RsgMessagesInit();
    }
    void TearDown() override {
        RsgResetForTests();
        unsetenv("NALO_INIT");
        std::filesystem::remove_all(dir_);
    }
    void write_font(int n, const std::string& text) {
        nalo_test::write_whole(dir_ + "/font" + std::to_string(n) + ".bdf", text);
    }
    int create(int width, int height) {
        int unit = 0;
        EXPECT_EQ(rsg_create_image(0, nullptr, width, height, &unit), STATUS_OK);
        return unit;
    }
    std::string dir_;
    nalo_test::ReportCapture reports_;
};

}  // namespace rsg_test
