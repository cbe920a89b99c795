// The antenna setup and "setup_ant.conf": defaults, the text the suite
// writes, round trips at every element's minimum, maximum and default, a
// file written by hand, and the loader's and saver's failures.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/config/config_dir.h"
#include "tests/support/text_helpers.h"
#include "config/ant_setup.h"
#include "config/config_lib.h"
#include "config/setup_files.h"

namespace {

using nalo_test::argument_text;
using nalo_test::read_whole;
using nalo_test::write_whole;

// Copies at most N characters, so a text of N or more fills the field and leaves no terminator, a
// case the round trip needs.
template <std::size_t N>
void set_text(char (&field)[N], const char* text) {
    // Zeroing first keeps the bytes after the text equal to what a reader leaves, which the
    // whole-record memcmp depends on.
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// A record as a reader leaves it after opcode op: zero, defaults, then op.
ant_manual_setup record_at(lim_opcode op) {
    ant_manual_setup r;
    // The opcodes set elements only. Bytes no element covers must start at zero, or two equal
    // records would differ in memcmp.
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(setup_lim("ant_manual_setup", &r, LIM_DEFAULT, nullptr), STATUS_OK);
    // The defaults always come first because minimum and maximum do not touch texts, which would
    // otherwise stay empty, the version included.
    if (op != LIM_DEFAULT) {
        EXPECT_EQ(setup_lim("ant_manual_setup", &r, op, nullptr), STATUS_OK);
    }
    return r;
}

// Every qmt member of the record, for checks over all 29 of them.
template <class F>
void each_bit(ant_manual_setup& r, F f) {
    // Pointers let f read or change the members of r itself. The list is kept by hand, so a switch
    // member added to the record is not visited until it is entered here.
    qmt_bit_def* bits[] = {&r.cont_servo_power, &r.cont_tr_power, &r.cont_radiate, &r.cont_reset,
                           &r.cont_noise,       &r.cont_siggen,   &r.cont_sigcw,   &r.cont_pwbw,
                           &r.cont_pw_unset,    &r.cont_polar,    &r.cont_nst};
    for (qmt_bit_def* b : bits) f(*b);
}

// Two spellings of one path are needed: file() opens the file, while loader_path() is compared
// with the argument of a status and must match the loader's text character for character. The
// doubled slash makes no difference to the file system.
class AntSetup : public nalo_test::ConfigDirTest {
protected:
    std::string file() const { return dir + "/" + ANT_SETUP_FILE; }
    // The path the loader builds from NALO_CONFIG (its "/" doubled).
    std::string loader_path() const { return dir + "//" + ANT_SETUP_FILE; }
};

TEST_F(AntSetup, EmptyFileGivesTheDefaultsAndZeroReservedBytes) {
    write_whole(file(), "");
    ant_manual_setup r;
    // A non-zero fill exposes each byte the reader fails to set; with a zeroed record the
    // reserved-byte checks below would pass by themselves.
    std::memset(&r, 0xAB, sizeof r);
    ASSERT_EQ(ant_setup_read(&r), STATUS_OK);
    EXPECT_STREQ(r.sVersion, "9.0");
    EXPECT_EQ(r.lAntAvailable, 1);
    EXPECT_EQ(r.iAntExportPortNum, 30745u);
    EXPECT_STREQ(r.sAntExportHost, ANT_EXPORT_HOST_DEFAULT);
    // The angle is a 16-bit fraction of a circle, 65536 / 360 = 182.04 counts to a degree: -5 *
    // 182.04 = -910.2 and 95 * 182.04 = 17294.2, with the fraction dropped.
    EXPECT_EQ(r.ielmin, -910);   // -5 degrees
    EXPECT_EQ(r.ielmax, 17294);  // 95 degrees
    EXPECT_FLOAT_EQ(r.fazvelmax, 36.0f);
    EXPECT_EQ(r.ipri_antrcv, -15);
    EXPECT_EQ(r.iBaudRate1, 9600);
    EXPECT_EQ(r.iBaudRate2, 9600);
    EXPECT_STREQ(r.sNetInterface1, "eth0");
    EXPECT_STREQ(r.schannel1, "");
    EXPECT_EQ(r.lTimePacketUtc, 1);
    each_bit(r, [](const qmt_bit_def& b) {
        EXPECT_EQ(b.lenabled, 0);
        EXPECT_EQ(b.lhigh, 1);
        EXPECT_EQ(b.linitial_high, 0);
    });
    // This member is not in each_bit's list and has lCritical among its switches, so it is checked
    // by itself.
    EXPECT_EQ(r.status_calib_el.lhigh, 1);
    EXPECT_EQ(r.status_calib_el.lCritical, 0);

    // Bytes no element covers hold zero after loading.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    // These are fixed byte offsets into the record, so a change of its layout means working them
    // out again.
    for (std::size_t at : {18, 19, 20, 21, 22, 23, 70, 71, 77, 82, 83, 539, 583, 651, 803})
        EXPECT_EQ(bytes[at], 0) << "byte " << at;
    // So do the bytes past a text's terminator.
    EXPECT_EQ(std::string(r.sNetInterface1, sizeof r.sNetInterface1), std::string("eth0") + std::string(12, '\0'));
}

TEST_F(AntSetup, DefaultTextStartsAsTheSuiteWritesIt) {
    const ant_manual_setup r = record_at(LIM_DEFAULT);
    ASSERT_EQ(ant_setup_write(&r), STATUS_OK);
    const std::string text = read_whole(file());
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with these lines.
    EXPECT_EQ(text.rfind("ant_manual_setup.sVersion = \"9.0\"\n"
                         "ant_manual_setup.lAntAvailable = 1\n"
                         "ant_manual_setup.iInterfaceType = 0\n"
                         "ant_manual_setup.lControllingHost = 1\n",
                         0),
              0u)
        << text.substr(0, 200);
    // One string over several lines checks the order as well as the values: a member's three
    // switches stay together and the next member follows at once.
    EXPECT_NE(text.find("ant_manual_setup.iInuSource = 0\n"
                        "ant_manual_setup.cont_servo_power.lenabled = 0\n"
                        "ant_manual_setup.cont_servo_power.lhigh = 1\n"
                        "ant_manual_setup.cont_servo_power.linitial_high = 0\n"
                        "ant_manual_setup.cont_tr_power.lenabled = 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("ant_manual_setup.iplatform_offset[2] = 0\n"), std::string::npos);
    EXPECT_NE(text.find("ant_manual_setup.sreport_mode[7] = \"\"\n"), std::string::npos);
    EXPECT_NE(text.find("ant_manual_setup.status_calib_el.lCritical = 0\n"), std::string::npos);
    // A float with a whole value is written without a decimal point.
    EXPECT_NE(text.find("ant_manual_setup.fazvelmax = 36\n"), std::string::npos);
    EXPECT_EQ(text.find("reserved"), std::string::npos);
    const std::string last = "ant_manual_setup.sCustomRayHeader = \"\"\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << "the last element closes the text";
}

TEST_F(AntSetup, FileRoundTripsAtMinimumMaximumAndDefault) {
    for (lim_opcode op : {LIM_MINIMUM, LIM_MAXIMUM, LIM_DEFAULT}) {
        SCOPED_TRACE(op);
        ant_manual_setup r = record_at(op);
        if (op != LIM_DEFAULT) {
            // Minimum and maximum leave texts alone: give them values that
            // fill their arrays and need escapes.
            set_text(r.sAntExportHost, "export-host.\"quoted\"\\with\tescapes.example.net");
            set_text(r.schannel1, std::string(160, 'c').c_str());
            set_text(r.sNetInterface1, "enp3s0f1");
            set_text(r.sreport_mode[7], "0123456789abcdef");
            set_text(r.sreport_sites[0], "ABC");
            set_text(r.sCustomRayHeader, "ray");
        }
        // The null stream means no report is wanted; the status alone tells that a value equal to
        // a bound still counts as in range.
        EXPECT_EQ(setup_lim("ant_manual_setup", &r, LIM_CHECK, nullptr), STATUS_OK) << "every element in range";
        ASSERT_EQ(ant_setup_write(&r), STATUS_OK);
        ant_manual_setup back;
        // The fill differs from zero so that a byte the reader leaves alone makes the comparison
        // below fail.
        std::memset(&back, 0x5A, sizeof back);
        ASSERT_EQ(ant_setup_read(&back), STATUS_OK);
        // The saver stamps the version, yet whole records can be compared, because record_at
        // already gave sVersion the same \"9.0\" by default.
        EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
    }
    // The extremes that a narrow text form would lose.
    const ant_manual_setup mx = record_at(LIM_MAXIMUM);
    // This needs all 32 unsigned bits, and the 40049 below exceeds 32767, the limit of a signed
    // 16-bit number. Neither would survive a narrower conversion on the way through the text.
    EXPECT_EQ(mx.ilat, 4294967295u);
    EXPECT_EQ(mx.ielmax, 40049);
    EXPECT_EQ(record_at(LIM_MINIMUM).ielmin, -7281);
}

TEST_F(AntSetup, WriteStampsTheVersionOnACopy) {
    ant_manual_setup r = record_at(LIM_DEFAULT);
    // Eight characters fill the array exactly, so code that looks for a terminator in the caller's
    // version would run into the next member.
    std::memcpy(r.sVersion, "8.1.4xyz", 8);  // no terminator
    r.iBaudRate2 = 19200;
    const ant_manual_setup before = r;
    ASSERT_EQ(ant_setup_write(&r), STATUS_OK);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "the caller's record is not changed";
    const std::string text = read_whole(file());
    EXPECT_EQ(text.rfind("ant_manual_setup.sVersion = \"9.0\"\n", 0), 0u);
    ant_manual_setup back;
    ASSERT_EQ(ant_setup_read(&back), STATUS_OK);
    // The explicit length 8 is needed on both sides: built from a plain pointer, each string would
    // stop at the first zero and old characters such as \"xyz\" would go unnoticed.
    EXPECT_EQ(std::string(back.sVersion, 8), std::string("9.0\0\0\0\0\0", 8));
    EXPECT_EQ(back.iBaudRate2, 19200);
}

TEST_F(AntSetup, HandWrittenFileWithCommentsAndUnknownNames) {
    // A line counts only if its name starts in the first column. Unknown elements and other
    // structures are skipped without an error, and the equals sign may lack spaces or be missing
    // altogether, as in the fazvelmax line.
    write_whole(file(),
                "# antenna setup of the test site\n"
                "\n"
                "   ant_manual_setup.lAntAvailable = 0   (indented: ignored)\n"
                "ant_manual_setup.ielmin = -1820\n"
                "ant_manual_setup.sNoSuchElement = 3\n"
                "other_setup.ielmin = 5\n"
                "ant_manual_setup.sreport_mode[3] = \"PPI \\\"full\\\"\"\n"
                "ant_manual_setup.cont_radiate.lenabled = 1\n"
                "ant_manual_setup.status_calib_el.lCritical=1\n"
                "ant_manual_setup.fazvelmax 24.5\n"
                "ant_manual_setup.iplatform_offset[1] = -250\n"
                "#ant_manual_setup.iBaudRate1 = 300\n");
    ant_manual_setup r;
    ASSERT_EQ(ant_setup_read(&r), STATUS_OK);
    // Still the default 1, because the indented line that sets 0 was passed over.
    EXPECT_EQ(r.lAntAvailable, 1);
    EXPECT_EQ(r.ielmin, -1820);
    EXPECT_STREQ(r.sreport_mode[3], "PPI \"full\"");
    EXPECT_EQ(r.cont_radiate.lenabled, 1);
    EXPECT_EQ(r.cont_radiate.lhigh, 1) << "the member's other switches keep their defaults";
    EXPECT_EQ(r.cont_reset.lenabled, 0);
    EXPECT_EQ(r.status_calib_el.lCritical, 1);
    EXPECT_FLOAT_EQ(r.fazvelmax, 24.5f);
    EXPECT_EQ(r.iplatform_offset[0], 0);
    EXPECT_EQ(r.iplatform_offset[1], -250);
    EXPECT_EQ(r.iBaudRate1, 9600);
    EXPECT_STREQ(r.sNetInterface1, "eth0");

    // A bad number is reported with the path; the rest of the file is read.
    write_whole(file(), "ant_manual_setup.ignd_hgt = high\nant_manual_setup.irad_hgt = 35\n");
    const status_code s = ant_setup_read(&r);
    // The mask drops bits 11 to 15 and those above bit 23, leaving the code to compare. The
    // argument that goes with the status is checked separately through argument_text.
    EXPECT_EQ(s & 0xFF07FF, LIM_BAD_INPUT);
    EXPECT_EQ(argument_text(s), loader_path());
    // The refused element keeps its default, while irad_hgt on the following line is still read.
    EXPECT_EQ(r.ignd_hgt, 0);
    EXPECT_EQ(r.irad_hgt, 35);
}

TEST_F(AntSetup, FailuresLeaveTheDefaults) {
    ant_manual_setup r;

    // No file.
    std::memset(&r, 0x11, sizeof r);
    status_code s = ant_setup_read(&r);
    EXPECT_TRUE(is_errno_status(s, ENOENT)) << std::hex << s;
    EXPECT_EQ(argument_text(s), loader_path());
    EXPECT_EQ(r.iAntExportPortNum, 30745u);
    // The reserved byte was 0x11 before the call, so even a read that finds no file clears the
    // whole record before setting the defaults.
    EXPECT_EQ(r.reserved803, 0);

    // No NALO_CONFIG: nothing to read, nothing written.
    unsetenv("NALO_CONFIG");
    // Filled again so that the values checked next must come from this call and not from the one
    // before.
    std::memset(&r, 0x11, sizeof r);
    s = ant_setup_read(&r);
    EXPECT_EQ(s & 0xFF07FF, SETUP_ENV_UNDEFINED);
    EXPECT_EQ(argument_text(s), "NALO_CONFIG");
    EXPECT_EQ(r.iBaudRate1, 9600);
    EXPECT_EQ(ant_setup_write(&r) & 0xFF07FF, SETUP_ENV_UNDEFINED);

    // A directory that cannot take the file: the old file, if any, stays.
    const std::string missing_dir = dir + "/gone";
    // The value ends in a slash and the path builder adds another, which is why the expected
    // argument has two. The directory is never created, so opening the file fails with ENOENT.
    setenv("NALO_CONFIG", (missing_dir + "/").c_str(), 1);
    s = ant_setup_write(&r);
    EXPECT_TRUE(is_errno_status(s, ENOENT)) << std::hex << s;
    EXPECT_EQ(argument_text(s), missing_dir + "//" + ANT_SETUP_FILE);
}

}  // namespace
