// The signal generator's calibration file: fixture files of every line
// form, no file, the variable unset, empty and over-long, and the same
// fixture read under a locale with a decimal comma.
#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/siggen_cal.h"
#include "tests/config/config_dir.h"
#include "tests/support/comma_locale.h"
#include "tests/support/text_helpers.h"

namespace {

using nalo_test::write_whole;

class SiggenCal : public nalo_test::ConfigDirTest {
protected:
    void write(const std::string& text) { write_whole(dir + "/" + SIGGEN_CAL_FILE, text); }

    siggen_cal_table read() {
        siggen_cal_table t;
        std::memset(&t, 0x6C, sizeof t);
        EXPECT_EQ(siggen_cal_read(&t), STATUS_OK);
        return t;
    }
};

bool identity_except(const siggen_cal_table& t, std::initializer_list<int> entries) {
    for (int k = 0; k < SIGGEN_CAL_ENTRIES; ++k) {
        if (std::find(entries.begin(), entries.end(), k) != entries.end()) continue;
        if (t.fvalues[k] != static_cast<float>(static_cast<long long>(t.itop) - k)) return false;
    }
    return true;
}

// Comments, the date, the identification, pairs inside and outside the
// table, a repeat, junk and an over-long comment whose tail looks like a
// pair.
const char* const k_fixture =
    "# calibration of the test generator\n"
    "Date: 14:05:30 3 MAR 2024\n"
    "ID: Generator 7 \t(bench)\r\n"
    "0 1.5\n"
    "-3\t-2.75  extra words\n"
    "-1\n"                           // no value
    "x 4\n"                          // no level
    "-2 abc\n"                       // no value
    "-4.5 3\n"                       // the level is no integer
    "1 0.25\n"                       // above the top level
    "-127 -126.5\n"
    "-128 -1\n"                      // past the table
    "-5 -4.5\n"
    "-5 -4.25\n"                     // a repeat overwrites
    "# a comment longer than a line may be, so that its tail lies well past column eighty: -6 123\n"
    "-7 1e3\n";

void expect_fixture(const siggen_cal_table& t) {
    EXPECT_EQ(t.itop, 0);
    EXPECT_STREQ(t.sid, "Generator 7 \t(bench)");
    EXPECT_EQ(t.date.isec, 14u * 3600 + 5 * 60 + 30);
    EXPECT_EQ(t.date.iday, 3);
    EXPECT_EQ(t.date.imon, 3);
    EXPECT_EQ(t.date.iyear, 2024);
    const struct {
        std::int32_t level;
        float value;
    } cases[] = {{0, 1.5f},        {-3, -2.75f}, {-1, -1.0f},    {-2, -2.0f},  {-4, -4.0f},
                 {-5, -4.25f},     {-6, -6.0f},  {-7, 1000.0f},  {-127, -126.5f},
                 {-128, -128.0f},  {1, 1.0f},    {5, 5.0f},      {INT32_MIN, static_cast<float>(INT32_MIN)},
                 {INT32_MAX, static_cast<float>(INT32_MAX)}};
    for (const auto& c : cases) EXPECT_EQ(siggen_cal_value(&t, c.level), c.value) << c.level;
    EXPECT_TRUE(identity_except(t, {0, 3, 5, 7, 127}));
}

TEST_F(SiggenCal, FixtureFile) {
    write(k_fixture);
    expect_fixture(read());
}

TEST_F(SiggenCal, FixtureUnderADecimalCommaLocale) {
    write(k_fixture);
    nalo_test::CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "no locale with a decimal comma could be made";
    expect_fixture(read());
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), nalo_test::CommaLocale::name()) << "the locale stays as it was";
}

TEST_F(SiggenCal, TheFirstPairSetsTheTopLevel) {
    write("-10 -9.5\n0 0.2\n-137 5\n-11 -10.5\n");
    const siggen_cal_table t = read();
    EXPECT_EQ(t.itop, -10);
    EXPECT_STREQ(t.sid, "No ID in file");
    EXPECT_EQ(t.date.iyear, 0);
    EXPECT_EQ(siggen_cal_value(&t, -10), -9.5f);
    EXPECT_EQ(siggen_cal_value(&t, 0), 0.0f) << "above the top level: skipped";
    EXPECT_EQ(siggen_cal_value(&t, -137), 5.0f);
    EXPECT_EQ(siggen_cal_value(&t, -11), -10.5f);
    EXPECT_EQ(siggen_cal_value(&t, -12), -12.0f);
    EXPECT_EQ(siggen_cal_value(&t, -138), -138.0f);
}

