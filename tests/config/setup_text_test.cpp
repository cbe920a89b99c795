// The setup text form through the probe field function: writing, reading
// from streams and buffers, the read, check, clamp and modify opcodes, and
// round trips of every element kind.
#include <clocale>
#include <cfloat>
#include <cstdlib>
#include <fstream>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/text_helpers.h"
#include "config/config_lib.h"
#include "config/lim_kernel.h"
#include "tests/config/probe_fields.h"
#include "tests/support/ipc_fixture.h"

namespace {

using nalo_test::argument_text;

using probe::read_text;
using probe::write_text;

// Splits text at newlines. A last line without a newline still counts, a final newline adds no
// empty line, and empty text gives an empty vector, so the size of the result is the exact number
// of lines written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The value text written for name, or "(absent)".
std::string value_of(const std::string& text, const std::string& name) {
    // The match takes in the " = " after the name, three characters, so asking for probe_record.i8
    // cannot hit a longer name that merely starts the same way. The first match is returned, and
    // any later line of that name is not seen.
    for (const auto& line : lines_of(text))
        if (line.compare(0, name.size() + 3, name + " = ") == 0) return line.substr(name.size() + 3);
    return "(absent)";
}

// Compares bytes, not values: two NaNs with the same bits are equal, 0 and -0 differ, and padding
// counts too. A record compared this way must therefore have its padding and the tails of its
// character arrays in a known state.
bool same_record(const probe_record& a, const probe_record& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Library setup runs once, before the first test of the suite, while r is built afresh from the
// defaults for each test. A test may thus change r freely without affecting the next. The
// ElementRoutines tests further down call the element functions directly and do not use this
// fixture.
class SetupText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { config_lib_init(); }
    probe_record r = probe::defaults();
};

// ---- writing ---------------------------------------------------------------------

TEST_F(SetupText, WritesOneLinePerElementInTableOrder) {
    const auto lines = lines_of(write_text(&r));
    // 13 scalars, sChannel, 128 grid entries, 3 names, the count (no used
    // entries), 3 + 4 x 3 member lines and 5 stamp lines; aliases never.
    ASSERT_EQ(lines.size(), 14u + 128 + 3 + 1 + 15 + 5);
    // The indices below follow from the table order: iGrid takes 14 to 141, sNames 142 to 144,
    // iUsed 145, inner 146 to 148, the four entries 149 to 160 and stamp 161 to 165. Adding an
    // element to the record shifts all the indices after it.
    EXPECT_EQ(lines[0], "probe_record.sVersion = \"9.0\"");
    EXPECT_EQ(lines[1], "probe_record.sHost = \"radar-export\"");
    EXPECT_EQ(lines[3], "probe_record.sChannel = \"\"");
    EXPECT_EQ(lines[4], "probe_record.i8 = -5");
    EXPECT_EQ(lines[12], "probe_record.f32 = 0.349999994");
    EXPECT_EQ(lines[13], "probe_record.f64 = NAN");
    EXPECT_EQ(lines[14], "probe_record.iGrid[0][0] = 0");
    // The grid is written row by row with 16 columns, so offset 17 is 1 x 16 + 1, which is [1][1].
    EXPECT_EQ(lines[14 + 17], "probe_record.iGrid[1][1] = 0");
    EXPECT_EQ(lines[142], "probe_record.sNames[0] = \"none\"");
    EXPECT_EQ(lines[145], "probe_record.iUsed = 0");
    EXPECT_EQ(lines[146], "probe_record.inner.ivalue = 7");
    EXPECT_EQ(lines[149], "probe_record.entries[0].ivalue = 7");
    EXPECT_EQ(lines[160], "probe_record.entries[3].lswitch = 0");
    EXPECT_EQ(lines[161], "probe_record.stamp.isec = 0");
    EXPECT_EQ(lines[163], "probe_record.stamp.iyear = 2000");
    // This catches iLegacyMonth by its name. The other alias, lOldSwitch, has no such word in it,
    // and there the exact line count above does the work.
    for (const auto& l : lines) EXPECT_EQ(l.find("Legacy"), std::string::npos) << l;
}

// Each row changes one element of a default record, checks its text, then reads the whole text
// into another default record and compares all bytes. The text must therefore be exact enough to
// identify the value, not merely close to it.
TEST_F(SetupText, NumbersAreWrittenSoTheyReadBackUnchanged) {
    struct row {
        void (*set)(probe_record&);
        const char* name;
        const char* text;
    };
    // The rows sit where a conversion could lose something. 2^53 + 1 is the first integer a double
    // cannot hold, so 64-bit integers must not pass through one. Floats show ten significant
    // digits with trailing zeros dropped: 0.35f is 0.3499999940 and is written 0.349999994.
    // Doubles take as many digits as they need, from 0.1 up to the 17 of 0.30000000000000004.
    const row rows[] = {
        {[](probe_record& p) { p.u32 = 4294967295u; }, "probe_record.u32", "4294967295"},
        {[](probe_record& p) { p.i64 = 12345678901LL; }, "probe_record.i64", "12345678901"},
        {[](probe_record& p) { p.i64 = std::numeric_limits<std::int64_t>::min(); }, "probe_record.i64",
         "-9223372036854775808"},
        {[](probe_record& p) { p.u64 = std::numeric_limits<std::uint64_t>::max(); }, "probe_record.u64",
         "18446744073709551615"},
        {[](probe_record& p) { p.u64 = (1ULL << 53) + 1; }, "probe_record.u64", "9007199254740993"},
        {[](probe_record& p) { p.i8 = -128; }, "probe_record.i8", "-128"},
        {[](probe_record& p) { p.f32 = 0.35f; }, "probe_record.f32", "0.349999994"},
        {[](probe_record& p) { p.f32 = 16777216.0f; }, "probe_record.f32", "16777216"},
        {[](probe_record& p) { p.f32 = FLT_MAX; }, "probe_record.f32", "3.402823466E+38"},
        {[](probe_record& p) { p.f32 = 1e-45f; }, "probe_record.f32", "1.401298464E-45"},
        {[](probe_record& p) { p.f64 = 0.1; }, "probe_record.f64", "0.1"},
        {[](probe_record& p) { p.f64 = 1.0 / 3.0; }, "probe_record.f64", "0.3333333333333333"},
        {[](probe_record& p) { p.f64 = 12345678901.5; }, "probe_record.f64", "12345678901.5"},
        {[](probe_record& p) { p.f64 = 0.1 + 0.2; }, "probe_record.f64", "0.30000000000000004"},
        {[](probe_record& p) { p.f64 = -0.0; }, "probe_record.f64", "-0"},
        {[](probe_record& p) { p.f64 = 1e300; }, "probe_record.f64", "1E+300"},
        {[](probe_record& p) { p.f64 = DBL_MIN; }, "probe_record.f64", "2.2250738585072014E-308"},
        {[](probe_record& p) { p.f64 = INFINITY; }, "probe_record.f64", "INF"},
        {[](probe_record& p) { p.f64 = -INFINITY; }, "probe_record.f64", "-INF"},
    };
    for (const auto& row : rows) {
        probe_record w = probe::defaults();
        row.set(w);
        const std::string text = write_text(&w);
        EXPECT_EQ(value_of(text, row.name), row.text);
        probe_record back = probe::defaults();  // differs from w in the element set
        ASSERT_EQ(read_text(text, &back), STATUS_OK) << row.name;
        // The bytewise comparison also covers what the row did not set. Where f64 keeps its
        // default NaN, reading NAN must give back the very same bits, and in the -0 row the sign
        // must survive.
        EXPECT_TRUE(same_record(back, w)) << row.name << " = " << row.text;
    }
}

// Quotes and backslashes get a backslash, and other bytes outside printable ASCII become three
// octal digits: tab is \011 and 0xff is \377. The fixed width matters, because a digit that
// follows the escape in the value would otherwise be taken as part of it.
TEST_F(SetupText, StringsAreEscapedAndUnescaped) {
    struct row {
        const char* value;
        const char* written;
    };
    const row rows[] = {
        {"a\tb\"c", "\"a\\011b\\\"c\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\x7f\x80\xff", "\"\\177\\200\\377\""},
        {"nl\n", "\"nl\\012\""},
        {"", "\"\""},
        {"ABCDEFGHI", "\"ABCDEFGHI\""},
    };
    for (const auto& row : rows) {
        probe_record w = probe::defaults();
        // The default name is wiped first so that no old bytes remain behind a shorter value. The
        // comparison further down covers all ten bytes of the array, which also requires the
        // reader to clear the tail.
        std::memset(w.sNames[1], 0, sizeof w.sNames[1]);
        std::memcpy(w.sNames[1], row.value, std::strlen(row.value));
        const std::string text = write_text(&w);
        EXPECT_EQ(value_of(text, "probe_record.sNames[1]"), row.written);
        probe_record back = probe::defaults();
        ASSERT_EQ(read_text(text, &back), STATUS_OK);
        EXPECT_EQ(std::memcmp(back.sNames[1], w.sNames[1], sizeof w.sNames[1]), 0) << row.written;
    }
    // A full array is written without a terminator and read back whole.
    std::memcpy(r.sVersion, "ABCDEFGH", 8);
    // sVersion holds eight bytes, so ABCDEFGH leaves no room for a NUL. The writer has to stop at
    // the array's size, and the reader must not give up the last character for a terminator.
    const std::string text = write_text(&r);
    EXPECT_EQ(value_of(text, "probe_record.sVersion"), "\"ABCDEFGH\"");
    probe_record back = probe::defaults();
    ASSERT_EQ(read_text(text, &back), STATUS_OK);
    EXPECT_EQ(std::memcmp(back.sVersion, "ABCDEFGH", 8), 0);
}

// Every kind, escapes, arrays, members, the counted array and a hidden
// element, through a stream and through a memory buffer.
TEST_F(SetupText, RoundTripOfEveryElementKind) {
    // The record is zeroed as a whole, not just field by field, because same_record also looks at
    // padding and at unused string tails.
    probe_record w;
    std::memset(&w, 0, sizeof w);
    std::memcpy(w.sVersion, "V\"9\\0\t\x01", 8);
    std::strcpy(w.sHost, "h\x7f\x80\xfe\n\"");
    // The literal is one character longer than the 16 bytes copied, so the array ends in "abcdef"
    // without a terminator. That run of plain letters is what the loop below searches for to see
    // whether the hidden value shows through.
    std::memcpy(w.sSecret, "p\"w\\d\x7f\x01\xff\n abcdefg", 16);  // fills the array
    // The expression stays within 1 to 255, so no NUL cuts the string short, and since 37 and 255
    // share no factor the 159 bytes are all different. The last byte of the array stays zero from
    // the memset.
    for (int k = 0; k < 159; ++k) w.sChannel[k] = static_cast<char>(1 + (k * 37) % 255);
    w.i8 = -77;
    w.lflag = 0;
    w.i16 = -7281;
    w.u16 = 40049;
    w.imonth = 11;
    w.u32 = 4000000001u;
    // Both 64-bit values lie close to their limits, where neighbouring doubles are more than a
    // thousand apart. Any detour through a double on the way out or in would change them.
    w.i64 = std::numeric_limits<std::int64_t>::max() - 2;
    w.u64 = std::numeric_limits<std::uint64_t>::max() - 1;
    w.f32 = -123.456f;
    w.f64 = 2.0 / 7.0;
    // Each cell gets its own number, for example 305 at [3][5], so swapped indices or a wrong row
    // length show up as a difference.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 16; ++j) w.iGrid[i][j] = i * 100 + j;
    std::strcpy(w.sNames[0], "x y");
    std::strcpy(w.sNames[2], "\\");
    // With the count at 8, LIM_WRITE writes all of fUsed. A smaller count would leave entries out
    // of the text, and those would come back as defaults and break the comparison.
    w.iUsed = 8;
    for (int k = 0; k < 8; ++k) w.fUsed[k] = 1.0f / static_cast<float>(k + 3);
    // Field by field: assigning a temporary would copy its indeterminate
    // padding byte into the record the test compares bytewise.
    auto set_inner = [](probe_inner& in, std::int16_t v, const char* name, std::uint8_t sw) {
        in.ivalue = v;
        // Clears the tail behind the name, since strcpy writes no further than the terminator.
        std::memset(in.sname, 0, sizeof in.sname);
        std::strcpy(in.sname, name);
        in.lswitch = sw;
    };
    set_inner(w.inner, -99, "inner", 1);
    for (int k = 0; k < 4; ++k)
        set_inner(w.entries[k], static_cast<std::int16_t>(k * 11), "e", static_cast<std::uint8_t>(k & 1));
    w.stamp = {86401, 0x400 | 999, 2023, 12, 31};

    // Two writers and three readers give six combinations that must agree. As LIM_READ_CHECKED is
    // among the readers, the values set above also have to lie within the ranges of their
    // elements; keep to that when changing them.
    for (lim_opcode writer : {LIM_WRITE, LIM_WRITE_COMPARE}) {
        const std::string text = write_text(&w, writer);
        EXPECT_EQ(text.find("abcdef"), std::string::npos) << "a hidden value is never written plain";
        EXPECT_GT(value_of(text, "probe_record.sChannel").size(), 400u) << "escapes make long lines";
        for (lim_opcode reader : {LIM_READ, LIM_READ_CHECKED, LIM_READ_BUFFER}) {
            // Starting from defaults rather than from a copy of w makes an element that was not
            // read visible.
            probe_record back = probe::defaults();
            ASSERT_EQ(read_text(text, &back, reader), STATUS_OK) << writer << " " << reader;
            EXPECT_TRUE(same_record(back, w)) << writer << " " << reader;
        }
    }
}

// ---- reading ---------------------------------------------------------------------

TEST_F(SetupText, LineFormsOfAName) {
    struct row {
        const char* text;
        std::int32_t month;
        status_code status;
    };
    // Blanks and equals signs in several mixtures separate name and value, but the name has to
    // start in the first column: a blank, tab, # or control byte before it makes the line ignored.
    // Fractions are cut toward zero, so 9.99 gives 9 and -3.7 gives -3. A line that names the
    // element but carries no number is LIM_BAD_INPUT, and the default month 1 stays.
    const row rows[] = {
        {"probe_record.imonth=3\n", 3, STATUS_OK},
        {"probe_record.imonth = 3\n", 3, STATUS_OK},
        {"probe_record.imonth 3\n", 3, STATUS_OK},
        {"probe_record.imonth\t 3", 3, STATUS_OK},
        {"probe_record.imonth == 4\n", 4, STATUS_OK},
        {"probe_record.imonth = 9.99\n", 9, STATUS_OK},
        {"probe_record.imonth = -3.7\n", -3, STATUS_OK},  // no range check under opcode 8
        {"probe_record.imonth = 7 months\n", 7, STATUS_OK},
        {"probe_record.imonth = 0xB\n", 11, STATUS_OK},
        {"probe_record.imonth = \n", 1, LIM_BAD_INPUT},
        {"probe_record.imonth\n", 1, LIM_BAD_INPUT},
        {"probe_record.imonth = many\n", 1, LIM_BAD_INPUT},
        {" probe_record.imonth = 5\n", 1, STATUS_OK},
        {"\tprobe_record.imonth = 5\n", 1, STATUS_OK},
        {"#probe_record.imonth = 5\n", 1, STATUS_OK},
        {"\x01probe_record.imonth = 5\n", 1, STATUS_OK},
        {"\n\n# only comments\n", 1, STATUS_OK},
        {"probe_record.imonthly = 5\n", 1, STATUS_OK},  // names no element: ignored
        {"probe_record.imonth = 2\r\n", 2, STATUS_OK},
    };
    for (const auto& row : rows) {
        for (lim_opcode op : {LIM_READ, LIM_READ_BUFFER}) {
            probe_record p = probe::defaults();
            const status_code s = read_text(row.text, &p, op);
            // The mask clears bits 11 to 15 and everything above bit 23, so that the rest can be
            // compared with the plain constant. argument_text, by contrast, needs the status as it
            // was returned, unmasked.
            EXPECT_EQ(s & 0xFF07FF, row.status) << op << " " << row.text;
            EXPECT_EQ(p.imonth, row.month) << op << " " << row.text;
        }
    }
    // The bad value is the argument text, without the line's end.
    probe_record p = probe::defaults();
    EXPECT_EQ(argument_text(read_text("probe_record.imonth = many\n", &p)), "many");
}

// A number too large or too small for its type is stored as the nearest value the type can hold,
// and the status stays OK. This is separate from the range check: under LIM_READ, f32 accepts
// FLT_MAX although its table range ends at 100.
TEST_F(SetupText, NumbersAnElementCannotHoldSaturate) {
    struct row {
        const char* name;
        const char* input;
        const char* stored;  // as written back
        status_code status;
    };
    // NaN has no nearest integer, so i8 refuses it and keeps its default -5, while f32 stores it.
    // A finite 1e300 stops at FLT_MAX in f32, yet an explicit inf stays INF. The i64 rows at 2^63
    // - 1 and 2^63 show that the limit is met exactly, without rounding through a double.
    const row rows[] = {
        {"probe_record.i8", "1e30", "127", STATUS_OK},
        {"probe_record.i8", "-1e30", "-128", STATUS_OK},
        {"probe_record.i8", "inf", "127", STATUS_OK},
        {"probe_record.i8", "-infinity", "-128", STATUS_OK},
        {"probe_record.i8", "300", "127", STATUS_OK},
        {"probe_record.i8", "nan", "-5", LIM_BAD_INPUT},
        {"probe_record.i8", "-nan", "-5", LIM_BAD_INPUT},
        {"probe_record.lflag", "-1", "0", STATUS_OK},
        {"probe_record.lflag", "256", "255", STATUS_OK},
        {"probe_record.u32", "4294967296", "4294967295", STATUS_OK},
        {"probe_record.u32", "-0.5", "0", STATUS_OK},
        {"probe_record.i64", "9223372036854775807", "9223372036854775807", STATUS_OK},
        {"probe_record.i64", "9223372036854775808", "9223372036854775807", STATUS_OK},
        {"probe_record.i64", "-9223372036854775809", "-9223372036854775808", STATUS_OK},
        {"probe_record.i64", "1e19", "9223372036854775807", STATUS_OK},
        {"probe_record.u64", "18446744073709551614", "18446744073709551614", STATUS_OK},
        {"probe_record.u64", "99999999999999999999999999999999999999999", "18446744073709551615", STATUS_OK},
        {"probe_record.u64", "-1", "0", STATUS_OK},
        {"probe_record.f32", "1e300", "3.402823466E+38", STATUS_OK},
        {"probe_record.f32", "-1e300", "-3.402823466E+38", STATUS_OK},
        {"probe_record.f32", "inf", "INF", STATUS_OK},
        {"probe_record.f32", "nan", "NAN", STATUS_OK},
        {"probe_record.f64", "1e400", "INF", STATUS_OK},
        {"probe_record.stamp.imon", "70000", "65535", STATUS_OK},
    };
    for (const auto& row : rows) {
        for (lim_opcode op : {LIM_READ, LIM_READ_BUFFER}) {
            probe_record p = probe::defaults();
            const status_code s = read_text(std::string(row.name) + " = " + row.input + "\n", &p, op);
            EXPECT_EQ(s & 0xFF07FF, row.status) << row.name << " " << row.input;
            // The result is compared as written text, which keeps all digits of the 64-bit values
            // and makes NaN comparable.
            EXPECT_EQ(value_of(write_text(&p), row.name), row.stored) << row.name << " " << row.input;
        }
    }
}

TEST_F(SetupText, CheckedReadRefusesOutOfRangeValuesAndUnknownNames) {
    // Out of range: refused, reported by status only; NaN passes.
    probe_record p = probe::defaults();
    status_code s = read_text("probe_record.imonth = 13\nprobe_record.f64 = nan\nprobe_record.i8 = 9\n", &p,
                              LIM_READ_CHECKED);
    EXPECT_EQ(s & 0xFF07FF, LIM_OUT_OF_RANGE);
    // The refused element is identified by the status itself, which carries the name as its
    // argument. imonth keeps its default 1, since a refused value is dropped and not moved to the
    // nearest bound.
    EXPECT_EQ(argument_text(s), "probe_record.imonth");
    EXPECT_EQ(p.imonth, 1);
    EXPECT_EQ(p.i8, 9) << "the other elements are still read";

    // One misspelt name among ten lines: the nine are read, the name is
    // reported once and its status returned.
    const char* text =
        "probe_record.i8 = 1\nprobe_record.i16 = 2\nprobe_record.u16 = 3\nprobe_record.imonth = 4\n"
        "probe_record.u32 = 5\nprobe_record.imnoth = 6\nprobe_record.i64 = 7\nprobe_record.u64 = 8\n"
        "probe_record.f32 = 9\nprobe_record.f64 = 10\n";
    // The same text goes through both opcodes, and both fail for different reasons. The checked
    // read gets as far as the misspelt imnoth; LIM_MODIFY already fails on elements such as i8
    // that may not be modified, so nothing about the name is asserted there.
    for (lim_opcode op : {LIM_READ_CHECKED, LIM_MODIFY}) {
        probe_record q = probe::defaults();
        // The capture has to exist before the read, since it collects the reports made during its
        // lifetime. It is created anew for each opcode, so the count of one below belongs to this
        // read alone.
        nalo_test::ReportCapture reports;
        s = read_text(text, &q, op);
        if (op == LIM_MODIFY) {
            EXPECT_EQ(s & 0xFF07FF, LIM_NOT_MODIFIABLE) << "opcode 10 stops at the refused elements first";
            continue;
        }
        EXPECT_EQ(s & 0xFF07FF, LIM_UNKNOWN_ELEMENT);
        EXPECT_EQ(argument_text(s), "probe_record.imnoth");
        ASSERT_EQ(reports.of_number(LIM_UNKNOWN_ELEMENT).size(), 1u);
        EXPECT_EQ(q.i8, 1);
        EXPECT_EQ(q.imonth, 4);
        EXPECT_EQ(q.f64, 10.0);
    }

    // An empty or unreadable input is an error for the checked reads only.
    probe_record e = probe::defaults();
    // A comment and a blank line count as no input at all. LIM_READ accepts that and leaves the
    // record alone, as it does a null stream; the checked opcodes return LIM_NULL_INPUT, here
    // without any extra bits, so no mask is needed.
    EXPECT_EQ(read_text("# nothing\n\n", &e, LIM_READ), STATUS_OK);
    EXPECT_EQ(read_text("# nothing\n\n", &e, LIM_READ_CHECKED), LIM_NULL_INPUT);
    EXPECT_EQ(read_text("", &e, LIM_MODIFY), LIM_NULL_INPUT);
    EXPECT_EQ(probe_lim("probe_record", &e, LIM_READ_CHECKED, nullptr), LIM_NULL_INPUT);
    EXPECT_EQ(probe_lim("probe_record", &e, LIM_READ, nullptr), STATUS_OK);
    EXPECT_TRUE(same_record(e, probe::defaults()));
}

TEST_F(SetupText, ModifyChangesOnlyModifiableElements) {
    probe_record p = probe::defaults();
    const status_code s = read_text(
        "probe_record.imonth = 6\nprobe_record.i8 = 3\nprobe_record.f64 = 2.5\nprobe_record.sSecret = \"new\"\n"
        "probe_record.sHost = \"other\"\n",
        &p, LIM_MODIFY);
    EXPECT_EQ(s & 0xFF07FF, LIM_NOT_MODIFIABLE);
    // Both i8 and sHost are refused. In the text sHost comes last, but in the table it stands
    // before i8, so the name in the status shows that elements are handled in table order and not
    // in line order.
    EXPECT_EQ(argument_text(s), "probe_record.i8") << "the last refusal in table order is returned";
    EXPECT_EQ(p.imonth, 6);
    EXPECT_EQ(p.f64, 2.5);
    EXPECT_STREQ(p.sSecret, "new");
    EXPECT_EQ(p.i8, -5);
    // "radar-export" fills all twelve bytes of sHost, leaving no terminator. The string is
    // therefore built from the array's size; a C string comparison would run past the end.
    EXPECT_EQ(std::string(p.sHost, sizeof p.sHost), "radar-export");
    // Modified values are range-checked.
    EXPECT_EQ(read_text("probe_record.imonth = 0\n", &p, LIM_MODIFY) & 0xFF07FF, LIM_OUT_OF_RANGE);
    EXPECT_EQ(p.imonth, 6);
}

TEST_F(SetupText, LongLinesAreReadWhole) {
    // A 250-character value and lines past 198 characters stay one line,
    // from a stream and from a buffer alike.
    std::string value(150, 'v');
    // Each escape is four characters of text but one byte of value. The text is 150 + 25 x 4 = 250
    // characters long and decodes to 175 bytes, more than the 160 that sChannel holds.
    for (int k = 0; k < 25; ++k) value += "\\001";
    const std::string text = "probe_record.sChannel = \"" + value + "\"\nprobe_record.imonth = 5\n";
    for (lim_opcode op : {LIM_READ_CHECKED, LIM_READ_BUFFER}) {
        probe_record p = probe::defaults();
        ASSERT_EQ(read_text(text, &p, op), STATUS_OK) << op;
        const std::string got(p.sChannel, sizeof p.sChannel);
        // 150 letters leave room for 10 of the 25 escaped bytes. The excess is dropped without an
        // error, and the month read from the next line shows that the rest of the long line was
        // not taken for a line of its own.
        EXPECT_EQ(got, std::string(150, 'v') + std::string(10, '\x01')) << "cut where the array is full";
        EXPECT_EQ(p.imonth, 5);
    }
}

TEST_F(SetupText, EscapesAtTheEndAndBadEscapes) {
    struct row {
        const char* text;
        const char* stored;
        std::size_t length;
        // Bytes stored before an error stay in the array, so the rows give the expected content
        // even where the status is LIM_BAD_INPUT.
        status_code status;
    };
    // An octal escape takes at most three digits: \1011 is \101, the letter A, followed by a plain
    // 1. A backslash before any other letter, or at the end of the text, is LIM_BAD_INPUT and
    // keeps the "ab" in front of it. Values longer than ten bytes are cut silently, and a name
    // with no value gives an empty string, where a number would be an error.
    const row rows[] = {
        // An octal escape ends the value: the reader stops at the line's end.
        {"probe_record.sNames[0] = \"ab\\1\nprobe_record.sNames[1] = \"zz\"\n", "ab\x01\n", 4, STATUS_OK},
        {"probe_record.sNames[0] = \"ab\\01", "ab\x01", 3, STATUS_OK},
        {"probe_record.sNames[0] = \"\\1011\"", "A1", 2, STATUS_OK},
        {"probe_record.sNames[0] = \"ab\\qcd\"\n", "ab", 2, LIM_BAD_INPUT},
        {"probe_record.sNames[0] = \"ab\\", "ab", 2, LIM_BAD_INPUT},
        {"probe_record.sNames[0] = \"abc\n", "abc\n", 4, STATUS_OK},   // no closing quote keeps the newline
        {"probe_record.sNames[0] = abc def\n", "abc def\n", 8, STATUS_OK},
        {"probe_record.sNames[0] = \"0123456789ABC\"\n", "0123456789", 10, STATUS_OK},
        {"probe_record.sNames[0] = \"\"\n", "", 0, STATUS_OK},
        {"probe_record.sNames[0]\n", "", 0, STATUS_OK},
    };
    for (const auto& row : rows) {
        for (lim_opcode op : {LIM_READ, LIM_READ_BUFFER}) {
            probe_record p = probe::defaults();
            const status_code s = read_text(row.text, &p, op);
            EXPECT_EQ(s & 0xFF07FF, row.status) << row.text;
            // strnlen is bounded by the array's size because 0123456789 fills all ten bytes and
            // has no terminator. The expected string is built with its length for the control
            // bytes and newline it may hold.
            EXPECT_EQ(std::string(p.sNames[0], strnlen(p.sNames[0], sizeof p.sNames[0])),
                      std::string(row.stored, row.length))
                << row.text;
            // Applies to the row with two lines: although the first value is unterminated and
            // keeps its newline, the following line must still be read as a line of its own.
            if (std::strstr(row.text, "zz")) {
                EXPECT_STREQ(p.sNames[1], "zz");
            }
        }
    }
    probe_record p = probe::defaults();
    // For an ordinary string the status carries the whole value text, quotes included. Hidden
    // elements differ here, as HiddenElementsNeverShowTheirValue checks.
    EXPECT_EQ(argument_text(read_text("probe_record.sNames[0] = \"ab\\qcd\"\n", &p)), "\"ab\\qcd\"");
}

// An escaped NUL ends the value: the bytes after it are cleared, so a read,
// a write and a second read give the same record.
TEST_F(SetupText, AnEscapedNulEndsTheValue) {
    // The escaped NUL comes with three, one and two digits, and once in an unquoted value. The xyz
    // behind it must not reach the array.
    for (const char* value : {"\"lp\\000xyz\"", "\"lp\\0xyz\"", "\"lp\\00\"", "lp\\000xyz\n"}) {
        for (lim_opcode op : {LIM_READ, LIM_READ_BUFFER}) {
            probe_record p = probe::defaults();
            // Filling the array with Q makes any byte the reader fails to clear visible. With the
            // default content a leftover zero could pass for a cleared one.
            std::memset(p.sNames[0], 'Q', sizeof p.sNames[0]);
            ASSERT_EQ(read_text(std::string("probe_record.sNames[0] = ") + value + "\n", &p, op), STATUS_OK) << value;
            // The initialiser sets two characters and the language zeroes the other eight, which
            // gives the exact ten bytes expected.
            char want[sizeof p.sNames[0]] = {'l', 'p'};
            EXPECT_EQ(std::memcmp(p.sNames[0], want, sizeof want), 0) << value;
            probe_record again = probe::defaults();
            ASSERT_EQ(read_text(write_text(&p), &again), STATUS_OK);
            EXPECT_TRUE(same_record(again, p)) << value;
        }
    }
}

TEST_F(SetupText, HiddenElementsNeverShowTheirValue) {
    std::memset(r.sSecret, 0, sizeof r.sSecret);
    std::strcpy(r.sSecret, "Tiger7");
    const std::string text = write_text(&r);
    const std::string written = value_of(text, "probe_record.sSecret");
    // rfind with start position 0 tests for a prefix: the written value must begin with a quote
    // and the escaped byte 0x7f. That byte is the marker by which the reader tells this form from
    // plain text.
    EXPECT_EQ(written.rfind("\"\\177", 0), 0u) << written;
    EXPECT_EQ(text.find("Tiger7"), std::string::npos);
    probe_record back = probe::defaults();
    ASSERT_EQ(read_text(text, &back), STATUS_OK);
    EXPECT_STREQ(back.sSecret, "Tiger7");

    // Without the marker the text is taken plain.
    ASSERT_EQ(read_text("probe_record.sSecret = \"plain\"\n", &back), STATUS_OK);
    EXPECT_STREQ(back.sSecret, "plain");

    // A bad escape names the element, not the text.
    const status_code s = read_text("probe_record.sSecret = \"Tig\\xer\"\n", &back);
    EXPECT_EQ(s & 0xFF07FF, LIM_BAD_INPUT);
    // An sNames element would put the text "Tig\xer" into the status here. For a hidden element
    // that would give away part of the value, so the name stands in for it.
    EXPECT_EQ(argument_text(s), "probe_record.sSecret");

    // The string check reports the element without its characters.
    std::strcpy(back.sSecret, "Tig\x02r");
    status_code check = 0;
    // An ordinary string would be reported as 'Tig'..., up to its first unprintable byte. Here the
    // quotes stay empty, so the report tells that the check failed but none of the characters.
    EXPECT_EQ(probe::report_text(&back, LIM_CHECK, &check), "probe_record.sSecret = ''...\n");
}

TEST_F(SetupText, LaterLinesWinAcrossAndWithinBatches) {
    // 150 distinct lines fill the first batch; the 151st repeats a name.
    std::string text = "probe_record.imonth = 2\n";
    for (int k = 0; k < 128; ++k) text += "probe_record.iGrid[" + std::to_string(k / 16) + "][" + std::to_string(k % 16) + "] = 1\n";
    const char* more[] = {"i8", "lflag", "i16", "u16", "u32", "i64", "u64", "f32", "f64", "iUsed",
                          "inner.ivalue", "inner.lswitch", "entries[0].ivalue", "entries[1].ivalue",
                          "entries[2].ivalue", "entries[3].ivalue", "stamp.isec", "stamp.imills", "stamp.iday",
                          "entries[0].lswitch", "entries[1].lswitch"};
    // Guards that sum of 150: a name added to or removed from the list stops the build instead of
    // quietly moving the batch boundary.
    static_assert(sizeof more / sizeof more[0] == 21);
    for (const char* m : more) text += std::string("probe_record.") + m + " = 1\n";
    // The checked read accepts the second imonth because each batch is checked on its own. All the
    // lines above use the value 1, which has to lie within the range of every element named.
    for (lim_opcode op : {LIM_READ_CHECKED, LIM_READ_BUFFER}) {
        probe_record p = probe::defaults();
        ASSERT_EQ(read_text(text + "probe_record.imonth = 3\n", &p, op), STATUS_OK) << op;
        EXPECT_EQ(p.imonth, 3) << "the second batch is applied after the first";
        EXPECT_EQ(p.iGrid[7][15], 1);
        // A misspelt name in the second batch: the first batch stays applied.
        probe_record q = probe::defaults();
        if (op == LIM_READ_CHECKED) {
            nalo_test::ReportCapture reports;
            EXPECT_EQ(read_text(text + "probe_record.imnoth = 3\n", &q, op) & 0xFF07FF, LIM_UNKNOWN_ELEMENT);
            // The 2 comes from the first batch. An error in a later batch does not undo what
            // earlier ones have stored, so a failed read can leave the record partly changed.
            EXPECT_EQ(q.imonth, 2);
        }
    }
    // Within one batch the later of two lines wins; a checked read reports
    // the other one.
    probe_record p = probe::defaults();
    EXPECT_EQ(read_text("probe_record.imonth = 4\nprobe_record.imonth = 5\n", &p), STATUS_OK);
    EXPECT_EQ(p.imonth, 5);
    nalo_test::ReportCapture reports;
    EXPECT_EQ(read_text("probe_record.imonth = 4\nprobe_record.imonth = 5\n", &p, LIM_READ_CHECKED) & 0xFF07FF,
              LIM_UNKNOWN_ELEMENT);
}

TEST_F(SetupText, MembersAndAliases) {
    probe_record p = probe::defaults();
    ASSERT_EQ(read_text("probe_record.entries[2].ivalue = 9\nprobe_record.stamp.iyear = 2024\n", &p,
                        LIM_READ_CHECKED),
              STATUS_OK);
    EXPECT_EQ(p.entries[2].ivalue, 9);
    // The neighbouring entry keeps its default 7, so the index in the name really selects the
    // element.
    EXPECT_EQ(p.entries[1].ivalue, 7);
    EXPECT_EQ(p.stamp.iyear, 2024);
    // A member index past the array names no element.
    nalo_test::ReportCapture reports;
    // entries has indices 0 to 3. Index 4 must be refused as an unknown name and not be computed
    // into an address behind the array.
    const status_code s = read_text("probe_record.entries[4].ivalue = 1\n", &p, LIM_READ_CHECKED);
    EXPECT_EQ(s & 0xFF07FF, LIM_UNKNOWN_ELEMENT);
    EXPECT_EQ(argument_text(s), "probe_record.entries[4].ivalue");

    // Aliases store into every element they stand for and win over them,
    // wherever their line stands.
    probe_record a = probe::defaults();
    // Both aliases stand before the lines they compete with, so plain line order would give month
    // 3 and a cleared switch in entries[1]. The expected 5 and 1 show that aliases are applied
    // after the elements themselves.
    ASSERT_EQ(read_text("probe_record.iLegacyMonth = 5\nprobe_record.imonth = 3\nprobe_record.lOldSwitch = 1\n"
                        "probe_record.entries[1].lswitch = 0\n",
                        &a, LIM_READ_CHECKED),
              STATUS_OK);
    EXPECT_EQ(a.imonth, 5);
    for (const auto& e : a.entries) EXPECT_EQ(e.lswitch, 1);
    // A value given through an alias is held to the same range of 1 to 12, and on refusal the
    // month keeps the 5 stored before.
    EXPECT_EQ(read_text("probe_record.iLegacyMonth = 13\n", &a, LIM_READ_CHECKED) & 0xFF07FF, LIM_OUT_OF_RANGE);
    EXPECT_EQ(a.imonth, 5);
}

TEST_F(SetupText, BufferAdvancesPastWhatItRead) {
    const std::string text = "probe_record.imonth = 8\nprobe_record.i8 = 4";
    // The buffer is a pointer and a count of bytes left, and the text needs no terminator. The
    // read updates both, so the caller can see how far it came: at the end left is 0 and next
    // points just past the text.
    setup_text_buffer b{text.data(), static_cast<std::int32_t>(text.size())};
    probe_record p = probe::defaults();
    ASSERT_EQ(probe_lim("probe_record", &p, LIM_READ_BUFFER, &b), STATUS_OK);
    EXPECT_EQ(p.imonth, 8);
    EXPECT_EQ(p.i8, 4) << "the last line needs no newline";
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.next, text.data() + text.size());
    // Only the count bounds the text: what lies past it is not read.
    const std::string more = "probe_record.i8 = 6\nprobe_record.imonth = 9\n";
    // The first line is exactly 20 characters long including its newline, so the count ends right
    // behind it. The month therefore keeps the 8 from the read before, although a valid line for
    // it follows in memory.
    setup_text_buffer c{more.data(), 20};
    ASSERT_EQ(probe_lim("probe_record", &p, LIM_READ_BUFFER, &c), STATUS_OK);
    EXPECT_EQ(p.i8, 6);
    EXPECT_EQ(p.imonth, 8);
}

