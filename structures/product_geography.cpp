// Product geography: projections, regions, ranges and the radar position.
#include "structures/product_geography.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "services/angles.h"

namespace {

// ---- ranges ------------------------------------------------------------------------

enum class Range {
    none,
    half_x,       // n s / 2
    whole_x,      // n s
    word1,        // P[1]
    y_whole,      // y count x y size
    max_panel,    // s (n - P[3]) / 2
    word3,        // P[3]
    vad,          // (P[0] + P[1]) / 2
    half_y_int,   // (s n) / 2, halved as an integer
    max_panel_y,  // ((n - P[3]) s) / 2, halved as an integer
};

// The longest list below holds 25 types, so the zero fill of the array leaves at least one 0
// behind it. A row that used all 26 places would still end at the array bound in rule_of.
struct RangeRow {
    Range rule;
    product_type types[26];  // 0 ends the list
};

// Types 19, 20, 24, 28 and 31 stand in neither table. They get Range::none and so an extent of 0
// km.
constexpr RangeRow kRangeX[] = {
    {Range::half_x, {1, 3, 5, 6, 7, 8, 10, 11, 12, 13, 17, 21, 25, 26, 27, 29, 30, 32, 33, 34, 36, 37, 38, 39, 40}},
    {Range::whole_x, {2, 4, 18}},
    {Range::word1, {9, 15, 23}},
    {Range::y_whole, {14}},
    {Range::max_panel, {16}},
    {Range::word3, {22}},
    {Range::vad, {35}},
};

// The y rules differ from the x rules for three types beyond the integer halving: 14 measures its
// own y axis, and 29 and 35 take word 1 of the part as their height.
constexpr RangeRow kRangeY[] = {
    {Range::half_y_int, {1, 3, 5, 6, 7, 8, 10, 11, 12, 13, 17, 21, 25, 26, 27, 30, 32, 33, 34, 36, 37, 38, 39, 40}},
    {Range::whole_x, {2, 4, 14, 18}},
    {Range::word1, {9, 15, 23, 29, 35}},
    {Range::max_panel_y, {16}},
    {Range::word3, {22}},
};

// Rows are searched in order and the first match wins, so a type belongs in one row per table. A
// type found in no row gives Range::none.
template <std::size_t N>
Range rule_of(const RangeRow (&rows)[N], product_type type) {
    if (type == 0) return Range::none;
    for (const auto& row : rows)
        for (product_type t : row.types) {
            if (t == 0) break;
            if (t == type) return row.rule;
        }
    return Range::none;
}

// The part starts at an arbitrary byte of a header or record, so the word is copied out instead of
// read through a cast pointer. Word k covers bytes 4k to 4k + 3. It is widened to 64 bits because
// range_by_rule adds and subtracts these words before it divides.
std::int64_t part_word(const std::uint8_t* part, int k) {
    std::int32_t w;
    std::memcpy(&w, part + 4 * k, sizeof w);
    return w;
}

constexpr double CM_PER_KM = 100000.0;

// s and n of the axis the rule measures; 64-bit products throughout.
double range_by_rule(Range rule, std::int64_t n, std::int64_t s, std::int64_t y_count, std::int64_t y_size,
                     const std::uint8_t* part) {
    // Sizes are in 0.01 m. With half_x, 480 pixels of 100000 (1 km) give 48,000,000 x 0.5 / 100000
    // = 240 km. With max_panel, 600 pixels and a panel of 100 leave 500, which gives 250 km.
    switch (rule) {
        case Range::half_x: return static_cast<double>(n * s) * 0.5 / CM_PER_KM;
        case Range::whole_x: return static_cast<double>(n * s) / CM_PER_KM;
        case Range::word1: return static_cast<double>(part_word(part, 1)) / CM_PER_KM;
        case Range::y_whole: return static_cast<double>(y_count * y_size) / CM_PER_KM;
        case Range::max_panel: return static_cast<double>(s * (n - part_word(part, 3))) * 0.5 / CM_PER_KM;
        case Range::word3: return static_cast<double>(part_word(part, 3)) / CM_PER_KM;
        case Range::vad: return static_cast<double>(part_word(part, 0) + part_word(part, 1)) * 0.5 / CM_PER_KM;
        // The halving happens before the conversion to double, so an odd product loses half a
        // unit: 3 x 5 = 15 becomes 7 here, while half_x would keep 7.5.
        case Range::half_y_int: return static_cast<double>(s * n / 2) / CM_PER_KM;
        case Range::max_panel_y: return static_cast<double>((n - part_word(part, 3)) * s / 2) / CM_PER_KM;
        case Range::none: break;
    }
    return 0.0;
}

// The word is a pixel count just where the max_panel rules apply. For type 22 the word3 rule reads
// the same four bytes as a length in 0.01 m, so test the type before using this width.
std::int32_t panel_width(const product_configuration& c) { return static_cast<std::int32_t>(part_word(c.part, 3)); }

// ---- the maker's release ------------------------------------------------------------

// The release text as a number read in the "C" form by strtod_l, so the
// process's locale is never switched; false when it holds none. The field
// may be full, without a terminator.
bool release_number(const product_end& end, double* value) {
    // Created on the first call and kept for the life of the process; later calls reuse it, so it
    // is not freed here.
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    // One byte longer than the field, so that a full release text still gets its terminator.
    char text[sizeof end.release + 1];
    std::memcpy(text, end.release, sizeof end.release);
    text[sizeof end.release] = '\0';
    // Both parsers leave stop at the start when they find no number, and the return value is
    // decided from that alone.
    char* stop = text;
    if (c_locale) {
        *value = strtod_l(text, &stop, c_locale);
    } else {
        // Without a locale object: the same digits, from a parser that knows none.
        const char* p = text;
        while (*p == ' ') ++p;
        // from_chars does not skip leading blanks as strtod does, which is why the loop above
        // steps over them. On failure it leaves the value alone and stop stays at the start.
        const auto r = std::from_chars(p, text + std::strlen(text), *value);
        if (r.ec == std::errc{}) stop = const_cast<char*>(r.ptr);
    }
    return stop != text;
}

// The header keeps binary angles in signed words. The cast hands the word on as a bam32, and
// to_bam32 is the way back.
geo_point header_point(std::int32_t latitude, std::int32_t longitude) {
    geo_point g{};
    g.lat = bam32_to_rad(static_cast<bam32>(latitude));
    g.lon = bam32_to_rad(static_cast<bam32>(longitude));
    return g;
}

std::int32_t to_bam32(double radians) { return static_cast<std::int32_t>(rad_to_bam32(radians)); }

// Half the pixel count in thousandths of a pixel is 1000 / 2 = 500 times the count: an image 720
// pixels wide stores 360000, which is pixel 360.
void store_image_centre(product_hdr* header, const mpj_region* region) {
    store_double_i32(&header->config.x_radar, 500.0 * region->pixels_x);
    store_double_i32(&header->config.y_radar, 500.0 * region->pixels_y);
}

}  // namespace

