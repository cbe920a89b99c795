// product_configuration, color_scale_def, product_end and product_hdr: the
// recipe of a product (a NAME".PCO" menu file, the head of each product
// schedule entry) and the 640-byte header that opens every product file
// (generation 2, host order; the conversion rows are in vcv_rows_product.h).
//
// Fields the library gives no meaning keep their offset in their name. Text
// fields are blank-padded, with no terminator when full. The product-specific
// part stays bytes: its layout depends on the product type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/times.h"
#include "structures/vcv.h"

constexpr std::int16_t PRODUCT_CONFIGURATION_VERSION = 6;
constexpr std::int16_t PRODUCT_HDR_VERSION = 8;
constexpr std::size_t PRODUCT_PART_SIZE = 80;
constexpr std::size_t PRODUCT_NAME_SIZE = 12;
constexpr std::size_t PRODUCT_END_NAME_SIZE = 16;

// color_scale_def flags
constexpr std::int32_t SCALE_EXPLICIT_LEVELS = 0x100;
constexpr std::int32_t SCALE_MARK_ABOVE = 0x400;  // ">" on the upper bound of the last step
constexpr std::int32_t SCALE_MARK_BELOW = 0x800;  // "<" on the lower bound of the first step

struct color_scale_def {
    std::int32_t flags;
    std::int32_t start;   // tenths of the data unit
    std::int32_t step;    // tenths
    std::int16_t steps;   // colour steps, 2..16 in legends
    std::int16_t word14;
    std::int16_t levels[16];  // stored codes of the product's data type
};
static_assert(sizeof(color_scale_def) == 48);
static_assert(offsetof(color_scale_def, start) == 4 && offsetof(color_scale_def, step) == 8 &&
              offsetof(color_scale_def, steps) == 12 && offsetof(color_scale_def, levels) == 16);

struct product_configuration {
    structure_header hdr;
    std::uint16_t product_type;   // 1..40
    std::int16_t schedule_word;
    std::int32_t schedule_time;   // seconds of the day
    ymds_time analysis_time;      // when the product was made
    ymds_time ingest_time;        // time of the data it was made from
    ymds_time schedule_stamp;
    std::uint8_t spare56[6];
    char name[12];                // configuration name
    char task_name[12];
    std::int16_t flags;
    std::int32_t x_scale;         // pixel sizes in 0.01 m (y 0: same as x)
    std::int32_t y_scale;
    std::int32_t level_step;      // CAPPI and NDOP; 0 for the others
    std::int32_t x_size;          // output size in pixels
    std::int32_t y_size;
    std::int32_t z_size;          // levels of CAPPI and NDOP
    std::int32_t x_radar;         // radar position in the image, thousandths of a pixel
    std::int32_t y_radar;
    std::int32_t word120;
    std::int32_t word124;
    std::uint8_t byte128;
    std::uint8_t spare129;
    std::int16_t data_type;
    char text132[12];
    std::int16_t data_type2;
    std::uint8_t projection;      // map_projection
    std::uint8_t spare147;
    std::int16_t word148;
    std::int16_t word150;
    std::int32_t word152;
    std::int32_t word156;
    std::int16_t word160;
    std::int16_t word162;
    std::uint8_t part[80];        // product-specific part
    char text244[16];
    char text260[12];
    color_scale_def scale;
};
static_assert(sizeof(product_configuration) == 320);
static_assert(offsetof(product_configuration, product_type) == 12 &&
              offsetof(product_configuration, schedule_word) == 14 &&
              offsetof(product_configuration, schedule_time) == 16 &&
              offsetof(product_configuration, analysis_time) == 20 &&
              offsetof(product_configuration, ingest_time) == 32 &&
              offsetof(product_configuration, schedule_stamp) == 44 && offsetof(product_configuration, name) == 62 &&
              offsetof(product_configuration, task_name) == 74 && offsetof(product_configuration, flags) == 86 &&
              offsetof(product_configuration, x_scale) == 88 && offsetof(product_configuration, y_scale) == 92 &&
              offsetof(product_configuration, level_step) == 96 && offsetof(product_configuration, x_size) == 100 &&
              offsetof(product_configuration, y_size) == 104 && offsetof(product_configuration, z_size) == 108 &&
              offsetof(product_configuration, x_radar) == 112 && offsetof(product_configuration, y_radar) == 116 &&
              offsetof(product_configuration, word120) == 120 && offsetof(product_configuration, byte128) == 128 &&
              offsetof(product_configuration, data_type) == 130 && offsetof(product_configuration, text132) == 132 &&
              offsetof(product_configuration, data_type2) == 144 &&
              offsetof(product_configuration, projection) == 146 && offsetof(product_configuration, word148) == 148 &&
              offsetof(product_configuration, word152) == 152 && offsetof(product_configuration, word160) == 160 &&
              offsetof(product_configuration, part) == 164 && offsetof(product_configuration, text244) == 244 &&
              offsetof(product_configuration, text260) == 260 && offsetof(product_configuration, scale) == 272);

