// The product output options file: the default image and single lines
// read back, the alias, the reader's fix-ups, each pass-by exception, the
// device defaults, the file name, bad input by the engine's rules, a
// seeded non-default image round trip and a write under a locale with a
// decimal comma.
#include <gtest/gtest.h>

#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/setup_files.h"
#include "services/data_types.h"
#include "shared_state/pom_options.h"
#include "tests/support/comma_locale.h"
#include "tests/support/text_helpers.h"

namespace {

using nalo_test::argument_text;
using nalo_test::read_whole;
using nalo_test::write_whole;

// Clears bits 11 to 15 and keeps the rest, so a status that carries an argument slot compares
// equal to its plain code.
constexpr status_code without_slot(status_code s) { return s & 0xFFFF07FF; }

// Runs one opcode with a memory stream as its file and returns the text it produced. A caller that
// passes no status pointer expects success, and any other result fails the test here.
std::string text_of(pom_options_image* image, lim_opcode op, status_code* status = nullptr) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    const status_code s = pom_options_lim("array", image, op, f);
    // Closing comes before the copy because open_memstream only guarantees buffer and size after a
    // flush or close. The buffer then belongs to the caller, hence the free below.
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, STATUS_OK);
    return out;
}

// Feeds text to the reading opcodes without a file on disk. The stream is opened for reading only,
// so the cast never leads to a write into the const string.
status_code read_text(pom_options_image* image, const std::string& text, lim_opcode op = LIM_READ) {
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const status_code s = pom_options_lim("array", image, op, f);
    std::fclose(f);
    return s;
}

// getline drops each newline and returns no extra empty line after a final one, so 201 terminated
// lines give a size of 201.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Matches whole lines only: "x = 1" is not found inside "x = 16". The first line has no newline
// before it, so it is tested on its own at position 0.
bool has_line(const std::string& text, const std::string& line) {
    return text.rfind(line + "\n", 0) == 0 || text.find("\n" + line + "\n") != std::string::npos;
}

// The web-display fix-ups of the reader, applied to an expected image.
void expect_web_fix_ups(pom_options_image* image, bool web_display) {
    device_output_options& web = image->web_device;
    // The scales of the web block are the same after every read, whatever the file said: zeroed,
    // then flags 0x100, 16 colours and set number 1.
    for (server_color_scale_def& s : web.scales) {
        std::memset(&s, 0, sizeof s);
        s.iflags = 0x100;
        s.icolcnt = 16;
        s.iset_number = 1;
    }
    std::memset(web.run_time, 0, sizeof web.run_time);
    // Only without a web display are the product type options and Common zeroed as well, with 255
    // left in the layer mask index. The block's other options, such as ThickOptions, keep what was
    // read in both cases.
    if (!web_display) {
        for (output_options& o : web.ptype) {
            std::memset(&o, 0, sizeof o);
            o.ilayer_mask_index = 255;
        }
        std::memset(&web.Common, 0, sizeof web.Common);
    }
}

// Each test gets an empty directory of its own as NALO_MENU, a zeroed image to read into and an
// image of the defaults to build expectations from.
class PomOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/nalo_menu_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        const char* v = std::getenv("NALO_MENU");
        had_menu = v != nullptr;
        // The value is copied before setenv below, which may invalidate the pointer that getenv
        // returned.
        if (v) saved_menu = v;
        setenv("NALO_MENU", dir.c_str(), 1);
        image = fresh();
        defaults = fresh();
        ASSERT_EQ(default_pom_options(defaults.get()), STATUS_OK);
    }
    void TearDown() override {
        // A variable that was unset is removed again instead of being set to an empty string,
        // which would be a different state for later tests.
        if (had_menu)
            setenv("NALO_MENU", saved_menu.c_str(), 1);
        else
            unsetenv("NALO_MENU");
        const std::string cleanup = "rm -rf '" + dir + "'";
        (void)std::system(cleanup.c_str());
    }

    static std::unique_ptr<pom_options_image> fresh() {
        // Zero: the reader keeps the web block's bytes the text does not carry.
        auto p = std::make_unique<pom_options_image>();
        // Padding is cleared along with the fields, which matters because the tests compare whole
        // images with memcmp.
        std::memset(p.get(), 0, sizeof *p);
        return p;
    }
    // The path where the tests expect the library to put the options called name; dir itself ends
    // without a slash.
    std::string file(const std::string& name) const { return dir + "/" + name + POM_OPTIONS_SUFFIX; }

    std::string dir;
    // Tells an unset NALO_MENU from an empty one; saved_menu is empty in both cases.
    bool had_menu = false;
    std::string saved_menu;
    std::unique_ptr<pom_options_image> image;
    std::unique_ptr<pom_options_image> defaults;
};

