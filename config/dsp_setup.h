// The signal processor's setup dsp_manual_setup (file "setup_dsp.conf" in
// NALO_CONFIG, or the text a networked processor answers to "SETU|") and
// its reflectivity calibration dsp_refl_cal (file "zcalib.conf", or the
// processor's "RCAL|" text).
//
// The signal-processor library reads "setup_dsp.conf" itself at start-up
// (through setup_read with setup_lim) and keeps the records in its static
// state; this file owns the layouts, their element tables (walked by
// setup_fields) and the loader, reloader and saver of "zcalib.conf". The
// calibration tools and the processor link write "zcalib.conf" through
// the engine's atomic save, so a reader sees either the old file or the
// new one. No state, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/setup_fields.h"
#include "config/setup_files.h"
#include "services/status.h"
#include "services/times.h"

// Losses in hundredths of a dB (members Horiz and Vert of the setup).
struct dsp_losses_setup {
    std::int16_t iXmtLossSingle;
    std::int16_t iXmtLossHAndV;
    std::int16_t iRcvLoss;
    std::int16_t iTestLoss;
};
static_assert(sizeof(dsp_losses_setup) == 8);

constexpr int CUSTOM_TRIG_PERIODS = 64;

// A custom trigger sequence: iPeriods holds iNumPeriods used entries.
struct customTrig {
    std::int32_t iNumPeriods;
    std::int32_t iPeriods[CUSTOM_TRIG_PERIODS];
};
static_assert(sizeof(customTrig) == 260);

constexpr int DSP_PULSE_WIDTHS = 4;
constexpr int DSP_CUSTOM_TRIGGERS = 4;

struct dsp_manual_setup {
    char sVersion[8];
    std::uint8_t ldsp_available;
    std::uint8_t itype;      // processor type; DspInit accepts 5-9
    std::uint8_t lCheckByteOrder;
    std::uint8_t interface;  // 2, 3 local, 4 networked; read unbounded
    char sdevice[40];
    std::uint32_t iPortNumber;
    std::int16_t isync_fuzz;
    std::int16_t iwidcnt;    // pulse widths in use, 1-4
    std::int16_t ipwidths[4];
    std::uint16_t ipwbits[4];
    std::int32_t iwavelength;
    std::int32_t idspprf;
    std::int32_t iminprf[4];
    std::int32_t imaxprf[4];
    std::int32_t inoiseprf;
    std::int32_t iPwRadiateOffWait;
    std::int32_t ipw_wait;
    std::int16_t ihorizwidth;
    std::int16_t ivertwidth;
    std::int32_t iantgain;
    float fNoiseSourceENR;
    dsp_losses_setup Horiz;
    dsp_losses_setup Vert;
    std::int16_t idspagcode;
    std::int16_t idspdualdelay;
    std::int16_t ildr_bias;
    std::int16_t izdr_bias;
    std::uint8_t iXmtTubeType;
    std::uint8_t lXmtPhaseControl;
    std::uint8_t lPolarAvailable;
    std::uint8_t iSinglePolarization;
    std::int32_t iPolarRadiateOffWait;
    std::int32_t iMaxPolarWait;
    char strid[40];  // written after iCalSignalType in the text
    std::uint8_t lDualReceiver;
    std::uint8_t lPhidpAvailable;
    std::uint8_t lRhohvAvailable;
    std::uint8_t lHClassAvailable;
    std::uint8_t lSqiAvailable;
    std::uint8_t lSnrAvailable;
    std::uint8_t lLdrAvailable;
    std::uint8_t lPhiAvailable;
    std::uint8_t lRhoAvailable;
    std::uint8_t lXmtHorizontalOnly;
    std::uint8_t lXmtVerticalOnly;
    std::uint8_t lXmtAlternating;
    std::uint8_t lXmtSimultaneous;
    std::uint8_t iCalSignalType;
    std::uint8_t reserved230[2];
    std::int32_t itpower[4];
    std::int32_t iRangeMaskSpacing[4];
    std::uint8_t iwindow;
    std::uint8_t linvert_velocities;
    std::uint8_t ldigital_gain;
    std::uint8_t iDataWidths;
    std::int32_t iaqclock;
    std::uint32_t iGasAtten;
    ::customTrig customTrig[DSP_CUSTOM_TRIGGERS];
    char sUserPModeNames[4][16];
    std::uint32_t lSimClutterWidNorm;
    float fSimClutterWidth;
};
static_assert(sizeof(dsp_manual_setup) == 1388);
// dsp_setup.cpp pins the offset of every element.

