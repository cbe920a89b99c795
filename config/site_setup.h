// Layouts of the site setup record nalo_setup and of the real-time display,
// time and gain calibration setups.
//
// nalo_setup is the record every process of the suite reads from
// NALO_SHARE; the suite's creating process places it there (from its setup
// text or from defaults) and nobody else writes it. Its layout is binding to
// the byte: every size and every offset another process or a handler reads
// is pinned below, and the offsets shared with config/setup_layout.h (which
// the shared-state code reads through) must agree with it.
//
// The text form of all these structures is site_setup_fields
// (config/site_setup_fields.h). No state, no lock here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/misc_setup.h"
#include "config/setup_layout.h"
#include "services/times.h"

// ---- protected regions -----------------------------------------------------------

// A rectangle given by its centre, size and rotation.
struct one_protected_region {
    std::int32_t ixcenter;
    std::int32_t iycenter;
    std::int32_t ixsize;
    std::int32_t iysize;
    std::uint16_t iangle;
    std::uint8_t spare18[2];
    char sname[12];
};
static_assert(sizeof(one_protected_region) == 32);
static_assert(offsetof(one_protected_region, ixcenter) == 0 && offsetof(one_protected_region, iycenter) == 4 &&
              offsetof(one_protected_region, ixsize) == 8 && offsetof(one_protected_region, iysize) == 12 &&
              offsetof(one_protected_region, iangle) == 16 && offsetof(one_protected_region, sname) == 20);

constexpr int PROTECTED_REGIONS = 32;

struct protect_setup {
    one_protected_region protected_regions[PROTECTED_REGIONS];
};
static_assert(sizeof(protect_setup) == 1024);

// ---- output devices --------------------------------------------------------------

// Device types (idev_type); 4 and 5 have no part in the text form.
constexpr std::uint8_t DEVICE_PRINTER = 2;
constexpr std::uint8_t DEVICE_WINDOW = 3;
constexpr std::uint8_t DEVICE_ARCHIVE = 6;
constexpr std::uint8_t DEVICE_NETWORK = 7;

// Archive media (archive_device.isub_type).
constexpr std::uint8_t ARCHIVE_TAPE = 1;
constexpr std::uint8_t ARCHIVE_MO = 2;
constexpr std::uint8_t ARCHIVE_LDA = 3;
constexpr std::uint8_t ARCHIVE_DVD = 4;

struct printer_device {
    std::int16_t iwidth;
    std::int16_t iheight;
    std::uint8_t iPaperSize;
    std::uint8_t spare5[3];
    char squeue[24];
};
static_assert(sizeof(printer_device) == 32);
static_assert(offsetof(printer_device, iwidth) == 0 && offsetof(printer_device, iheight) == 2 &&
              offsetof(printer_device, iPaperSize) == 4 && offsetof(printer_device, squeue) == 8);

struct window_device {
    std::int16_t iwidth;
    std::int16_t iheight;
    std::int16_t ixpos;
    std::int16_t iypos;
    std::int16_t imoviecnt;
    std::uint8_t iToolState;
    std::uint8_t spare11;
    char sdisplay[24];
};
static_assert(sizeof(window_device) == 36);
static_assert(offsetof(window_device, iwidth) == 0 && offsetof(window_device, iheight) == 2 &&
              offsetof(window_device, ixpos) == 4 && offsetof(window_device, iypos) == 6 &&
              offsetof(window_device, imoviecnt) == 8 && offsetof(window_device, iToolState) == 10 &&
              offsetof(window_device, sdisplay) == 12);

struct tape_device {
    char sdevice[24];
};
static_assert(sizeof(tape_device) == 24);

struct mo_device {
    char sMountPoint[24];
    char sdevice[24];
    char sdevice_raw[24];
    std::uint8_t iFsType;
};
static_assert(sizeof(mo_device) == 73);
static_assert(offsetof(mo_device, sdevice) == 24 && offsetof(mo_device, sdevice_raw) == 48 &&
              offsetof(mo_device, iFsType) == 72);

struct lda_device {
    char sDirectory[81];
};
static_assert(sizeof(lda_device) == 81);

