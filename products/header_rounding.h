// Rounding of header values to the nearest integer, ties to even, with the
// floating-point rounding mode set to round-to-nearest first. The mode is
// the process's and stays set.
#pragma once

#include <cfenv>
#include <cmath>

namespace zhk::nalo {

inline double roundToNearest(double x) {
    std::fesetround(FE_TONEAREST);
    return std::nearbyint(x);
}

}  // namespace zhk::nalo
