// The built-in test setups: the opcodes over default and filled records
// (the early stop of a disabled field, the union part by the kind flags,
// counts at and past their tables), the savers' round trips and the
// readers over files written by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/bitex_setup.h"
#include "config/setup_files.h"
#include "tests/config/config_dir.h"
#include "tests/support/text_helpers.h"

namespace {

using nalo_test::argument_text;
using nalo_test::read_whole;
using nalo_test::write_whole;

// The field is filled to its full width: text up to N characters, then zeros. A text of N or more
// leaves no terminator.
template <std::size_t N>
void set_text(char (&field)[N], const char* text) {
    // Stale bytes after a shorter text would break the memcmp checks of the round trips.
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// What bitex_lim writes or reports for data with op.
std::string text_of(const char* structure, void* data, lim_opcode op, status_code* status = nullptr) {
    // open_memstream allocates the buffer and hands it to the caller, so it is freed here once the
    // text has been copied.
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    const status_code s = bitex_lim(structure, data, op, f);
    // The buffer and size are valid only after the stream is flushed or closed, so the close must
    // come before the string is built.
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    // Callers that expect a failure pass a status and judge it themselves; for the others anything
    // but STATUS_OK fails the test here.
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, STATUS_OK) << structure << " opcode " << op;
    return out;
}

status_code read_into(const char* structure, void* data, const std::string& text, lim_opcode op = LIM_READ) {
    // fmemopen takes a non-const pointer, but mode \"r\" only reads, so the string is not
    // modified.
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const status_code s = bitex_lim(structure, data, op, f);
    std::fclose(f);
    return s;
}

// The match is a prefix at the start of a line, not a whole line: \"x.iunit = 2\" would also
// accept \"x.iunit = 20\". Callers rely on this to test for a name without its value.
bool has_line_start(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
}

// A record as a reader leaves it before the file: zero, then defaults.
std::unique_ptr<bitex_setup> default_setup() {
    auto r = std::make_unique<bitex_setup>();
    // The savers and readers are compared byte by byte, so padding and reserved bytes have to be
    // zero before the opcode sets the elements.
    std::memset(r.get(), 0, sizeof *r);
    EXPECT_EQ(bitex_lim("bitex_setup", r.get(), LIM_DEFAULT, nullptr), STATUS_OK);
    return r;
}

// An enabled field as a reader leaves it: zeros, the field's defaults and
// the part its flags select at its defaults.
bitex_field_def enabled_field(int unit, bool control, bool qbite) {
    // The field is built by reading text rather than by assignment, so it passes through the same
    // path as a file: turning it on sets its defaults, and the two flags pick the union part that
    // gets defaults too.
    bitex_field_def f;
    std::memset(&f, 0, sizeof f);
    const std::string text = "x.ldisabled = 0\nx.__lcontrol_unit = " + std::to_string(control) +
                             "\nx.__lQBite = " + std::to_string(qbite) + "\nx.iunit = " + std::to_string(unit) +
                             "\n";
    // The field has to start disabled. The memset left ldisabled at 0, which means enabled, and
    // then the line in the text would change nothing and no defaults would be set.
    f.ldisabled = 1;
    // Read under the prefix "x" by hand: the kernel's prefix is the
    // structure name, so go through the field function directly.
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    // setup_limits first gathers the lines of the stream into a table, and bitex_fields looks its
    // elements up there. The last argument of bitex_fields thus depends on the opcode: the table
    // when reading, a stream when writing. The table is used before the stream is closed.
    lim_line_table t;
    EXPECT_EQ(setup_limits(&t, in, LIM_READ), STATUS_OK);
    EXPECT_EQ(bitex_fields("bitex_field_def", &f, LIM_READ, "x", &t), STATUS_OK);
    std::fclose(in);
    return f;
}

// Adds nothing to the base fixture but gives these tests their own suite name.
class BitexSetup : public nalo_test::ConfigDirTest {};

// ---- opcodes ---------------------------------------------------------------------------

TEST_F(BitexSetup, DefaultsCountOneUnitAndOneDisabledField) {
    // The counts are 1 and 1, yet all 256 fields must come out disabled, since a file may raise
    // the count without mentioning each field.
    auto r = default_setup();
    EXPECT_EQ(r->iunit_cnt, 1);
    EXPECT_EQ(r->ifield_cnt, 1);
    EXPECT_EQ(r->lDisplayIO, 1);
    for (const bitex_field_def& f : r->fields) {
        EXPECT_EQ(f.ldisabled, 1);
        EXPECT_EQ(f.iunit, 0);
        // An enabled field would have 3 here by default, so the zero shows that the walk stops at
        // ldisabled.
        EXPECT_EQ(f.cs.sts.flag_state, 0) << "nothing past ldisabled is touched";
    }
    // Only entries below the counts are written, and the disabled field gives a single line.
    // sVersion does not appear.
    EXPECT_EQ(text_of("bitex_setup", r.get(), LIM_WRITE),
              "bitex_setup.iunit_cnt = 1\n"
              "bitex_setup.ifield_cnt = 1\n"
              "bitex_setup.lDisplayIO = 1\n"
              "bitex_setup.units[0].lcontrol_unit = 0\n"
              "bitex_setup.units[0].iunit_length = 0\n"
              "bitex_setup.units[0].iunit_id = 0\n"
              "bitex_setup.units[0].lQBite = 0\n"
              "bitex_setup.units[0].sName = \"\"\n"
              "bitex_setup.fields[0].ldisabled = 1\n");
    status_code s = 0;
    // A default unit has length 0, below the smallest length allowed, so a record fresh from its
    // defaults fails the check until a unit is described.
    EXPECT_EQ(text_of("bitex_setup", r.get(), LIM_CHECK, &s),
              "bitex_setup.units[0].iunit_length = 0  (range 3 to 128)\n");
    // The mask clears bits 11 to 15, which differ with the argument of the status, and keeps the
    // rest for the comparison.
    EXPECT_EQ(s & 0xFFFF07FF, LIM_OUT_OF_RANGE);
    // Opcode 7 visits every entry, a disabled field still by ldisabled alone.
    const std::string all = text_of("bitex_setup", r.get(), LIM_WRITE_COMPARE);
    EXPECT_TRUE(has_line_start(all, "bitex_setup.units[15].sName = \"\""));
    EXPECT_TRUE(has_line_start(all, "bitex_setup.fields[255].ldisabled = 1"));
    EXPECT_FALSE(has_line_start(all, "bitex_setup.fields[255].iunit"));
}

TEST_F(BitexSetup, MinimumEnablesEveryFieldWithTheStatusPart) {
    auto r = default_setup();
    // Field 4 starts with the other union part so that the opcode has to switch parts, while the
    // remaining fields keep theirs.
    r->fields[4].__lQBite = 1;
    r->fields[4].cs.Q_Sts.fCalSlope = 7.5f;
    ASSERT_EQ(bitex_lim("bitex_setup", r.get(), LIM_MINIMUM, nullptr), STATUS_OK);
    EXPECT_EQ(r->iunit_cnt, 1);
    // The count is 1, but the minimum reaches the last unit as well: setting opcodes cover the
    // whole table, unlike writing and checking.
    EXPECT_EQ(r->units[15].iunit_length, 3);
    for (const bitex_field_def& f : r->fields) {
        // The minimum of ldisabled is 0, so the field becomes enabled first and the walk goes on
        // to its flags and its part. The flags take their minimum 0, which selects the status
        // part.
        EXPECT_EQ(f.ldisabled, 0);
        EXPECT_EQ(f.__lQBite, 0);
        EXPECT_EQ(f.cs.sts.flag_state, 1);
        EXPECT_EQ(f.cs.sts.disable_state, 1);
    }
    // The part changed from Q_Sts: it starts clean, then its minimums.
    EXPECT_EQ(r->fields[4].cs.sts.low_text[0], '\0');
    // No element covers this byte, so only clearing the union before the new minimums can remove
    // what the old part left in it.
    EXPECT_EQ(r->fields[4].cs.sts.reserved25[0], 0);

    // The maximum disables every field again and stops there.
    r->fields[9].iunit = 5;
    // The largest ldisabled is 1, which ends the walk at once. Hence iunit keeps the 5 set above
    // and flag_state keeps the 1 from the minimum.
    ASSERT_EQ(bitex_lim("bitex_setup", r.get(), LIM_MAXIMUM, nullptr), STATUS_OK);
    EXPECT_EQ(r->iunit_cnt, 16);
    EXPECT_EQ(r->ifield_cnt, 256);
    EXPECT_EQ(r->fields[9].ldisabled, 1);
    EXPECT_EQ(r->fields[9].iunit, 5);
    EXPECT_EQ(r->fields[9].cs.sts.flag_state, 1);
}

TEST_F(BitexSetup, TheKindFlagsChooseThePartOfTheUnion) {
    // For each pair of flags, part is a line the text must have and absent is a prefix that must
    // not occur in it.
    struct kase {
        bool control, qbite;
        const char* part;
        const char* absent;
    };
    // __lQBite decides first; __lcontrol_unit chooses between the other two parts only when it is
    // 0. The last case sets both and must give Q_Sts, so its absent prefix is the control part.
    // The values 3, 3 and 1 are the defaults of each part.
    const kase cases[] = {
        {false, false, "x.cs.sts.flag_state = 3", "x.cs.cnt."},
        {true, false, "x.cs.cnt.fcolor_state = 3", "x.cs.sts."},
        {false, true, "x.cs.Q_Sts.fCalSlope = 1", "x.cs.sts."},
        {true, true, "x.cs.Q_Sts.fCalSlope = 1", "x.cs.cnt."},
    };
    for (const kase& c : cases) {
        bitex_field_def f = enabled_field(2, c.control, c.qbite);
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        // When writing, the last argument is the output stream, not the line table enabled_field
        // passes.
        EXPECT_EQ(bitex_fields("bitex_field_def", &f, LIM_WRITE, "x", out), STATUS_OK);
        std::fclose(out);
        const std::string text(buffer, size);
        std::free(buffer);
        // The full text is shown with each failure, which tells which of the four cases it was.
        SCOPED_TRACE(text);
        EXPECT_TRUE(has_line_start(text, c.part));
        EXPECT_EQ(text.find(c.absent), std::string::npos);
        // The reader must know ldisabled before anything else, because it decides whether the rest
        // of the field is looked at.
        EXPECT_TRUE(text.rfind("x.ldisabled = 0\nx.iunit = 2\n", 0) == 0) << "ldisabled first";
    }
}

TEST_F(BitexSetup, CountsNeverWalkPastTheirTables) {
    auto r = default_setup();
    // Both counts lie beyond their tables of 16 and 256, so a loop that trusted them would leave
    // the arrays.
    r->iunit_cnt = 255;
    r->ifield_cnt = 300;
    // Enabling every field makes the walk go through each entry in full instead of stopping at
    // ldisabled.
    for (bitex_field_def& f : r->fields) f.ldisabled = 0;
    status_code s = 0;
    const std::string report = text_of("bitex_setup", r.get(), LIM_CHECK, &s);
    EXPECT_EQ(s & 0xFFFF07FF, LIM_OUT_OF_RANGE);
    EXPECT_TRUE(has_line_start(report, "bitex_setup.iunit_cnt = 255  (range 1 to 16)"));
    EXPECT_TRUE(has_line_start(report, "bitex_setup.ifield_cnt = 300  (range 0 to 256)"));
    const std::string text = text_of("bitex_setup", r.get(), LIM_WRITE);
    // The last real entries are still written: an excessive count is cut to the table size, not
    // treated as zero.
    EXPECT_TRUE(has_line_start(text, "bitex_setup.units[15].sName"));
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[255].ldisabled = 0"));
    EXPECT_EQ(text.find("units[16]"), std::string::npos);
    EXPECT_EQ(text.find("fields[256]"), std::string::npos);

    // Used entries only: a count of 2 writes two fields, 0 none.
    r->iunit_cnt = 1;
    r->ifield_cnt = 2;
    EXPECT_EQ(text_of("bitex_setup", r.get(), LIM_WRITE).find("fields[2]"), std::string::npos);
    // Zero is within the field count's range of 0 to 256, whereas at least one unit is required.
    r->ifield_cnt = 0;
    EXPECT_EQ(text_of("bitex_setup", r.get(), LIM_WRITE).find("fields["), std::string::npos);

    // Clamping repairs the counts and only the used entries.
    r->iunit_cnt = 200;
    r->ifield_cnt = 300;
    r->units[3].iunit_length = 200;
    r->units[0].iunit_length = 200;
    // No status is passed, so text_of also checks that clamping returns STATUS_OK although it had
    // to repair values.
    text_of("bitex_setup", r.get(), LIM_CLAMP);
    // A count out of range goes to its default 1, not to the nearest bound 16.
    EXPECT_EQ(r->iunit_cnt, 1);
    EXPECT_EQ(r->ifield_cnt, 1);
    // The default 0 is itself outside 3 to 128, so a check after clamping can still report this
    // unit.
    EXPECT_EQ(r->units[0].iunit_length, 0) << "repaired to its default";
    // The count is repaired before the units are walked. With the count at 1 only units[0] is
    // visited, and the bad length in units[3] stays.
    EXPECT_EQ(r->units[3].iunit_length, 200) << "past the repaired count";
}

// setup_lim knows this structure name but bitex_lim does not; the name comes back as the argument
// of the status.
TEST_F(BitexSetup, UnknownStructure) {
    bitex_setup r{};
    const status_code s = bitex_lim("ant_manual_setup", &r, LIM_DEFAULT, nullptr);
    EXPECT_EQ(s & 0xFFFF07FF, LIM_UNKNOWN_STRUCTURE);
    EXPECT_EQ(argument_text(s), "ant_manual_setup");
}

// ---- reading ---------------------------------------------------------------------------

TEST_F(BitexSetup, AFieldTurnedOnStartsFromItsDefaults) {
    // Field 1 is turned on and made a control field with just one element of its part given. Field
    // 2 has lines but no ldisabled = 0, so it stays off.
    write_whole(dir + "/bitex.conf",
                "bitex_setup.ifield_cnt = 3\n"
                "bitex_setup.fields[1].ldisabled = 0\n"
                "bitex_setup.fields[1].__lcontrol_unit = 1\n"
                "bitex_setup.fields[1].cs.cnt.out_text = \"OUT\"\n"
                "bitex_setup.fields[2].iunit = 3\n"
                "bitex_setup.fields[2].cs.sts.flag_state = 2\n");
    bitex_setup r;
    ASSERT_EQ(bitex_setup_read(&r), STATUS_OK);
    EXPECT_EQ(r.ifield_cnt, 3);
    const bitex_field_def& on = r.fields[1];
    EXPECT_EQ(on.ldisabled, 0);
    EXPECT_EQ(on.__lcontrol_unit, 1);
    EXPECT_STREQ(on.cs.cnt.out_text, "OUT");
    // Setting out_text alone must not leave the rest of the part at zero, since the part gets its
    // defaults before its lines are read.
    EXPECT_EQ(on.cs.cnt.fcolor_state, 3) << "the default, not the zero below the minimum";
    EXPECT_EQ(on.cs.cnt.lnalo_flag, 0);
    // A field the file does not turn on reads nothing.
    EXPECT_EQ(r.fields[2].ldisabled, 1);
    // The line asking for 3 was passed over, because the field was still disabled when its turn
    // came.
    EXPECT_EQ(r.fields[2].iunit, 0);
    EXPECT_EQ(r.fields[2].cs.sts.flag_state, 0);
    EXPECT_EQ(r.fields[0].ldisabled, 1);

    // A later text that changes the kind of an enabled field gives the
    // new part its defaults; one that disables it reads nothing else.
    ASSERT_EQ(read_into("bitex_setup", &r,
                        "bitex_setup.fields[1].__lQBite = 1\n"
                        "bitex_setup.fields[1].cs.Q_Sts.iFormatRight = 4\n"
                        "bitex_setup.fields[0].ldisabled = 1\n"
                        "bitex_setup.fields[0].iunit = 9\n"),
              STATUS_OK);
    // __lcontrol_unit is still 1 here; raising __lQBite is enough to change the part. The new part
    // gets its defaults first, then iFormatRight takes the 4 from the text.
    EXPECT_EQ(r.fields[1].cs.Q_Sts.fCalSlope, 1.0f);
    EXPECT_EQ(r.fields[1].cs.Q_Sts.iFormatLeft, 1);
    EXPECT_EQ(r.fields[1].cs.Q_Sts.iFormatRight, 4);
    // The parts share their memory, so without clearing, characters of \"OUT\" could show up in a
    // member of the new part.
    EXPECT_EQ(r.fields[1].cs.Q_Sts.sUnitsText[0], '\0') << "no bytes of the control part remain";
    EXPECT_EQ(r.fields[0].iunit, 0);

    // The checked read reports the lines of a disabled field as unknown.
    auto d = default_setup();
    // Plain LIM_READ ignores such a line, as the previous step showed with fields[0].iunit. The
    // checked opcode reports each line that no element took.
    const status_code s = read_into("bitex_setup", d.get(), "bitex_setup.fields[0].iunit = 9\n", LIM_READ_CHECKED);
    EXPECT_EQ(s & 0xFFFF07FF, LIM_UNKNOWN_ELEMENT);
}

TEST_F(BitexSetup, MissingFileAndUnsetDirectory) {
    bitex_setup r;
    // Filled with a value that is neither zero nor a default, so the checks show that a failed
    // read still clears the record and sets the defaults.
    std::memset(&r, 0x5A, sizeof r);
    status_code s = bitex_setup_read(&r);
    EXPECT_TRUE(is_errno_status(s, ENOENT));
    EXPECT_EQ(argument_text(s), dir + "//bitex.conf");
    EXPECT_EQ(r.ifield_cnt, 1);
    EXPECT_EQ(r.sVersion[0], '\0');
    EXPECT_EQ(r.fields[7].iunit, 0);

    // From here on no path can be built, so both the other reader and the saver must fail before
    // touching a file.
    unsetenv("NALO_CONFIG");
    bitexWgt_setup w;
    std::memset(&w, 0x5A, sizeof w);
    s = bitexwgt_setup_read(&w);
    EXPECT_EQ(s & 0xFFFF07FF, SETUP_ENV_UNDEFINED);
    EXPECT_EQ(argument_text(s), "NALO_CONFIG");
    // The last panel is checked because the defaults have to reach the end of the table.
    EXPECT_EQ(w.panels[49].iNewPanelWidth, 250u);
    EXPECT_EQ(w.statCont[3].iX, 0u);
    EXPECT_EQ(bitex_setup_write(&r) & 0xFFFF07FF, SETUP_ENV_UNDEFINED);
}

// ---- the savers ---------------------------------------------------------------------------

TEST_F(BitexSetup, SaverRoundTripCopiesTheUnitKinds) {
    // Builds a record whose field flags disagree with their units, saves it and compares what
    // comes back. The saver takes each field's two flags from the unit its iunit names, so the
    // file describes the units' kinds and not the flags in the caller's record.
    auto r = default_setup();
    r->iunit_cnt = 3;
    r->ifield_cnt = 5;
    r->lDisplayIO = 0;
    // One unit of each kind: status, control and analog. The last has both flags set, so it also
    // covers the rule that lQBite wins.
    const struct {
        bool control, qbite;
        int length;
        const char* name;
    } units[] = {{false, false, 12, "STATUS"}, {true, false, 4, "CONTROL"}, {true, true, 64, "ANALOG"}};
    for (int u = 0; u < 3; ++u) {
        r->units[u].lcontrol_unit = units[u].control;
        r->units[u].lQBite = units[u].qbite;
        r->units[u].iunit_length = static_cast<std::uint8_t>(units[u].length);
        r->units[u].iunit_id = static_cast<std::uint8_t>(0x40 + u);
        set_text(r->units[u].sName, units[u].name);
    }
    // Fields 0-2 on units 0-2 with their own flags at 0; field 3 disabled;
    // field 4 on the control unit.
    for (int k = 0; k < 5; ++k) {
        bitex_field_def& f = r->fields[k];
        // Fields 0 to 3 go to units 0, 1, 2 and 0, and field 4 to unit 1. The flags are passed as
        // false on purpose, so that correct ones in the file can only come from the units.
        f = enabled_field(k == 4 ? 1 : k % 3, false, false);
        f.ibyte = static_cast<std::uint8_t>(10 + k);
        f.ibit = static_cast<std::uint8_t>(k);
        set_text(f.name_text, ("FIELD" + std::to_string(k)).c_str());
    }
    // A disabled field reads back as ldisabled alone.
    std::memset(&r->fields[3], 0, sizeof r->fields[3]);
    // Zeroed apart from this one member, because the reader takes nothing else from a disabled
    // field and the later memcmp covers all its bytes.
    r->fields[3].ldisabled = 1;
    // The parts the units' kinds will select, filled.
    set_text(r->fields[0].cs.sts.low_text, "LOW");
    set_text(r->fields[0].cs.sts.high_text, "HIGH");
    r->fields[0].cs.sts.flag_state = 2;
    r->fields[0].cs.sts.disable_field = 200;
    // enabled_field left the defaults of the status part here. They have to go before the control
    // part is filled in, as leftover bytes in its gaps would not come back from the file.
    std::memset(&r->fields[1].cs, 0, sizeof r->fields[1].cs);
    set_text(r->fields[1].cs.cnt.out_text, "OFF");
    set_text(r->fields[1].cs.cnt.in_text, "ON");
    r->fields[1].cs.cnt.fcolor_state = 1;
    r->fields[1].cs.cnt.button_out_color = 3;
    r->fields[1].cs.cnt.lnalo_flag = 1;
    std::memset(&r->fields[2].cs, 0, sizeof r->fields[2].cs);
    set_text(r->fields[2].cs.Q_Sts.sUnitsText, "dBm");
    r->fields[2].cs.Q_Sts.fCalSlope = -2.5f;
    // 0.1 has no exact float form; the nearest value is 0.10000000149, which the file shows with
    // ten significant digits as 0.1000000015. That is enough to read the same float back.
    r->fields[2].cs.Q_Sts.fCalOffset = 0.1f;
    r->fields[2].cs.Q_Sts.fCriticalThreshold = 999.75f;
    r->fields[2].cs.Q_Sts.iFormatLeft = 9;
    r->fields[2].cs.Q_Sts.lSigned = 1;
    r->fields[2].cs.Q_Sts.disable_state = 2;
    r->fields[2].cs.Q_Sts.disable_field = 17;
    std::memset(&r->fields[4].cs, 0, sizeof r->fields[4].cs);
    r->fields[4].cs.cnt.fcolor_state = 3;
    // The version of this record is not written to the file, so the text must be missing both
    // there and in the record read back.
    set_text(r->sVersion, "old");

    const auto before = std::make_unique<bitex_setup>(*r);
    ASSERT_EQ(bitex_setup_write(r.get()), STATUS_OK);
    // The saver has to set the flags for the file on a copy, since this record's own flags must
    // still be 0.
    EXPECT_EQ(std::memcmp(before.get(), r.get(), sizeof *r), 0) << "the caller's record is not changed";

    const std::string text = read_whole(dir + "/bitex.conf");
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[1].__lcontrol_unit = 1"));
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[1].cs.cnt.out_text = \"OFF\""));
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[2].cs.Q_Sts.fCalOffset = 0.1000000015"));
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[4].cs.cnt.fcolor_state = 3"));
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[3].ldisabled = 1"));
    // The field lies on a unit with a kind, yet being disabled it still gives one line only.
    EXPECT_FALSE(has_line_start(text, "bitex_setup.fields[3].iunit"));
    EXPECT_EQ(text.find("sVersion"), std::string::npos);
    EXPECT_NE(text.find("cs.sts.disable_state = 3\nbitex_setup.fields[0].cs.sts.disable_field = 200\n"),
              std::string::npos)
        << "disable_state before disable_field";

    bitex_setup back;
    ASSERT_EQ(bitex_setup_read(&back), STATUS_OK);
    // The record read back differs from the one saved in two ways: the version is empty and the
    // fields carry their units' flags. Fields 1 and 4 gain the control flag, field 2 gains both,
    // and field 0 on the status unit and the disabled field 3 keep zeros.
    bitex_setup expected = *before;
    std::memset(expected.sVersion, 0, sizeof expected.sVersion);
    for (int k : {1, 4}) expected.fields[k].__lcontrol_unit = 1;
    expected.fields[2].__lcontrol_unit = 1;
    expected.fields[2].__lQBite = 1;
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
    // Writing the loaded record again shows that the file's flags and the parts they select agree
    // with each other.
    EXPECT_EQ(text_of("bitex_setup", &back, LIM_WRITE), text) << "a saved file reads back unchanged";
}