double product_range_km(product_type type, std::int32_t x_count, std::int32_t x_size, std::int32_t y_count,
                        std::int32_t y_size, const std::uint8_t* part) {
    return range_by_rule(rule_of(kRangeX, type), x_count, x_size, y_count, y_size, part);
}

double product_range_km_x(const product_configuration* c) {
    return product_range_km(c->product_type, c->x_size, c->x_scale, c->y_size, c->y_scale, c->part);
}

// A y size of 0 means square pixels, so the x size stands in for it before the rule runs. The y
// count and size are passed twice because the rules measure whichever axis comes first.
double product_range_km_y(const product_configuration* c) {
    const std::int64_t s = c->y_scale != 0 ? c->y_scale : c->x_scale;
    return range_by_rule(rule_of(kRangeY, c->product_type), c->y_size, s, c->y_size, s, c->part);
}

// The record holds its type in 32 bits and its counts in 16, unlike product_configuration, so the
// fields are copied out one by one and widened by the call. The x rules alone are used.
double product_range_km_record(const void* record) {
    const auto* r = static_cast<const std::uint8_t*>(record);
    std::uint32_t type;
    std::int32_t x_size, y_size;
    std::int16_t x_count, y_count;
    std::memcpy(&type, r + 4, sizeof type);
    std::memcpy(&x_size, r + 396, sizeof x_size);
    std::memcpy(&y_size, r + 400, sizeof y_size);
    std::memcpy(&x_count, r + 404, sizeof x_count);
    std::memcpy(&y_count, r + 406, sizeof y_count);
    return product_range_km(type, x_count, x_size, y_count, y_size, r + 48);
}

