// The product output options: one 6,144-byte block per output device (200
// of them) and one for the web display, together the options image at the
// start of the segment "nalo_products". The output processes draw and send
// products by them; operators save and load the image as the setup text
// file NAME".pom_options" in the menu directory (NALO_MENU), through the
// engine and pom_options_fields.
//
// In the text the image is the structure "array", with the members
// device[0] to device[199] and web_device. Opcodes 3, 4 and 6 pass by what
// holds its default, so a saved file names only what differs.
//
// Nothing here takes a lock: a caller working on the shared image holds
// lock 4 (PROD_INV_SEM). Readers that want one block read into a private
// image and copy the block under the lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/lim_kernel.h"
#include "services/status.h"
#include "shared_state/share_map.h"

// One product link: a product of type iptype and configuration spname
// brings the newest product of the entry's own type up for sending.
struct apo_spec {
    std::uint32_t iptype;  // 0: no link
    char spname[16];
    std::uint32_t iopacity;
};
static_assert(sizeof(apo_spec) == 24);

// One product type of one device.
struct output_options {
    apo_spec apo[3];
    std::uint16_t iSepFlags;
    std::uint8_t irangering;
    std::uint8_t ilayer_mask_index;
};
static_assert(sizeof(output_options) == 76);

// The special products' records; their first 8 bytes are not in the text.
struct vad_specific_options {
    std::uint8_t reserved0[8];
    std::uint32_t iflags;
    std::uint32_t iel_index;
    std::uint32_t imax_vel;
};
static_assert(sizeof(vad_specific_options) == 20);

struct vvp_specific_options {
    std::uint8_t reserved0[8];
    std::uint32_t iflags;
    std::int32_t iheight_max;
    std::int32_t iheight_step;
    std::uint32_t ithresh_hvel_std;
    std::uint32_t igr_plot_mask;
    std::int32_t igr_max_hvel;
    std::int32_t igr_max_diverg;
    std::int32_t igr_max_vvel;
    std::int32_t igr_max_deform;
    std::int32_t igr_max_dbz;
    std::int32_t igr_min_rhohv;
    std::uint32_t ith_time_span;
    std::uint32_t ith_time_step;
    std::uint32_t ith_under_plot;
    std::uint32_t ith_over_plot;
    std::uint32_t ithresh_min_hvel;
    std::uint32_t ithresh_max_hvel;
    std::uint32_t ithresh_max_vvel;
    std::uint32_t ithresh_max_refl;
    std::int32_t ithresh_min_vsamples;
};
static_assert(sizeof(vvp_specific_options) == 88);

struct warn_specific_options {
    std::uint8_t reserved0[8];
    std::int32_t iForecastSeconds;
    std::int32_t iCentroidLabel;
    std::int32_t iCentroidFill;
};
static_assert(sizeof(warn_specific_options) == 20);

struct wind_specific_options {
    std::uint8_t reserved0[8];
    std::uint32_t iflags;
    std::int32_t iHeight;
    std::int32_t iMaxHVel;
    std::uint32_t iThreshold;
};
static_assert(sizeof(wind_specific_options) == 24);

struct thick_specific_options {
    std::uint8_t reserved0[8];
    std::uint32_t iflags;
};
static_assert(sizeof(thick_specific_options) == 12);

struct sws_specific_options {
    std::uint8_t reserved0[8];
    std::uint32_t iflags;
};
static_assert(sizeof(sws_specific_options) == 12);

// One colour scale; bytes 0-7 and 96-111 are not in the text.
struct server_color_scale_def {
    std::uint8_t reserved0[8];
    std::uint32_t iflags;
    std::int32_t istart;
    std::int32_t istep;
    std::int32_t icolcnt;
    std::uint32_t iset_number;
    std::uint32_t ilevel_seams[16];
    std::uint32_t iscale_number;
    std::uint8_t reserved96[16];
};
static_assert(sizeof(server_color_scale_def) == 112);

// Bytes 0-3 are not in the text.
struct ForecastOptions {
    std::uint8_t reserved0[4];
    char sPName[16];
    std::int32_t iTime;
    std::int32_t iSpeed;
    std::uint32_t iDirection;
    std::uint32_t iFlags;
};
static_assert(sizeof(ForecastOptions) == 36);

struct common_options {
    std::uint32_t iunits;
    std::uint16_t iComFlags;
    std::uint16_t iRingSpacing;
    char sRingCenter[16];
    ForecastOptions Forecast;
};
static_assert(sizeof(common_options) == 60);