TEST_F(SetupText, StreamReadErrors) {
    // A stream opened for writing cannot be read, so the first read fails with EBADF.
    std::FILE* f = std::fopen("/dev/null", "w");  // reading it fails
    ASSERT_NE(f, nullptr);
    probe_record p = probe::defaults();
    const status_code s = probe_lim("probe_record", &p, LIM_READ, f);
    EXPECT_TRUE(is_errno_status(s, EBADF)) << std::hex << s;
    EXPECT_EQ(argument_text(s), "setup_limits()");
    // The same failing stream gives a different status here: the checked read reports that it got
    // no input, whereas LIM_READ passes on the system error.
    EXPECT_EQ(probe_lim("probe_record", &p, LIM_READ_CHECKED, f), LIM_NULL_INPUT);
    std::fclose(f);
}

// ---- check and clamp ---------------------------------------------------------------

TEST_F(SetupText, CheckReportsAndClampRepairs) {
    // Two values out of range and a NaN, which no comparison with a bound can place outside. Both
    // faults appear in the report, but the status has room for one name, and the later one in the
    // table stays.
    r.lflag = 5;
    r.imonth = 40;
    r.f64 = std::nan("");
    status_code s = 0;
    std::string report = probe::report_text(&r, LIM_CHECK, &s);
    EXPECT_EQ(s & 0xFF07FF, LIM_OUT_OF_RANGE);
    EXPECT_EQ(argument_text(s), "probe_record.imonth") << "the last failure";
    EXPECT_EQ(report,
              "probe_record.lflag = 5  (range 0 to 1)\n"
              "probe_record.imonth = 40  (range 1 to 12)\n");
    EXPECT_EQ(r.imonth, 40) << "checking changes nothing";

    report = probe::report_text(&r, LIM_CLAMP, &s);
    // The clamp returns STATUS_OK although it changed two elements. The report is the place where
    // a caller learns of the repair.
    EXPECT_EQ(s, STATUS_OK);
    EXPECT_EQ(report,
              "probe_record.lflag changed from 5 to 1\n"
              "probe_record.imonth changed from 40 to 1\n");
    EXPECT_EQ(r.lflag, 1);
    // An out-of-range number goes back to its default and not to the nearest bound: 40 becomes 1,
    // not 12. The switch is treated differently, and 5 becomes 1 because any nonzero value means
    // on.
    EXPECT_EQ(r.imonth, 1);
    EXPECT_TRUE(std::isnan(r.f64)) << "NaN is inside the range for the clamp as for the check";
    EXPECT_EQ(probe::report_text(&r, LIM_CHECK, &s), "");
    EXPECT_EQ(s, STATUS_OK);

    // Without a stream only the status tells.
    r.u16 = 50000;
    EXPECT_EQ(probe_lim("probe_record", &r, LIM_CHECK, nullptr) & 0xFF07FF, LIM_OUT_OF_RANGE);
    EXPECT_EQ(probe_lim("probe_record", &r, LIM_CLAMP, nullptr), STATUS_OK);
    // Again the default is restored. It is neither of the bounds, since other tests here read both
    // 1 and 40049 into u16 with range checking.
    EXPECT_EQ(r.u16, 17294);
}

