// The miscellaneous site settings: defaults, round trips of the text at
// every element's minimum, maximum and default, the run-time modifiable
// elements, the clamp rules, the old reingest name, the member prefix, and
// the structure names setup_fields refuses.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/text_helpers.h"
#include "config/config_lib.h"
#include "config/misc_setup.h"
#include "config/setup_files.h"

namespace {

using nalo_test::argument_text;

// Starts from zeroed bytes so that padding and the tails of strings are the same in two records,
// which the memcmp of the round trip test relies on. The defaults are applied first whatever op
// is, because minimum and maximum set the numbers and leave the strings as they stand. A failing
// kernel call is noted by EXPECT, and the record is still returned.
misc_setup record_at(lim_opcode op) {
    misc_setup r;
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(setup_lim("misc_setup", &r, LIM_DEFAULT, nullptr), STATUS_OK);
    if (op != LIM_DEFAULT) {
        EXPECT_EQ(setup_lim("misc_setup", &r, op, nullptr), STATUS_OK);
    }
    return r;
}

// The kernel's output for op: the text (6, 7) or the report (3, 4).
std::string output_of(misc_setup* r, lim_opcode op, status_code* status = nullptr) {
    char* text = nullptr;
    std::size_t size = 0;
    // The memory stream lets the kernel write as it would to a file, while the text collects in a
    // heap block that this function must free.
    std::FILE* f = open_memstream(&text, &size);
    const status_code s = setup_lim("misc_setup", r, op, f);
    if (status) *status = s;
    // Closing comes before the string is built: text and size hold their final values only after a
    // flush or a close.
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

// Reads text into r with op (8 to 10) through a stream, or 11 through a
// buffer; r keeps what it held before.
status_code read_into(misc_setup* r, const std::string& text, lim_opcode op) {
    // For opcode 11 io points to a setup_text_buffer, for the other reads to a FILE, so the choice
    // of pointer has to follow op. The buffer refers to the caller's text and is needed only
    // during the call.
    if (op == LIM_READ_BUFFER) {
        setup_text_buffer b{text.data(), static_cast<std::int32_t>(text.size())};
        return setup_lim("misc_setup", r, op, &b);
    }
    // fmemopen takes a pointer to writable memory, hence the copy, which has to outlive the
    // stream. Callers pass text that is not empty, since a stream of size 0 may be refused.
    std::string copy = text;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "r");
    const status_code s = setup_lim("misc_setup", r, op, f);
    std::fclose(f);
    return s;
}

// The fixture runs config_lib_init once, before the first test of the suite. It holds no record:
// the tests build their own, so none depends on what another one changed.
class MiscSetup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { config_lib_init(); }
};

TEST_F(MiscSetup, DefaultsOfTheSite) {
    misc_setup r;
    // A pattern other than zero shows up an element that the default pass skips. An int8 left at
    // 0xEE would read as -18, where a zeroed record would pass the checks for 0 by luck.
    std::memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(setup_lim("misc_setup", &r, LIM_DEFAULT, nullptr), STATUS_OK);
    EXPECT_STREQ(r.sVersion, "9.0");
    EXPECT_EQ(r.ikbytes_ingest, 100000);
    EXPECT_EQ(r.ifkbytes_product, 500000);
    EXPECT_DOUBLE_EQ(r.fzr_const, 200.0);
    // The element must not pass through a float on its way: 1.6 as a float is about 1.60000002,
    // far outside the few units in the last place that EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(r.fzr_exp, 1.6) << "a double element keeps its full default";
    EXPECT_EQ(r.inoise_az, -1);
    EXPECT_EQ(r.inoise_el, 10);
    EXPECT_EQ(r.imax_disk_products, 50000u);
    EXPECT_EQ(r.imax_disk_product_cfg_names, 1000u);
    for (std::uint8_t p : r.iprod_priorities) EXPECT_EQ(p, 50);
    for (float c : r.ffallspd_vtz_coef) EXPECT_FLOAT_EQ(c, 0.8f);
    for (std::int8_t m : r.ifallspd_melts) EXPECT_EQ(m, 0);
    EXPECT_FLOAT_EQ(r.fAttnConstant, 0.000112f);
    EXPECT_EQ(r.isyn_mode, 2);
    EXPECT_EQ(r.ingsim_v0, -10);
    EXPECT_EQ(r.ipri_ingest, -8);
    EXPECT_EQ(r.iWindowStaleTime, 600);
    EXPECT_EQ(r.iPassiveType, 3);
    EXPECT_STREQ(r.sPassiveSiteCode, "");
}