constexpr int POM_PRODUCT_TYPES = 40;  // ptype[t - 1] belongs to product type t
constexpr int POM_SCALES = 25;
constexpr int POM_DEVICES = 200;
constexpr int POM_RUN_TIME_WORDS = 17;
constexpr int POM_STOP_SENDS_WORD = 1;  // run_time[1] not 0: no automatic sends to the device

// The options block of one output device.
struct device_output_options {
    output_options ptype[POM_PRODUCT_TYPES];
    vad_specific_options VadOptions;
    vvp_specific_options VvpOptions;
    warn_specific_options WarnOptions;
    wind_specific_options WindOptions;
    thick_specific_options ThickOptions;
    sws_specific_options SwsOptions;
    server_color_scale_def scales[POM_SCALES];
    std::uint32_t run_time[POM_RUN_TIME_WORDS];  // the output processes' words, not in the text
    common_options Common;
};
static_assert(sizeof(device_output_options) == products_layout::DEVICE_OPTIONS_SIZE);
static_assert(offsetof(device_output_options, VadOptions) == 3040);
static_assert(offsetof(device_output_options, VvpOptions) == 3060);
static_assert(offsetof(device_output_options, WarnOptions) == 3148);
static_assert(offsetof(device_output_options, WindOptions) == 3168);
static_assert(offsetof(device_output_options, ThickOptions) == 3192);
static_assert(offsetof(device_output_options, SwsOptions) == 3204);
static_assert(offsetof(device_output_options, scales) == 3216);
static_assert(offsetof(device_output_options, run_time) == 6016);
static_assert(offsetof(device_output_options, run_time) + POM_STOP_SENDS_WORD * 4 == 6020);
static_assert(offsetof(device_output_options, Common) == 6084);

// The options image: structure "array" of the text.
struct pom_options_image {
    device_output_options device[POM_DEVICES];
    device_output_options web_device;
};
static_assert(offsetof(pom_options_image, device) == 0);
static_assert(products_layout::OUTPUT_OPTIONS + offsetof(pom_options_image, web_device) ==
              products_layout::WEB_OPTIONS);
static_assert(products_layout::OUTPUT_OPTIONS + sizeof(pom_options_image) == products_layout::OVERLAY_MASK);
static_assert(sizeof(pom_options_image) == 1234944);

constexpr const char* POM_OPTIONS_SUFFIX = ".pom_options";
constexpr std::size_t POM_OPTIONS_NAME_MAX = 60;  // characters of the name in the file name

// The field function of "array", device_output_options, output_options,
// apo_spec, vad_specific_options, vvp_specific_options,
// warn_specific_options, wind_specific_options, thick_specific_options,
// sws_specific_options, server_color_scale_def, common_options and
// ForecastOptions; any other name gives LIM_UNKNOWN_STRUCTURE.
//
// Opcodes 3, 4 and 6 pass by a number at its default and an empty string,
// except: an apo_spec goes whole by its iptype (passed by at 0, else
// visited whole); thick and SWS options go by their iflags the same way
// (so an SWS iflags of 511, its default, is written); the 16 level seams
// of a scale go together (passed by when all are 0). Opcode 7 writes
// everything. "ithreshold" in the VVP options is a read-only old name of
// ithresh_hvel_std, read before it.
status_code pom_options_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io);

// lim_kernel bound to pom_options_fields.
status_code pom_options_lim(const char* structure, void* data, lim_opcode op, void* io);

// Reads NAME".pom_options" (NAME cut to 60 characters) from NALO_MENU:
// the device blocks zeroed, defaults for the whole image, then the file.
// Whatever the read gave, the device scales then keep only bits 8-11 of
// their iflags, and the web-display block is fixed up: its scales are the
// plain ones (iflags 0x100, 16 colours, set 1), its run-time words zero,
// and with web_display 0 its product entries are cleared (layer mask index
// 255) and its Common zeroed. Returns the read's status; a name holding
// '/' is refused with EINVAL (the image then holds the defaults and the
// fix-ups).
status_code read_pom_options(const char* name, pom_options_image* image, std::uint8_t web_display);

// Writes the values that differ from the defaults to NAME".pom_options" in
// NALO_MENU, replacing the file atomically. A name holding '/' is refused
// with EINVAL and nothing is written.
status_code write_pom_options(const char* name, const pom_options_image* image);

// Zeroes the whole image, then gives every element its default.
status_code default_pom_options(pom_options_image* image);

// Sets one block to the device defaults, which differ from the element
// defaults; WarnOptions, the run-time words and Common.Forecast stay as
// they are.
void default_device_options(device_output_options* block);
