// Product geography: where a product's pixels lie on the earth.
//
// A product header carries its map projection and earth model, its centre,
// pixel sizes and counts, and the radar's position in the image. This file
// turns a product_hdr into an mpj_projection and a solved mpj_region, writes
// them back, measures a product's extent from its type, sizes and
// product-specific part, and converts the radar position between latitude
// and longitude and image pixels. The "WIN" handler and the header's
// geography keys go through it.
//
// Pure functions over the caller's header and records; no state, no lock,
// and the process's locale is never touched.
#pragma once

#include <cstdint>

#include "maps/mpj_projection.h"
#include "maps/mpj_region.h"
#include "services/geometry.h"
#include "services/status.h"
#include "structures/product_config.h"
#include "structures/product_types.h"

// Makers' releases above this store their projection; below the second,
// Mercator and polar stereographic origins need mending.
constexpr double PRODUCT_RELEASE_STORED_PROJECTION = 5.495;
constexpr double PRODUCT_RELEASE_MENDED_BELOW = 8.115;
constexpr double PRODUCT_NORTH_POLE = 1.570796326794895;
constexpr std::uint32_t PRODUCT_REGION_FLAGS = MPJ_CENTRE_GEO | MPJ_HALF_HEIGHT_KM | MPJ_HALF_WIDTH_KM;  // 0xC2
constexpr std::uint32_t PRODUCT_MAP_REGION_FLAGS = MPJ_CENTRE_GEO | MPJ_HALF_HEIGHT_MAP | MPJ_HALF_WIDTH_MAP;  // 0x32
constexpr int PRODUCT_WIND_PIXELS = 720;
constexpr int PRODUCT_MAP_PIXELS_MIN = 3;
constexpr int PRODUCT_MAP_PIXELS_MAX = 3100;
constexpr double PRODUCT_MAP_KM_PER_PIXEL_MIN = 0.001;

// The header's projection and its solved region; pixels ({x, y}) replaces
// the header's counts when not null. Answers the region's status.
status_code product_projection(mpj_projection* projection, mpj_region* region, const product_hdr* header,
                               const std::int32_t* pixels);
// Writes the projection, the region's centre and its pixel sizes back.
// Answers 1.
status_code product_projection_store(product_hdr* header, const mpj_projection* projection, const mpj_region* region);
// Stores the radar position (radians; null: the image centre) for a
// product of the given type.
status_code product_centre_offset(product_hdr* header, product_type type, const mpj_projection* projection,
                                  const mpj_region* region, const geo_point* position);
// The radar position in radians (0, 0 unless found); answers the
// projection's or the conversion's status, or 1.
status_code product_centre_latlon(const product_hdr* header, geo_point* position);

// Half extent along x in km (the whole length for RHI, XSECT and VUSER);
// sizes in 0.01 m, part the 80-byte product-specific part. Computed in 64
// bits, so large counts and sizes from files cannot overflow.
double product_range_km(product_type type, std::int32_t x_count, std::int32_t x_size, std::int32_t y_count,
                        std::int32_t y_size, const std::uint8_t* part);
double product_range_km_x(const product_configuration* configuration);
double product_range_km_y(const product_configuration* configuration);
// record: a product file record (416 bytes, type at 4, part at 48, sizes
// at 396 and 400, counts at 404 and 406).
double product_range_km_record(const void* record);

// Clears the header's geography, taking the product centre from words 45
// and 46 (i32) of record; answers word 46.
std::int32_t product_geography_clear(product_hdr* header, const void* record);

// out: the source region's centre and map-unit extents at about
// km_per_pixel (at least 0.001) and 3..3100 pixels across, solved.
status_code product_region_from_map(const mpj_projection* projection, const mpj_region* source, mpj_region* out,
                                    double km_per_pixel);