struct dvd_device {
    char sMountPoint[24];
    char sdevice[24];
    std::uint32_t iBufSize;
};
static_assert(sizeof(dvd_device) == 52);
static_assert(offsetof(dvd_device, sdevice) == 24 && offsetof(dvd_device, iBufSize) == 48);

// The medium's part of an archive device, chosen by isub_type.
union archive_part {
    tape_device Tape;
    mo_device Mo;
    lda_device Lda;
    dvd_device Dvd;
};
static_assert(sizeof(archive_part) == 84);

struct archive_device {
    std::uint8_t isub_type;
    std::uint8_t spare1[3];
    archive_part asi;
};
static_assert(sizeof(archive_device) == 88);
static_assert(offsetof(archive_device, isub_type) == 0 && offsetof(archive_device, asi) == 4);

// Fills the whole device part; the elements after inotify_scheme that the
// text form handles depend on ifile_format, inotify_scheme and icopy_scheme.
struct network_device {
    std::int16_t iwidth;
    std::int16_t iheight;
    std::uint8_t ifile_format;
    std::uint8_t iname_format;
    std::uint8_t iCompress;
    std::uint8_t inotify_scheme;
    std::uint32_t itcpip_port;
    char snode_name[48];
    std::uint8_t icopy_scheme;
    char sdirectory[81];
    std::uint8_t iCommandLineSyntax;
    std::uint8_t spare143;
    char sPipeName[16];
    char sScriptName[16];
    char sUserName[16];
    char sPassword[16];  // plain here; only the text form hides it
};
static_assert(sizeof(network_device) == 208);
static_assert(offsetof(network_device, iwidth) == 0 && offsetof(network_device, iheight) == 2 &&
              offsetof(network_device, ifile_format) == 4 && offsetof(network_device, iname_format) == 5 &&
              offsetof(network_device, iCompress) == 6 && offsetof(network_device, inotify_scheme) == 7 &&
              offsetof(network_device, itcpip_port) == 8 && offsetof(network_device, snode_name) == 12 &&
              offsetof(network_device, icopy_scheme) == 60 && offsetof(network_device, sdirectory) == 61 &&
              offsetof(network_device, iCommandLineSyntax) == 142 && offsetof(network_device, sPipeName) == 144 &&
              offsetof(network_device, sScriptName) == 160 && offsetof(network_device, sUserName) == 176 &&
              offsetof(network_device, sPassword) == 192);

constexpr std::size_t DEVICE_PART_SIZE = 208;

// The device's part, chosen by idev_type.
union device_part {
    printer_device printer;
    window_device window;
    archive_device archive;
    network_device network;
    std::uint8_t bytes[DEVICE_PART_SIZE];
};
static_assert(sizeof(device_part) == DEVICE_PART_SIZE);

struct device_def {
    std::uint8_t idev_type;
    std::uint8_t spare1;
    std::uint16_t iskip_time;  // seconds a send waits for a newer product
    char salias[16];
    device_part dsi;
};
static_assert(sizeof(device_def) == 228);
static_assert(offsetof(device_def, idev_type) == 0 && offsetof(device_def, iskip_time) == 2 &&
              offsetof(device_def, salias) == 4 && offsetof(device_def, dsi) == 20);

constexpr int DEVICE_DEF_COUNT = 200;

struct device_setup {
    char sVersion[8];
    std::int32_t idevcount;  // used entries of def
    std::int32_t imaxdevcount;
    device_def def[DEVICE_DEF_COUNT];
};
static_assert(sizeof(device_setup) == 45616);
static_assert(offsetof(device_setup, sVersion) == 0 && offsetof(device_setup, idevcount) == 8 &&
              offsetof(device_setup, imaxdevcount) == 12 && offsetof(device_setup, def) == 16);

// ---- the site table --------------------------------------------------------------

// One site; entry i is site number i, free while site_name16 is empty.
struct site_list {
    char site_name16[20];
    char site_name3[4];
    std::uint8_t lChecked;
    std::uint8_t spare25[3];
};
static_assert(sizeof(site_list) == 28);
static_assert(offsetof(site_list, site_name16) == 0 && offsetof(site_list, site_name3) == 20 &&
              offsetof(site_list, lChecked) == 24);