status_code product_projection(mpj_projection* projection, mpj_region* region, const product_hdr* header,
                               const std::int32_t* pixels) {
    *projection = mpj_projection{};
    *region = mpj_region{};
    const product_configuration& c = header->config;
    const product_end& end = header->end;
    const geo_point centre = header_point(end.latitude, end.longitude);

    double release = 0.0;
    const bool numeric = release_number(end, &release);
    // The limit lies between two releases of two decimals, so no such text can equal it: "5.49"
    // goes to the else branch and "5.50" passes. Text without a number goes there too, as do the
    // profile types whatever their release.
    if (numeric && release > PRODUCT_RELEASE_STORED_PROJECTION && prod_type_not_profile(c.product_type)) {
        projection->type = c.projection;
        projection->origin = header_point(end.origin_latitude, end.origin_longitude);
        projection->std_parallel1 = bam32_to_rad(static_cast<bam32>(end.parallel1));
        projection->std_parallel2 = bam32_to_rad(static_cast<bam32>(end.parallel2));
        projection->radius_km = end.equatorial_radius / 100000.0;
        projection->inverse_flattening = end.inverse_flattening / 1000000.0;
        // Older makers left these origins unset.
        if (release < PRODUCT_RELEASE_MENDED_BELOW && projection->origin.lat == 0.0) {
            if (projection->type == PROJ_MERCATOR) projection->origin.lat = centre.lat;
            if (projection->type == PROJ_POLSTEREO) projection->origin.lat = PRODUCT_NORTH_POLE;
        }
    } else {
        // Without a stored projection the product centre serves as the origin as well, on a
        // sphere, so the region set up below is centred on the projection's own origin.
        projection->type = PROJ_AED;
        projection->origin = centre;
        projection->radius_km = MPJ_SPHERE_KM;
        projection->inverse_flattening = 0.0;
    }

    // The centre, both half extents and the pixel counts must be in place before the region is
    // pinned at the end, because PRODUCT_REGION_FLAGS names the centre and the extents as the
    // given values.
    region->centre = centre;
    mpj_set_extent_x(region, product_range_km_x(&c));
    mpj_set_extent_y(region, product_range_km_y(&c));

    std::int64_t nx, ny;
    if (pixels) {
        nx = pixels[0];
        ny = pixels[1];
    } else {
        nx = c.x_size;
        ny = c.y_size;
        const std::int64_t panel = panel_width(c);
        // The max_panel rules take the panel off the extent, so it comes off the counts too and
        // the pixel size stays true: 600 pixels with a panel of 100 become 500. The test leaves at
        // least 11 pixels on both axes; otherwise the full counts stand. Counts passed by the
        // caller are used without this step.
        if (c.product_type == PROD_MAX && nx > panel + 10 && ny > panel + 10) {
            nx -= panel;
            ny -= panel;
        }
    }
    // This comes last, so it overrides the caller's counts as well as the header's.
    if (c.product_type == PROD_WIND) nx = ny = PRODUCT_WIND_PIXELS;
    region->pixels_x = static_cast<double>(nx);
    region->pixels_y = static_cast<double>(ny);
    return mpj_pin_region_keep_scale(projection, region, PRODUCT_REGION_FLAGS);
}

// Writes the fields that product_projection reads, in the header's integer units: a radius of 6371
// km becomes 637100000 and an inverse flattening of 298.257 becomes 298257000. The release text is
// left alone, and it decides whether product_projection will use the stored projection. The region
// must already be solved, since its pixel sizes are taken from it.
status_code product_projection_store(product_hdr* header, const mpj_projection* projection, const mpj_region* region) {
    product_configuration& c = header->config;
    product_end& end = header->end;
    end.latitude = to_bam32(region->centre.lat);
    end.longitude = to_bam32(region->centre.lon);
    c.projection = projection->type;
    store_double_i32(&end.inverse_flattening, 1000000.0 * projection->inverse_flattening);
    end.origin_latitude = to_bam32(projection->origin.lat);
    end.origin_longitude = to_bam32(projection->origin.lon);
    end.parallel1 = to_bam32(projection->std_parallel1);
    end.parallel2 = to_bam32(projection->std_parallel2);
    store_double_i32(&end.equatorial_radius, 100000.0 * projection->radius_km);
    store_double_i32(&c.x_scale, mpj_km_per_pixel_x(region) * 100000.0);
    store_double_i32(&c.y_scale, mpj_km_per_pixel_y(region) * 100000.0);
    return STATUS_OK;
}