TEST_F(SetupText, CountedArraysVisitTheirUsedEntries) {
    struct row {
        std::int32_t count;
        int written;  // fUsed lines under opcode 6
    };
    // The count comes from the record and may be anything, so it is limited to 0 to 8 before use:
    // -3 visits nothing and 20 visits the eight entries that exist.
    const row rows[] = {{2, 2}, {0, 0}, {-3, 0}, {8, 8}, {20, 8}};
    for (const auto& row : rows) {
        probe_record p = probe::defaults();
        p.iUsed = row.count;
        int lines = 0;
        // The comparison yields 0 or 1, so the sum is the number of lines that name an fUsed
        // entry.
        for (const auto& l : lines_of(write_text(&p, LIM_WRITE))) lines += l.find(".fUsed[") != std::string::npos;
        EXPECT_EQ(lines, row.written) << row.count;
        lines = 0;
        for (const auto& l : lines_of(write_text(&p, LIM_WRITE_COMPARE)))
            lines += l.find(".fUsed[") != std::string::npos;
        EXPECT_EQ(lines, 8) << "opcode 7 writes every entry";
    }
    // An unused entry out of range is neither reported nor repaired.
    r.iUsed = 2;
    r.fUsed[1] = 50;
    r.fUsed[5] = 50;
    status_code s = 0;
    EXPECT_EQ(probe::report_text(&r, LIM_CHECK, &s), "probe_record.fUsed[1] = 50  (range 0 to 10)\n");
    probe::report_text(&r, LIM_CLAMP, &s);
    // 1.5 is the default of this entry; its upper bound would be 10. Entry 5 lies beyond the count
    // of 2 and keeps its 50.
    EXPECT_EQ(r.fUsed[1], 1.5f);
    EXPECT_EQ(r.fUsed[5], 50.0f);
    // Reading visits every entry whatever the count.
    ASSERT_EQ(read_text("probe_record.fUsed[6] = 2\n", &r), STATUS_OK);
    EXPECT_EQ(r.fUsed[6], 2.0f);
}

