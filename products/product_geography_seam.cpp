// SEAM: product geography until the structures library has it (see
// product_geography_seam.h).
#include "products/product_geography_seam.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/angles.h"

namespace {

// Copies the word out with memcpy, so the type-dependent part needs no alignment for 32-bit
// access. The index counts 32-bit words, not bytes, and is not checked: word 3 is bytes 12 to 15.
std::int32_t part_word(const product_configuration* c, int index) {
    std::int32_t v;
    std::memcpy(&v, c->part + 4 * index, 4);
    return v;
}

// The maker's release as a number, read in the "C" numeric locale.
bool release_number(const product_hdr* h, double* out) {
    // Eight release bytes plus one zero byte, so strtod finds an end even when the field is full
    // and holds no NUL.
    char text[9] = {};
    std::memcpy(text, h->end.release, 8);
    // The locale name is copied into a string because a later setlocale call may overwrite the
    // storage the returned pointer refers to. Without the switch to "C", a locale with a decimal
    // comma would read "8.11" as 8.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr) ? std::setlocale(LC_NUMERIC, nullptr) : "C";
    std::setlocale(LC_NUMERIC, "C");
    char* end = nullptr;
    *out = std::strtod(text, &end);
    std::setlocale(LC_NUMERIC, saved.c_str());
    // False when strtod consumed nothing, as for a blank field. Trailing text is accepted as long
    // as a number comes first.
    return end != text;
}

// Rounds halves upward, so 2.5 gives 3 and -2.5 gives -2. The limits are tested before the cast,
// since converting an out-of-range double to an integer is undefined. The negated comparison also
// catches NaN, which gives INT32_MIN.
std::int32_t round_i32(double v) {
    const double r = std::floor(v + 0.5);
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (r >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(r);
}

}  // namespace

// The scales are centimetres per pixel, so dividing by 100000 gives kilometres. The type decides
// whether the range is the full width, half of it, or a length kept in the type-dependent words.
double product_range_km_x(const product_configuration* c) {
    const double n = c->x_size, s = c->x_scale;
    switch (c->product_type) {
    case 2: case 4: case 18:
        return n * s / 100000.0;
    case 9: case 15: case 23:
        return part_word(c, 1) / 100000.0;
    case 14:
        return static_cast<double>(c->y_size) * c->y_scale / 100000.0;
    case 16:
        // Word 3 is a strip of pixels that belongs to no map area and is taken off before halving.
        // With 700 pixels, a strip of 100 and a scale of 100000 the range is 300 km.
        return s * (n - part_word(c, 3)) * 0.5 / 100000.0;
    case 22:
        return part_word(c, 3) / 100000.0;
    case 35:
        // The mean of two stored lengths. The first is made a double before the addition, so the
        // sum cannot overflow 32 bits.
        return (static_cast<double>(part_word(c, 0)) + part_word(c, 1)) * 0.5 / 100000.0;
    case 1: case 3: case 5: case 6: case 7: case 8: case 10: case 11: case 12: case 13: case 17: case 21:
    case 25: case 26: case 27: case 29: case 30: case 32: case 33: case 34: case 36: case 37: case 38: case 39:
    case 40:
        // Half the image width: 640 pixels at 100000 cm each give 320 km.
        return n * s * 0.5 / 100000.0;
    default:
        return 0.0;
    }
}

double product_range_km_y(const product_configuration* c) {
    // A zero y scale means the pixels are as high as they are wide, so the x scale stands in. Both
    // values are widened to 64 bits because the product of size and scale can exceed 32.
    const std::int64_t s = c->y_scale != 0 ? c->y_scale : c->x_scale, n = c->y_size;
    switch (c->product_type) {
    case 2: case 4: case 14: case 18:
        return static_cast<double>(s * n) / 100000.0;
    case 9: case 15: case 23: case 29: case 35:
        // Types 29 and 35 take the y range from word 1, although their x range is computed
        // differently; the two switches are not interchangeable.
        return part_word(c, 1) / 100000.0;
    case 16:
        return static_cast<double>((n - part_word(c, 3)) * s / 2) / 100000.0;
    case 22:
        return part_word(c, 3) / 100000.0;
    case 1: case 3: case 5: case 6: case 7: case 8: case 10: case 11: case 12: case 13: case 17: case 21:
    case 25: case 26: case 27: case 30: case 32: case 33: case 34: case 36: case 37: case 38: case 39: case 40:
        // The halving is done in integers, so an odd product loses half a centimetre, unlike the x
        // range.
        return static_cast<double>(s * n / 2) / 100000.0;
    default:
        return 0.0;
    }
}

status_code product_projection(mpj_projection* p, mpj_region* r, const product_hdr* h, const std::int32_t* pixels) {
    std::memset(p, 0, sizeof *p);
    std::memset(r, 0, sizeof *r);
    const product_configuration& c = h->config;
    const product_end& e = h->end;
    double release = 0.0;
    // The header's projection fields are used only for a release above 5.495 and a type that
    // passes the profile test. "5.49" or an unreadable release takes the fallback below.
    if (release_number(h, &release) && release > 5.495 && prod_type_not_profile(c.product_type)) {
        p->type = c.projection;
        p->origin.lat = bam32_to_rad(static_cast<bam32>(e.origin_latitude));
        p->origin.lon = bam32_to_rad(static_cast<bam32>(e.origin_longitude));
        p->std_parallel1 = bam32_to_rad(static_cast<bam32>(e.parallel1));
        p->std_parallel2 = bam32_to_rad(static_cast<bam32>(e.parallel2));
        p->radius_km = e.equatorial_radius / 100000.0;
        p->inverse_flattening = e.inverse_flattening / 1000000.0;
        // Releases below 8.115 can carry a zero origin latitude that is not meant literally. Type
        // 1 then takes the product's own latitude and type 2 takes 90 degrees, written in radians.
        if (release < 8.115) {
            if (p->type == 1 && e.origin_latitude == 0) p->origin.lat = bam32_to_rad(static_cast<bam32>(e.latitude));
            if (p->type == 2 && e.origin_latitude == 0) p->origin.lat = 1.570796326794895;
        }
    } else {
        // Fallback: projection type 0 centred on the product's own position, with a mean earth
        // radius of 6371 km and no flattening value from the header.
        p->type = 0;
        p->origin.lat = bam32_to_rad(static_cast<bam32>(e.latitude));
        p->origin.lon = bam32_to_rad(static_cast<bam32>(e.longitude));
        p->radius_km = 6371.0;
        p->inverse_flattening = 0.0;
    }
    r->centre.lat = bam32_to_rad(static_cast<bam32>(e.latitude));
    r->centre.lon = bam32_to_rad(static_cast<bam32>(e.longitude));
    mpj_set_extent_x(r, product_range_km_x(&c));
    mpj_set_extent_y(r, product_range_km_y(&c));
    double nx = c.x_size, ny = c.y_size;
    if (pixels != nullptr) {
        nx = pixels[0];
        ny = pixels[1];
    } else if (c.product_type == 16) {
        // The strip is removed only if more than 10 pixels remain both ways. With a strip of 100,
        // an image of 111 by 111 becomes 11 by 11, while one of 110 by 110 keeps its counts.
        const std::int32_t panel = part_word(&c, 3);
        if (c.x_size > panel + 10 && c.y_size > panel + 10) {
            nx -= panel;
            ny -= panel;
        }
    }
    // Comes last, so for type 22 it overrides the caller's pixel counts too.
    if (c.product_type == 22) nx = ny = 720;
    r->pixels_x = nx;
    r->pixels_y = ny;
    return mpj_pin_region_keep_scale(p, r, 0xC2);
}

// The reverse of product_projection, in the same units: centimetres for radius and scale,
// millionths for the flattening. The image counts and the radar pixel position are left alone.
void product_projection_store(product_hdr* h, const mpj_projection* p, const mpj_region* r) {
    product_configuration& c = h->config;
    product_end& e = h->end;
    e.latitude = static_cast<std::int32_t>(rad_to_bam32(r->centre.lat));
    e.longitude = static_cast<std::int32_t>(rad_to_bam32(r->centre.lon));
    c.projection = p->type;
    e.inverse_flattening = round_i32(1000000.0 * p->inverse_flattening);
    e.origin_latitude = static_cast<std::int32_t>(rad_to_bam32(p->origin.lat));
    e.origin_longitude = static_cast<std::int32_t>(rad_to_bam32(p->origin.lon));
    e.parallel1 = static_cast<std::int32_t>(rad_to_bam32(p->std_parallel1));
    e.parallel2 = static_cast<std::int32_t>(rad_to_bam32(p->std_parallel2));
    e.equatorial_radius = round_i32(100000.0 * p->radius_km);
    // The scale is taken from the solved region, not from the old header: 0.5 km per pixel is
    // stored as 50000.
    c.x_scale = round_i32(mpj_km_per_pixel_x(r) * 100000.0);
    c.y_scale = round_i32(mpj_km_per_pixel_y(r) * 100000.0);
}

status_code product_centre_offset(product_hdr* h, product_type type, const mpj_projection* p, const mpj_region* r,
                                  const geo_point* position) {
    product_configuration& c = h->config;
    // Radar positions are stored in thousandths of a pixel, so half the image is 500 times its
    // size: 640 pixels give 320000.
    auto centre = [&] {
        c.x_radar = round_i32(500.0 * c.x_size);
        c.y_radar = round_i32(500.0 * c.y_size);
    };
    if (position == nullptr) {
        centre();
        return STATUS_OK;
    }
    // These types have no pixel position to compute; the given point becomes the header's latitude
    // and longitude, which product_centre_latlon reads back for them.
    if (!prod_type_map_geometry(type)) {
        h->end.latitude = static_cast<std::int32_t>(rad_to_bam32(position->lat));
        h->end.longitude = static_cast<std::int32_t>(rad_to_bam32(position->lon));
        return STATUS_OK;
    }
    mpj_map_point pixel{};
    int visible = 0;
    const status_code st = mpj_latlon_to_pixel(p, r, position, &pixel, &visible);
    // A point outside the image is no error: the centre is stored and STATUS_OK returned. When the
    // conversion itself fails the centre is stored as well, but the caller gets the failing
    // status.
    if (st == STATUS_OK && visible) {
        c.x_radar = round_i32(1000.0 * pixel.x);
        c.y_radar = round_i32(1000.0 * pixel.y);
    } else {
        centre();
    }
    return st;
}

status_code product_centre_latlon(const product_hdr* h, geo_point* position) {
    // Cleared first, so every failing return leaves the position at zero, not undefined.
    position->lat = position->lon = 0.0;
    const product_type type = h->config.product_type;
    // For map types the position is the stored radar pixel turned back through the projection,
    // with the header's own image counts. The type comes from the header here, whereas
    // product_centre_offset takes it as an argument.
    if (prod_type_map_geometry(type) && prod_type_not_profile(type)) {
        mpj_projection p;
        mpj_region r;
        status_code st = product_projection(&p, &r, h, nullptr);
        if (st != STATUS_OK) return st;
        const mpj_map_point pixel{h->config.x_radar / 1000.0, h->config.y_radar / 1000.0};
        geo_point out{};
        st = mpj_pixel_to_latlon(&p, &r, &pixel, &out);
        if (st == STATUS_OK) {
            position->lat = out.lat;
            position->lon = out.lon;
        }
        return st;
    }
    position->lat = bam32_to_rad(static_cast<bam32>(h->end.latitude));
    position->lon = bam32_to_rad(static_cast<bam32>(h->end.longitude));
    return STATUS_OK;
}