TEST_F(PomOptions, TheDefaultImageWritesOneLinePerBlock) {
    // Samples from the first, middle and last device show that the defaults reach the whole array,
    // including the last link of the last product type.
    EXPECT_EQ(defaults->device[7].VadOptions.imax_vel, 34768u);
    EXPECT_EQ(defaults->device[0].VvpOptions.ith_time_span, 3600u);
    EXPECT_EQ(defaults->web_device.Common.Forecast.iTime, 300);
    EXPECT_EQ(defaults->device[199].ptype[39].apo[2].iopacity, 100u);
    EXPECT_EQ(defaults->device[3].run_time[POM_STOP_SENDS_WORD], 0u);

    ASSERT_EQ(write_pom_options("DEFAULT", defaults.get()), STATUS_OK);
    const std::vector<std::string> lines = lines_of(read_whole(file("DEFAULT")));
    // 200 devices and the web block give one line each. The SWS flags are written even at their
    // default of 511, while the other elements at their defaults are left out.
    ASSERT_EQ(lines.size(), 201u);
    for (int d = 0; d < POM_DEVICES; ++d)
        EXPECT_EQ(lines[static_cast<std::size_t>(d)], "array.device[" + std::to_string(d) + "].SwsOptions.iflags = 511");
    EXPECT_EQ(lines[200], "array.web_device.SwsOptions.iflags = 511");

    // Both passes read into the same image, so the second also shows that a read replaces what the
    // first one left. The file holds only the SWS lines, so everything else has to come from the
    // reader's own defaults.
    for (std::uint8_t web : {1, 0}) {
        SCOPED_TRACE(web);
        ASSERT_EQ(read_pom_options("DEFAULT", image.get(), web), STATUS_OK);
        auto expected = std::make_unique<pom_options_image>(*defaults);
        expect_web_fix_ups(expected.get(), web);
        EXPECT_EQ(std::memcmp(image.get(), expected.get(), sizeof *image), 0);
    }
    // Nothing is out of range at the defaults.
    status_code s = 0;
    // The check opcode writes a line only for a value out of range, so an empty text and a good
    // status belong together.
    EXPECT_EQ(text_of(defaults.get(), LIM_CHECK, &s), "");
    EXPECT_EQ(s, STATUS_OK);
}

TEST_F(PomOptions, SingleLinesAndTheOldName) {
    write_whole(file("ONE"), "array.device[3].VvpOptions.iheight_max = 5000\n");
    ASSERT_EQ(read_pom_options("ONE", image.get(), 1), STATUS_OK);
    auto expected = std::make_unique<pom_options_image>(*defaults);
    // One line changes one element. All others, including the SWS flags that this file does not
    // mention, come back at their defaults.
    expected->device[3].VvpOptions.iheight_max = 5000;
    expect_web_fix_ups(expected.get(), true);
    EXPECT_EQ(std::memcmp(image.get(), expected.get(), sizeof *image), 0);

    write_whole(file("OLD"), "array.device[0].VvpOptions.ithreshold = 40\n");
    ASSERT_EQ(read_pom_options("OLD", image.get(), 1), STATUS_OK);
    // The old name ithreshold is accepted on input and lands in ithresh_hvel_std.
    EXPECT_EQ(image->device[0].VvpOptions.ithresh_hvel_std, 40u);
    const std::string text = text_of(image.get(), LIM_WRITE);
    EXPECT_TRUE(has_line(text, "array.device[0].VvpOptions.ithresh_hvel_std = 40"));
    EXPECT_EQ(text.find("ithreshold"), std::string::npos) << "the old name is never written";

    // A file naming both keeps the element's line, in either order.
    for (const char* both : {"array.device[1].VvpOptions.ithreshold = 40\narray.device[1].VvpOptions.ithresh_hvel_std = 7\n",
                             "array.device[1].VvpOptions.ithresh_hvel_std = 7\narray.device[1].VvpOptions.ithreshold = 40\n"}) {
        write_whole(file("BOTH"), both);
        ASSERT_EQ(read_pom_options("BOTH", image.get(), 1), STATUS_OK);
        // The result is 7 both times: the alias line with 40 neither overwrites the element when
        // it comes last nor survives when it comes first.
        EXPECT_EQ(image->device[1].VvpOptions.ithresh_hvel_std, 7u) << both;
    }
}