TEST_F(SetupText, StringCheckCutsAtTheFirstUnprintableByte) {
    // The literal is split because a hex escape takes as many hex digits as follow, and c and d
    // are such digits. With the implicit terminator the two parts make exactly the ten bytes
    // copied.
    std::memcpy(r.sNames[1], "ab\x01" "cd\0\0\0\0", 10);
    status_code s = 0;
    EXPECT_EQ(probe::report_text(&r, LIM_CHECK, &s), "probe_record.sNames[1] = 'ab'...\n");
    EXPECT_EQ(s, STATUS_OK) << "strings change no status";
    EXPECT_EQ(r.sNames[1][3], 'c');
    EXPECT_EQ(probe::report_text(&r, LIM_CLAMP, &s), "probe_record.sNames[1] = 'ab'...\n");
    // The clamp clears everything from the first unprintable byte to the end of the array, so the
    // printable "cd" behind it goes too. The check before it left those bytes in place.
    EXPECT_EQ(std::memcmp(r.sNames[1], "ab\0\0\0\0\0\0\0\0", 10), 0);
    // A full array with no terminator is scanned to its size only.
    std::memcpy(r.sVersion, "ABCDEFGH", 8);
    EXPECT_EQ(probe::report_text(&r, LIM_CHECK, &s), "");
}

