// SEAM: product geography (the header's projection, region and radar
// position). These functions belong to the structures library; until they
// are built there, this seam gives the four that the header's geography
// keys need, with the same names and arguments, over the map projection
// and region library. Remove it when the structures library has them.
#pragma once

#include <cstdint>

#include "maps/mpj_region.h"
#include "structures/product_config.h"
#include "structures/product_types.h"

// Projection and solved region of a header; pixels (x, y) or null for the
// header's own counts. Answers the status of the region solution.
status_code product_projection(mpj_projection* projection, mpj_region* region, const product_hdr* header,
                               const std::int32_t* pixels);
// Projection and region back into the header.
void product_projection_store(product_hdr* header, const mpj_projection* projection, const mpj_region* region);
// Stores the radar position (radians), or the image centre without one.
status_code product_centre_offset(product_hdr* header, product_type type, const mpj_projection* projection,
                                  const mpj_region* region, const geo_point* position);
// The radar position (radians) the product is centred on.
status_code product_centre_latlon(const product_hdr* header, geo_point* position);

double product_range_km_x(const product_configuration* configuration);
double product_range_km_y(const product_configuration* configuration);