TEST_F(PomOptions, TheReaderFixesTheScalesAndTheWebBlock) {
    write_whole(file("FIX"),
                "array.device[5].scales[2].iflags = 4660\n"
                "array.device[5].scales[24].iflags = 65535\n"
                "array.web_device.scales[0].icolcnt = 5\n"
                "array.web_device.scales[3].ilevel_seams[1] = 9\n"
                "array.web_device.ptype[4].apo[0].iptype = 6\n"
                "array.web_device.ptype[4].irangering = 1\n"
                "array.web_device.Common.iunits = 2\n"
                "array.web_device.Common.Forecast.iTime = 60\n");
    // Run-time words of the web block from the segment are dropped too.
    image->web_device.run_time[POM_STOP_SENDS_WORD] = 1;
    ASSERT_EQ(read_pom_options("FIX", image.get(), 1), STATUS_OK);
    // The reader keeps only bits 8 to 11 of a device scale's flags: 4660 is 0x1234, and masked
    // with 0x0F00 it gives 0x0200. In the same way 65535 gives 0x0F00.
    EXPECT_EQ(image->device[5].scales[2].iflags, 0x0200u);
    EXPECT_EQ(image->device[5].scales[24].iflags, 0x0F00u);
    const device_output_options& web = image->web_device;
    // The file set 5 colours in scale 0 and a seam in scale 3; both are gone, since the web scales
    // are rebuilt after the text is read.
    for (const server_color_scale_def& s : web.scales) {
        EXPECT_EQ(s.iflags, 0x100u);
        EXPECT_EQ(s.icolcnt, 16);
        EXPECT_EQ(s.iset_number, 1u);
        EXPECT_EQ(s.ilevel_seams[1], 0u);
    }
    EXPECT_EQ(web.run_time[POM_STOP_SENDS_WORD], 0u);
    // With a web display the product types and Common keep the file's values. Product type 5 is
    // not in the file and so shows the element default of 2.
    EXPECT_EQ(web.ptype[4].apo[0].iptype, 6u);
    EXPECT_EQ(web.ptype[4].irangering, 1);
    EXPECT_EQ(web.ptype[5].iSepFlags, 2);
    EXPECT_EQ(web.Common.iunits, 2u);
    EXPECT_EQ(web.Common.Forecast.iTime, 60);

    // The same file without a web display: the values accepted above are now wiped after reading.
    ASSERT_EQ(read_pom_options("FIX", image.get(), 0), STATUS_OK);
    for (const output_options& o : image->web_device.ptype) {
        EXPECT_EQ(o.ilayer_mask_index, 255);
        EXPECT_EQ(o.apo[0].iptype, 0u);
        // The opacity is 0 and not the element default of 100, because the fix-up zeroes the block
        // instead of restoring defaults.
        EXPECT_EQ(o.apo[1].iopacity, 0u);
        EXPECT_EQ(o.iSepFlags, 0);
        EXPECT_EQ(o.irangering, 0);
    }
    EXPECT_EQ(image->web_device.Common.iunits, 0u);
    EXPECT_EQ(image->web_device.Common.Forecast.iTime, 0);
    EXPECT_EQ(image->device[0].Common.Forecast.iTime, 300) << "device blocks keep theirs";
    EXPECT_EQ(image->device[5].ptype[4].iSepFlags, 2);
}