TEST_F(BitexSetup, AUnitNumberPastTheTableGivesNoKind) {
    auto r = default_setup();
    r->iunit_cnt = 16;
    // Every unit gets both flags, so a field that ends up without them cannot have read them from
    // a unit in the table.
    for (bitex_unit_info& u : r->units) {
        u.lcontrol_unit = 1;
        u.lQBite = 1;
        u.iunit_length = 8;
    }
    r->ifield_cnt = 2;
    // Unit 200 is past the 16 entries. The field's own flags are set, which shows that the saver
    // clears them instead of keeping them when the number names no unit.
    r->fields[0] = enabled_field(200, true, true);
    // Unit 15 is the last valid one. This field starts without flags and has to gain both from its
    // unit.
    r->fields[1] = enabled_field(15, false, false);
    status_code s = 0;
    // The check looks at the flags as they stand in the record, so the unit number is the only
    // complaint; the parts change only when the record is saved.
    EXPECT_EQ(text_of("bitex_setup", r.get(), LIM_CHECK, &s), "bitex_setup.fields[0].iunit = 200  (range 0 to 15)\n");
    ASSERT_EQ(bitex_setup_write(r.get()), STATUS_OK);
    const std::string text = read_whole(dir + "/bitex.conf");
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[0].__lcontrol_unit = 0"));
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[0].__lQBite = 0"));
    // Only the name is tested. The union still holds bytes of the part the field had before, so
    // the value printed under the new part has no meaning here; the same goes for fCalSlope below.
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[0].cs.sts.flag_state"));
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[1].__lQBite = 1"));
    EXPECT_TRUE(has_line_start(text, "bitex_setup.fields[1].cs.Q_Sts.fCalSlope = ")) << "the part of the unit's kind";
}