// ---- the numeric locale ----------------------------------------------------------------

// Numbers are written and read in the "C" form whatever the process's
// numeric locale, and that locale is left as it was.
TEST_F(SetupText, ADecimalCommaLocaleDoesNotLeakIntoTheText) {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/nalo_locale_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    {
        // The inner block closes the stream, which puts the source file on disk before localedef
        // is started to read it.
        std::ofstream src(d + "/comma.src");
        src << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    }
    // The result of the command is ignored on purpose: localedef may be missing or give warnings,
    // and whether a usable locale came out is decided by setlocale below.
    const std::string cmd = "localedef -c -i " + d + "/comma.src -f UTF-8 " + d + "/comma.UTF-8 >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    // LOCPATH tells the C library where to look for compiled locales, so it must be set before
    // setlocale is called with the new name.
    setenv("LOCPATH", d.c_str(), 1);
    const bool have = setlocale(LC_NUMERIC, "comma.UTF-8") != nullptr;
    const std::string cleanup = "rm -rf " + d;
    if (!have) {
        unsetenv("LOCPATH");
        (void)std::system(cleanup.c_str());
        GTEST_SKIP() << "no locale with a decimal comma could be made";
    }
    // Without this check the test could pass for the wrong reason, if the locale loaded but printf
    // still wrote a point.
    char probe_text[16];
    std::snprintf(probe_text, sizeof probe_text, "%.1f", 1.5);
    EXPECT_STREQ(probe_text, "1,5") << "the locale is in force";

    r.f64 = 2.5;
    r.imonth = 40;
    const std::string text = write_text(&r);
    EXPECT_EQ(value_of(text, "probe_record.f32"), "0.349999994");
    EXPECT_EQ(value_of(text, "probe_record.f64"), "2.5");
    probe_record back = probe::defaults();
    ASSERT_EQ(read_text("probe_record.f64 = 2.75\nprobe_record.f32 = 1,5\n", &back), STATUS_OK);
    EXPECT_EQ(back.f64, 2.75);
    EXPECT_EQ(back.f32, 1.0f) << "a comma ends the number";
    status_code s = 0;
    // The report goes through its own formatting, so it is checked as well: both the value 150.5
    // and the range must come out with a point while the comma locale is in force.
    r.f32 = 150.5f;
    EXPECT_EQ(probe::report_text(&r, LIM_CHECK, &s),
              "probe_record.imonth = 40  (range 1 to 12)\nprobe_record.f32 = 150.5  (range -200 to 100)\n");
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "comma.UTF-8");

    // The numeric locale and the environment belong to the whole process, so both are put back for
    // the tests that run afterwards.
    setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    (void)std::system(cleanup.c_str());
}