status_code product_centre_offset(product_hdr* header, product_type type, const mpj_projection* projection,
                                  const mpj_region* region, const geo_point* position) {
    if (!position) {
        store_image_centre(header, region);
        return STATUS_OK;
    }
    // Types without map geometry have no radar pixel. The position becomes the header's centre,
    // and x_radar and y_radar keep their values.
    if (!prod_type_map_geometry(type)) {
        header->end.latitude = to_bam32(position->lat);
        header->end.longitude = to_bam32(position->lon);
        return STATUS_OK;
    }
    mpj_map_point pixel{};
    int visible = 0;
    const status_code st = mpj_latlon_to_pixel(projection, region, position, &pixel, &visible);
    if (st == STATUS_OK && visible) {
        store_double_i32(&header->config.x_radar, 1000.0 * pixel.x);
        store_double_i32(&header->config.y_radar, 1000.0 * pixel.y);
    } else {
        // A position outside the image, or one that fails to convert, is replaced by the image
        // centre. The status is that of the conversion, so STATUS_OK alone does not tell the
        // caller that the radar lies in the image.
        store_image_centre(header, region);
    }
    return st;
}

status_code product_centre_latlon(const product_hdr* header, geo_point* position) {
    *position = geo_point{};
    const product_configuration& c = header->config;
    // PROD_WIND has map geometry but is a profile, so the second test sends it to the header's
    // centre below.
    if (prod_type_map_geometry(c.product_type) && prod_type_not_profile(c.product_type)) {
        mpj_projection projection;
        mpj_region region;
        const status_code st = product_projection(&projection, &region, header, nullptr);
        if (st != STATUS_OK) return st;
        const mpj_map_point pixel{c.x_radar / 1000.0, c.y_radar / 1000.0};
        return mpj_pixel_to_latlon(&projection, &region, &pixel, position);
    }
    *position = header_point(header->end.latitude, header->end.longitude);
    return STATUS_OK;
}

// Words 45 and 46 are bytes 180 to 187 of the record. They are already binary angles and are
// copied without conversion. Pixel sizes, pixel counts and the release text stay as they were.
std::int32_t product_geography_clear(product_hdr* header, const void* record) {
    std::int32_t words[2];
    std::memcpy(words, static_cast<const std::uint8_t*>(record) + 4 * 45, sizeof words);
    product_configuration& c = header->config;
    product_end& end = header->end;
    end.latitude = words[0];
    end.longitude = words[1];
    c.x_radar = 0;
    c.y_radar = 0;
    c.projection = 0;
    std::memset(c.text132, 0, sizeof c.text132);
    end.origin_latitude = 0;
    end.origin_longitude = 0;
    end.parallel1 = 0;
    end.parallel2 = 0;
    end.equatorial_radius = 0;
    end.inverse_flattening = 0;
    return words[1];
}

// out is cleared before source is read, so the two must be different objects.
status_code product_region_from_map(const mpj_projection* projection, const mpj_region* source, mpj_region* out,
                                    double km_per_pixel) {
    *out = mpj_region{};
    out->centre = source->centre;
    mpj_set_extent2_x(out, mpj_get_extent2_x(source));
    mpj_set_extent2_y(out, mpj_get_extent2_y(source));
    // NaN sizes take the smallest, NaN counts the fewest pixels.
    const double s = km_per_pixel >= PRODUCT_MAP_KM_PER_PIXEL_MIN ? km_per_pixel : PRODUCT_MAP_KM_PER_PIXEL_MIN;
    // The extent is half the width, hence the factor 2: 240 km at 1 km per pixel gives 480. At 0.1
    // km the count would be 4800 and is cut to 3100, which makes the pixels about 0.155 km wide
    // instead of the size asked for.
    double n = std::floor(2.0 * mpj_get_extent_x(source) / s + 0.5);
    if (!(n >= PRODUCT_MAP_PIXELS_MIN)) n = PRODUCT_MAP_PIXELS_MIN;
    if (n > PRODUCT_MAP_PIXELS_MAX) n = PRODUCT_MAP_PIXELS_MAX;
    out->pixels_x = n;
    return mpj_pin_region_checked(projection, out, PRODUCT_MAP_REGION_FLAGS);
}