TEST_F(BitexSetup, PanelLayoutRoundTrip) {
    auto w = std::make_unique<bitexWgt_setup>();
    std::memset(w.get(), 0, sizeof *w);
    ASSERT_EQ(bitex_lim("bitexWgt_setup", w.get(), LIM_DEFAULT, nullptr), STATUS_OK);
    EXPECT_EQ(w->panels[0].iNewPanelHeight, 250u);
    // All entries are filled with values that vary with k, so an entry that is skipped or swapped
    // shows up in the comparison. The panel number runs through 0 to 50 and starts again.
    for (int k = 0; k < BITEX_WGT_STATCONTS; ++k) {
        w->statCont[k].iPanelNum = static_cast<std::uint32_t>(k % 51);
        w->statCont[k].iX = static_cast<std::uint32_t>(k * 39);
        w->statCont[k].iY = 10000u - static_cast<std::uint32_t>(k);
    }
    w->panels[7].lAlloced = 1;
    w->panels[7].iPanelNum = 50;
    // An explicit zero must survive the trip and not be replaced by the default of 250.
    w->panels[7].iNewPanelWidth = 0;
    // Quotes and a backslash have to be escaped in the file and restored by the reader.
    set_text(w->panels[7].sNewPanelTitle, "Transmitter \"A\" \\ B");
    set_text(w->panels[49].sNewPanelGIFFile, "panel49.gif");
    set_text(w->sVersion, "x");
    const auto before = std::make_unique<bitexWgt_setup>(*w);
    ASSERT_EQ(bitexwgt_setup_write(w.get()), STATUS_OK);
    EXPECT_EQ(std::memcmp(before.get(), w.get(), sizeof *w), 0);
    const std::string text = read_whole(dir + "/bitex_wgt.conf");
    // The file starts with the first control entry; the version set above is not written.
    EXPECT_EQ(text.rfind("bitexWgt_setup.statCont[0].iPanelNum = 0\n", 0), 0u);
    EXPECT_TRUE(has_line_start(text, "bitexWgt_setup.panels[7].sNewPanelTitle = \"Transmitter \\\"A\\\" \\\\ B\""));

    auto back = std::make_unique<bitexWgt_setup>();
    ASSERT_EQ(bitexwgt_setup_read(back.get()), STATUS_OK);
    // The file carries no version, so the reader leaves it empty, and the original has to be
    // cleared before the two are compared byte for byte.
    std::memset(w->sVersion, 0, sizeof w->sVersion);
    EXPECT_EQ(std::memcmp(back.get(), w.get(), sizeof *w), 0);
}

}  // namespace