constexpr int SITE_LIST_ENTRIES = 128;

struct site_setup {
    char sVersion[8];
    std::uint8_t lmmap_okay;
    std::uint8_t spare9[3];
    std::int32_t isite_number;
    std::int32_t imax_clients;
    site_list sites[SITE_LIST_ENTRIES];
};
static_assert(sizeof(site_setup) == 3604);
static_assert(offsetof(site_setup, sVersion) == 0 && offsetof(site_setup, lmmap_okay) == 8 &&
              offsetof(site_setup, isite_number) == 12 && offsetof(site_setup, imax_clients) == 16 &&
              offsetof(site_setup, sites) == 20);

// ---- inputs ----------------------------------------------------------------------

struct one_input_setup {
    char sName[16];
    char sDirectory[48];
    char sPipeName[16];
    std::uint8_t iCommandLineSyntax;
    std::uint8_t iNotifyScheme;
    std::uint16_t iSocketPort;
};
static_assert(sizeof(one_input_setup) == 84);
static_assert(offsetof(one_input_setup, sDirectory) == 16 && offsetof(one_input_setup, sPipeName) == 64 &&
              offsetof(one_input_setup, iCommandLineSyntax) == 80 && offsetof(one_input_setup, iNotifyScheme) == 81 &&
              offsetof(one_input_setup, iSocketPort) == 82);

constexpr int INPUT_DEF_COUNT = 16;

struct input_setup {
    char sVersion[8];
    std::uint32_t iInputCount;  // used entries of Def
    one_input_setup Def[INPUT_DEF_COUNT];
};
static_assert(sizeof(input_setup) == 1356);
static_assert(offsetof(input_setup, iInputCount) == 8 && offsetof(input_setup, Def) == 12);

// ---- the record ------------------------------------------------------------------

struct nalo_setup {
    misc_setup misc;
    protect_setup protect;
    device_setup device;
    site_setup Site;
    input_setup Input;
};
static_assert(sizeof(misc_setup) == 408);
static_assert(sizeof(nalo_setup) == 52008);
static_assert(offsetof(nalo_setup, misc) == 0 && offsetof(nalo_setup, protect) == 408 &&
              offsetof(nalo_setup, device) == 1432 && offsetof(nalo_setup, Site) == 47048 &&
              offsetof(nalo_setup, Input) == 50652);

// The shared-state code reads the record through setup_layout's offsets;
// both views must name the same bytes.
namespace site_setup_checks {
namespace sl = setup_layout;
static_assert(sl::NALO_SETUP_SIZE == sizeof(nalo_setup));
static_assert(sl::MISC_OFFSET == offsetof(nalo_setup, misc) && sl::MISC_SIZE == sizeof(misc_setup));
static_assert(sl::PROTECT_OFFSET == offsetof(nalo_setup, protect) && sl::PROTECT_SIZE == sizeof(protect_setup));
static_assert(sl::DEVICE_OFFSET == offsetof(nalo_setup, device) && sl::DEVICE_SIZE == sizeof(device_setup));
static_assert(sl::SITE_OFFSET == offsetof(nalo_setup, Site) && sl::SITE_SIZE == sizeof(site_setup));
static_assert(sl::INPUT_OFFSET == offsetof(nalo_setup, Input) && sl::INPUT_SIZE == sizeof(input_setup));
static_assert(sl::DEVICE_IDEVCOUNT == offsetof(device_setup, idevcount));
static_assert(sl::DEVICE_DEFS == offsetof(device_setup, def) && sl::DEVICE_DEF_SIZE == sizeof(device_def));
static_assert(sl::DEVICE_MAX == DEVICE_DEF_COUNT && sl::DEVICE_TYPE_ARCHIVE == DEVICE_ARCHIVE);
static_assert(offsetof(device_def, idev_type) == 0);  // the shared-state code reads the type as the first byte
static_assert(sl::SITE_SVERSION == offsetof(site_setup, sVersion) && sl::SITE_LMMAP_OKAY == offsetof(site_setup, lmmap_okay));
static_assert(sl::SITE_ISITE_NUMBER == offsetof(site_setup, isite_number));
static_assert(sl::SITE_IMAX_CLIENTS == offsetof(site_setup, imax_clients));
static_assert(sl::SITE_SITES == offsetof(site_setup, sites));
static_assert(sl::SITE_LIST_SIZE == sizeof(site_list) && sl::SITE_LIST_COUNT == SITE_LIST_ENTRIES);
static_assert(sl::SITE_LIST_NAME16 == offsetof(site_list, site_name16) &&
              sl::SITE_LIST_NAME16_SIZE == sizeof(site_list::site_name16));
static_assert(sl::SITE_LIST_NAME3 == offsetof(site_list, site_name3));
static_assert(sl::SITE_LIST_LCHECKED == offsetof(site_list, lChecked));
}  // namespace site_setup_checks

