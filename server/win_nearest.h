// LOAD's nearest-in-time look-up: nearest_product of the product lookups
// from the insertion position, with a window of 0 (any distance).
#pragma once

#include <cstdint>

#include "services/times.h"

// *position: the insertion position on entry; the nearest file's position,
// or 0, on return. The caller holds lock 4.
void win_nearest_product(std::int32_t* position, std::uint32_t type, const char* name12, const ymds_time* time,
                         std::int32_t site);