// Each pass writes a record as text once, reads it back in three ways and compares bytes. In the
// default pass the target starts out almost equal to the source, so the minimum and maximum passes
// are the ones that show that the numbers really travel through the text.
TEST_F(MiscSetup, TextRoundTripsAtMinimumMaximumAndDefault) {
    for (lim_opcode op : {LIM_MINIMUM, LIM_MAXIMUM, LIM_DEFAULT}) {
        SCOPED_TRACE(op);
        misc_setup r = record_at(op);
        std::memcpy(r.sStatusSiteCode, "ABCD", 4);  // fills the array: no terminator
        // Both ends of a range belong to it: a record with its numbers at the minimum or maximum
        // must pass the check without a complaint.
        EXPECT_EQ(setup_lim("misc_setup", &r, LIM_CHECK, nullptr), STATUS_OK);
        const std::string text = output_of(&r, LIM_WRITE);
        for (lim_opcode read : {LIM_READ, LIM_READ_CHECKED, LIM_READ_BUFFER}) {
            misc_setup back;
            // The target is zeroed like the source in record_at; otherwise padding or bytes after
            // a string's terminator could differ and fail the memcmp although the elements agree.
            std::memset(&back, 0, sizeof back);
            ASSERT_EQ(setup_lim("misc_setup", &back, LIM_DEFAULT, nullptr), STATUS_OK);
            ASSERT_EQ(read_into(&back, text, read), STATUS_OK) << read;
            EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0) << read;
        }
    }
    // The loop above compares records only with each other and would accept a wrong limit. These
    // literals pin a few limits themselves and the form of the text, such as a double of 10
    // written without a decimal point.
    misc_setup mx = record_at(LIM_MAXIMUM);
    EXPECT_EQ(mx.ingsim_lon, 32767);
    EXPECT_EQ(mx.imax_archive_products, 10000000u);
    EXPECT_EQ(record_at(LIM_MINIMUM).ifallspd_melts[11], -40);
    const std::string text = output_of(&mx, LIM_WRITE);
    EXPECT_NE(text.find("misc_setup.iprod_priorities[39] = 100\n"), std::string::npos);
    EXPECT_NE(text.find("misc_setup.fzr_exp = 10\n"), std::string::npos);
    EXPECT_EQ(text.find("reserved"), std::string::npos);
}

// Exactly the 31 elements the table flags may be named under opcode 10.
TEST_F(MiscSetup, OnlyTheRunTimeSettingsAreModifiable) {
    // Names stand here without an index, so an array such as ifallspd_melts counts once however
    // many entries it has.
    const std::set<std::string> expected = {
        "fzr_const",          "fzr_exp",           "lsay_text_product", "lsay_mode_change",
        "lsay_bite_faults",   "lnoise_enabled",    "lnoise_at_pw_change", "inoise_az",
        "inoise_el",          "inoise_time",       "iNoiseRetrys",      "iNoiseRetryWait",
        "iMinVerticalGradient", "iLowVerticalGradient", "fMeltingThickness", "fMeltingIntensity",
        "fWindSpeed",         "fWindDirection",    "lcon_clockwise",    "lWindSpeedValid",
        "ircv_beep_time",     "fAttnConstant",     "fAttnExponent",     "fAttnMaxZ",
        "fAttnMaxCorrection", "lMeltHeightValid",  "ffallspd_vtz_coef", "ffallspd_vtz_exp",
        "ifallspd_melts",     "lApplyGradient",    "iProductBusyTime",
    };
    // Ties this list to the constant: a setting that becomes modifiable has to be added to both.
    ASSERT_EQ(expected.size(), MISC_SETUP_MODIFIABLE);

    // Each line of the text alone under opcode 10.
    misc_setup r = record_at(LIM_DEFAULT);
    // The text of a default record supplies one line per element with values in range, so a
    // refusal below comes from the missing flag and not from the value.
    std::istringstream lines(output_of(&r, LIM_WRITE));
    std::set<std::string> modifiable;
    std::string line;
    int refused = 0;
    while (std::getline(lines, line)) {
        // A fresh target for each line keeps one line's result from depending on the lines before
        // it.
        misc_setup target = record_at(LIM_DEFAULT);
        const status_code s = read_into(&target, line + "\n", LIM_MODIFY);
        // Cuts out what lies between the prefix of 11 characters and the first " = ". In
        // "misc_setup.ifallspd_melts[4] = 0" the mark is at 28, so 17 characters remain,
        // "ifallspd_melts[4]", and the next step drops the index. A name with no bracket stays
        // whole, because find then returns npos.
        std::string name = line.substr(std::strlen("misc_setup."), line.find(" = ") - std::strlen("misc_setup."));
        name = name.substr(0, name.find('['));
        if (s == STATUS_OK) {
            modifiable.insert(name);
        } else {
            // The mask drops bits 11 to 15 and all above bit 23, so that only facility and message
            // number are compared: 0x671007 would become 0x670007.
            EXPECT_EQ(s & 0xFF07FF, LIM_NOT_MODIFIABLE) << line;
            ++refused;
        }
    }
    EXPECT_EQ(modifiable, expected);
    EXPECT_GT(refused, 100);
}

