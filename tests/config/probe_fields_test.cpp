// The probe field function (see probe_fields.h) and what the engine does
// with it for the opcodes that need no text: minimum, maximum, default,
// element names and the refused opcodes and structures.
#include "tests/support/text_helpers.h"
#include "tests/config/probe_fields.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "config/config_lib.h"
#include "services/status.h"

// One lim_visit carries the opcode, the prefix and io through all the calls and gathers the status
// returned at the end. The same list of calls therefore serves every opcode, and its order is the
// order of the elements. Members are visited by handing this function to lim_member, which leads
// back here with the member's structure name.
status_code probe_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io) {
    lim_visit v{op, prefix, io};
    if (std::strcmp(structure, "probe_record") == 0) {
        auto* r = static_cast<probe_record*>(data);
        lim_string_element(v, "sVersion", 0, 0, r->sVersion, sizeof r->sVersion, "9.0");
        // The default has 20 characters for an array of 12, so only "radar-export" fits and no
        // room is left for a terminator.
        lim_string_element(v, "sHost", 0, 0, r->sHost, sizeof r->sHost, "radar-export.example");
        lim_string_element(v, "sSecret", 0, 0, r->sSecret, sizeof r->sSecret, "s3cret", LIM_HIDDEN | LIM_MODIFIABLE);
        lim_string_element(v, "sChannel", 0, 0, r->sChannel, sizeof r->sChannel, "");
        lim_number(v, "i8", 0, 0, r->i8, -100, 100, -5);
        lim_number(v, "lflag", 0, 0, r->lflag, 0, 1, 1);
        lim_number(v, "i16", 0, 0, r->i16, -7281, 7281, -910);
        lim_number(v, "u16", 0, 0, r->u16, 0, 40049, 17294);
        lim_number(v, "imonth", 0, 0, r->imonth, 1, 12, 1, LIM_MODIFIABLE);
        lim_number(v, "u32", 0, 0, r->u32, 0, 4294967295.0, 30745);
        // A double cannot hold 2^63 - 1, so the upper bound is 2^63, one more than the element can
        // take. The kernel has to saturate there instead of converting the bound as it is. The
        // same holds for 2^64 in the next element.
        lim_number(v, "i64", 0, 0, r->i64, -0x1p63, 0x1p63, -12345678901.0);
        lim_number(v, "u64", 0, 0, r->u64, 0, 0x1p64, 1234567890123456.0);
        lim_number(v, "f32", 0, 0, r->f32, -200, 100, 0.35);
        // NaN compares false with both bounds, which makes this default a case that plain range
        // comparisons do not settle.
        lim_number(v, "f64", 0, 0, r->f64, -1e300, 1e300, std::numeric_limits<double>::quiet_NaN(), LIM_MODIFIABLE);
        // The first index replaces idim1 and the second idim2; the second runs fastest, so the 128
        // elements come in memory order.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 16; ++j) lim_number(v, "iGrid[idim1][idim2]", i, j, r->iGrid[i][j], 0, 1000, 0);
        for (int i = 0; i < 3; ++i) lim_string_element(v, "sNames[idim1]", i, 0, r->sNames[i], sizeof r->sNames[i], "none");
        lim_number(v, "iUsed", 0, 0, r->iUsed, 0, 8, 0);
        // The count has to be taken after iUsed was visited: a read may just have changed it, and
        // the loop below must follow the new value.
        const int used = lim_visit_count(op, r->iUsed, 8);
        for (int i = 0; i < used; ++i) lim_number(v, "fUsed[idim1]", i, 0, r->fUsed[i], 0, 10, 1.5);
        // An index of -1 stands for a single member, while the entries below pass their own index
        // from 0 to 3.
        lim_member(v, probe_fields, "probe_inner", "inner", -1, &r->inner);
        for (int k = 0; k < 4; ++k) lim_member(v, probe_fields, "probe_inner", "entries", k, &r->entries[k]);
        lim_member(v, probe_fields, "ymds_time", "stamp", -1, &r->stamp);
        // Aliases come last, so they win over the elements they stand for.
        std::int32_t month = 0;
        // The alias is read into a local, and imonth changes only when lim_alias returns true.
        // Without that test a pass that does not meet the old name would overwrite the month with
        // 0.
        if (lim_alias(v, "iLegacyMonth", 0, 0, month, 1, 12, LIM_MODIFIABLE)) r->imonth = month;
        std::uint8_t old_switch = 0;
        // One old name feeds four elements here, so its value is copied into every entry.
        if (lim_alias(v, "lOldSwitch", 0, 0, old_switch, 0, 1))
            for (auto& e : r->entries) e.lswitch = old_switch;
        return v.status;
    }
    if (std::strcmp(structure, "probe_inner") == 0) {
        auto* r = static_cast<probe_inner*>(data);
        lim_number(v, "ivalue", 0, 0, r->ivalue, -100, 100, 7);
        lim_string_element(v, "sname", 0, 0, r->sname, sizeof r->sname, "in");
        lim_number(v, "lswitch", 0, 0, r->lswitch, 0, 1, 0);
        return v.status;
    }
    // A zeroed ymds_time is outside these ranges, as year, month and day start at 1900, 1 and 1.
    // The range of imills goes beyond 999 because the field can also carry flag bits such as
    // YMDS_DST.
    if (std::strcmp(structure, "ymds_time") == 0) {
        auto* t = static_cast<ymds_time*>(data);
        lim_number(v, "isec", 0, 0, t->isec, 0, 86401, 0);
        lim_number(v, "imills", 0, 0, t->imills, 0, 2023, 0);
        lim_number(v, "iyear", 0, 0, t->iyear, 1900, 2100, 2000);
        lim_number(v, "imon", 0, 0, t->imon, 1, 12, 1);
        lim_number(v, "iday", 0, 0, t->iday, 1, 31, 1);
        return v.status;
    }
    // Reached when no branch knew the name, so the refusal carries the name itself as its argument
    // text.
    return lim_unknown_structure(structure);
}

