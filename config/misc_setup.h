// misc_setup: the site-wide settings at the head of the site setup record
// (member misc of nalo_setup, offset 0): disk quotas for ingest and
// product files, process priorities, antenna tolerances, noise sampling,
// melting layer, attenuation correction, fall speeds, reingest switches,
// window alerts and product limits.
//
// The suite's creating process places the record in NALO_SHARE and every
// process reads it there, so the layout is binding to the byte. The 31
// elements flagged LIM_MODIFIABLE are the settings an operator may change
// at run time (opcode 10). Its setup text is walked by setup_fields under
// the name "misc_setup" (misc_setup.cpp); names begin with
// "nalo_setup.misc." as a member and "misc_setup." alone. Readers of the
// shared copy hold the shared-state lock that guards nalo_setup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/setup_fields.h"

struct misc_setup {
    char sVersion[8];
    std::int32_t ikbytes_ingest;
    std::int16_t ikept_ingest_percent;
    std::int16_t ikept_product_percent;
    std::int32_t ifkbytes_product;
    std::int32_t itrunc;
    std::int16_t ingest_data_mode;
    std::int16_t iext_header;
    float relspeedup;
    double fzr_const;  // Z = fzr_const * R^fzr_exp
    double fzr_exp;
    std::uint32_t iprod_cache_size;
    std::uint8_t lStatusEachTask;
    std::uint8_t lRecordGmt;
    std::int16_t iant_coast_secs;
    std::int32_t iMaxWarnDiff;
    std::int32_t iMaxTrackDiff;
    std::int32_t iMaxDefaultDiff;
    std::int32_t iNetworkSendTimeout;
    std::uint16_t imax_send_queue;
    std::int16_t irad_warm_time;
    std::uint8_t lsay_text_product;
    std::uint8_t lsay_mode_change;
    std::uint8_t lsay_fatal_errors;
    std::uint8_t lsay_bite_faults;
    float faz_ok_vel;
    float fel_ok_vel;
    float faz_morbid_speed;
    float fel_morbid_speed;
    std::uint8_t lAllowRapidScan;
    std::uint8_t reserved97;
    std::uint16_t iRapidScanOverShoot;  // bam16
    float fRapidScanAcc;
    std::uint32_t istatus_product_gen;
    std::uint32_t istatus_product_timeout;
    std::uint32_t ifkbytes_product_raw;
    std::uint16_t ikept_product_raw_percent;
    std::uint8_t lIngestAnglesEdged;
    std::uint8_t lIngestContinuousOutput;
    std::uint8_t lpw_advance_change;
    std::uint8_t lIngestTimeSourceKvxc;
    std::uint8_t lnoise_enabled;
    std::uint8_t lnoise_at_pw_change;
    std::int16_t inoise_az;
    std::int16_t inoise_el;
    std::int16_t inoise_time;
    std::int16_t iNoiseRetrys;
    std::int16_t iNoiseRetryWait;
    std::int16_t irad_off_time;
    std::int16_t iMinVerticalGradient;
    std::int16_t iLowVerticalGradient;
    float fMeltingThickness;
    float fMeltingIntensity;
    float fWindSpeed;
    float fWindDirection;
    std::uint16_t icentroid_label;
    std::uint16_t iaz_sweep_wait;
    std::uint16_t iel_sweep_wait;
    std::uint16_t istatus_product_quota;
    std::int16_t iaz_ok_err;  // bam16
    std::int16_t iel_ok_err;  // bam16
    std::uint8_t lcon_clockwise;
    std::int8_t isyn_mode;
    std::int8_t iIngestAngleSource;
    std::uint8_t lWindSpeedValid;
    std::uint8_t lauto_time_set;
    std::uint8_t lBeamBlockReingest;  // also read as lClutMapReingest
    std::int16_t ipri_ingest;
    std::int16_t ipri_ingfio;
    std::int16_t ipri_product;
    std::int16_t ipri_reingest;
    std::int16_t ipri_network;
    std::int16_t ipri_output;
    std::int16_t ipri_archive;
    std::int16_t ipri_server;
    std::int16_t ipri_watchdog;
    std::uint8_t reserved192[2];
    std::uint16_t lqmt_mode_control;
    std::uint8_t iprod_priorities[40];  // one per product type
    std::uint16_t lrestart_fatal;
    std::uint16_t luse_partial_ingest;
    std::uint16_t lr2_processing;
    std::int16_t ircv_beep_time;
    std::uint8_t bEnableWebDisplayOptions;
    std::uint8_t reserved245[3];
    std::uint8_t lprod_alt_pol;
    std::uint8_t iIngestActPsv;
    std::int16_t ipri_input;
    std::uint32_t imax_archive_products;
    std::uint32_t imax_disk_products;
    std::uint32_t imax_disk_product_cfg_names;
    float fcmap_dbzover;
    std::uint16_t icmap_eltol;  // bam16
    std::uint8_t lcmap_usevel;
    std::uint8_t lclutter_map_reingest;
    std::uint8_t reserved272[3];
    std::uint8_t lAttnReingest;
    float fAttnConstant;
    float fAttnExponent;
    float fAttnMaxZ;
    float fAttnMaxCorrection;
    float fIngSimClutterStrength;
    std::int16_t ingsim_lat;  // bam16
    std::int16_t ingsim_lon;  // bam16
    std::int16_t ingsim_timeoffset;
    std::uint8_t ingsim_flags;
    std::int8_t ingsim_u0;
    std::int8_t ingsim_v0;
    std::uint8_t ingsim_wamp;
    std::uint8_t ingsim_whgt;
    std::uint8_t ingsim_def;
    std::uint16_t iNetworkWait;
    std::uint16_t lsocket_mode_control;
    float fvvpunf_maxsep_km;
    std::uint16_t ivvpunf_maxage_sec;
    std::uint8_t lvvpunf_reingest;
    std::uint8_t lMeltHeightValid;
    float ffallspd_vtz_coef[2];
    float ffallspd_vtz_exp[2];
    std::int8_t ifallspd_melts[12];
    std::uint8_t lfallspd_reingest;
    std::uint8_t lApplyGradient;
    std::uint8_t lIngestResetsDsp;
    std::uint8_t lIngestResetsQmt;
    std::int32_t iMaxFcastDiff;
    std::int16_t iReferenceHeight;
    std::uint16_t iRainGageWait;
    std::uint8_t iWindowAlertStyle;
    std::uint8_t lWindowAlertOnFault;
    std::uint8_t iWindowFaultScheme;
    std::uint8_t lWindowAlertOnStale;
    std::uint16_t iWindowStaleTime;
    std::uint8_t reserved366[2];
    char sPassiveSiteCode[4];
    std::uint8_t iPassiveType;
    std::uint8_t lPassiveTrigRate;
    std::uint8_t lTargetDetReingest;
    std::uint8_t lStatusModeChange;
    char sStatusSiteCode[4];
    std::uint8_t lLabelBottomSline;
    std::uint8_t lLabelBottomTdwr;
    std::uint8_t lLabelBottomTrack;
    std::uint8_t lLabelBottomWarn;
    std::uint8_t bLabelBottomCatch;
    std::uint8_t reserved385[3];
    float fAzVelocityTolerance;
    float fElVelocityTolerance;
    std::uint16_t iProductBusyTime;
    std::uint8_t lHydrometeorReingest;
    std::uint8_t lZcDpAttnReingest;
    float fVcStorm_maxsep_km;
    std::uint16_t iVcStorm_maxage_sec;
    std::uint8_t lVcStormRelativeReingest;
    std::uint8_t reserved407;
};

static_assert(sizeof(misc_setup) == 408);
// misc_setup.cpp pins the offset of every element.

// The structure for setup_fields.
extern const setup_structure MISC_SETUP_STRUCTURE;

// Elements an operator may change at run time (LIM_MODIFIABLE).
constexpr std::size_t MISC_SETUP_MODIFIABLE = 31;
