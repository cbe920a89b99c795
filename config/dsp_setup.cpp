// The element tables of the signal processor's setup and calibration (see
// dsp_setup.h), walked by setup_fields, and the loader, reloader and saver
// of "zcalib.conf".
//
// The calibration reader takes the stamp of the file it opened (fstat of
// the open file), so the stamp and the text always belong together, and it
// reads the whole text before it applies any of it. A last line without its
// newline (a file edited by hand) is a line like any other, as for every
// setup text.
#include "config/dsp_setup.h"

#include <errno.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

namespace {

// Default of the four rows in the pw table that have no meaningful number to start from. Zero lies
// inside the range of all four, so a default of 0 would pass for a measured value. NaN compares
// unequal even to itself, so code that looks for it needs std::isnan, not ==.
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

namespace manual {
using S = dsp_manual_setup;
// These checks tie the header's layout to fixed byte positions. A member added, resized or moved
// stops the build here instead of silently shifting its followers: sdevice fills bytes 12 to 51,
// so growing it by 4 would push iPortNumber from 52 to 56.
static_assert(offsetof(S, sVersion) == 0);
static_assert(offsetof(S, ldsp_available) == 8);
static_assert(offsetof(S, itype) == 9);
static_assert(offsetof(S, lCheckByteOrder) == 10);
static_assert(offsetof(S, interface) == 11);
static_assert(offsetof(S, sdevice) == 12);
static_assert(offsetof(S, iPortNumber) == 52);
static_assert(offsetof(S, isync_fuzz) == 56);
static_assert(offsetof(S, iwidcnt) == 58);
static_assert(offsetof(S, ipwidths) == 60);
static_assert(offsetof(S, ipwbits) == 68);
static_assert(offsetof(S, iwavelength) == 76);
static_assert(offsetof(S, idspprf) == 80);
static_assert(offsetof(S, iminprf) == 84);
static_assert(offsetof(S, imaxprf) == 100);
static_assert(offsetof(S, inoiseprf) == 116);
static_assert(offsetof(S, iPwRadiateOffWait) == 120);
static_assert(offsetof(S, ipw_wait) == 124);
static_assert(offsetof(S, ihorizwidth) == 128);
static_assert(offsetof(S, ivertwidth) == 130);
static_assert(offsetof(S, iantgain) == 132);
static_assert(offsetof(S, fNoiseSourceENR) == 136);
static_assert(offsetof(S, Horiz) == 140);
static_assert(offsetof(S, Vert) == 148);
static_assert(offsetof(S, idspagcode) == 156);
static_assert(offsetof(S, idspdualdelay) == 158);
static_assert(offsetof(S, ildr_bias) == 160);
static_assert(offsetof(S, izdr_bias) == 162);
static_assert(offsetof(S, iXmtTubeType) == 164);
static_assert(offsetof(S, lXmtPhaseControl) == 165);
static_assert(offsetof(S, lPolarAvailable) == 166);
static_assert(offsetof(S, iSinglePolarization) == 167);
static_assert(offsetof(S, iPolarRadiateOffWait) == 168);
static_assert(offsetof(S, iMaxPolarWait) == 172);
static_assert(offsetof(S, lDualReceiver) == 216);
static_assert(offsetof(S, lPhidpAvailable) == 217);
static_assert(offsetof(S, lRhohvAvailable) == 218);
static_assert(offsetof(S, lHClassAvailable) == 219);
static_assert(offsetof(S, lSqiAvailable) == 220);
static_assert(offsetof(S, lSnrAvailable) == 221);
static_assert(offsetof(S, lLdrAvailable) == 222);
static_assert(offsetof(S, lPhiAvailable) == 223);
static_assert(offsetof(S, lRhoAvailable) == 224);
static_assert(offsetof(S, lXmtHorizontalOnly) == 225);
static_assert(offsetof(S, lXmtVerticalOnly) == 226);
static_assert(offsetof(S, lXmtAlternating) == 227);
static_assert(offsetof(S, lXmtSimultaneous) == 228);
static_assert(offsetof(S, iCalSignalType) == 229);
// Listed here in text order: in memory strid fills bytes 176 to 215, between iMaxPolarWait and
// lDualReceiver, while its row comes after iCalSignalType.
static_assert(offsetof(S, strid) == 176);
static_assert(offsetof(S, itpower) == 232);
static_assert(offsetof(S, iRangeMaskSpacing) == 248);
static_assert(offsetof(S, iwindow) == 264);
static_assert(offsetof(S, linvert_velocities) == 265);
static_assert(offsetof(S, ldigital_gain) == 266);
static_assert(offsetof(S, iDataWidths) == 267);
static_assert(offsetof(S, iaqclock) == 268);
static_assert(offsetof(S, iGasAtten) == 272);
static_assert(offsetof(S, customTrig) == 276);
static_assert(offsetof(S, sUserPModeNames) == 1316);
static_assert(offsetof(S, lSimClutterWidNorm) == 1380);
static_assert(offsetof(S, fSimClutterWidth) == 1384);
// itrloss sets both transmit losses of Horiz, which lie side by side.
static_assert(offsetof(S, Horiz.iXmtLossHAndV) == offsetof(S, Horiz.iXmtLossSingle) + sizeof(std::int16_t));

// In the order of the text, which differs from the layout only in strid.
constexpr setup_row rows[] = {
    SETUP_TEXT(S, sVersion, "9.0"),
    SETUP_NUMBER(S, ldsp_available, 0, 1, 1),
    SETUP_NUMBER(S, itype, 7, 9, 9),
    SETUP_NUMBER(S, lCheckByteOrder, 0, 1, 1),
    SETUP_NUMBER(S, interface, 2, 4, 2),
    SETUP_TEXT(S, sdevice, ""),
    SETUP_NUMBER(S, iPortNumber, 1024, 65535, 30740),
    SETUP_NUMBER(S, isync_fuzz, 0, 910, 182),
    SETUP_BOUNDED(S, iwidcnt, 1, 4, 2),
    SETUP_NUMBERS(S, ipwidths, 10, 10000, 100),
    SETUP_NUMBERS(S, ipwbits, 0, 15, 0),
    SETUP_NUMBER(S, iwavelength, 1, 10000, 500),
    SETUP_NUMBER(S, idspprf, 50, 20000, 50),
    SETUP_NUMBERS(S, iminprf, 50, 20000, 50),
    SETUP_NUMBERS(S, imaxprf, 50, 20000, 20000),
    SETUP_NUMBER(S, inoiseprf, 50, 20000, 50),
    SETUP_NUMBER(S, iPwRadiateOffWait, 0, 10000, 0),
    SETUP_NUMBER(S, ipw_wait, 0, 12000, 1500),
    SETUP_NUMBER(S, ihorizwidth, 0, 1000, 100),
    SETUP_NUMBER(S, ivertwidth, 0, 1000, 100),
    SETUP_NUMBER(S, iantgain, 100, 1000, 400),
    SETUP_NUMBER(S, fNoiseSourceENR, 0, 50, 30),
    SETUP_MEMBER(S, Horiz, "dsp_losses_setup"),
    SETUP_MEMBER(S, Vert, "dsp_losses_setup"),
    // Old names, read after the elements they stand for; itrloss sets both
    // transmit losses of Horiz.
    setup_rows::alias<std::int16_t>("itrloss", offsetof(S, Horiz.iXmtLossSingle), 2, sizeof(std::int16_t), 0, 100, 0),
    SETUP_ALIAS(S, "irecloss", Horiz.iRcvLoss, 0, 100),
    SETUP_ALIAS(S, "itestloss", Horiz.iTestLoss, -1000, 1000),
    SETUP_NUMBER(S, idspagcode, 0, 10, 0),
    SETUP_NUMBER(S, idspdualdelay, 0, 10, 0),
    SETUP_NUMBER(S, ildr_bias, -2000, 2000, 0),
    SETUP_NUMBER(S, izdr_bias, -320, 320, 0),
    SETUP_NUMBER(S, iXmtTubeType, 1, 3, 1),
    SETUP_NUMBER(S, lXmtPhaseControl, 0, 1, 0),
    SETUP_NUMBER(S, lPolarAvailable, 0, 1, 0),
    SETUP_NUMBER(S, iSinglePolarization, 0, 1, 0),
    SETUP_NUMBER(S, iPolarRadiateOffWait, 0, 10000, 0),
    SETUP_NUMBER(S, iMaxPolarWait, 0, 30000, 0),
    SETUP_NUMBER(S, lDualReceiver, 0, 1, 1),
    SETUP_ALIAS(S, "lPolSimultaneous", lDualReceiver, 0, 1),
    SETUP_NUMBER(S, lPhidpAvailable, 0, 1, 0),
    SETUP_NUMBER(S, lRhohvAvailable, 0, 1, 0),
    SETUP_NUMBER(S, lHClassAvailable, 0, 1, 0),
    SETUP_NUMBER(S, lSqiAvailable, 0, 1, 1),
    SETUP_NUMBER(S, lSnrAvailable, 0, 1, 0),
    SETUP_NUMBER(S, lLdrAvailable, 0, 1, 0),
    SETUP_NUMBER(S, lPhiAvailable, 0, 1, 0),
    SETUP_NUMBER(S, lRhoAvailable, 0, 1, 0),
    SETUP_NUMBER(S, lXmtHorizontalOnly, 0, 1, 0),
    SETUP_NUMBER(S, lXmtVerticalOnly, 0, 1, 0),
    SETUP_NUMBER(S, lXmtAlternating, 0, 1, 0),
    SETUP_NUMBER(S, lXmtSimultaneous, 0, 1, 1),
    SETUP_NUMBER(S, iCalSignalType, 0, 1, 0),
    SETUP_TEXT(S, strid, ""),
    SETUP_NUMBERS(S, itpower, 0, 2000000, 50000),
    SETUP_NUMBERS(S, iRangeMaskSpacing, 500, 62500, 12500),
    SETUP_ALIAS(S, "imask_res", iRangeMaskSpacing, 500, 62500),
    SETUP_NUMBER(S, iwindow, 0, 2, 1),
    SETUP_NUMBER(S, linvert_velocities, 0, 1, 0),
    SETUP_NUMBER(S, ldigital_gain, 0, 1, 0),
    SETUP_NUMBER(S, iDataWidths, 1, 2, 1),
    SETUP_NUMBER(S, iaqclock, 5000000, 40000000, 14390000),
    SETUP_NUMBER(S, iGasAtten, 0, 500000, 0),
    SETUP_MEMBER(S, customTrig, "customTrig"),
    SETUP_TEXTS(S, sUserPModeNames, ""),
    SETUP_NUMBER(S, lSimClutterWidNorm, 0, 1, 1),
    SETUP_NUMBER(S, fSimClutterWidth, 0, 10, 0.01),
};
// Evaluated by the compiler, so a row table that does not fit the record's size never reaches a
// running program. Each table below ends with the same check, and a new table needs one too.
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace manual

namespace losses {
using S = dsp_losses_setup;
// Four 16-bit values make 8 bytes, which is why Vert follows Horiz at 148 = 140 + 8 in
// dsp_manual_setup. The itrloss alias relies on the first two being neighbours: starting at 140
// with a step of 2 bytes, it sets 140 and 142.
static_assert(offsetof(S, iXmtLossSingle) == 0);
static_assert(offsetof(S, iXmtLossHAndV) == 2);
static_assert(offsetof(S, iRcvLoss) == 4);
static_assert(offsetof(S, iTestLoss) == 6);
// The old names in the manual table repeat these limits: 0 to 100 for itrloss and irecloss, -1000
// to 1000 for itestloss. Change both places together, or the old and new spelling of one element
// will accept different values.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iXmtLossSingle, 0, 100, 0),
    SETUP_NUMBER(S, iXmtLossHAndV, 0, 100, 0),
    SETUP_NUMBER(S, iRcvLoss, 0, 100, 0),
    SETUP_NUMBER(S, iTestLoss, -1000, 1000, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace losses

namespace trig {
using S = customTrig;
// The count stands before the periods in both the layout and the rows, because the counted row
// takes its length from iNumPeriods. The count must be known before the periods are handled; at
// its default of 0 there are no used periods.
static_assert(offsetof(S, iNumPeriods) == 0);
static_assert(offsetof(S, iPeriods) == 4);
// Opcodes 3, 4 and 6 visit only the iNumPeriods used periods.
constexpr setup_row rows[] = {
    SETUP_BOUNDED(S, iNumPeriods, 0, 64, 0),
    SETUP_COUNTED(S, iPeriods, iNumPeriods, 10000, 100000000, 1000000),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace trig

namespace refl {
using S = dsp_refl_cal;
// The offsets also confirm the nested sizes: Reference starts at 60 and Stored at 1148, a distance
// of 1088 bytes, which is two polarizations of 544 bytes each.
static_assert(offsetof(S, sVersion) == 0);
static_assert(offsetof(S, CurrentSiggenTime) == 8);
static_assert(offsetof(S, sCurrentSiggenId) == 20);
static_assert(offsetof(S, Reference) == 60);
static_assert(offsetof(S, Stored) == 1148);
// Nested records are named by string, and the chain runs from dsp_refl_cal through dsp_cal and
// dsp_cal_polar to dsp_cal_pw. Each string must equal the name given in the matching structure
// definition near the end of the file; the compiler does not compare the two.
constexpr setup_row rows[] = {
    SETUP_TEXT(S, sVersion, "9.0"),
    SETUP_MEMBER(S, CurrentSiggenTime, "ymds_time"),
    SETUP_TEXT(S, sCurrentSiggenId, ""),
    SETUP_MEMBER(S, Reference, "dsp_cal"),
    SETUP_MEMBER(S, Stored, "dsp_cal"),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace refl

namespace cal {
using S = dsp_cal;
static_assert(offsetof(S, Horiz) == 0);
static_assert(offsetof(S, Vert) == 544);
constexpr setup_row rows[] = {
    SETUP_MEMBER(S, Horiz, "dsp_cal_polar"),
    SETUP_MEMBER(S, Vert, "dsp_cal_polar"),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace cal

namespace polar {
using S = dsp_cal_polar;
static_assert(offsetof(S, PW) == 0);
constexpr setup_row rows[] = {
    SETUP_MEMBER(S, PW, "dsp_cal_pw"),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace polar

namespace pw {
using S = dsp_cal_pw;
static_assert(offsetof(S, fKvxaSlope) == 0);
static_assert(offsetof(S, fKvxbSlope) == 4);
static_assert(offsetof(S, fZCal) == 8);
static_assert(offsetof(S, fstd_dev) == 12);
static_assert(offsetof(S, fKvxaLogDc) == 16);
static_assert(offsetof(S, fNoiseLevel) == 20);
static_assert(offsetof(S, fKvxaLinRms) == 24);
static_assert(offsetof(S, fi0) == 28);
static_assert(offsetof(S, time) == 32);
static_assert(offsetof(S, iflag) == 44);
static_assert(offsetof(S, SiggenTime) == 48);
static_assert(offsetof(S, sSiggenId) == 60);
static_assert(offsetof(S, fMaximumLevelIf) == 100);
static_assert(offsetof(S, fTransmitPowerW) == 104);
static_assert(offsetof(S, fBurstPulsePowerdBm) == 108);
static_assert(offsetof(S, fBandWidthMHz) == 112);
static_assert(offsetof(S, fRadarConstantdB) == 116);
static_assert(offsetof(S, fDynamicLimitsSiggen) == 120);
static_assert(offsetof(S, fDynamicLimitsIf) == 128);
// These are the values a caller finds after a read that failed before any text was applied, for
// example a noise level of -70 and iflag 0. They are plausible numbers, so the returned status has
// to be checked before the record is used.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, fKvxaSlope, 0.1, 10, 0.35),
    SETUP_NUMBER(S, fKvxbSlope, 0.5, 2, 1),
    SETUP_NUMBER(S, fZCal, -100, 50, -30),
    SETUP_NUMBER(S, fstd_dev, 0, 100, 1),
    SETUP_NUMBER(S, fKvxaLogDc, 0, 100, 10),
    SETUP_NUMBER(S, fNoiseLevel, -100, 50, -70),
    SETUP_NUMBER(S, fKvxaLinRms, -100, 50, -70),
    SETUP_NUMBER(S, fi0, -100, 50, -70),
    SETUP_MEMBER(S, time, "ymds_time"),
    SETUP_NUMBER(S, iflag, 0, 1, 0),
    SETUP_MEMBER(S, SiggenTime, "ymds_time"),
    SETUP_TEXT(S, sSiggenId, ""),
    SETUP_NUMBER(S, fMaximumLevelIf, -100, 50, 0),
    SETUP_NUMBER(S, fTransmitPowerW, 0, 10000000, k_nan),
    SETUP_NUMBER(S, fBurstPulsePowerdBm, -400, 100, k_nan),
    SETUP_NUMBER(S, fBandWidthMHz, 0, 50, k_nan),
    SETUP_NUMBER(S, fRadarConstantdB, 0, 200, k_nan),
    SETUP_NUMBERS(S, fDynamicLimitsSiggen, -200, 100, 0),
    SETUP_NUMBERS(S, fDynamicLimitsIf, -200, 100, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace pw

// Used for statuses raised while working on text already in memory, where the engine sees only a
// stream and cannot say which file it came from.
status_code with_path(status_code status, const std::string& path) {
    return status_with_args(status, 2, "%s", path.c_str());
}

// The path of "zcalib.conf" as the setup readers build it, within their
// limits; a longer one is refused, never cut.
bool zcalib_path(std::string* path, status_code* status) {
    const char* dir = std::getenv("NALO_CONFIG");
    // An empty value counts as unset; otherwise the path would become "/zcalib.conf" in the root
    // directory.
    if (!dir || !*dir) {
        *status = status_with_args(SETUP_ENV_UNDEFINED, 2, "%s", "NALO_CONFIG");
        return false;
    }
    // The directory is checked alone first, so an overlong NALO_CONFIG is reported by its own
    // text. A length of exactly SETUP_DIR_MAX still passes and goes on to the check of the whole
    // path.
    if (std::strlen(dir) > SETUP_DIR_MAX) {
        *status = errno_status(ENAMETOOLONG, 2, "%s", dir);
        return false;
    }
    *path = std::string(dir) + "/" + ZCALIB_FILE;
    if (path->size() > SETUP_PATH_MAX) {
        *status = errno_status(ENAMETOOLONG, 2, "%s", path->c_str());
        return false;
    }
    // On success the status is left untouched, so callers go by the return value and read the
    // status only after false.
    return true;
}

zcalib_file_time stamp_of(const struct stat& st) {
    zcalib_file_time t;
    const auto seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // Splits the signed 64-bit time into an unsigned low half and a signed high half, so that high
    // * 4294967296 + low gives the seconds back. 4294967301 becomes high 1, low 5; -1 becomes high
    // -1, low 4294967295.
    t.seconds = static_cast<std::uint32_t>(seconds & 0xFFFFFFFF);
    t.seconds_high = seconds >> 32;
    // Tells apart two writes within the same second, as far as the file system keeps the fraction.
    t.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    t.size = static_cast<std::int64_t>(st.st_size);
    // Device and inode reveal a file that was replaced by a rename, even when the new one has the
    // same size and modification time.
    t.device = static_cast<std::uint64_t>(st.st_dev);
    t.inode = static_cast<std::uint64_t>(st.st_ino);
    return t;
}

// Looks at the file by path without opening it. Every failure, whether an unset variable, an
// overlong path or a missing file, gives the same ZCALIB_NO_FILE_TIME; the reason is dropped, as
// zcalib_read reports it when it runs.
zcalib_file_time current_stamp() {
    std::string path;
    status_code ignored = STATUS_OK;
    struct stat st;
    // The order matters: stat needs the finished path, and st holds nothing usable until stat has
    // succeeded.
    if (!zcalib_path(&path, &ignored) || ::stat(path.c_str(), &st) != 0) return ZCALIB_NO_FILE_TIME;
    return stamp_of(st);
}

// The whole text of an open file; false with errno on a read error.
bool read_all(std::FILE* f, std::string* text) {
    char chunk[8192];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text->append(chunk, n);
    // fread returns 0 both at the end and on an error, and only ferror separates them. A file of
    // 10000 bytes arrives as 8192, 1808 and then 0. An empty file is a success with empty text,
    // which the caller has to judge.
    return !std::ferror(f);
}

// Works for any record whose sVersion is an array; with a pointer, sizeof would measure the
// pointer instead.
template <class T>
void stamp_version(T* record, const char* version) {
    // Clearing first supplies the terminator, which the copy leaves out, and removes the tail of a
    // longer old version. "9.0" in the 8-byte field leaves five zero bytes. The version must be
    // shorter than the field, since the copy does not check its length.
    std::memset(record->sVersion, 0, sizeof record->sVersion);
    std::memcpy(record->sVersion, version, std::strlen(version));
}

}  // namespace

// Each definition joins a name, a row table, its row count and the record size. All four must
// describe the same struct, because the engine reaches the record through untyped memory.
constexpr setup_structure DSP_MANUAL_SETUP_STRUCTURE = {"dsp_manual_setup", manual::rows, std::size(manual::rows),
                                                        sizeof(dsp_manual_setup)};
constexpr setup_structure DSP_LOSSES_SETUP_STRUCTURE = {"dsp_losses_setup", losses::rows, std::size(losses::rows),
                                                        sizeof(dsp_losses_setup)};
constexpr setup_structure CUSTOM_TRIG_STRUCTURE = {"customTrig", trig::rows, std::size(trig::rows),
                                                   sizeof(customTrig)};
constexpr setup_structure DSP_REFL_CAL_STRUCTURE = {"dsp_refl_cal", refl::rows, std::size(refl::rows),
                                                    sizeof(dsp_refl_cal)};
constexpr setup_structure DSP_CAL_STRUCTURE = {"dsp_cal", cal::rows, std::size(cal::rows), sizeof(dsp_cal)};
constexpr setup_structure DSP_CAL_POLAR_STRUCTURE = {"dsp_cal_polar", polar::rows, std::size(polar::rows),
                                                     sizeof(dsp_cal_polar)};
constexpr setup_structure DSP_CAL_PW_STRUCTURE = {"dsp_cal_pw", pw::rows, std::size(pw::rows), sizeof(dsp_cal_pw)};

// Leaves a defined result on failure: the record is cleared and defaulted and the stamp reset
// before anything can go wrong with the file. A null time means the caller wants no stamp; cal
// must not be null.
status_code zcalib_read(dsp_refl_cal* cal, zcalib_file_time* time) {
    // Comes before the defaults because it also zeroes padding and other bytes that no row covers.
    std::memset(cal, 0, sizeof *cal);
    if (time) *time = ZCALIB_NO_FILE_TIME;
    status_code s = setup_lim("dsp_refl_cal", cal, LIM_DEFAULT, nullptr);
    if (s != STATUS_OK) return s;
    std::string path;
    if (!zcalib_path(&path, &s)) return s;

    // The "e" closes the descriptor on exec, so a program started meanwhile by another thread does
    // not inherit it.
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return errno_status(errno, 2, "%s", path.c_str());
    struct stat st;
    std::string text;
    // The stamp is taken before the text is read. If the file is changed in place during the read,
    // the stored stamp is then the older one, and the next zcalib_reread notices the difference.
    // Taken afterwards, it could vouch for text that was never read.
    if (::fstat(fileno(f), &st) != 0 || !read_all(f, &text)) {
        // Saved before fclose, which may overwrite errno. EIO stands in when errno is 0, so a
        // failure is not reported with a zero error number.
        const int err = errno ? errno : EIO;
        std::fclose(f);
        return errno_status(err, 2, "%s", path.c_str());
    }
    std::fclose(f);
    // Stored before the text is judged. A text that is empty or refused therefore keeps its stamp,
    // and zcalib_reread does not try it again until the file changes.
    if (time) *time = stamp_of(st);

    // An empty calibration is a writer caught in the middle, never a
    // calibration at its defaults.
    if (text.empty()) return with_path(LIM_NULL_INPUT, path);
    // The stream reads straight from the string's buffer, so text must stay alive and unchanged
    // until in is closed.
    std::FILE* in = ::fmemopen(text.data(), text.size(), "r");
    if (!in) return errno_status(errno, 2, "%s", path.c_str());
    // Applied over the defaults set at the top, not over the caller's earlier calibration.
    s = setup_lim("dsp_refl_cal", cal, LIM_READ, in);
    std::fclose(in);
    return s != STATUS_OK ? with_path(s, path) : STATUS_OK;
}

status_code zcalib_reread(dsp_refl_cal* cal, zcalib_file_time* time) {
    // An equal stamp leaves the record untouched. If an earlier read found no file and there is
    // still none, both sides are ZCALIB_NO_FILE_TIME and the result is STATUS_OK with the record
    // as it was. A null time skips the comparison and always reads.
    if (time && current_stamp() == *time) return STATUS_OK;
    // The stamp just compared is not passed on: zcalib_read takes a fresh one from the file it
    // opens, so a replacement between the two steps does no harm. It also clears the record first,
    // so a failed reread does not keep the previous calibration.
    return zcalib_read(cal, time);
}

status_code zcalib_write(const dsp_refl_cal* cal) {
    dsp_refl_cal copy;
    // The version is stamped into a copy, so the caller's record stays as it was and may be const.
    std::memcpy(&copy, cal, sizeof copy);
    stamp_version(&copy, ZCALIB_VERSION);
    // The structure name must match the type of copy, since the record is passed on without its
    // type.
    return setup_write(ZCALIB_FILE, "dsp_refl_cal", &copy, setup_lim);
}