// Runs the kernel with the probe's field function, so that the engine is tested apart from the
// site's own structures.
status_code probe_lim(const char* structure, void* data, lim_opcode op, void* io) {
    return lim_kernel(structure, data, op, io, probe_fields);
}

namespace probe {

// The zeroing matters because a default string is copied only up to its terminator; the bytes
// after it would otherwise be left undefined and differ from record to record.
probe_record defaults() {
    probe_record r;
    std::memset(&r, 0, sizeof r);
    probe_lim("probe_record", &r, LIM_DEFAULT, nullptr);
    return r;
}

// The status is checked in here, so a failed write marks the calling test as failed, though the
// text gathered so far is still returned.
std::string write_text(void* data, lim_opcode op, const char* structure) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    EXPECT_EQ(probe_lim(structure, data, op, f), STATUS_OK);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

status_code read_text(const std::string& text, void* data, lim_opcode op, const char* structure) {
    // Only opcode 11 takes its text from memory, with the length given beside the pointer; the
    // stream opcodes below need a FILE.
    if (op == LIM_READ_BUFFER) {
        setup_text_buffer b{text.data(), static_cast<std::int32_t>(text.size())};
        return probe_lim(structure, data, op, &b);
    }
    // fmemopen refuses a size of 0.
    std::string copy = text.empty() ? std::string(" ") : text;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "r");
    const status_code s = probe_lim(structure, data, op, f);
    std::fclose(f);
    return s;
}

// Unlike write_text this hands the status back, because a report normally goes with a status that
// is not OK. The status pointer is written without a test and must not be null.
std::string report_text(void* data, lim_opcode op, status_code* status) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    *status = probe_lim("probe_record", data, op, f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

}  // namespace probe