// One pulse width's calibration; four elements default to NaN (not
// measured), which the text form keeps as NaN.
struct dsp_cal_pw {
    float fKvxaSlope;
    float fKvxbSlope;
    float fZCal;
    float fstd_dev;
    float fKvxaLogDc;
    float fNoiseLevel;
    float fKvxaLinRms;
    float fi0;
    ymds_time time;
    std::uint32_t iflag;
    ymds_time SiggenTime;
    char sSiggenId[40];
    float fMaximumLevelIf;
    float fTransmitPowerW;
    float fBurstPulsePowerdBm;
    float fBandWidthMHz;
    float fRadarConstantdB;
    float fDynamicLimitsSiggen[2];
    float fDynamicLimitsIf[2];
};
static_assert(sizeof(dsp_cal_pw) == 136);

// One polarisation: PW[0] to PW[3].
struct dsp_cal_polar {
    dsp_cal_pw PW[DSP_PULSE_WIDTHS];
};
static_assert(sizeof(dsp_cal_polar) == 544);

struct dsp_cal {
    dsp_cal_polar Horiz;
    dsp_cal_polar Vert;
};
static_assert(sizeof(dsp_cal) == 1088);

struct dsp_refl_cal {
    char sVersion[8];
    ymds_time CurrentSiggenTime;
    char sCurrentSiggenId[40];
    dsp_cal Reference;
    dsp_cal Stored;
};
static_assert(sizeof(dsp_refl_cal) == 2236);

constexpr const char* DSP_SETUP_FILE = "setup_dsp.conf";
constexpr const char* ZCALIB_FILE = "zcalib.conf";
constexpr const char* ZCALIB_VERSION = "9.0";

// The structures of this file for setup_fields.
extern const setup_structure DSP_MANUAL_SETUP_STRUCTURE;
extern const setup_structure DSP_LOSSES_SETUP_STRUCTURE;
extern const setup_structure CUSTOM_TRIG_STRUCTURE;
extern const setup_structure DSP_REFL_CAL_STRUCTURE;
extern const setup_structure DSP_CAL_STRUCTURE;
extern const setup_structure DSP_CAL_POLAR_STRUCTURE;
extern const setup_structure DSP_CAL_PW_STRUCTURE;

// What a reader of "zcalib.conf" remembers of the file it read: the whole
// modification time, the size and the file's identity. Whole seconds alone
// miss a rewrite within the same second, and the engine's save puts a new
// file in place, so a rewrite shows at least in the identity.
struct zcalib_file_time {
    std::uint32_t seconds;  // low 32 bits; SETUP_NO_FILE_TIME when the file could not be examined
    std::uint32_t nanoseconds;
    std::int64_t seconds_high;  // the bits above the low 32
    std::int64_t size;
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const zcalib_file_time&) const = default;
};

// No file (NALO_CONFIG unset, the path refused, or nothing to examine).
constexpr zcalib_file_time ZCALIB_NO_FILE_TIME = {SETUP_NO_FILE_TIME, 0, 0, 0, 0, 0};

// Clears the whole record, sets its defaults and reads "zcalib.conf" from
// NALO_CONFIG (directory + "/" + file, within the setup readers' limits;
// a longer path is refused with ENAMETOOLONG). When time is given it
// receives the stamp of the very file read, ZCALIB_NO_FILE_TIME when none
// was. An empty file gives LIM_NULL_INPUT with the path; a last line
// without a newline is read as any other. Otherwise as setup_read.
status_code zcalib_read(dsp_refl_cal* cal, zcalib_file_time* time);

// 1 without touching the record when the file's stamp equals *time (also
// when both say there is no file); otherwise zcalib_read(cal, time).
status_code zcalib_reread(dsp_refl_cal* cal, zcalib_file_time* time);

// Saves a copy stamped with the version "9.0" to "zcalib.conf" (the
// engine's atomic save); the caller's record is not changed.
status_code zcalib_write(const dsp_refl_cal* cal);