TEST_F(MiscSetup, ModifyChangesTheRunTimeSettingsOnly) {
    misc_setup r = record_at(LIM_DEFAULT);
    // The refused line comes first on purpose. The three after it must still take effect, and the
    // status must still name the refused element at the end.
    status_code s = read_into(&r,
                              "misc_setup.ikbytes_ingest = 5000\n"
                              "misc_setup.fWindSpeed = 12.5\n"
                              "misc_setup.lWindSpeedValid = 1\n"
                              "misc_setup.ifallspd_melts[4] = -12\n",
                              LIM_MODIFY);
    EXPECT_EQ(s & 0xFF07FF, LIM_NOT_MODIFIABLE);
    EXPECT_EQ(argument_text(s), "misc_setup.ikbytes_ingest");
    EXPECT_EQ(r.ikbytes_ingest, 100000);
    EXPECT_FLOAT_EQ(r.fWindSpeed, 12.5f);
    EXPECT_EQ(r.lWindSpeedValid, 1);
    EXPECT_EQ(r.ifallspd_melts[4], -12);

    // Out of range under opcode 10: refused, unchanged.
    s = read_into(&r, "misc_setup.fWindDirection = 400\nmisc_setup.inoise_el = 20\n", LIM_MODIFY);
    // The same rule for a bad value: 400 is refused and the wind direction keeps its 0, while the
    // next line still sets inoise_el to 20.
    EXPECT_EQ(s & 0xFF07FF, LIM_OUT_OF_RANGE);
    EXPECT_EQ(argument_text(s), "misc_setup.fWindDirection");
    EXPECT_FLOAT_EQ(r.fWindDirection, 0.0f);
    EXPECT_EQ(r.inoise_el, 20);
}

TEST_F(MiscSetup, ClampReplacesOutOfRangeValues) {
    misc_setup r = record_at(LIM_DEFAULT);
    r.fAttnConstant = 0.02f;   // above 0.01: back to the default
    r.lsay_fatal_errors = 3;   // a switch: to 1
    r.ipri_server = -30;       // to the default 0
    // The maximum is 100, yet the value expected after the clamp is the default 50 and not the
    // nearer bound.
    r.iprod_priorities[7] = 200;
    status_code s = STATUS_OK;
    // The check reports and alters nothing, which is why the clamp below still finds the same four
    // bad values.
    const std::string report = output_of(&r, LIM_CHECK, &s);
    EXPECT_EQ(s & 0xFF07FF, LIM_OUT_OF_RANGE);
    EXPECT_NE(report.find("misc_setup.fAttnConstant = 0.02  (range 0 to 0.01)\n"), std::string::npos) << report;

    const std::string changes = output_of(&r, LIM_CLAMP, &s);
    // Replacing values is no failure: the status is OK, and only the text tells what changed.
    EXPECT_EQ(s, STATUS_OK);
    EXPECT_FLOAT_EQ(r.fAttnConstant, 0.000112f);
    EXPECT_EQ(r.lsay_fatal_errors, 1);
    EXPECT_EQ(r.ipri_server, 0);
    EXPECT_EQ(r.iprod_priorities[7], 50);
    // Reports use fewer digits than written setups. The float nearest to 0.02 would show as
    // 0.0199999996 with nine digits, but here it reads 0.02.
    EXPECT_NE(changes.find("misc_setup.fAttnConstant changed from 0.02 to 0.000112\n"), std::string::npos)
        << changes;
    EXPECT_NE(changes.find("misc_setup.lsay_fatal_errors changed from 3 to 1\n"), std::string::npos);
    EXPECT_NE(changes.find("misc_setup.iprod_priorities[7] changed from 200 to 50\n"), std::string::npos);
    // A clamped record has to pass the check, so a second clamp would have nothing left to do.
    EXPECT_EQ(setup_lim("misc_setup", &r, LIM_CHECK, nullptr), STATUS_OK);
}