// Each case starts from the defaults, makes one change, checks exactly which lines are written,
// then reads the file back. What the writer passes by returns as the default, so the expected
// image is adjusted for it.
TEST_F(PomOptions, EachPassByException) {
    struct kase {
        const char* what;
        // A plain function pointer is enough because none of the lambdas below captures anything.
        void (*change)(pom_options_image*);
        std::vector<std::string> written;  // lines besides the 201 SWS lines
        std::size_t sws_lines;
    };
    const kase cases[] = {
        {"a link with a type is written whole",
         [](pom_options_image* i) { i->device[0].ptype[0].apo[0].iptype = 5; },
         {"array.device[0].ptype[0].apo[0].iptype = 5", "array.device[0].ptype[0].apo[0].spname = \"\"",
          "array.device[0].ptype[0].apo[0].iopacity = 100"},
         201},
        {"a link without a type is not written",
         [](pom_options_image* i) {
             // Name and opacity both differ from their defaults here, yet no line is expected: the
             // type of 0 decides for the whole link.
             std::snprintf(i->device[2].ptype[9].apo[1].spname, 16, "%s", "NAMED");
             i->device[2].ptype[9].apo[1].iopacity = 50;
         },
         {},
         201},
        {"one seam writes all sixteen",
         [](pom_options_image* i) { i->device[9].scales[4].ilevel_seams[3] = 77; },
         {"array.device[9].scales[4].ilevel_seams[0] = 0", "array.device[9].scales[4].ilevel_seams[3] = 77",
          "array.device[9].scales[4].ilevel_seams[15] = 0"},
         201},
        {"SWS options at 0 are not written",
         [](pom_options_image* i) { i->device[4].SwsOptions.iflags = 0; },
         {},
         200},
        {"thick options by their flags",
         [](pom_options_image* i) { i->web_device.ThickOptions.iflags = 1; },
         {"array.web_device.ThickOptions.iflags = 1"},
         201},
        {"other elements by their defaults",
         [](pom_options_image* i) {
             i->device[1].ptype[0].iSepFlags = 3;
             // A value of 0 is written here because the default is 300. Unlike the SWS flags,
             // these elements are left out only when they equal their default.
             i->device[1].Common.Forecast.iTime = 0;
             std::snprintf(i->device[1].Common.sRingCenter, 16, "%s", "RADAR");
         },
         {"array.device[1].ptype[0].iSepFlags = 3", "array.device[1].Common.sRingCenter = \"RADAR\"",
          "array.device[1].Common.Forecast.iTime = 0"},
         201},
    };
    for (const kase& c : cases) {
        SCOPED_TRACE(c.what);
        auto changed = std::make_unique<pom_options_image>(*defaults);
        c.change(changed.get());
        const std::string text = text_of(changed.get(), LIM_WRITE);
        // seams stays 0 except in the case that touches a scale, so it also selects the right line
        // count below.
        std::size_t sws = 0, seams = 0;
        const std::vector<std::string> lines = lines_of(text);
        for (const std::string& l : lines) {
            sws += l.find(".SwsOptions.iflags = 511") != std::string::npos;
            seams += l.find(".ilevel_seams[") != std::string::npos;
        }
        EXPECT_EQ(sws, c.sws_lines);
        // The seam case lists three sample lines of the sixteen that must appear, so its list size
        // cannot serve as the count.
        if (c.written.size() == 3 && c.written[0].find("seams") != std::string::npos) {
            EXPECT_EQ(seams, 16u);
        }
        // The total rules out stray lines: the typed link gives 201 + 3 = 204, the seams 201 + 16
        // = 217, and the cleared SWS flags 200 + 0 = 200.
        EXPECT_EQ(lines.size(), c.sws_lines + (seams ? 16 : c.written.size()));
        for (const std::string& l : c.written) EXPECT_TRUE(has_line(text, l)) << l;

        // Read back: the same image, except what an exception passed by.
        ASSERT_EQ(write_pom_options("EXC", changed.get()), STATUS_OK);
        ASSERT_EQ(read_pom_options("EXC", image.get(), 1), STATUS_OK);
        // The 0 was never written, so the reader's default of 511 takes its place: a cleared SWS
        // flag word does not survive a round trip.
        if (c.sws_lines == 200) changed->device[4].SwsOptions.iflags = 511;
        // Undoes the change of the untyped link, which was not written either. In the other cases
        // this link already holds these defaults, so the two lines alter nothing.
        std::memset(changed->device[2].ptype[9].apo[1].spname, 0, 16);
        changed->device[2].ptype[9].apo[1].iopacity = 100;
        expect_web_fix_ups(changed.get(), true);
        EXPECT_EQ(std::memcmp(image.get(), changed.get(), sizeof *image), 0);
    }
}

