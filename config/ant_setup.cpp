// The element tables of ant_manual_setup, qmt_bit_def and qmt_status_def
// (see ant_setup.h), walked by setup_fields, and the loader and saver of
// "setup_ant.conf".
#include "config/ant_setup.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "config/setup_files.h"

namespace {

namespace ant {
using S = ant_manual_setup;
// These assertions stop the build when an element is added, resized or moved. Reserved bytes have
// no assertion of their own but show as gaps between two offsets, so a new element placed in such
// a gap must shrink the reserved array by the same amount.
static_assert(offsetof(S, sVersion) == 0);
static_assert(offsetof(S, lAntAvailable) == 8);
static_assert(offsetof(S, iInterfaceType) == 9);
static_assert(offsetof(S, lControllingHost) == 10);
static_assert(offsetof(S, lLogToFile) == 11);
static_assert(offsetof(S, lLogPacketsAnt) == 12);
static_assert(offsetof(S, lLogPacketsBITE) == 13);
static_assert(offsetof(S, lLogPacketsTime) == 14);
static_assert(offsetof(S, lLogPacketsErr) == 15);
static_assert(offsetof(S, lLogDataAnt) == 16);
static_assert(offsetof(S, lLogDataINU) == 17);
// The last flag sits at byte 17; the six reserved bytes 18 to 23 lead up to this 4-byte number.
static_assert(offsetof(S, iAntExportPortNum) == 24);
static_assert(offsetof(S, sAntExportHost) == 28);
// The host text before it takes 40 bytes, 28 to 67, its terminator included.
static_assert(offsetof(S, bExtendedCntPackets) == 68);
static_assert(offsetof(S, bMovingPlatform) == 69);
static_assert(offsetof(S, iScanGeometry) == 72);
static_assert(offsetof(S, bElevationFull) == 76);
// Byte 77 is reserved so that this 16-bit element starts on an even offset.
static_assert(offsetof(S, ielmin) == 78);
static_assert(offsetof(S, ielmax) == 80);
// ielmax ends at byte 81; two reserved bytes bring the float to a multiple of four.
static_assert(offsetof(S, fazvelmax) == 84);
static_assert(offsetof(S, felvelmax) == 88);
static_assert(offsetof(S, ilat) == 92);
static_assert(offsetof(S, ilon) == 96);
static_assert(offsetof(S, ignd_hgt) == 100);
static_assert(offsetof(S, irad_hgt) == 102);
static_assert(offsetof(S, icontrol_format) == 104);
static_assert(offsetof(S, istatus_format) == 106);
static_assert(offsetof(S, itoggle_time) == 108);
static_assert(offsetof(S, fRadiateTogglePeriod) == 112);
static_assert(offsetof(S, inu_height_offset) == 116);
// Three 32-bit values, 12 bytes, which puts the next element at 132.
static_assert(offsetof(S, iplatform_offset) == 120);
static_assert(offsetof(S, fnoise_toggle_time) == 132);
static_assert(offsetof(S, isiggen_max) == 136);
static_assert(offsetof(S, isiggen_min) == 140);
static_assert(offsetof(S, fsiggen_warmup) == 144);
static_assert(offsetof(S, fsiggen_settle) == 148);
static_assert(offsetof(S, iazmode_initial) == 152);
static_assert(offsetof(S, ielmode_initial) == 156);
// This and ielpos_initial are 16 bits each and share the four bytes from 160.
static_assert(offsetof(S, iazpos_initial) == 160);
static_assert(offsetof(S, ielpos_initial) == 162);
static_assert(offsetof(S, fazv_initial) == 164);
static_assert(offsetof(S, felv_initial) == 168);
static_assert(offsetof(S, isiggen_value_initial) == 172);
static_assert(offsetof(S, ipri_antrcv) == 176);
static_assert(offsetof(S, ipri_antxmt) == 178);
static_assert(offsetof(S, icontrol2_format) == 180);
static_assert(offsetof(S, istatus2_format) == 182);
// Each channel text has 160 bytes: 184 + 160 = 344 and 344 + 160 = 504, where the interface name
// starts.
static_assert(offsetof(S, schannel1) == 184);
static_assert(offsetof(S, schannel2) == 344);
static_assert(offsetof(S, sNetInterface1) == 504);
static_assert(offsetof(S, iBaudRate1) == 520);
static_assert(offsetof(S, iBaudRate2) == 524);
static_assert(offsetof(S, iParity1) == 528);
static_assert(offsetof(S, iParity2) == 529);
// Two single-byte parities come first, so this 16-bit delay lands on an even offset without a
// reserved byte.
static_assert(offsetof(S, iNetDelayMs) == 530);
static_assert(offsetof(S, lStartSimulator) == 532);
static_assert(offsetof(S, lUseTimeStamp) == 533);
static_assert(offsetof(S, iAngleSource) == 534);
static_assert(offsetof(S, iInuSource) == 535);
// Eleven control outputs of four bytes follow one another from here: 536 + 11 * 4 = 580, the first
// status input. Another output would move every element after it.
static_assert(offsetof(S, cont_servo_power) == 536);
static_assert(offsetof(S, cont_tr_power) == 540);
static_assert(offsetof(S, cont_radiate) == 544);
static_assert(offsetof(S, cont_reset) == 548);
static_assert(offsetof(S, cont_noise) == 552);
static_assert(offsetof(S, cont_siggen) == 556);
static_assert(offsetof(S, cont_sigcw) == 560);
static_assert(offsetof(S, cont_pwbw) == 564);
static_assert(offsetof(S, cont_pw_unset) == 568);
static_assert(offsetof(S, cont_polar) == 572);
static_assert(offsetof(S, cont_nst) == 576);
// Eighteen status inputs of four bytes: 580 + 18 * 4 = 652, where the report modes begin.
static_assert(offsetof(S, status_low_airflow) == 580);
static_assert(offsetof(S, status_low_wgp) == 584);
static_assert(offsetof(S, status_interlock_open) == 588);
static_assert(offsetof(S, status_standby) == 592);
static_assert(offsetof(S, status_radiate) == 596);
static_assert(offsetof(S, status_mag_current) == 600);
static_assert(offsetof(S, status_local) == 604);
static_assert(offsetof(S, status_trlocal) == 608);
static_assert(offsetof(S, status_shutdown) == 612);
static_assert(offsetof(S, status_tr_power) == 616);
static_assert(offsetof(S, status_servo_power) == 620);
static_assert(offsetof(S, status_siggen) == 624);
static_assert(offsetof(S, status_sigcw) == 628);
static_assert(offsetof(S, status_pwbw) == 632);
static_assert(offsetof(S, status_polar) == 636);
static_assert(offsetof(S, status_sigfault) == 640);
static_assert(offsetof(S, status_calib_az) == 644);
static_assert(offsetof(S, status_calib_el) == 648);
// Eight texts of 16 bytes, 128 in all, up to 780. The four site texts of four bytes after them end
// at 796.
static_assert(offsetof(S, sreport_mode) == 652);
static_assert(offsetof(S, sreport_sites) == 780);
static_assert(offsetof(S, freport_mode_delay) == 796);
static_assert(offsetof(S, iDeadModeReq) == 800);
static_assert(offsetof(S, lTimePacketUtc) == 802);
// Byte 803 is reserved; these 16 bytes close the record at 820, the size asserted in the header.
static_assert(offsetof(S, sCustomRayHeader) == 804);

// The numbers of a row are minimum, maximum and default, in that order. Elevation limits are
// 16-bit binary angles, 65536 to the circle: the ielmin default -910 is about -5 degrees, the
// ielmax default 17294 about 95. The ielmax maximum 40049, about 220 degrees, is past the signed
// 16-bit range, so that element is unsigned. A member row names its structure by text, which has
// to match the name in the descriptors at the end. Reserved bytes have no row.
constexpr setup_row rows[] = {
    SETUP_TEXT(S, sVersion, "9.0"),
    SETUP_NUMBER(S, lAntAvailable, 0, 1, 1),
    SETUP_NUMBER(S, iInterfaceType, 0, 3, 0),
    SETUP_NUMBER(S, lControllingHost, 0, 1, 1),
    SETUP_NUMBER(S, lLogToFile, 0, 1, 1),
    SETUP_NUMBER(S, lLogPacketsAnt, 0, 1, 0),
    SETUP_NUMBER(S, lLogPacketsBITE, 0, 1, 1),
    SETUP_NUMBER(S, lLogPacketsTime, 0, 1, 1),
    SETUP_NUMBER(S, lLogPacketsErr, 0, 1, 1),
    SETUP_NUMBER(S, lLogDataAnt, 0, 1, 0),
    SETUP_NUMBER(S, lLogDataINU, 0, 1, 0),
    SETUP_NUMBER(S, iAntExportPortNum, 1024, 65535, 30745),
    SETUP_TEXT(S, sAntExportHost, ANT_EXPORT_HOST_DEFAULT),
    SETUP_NUMBER(S, bExtendedCntPackets, 0, 1, 0),
    SETUP_NUMBER(S, bMovingPlatform, 0, 1, 0),
    SETUP_NUMBER(S, iScanGeometry, 0, 1, 0),
    SETUP_NUMBER(S, bElevationFull, 0, 1, 0),
    SETUP_NUMBER(S, ielmin, -7281, 7281, -910),
    SETUP_NUMBER(S, ielmax, 0, 40049, 17294),
    SETUP_NUMBER(S, fazvelmax, 0, 180, 36),
    SETUP_NUMBER(S, felvelmax, 0, 180, 18),
    SETUP_NUMBER(S, ilat, 0, 4294967295, 0),
    SETUP_NUMBER(S, ilon, 0, 4294967295, 0),
    SETUP_NUMBER(S, ignd_hgt, -100, 12000, 0),
    SETUP_NUMBER(S, irad_hgt, 0, 2000, 0),
    SETUP_NUMBER(S, icontrol_format, 0, 6, 2),
    SETUP_NUMBER(S, istatus_format, 0, 6, 2),
    SETUP_NUMBER(S, itoggle_time, 0, 86400, 300),
    SETUP_NUMBER(S, fRadiateTogglePeriod, 0, 60, 1),
    SETUP_NUMBER(S, inu_height_offset, -100000, 100000, 0),
    SETUP_NUMBERS(S, iplatform_offset, -100000, 100000, 0),
    SETUP_NUMBER(S, fnoise_toggle_time, 0, 60, 0),
    SETUP_NUMBER(S, isiggen_max, -100, 100, 10),
    SETUP_NUMBER(S, isiggen_min, -200, 0, -100),
    SETUP_NUMBER(S, fsiggen_warmup, 0, 60, 10),
    SETUP_NUMBER(S, fsiggen_settle, 0, 60, 3),
    SETUP_NUMBER(S, iazmode_initial, 0, 2, 0),
    SETUP_NUMBER(S, ielmode_initial, 0, 2, 0),
    SETUP_NUMBER(S, iazpos_initial, 0, 65535, 0),
    SETUP_NUMBER(S, ielpos_initial, 0, 65535, 0),
    SETUP_NUMBER(S, fazv_initial, -100, 100, 0),
    SETUP_NUMBER(S, felv_initial, -100, 100, 0),
    SETUP_NUMBER(S, isiggen_value_initial, -200, 100, 0),
    SETUP_NUMBER(S, ipri_antrcv, -20, 20, -15),
    SETUP_NUMBER(S, ipri_antxmt, -20, 20, -15),
    SETUP_NUMBER(S, icontrol2_format, 0, 6, 0),
    SETUP_NUMBER(S, istatus2_format, 0, 6, 0),
    SETUP_TEXT(S, schannel1, ""),
    SETUP_TEXT(S, schannel2, ""),
    SETUP_TEXT(S, sNetInterface1, "eth0"),
    SETUP_NUMBER(S, iBaudRate1, 75, 115200, 9600),
    SETUP_NUMBER(S, iBaudRate2, 75, 115200, 9600),
    SETUP_NUMBER(S, iParity1, 0, 2, 0),
    SETUP_NUMBER(S, iParity2, 0, 2, 0),
    SETUP_NUMBER(S, iNetDelayMs, 0, 100, 0),
    SETUP_NUMBER(S, lStartSimulator, 0, 1, 0),
    SETUP_NUMBER(S, lUseTimeStamp, 0, 1, 1),
    SETUP_NUMBER(S, iAngleSource, 0, 2, 0),
    SETUP_NUMBER(S, iInuSource, 0, 1, 0),
    SETUP_MEMBER(S, cont_servo_power, "qmt_bit_def"),
    SETUP_MEMBER(S, cont_tr_power, "qmt_bit_def"),
    SETUP_MEMBER(S, cont_radiate, "qmt_bit_def"),
    SETUP_MEMBER(S, cont_reset, "qmt_bit_def"),
    SETUP_MEMBER(S, cont_noise, "qmt_bit_def"),
    SETUP_MEMBER(S, cont_siggen, "qmt_bit_def"),
    SETUP_MEMBER(S, cont_sigcw, "qmt_bit_def"),
    SETUP_MEMBER(S, cont_pwbw, "qmt_bit_def"),
    SETUP_MEMBER(S, cont_pw_unset, "qmt_bit_def"),
    SETUP_MEMBER(S, cont_polar, "qmt_bit_def"),
    SETUP_MEMBER(S, cont_nst, "qmt_bit_def"),
    SETUP_MEMBER(S, status_low_airflow, "qmt_status_def"),
    SETUP_MEMBER(S, status_low_wgp, "qmt_status_def"),
    SETUP_MEMBER(S, status_interlock_open, "qmt_status_def"),
    SETUP_MEMBER(S, status_standby, "qmt_status_def"),
    SETUP_MEMBER(S, status_radiate, "qmt_status_def"),
    SETUP_MEMBER(S, status_mag_current, "qmt_status_def"),
    SETUP_MEMBER(S, status_local, "qmt_status_def"),
    SETUP_MEMBER(S, status_trlocal, "qmt_status_def"),
    SETUP_MEMBER(S, status_shutdown, "qmt_status_def"),
    SETUP_MEMBER(S, status_tr_power, "qmt_status_def"),
    SETUP_MEMBER(S, status_servo_power, "qmt_status_def"),
    SETUP_MEMBER(S, status_siggen, "qmt_status_def"),
    SETUP_MEMBER(S, status_sigcw, "qmt_status_def"),
    SETUP_MEMBER(S, status_pwbw, "qmt_status_def"),
    SETUP_MEMBER(S, status_polar, "qmt_status_def"),
    SETUP_MEMBER(S, status_sigfault, "qmt_status_def"),
    SETUP_MEMBER(S, status_calib_az, "qmt_status_def"),
    SETUP_MEMBER(S, status_calib_el, "qmt_status_def"),
    SETUP_TEXTS(S, sreport_mode, ""),
    SETUP_TEXTS(S, sreport_sites, ""),
    SETUP_NUMBER(S, freport_mode_delay, 0, 20, 1),
    SETUP_NUMBER(S, iDeadModeReq, 0, 7, 0),
    SETUP_NUMBER(S, lTimePacketUtc, 0, 1, 1),
    SETUP_TEXT(S, sCustomRayHeader, ""),
};
// Evaluated by the compiler, so a table that does not fit the record stops the build and never
// reaches a running program.
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace ant

namespace bit {
using S = qmt_bit_def;
// Only three of the four bytes are pinned and tabled; the fourth is reserved.
static_assert(offsetof(S, lenabled) == 0);
static_assert(offsetof(S, lhigh) == 1);
static_assert(offsetof(S, linitial_high) == 2);
// By default an output is disabled, active high and starts low, so a control that the setup file
// does not mention stays off.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, lenabled, 0, 1, 0),
    SETUP_NUMBER(S, lhigh, 0, 1, 1),
    SETUP_NUMBER(S, linitial_high, 0, 1, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace bit

namespace status {
using S = qmt_status_def;
static_assert(offsetof(S, lenabled) == 0);
static_assert(offsetof(S, lhigh) == 1);
// The same place as linitial_high in qmt_bit_def, but with another meaning, so the two structures
// need separate tables although they are equal in size.
static_assert(offsetof(S, lCritical) == 2);
// By default an input is disabled, active high and not critical: one that the file leaves out
// cannot stop the radar.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, lenabled, 0, 1, 0),
    SETUP_NUMBER(S, lhigh, 0, 1, 1),
    SETUP_NUMBER(S, lCritical, 0, 1, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace status

}  // namespace

// The extern declaration in the header gives this constant external linkage; a constexpr object
// without it would be private to this file. The row table stays private and is reached through the
// pointer and count held here.
constexpr setup_structure ANT_MANUAL_SETUP_STRUCTURE = {"ant_manual_setup", ant::rows, std::size(ant::rows),
                                                        sizeof(ant_manual_setup)};
// The text is the name used by the cont_ rows of the main table; change both together.
constexpr setup_structure QMT_BIT_DEF_STRUCTURE = {"qmt_bit_def", bit::rows, std::size(bit::rows),
                                                   sizeof(qmt_bit_def)};
// Likewise tied by its name to the status_ rows.
constexpr setup_structure QMT_STATUS_DEF_STRUCTURE = {"qmt_status_def", status::rows, std::size(status::rows),
                                                      sizeof(qmt_status_def)};

// The caller's former contents are gone whatever status comes back, so a caller that wants to keep
// its old setup on failure must read into a second record.
status_code ant_setup_read(ant_manual_setup* setup) {
    // Comes before the read because no row covers the reserved bytes; they would otherwise keep
    // what the caller's memory held.
    std::memset(setup, 0, sizeof *setup);
    return setup_read(ANT_SETUP_FILE, "ant_manual_setup", setup, setup_lim);
}

// The stamp goes on a local copy, so the argument can stay const. A version that the caller has
// put in the record is ignored.
status_code ant_setup_write(const ant_manual_setup* setup) {
    ant_manual_setup copy;
    std::memcpy(&copy, setup, sizeof copy);
    // All eight bytes are cleared before the three characters go in. Without this an older
    // "10.2.1" would turn into "9.02.1".
    std::memset(copy.sVersion, 0, sizeof copy.sVersion);
    // Copies the characters without a terminator, which the zeros just written supply. The version
    // text must therefore stay shorter than the eight bytes of sVersion.
    std::memcpy(copy.sVersion, ANT_SETUP_VERSION, std::strlen(ANT_SETUP_VERSION));
    // The name picks the table to walk and must be that of the record passed with it.
    return setup_write(ANT_SETUP_FILE, "ant_manual_setup", &copy, setup_lim);
}