namespace {

using nalo_test::argument_text;

// Initializes the library once for the suite. The message test depends on it, since
// message_to_text can find the texts only after the facility was registered.
class ProbeRecord : public ::testing::Test {
protected:
    static void SetUpTestSuite() { config_lib_init(); }
};

TEST_F(ProbeRecord, ElementNamesReplaceTheDimensionMarks) {
    struct row {
        const char* prefix;
        const char* field;
        int i, j;
        const char* expected;
    };
    // The rows show where a name ends: text after the first mark is dropped, unless the second
    // mark follows at once. So "grid[idim1] [idim2]" with its blank gives only "p.grid[1]". An
    // index without a mark is ignored, and brackets in the prefix are kept as they are.
    const row rows[] = {
        {"ant_manual_setup", "ielmin", 0, 0, "ant_manual_setup.ielmin"},
        {"dsp_manual_setup", "ipwidths[idim1]", 2, 0, "dsp_manual_setup.ipwidths[2]"},
        {"dsp_refl_cal.Reference.Horiz.PW[0]", "fZCal", 0, 0, "dsp_refl_cal.Reference.Horiz.PW[0].fZCal"},
        {"p", "grid[idim1][idim2]", 3, 11, "p.grid[3][11]"},
        {"p", "grid[idim1]tail", 1, 5, "p.grid[1]"},
        {"p", "grid[idim1] [idim2]", 1, 5, "p.grid[1]"},
        {"p", "", 0, 0, "p."},
    };
    for (const auto& r : rows) EXPECT_STREQ(lim_element_name(r.prefix, r.field, r.i, r.j), r.expected);
    // Long names are built whole.
    const std::string long_prefix(600, 'x');
    EXPECT_EQ(std::string(lim_element_name(long_prefix.c_str(), "f", 0, 0)), long_prefix + ".f");
}

TEST_F(ProbeRecord, DefaultsFillEveryKindAndStayInsideTheirArrays) {
    probe_record r;
    // The pattern 0x55 marks bytes that nobody wrote, so the checks below can tell a copied
    // terminator from a cleared array.
    std::memset(&r, 0x55, sizeof r);
    ASSERT_EQ(probe_lim("probe_record", &r, LIM_DEFAULT, nullptr), STATUS_OK);
    EXPECT_STREQ(r.sVersion, "9.0");
    EXPECT_EQ(r.sVersion[4], 0x55) << "the default is copied with its terminator only";
    // A default longer than its array fills it, with no terminator, and no further.
    EXPECT_EQ(std::string(r.sHost, sizeof r.sHost), "radar-export");
    EXPECT_EQ(r.sSecret[0], 's');
    // The rest of sHost's default, ".example", would have spilled over bytes 0 to 7 here. The
    // secret's own default then covers bytes 0 to 6, so byte 7 is the one that would still betray
    // the overrun.
    EXPECT_EQ(r.sSecret[7], 0x55) << "nothing of sHost's default runs over into the next field";
    EXPECT_EQ(r.i8, -5);
    EXPECT_EQ(r.lflag, 1);
    EXPECT_EQ(r.i16, -910);
    EXPECT_EQ(r.u16, 17294);
    EXPECT_EQ(r.imonth, 1);
    EXPECT_EQ(r.u32, 30745u);
    EXPECT_EQ(r.i64, -12345678901LL);
    EXPECT_EQ(r.u64, 1234567890123456ULL);
    EXPECT_EQ(r.f32, 0.35f);
    // NaN is not equal to itself, so EXPECT_EQ could never pass here.
    EXPECT_TRUE(std::isnan(r.f64));
    EXPECT_EQ(r.iGrid[7][15], 0);
    EXPECT_EQ(r.sChannel[0], 0);
    EXPECT_EQ(r.sChannel[1], 0x55) << "an empty default clears only the first byte";
    EXPECT_STREQ(r.sNames[2], "none");
    EXPECT_EQ(r.iUsed, 0);
    // The count is 0 at this point, yet all eight entries are set; a later rise of iUsed thus
    // meets valid values.
    for (float f : r.fUsed) EXPECT_EQ(f, 1.5f) << "opcode 2 visits every entry of a counted array";
    EXPECT_EQ(r.inner.ivalue, 7);
    EXPECT_STREQ(r.entries[3].sname, "in");
    EXPECT_EQ(r.stamp.iyear, 2000);
    EXPECT_EQ(r.stamp.iday, 1);
}

TEST_F(ProbeRecord, MinimumAndMaximumSetNumbersAndLeaveStrings) {
    probe_record r = probe::defaults();
    // The string is changed first, so that a pass which wrongly restored the default "9.0" would
    // be noticed.
    std::strcpy(r.sVersion, "x");
    ASSERT_EQ(probe_lim("probe_record", &r, LIM_MINIMUM, nullptr), STATUS_OK);
    EXPECT_STREQ(r.sVersion, "x");
    EXPECT_EQ(r.i8, -100);
    // The lower bound -2^63 is exact as a double and needs no saturation, unlike the upper one.
    EXPECT_EQ(r.i64, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(r.u64, 0u);
    EXPECT_EQ(r.f32, -200.0f);
    EXPECT_EQ(r.stamp.iyear, 1900);
    EXPECT_EQ(r.entries[2].ivalue, -100);
    ASSERT_EQ(probe_lim("probe_record", &r, LIM_MAXIMUM, nullptr), STATUS_OK);
    EXPECT_EQ(r.u32, 4294967295u);
    // 2^63 and 2^64 as bounds saturate to the largest values the elements hold.
    EXPECT_EQ(r.i64, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(r.u64, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(r.f64, 1e300);
    EXPECT_EQ(r.fUsed[7], 10.0f);
    EXPECT_EQ(r.stamp.imills, 2023);
}

TEST_F(ProbeRecord, RefusedOpcodesAndUnknownStructures) {
    probe_record r = probe::defaults();
    // Tries the gap between 4 and 6, the first number after 11, one far away and a negative one.
    // The last also shows that the argument text is signed.
    for (lim_opcode op : {5, 12, 99, -1}) {
        const status_code s = probe_lim("probe_record", &r, op, nullptr);
        EXPECT_EQ(s & 0xFF07FF, LIM_BAD_OPCODE) << op;
        EXPECT_EQ(argument_text(s), std::to_string(op));
    }
    const status_code s = probe_lim("no_such_thing", &r, LIM_DEFAULT, nullptr);
    EXPECT_EQ(s & 0xFF07FF, LIM_UNKNOWN_STRUCTURE);
    EXPECT_EQ(argument_text(s), "no_such_thing");
    // A '%' in an argument text is no format.
    EXPECT_EQ(argument_text(probe_lim("odd%s%n", &r, LIM_DEFAULT, nullptr)), "odd%s%n");
}

TEST_F(ProbeRecord, MessageTextsOfTheFacility) {
    struct row {
        status_code status;
        const char* text;
    };
    // The texts run from 0x670001 to 0x67000B. The numbers just outside them and other facilities
    // must give null, not a neighbour's text. A "%s" in a text comes back unfilled, since this
    // lookup formats nothing.
    const row rows[] = {
        {0x670001, "lim_kernel(): Unknown structure element"},
        {0x670002, "lim_kernel(): Bad operation code"},
        {0x670003, "lim_kernel(): Unknown structure name"},
        {0x670004, "lim_kernel(): Can not modify element"},
        {0x670005, "lim_kernel(): Bad input text"},
        {0x670006, "lim_kernel(): NULL input file"},
        {0x670007, "lim_kernel(): Element out-of-range"},
        {0x670008, "Stub function called unexpectedly"},
        {0x670009, "Setup_change passed bad file of '%s'"},
        {0x67000A, "Setup_change passed bad name of '%s'"},
        {0x67000B, "Setup_change passed bad value of '%s'"},
        {0x670000, nullptr},
        {0x67000C, nullptr},
        {0x680001, nullptr},
        {0x6B0001, nullptr},
    };
    for (const auto& r : rows) {
        const char* t = config_message_text(r.status);
        if (r.text)
            EXPECT_STREQ(t, r.text) << std::hex << r.status;
        else
            EXPECT_EQ(t, nullptr) << std::hex << r.status;
    }
    // With an argument slot the number still finds its text, and the
    // registered facility turns the status into text.
    const status_code s = status_with_args(0x670007, 2, "%s", "probe_record.i8");
    EXPECT_STREQ(config_message_text(s), "lim_kernel(): Element out-of-range");
    // Here the argument does appear, added in angle brackets after the text found by number.
    EXPECT_STREQ(message_to_text(s, 0, nullptr), "lim_kernel(): Element out-of-range <probe_record.i8>");
}

}  // namespace