TEST_F(PomOptions, DeviceDefaultsDifferFromTheElementDefaults) {
    device_output_options block;
    // The fill pattern shows which bytes default_device_options writes; whatever it leaves alone
    // still reads 0xAB at the end.
    std::memset(&block, 0xAB, sizeof block);
    default_device_options(&block);
    for (const output_options& o : block.ptype) {
        // The element default used by the reader is 2, so the two sets of defaults must not be
        // swapped for each other.
        EXPECT_EQ(o.iSepFlags, 3);
        EXPECT_EQ(o.irangering, 2);
        EXPECT_EQ(o.ilayer_mask_index, 0);
        EXPECT_EQ(o.apo[2].iopacity, 0u) << "zeroed, not the element default 100";
    }
    const vvp_specific_options& v = block.VvpOptions;
    // The limits are stored as raw codes of their data type, not as plain numbers. Only the low 16
    // bits of the converted value are kept.
    const auto code = [](data_type t, double value) { return static_cast<std::int32_t>(value_to_raw(t, nullptr, value) & 0xFFFF); };
    EXPECT_EQ(v.igr_max_hvel, code(41, 20.0));
    EXPECT_EQ(v.igr_max_diverg, code(36, 5.0));
    EXPECT_EQ(v.igr_max_vvel, code(41, 1.0));
    EXPECT_EQ(v.igr_max_deform, code(40, 5.0));
    EXPECT_EQ(v.igr_max_dbz, code(8, 30.0));
    EXPECT_EQ(v.iheight_max, 1000000);
    EXPECT_EQ(v.iheight_step, 0);
    EXPECT_EQ(v.igr_plot_mask, 0x45u);
    EXPECT_EQ(v.ith_time_span, 3600u);
    EXPECT_EQ(v.ith_time_step, 0u);
    EXPECT_EQ(v.ith_under_plot, 64u);
    EXPECT_EQ(v.ith_over_plot, 4u);
    EXPECT_EQ(v.reserved0[0], 0);
    EXPECT_EQ(block.WindOptions.iMaxHVel, code(41, 20.0));
    EXPECT_EQ(block.WindOptions.iHeight, 0);
    // The element defaults are 34768 here and 511 for the SWS flags below; this function sets both
    // to 0.
    EXPECT_EQ(block.VadOptions.imax_vel, 0u);
    EXPECT_EQ(block.ThickOptions.iflags, 0u);
    EXPECT_EQ(block.SwsOptions.iflags, 0u);
    for (const server_color_scale_def& s : block.scales) {
        EXPECT_EQ(s.istep, 10);
        EXPECT_EQ(s.icolcnt, 10);
        EXPECT_EQ(s.iset_number, 1u);
        EXPECT_EQ(s.iflags, 0u);
        // The last reserved byte stands for the tail of the structure: it would still be 0xAB if
        // only the named fields had been set.
        EXPECT_EQ(s.reserved96[15], 0);
    }
    EXPECT_EQ(block.Common.iunits, 0u);
    EXPECT_EQ(block.Common.iComFlags, 0);
    EXPECT_EQ(block.Common.sRingCenter[15], 0);
    // Untouched.
    const auto all_ab = [](const void* p, std::size_t n) {
        // Bytes are compared as unsigned char; with a signed char, 0xAB would be negative and
        // never equal the constant.
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t k = 0; k < n; ++k)
            if (b[k] != 0xAB) return false;
        return true;
    };
    // A caller has to fill these three parts itself, since the function neither sets nor clears
    // them.
    EXPECT_TRUE(all_ab(&block.WarnOptions, sizeof block.WarnOptions));
    EXPECT_TRUE(all_ab(block.run_time, sizeof block.run_time));
    EXPECT_TRUE(all_ab(&block.Common.Forecast, sizeof block.Common.Forecast));
}