TEST_F(MiscSetup, OldReingestNameIsReadNeverWritten) {
    for (lim_opcode op : {LIM_READ, LIM_READ_CHECKED, LIM_READ_BUFFER}) {
        misc_setup r = record_at(LIM_DEFAULT);
        ASSERT_EQ(read_into(&r, "misc_setup.lClutMapReingest = 1\n", op), STATUS_OK) << op;
        // The old name has no member of its own; its value lands in lBeamBlockReingest, and the
        // text written next carries only that name.
        EXPECT_EQ(r.lBeamBlockReingest, 1) << op;
        const std::string text = output_of(&r, LIM_WRITE);
        EXPECT_NE(text.find("misc_setup.lBeamBlockReingest = 1\n"), std::string::npos);
        EXPECT_EQ(text.find("lClutMapReingest"), std::string::npos);
    }
    // Not a run-time setting under either name.
    misc_setup r = record_at(LIM_DEFAULT);
    EXPECT_EQ(read_into(&r, "misc_setup.lClutMapReingest = 1\n", LIM_MODIFY) & 0xFF07FF, LIM_NOT_MODIFIABLE);
    EXPECT_EQ(r.lBeamBlockReingest, 0);
}

// As the member misc of the site setup record its names carry that prefix.
TEST_F(MiscSetup, MemberPrefixNamesTheElements) {
    misc_setup r = record_at(LIM_DEFAULT);
    r.ipri_watchdog = -3;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    // Calls the field function directly, since setup_lim takes no prefix and would name the
    // elements after the structure.
    ASSERT_EQ(setup_fields("misc_setup", &r, LIM_WRITE, "nalo_setup.misc", f), STATUS_OK);
    std::fclose(f);
    const std::string written(text, size);
    std::free(text);
    // With a start position of 0, rfind can match only at the very beginning, so this also checks
    // that sVersion is the first line.
    EXPECT_EQ(written.rfind("nalo_setup.misc.sVersion = \"9.0\"\n", 0), 0u);
    EXPECT_NE(written.find("nalo_setup.misc.ipri_watchdog = -3\n"), std::string::npos);

    lim_line_table table;
    std::string copy = written;
    std::FILE* in = fmemopen(copy.data(), copy.size(), "r");
    misc_setup back = record_at(LIM_DEFAULT);
    // Reading takes two steps here: setup_limits turns the stream into a line table, then
    // setup_fields looks its elements up in that table. The io pointer of the second call is
    // therefore the table and not the stream.
    ASSERT_EQ(setup_limits(&table, in, LIM_READ), STATUS_OK);
    EXPECT_EQ(setup_fields("misc_setup", &back, LIM_READ, "nalo_setup.misc", &table), STATUS_OK);
    std::fclose(in);
    EXPECT_EQ(back.ipri_watchdog, -3);
}

TEST_F(MiscSetup, UnknownStructureNamesAreRefused) {
    misc_setup r = record_at(LIM_DEFAULT);
    // Names must match whole and in case: neither the member name "misc" nor a capital M finds the
    // structure.
    for (const char* name : {"no_such_setup", "misc", "Misc_setup", ""}) {
        const status_code s = setup_lim(name, &r, LIM_DEFAULT, nullptr);
        EXPECT_EQ(s & 0xFF07FF, LIM_UNKNOWN_STRUCTURE) << name;
        EXPECT_EQ(argument_text(s), name);
    }
}

}  // namespace