struct product_end {
    char name[16];
    char release[8];              // "9.0" when initialised
    char release2[8];
    ymds_time data_time;
    std::uint8_t spare44[28];
    std::int16_t minutes_west;    // time-zone offset, minutes west of UTC
    char hardware_name[16];
    char site_name[16];
    std::int16_t minutes_utc;     // time-zone offset from UTC in minutes
    std::int32_t latitude;        // of the product centre (or the radar), 32-bit binary angle
    std::int32_t longitude;
    std::int16_t ground_height;
    std::int16_t antenna_height;  // above the ground
    std::int32_t prf;             // Hz
    std::int32_t word124;
    std::int16_t word128;
    std::int16_t dual_prf;
    std::int16_t word132;
    char text134[12];
    std::int16_t word146;
    std::int32_t wavelength;      // hundredths of a centimetre
    std::int32_t word152[4];
    std::int16_t word168;
    std::int16_t word170;
    std::int16_t polarization;
    std::int16_t word174[10];
    std::uint8_t spare194[18];
    std::int32_t parallel1;       // standard parallels, 32-bit binary angles
    std::int32_t parallel2;
    std::int32_t equatorial_radius;   // 0.01 m
    std::int32_t inverse_flattening;  // x 1,000,000
    std::int32_t word228;
    std::int32_t site_mask;       // bit 1 << s for site s below 32
    std::int16_t word236;
    std::int16_t word238;
    std::int32_t origin_latitude; // projection origin, 32-bit binary angles
    std::int32_t origin_longitude;
    std::int16_t word248;
    std::uint8_t spare250[32];
    std::int16_t word282;
    std::int16_t word284;
    std::int16_t result_count;    // result records of the body
    std::uint8_t byte288;
    std::uint8_t byte289;
    std::uint8_t spare290[2];
    char zone_name[8];            // local time-zone name
    std::uint32_t extension_offset;   // product container: its first extension section
    std::uint8_t spare304[4];
};
static_assert(sizeof(product_end) == 308);
static_assert(offsetof(product_end, release) == 16 && offsetof(product_end, release2) == 24 &&
              offsetof(product_end, data_time) == 32 && offsetof(product_end, minutes_west) == 72 &&
              offsetof(product_end, hardware_name) == 74 && offsetof(product_end, site_name) == 90 &&
              offsetof(product_end, minutes_utc) == 106 && offsetof(product_end, latitude) == 108 &&
              offsetof(product_end, longitude) == 112 && offsetof(product_end, ground_height) == 116 &&
              offsetof(product_end, antenna_height) == 118 && offsetof(product_end, prf) == 120 &&
              offsetof(product_end, word128) == 128 && offsetof(product_end, dual_prf) == 130 &&
              offsetof(product_end, text134) == 134 && offsetof(product_end, wavelength) == 148 &&
              offsetof(product_end, word170) == 170 && offsetof(product_end, polarization) == 172 &&
              offsetof(product_end, word174) == 174 && offsetof(product_end, parallel1) == 212 &&
              offsetof(product_end, equatorial_radius) == 220 && offsetof(product_end, inverse_flattening) == 224 &&
              offsetof(product_end, site_mask) == 232 && offsetof(product_end, origin_latitude) == 240 &&
              offsetof(product_end, origin_longitude) == 244 && offsetof(product_end, word248) == 248 &&
              offsetof(product_end, word282) == 282 && offsetof(product_end, result_count) == 286 &&
              offsetof(product_end, byte288) == 288 && offsetof(product_end, zone_name) == 292 &&
              offsetof(product_end, extension_offset) == 300);

struct product_hdr {
    structure_header hdr;
    product_configuration config;
    product_end end;
};
static_assert(sizeof(product_hdr) == 640);
static_assert(offsetof(product_hdr, config) == 12 && offsetof(product_hdr, end) == 332);

// A fresh generation-2 configuration: header (26, version 6, 320 bytes,
// flags 1), the time record's stamp (when given) as ingest and schedule
// time, the current UTC time as analysis time, name blank-padded to 12 as
// configuration and task name (a longer name is cut; null is empty).
void product_config_init(product_configuration* configuration, const time_record* time, const char* name);

// A fresh generation-2 product header around product_config_init. Each name
// is taken up to its terminator or 16 characters, whichever comes first,
// and blank-padded to 16: the radar name as site and hardware name, end_name
// as product_end's name. Answers 0.
int product_hdr_init(product_hdr* header, const time_record* time, const char* radar_name, const char* end_name,
                     const char* configuration_name);