// ---- the element routines on their own ------------------------------------------------

TEST(ElementRoutines, NumberReadGivesAStorableValue) {
    // Takes the steps apart that the field function otherwise joins: setup_limits fills the table
    // from a stream, lim_find_line looks up a name in it, and lim_number_read turns the line into
    // a value. The stream is closed before any lookup, so the table must not depend on it.
    char text[] = "x = 1e40\n";
    lim_line_table t;
    std::FILE* f = fmemopen(text, std::strlen(text), "r");
    ASSERT_EQ(setup_limits(&t, f, LIM_READ), STATUS_OK);
    std::fclose(f);
    ASSERT_EQ(t.count, 1);
    const lim_line* line = lim_find_line(&t, "x");
    ASSERT_NE(line, nullptr);
    // The line counts as used once it has been looked up.
    EXPECT_EQ(line->used, 1);
    status_code s = STATUS_OK;
    struct row {
        lim_kind kind;
        double expected;
    };
    // The function returns a double, which must still fit the element after conversion. 2^63 - 1
    // would round up to 2^63, one too many for i64, so the limit is the next double below: 2^63 -
    // 1024, and for u64 2^64 - 2048. A double element takes 1e40 as it is.
    const row rows[] = {
        {lim_kind::i8, 127},
        {lim_kind::u16, 65535},
        {lim_kind::u32, 4294967295.0},
        {lim_kind::i64, std::nextafter(0x1p63, 0)},
        {lim_kind::u64, std::nextafter(0x1p64, 0)},
        {lim_kind::f32, FLT_MAX},
        {lim_kind::f64, 1e40},
    };
    for (const auto& row : rows)
        EXPECT_EQ(lim_number_read("x", line, &s, LIM_READ, 0, 5, -1e50, 1e50, row.kind), row.expected);
    EXPECT_EQ(s, STATUS_OK);
    // The sixth argument, 5, is what comes back when nothing may be stored, whether the value lies
    // outside 0 to 10 as here or there is no line at all as in the null case below.
    EXPECT_EQ(lim_number_read("x", line, &s, LIM_READ_CHECKED, 0, 5, 0, 10, lim_kind::i32), 5.0);
    EXPECT_EQ(s & 0xFF07FF, LIM_OUT_OF_RANGE);
    EXPECT_EQ(lim_number_read("x", nullptr, &s, LIM_READ, 0, 5, 0, 10, lim_kind::i32), 5.0);
    EXPECT_EQ(lim_find_line(&t, "y"), nullptr);
    EXPECT_TRUE(lim_lines_under(&t, "x") == false);
}

