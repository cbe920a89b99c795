// ant_manual_setup: the antenna interface's setup (file "setup_ant.conf"
// in NALO_CONFIG), with the radar control processor's control outputs
// (qmt_bit_def) and status inputs (qmt_status_def).
//
// The antenna library reads the file at start-up and keeps copies of the
// record in the antenna segment, so the layout is binding to the byte; the
// antenna link daemons send its text to remote antenna clients. Written by
// the setup utilities through ant_setup_write, which always stamps the
// version "9.0". The angle elements are bam16 binary angles. No state, no
// lock: the segment's copies are guarded by the antenna cluster's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/setup_fields.h"
#include "services/status.h"

// One control output of the radar control processor interface.
struct qmt_bit_def {
    std::uint8_t lenabled;
    std::uint8_t lhigh;          // active high
    std::uint8_t linitial_high;  // state at start-up
    std::uint8_t reserved3;
};
static_assert(sizeof(qmt_bit_def) == 4);

// One status input of that interface.
struct qmt_status_def {
    std::uint8_t lenabled;
    std::uint8_t lhigh;      // active high
    std::uint8_t lCritical;  // a fault of this input stops the radar
    std::uint8_t reserved3;
};
static_assert(sizeof(qmt_status_def) == 4);

struct ant_manual_setup {
    char sVersion[8];
    std::uint8_t lAntAvailable;
    std::uint8_t iInterfaceType;
    std::uint8_t lControllingHost;
    std::uint8_t lLogToFile;
    std::uint8_t lLogPacketsAnt;
    std::uint8_t lLogPacketsBITE;
    std::uint8_t lLogPacketsTime;
    std::uint8_t lLogPacketsErr;
    std::uint8_t lLogDataAnt;
    std::uint8_t lLogDataINU;
    std::uint8_t reserved18[6];
    std::uint32_t iAntExportPortNum;
    char sAntExportHost[40];
    std::uint8_t bExtendedCntPackets;
    std::uint8_t bMovingPlatform;
    std::uint8_t reserved70[2];
    std::uint32_t iScanGeometry;
    std::uint8_t bElevationFull;
    std::uint8_t reserved77;
    std::int16_t ielmin;   // bam16
    std::uint16_t ielmax;  // bam16
    std::uint8_t reserved82[2];
    float fazvelmax;
    float felvelmax;
    std::uint32_t ilat;
    std::uint32_t ilon;
    std::int16_t ignd_hgt;
    std::int16_t irad_hgt;
    std::uint16_t icontrol_format;
    std::uint16_t istatus_format;
    std::uint32_t itoggle_time;
    float fRadiateTogglePeriod;
    std::int32_t inu_height_offset;
    std::int32_t iplatform_offset[3];
    float fnoise_toggle_time;
    std::int32_t isiggen_max;
    std::int32_t isiggen_min;
    float fsiggen_warmup;
    float fsiggen_settle;
    std::uint32_t iazmode_initial;
    std::uint32_t ielmode_initial;
    std::uint16_t iazpos_initial;  // bam16
    std::uint16_t ielpos_initial;  // bam16
    float fazv_initial;
    float felv_initial;
    std::int32_t isiggen_value_initial;
    std::int16_t ipri_antrcv;
    std::int16_t ipri_antxmt;
    std::uint16_t icontrol2_format;
    std::uint16_t istatus2_format;
    char schannel1[160];
    char schannel2[160];
    char sNetInterface1[16];
    std::int32_t iBaudRate1;
    std::int32_t iBaudRate2;
    std::uint8_t iParity1;
    std::uint8_t iParity2;
    std::uint16_t iNetDelayMs;
    std::uint8_t lStartSimulator;
    std::uint8_t lUseTimeStamp;
    std::uint8_t iAngleSource;
    std::uint8_t iInuSource;
    qmt_bit_def cont_servo_power;
    qmt_bit_def cont_tr_power;
    qmt_bit_def cont_radiate;
    qmt_bit_def cont_reset;
    qmt_bit_def cont_noise;
    qmt_bit_def cont_siggen;
    qmt_bit_def cont_sigcw;
    qmt_bit_def cont_pwbw;
    qmt_bit_def cont_pw_unset;
    qmt_bit_def cont_polar;
    qmt_bit_def cont_nst;
    qmt_status_def status_low_airflow;
    qmt_status_def status_low_wgp;
    qmt_status_def status_interlock_open;
    qmt_status_def status_standby;
    qmt_status_def status_radiate;
    qmt_status_def status_mag_current;
    qmt_status_def status_local;
    qmt_status_def status_trlocal;
    qmt_status_def status_shutdown;
    qmt_status_def status_tr_power;
    qmt_status_def status_servo_power;
    qmt_status_def status_siggen;
    qmt_status_def status_sigcw;
    qmt_status_def status_pwbw;
    qmt_status_def status_polar;
    qmt_status_def status_sigfault;
    qmt_status_def status_calib_az;
    qmt_status_def status_calib_el;
    char sreport_mode[8][16];
    char sreport_sites[4][4];
    float freport_mode_delay;
    std::uint16_t iDeadModeReq;
    std::uint8_t lTimePacketUtc;
    std::uint8_t reserved803;
    char sCustomRayHeader[16];
};
static_assert(sizeof(ant_manual_setup) == 820);
// ant_setup.cpp pins the offset of every element.

constexpr const char* ANT_SETUP_FILE = "setup_ant.conf";
constexpr const char* ANT_SETUP_VERSION = "9.0";

// The installation's antenna export server, the default of sAntExportHost.
constexpr const char* ANT_EXPORT_HOST_DEFAULT = "localhost";

// The structures of this file for setup_fields.
extern const setup_structure ANT_MANUAL_SETUP_STRUCTURE;
extern const setup_structure QMT_BIT_DEF_STRUCTURE;
extern const setup_structure QMT_STATUS_DEF_STRUCTURE;

// Clears the whole record (reserved bytes stay zero), then reads
// "setup_ant.conf" from NALO_CONFIG over the defaults. A missing file gives
// the open's errno_status with the path, an unset NALO_CONFIG
// SETUP_ENV_UNDEFINED; the record then holds its defaults.
status_code ant_setup_read(ant_manual_setup* setup);

// Saves a copy of the record stamped with the version "9.0" (the caller's
// record is not changed) to "setup_ant.conf", replacing the file
// atomically.
status_code ant_setup_write(const ant_manual_setup* setup);