TEST_F(SiggenCal, ExtremeLevelsAndOddLines) {
    struct kase {
        const char* text;
        std::int32_t top;
        const char* id;
    };
    const kase cases[] = {
        // Levels beyond the i32 range are skipped, the first valid pair counts.
        {"2147483648 1\n-2147483649 1\n2147483647 7.5\n-2147483648 3\n", INT32_MAX, "No ID in file"},
        {"-2147483648 -1.5\n2147483647 2\n", INT32_MIN, "No ID in file"},
        // An empty identification; a later ID line replaces an earlier one.
        {"ID: first\nID: \n", 0, ""},
        // The identification is cut to 39 characters; the rest of an
        // over-long line is no pair of its own.
        {"ID: 0123456789012345678901234567890123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -2 5\n", 0,
         "012345678901234567890123456789012345678"},
        // Junk, blank lines and a missing last newline.
        {"\n   \n\x01\x02 junk\nDate:\nDate: never\n12", 0, "No ID in file"},
    };
    for (const kase& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        const siggen_cal_table t = read();
        EXPECT_EQ(t.itop, c.top);
        EXPECT_STREQ(t.sid, c.id);
        EXPECT_EQ(t.date.iyear, 0);
        EXPECT_EQ(t.date.isec, 0u);
    }
    write("2147483647 7.5\n-2147483648 3\n2147483520 1\n");
    const siggen_cal_table t = read();
    EXPECT_EQ(siggen_cal_value(&t, INT32_MAX), 7.5f);
    EXPECT_EQ(siggen_cal_value(&t, INT32_MIN), static_cast<float>(INT32_MIN));
    EXPECT_EQ(siggen_cal_value(&t, 2147483520), 1.0f);
    EXPECT_EQ(siggen_cal_value(&t, 2147483519), 2147483519.0f);
}

TEST_F(SiggenCal, NoFileAndTheVariable) {
    siggen_cal_table t = read();
    EXPECT_STREQ(t.sid, "No siggen file");
    EXPECT_EQ(t.itop, 0);
    EXPECT_EQ(siggen_cal_value(&t, -35), -35.0f);
    EXPECT_EQ(siggen_cal_value(&t, 0), 0.0f);
    EXPECT_EQ(t.fvalues[127], -127.0f);

    write("0 9\n");
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            setenv("NALO_CONFIG", value, 1);
        else
            unsetenv("NALO_CONFIG");
        std::memset(&t, 0x6C, sizeof t);
        EXPECT_EQ(siggen_cal_read(&t), SIGGEN_ENV_MISSING);
        EXPECT_STREQ(t.sid, "No siggen file");
        EXPECT_EQ(siggen_cal_value(&t, 0), 0.0f);
    }

    // One character past the field: refused, never cut to a directory
    // that may exist.
    std::string longer = dir + "/";
    while (longer.size() <= SIGGEN_CONFIG_MAX) longer.insert(longer.size() - 1, "/");
    ASSERT_EQ(longer.size(), SIGGEN_CONFIG_MAX + 1);
    setenv("NALO_CONFIG", longer.c_str(), 1);
    std::memset(&t, 0x6C, sizeof t);
    EXPECT_TRUE(is_errno_status(siggen_cal_read(&t), ENAMETOOLONG));
    EXPECT_EQ(siggen_cal_value(&t, 0), 0.0f);
    EXPECT_STREQ(t.sid, "No siggen file");
    longer.erase(longer.size() - 2, 1);
    setenv("NALO_CONFIG", longer.c_str(), 1);
    EXPECT_EQ(siggen_cal_read(&t), STATUS_OK);
    EXPECT_EQ(siggen_cal_value(&t, 0), 9.0f) << "140 characters are read";
}

}  // namespace
