// The mean rain rate of a RAIN1 product in a box around a map point, for
// the server's point queries (box half-size 3.0 km, 50 % valid).
#pragma once

#include <cstddef>

#include "maps/mpj_projection.h"
#include "maps/mpj_region.h"
#include "services/data_types.h"
#include "services/geometry.h"

// product: the 640-byte product_hdr followed by x x y 16-bit codes (x and
// y from the header's u32 at 112 and 116), size bytes long. *valid is 1
// and the mean rate the result when enough of the box holds codes; else 0.
double product_value_at(const void* product, std::size_t size, const mpj_projection* projection,
                        const mpj_region* region, const convert_params* params, const geo_point* point, int* valid,
                        double half_km, double min_percent);
