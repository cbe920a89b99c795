// Seam (see the header): replaced by a call of nearest_product with a
// window of 0 once the product lookups provide it.
#include "server/win_nearest_seam.h"

void win_nearest_product(std::int32_t* position, std::uint32_t, const char*, const ymds_time*, std::int32_t) {
    *position = 0;
}