TEST(ElementRoutines, LinesUnderAPrefix) {
    char text[] = "a.b[1].c = 1\na.bb.c = 2\nz = 3\n";
    lim_line_table t;
    std::FILE* f = fmemopen(text, std::strlen(text), "r");
    ASSERT_EQ(setup_limits(&t, f, LIM_READ), STATUS_OK);
    std::fclose(f);
    struct row {
        const char* prefix;
        bool under;
    };
    // A prefix matches when a point follows it directly in some name. "a.b" fails since [1] or
    // another b comes next, "a.b[2]" since the index differs, and "z" and "a.bb.c" since they are
    // complete names with nothing beneath them.
    const row rows[] = {{"a", true},      {"a.b[1]", true}, {"a.b", false}, {"a.b[2]", false},
                        {"a.bb", true},   {"z", false},     {"", false},    {"a.bb.c", false}};
    for (const auto& row : rows) EXPECT_EQ(lim_lines_under(&t, row.prefix), row.under) << row.prefix;
}

TEST(ElementRoutines, ClampOfASwitchAndOfARange) {
    // The last three arguments are lower bound, upper bound and default. For the range 0 to 1 the
    // 5 becomes 1 even though the default is 0; for 1 to 12 the 40 becomes the default 1.
    EXPECT_EQ(lim_number_clamp("s", nullptr, 5, 0, 1, 0), 1.0);
    EXPECT_EQ(lim_number_clamp("m", nullptr, 40, 1, 12, 1), 1.0);
    EXPECT_EQ(lim_number_clamp("m", nullptr, 7, 1, 12, 1), 7.0);
    EXPECT_TRUE(std::isnan(lim_number_clamp("m", nullptr, std::nan(""), 1, 12, 1)));
    status_code s = STATUS_OK;
    // NaN leaves the status untouched, in line with the clamp above returning it unchanged. If the
    // two disagreed, a record could fail the check again right after being repaired.
    lim_range_check("m", nullptr, &s, std::nan(""), 1, 12);
    EXPECT_EQ(s, STATUS_OK);
    lim_range_check("m", nullptr, &s, 0.5, 1, 12);
    EXPECT_EQ(s & 0xFF07FF, LIM_OUT_OF_RANGE);
}

TEST(ElementRoutines, VisitCounts) {
    struct row {
        lim_opcode op;
        long long count;
        int expected;
    };
    // Check, clamp and LIM_WRITE follow the count, limited to 0 to 8, so -1 gives 0 and 99 gives
    // 8. Reading, LIM_WRITE_COMPARE and the opcodes that set defaults or minimums visit all eight
    // whatever the count, even at -5.
    const row rows[] = {{LIM_CHECK, 3, 3},   {LIM_CLAMP, 0, 0},    {LIM_WRITE, -1, 0},  {LIM_WRITE, 99, 8},
                        {LIM_WRITE_COMPARE, 1, 8}, {LIM_READ, 0, 8}, {LIM_DEFAULT, -5, 8}, {LIM_MINIMUM, 2, 8}};
    for (const auto& row : rows) EXPECT_EQ(lim_visit_count(row.op, row.count, 8), row.expected);
}

}  // namespace
