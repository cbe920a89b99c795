// The mean rate in a box of a RAIN1 product.
//
// The product's sizes come from its header: the codes are read only when
// the buffer holds all x x y of them (computed in 64 bits), and a zero
// span or pixel size gives no value rather than a division by zero.
#include "shared_state/product_value.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "config/setup_layout.h"
#include "structures/product_types.h"

namespace {
constexpr std::size_t k_header = 640;
constexpr std::size_t k_x_size = 112;  // u32
constexpr std::size_t k_y_size = 116;  // u32
constexpr std::size_t k_part = 176;    // the configuration's product-specific part
constexpr data_type k_rain_type = 37;
constexpr long long k_box_limit = 65536;

long long round_half_up(double v) { return static_cast<long long>(std::floor(v + 0.5)); }
}  // namespace

double product_value_at(const void* product, std::size_t size, const mpj_projection* projection,
                        const mpj_region* region, const convert_params* params, const geo_point* point, int* valid,
                        double half_km, double min_percent) {
    int dummy = 0;
    if (!valid) valid = &dummy;
    *valid = 0;
    if (!product || !projection || !region || !params || !point || size < k_header) return 0.0;
    const auto* b = static_cast<const std::uint8_t*>(product);
    const unsigned long long x = setup_layout::read_field<std::uint32_t>(b, k_x_size);
    const unsigned long long y = setup_layout::read_field<std::uint32_t>(b, k_y_size);
    if (x == 0 || y == 0 || x > 0xFFFFFFFFull / y || 2 * x * y > size - k_header) return 0.0;

    mpj_map_point pixel{};
    int visible = 0;
    if (mpj_latlon_to_pixel(projection, region, point, &pixel, &visible) != STATUS_OK || !visible) return 0.0;
    if (pixel.x < 0 || pixel.x > region->pixels_x || pixel.y < 0 || pixel.y > region->pixels_y) return 0.0;

    const double hours = product_time_span(PROD_RAIN1, b + k_part) / 3600.0;
    const double kx = mpj_km_per_pixel_x(region), ky = mpj_km_per_pixel_y(region);
    if (hours <= 0.0 || kx <= 0.0 || ky <= 0.0) return 0.0;
    const double hx = half_km / kx, hy = half_km / ky;
    const long long c0 = round_half_up(pixel.x - hx), c1 = round_half_up(pixel.x + hx);
    const long long r0 = round_half_up(pixel.y - hy), r1 = round_half_up(pixel.y + hy);
    // A box far larger than any product is a region out of proportion, not
    // a query: no value rather than a walk of billions of pixels.
    if ((c1 - c0 + 1) > k_box_limit || (r1 - r0 + 1) > k_box_limit) return 0.0;

    double sum = 0.0;
    long long all = 0, good = 0;
    const std::uint8_t* codes = b + k_header;
    for (long long r = r0; r <= r1; ++r)
        for (long long c = c0; c <= c1; ++c) {
            ++all;
            if (r < 0 || c < 0 || static_cast<unsigned long long>(r) >= y || static_cast<unsigned long long>(c) >= x)
                continue;
            std::uint16_t code;
            std::memcpy(&code, codes + 2 * (static_cast<std::size_t>(r) * x + static_cast<std::size_t>(c)), 2);
            if (code < 1 || code > 65534) continue;
            sum += raw_to_value(code, k_rain_type, params) / hours;
            ++good;
        }
    if (good == 0 || 100.0 * static_cast<double>(good) / static_cast<double>(all) < min_percent) return 0.0;
    *valid = 1;
    return sum / static_cast<double>(good);
}
