// Map regions: the rectangle of a projection that an image shows.
//
// A caller fills some of a region (a centre and extents, two corners, a
// corner and map-unit sizes, ...) and says which by solve flags;
// mpj_pin_region derives the rest through the projection and checks that
// the rectangle lies where the projection is usable. Pixels and positions
// convert through a solved region. Pure functions over caller data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maps/mpj_projection.h"

// Solve flags: the low byte is what the caller gives, the higher bits the
// solver's knowledge (they may also be passed in).
constexpr std::uint32_t MPJ_CORNER1_GEO = 0x1;
constexpr std::uint32_t MPJ_CENTRE_GEO = 0x2;
constexpr std::uint32_t MPJ_CORNER3_GEO = 0x4;
constexpr std::uint32_t MPJ_FLAG_8 = 0x8;  // dropped by mpj_pin_region_checked
constexpr std::uint32_t MPJ_HALF_HEIGHT_MAP = 0x10;
constexpr std::uint32_t MPJ_HALF_WIDTH_MAP = 0x20;
constexpr std::uint32_t MPJ_HALF_HEIGHT_KM = 0x40;
constexpr std::uint32_t MPJ_HALF_WIDTH_KM = 0x80;
constexpr std::uint32_t MPJ_CORNER1_MAP = 0x1000000;
constexpr std::uint32_t MPJ_CENTRE_MAP = 0x2000000;
constexpr std::uint32_t MPJ_CORNER3_MAP = 0x4000000;
constexpr std::uint32_t MPJ_TOP_MAP = 0x8000000;
constexpr std::uint32_t MPJ_RIGHT_MAP = 0x10000000;
constexpr std::uint32_t MPJ_TOP_GEO = 0x40000000;
constexpr std::uint32_t MPJ_RIGHT_GEO = 0x80000000;
constexpr std::uint32_t MPJ_COMPLETE = 0xDF0000F7;

// Half the circumference of the 6371 km sphere, and a quarter of it.
constexpr double MPJ_HALF_CIRCUMFERENCE_KM = 20015.08679602055;
constexpr double MPJ_QUARTER_CIRCUMFERENCE_KM = 10007.543398010275;

struct mpj_region {
    geo_point corner1;   // pixel (0, 0)
    geo_point centre;
    geo_point corner3;   // the opposite corner
    geo_point right_mid; // middle of the edge through corner 3 along x
    geo_point top_mid;   // middle of the edge through corner 3 along y
    double half_height_km;
    double half_width_km;
    double half_height_map;
    double half_width_map;
    mpj_map_point corner1_map;
    mpj_map_point centre_map;
    mpj_map_point corner3_map;
    mpj_map_point right_mid_map;
    mpj_map_point top_mid_map;
    double pixels_x;     // given
    double pixels_y;     // derived
};
static_assert(sizeof(mpj_region) == 248);
static_assert(offsetof(mpj_region, corner1) == 0 && offsetof(mpj_region, centre) == 24 &&
              offsetof(mpj_region, corner3) == 48 && offsetof(mpj_region, right_mid) == 72 &&
              offsetof(mpj_region, top_mid) == 96 && offsetof(mpj_region, half_height_km) == 120 &&
              offsetof(mpj_region, half_width_km) == 128 && offsetof(mpj_region, half_height_map) == 136 &&
              offsetof(mpj_region, half_width_map) == 144 && offsetof(mpj_region, corner1_map) == 152 &&
              offsetof(mpj_region, centre_map) == 168 && offsetof(mpj_region, corner3_map) == 184 &&
              offsetof(mpj_region, right_mid_map) == 200 && offsetof(mpj_region, top_mid_map) == 216 &&
              offsetof(mpj_region, pixels_x) == 232 && offsetof(mpj_region, pixels_y) == 240);

// Directions of mpj_offset_point and mpj_find_distance_point.
enum mpj_direction : int { MPJ_PLUS_X = 0, MPJ_MINUS_X = 1, MPJ_PLUS_Y = 2, MPJ_MINUS_Y = 3 };

status_code mpj_pin_region(const mpj_projection* projection, mpj_region* region, std::uint32_t flags);
status_code mpj_pin_region_checked(const mpj_projection* projection, mpj_region* region, std::uint32_t flags);
// Pins, then rescales so that the pixel count along y stays as it was.
status_code mpj_pin_region_keep_scale(const mpj_projection* projection, mpj_region* region, std::uint32_t flags);
status_code mpj_rescale_region(const mpj_projection* projection, mpj_region* region, std::uint32_t flags,
                               double y_per_x);

status_code mpj_latlon_to_pixel(const mpj_projection* projection, const mpj_region* region,
                                const geo_point* position, mpj_map_point* pixel, int* visible);
status_code mpj_pixel_to_latlon(const mpj_projection* projection, const mpj_region* region,
                                const mpj_map_point* pixel, geo_point* out);

void mpj_offset_point(mpj_map_point* out, const mpj_map_point* in, int direction, double distance);
// The farthest point along one axis from start whose great-circle distance
// from reference stays within target_km. STATUS_OK when a probe qualified,
// MPJ_OFF_THE_MAP (out untouched) when none did, or the inverse's failure.
status_code mpj_find_distance_point(const mpj_projection* projection, const geo_point* reference,
                                    const mpj_map_point* start, mpj_map_point* out, int direction, double target_km);

double mpj_get_extent_x(const mpj_region* region);
void mpj_set_extent_x(mpj_region* region, double value);
double mpj_get_extent_y(const mpj_region* region);
void mpj_set_extent_y(mpj_region* region, double value);
double mpj_get_extent2_x(const mpj_region* region);
void mpj_set_extent2_x(mpj_region* region, double value);
double mpj_get_extent2_y(const mpj_region* region);
void mpj_set_extent2_y(mpj_region* region, double value);
double mpj_km_per_pixel_x(const mpj_region* region);
double mpj_km_per_pixel_y(const mpj_region* region);
double mpj_units_per_pixel_x(const mpj_region* region);
