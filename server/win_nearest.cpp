/*
 * Forwards the look-up to nearest_product, which turns *position from start into result in place.
 */
#include "server/win_nearest.h"

#include "shared_state/product_series.h"

void win_nearest_product(std::int32_t* position, std::uint32_t type, const char* name12, const ymds_time* time,
                         std::int32_t site) {
    nearest_product(position, type, name12, time, site, 0);
}