// ---- real-time display -----------------------------------------------------------

constexpr int RTDISP_CHANNELS = 16;
constexpr int RTDISP_PORT_ALIAS_CHANNELS = 6;       // channels irtd_port sets
constexpr int RTDISP_BROADCAST_ALIAS_CHANNELS = 3;  // sBroadcastAddress1 to 3

struct rtdisp_channel_setup {
    char sXmtName[20];
    char sBroadcastAddress[20];
    std::uint32_t iPortNum;
    std::uint8_t iXmtDataSet;
    std::uint8_t spare45[3];
};
static_assert(sizeof(rtdisp_channel_setup) == 48);
static_assert(offsetof(rtdisp_channel_setup, sBroadcastAddress) == 20 &&
              offsetof(rtdisp_channel_setup, iPortNum) == 40 && offsetof(rtdisp_channel_setup, iXmtDataSet) == 44);

struct rtdisp_setup {
    char sVersion[8];
    std::uint8_t lEnabled;
    std::uint8_t spare9[3];
    std::int16_t irtd_max_bins;
    std::int16_t iPriority;
    std::uint32_t iChannelCount;  // informs the transmitter; every channel is kept
    rtdisp_channel_setup Channel[RTDISP_CHANNELS];
};
static_assert(sizeof(rtdisp_setup) == 788);
static_assert(offsetof(rtdisp_setup, lEnabled) == 8 && offsetof(rtdisp_setup, irtd_max_bins) == 12 &&
              offsetof(rtdisp_setup, iPriority) == 14 && offsetof(rtdisp_setup, iChannelCount) == 16 &&
              offsetof(rtdisp_setup, Channel) == 20);

// ---- time and gain calibration ---------------------------------------------------

// The text form of a time_record: the same 64 bytes.
using full_time_spec = time_record;
static_assert(sizeof(full_time_spec) == 64);

constexpr int AGC_TABLE_ENTRIES = 256;

struct dsp_agc_cal {
    std::uint16_t iagctable[AGC_TABLE_ENTRIES];
    float fsaturation;
    float fmargin;
    float fiagc_hi;
    float fiagc_goal;
    float fiagc_low;
};
static_assert(sizeof(dsp_agc_cal) == 532);
static_assert(offsetof(dsp_agc_cal, fsaturation) == 512 && offsetof(dsp_agc_cal, fmargin) == 516 &&
              offsetof(dsp_agc_cal, fiagc_hi) == 520 && offsetof(dsp_agc_cal, fiagc_goal) == 524 &&
              offsetof(dsp_agc_cal, fiagc_low) == 528);

constexpr int GAIN_ANALOG_POINTS = 101;
constexpr int GAIN_DIGITAL_STEPS = 64;

struct dsp_gain_cal {
    float fanalog_curve[GAIN_ANALOG_POINTS];
    float fdigital_nominal_gain[GAIN_DIGITAL_STEPS];
    float fdigital_actual_gain[GAIN_DIGITAL_STEPS];
    std::uint16_t idigital_flags[GAIN_DIGITAL_STEPS];
};
static_assert(sizeof(dsp_gain_cal) == 1044);
static_assert(offsetof(dsp_gain_cal, fdigital_nominal_gain) == 404 &&
              offsetof(dsp_gain_cal, fdigital_actual_gain) == 660 && offsetof(dsp_gain_cal, idigital_flags) == 916);
