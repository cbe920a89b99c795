// The element table of misc_setup (see misc_setup.h), walked by
// setup_fields. One row per element in the order of the setup text; the
// alias lClutMapReingest is read into lBeamBlockReingest and never written.
#include "config/misc_setup.h"

#include <cstddef>
#include <cstdint>

#include "config/setup_layout.h"

namespace {

using S = misc_setup;

// Every offset of the table; the shared-state code reads some of them
// through setup_layout.h, which must agree.
static_assert(offsetof(S, sVersion) == 0);
// The offsets are written as literals so that a change to the record cannot pass unnoticed.
// Inserting or widening a member shifts those behind it, and their assertions then stop the build.
// Padding can absorb a small change, in which case the later offsets stay put. The gap up to 8
// also bounds sVersion to eight bytes at most; its default "9.0" needs four, counting the
// terminating NUL.
static_assert(offsetof(S, ikbytes_ingest) == 8);
static_assert(offsetof(S, ikept_ingest_percent) == 12);
static_assert(offsetof(S, ikept_product_percent) == 14);
static_assert(offsetof(S, ifkbytes_product) == 16);
static_assert(offsetof(S, itrunc) == 20);
static_assert(offsetof(S, ingest_data_mode) == 24);
static_assert(offsetof(S, iext_header) == 26);
static_assert(offsetof(S, relspeedup) == 28);
static_assert(offsetof(S, fzr_const) == 32);
static_assert(offsetof(S, fzr_exp) == 40);
static_assert(offsetof(S, iprod_cache_size) == 48);
static_assert(offsetof(S, lStatusEachTask) == 52);
static_assert(offsetof(S, lRecordGmt) == 53);
static_assert(offsetof(S, iant_coast_secs) == 54);
// The three limits from here to iMaxDefaultDiff allow 86400, which is more than a 16-bit integer
// can hold (65535 at most), so they stand four bytes apart. Raising the maximum of a field that
// has only a two-byte slot needs a wider type too, and that moves what follows it.
static_assert(offsetof(S, iMaxWarnDiff) == 56);
static_assert(offsetof(S, iMaxTrackDiff) == 60);
static_assert(offsetof(S, iMaxDefaultDiff) == 64);
static_assert(offsetof(S, iNetworkSendTimeout) == 68);
static_assert(offsetof(S, imax_send_queue) == 72);
static_assert(offsetof(S, irad_warm_time) == 74);
static_assert(offsetof(S, lsay_text_product) == 76);
static_assert(offsetof(S, lsay_mode_change) == 77);
// This switch differs from the three lsay_ switches around it in two ways. Its row carries no
// LIM_MODIFIABLE flag, so it may not be named under LIM_MODIFY while its neighbours may, and its
// offset is repeated in setup_layout.h. Moving it means changing both places.
static_assert(offsetof(S, lsay_fatal_errors) == 78);
static_assert(offsetof(S, lsay_bite_faults) == 79);
static_assert(offsetof(S, faz_ok_vel) == 80);
static_assert(offsetof(S, fel_ok_vel) == 84);
// The default of 0.2 has no exact binary form. In this four-byte slot it is kept in single
// precision, about 0.20000000298, and %.10G therefore writes it as 0.200000003, which reads back
// to the same value. The 0.5 default of faz_ok_vel is exact and is written as 0.5. A text
// comparison must expect the longer form.
static_assert(offsetof(S, faz_morbid_speed) == 88);
static_assert(offsetof(S, fel_morbid_speed) == 92);
static_assert(offsetof(S, lAllowRapidScan) == 96);
static_assert(offsetof(S, iRapidScanOverShoot) == 98);
static_assert(offsetof(S, fRapidScanAcc) == 100);
static_assert(offsetof(S, istatus_product_gen) == 104);
static_assert(offsetof(S, istatus_product_timeout) == 108);
static_assert(offsetof(S, ifkbytes_product_raw) == 112);
static_assert(offsetof(S, ikept_product_raw_percent) == 116);
static_assert(offsetof(S, lIngestAnglesEdged) == 118);
static_assert(offsetof(S, lIngestContinuousOutput) == 119);
static_assert(offsetof(S, lpw_advance_change) == 120);
static_assert(offsetof(S, lIngestTimeSourceKvxc) == 121);
static_assert(offsetof(S, lnoise_enabled) == 122);
static_assert(offsetof(S, lnoise_at_pw_change) == 123);
static_assert(offsetof(S, inoise_az) == 124);
static_assert(offsetof(S, inoise_el) == 126);
static_assert(offsetof(S, inoise_time) == 128);
static_assert(offsetof(S, iNoiseRetrys) == 130);
static_assert(offsetof(S, iNoiseRetryWait) == 132);
static_assert(offsetof(S, irad_off_time) == 134);
static_assert(offsetof(S, iMinVerticalGradient) == 136);
static_assert(offsetof(S, iLowVerticalGradient) == 138);
static_assert(offsetof(S, fMeltingThickness) == 140);
static_assert(offsetof(S, fMeltingIntensity) == 144);
// The range test lets NaN through: a floating element can take NaN even from a checked read, and
// LIM_CLAMP leaves it in place. Code that uses such a value cannot rely on the range 0 to 125
// alone to exclude it. Integer elements refuse NaN as LIM_BAD_INPUT.
static_assert(offsetof(S, fWindSpeed) == 148);
static_assert(offsetof(S, fWindDirection) == 152);
static_assert(offsetof(S, icentroid_label) == 156);
static_assert(offsetof(S, iaz_sweep_wait) == 158);
static_assert(offsetof(S, iel_sweep_wait) == 160);
static_assert(offsetof(S, istatus_product_quota) == 162);
static_assert(offsetof(S, iaz_ok_err) == 164);
static_assert(offsetof(S, iel_ok_err) == 166);
static_assert(offsetof(S, lcon_clockwise) == 168);
static_assert(offsetof(S, isyn_mode) == 169);
static_assert(offsetof(S, iIngestAngleSource) == 170);
static_assert(offsetof(S, lWindSpeedValid) == 171);
static_assert(offsetof(S, lauto_time_set) == 172);
// Two names in the setup text reach this one byte, its own and the alias lClutMapReingest, so the
// alias has no offset to assert. Do not confuse either with lclutter_map_reingest at 271, which is
// a separate element with its own row and storage.
static_assert(offsetof(S, lBeamBlockReingest) == 173);
static_assert(offsetof(S, ipri_ingest) == 174);
static_assert(offsetof(S, ipri_ingfio) == 176);
static_assert(offsetof(S, ipri_product) == 178);
static_assert(offsetof(S, ipri_reingest) == 180);
static_assert(offsetof(S, ipri_network) == 182);
static_assert(offsetof(S, ipri_output) == 184);
static_assert(offsetof(S, ipri_archive) == 186);
static_assert(offsetof(S, ipri_server) == 188);
static_assert(offsetof(S, ipri_watchdog) == 190);
// The ipri_ values before this one are two bytes apart, but this member starts four bytes after
// ipri_watchdog. The space in between has no row in k_rows and so no name in the setup text.
// Closing it up would shift the rest of the record.
static_assert(offsetof(S, lqmt_mode_control) == 194);
// The array fills at most the 40 bytes from 196 up to 236. A single row gives its entries one
// shared range, 0 to 100, and one default, 50, so an entry cannot have limits of its own without a
// different kind of row. Changing the number of entries moves lrestart_fatal and the members
// behind it.
static_assert(offsetof(S, iprod_priorities) == 196);
static_assert(offsetof(S, lrestart_fatal) == 236);
static_assert(offsetof(S, luse_partial_ingest) == 238);
static_assert(offsetof(S, lr2_processing) == 240);
static_assert(offsetof(S, ircv_beep_time) == 242);
// The distance to the next member only bounds a field's size. Four bytes here may be one wide
// value or a narrow one followed by padding. The number kind comes from the declared type, so look
// there, not at these offsets, before changing a limit.
static_assert(offsetof(S, bEnableWebDisplayOptions) == 244);
static_assert(offsetof(S, lprod_alt_pol) == 248);
static_assert(offsetof(S, iIngestActPsv) == 249);
// This priority shares the range -20 to 20 with the ipri_ block at 174 to 190 but stands apart
// from it. Moving it next to the others would look tidier and would shift the offsets in between,
// including ones that the shared-state code depends on.
static_assert(offsetof(S, ipri_input) == 250);
static_assert(offsetof(S, imax_archive_products) == 252);
static_assert(offsetof(S, imax_disk_products) == 256);
static_assert(offsetof(S, imax_disk_product_cfg_names) == 260);
static_assert(offsetof(S, fcmap_dbzover) == 264);
static_assert(offsetof(S, icmap_eltol) == 268);
static_assert(offsetof(S, lcmap_usevel) == 270);
static_assert(offsetof(S, lclutter_map_reingest) == 271);
// Here too the step is wider than a switch needs: lclutter_map_reingest is at 271 and this member
// follows at 275. No row of k_rows names the bytes that remain between them, so a search of the
// setup text will not show what they hold.
static_assert(offsetof(S, lAttnReingest) == 275);
static_assert(offsetof(S, fAttnConstant) == 276);
static_assert(offsetof(S, fAttnExponent) == 280);
static_assert(offsetof(S, fAttnMaxZ) == 284);
static_assert(offsetof(S, fAttnMaxCorrection) == 288);
static_assert(offsetof(S, fIngSimClutterStrength) == 292);
static_assert(offsetof(S, ingsim_lat) == 296);
// The limits -32768 to 32767 are the whole span of a signed 16-bit integer, and the slot is two
// bytes wide. A plain read saturates to that span, so a stored value cannot fall outside the
// range. ingsim_lat is narrower: 20000 fits its storage, is reported by LIM_CHECK, and becomes 0
// under LIM_CLAMP.
static_assert(offsetof(S, ingsim_lon) == 298);
static_assert(offsetof(S, ingsim_timeoffset) == 300);
static_assert(offsetof(S, ingsim_flags) == 302);
// The one-byte members from here on need different signs. The wind limits of -125 to 125 require a
// signed byte, so LIM_READ stores 200 as 127, and LIM_CLAMP then replaces that with the default
// 20.
static_assert(offsetof(S, ingsim_u0) == 303);
static_assert(offsetof(S, ingsim_v0) == 304);
static_assert(offsetof(S, ingsim_wamp) == 305);
// A maximum of 250 in a single byte requires an unsigned type. LIM_READ does not test the range,
// so 300 saturates to 255; LIM_CHECK reports that as outside 50 to 250, and LIM_CLAMP stores the
// default 100, not the nearer limit 250.
static_assert(offsetof(S, ingsim_whgt) == 306);
static_assert(offsetof(S, ingsim_def) == 307);
static_assert(offsetof(S, iNetworkWait) == 308);
static_assert(offsetof(S, lsocket_mode_control) == 310);
static_assert(offsetof(S, fvvpunf_maxsep_km) == 312);
static_assert(offsetof(S, ivvpunf_maxage_sec) == 316);
static_assert(offsetof(S, lvvpunf_reingest) == 318);
static_assert(offsetof(S, lMeltHeightValid) == 319);
static_assert(offsetof(S, ffallspd_vtz_coef) == 320);
static_assert(offsetof(S, ffallspd_vtz_exp) == 328);
static_assert(offsetof(S, ifallspd_melts) == 336);
static_assert(offsetof(S, lfallspd_reingest) == 348);
static_assert(offsetof(S, lApplyGradient) == 349);
static_assert(offsetof(S, lIngestResetsDsp) == 350);
static_assert(offsetof(S, lIngestResetsQmt) == 351);
static_assert(offsetof(S, iMaxFcastDiff) == 352);
static_assert(offsetof(S, iReferenceHeight) == 356);
static_assert(offsetof(S, iRainGageWait) == 358);
static_assert(offsetof(S, iWindowAlertStyle) == 360);
static_assert(offsetof(S, lWindowAlertOnFault) == 361);
static_assert(offsetof(S, iWindowFaultScheme) == 362);
static_assert(offsetof(S, lWindowAlertOnStale) == 363);
static_assert(offsetof(S, iWindowStaleTime) == 364);
// At most four bytes are available before iPassiveType. The string reader clears the array and
// then fills it up to its full size, so a value as long as the array leaves no terminating NUL.
// Code that uses the text must bound it by the array size. The same holds for sStatusSiteCode at
// 376.
static_assert(offsetof(S, sPassiveSiteCode) == 368);
static_assert(offsetof(S, iPassiveType) == 372);
static_assert(offsetof(S, lPassiveTrigRate) == 373);
static_assert(offsetof(S, lTargetDetReingest) == 374);
static_assert(offsetof(S, lStatusModeChange) == 375);
static_assert(offsetof(S, sStatusSiteCode) == 376);
static_assert(offsetof(S, lLabelBottomSline) == 380);
static_assert(offsetof(S, lLabelBottomTdwr) == 381);
static_assert(offsetof(S, lLabelBottomTrack) == 382);
static_assert(offsetof(S, lLabelBottomWarn) == 383);
static_assert(offsetof(S, bLabelBottomCatch) == 384);
static_assert(offsetof(S, fAzVelocityTolerance) == 388);
static_assert(offsetof(S, fElVelocityTolerance) == 392);
static_assert(offsetof(S, iProductBusyTime) == 396);
static_assert(offsetof(S, lHydrometeorReingest) == 398);
static_assert(offsetof(S, lZcDpAttnReingest) == 399);
static_assert(offsetof(S, fVcStorm_maxsep_km) == 400);
static_assert(offsetof(S, iVcStorm_maxage_sec) == 404);
static_assert(offsetof(S, lVcStormRelativeReingest) == 406);
// The offsets say nothing about what lies after the last member at 406. Comparing the whole size
// catches a member appended there once it outgrows the trailing padding, and keeps the
// shared-state code's idea of the record's extent equal to the real one.
static_assert(setup_layout::MISC_SIZE == sizeof(S));
// Together with the literals above, this fixes the layout constants at 53, 78, 188, 252, 256, 260
// and 362. Code that reaches the record through a stale constant would read a neighbouring field
// without any error at run time, so the disagreement has to surface here.
static_assert(setup_layout::MISC_LRECORD_GMT == offsetof(S, lRecordGmt) &&
              setup_layout::MISC_LSAY_FATAL_ERRORS == offsetof(S, lsay_fatal_errors) &&
              setup_layout::MISC_IPRI_SERVER == offsetof(S, ipri_server) &&
              setup_layout::MISC_IMAX_ARCHIVE_PRODUCTS == offsetof(S, imax_archive_products) &&
              setup_layout::MISC_IMAX_DISK_PRODUCTS == offsetof(S, imax_disk_products) &&
              setup_layout::MISC_IMAX_DISK_PRODUCT_CFG_NAMES == offsetof(S, imax_disk_product_cfg_names) &&
              setup_layout::MISC_IWINDOW_FAULT_SCHEME == offsetof(S, iWindowFaultScheme));

// A number row gives minimum, maximum and default in that order. For iNetworkSendTimeout,
// LIM_MINIMUM stores 6, LIM_MAXIMUM 3600 and LIM_DEFAULT 120. The default is also the repair
// value: an imax_send_queue of 80 is clamped to 10, not to its limit of 50. A 0-1 switch is the
// exception, as it is repaired to 1 even where its default is 0, so lRecordGmt holding 7 becomes
// 1. Moving a row changes the order of the written text.
constexpr setup_row k_rows[] = {
    SETUP_TEXT(S, sVersion, "9.0"),
    SETUP_NUMBER(S, ikbytes_ingest, 1000, 100000000, 100000),
    SETUP_NUMBER(S, ikept_ingest_percent, 0, 90, 25),
    SETUP_NUMBER(S, ikept_product_percent, 0, 90, 25),
    SETUP_NUMBER(S, ifkbytes_product, 1000, 100000000, 500000),
    SETUP_NUMBER(S, itrunc, 0, 100000000, 3000000),
    SETUP_NUMBER(S, ingest_data_mode, 0, 1, 0),
    SETUP_NUMBER(S, iext_header, -1, 2, 0),
    SETUP_NUMBER(S, relspeedup, 0, 50, 10),
    SETUP_NUMBER_FLAGGED(S, fzr_const, 1, 1000, 200, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, fzr_exp, 0.1, 10, 1.6, LIM_MODIFIABLE),
    SETUP_NUMBER(S, iprod_cache_size, 0, 1000000000, 0),
    SETUP_NUMBER(S, lStatusEachTask, 0, 1, 0),
    SETUP_NUMBER(S, lRecordGmt, 0, 1, 0),
    SETUP_NUMBER(S, iant_coast_secs, 0, 3600, 60),
    SETUP_NUMBER(S, iMaxWarnDiff, 0, 86400, 900),
    SETUP_NUMBER(S, iMaxTrackDiff, 0, 86400, 1800),
    SETUP_NUMBER(S, iMaxDefaultDiff, 0, 86400, 900),
    SETUP_NUMBER(S, iNetworkSendTimeout, 6, 3600, 120),
    SETUP_NUMBER(S, imax_send_queue, 0, 50, 10),
    SETUP_NUMBER(S, irad_warm_time, 0, 60, 5),
    SETUP_NUMBER_FLAGGED(S, lsay_text_product, 0, 1, 0, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, lsay_mode_change, 0, 1, 0, LIM_MODIFIABLE),
    SETUP_NUMBER(S, lsay_fatal_errors, 0, 1, 0),
    SETUP_NUMBER_FLAGGED(S, lsay_bite_faults, 0, 1, 0, LIM_MODIFIABLE),
    SETUP_NUMBER(S, faz_ok_vel, 0, 20, 0.5),
    SETUP_NUMBER(S, fel_ok_vel, 0, 20, 0.5),
    SETUP_NUMBER(S, faz_morbid_speed, 0, 20, 0.2),
    SETUP_NUMBER(S, fel_morbid_speed, 0, 20, 0.2),
    SETUP_NUMBER(S, lAllowRapidScan, 0, 1, 0),
    SETUP_NUMBER(S, iRapidScanOverShoot, 0, 18200, 1820),
    SETUP_NUMBER(S, fRapidScanAcc, 1, 60, 15),
    SETUP_NUMBER(S, istatus_product_gen, 0, 86400, 600),
    SETUP_NUMBER(S, istatus_product_timeout, 0, 86400, 660),
    SETUP_NUMBER(S, ifkbytes_product_raw, 1000, 100000000, 500000),
    SETUP_NUMBER(S, ikept_product_raw_percent, 0, 90, 25),
    SETUP_NUMBER(S, lIngestAnglesEdged, 0, 1, 0),
    SETUP_NUMBER(S, lIngestContinuousOutput, 0, 1, 0),
    SETUP_NUMBER(S, lpw_advance_change, 0, 1, 1),
    SETUP_NUMBER(S, lIngestTimeSourceKvxc, 0, 1, 0),
    SETUP_NUMBER_FLAGGED(S, lnoise_enabled, 0, 1, 0, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, lnoise_at_pw_change, 0, 1, 0, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, inoise_az, -1, 360, -1, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, inoise_el, -1, 85, 10, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, inoise_time, 0, 30000, 3600, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, iNoiseRetrys, 0, 5, 1, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, iNoiseRetryWait, 0, 5000, 1000, LIM_MODIFIABLE),
    SETUP_NUMBER(S, irad_off_time, 0, 3600, 300),
    SETUP_NUMBER_FLAGGED(S, iMinVerticalGradient, 0, 3000, 700, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, iLowVerticalGradient, 0, 3000, 100, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, fMeltingThickness, 0, 10, 1, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, fMeltingIntensity, 0, 40, 7, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, fWindSpeed, 0, 125, 0, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, fWindDirection, 0, 360, 0, LIM_MODIFIABLE),
    SETUP_NUMBER(S, icentroid_label, 1, 2, 2),
    SETUP_NUMBER(S, iaz_sweep_wait, 0, 2000, 100),
    SETUP_NUMBER(S, iel_sweep_wait, 0, 2000, 100),
    SETUP_NUMBER(S, istatus_product_quota, 0, 500, 25),
    SETUP_NUMBER(S, iaz_ok_err, 0, 5460, 91),
    SETUP_NUMBER(S, iel_ok_err, 0, 5460, 91),
    SETUP_NUMBER_FLAGGED(S, lcon_clockwise, 0, 1, 1, LIM_MODIFIABLE),
    SETUP_NUMBER(S, isyn_mode, 0, 2, 2),
    SETUP_NUMBER(S, iIngestAngleSource, 1, 3, 1),
    SETUP_NUMBER_FLAGGED(S, lWindSpeedValid, 0, 1, 0, LIM_MODIFIABLE),
    SETUP_NUMBER(S, lauto_time_set, 0, 1, 0),
    SETUP_NUMBER(S, lBeamBlockReingest, 0, 1, 0),
    SETUP_ALIAS(S, "lClutMapReingest", lBeamBlockReingest, 0, 1),
    SETUP_NUMBER(S, ipri_ingest, -20, 20, -8),
    SETUP_NUMBER(S, ipri_ingfio, -20, 20, -8),
    SETUP_NUMBER(S, ipri_product, -20, 20, 8),
    SETUP_NUMBER(S, ipri_reingest, -20, 20, 8),
    SETUP_NUMBER(S, ipri_network, -20, 20, 4),
    SETUP_NUMBER(S, ipri_output, -20, 20, 4),
    SETUP_NUMBER(S, ipri_archive, -20, 20, 4),
    SETUP_NUMBER(S, ipri_server, -20, 20, 0),
    SETUP_NUMBER(S, ipri_watchdog, -20, 20, 0),
    SETUP_NUMBER(S, lqmt_mode_control, 0, 1, 0),
    SETUP_NUMBERS(S, iprod_priorities, 0, 100, 50),
    SETUP_NUMBER(S, lrestart_fatal, 0, 1, 1),
    SETUP_NUMBER(S, luse_partial_ingest, 0, 1, 1),
    SETUP_NUMBER(S, lr2_processing, 0, 1, 1),
    SETUP_NUMBER_FLAGGED(S, ircv_beep_time, 0, 21600, 600, LIM_MODIFIABLE),
    SETUP_NUMBER(S, bEnableWebDisplayOptions, 0, 1, 0),
    SETUP_NUMBER(S, lprod_alt_pol, 0, 1, 0),
    SETUP_NUMBER(S, iIngestActPsv, 0, 2, 0),
    SETUP_NUMBER(S, ipri_input, -20, 20, 4),
    SETUP_NUMBER(S, imax_archive_products, 1000, 10000000, 50000),
    SETUP_NUMBER(S, imax_disk_products, 1000, 200000, 50000),
    SETUP_NUMBER(S, imax_disk_product_cfg_names, 100, 10000, 1000),
    SETUP_NUMBER(S, fcmap_dbzover, 0, 50, 10),
    SETUP_NUMBER(S, icmap_eltol, 0, 16384, 182),
    SETUP_NUMBER(S, lcmap_usevel, 0, 1, 1),
    SETUP_NUMBER(S, lclutter_map_reingest, 0, 1, 0),
    SETUP_NUMBER(S, lAttnReingest, 0, 1, 0),
    SETUP_NUMBER_FLAGGED(S, fAttnConstant, 0, 0.01, 0.000112, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, fAttnExponent, 0, 1, 0.62, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, fAttnMaxZ, -32, 96, 50, LIM_MODIFIABLE),
    SETUP_NUMBER_FLAGGED(S, fAttnMaxCorrection, 0, 96, 6, LIM_MODIFIABLE),
    SETUP_NUMBER(S, fIngSimClutterStrength, 0, 100, 0),
    SETUP_NUMBER(S, ingsim_lat, -16384, 16384, 0),
    SETUP_NUMBER(S, ingsim_lon, -32768, 32767, 0),
    SETUP_NUMBER(S, ingsim_timeoffset, -14400, 14400, 0),
    SETUP_NUMBER(S, ingsim_flags, 0, 255, 0),
    SETUP_NUMBER(S, ingsim_u0, -125, 125, 20),
    SETUP_NUMBER(S, ingsim_v0, -125, 125, -10),
    SETUP_NUMBER(S, ingsim_wamp, 0, 100, 5),
    SETUP_NUMBER(S, ingsim_whgt, 50, 250, 100),
    SETUP_NUMBER(S, ingsim_def, 0, 250, 50),
    SETUP_NUMBER(S, iNetworkWait, 0, 3600, 60),
    SETUP_NUMBER(S, lsocket_mode_control, 0, 1, 0),
    SETUP_NUMBER(S, fvvpunf_maxsep_km, 0, 250, 50),
    SETUP_NUMBER(S, ivvpunf_maxage_sec, 0, 21600, 1800),
    SETUP_NUMBER(S, lvvpunf_reingest, 0, 1, 1),
    SETUP_NUMBER_FLAGGED(S, lMeltHeightValid, 0, 1, 1, LIM_MODIFIABLE),
    SETUP_NUMBERS_FLAGGED(S, ffallspd_vtz_coef, 0, 10, 0.8, LIM_MODIFIABLE),
    SETUP_NUMBERS_FLAGGED(S, ffallspd_vtz_exp, 0, 0.5, 0.06, LIM_MODIFIABLE),
    SETUP_NUMBERS_FLAGGED(S, ifallspd_melts, -40, 100, 0, LIM_MODIFIABLE),
    SETUP_NUMBER(S, lfallspd_reingest, 0, 1, 1),
    SETUP_NUMBER_FLAGGED(S, lApplyGradient, 0, 1, 1, LIM_MODIFIABLE),
    SETUP_NUMBER(S, lIngestResetsDsp, 0, 1, 0),
    SETUP_NUMBER(S, lIngestResetsQmt, 0, 1, 0),
    SETUP_NUMBER(S, iMaxFcastDiff, 0, 86400, 900),
    SETUP_NUMBER(S, iReferenceHeight, 0, 10000, 1000),
    SETUP_NUMBER(S, iRainGageWait, 0, 7200, 300),
    SETUP_NUMBER(S, iWindowAlertStyle, 0, 3, 0),
    SETUP_NUMBER(S, lWindowAlertOnFault, 0, 1, 1),
    SETUP_NUMBER(S, iWindowFaultScheme, 0, 1, 0),
    SETUP_NUMBER(S, lWindowAlertOnStale, 0, 1, 1),
    SETUP_NUMBER(S, iWindowStaleTime, 6, 3600, 600),
    SETUP_TEXT(S, sPassiveSiteCode, ""),
    SETUP_NUMBER(S, iPassiveType, 0, 3, 3),
    SETUP_NUMBER(S, lPassiveTrigRate, 0, 1, 1),
    SETUP_NUMBER(S, lTargetDetReingest, 0, 1, 0),
    SETUP_NUMBER(S, lStatusModeChange, 0, 1, 1),
    SETUP_TEXT(S, sStatusSiteCode, ""),
    SETUP_NUMBER(S, lLabelBottomSline, 0, 1, 1),
    SETUP_NUMBER(S, lLabelBottomTdwr, 0, 1, 1),
    SETUP_NUMBER(S, lLabelBottomTrack, 0, 1, 1),
    SETUP_NUMBER(S, lLabelBottomWarn, 0, 1, 1),
    SETUP_NUMBER(S, bLabelBottomCatch, 0, 1, 1),
    SETUP_NUMBER(S, fAzVelocityTolerance, 0, 50, 2),
    SETUP_NUMBER(S, fElVelocityTolerance, 0, 50, 2),
    SETUP_NUMBER_FLAGGED(S, iProductBusyTime, 0, 3600, 0, LIM_MODIFIABLE),
    SETUP_NUMBER(S, lHydrometeorReingest, 0, 1, 0),
    SETUP_NUMBER(S, lZcDpAttnReingest, 0, 1, 0),
    SETUP_NUMBER(S, fVcStorm_maxsep_km, 0, 250, 50),
    SETUP_NUMBER(S, iVcStorm_maxage_sec, 0, 21600, 1800),
    SETUP_NUMBER(S, lVcStormRelativeReingest, 0, 1, 0),
};
// This runs while compiling, which is why k_rows has to stay constexpr with constant limits and
// defaults. It is given the record size along with the rows, so a table and a record that do not
// match stop the build instead of failing when a setup file is read.
static_assert(setup_rows::fit(k_rows, std::size(k_rows), sizeof(S)));
// Adding or removing a LIM_MODIFIABLE flag has to be matched in MISC_SETUP_MODIFIABLE. This makes
// a change to what LIM_MODIFY may alter a deliberate one, made in two places.
static_assert(setup_rows::count_flagged(k_rows, LIM_MODIFIABLE) == MISC_SETUP_MODIFIABLE);

}  // namespace

// The row count is passed beside k_rows because the array's length is lost once it is handed on as
// a pointer. It includes the alias row, so it is larger than the number of stored elements. The
// table has static storage, so the reference to it holds for the whole run.
constexpr setup_structure MISC_SETUP_STRUCTURE = {"misc_setup", k_rows, std::size(k_rows), sizeof(misc_setup)};