TEST_F(PomOptions, TheFileName) {
    // Only the first 60 characters name the file: the A and B runs are kept and the ten C
    // characters are dropped.
    const std::string name70 = std::string(30, 'A') + std::string(30, 'B') + std::string(10, 'C');
    ASSERT_EQ(write_pom_options(name70.c_str(), defaults.get()), STATUS_OK);
    EXPECT_EQ(read_whole(file(name70.substr(0, 60))), text_of(defaults.get(), LIM_WRITE));
    // Another tail after the same 60 characters reaches the same file, so names that differ only
    // beyond that length share their options.
    ASSERT_EQ(read_pom_options((name70.substr(0, 60) + "XYZ").c_str(), image.get(), 1), STATUS_OK);

    // A name with a slash is refused with EINVAL for both writing and reading, so it cannot lead
    // out of the menu directory.
    for (const char* bad : {"../X", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(is_errno_status(write_pom_options(bad, defaults.get()), EINVAL));
        // A refused read still leaves a usable image; the web display argument of 0 makes the 255
        // in the layer masks visible.
        const status_code s = read_pom_options(bad, image.get(), 0);
        EXPECT_TRUE(is_errno_status(s, EINVAL));
        EXPECT_EQ(argument_text(s), bad);
        EXPECT_EQ(image->device[0].VadOptions.imax_vel, 34768u) << "the defaults";
        EXPECT_EQ(image->web_device.ptype[0].ilayer_mask_index, 255) << "and the fix-ups";
    }
}

TEST_F(PomOptions, BadInputByTheEnginesRules) {
    // Opcode 8 stores what it reads; opcode 3 then reports it.
    write_whole(file("BAD"),
                "array.device[0].VadOptions.iel_index = 99\n"
                "array.device[0].Bogus = 1\n"
                "array.device[200].VadOptions.iflags = 1\n"
                "array.device[1].VadOptions.iflags = 1\n");
    // An unknown element and an index past the last device are skipped without an error, and the
    // valid line after them still takes effect.
    ASSERT_EQ(read_pom_options("BAD", image.get(), 1), STATUS_OK);
    EXPECT_EQ(image->device[0].VadOptions.iel_index, 99u);
    EXPECT_EQ(image->device[1].VadOptions.iflags, 1u);
    status_code s = 0;
    EXPECT_EQ(text_of(image.get(), LIM_CHECK, &s), "array.device[0].VadOptions.iel_index = 99  (range 0 to 39)\n");
    // The check names the bad element and its range in the text and also returns a status; it does
    // not alter the value.
    EXPECT_EQ(without_slot(s), LIM_OUT_OF_RANGE);
    text_of(image.get(), LIM_CLAMP);
    // The value 99 goes to 0, not to the nearer limit of 39.
    EXPECT_EQ(image->device[0].VadOptions.iel_index, 0u);

    // The checked read reports the same two faults that the plain read above let through with a
    // good status.
    auto checked = std::make_unique<pom_options_image>(*defaults);
    EXPECT_EQ(without_slot(read_text(checked.get(), "array.device[0].Bogus = 1\n", LIM_READ_CHECKED)),
              LIM_UNKNOWN_ELEMENT);
    EXPECT_EQ(without_slot(read_text(checked.get(), "array.device[0].VadOptions.iel_index = 99\n", LIM_READ_CHECKED)),
              LIM_OUT_OF_RANGE);

    write_whole(file("NAN"), "array.device[0].VadOptions.iflags = abc\n");
    s = read_pom_options("NAN", image.get(), 0);
    // Text where a number belongs does fail the plain read, unlike an unknown name or a value out
    // of range.
    EXPECT_EQ(without_slot(s), LIM_BAD_INPUT);
    EXPECT_EQ(image->web_device.ptype[0].ilayer_mask_index, 255) << "fix-ups run whatever the status";

    // A missing file: the open's failure, the defaults and the fix-ups.
    s = read_pom_options("MISSING", image.get(), 1);
    EXPECT_TRUE(is_errno_status(s, ENOENT));
    // The status carries the full path that was tried, not just the options name.
    EXPECT_EQ(argument_text(s), file("MISSING"));
    auto expected = std::make_unique<pom_options_image>(*defaults);
    expect_web_fix_ups(expected.get(), true);
    EXPECT_EQ(std::memcmp(image.get(), expected.get(), sizeof *image), 0);

    // NALO_MENU: 80 characters are a directory, 81 are refused, never cut.
    std::string menu = dir;
    while (menu.size() < SETUP_DIR_MAX) menu += "/";
    setenv("NALO_MENU", menu.c_str(), 1);
    EXPECT_EQ(write_pom_options("LONG", defaults.get()), STATUS_OK);
    menu += "/";
    setenv("NALO_MENU", menu.c_str(), 1);
    EXPECT_TRUE(is_errno_status(write_pom_options("LONG2", defaults.get()), ENAMETOOLONG));
    EXPECT_TRUE(is_errno_status(read_pom_options("LONG", image.get(), 1), ENAMETOOLONG));
    // The refused read leaves the image at defaults plus fix-ups and takes nothing from a
    // shortened path.
    EXPECT_EQ(std::memcmp(image.get(), expected.get(), sizeof *image), 0);
    unsetenv("NALO_MENU");
    s = read_pom_options("LONG", image.get(), 1);
    // An unset variable has a status of its own, with the variable's name as its argument;
    // TearDown later restores the original value.
    EXPECT_EQ(without_slot(s), SETUP_ENV_UNDEFINED);
    EXPECT_EQ(argument_text(s), "NALO_MENU");
}

// An image where every element of the text holds a value other than its
// default (and other than 0 where the range allows), found from the
// texts of opcodes 0, 1 and 2 alone.
std::unique_ptr<pom_options_image> seeded_image(unsigned seed) {
    // Gives the full text of an image after one opcode. Defaults are set first, so an element that
    // the minimum or maximum opcode might leave alone still has a defined value.
    auto at = [](lim_opcode op) {
        auto i = std::make_unique<pom_options_image>();
        std::memset(i.get(), 0, sizeof *i);
        EXPECT_EQ(pom_options_lim("array", i.get(), LIM_DEFAULT, nullptr), STATUS_OK);
        if (op != LIM_DEFAULT) {
            EXPECT_EQ(pom_options_lim("array", i.get(), op, nullptr), STATUS_OK);
        }
        return lines_of(text_of(i.get(), LIM_WRITE_COMPARE));
    };
    const std::vector<std::string> lo = at(LIM_MINIMUM), hi = at(LIM_MAXIMUM), def = at(LIM_DEFAULT);
    // Line k has to mean the same element in all three lists, because the loop below pairs them by
    // index alone.
    EXPECT_EQ(lo.size(), def.size());
    EXPECT_EQ(hi.size(), def.size());
    // The output of mt19937 is fixed by the standard and is reduced with a plain remainder, so a
    // seed gives the same image with every library. The standard distributions would not promise
    // that.
    std::mt19937 rng(seed);
    std::string text;
    const char alphabet[] = "ABCxyz019 _-\"\\.";
    for (std::size_t k = 0; k < def.size(); ++k) {
        const std::size_t eq = def[k].find(" = ");
        const std::string name = def[k].substr(0, eq), value = def[k].substr(eq + 3);
        text += name + " = ";
        if (value[0] == '"') {
            text += '"';
            // One to 16 characters, so the string is never empty and at times leaves no room for a
            // terminating zero in a 16-byte field.
            const int n = 1 + static_cast<int>(rng() % 16);
            for (int c = 0; c < n; ++c) {
                const char ch = alphabet[rng() % (sizeof alphabet - 1)];
                // The quote and the backslash are in the alphabet to exercise escaping: each must
                // be preceded by a backslash in the text.
                if (ch == '"' || ch == '\\') text += '\\';
                text += ch;
            }
            text += "\"\n";
            continue;
        }
        // The offset found in the default's line also fits the other two, as the names are the
        // same. long long holds signed and unsigned 32-bit values alike.
        const long long mn = std::stoll(lo[k].substr(eq + 3)), mx = std::stoll(hi[k].substr(eq + 3));
        const long long d = std::stoll(value);
        // With three or more values, one is left after ruling out the default and 0. For a range
        // of 0 to 1 with default 1, only 0 is left and must be allowed, or the loop would never
        // end.
        const bool room = mx - mn >= 2;
        long long v;
        do {
            // The span counts both ends: for 0 to 39 the remainder of 40 gives 0 to 39. The range
            // must hold at least two values for the loop to finish.
            v = mn + static_cast<long long>(rng() % static_cast<unsigned long long>(mx - mn + 1));
        } while (v == d || (room && v == 0));
        text += std::to_string(v) + "\n";
    }
    auto i = std::make_unique<pom_options_image>();
    std::memset(i.get(), 0, sizeof *i);
    EXPECT_EQ(pom_options_lim("array", i.get(), LIM_DEFAULT, nullptr), STATUS_OK);
    EXPECT_EQ(read_text(i.get(), text), STATUS_OK);
    return i;
}

TEST_F(PomOptions, ASeededNonDefaultImageRoundTrips) {
    auto seeded = seeded_image(20261219);
    // Guards the generator itself: a link without a type or SWS flags at their default would make
    // the comparison of the two texts below weaker or wrong.
    EXPECT_NE(seeded->device[17].ptype[3].apo[1].iptype, 0u);
    EXPECT_NE(seeded->device[17].SwsOptions.iflags, 511u);
    EXPECT_NE(seeded->web_device.Common.Forecast.sPName[0], '\0');
    status_code s = 0;
    EXPECT_EQ(text_of(seeded.get(), LIM_CHECK, &s), "") << "every value within its range";

    ASSERT_EQ(write_pom_options("SEEDED", seeded.get()), STATUS_OK);
    const std::string saved = read_whole(file("SEEDED"));
    // The plain write leaves out defaults and the compare write does not, so equal texts prove
    // that no element was passed by.
    EXPECT_EQ(saved, text_of(seeded.get(), LIM_WRITE_COMPARE)) << "nothing is at its default: every line is written";
    ASSERT_EQ(read_pom_options("SEEDED", image.get(), 1), STATUS_OK);
    // The reader masks the scale flags of the devices, so the expected image needs the same mask
    // before the comparison; the web scales are replaced in the next step.
    for (device_output_options& d : seeded->device)
        for (server_color_scale_def& sc : d.scales) sc.iflags &= 0x0F00;
    expect_web_fix_ups(seeded.get(), true);
    EXPECT_EQ(std::memcmp(image.get(), seeded.get(), sizeof *image), 0);
}

TEST_F(PomOptions, ACommaLocaleChangesNoTextAndStays) {
    auto seeded = seeded_image(7);
    // The reference text is made before the locale changes, otherwise both sides could contain the
    // same mistake.
    const std::string plain = text_of(seeded.get(), LIM_WRITE);
    nalo_test::CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "no locale with a decimal comma could be made";
    ASSERT_EQ(write_pom_options("COMMA", seeded.get()), STATUS_OK);
    EXPECT_EQ(read_whole(file("COMMA")), plain);
    // The name is checked after the write and again after the read: neither may leave the process
    // in another numeric locale.
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), nalo_test::CommaLocale::name());
    ASSERT_EQ(read_pom_options("COMMA", image.get(), 1), STATUS_OK);
    EXPECT_EQ(image->device[3].VvpOptions.iheight_max, seeded->device[3].VvpOptions.iheight_max);
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), nalo_test::CommaLocale::name());
}

TEST_F(PomOptions, UnknownStructure) {
    // No stream is needed, as setting defaults produces no text. The status carries the rejected
    // structure name as its argument.
    const status_code s = pom_options_lim("device_options", image.get(), LIM_DEFAULT, nullptr);
    EXPECT_EQ(without_slot(s), LIM_UNKNOWN_STRUCTURE);
    EXPECT_EQ(argument_text(s), "device_options");
}

}  // namespace
