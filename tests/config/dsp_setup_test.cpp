// The signal processor's setup and calibration: round trips of
// "setup_dsp.conf" and "zcalib.conf", the old alias names, the counted
// trigger periods, counts and indexes clamped whatever text they come from,
// the calibration reader's stamp (a rewrite within one second is seen),
// empty and unterminated calibration files, and the directory limits.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/config/config_dir.h"
#include "tests/support/text_helpers.h"
#include "config/ant_setup.h"
#include "config/config_lib.h"
#include "config/dsp_setup.h"
#include "config/setup_files.h"

namespace {

using nalo_test::argument_text;
using nalo_test::read_whole;
using nalo_test::write_whole;

template <std::size_t N>
void set_text(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

template <class T>
T record_at(const char* structure, lim_opcode op) {
    T r;
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(setup_lim(structure, &r, LIM_DEFAULT, nullptr), STATUS_OK);
    if (op != LIM_DEFAULT) {
        EXPECT_EQ(setup_lim(structure, &r, op, nullptr), STATUS_OK);
    }
    return r;
}

// The text of a structure under op (6 or 7).
std::string text_of(const char* structure, void* data, lim_opcode op = LIM_WRITE) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    EXPECT_EQ(setup_lim(structure, data, op, f), STATUS_OK);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

// Reads text over the defaults: through a stream (opcode 8, as from
// "setup_dsp.conf") or a buffer (opcode 11, as the processor's "SETU|"
// reply arrives).
status_code read_text(const std::string& text, const char* structure, void* data, lim_opcode op) {
    if (op == LIM_READ_BUFFER) {
        setup_text_buffer b{text.data(), static_cast<std::int32_t>(text.size())};
        return setup_read_buffer(&b, structure, data, setup_lim);
    }
    EXPECT_EQ(setup_lim(structure, data, LIM_DEFAULT, nullptr), STATUS_OK);
    std::string copy = text.empty() ? std::string(" ") : text;  // fmemopen refuses a size of 0
    std::FILE* f = fmemopen(copy.data(), copy.size(), "r");
    const status_code s = setup_lim(structure, data, op, f);
    std::fclose(f);
    return s;
}

template <class F>
void each_pw(dsp_refl_cal& c, F f) {
    for (dsp_cal* cal : {&c.Reference, &c.Stored})
        for (dsp_cal_polar* polar : {&cal->Horiz, &cal->Vert})
            for (dsp_cal_pw& pw : polar->PW) f(pw);
}

class DspSetup : public nalo_test::ConfigDirTest {
protected:
    std::string file(const char* name) const { return dir + "/" + name; }
};

// ---- setup_dsp.conf ------------------------------------------------------------------

TEST_F(DspSetup, SetupFileRoundTripsAtMinimumMaximumAndDefault) {
    for (lim_opcode op : {LIM_MINIMUM, LIM_MAXIMUM, LIM_DEFAULT}) {
        SCOPED_TRACE(op);
        dsp_manual_setup r = record_at<dsp_manual_setup>("dsp_manual_setup", op);
        if (op != LIM_DEFAULT) {
            set_text(r.sdevice, "/dev/dsp0");
            set_text(r.strid, std::string(40, 's').c_str());
            set_text(r.sUserPModeNames[3], "user mode \\ 3");
        }
        EXPECT_EQ(setup_lim("dsp_manual_setup", &r, LIM_CHECK, nullptr), STATUS_OK) << "every element in range";
        ASSERT_EQ(setup_write(DSP_SETUP_FILE, "dsp_manual_setup", &r, setup_lim), STATUS_OK);
        dsp_manual_setup back;
        std::memset(&back, 0, sizeof back);
        ASSERT_EQ(setup_read(DSP_SETUP_FILE, "dsp_manual_setup", &back, setup_lim), STATUS_OK);

        // Periods past a trigger's count are not written, so they come
        // back at their default.
        dsp_manual_setup expected = r;
        for (customTrig& t : expected.customTrig)
            for (int i = std::max(0, t.iNumPeriods); i < CUSTOM_TRIG_PERIODS; ++i) t.iPeriods[i] = 1000000;
        EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
    }
    const dsp_manual_setup mx = record_at<dsp_manual_setup>("dsp_manual_setup", LIM_MAXIMUM);
    EXPECT_EQ(mx.customTrig[3].iNumPeriods, 64);
    EXPECT_EQ(mx.customTrig[3].iPeriods[63], 100000000);
    EXPECT_EQ(mx.iaqclock, 40000000);
}

TEST_F(DspSetup, TextOrderPutsStridAfterTheCalibrationSignal) {
    dsp_manual_setup r = record_at<dsp_manual_setup>("dsp_manual_setup", LIM_DEFAULT);
    const std::string text = text_of("dsp_manual_setup", &r);
    EXPECT_NE(text.find("dsp_manual_setup.iMaxPolarWait = 0\ndsp_manual_setup.lDualReceiver = 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("dsp_manual_setup.iCalSignalType = 0\ndsp_manual_setup.strid = \"\"\n"
                        "dsp_manual_setup.itpower[0] = 50000\n"),
              std::string::npos);
    for (const char* alias : {"itrloss", "irecloss", "itestloss", "lPolSimultaneous", "imask_res"})
        EXPECT_EQ(text.find(alias), std::string::npos) << alias << " is read, never written";
}

TEST_F(DspSetup, OldNamesSetTheElementsTheyStandFor) {
    struct row {
        const char* text;
        std::function<void(const dsp_manual_setup&)> check;
    };
    const row rows[] = {
        {"dsp_manual_setup.itrloss = 3\n",
         [](const dsp_manual_setup& r) {
             EXPECT_EQ(r.Horiz.iXmtLossSingle, 3);
             EXPECT_EQ(r.Horiz.iXmtLossHAndV, 3);
             EXPECT_EQ(r.Vert.iXmtLossSingle, 0);
             EXPECT_EQ(r.Vert.iXmtLossHAndV, 0);
             EXPECT_EQ(r.Horiz.iRcvLoss, 0);
         }},
        // The alias is read after its element, wherever its line stands.
        {"dsp_manual_setup.lPolSimultaneous = 0\ndsp_manual_setup.lDualReceiver = 1\n",
         [](const dsp_manual_setup& r) { EXPECT_EQ(r.lDualReceiver, 0); }},
        {"dsp_manual_setup.Horiz.iRcvLoss = 9\ndsp_manual_setup.irecloss = 7\ndsp_manual_setup.itestloss = -5\n",
         [](const dsp_manual_setup& r) {
             EXPECT_EQ(r.Horiz.iRcvLoss, 7);
             EXPECT_EQ(r.Horiz.iTestLoss, -5);
             EXPECT_EQ(r.Vert.iTestLoss, 0);
         }},
        {"dsp_manual_setup.imask_res = 25000\ndsp_manual_setup.iRangeMaskSpacing[2] = 500\n",
         [](const dsp_manual_setup& r) {
             for (std::int32_t m : r.iRangeMaskSpacing) EXPECT_EQ(m, 25000);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        for (lim_opcode op : {LIM_READ, LIM_READ_CHECKED, LIM_READ_BUFFER}) {
            dsp_manual_setup r;
            EXPECT_EQ(read_text(row.text, "dsp_manual_setup", &r, op), STATUS_OK) << op;
            row.check(r);
        }
    }

    // Opcode 9 tests an alias against its own range.
    dsp_manual_setup r;
    const status_code s = read_text("dsp_manual_setup.itrloss = 200\n", "dsp_manual_setup", &r, LIM_READ_CHECKED);
    EXPECT_EQ(s & 0xFF07FF, LIM_OUT_OF_RANGE);
    EXPECT_EQ(argument_text(s), "dsp_manual_setup.itrloss");
    EXPECT_EQ(r.Horiz.iXmtLossSingle, 0);
}

TEST_F(DspSetup, TriggerPeriodsAreWrittenAsFarAsTheirCount) {
    dsp_manual_setup r = record_at<dsp_manual_setup>("dsp_manual_setup", LIM_DEFAULT);
    r.customTrig[0].iNumPeriods = 2;
    r.customTrig[0].iPeriods[0] = 20000;
    r.customTrig[0].iPeriods[1] = 30000;
    const std::string used = text_of("dsp_manual_setup", &r, LIM_WRITE);
    EXPECT_NE(used.find("dsp_manual_setup.customTrig[0].iNumPeriods = 2\n"
                        "dsp_manual_setup.customTrig[0].iPeriods[0] = 20000\n"
                        "dsp_manual_setup.customTrig[0].iPeriods[1] = 30000\n"
                        "dsp_manual_setup.customTrig[1].iNumPeriods = 0\n"
                        "dsp_manual_setup.customTrig[2].iNumPeriods = 0\n"),
              std::string::npos)
        << used;
    const std::string whole = text_of("dsp_manual_setup", &r, LIM_WRITE_COMPARE);
    EXPECT_NE(whole.find("dsp_manual_setup.customTrig[0].iPeriods[63] = 1000000\n"), std::string::npos);
    EXPECT_NE(whole.find("dsp_manual_setup.customTrig[3].iPeriods[63] = 1000000\n"), std::string::npos);

    // The range check looks at used periods only.
    r.customTrig[0].iPeriods[5] = 1;
    EXPECT_EQ(setup_lim("dsp_manual_setup", &r, LIM_CHECK, nullptr), STATUS_OK);
    r.customTrig[0].iPeriods[1] = 1;
    EXPECT_EQ(setup_lim("dsp_manual_setup", &r, LIM_CHECK, nullptr) & 0xFF07FF, LIM_OUT_OF_RANGE);
}

// Opcodes 8 and 11 store numbers without a range check; counts and indexes
// that others subscript with must still come out inside their ranges,
// whether the text is a file or the processor's reply over the network.
TEST_F(DspSetup, CountsAndIndexesAreClampedWhateverTheText) {
    struct row {
        const char* line;
        long long expected;
        std::function<long long(const dsp_manual_setup&)> get;
    };
    const auto widcnt = [](const dsp_manual_setup& r) { return static_cast<long long>(r.iwidcnt); };
    const auto periods = [](const dsp_manual_setup& r) { return static_cast<long long>(r.customTrig[1].iNumPeriods); };
    const row rows[] = {
        {"dsp_manual_setup.iwidcnt = 9", 4, widcnt},
        {"dsp_manual_setup.iwidcnt = 70000", 4, widcnt},  // beyond i16 too
        {"dsp_manual_setup.iwidcnt = -3", 1, widcnt},
        {"dsp_manual_setup.iwidcnt = 0", 1, widcnt},
        {"dsp_manual_setup.iwidcnt = 3", 3, widcnt},
        {"dsp_manual_setup.customTrig[1].iNumPeriods = 1000", 64, periods},
        {"dsp_manual_setup.customTrig[1].iNumPeriods = 3000000000", 64, periods},
        {"dsp_manual_setup.customTrig[1].iNumPeriods = -5", 0, periods},
        {"dsp_manual_setup.customTrig[1].iNumPeriods = 64", 64, periods},
    };
    for (const auto& row : rows) {
        for (lim_opcode op : {LIM_READ, LIM_READ_BUFFER}) {
            SCOPED_TRACE(std::string(row.line) + " op " + std::to_string(op));
            dsp_manual_setup r;
            EXPECT_EQ(read_text(std::string(row.line) + "\n", "dsp_manual_setup", &r, op), STATUS_OK);
            EXPECT_EQ(row.get(r), row.expected);
        }
    }

    // The trigger alone: its count is bounded when it is read by itself too,
    // and what is then written stays within the array.
    customTrig t;
    ASSERT_EQ(read_text("customTrig.iNumPeriods = 99\ncustomTrig.iPeriods[63] = 20000\n", "customTrig", &t, LIM_READ),
              STATUS_OK);
    EXPECT_EQ(t.iNumPeriods, 64);
    const std::string text = text_of("customTrig", &t);
    EXPECT_NE(text.find("customTrig.iPeriods[63] = 20000\n"), std::string::npos);
    EXPECT_EQ(text.find("iPeriods[64]"), std::string::npos);

    // Elements that index nothing keep what opcode 8 read; the interface
    // and the processor type among them, which the signal-processor
    // library accepts or refuses itself.
    dsp_manual_setup r;
    ASSERT_EQ(read_text("dsp_manual_setup.iwavelength = 99999\n", "dsp_manual_setup", &r, LIM_READ), STATUS_OK);
    EXPECT_EQ(r.iwavelength, 99999);
    for (lim_opcode op : {LIM_READ, LIM_READ_BUFFER}) {
        ASSERT_EQ(read_text("dsp_manual_setup.interface = 5\ndsp_manual_setup.itype = 6\n", "dsp_manual_setup", &r, op),
                  STATUS_OK);
        EXPECT_EQ(r.interface, 5);
        EXPECT_EQ(r.itype, 6);
        ASSERT_EQ(read_text("dsp_manual_setup.interface = 0\ndsp_manual_setup.itype = 200\n", "dsp_manual_setup", &r, op),
                  STATUS_OK);
        EXPECT_EQ(r.interface, 0);
        EXPECT_EQ(r.itype, 200);
    }
    // Their ranges still hold for the check.
    r.itype = 6;
    r.interface = 3;
    EXPECT_EQ(setup_lim("dsp_manual_setup", &r, LIM_CHECK, nullptr) & 0xFF07FF, LIM_OUT_OF_RANGE);
    r.itype = 8;
    EXPECT_EQ(setup_lim("dsp_manual_setup", &r, LIM_CHECK, nullptr), STATUS_OK);
    r.interface = 5;
    EXPECT_EQ(setup_lim("dsp_manual_setup", &r, LIM_CHECK, nullptr) & 0xFF07FF, LIM_OUT_OF_RANGE);
}

// ---- zcalib.conf ----------------------------------------------------------------------

TEST_F(DspSetup, CalibrationFromAnEmptyTextHoldsItsDefaults) {
    dsp_refl_cal c;
    std::memset(&c, 0x77, sizeof c);
    setup_text_buffer b{"", 0};
    ASSERT_EQ(setup_read_buffer(&b, "dsp_refl_cal", &c, setup_lim), STATUS_OK);
    EXPECT_STREQ(c.sVersion, "9.0");
    EXPECT_EQ(c.CurrentSiggenTime.iyear, 2000);
    int entries = 0;
    each_pw(c, [&](const dsp_cal_pw& pw) {
        ++entries;
        EXPECT_FLOAT_EQ(pw.fZCal, -30.0f);
        EXPECT_FLOAT_EQ(pw.fKvxaSlope, 0.35f);
        EXPECT_TRUE(std::isnan(pw.fTransmitPowerW));
        EXPECT_TRUE(std::isnan(pw.fBurstPulsePowerdBm));
        EXPECT_TRUE(std::isnan(pw.fBandWidthMHz));
        EXPECT_TRUE(std::isnan(pw.fRadarConstantdB));
        EXPECT_EQ(pw.time.imon, 1);
    });
    EXPECT_EQ(entries, 16);
    const std::string text = text_of("dsp_refl_cal", &c);
    EXPECT_NE(text.find("dsp_refl_cal.Stored.Vert.PW[3].fTransmitPowerW = NAN\n"), std::string::npos);
    EXPECT_NE(text.find("dsp_refl_cal.Reference.Horiz.PW[0].SiggenTime.iday = 1\n"), std::string::npos);
}

TEST_F(DspSetup, CalibrationFileRoundTripsAtMinimumMaximumAndDefault) {
    for (lim_opcode op : {LIM_MINIMUM, LIM_MAXIMUM, LIM_DEFAULT}) {
        SCOPED_TRACE(op);
        dsp_refl_cal c = record_at<dsp_refl_cal>("dsp_refl_cal", op);
        if (op != LIM_DEFAULT) {
            set_text(c.sCurrentSiggenId, "SG-\"1\"");
            set_text(c.Stored.Vert.PW[3].sSiggenId, std::string(40, 'g').c_str());
        }
        ASSERT_EQ(zcalib_write(&c), STATUS_OK);
        dsp_refl_cal back;
        zcalib_file_time t = ZCALIB_NO_FILE_TIME;
        ASSERT_EQ(zcalib_read(&back, &t), STATUS_OK);
        EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
        EXPECT_NE(t, ZCALIB_NO_FILE_TIME);
    }
    const dsp_refl_cal mx = record_at<dsp_refl_cal>("dsp_refl_cal", LIM_MAXIMUM);
    EXPECT_EQ(mx.Stored.Horiz.PW[2].time.imills, 2023);
    EXPECT_EQ(mx.CurrentSiggenTime.isec, 86401u);
    EXPECT_FLOAT_EQ(mx.Reference.Vert.PW[1].fTransmitPowerW, 10000000.0f);

    // The saver stamps its version on a copy.
    dsp_refl_cal c = record_at<dsp_refl_cal>("dsp_refl_cal", LIM_DEFAULT);
    set_text(c.sVersion, "7.2");
    ASSERT_EQ(zcalib_write(&c), STATUS_OK);
    EXPECT_STREQ(c.sVersion, "7.2");
    EXPECT_EQ(read_whole(file(ZCALIB_FILE)).rfind("dsp_refl_cal.sVersion = \"9.0\"\n", 0), 0u);
}

TEST_F(DspSetup, CalibrationReaderReportsEmptyAndMissingFilesAndReadsALastLineWithoutNewline) {
    dsp_refl_cal c;
    zcalib_file_time t;
    const std::string loader_path = dir + "//" + ZCALIB_FILE;

    // Written by hand: comments and unknown names are passed by.
    write_whole(file(ZCALIB_FILE),
                "# calibrated 2024-05-01\n"
                "dsp_refl_cal.Stored.Horiz.PW[1].fZCal = -27.25\n"
                "dsp_refl_cal.Stored.Horiz.PW[1].fUnknown = 3\n"
                "dsp_refl_cal.sCurrentSiggenId = \"SG 4\"\n");
    ASSERT_EQ(zcalib_read(&c, &t), STATUS_OK);
    EXPECT_FLOAT_EQ(c.Stored.Horiz.PW[1].fZCal, -27.25f);
    EXPECT_FLOAT_EQ(c.Stored.Horiz.PW[0].fZCal, -30.0f);
    EXPECT_STREQ(c.sCurrentSiggenId, "SG 4");
    EXPECT_EQ(t.size, static_cast<std::int64_t>(read_whole(file(ZCALIB_FILE)).size()));

    // Empty: a writer caught half-way, not a calibration at its defaults.
    write_whole(file(ZCALIB_FILE), "");
    status_code s = zcalib_read(&c, &t);
    EXPECT_EQ(s & 0xFF07FF, LIM_NULL_INPUT);
    EXPECT_EQ(argument_text(s), loader_path);
    EXPECT_FLOAT_EQ(c.Stored.Horiz.PW[1].fZCal, -30.0f);
    EXPECT_EQ(t.size, 0);

    // A last line without its newline (edited by hand) is a line: the
    // record is the one the terminated file gives.
    const std::string lines =
        "dsp_refl_cal.Stored.Horiz.PW[0].fZCal = -12.5\n"
        "dsp_refl_cal.sCurrentSiggenId = \"SG 5\"\n"
        "dsp_refl_cal.Stored.Horiz.PW[1].fZCal = -4";
    dsp_refl_cal terminated, unterminated;
    write_whole(file(ZCALIB_FILE), lines + "\n");
    ASSERT_EQ(zcalib_read(&terminated, &t), STATUS_OK);
    write_whole(file(ZCALIB_FILE), lines);
    ASSERT_EQ(zcalib_read(&unterminated, &t), STATUS_OK);
    EXPECT_FLOAT_EQ(unterminated.Stored.Horiz.PW[1].fZCal, -4.0f);
    EXPECT_FLOAT_EQ(unterminated.Stored.Horiz.PW[0].fZCal, -12.5f);
    EXPECT_EQ(std::memcmp(&terminated, &unterminated, sizeof terminated), 0);
    // Ending in a string without its closing quote or newline.
    write_whole(file(ZCALIB_FILE), "dsp_refl_cal.sCurrentSiggenId = \"SG 6");
    ASSERT_EQ(zcalib_read(&c, &t), STATUS_OK);
    EXPECT_STREQ(c.sCurrentSiggenId, "SG 6");

    // Missing: the open's failure, the defaults, no stamp.
    ASSERT_EQ(::unlink(file(ZCALIB_FILE).c_str()), 0);
    s = zcalib_read(&c, &t);
    EXPECT_TRUE(is_errno_status(s, ENOENT)) << std::hex << s;
    EXPECT_EQ(argument_text(s), loader_path);
    EXPECT_EQ(t, ZCALIB_NO_FILE_TIME);
    EXPECT_FLOAT_EQ(c.Stored.Horiz.PW[0].fZCal, -30.0f);

    // No time wanted.
    EXPECT_TRUE(is_errno_status(zcalib_read(&c, nullptr), ENOENT));

    // NALO_CONFIG unset: the defaults, no stamp, and a reread holding no
    // stamp reads nothing.
    unsetenv("NALO_CONFIG");
    s = zcalib_read(&c, &t);
    EXPECT_EQ(s & 0xFF07FF, SETUP_ENV_UNDEFINED);
    EXPECT_EQ(argument_text(s), "NALO_CONFIG");
    EXPECT_EQ(t, ZCALIB_NO_FILE_TIME);
    c.Stored.Vert.PW[2].fZCal = 5;
    EXPECT_EQ(zcalib_reread(&c, &t), STATUS_OK);
    EXPECT_FLOAT_EQ(c.Stored.Vert.PW[2].fZCal, 5.0f) << "not read again";
}

// Sets the file's modification time to seconds + nanoseconds exactly.
void set_mtime(const std::string& path, std::int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t whole_seconds(const zcalib_file_time& t) {
    return static_cast<std::int64_t>(t.seconds) | (t.seconds_high << 32);
}

// Overwrites the file in place (same inode), as an editor or a copy would.
void overwrite_in_place(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

TEST_F(DspSetup, RereadSeesARewriteWithinTheSameSecond) {
    const std::string path = file(ZCALIB_FILE);
    const std::string first = "dsp_refl_cal.Stored.Horiz.PW[0].fZCal = -21\n";
    struct row {
        const char* how;
        std::function<void(std::int64_t sec, long nsec)> rewrite;
        float expected;
    };
    const row rows[] = {
        // Saved again through the engine: a new file, its time set back
        // into the same second.
        {"saved again",
         [&](std::int64_t sec, long nsec) {
             dsp_refl_cal c = record_at<dsp_refl_cal>("dsp_refl_cal", LIM_DEFAULT);
             c.Stored.Horiz.PW[0].fZCal = -22;
             ASSERT_EQ(zcalib_write(&c), STATUS_OK);
             set_mtime(path, sec, (nsec + 1) % 1000000000);
         },
         -22},
        // In place, same size: only the fraction of the second differs.
        {"same size in place",
         [&](std::int64_t sec, long nsec) {
             overwrite_in_place(path, "dsp_refl_cal.Stored.Horiz.PW[0].fZCal = -23\n");
             set_mtime(path, sec, (nsec + 1) % 1000000000);
         },
         -23},
        // In place, another size, the very same time.
        {"other size, same time",
         [&](std::int64_t sec, long nsec) {
             overwrite_in_place(path, "dsp_refl_cal.Stored.Horiz.PW[0].fZCal = -24.5\n");
             set_mtime(path, sec, nsec);
         },
         -24.5f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        write_whole(path, first);
        dsp_refl_cal c;
        zcalib_file_time held;
        ASSERT_EQ(zcalib_read(&c, &held), STATUS_OK);
        ASSERT_FLOAT_EQ(c.Stored.Horiz.PW[0].fZCal, -21.0f);

        // Unchanged: the record is not touched.
        c.Stored.Vert.PW[3].fZCal = 1.5f;
        EXPECT_EQ(zcalib_reread(&c, &held), STATUS_OK);
        EXPECT_FLOAT_EQ(c.Stored.Vert.PW[3].fZCal, 1.5f);

        const zcalib_file_time before = held;
        row.rewrite(whole_seconds(before), static_cast<long>(before.nanoseconds));
        EXPECT_EQ(zcalib_reread(&c, &held), STATUS_OK);
        EXPECT_FLOAT_EQ(c.Stored.Horiz.PW[0].fZCal, row.expected) << "read again";
        EXPECT_FLOAT_EQ(c.Stored.Vert.PW[3].fZCal, -30.0f) << "from the defaults";
        EXPECT_EQ(whole_seconds(held), whole_seconds(before)) << "whole seconds alone would have missed it";
        EXPECT_NE(held, before) << "the new stamp is kept";

        // And now it is current again.
        c.Stored.Vert.PW[3].fZCal = 2.5f;
        EXPECT_EQ(zcalib_reread(&c, &held), STATUS_OK);
        EXPECT_FLOAT_EQ(c.Stored.Vert.PW[3].fZCal, 2.5f);
    }
}

// The calibration reader, the reloader and the setup readers keep one
// directory limit, so a path one of them takes none refuses.
TEST_F(DspSetup, DirectoryLimitsAgreeAndLongerPathsAreRefused) {
    for (const std::size_t length : {SETUP_DIR_MAX, SETUP_DIR_MAX + 1}) {
        SCOPED_TRACE(length);
        // A real directory whose name, with NALO_CONFIG's trailing "/", is
        // length characters long.
        const std::size_t base = dir.size() + 1;
        ASSERT_LT(base + 2, length);
        const std::string sub = dir + "/" + std::string(length - base - 1, 'd');
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        const std::string config = sub + "/";
        ASSERT_EQ(config.size(), length);
        setenv("NALO_CONFIG", config.c_str(), 1);

        dsp_refl_cal c = record_at<dsp_refl_cal>("dsp_refl_cal", LIM_DEFAULT);
        ant_manual_setup a;
        zcalib_file_time t;
        const status_code wrote = zcalib_write(&c);
        if (length <= SETUP_DIR_MAX) {
            ASSERT_EQ(wrote, STATUS_OK);
            EXPECT_EQ(zcalib_read(&c, &t), STATUS_OK);
            EXPECT_NE(t, ZCALIB_NO_FILE_TIME);
            EXPECT_TRUE(is_errno_status(ant_setup_read(&a), ENOENT)) << "found the directory";
        } else {
            // Put a file there anyway, so only the length can refuse it.
            write_whole(sub + "/" + ZCALIB_FILE, "dsp_refl_cal.Stored.Horiz.PW[0].fZCal = -1\n");
            EXPECT_TRUE(is_errno_status(wrote, ENAMETOOLONG)) << std::hex << wrote;
            const status_code s = zcalib_read(&c, &t);
            EXPECT_TRUE(is_errno_status(s, ENAMETOOLONG)) << std::hex << s;
            EXPECT_EQ(t, ZCALIB_NO_FILE_TIME);
            EXPECT_FLOAT_EQ(c.Stored.Horiz.PW[0].fZCal, -30.0f);
            c.Stored.Horiz.PW[0].fZCal = 9;
            EXPECT_EQ(zcalib_reread(&c, &t), STATUS_OK) << "nothing it could read has changed";
            EXPECT_FLOAT_EQ(c.Stored.Horiz.PW[0].fZCal, 9.0f);
            EXPECT_TRUE(is_errno_status(ant_setup_read(&a), ENAMETOOLONG));
        }
    }
}

}  // namespace
