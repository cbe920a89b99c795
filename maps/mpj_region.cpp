// Solving map regions: the rule list of mpj_pin_region, its checks, the
// rescales and the pixel conversions.
#include "maps/mpj_region.h"

#include <cmath>

namespace {

// Checks a caller's position in radians. The limits are loose, a full turn of longitude and half a
// turn of latitude either way, and a NaN fails because both comparisons are then false.
bool position_ok(const geo_point& p) {
    return std::fabs(p.lon) <= MPJ_TWO_PI && std::fabs(p.lat) <= MPJ_PI && !(p.flags & GEO_POINT_UNSET);
}

// Written so that a NaN fails.
bool extent_ok(double e) { return e > 0 && e <= MPJ_HALF_CIRCUMFERENCE_KM; }

double distance_km(const geo_point& a, const geo_point& b) {
    range_bearing rb{};
    gc_range_bearing(&a, &b, &rb);
    return rb.range_km;
}

// Corner 1 must be strictly below and left of the centre, and corner 3 strictly above and right. A
// mirrored, zero-size or NaN rectangle fails.
bool mercator_order(const mpj_region& r) {
    return r.corner1_map.x < r.centre_map.x && r.centre_map.x < r.corner3_map.x &&
           r.corner1_map.y < r.centre_map.y && r.centre_map.y < r.corner3_map.y;
}

// Runs after the solve, since it reads the corners and the centre both as positions and as map
// points.
bool projection_fits(const mpj_projection* p, const mpj_region& r) {
    switch (p->type) {
    case PROJ_MERCATOR:
        return mercator_order(r);
    case PROJ_POLSTEREO: {
        constexpr double lowest = -2.3561944901923426;
        return !(r.corner1.lat < lowest || r.centre.lat < lowest || r.corner3.lat < lowest);
    }
    case PROJ_UTM:
    case PROJ_GAUSS:
        // 0.6283 is pi / 5, or 36 degrees from the central meridian. The difference is wrapped
        // first, so a centre at 179 E with the meridian at 179 W counts as 2 degrees apart, not
        // 358.
        return std::fabs(mpj_wrap_longitude(r.centre.lon - p->origin.lon)) <= 0.628318530717958 && mercator_order(r);
    case PROJ_PERSPECTIVE:
    case PROJ_GNOMONIC:
        // A quarter of the circumference is 90 degrees of arc. Just the centre is tested, so
        // corners may lie farther out.
        return distance_km(p->origin, r.centre) <= MPJ_QUARTER_CIRCUMFERENCE_KM;
    case PROJ_LAMBERT: {
        if (!(distance_km(p->origin, r.centre) <= MPJ_QUARTER_CIRCUMFERENCE_KM)) return false;
        // 89.9 degrees. With MPJ_TANGENT_CONE below, each parallel must lie between 0.1 and 89.9
        // degrees from the equator, which keeps it off both the equator and the pole.
        constexpr double highest = 1.5690509975429008;
        for (double s : {p->std_parallel1, p->std_parallel2}) {
            const double m = std::fabs(s);
            if (!(m >= MPJ_TANGENT_CONE && m <= highest)) return false;
        }
        // Both parallels must be in the origin's hemisphere; an origin on the equator counts as
        // north.
        if (p->origin.lat < 0) return p->std_parallel1 <= 0 && p->std_parallel2 <= 0;
        return p->std_parallel1 >= 0 && p->std_parallel2 >= 0;
    }
    default:
        return true;
    }
}

// Working state of one solve. A bit set in known means that the matching field of r holds a usable
// value, so a rule must set its bit in the same step as it fills the field.
struct pin_state {
    const mpj_projection* p;
    mpj_region* r;
    std::uint32_t known;
    bool has(std::uint32_t bits) const { return (known & bits) == bits; }
    bool lacks(std::uint32_t bit) const { return !(known & bit); }
};

// One rule of the list, or false when none holds. status is set when a
// conversion fails.
bool apply_one_rule(pin_state& s, status_code* status) {
    mpj_region& r = *s.r;
    const mpj_projection* p = s.p;
    // Sets the bit and returns true even when the conversion fails. The loop in mpj_pin_region
    // therefore has to look at status before it asks for another rule.
    auto inverse = [&](const mpj_map_point& m, geo_point& g, std::uint32_t bit) {
        *status = mpj_inverse(p, &m, &g);
        s.known |= bit;
        return true;
    };
    // visible is dropped here: the status alone decides whether the solve goes on.
    auto forward = [&](const geo_point& g, mpj_map_point& m, std::uint32_t bit) {
        int visible = 0;
        *status = mpj_forward(p, &g, &m, &visible);
        s.known |= bit;
        return true;
    };
    // Searches outward from the centre, so it needs the centre as both position and map point. Its
    // callers test for the map point only; the earlier rule that inverts centre_map has filled the
    // position by then.
    auto distance_point = [&](double target, int direction, mpj_map_point& out, std::uint32_t bit) {
        *status = mpj_find_distance_point(p, &r.centre, &r.centre_map, &out, direction, target);
        s.known |= bit;
        return true;
    };

    // Rules are tried from the top on every call and the first match wins, so their order sets
    // precedence. The first six are plain arithmetic on the map plane, where the centre is the
    // midpoint of the corners: centre (100, 50) and corner 3 (300, 150) give corner 1 (-100, -50).
    if (s.has(MPJ_CENTRE_MAP | MPJ_CORNER3_MAP) && s.lacks(MPJ_CORNER1_MAP)) {  // 1
        r.corner1_map = {2 * r.centre_map.x - r.corner3_map.x, 2 * r.centre_map.y - r.corner3_map.y};
        s.known |= MPJ_CORNER1_MAP;
        return true;
    }
    if (s.has(MPJ_CORNER1_MAP | MPJ_CORNER3_MAP) && s.lacks(MPJ_CENTRE_MAP)) {  // 2
        r.centre_map = {(r.corner1_map.x + r.corner3_map.x) / 2, (r.corner1_map.y + r.corner3_map.y) / 2};
        s.known |= MPJ_CENTRE_MAP;
        return true;
    }
    if (s.has(MPJ_CORNER1_MAP | MPJ_CENTRE_MAP) && s.lacks(MPJ_CORNER3_MAP)) {  // 3
        r.corner3_map = {2 * r.centre_map.x - r.corner1_map.x, 2 * r.centre_map.y - r.corner1_map.y};
        s.known |= MPJ_CORNER3_MAP;
        return true;
    }
    if (s.has(MPJ_CENTRE_MAP | MPJ_CORNER3_MAP) && s.lacks(MPJ_RIGHT_MAP)) {  // 4
        r.right_mid_map = {r.corner3_map.x, r.centre_map.y};
        s.known |= MPJ_RIGHT_MAP;
        return true;
    }
    if (s.has(MPJ_CENTRE_MAP | MPJ_CORNER3_MAP) && s.lacks(MPJ_TOP_MAP)) {  // 5
        r.top_mid_map = {r.centre_map.x, r.corner3_map.y};
        s.known |= MPJ_TOP_MAP;
        return true;
    }
    // The reverse of rules 4 and 5: the edge middles found from the extents give corner 3, from
    // which rule 1 then finds corner 1.
    if (s.has(MPJ_TOP_MAP | MPJ_RIGHT_MAP) && s.lacks(MPJ_CORNER3_MAP)) {  // 6
        r.corner3_map = {r.right_mid_map.x, r.top_mid_map.y};
        s.known |= MPJ_CORNER3_MAP;
        return true;
    }
    // Rules 7 to 11 turn known map points into positions. A position the caller flagged as given
    // is kept, not recomputed from its map point.
    if (s.has(MPJ_CORNER1_MAP) && s.lacks(MPJ_CORNER1_GEO)) return inverse(r.corner1_map, r.corner1, MPJ_CORNER1_GEO);
    if (s.has(MPJ_CENTRE_MAP) && s.lacks(MPJ_CENTRE_GEO)) return inverse(r.centre_map, r.centre, MPJ_CENTRE_GEO);
    if (s.has(MPJ_CORNER3_MAP) && s.lacks(MPJ_CORNER3_GEO)) return inverse(r.corner3_map, r.corner3, MPJ_CORNER3_GEO);
    if (s.has(MPJ_RIGHT_MAP) && s.lacks(MPJ_RIGHT_GEO)) return inverse(r.right_mid_map, r.right_mid, MPJ_RIGHT_GEO);
    if (s.has(MPJ_TOP_MAP) && s.lacks(MPJ_TOP_GEO)) return inverse(r.top_mid_map, r.top_mid, MPJ_TOP_GEO);
    // The great-circle distance from the centre to the edge, which in general differs from the
    // map-plane length of rule 13.
    if (s.has(MPJ_RIGHT_GEO | MPJ_CENTRE_GEO) && s.lacks(MPJ_HALF_WIDTH_KM)) {  // 12
        r.half_width_km = distance_km(r.centre, r.right_mid);
        s.known |= MPJ_HALF_WIDTH_KM;
        return true;
    }
    // The difference is signed. If corner 3 lies left of the centre it comes out negative, and the
    // final extent check rejects the region.
    if (s.has(MPJ_RIGHT_MAP | MPJ_CENTRE_MAP) && s.lacks(MPJ_HALF_WIDTH_MAP)) {  // 13
        r.half_width_map = r.right_mid_map.x - r.centre_map.x;
        s.known |= MPJ_HALF_WIDTH_MAP;
        return true;
    }
    // Stands before rule 15, so when a caller gives the half width both in map units and in km,
    // the map value places the edge.
    if (s.has(MPJ_CENTRE_MAP | MPJ_HALF_WIDTH_MAP) && s.lacks(MPJ_RIGHT_MAP)) {  // 14
        r.right_mid_map = {r.centre_map.x + r.half_width_map, r.centre_map.y};
        s.known |= MPJ_RIGHT_MAP;
        return true;
    }
    // Kilometres on the ground have no fixed ratio to map units, so the edge is found by search.
    if (s.has(MPJ_CENTRE_MAP | MPJ_HALF_WIDTH_KM) && s.lacks(MPJ_RIGHT_MAP))  // 15
        return distance_point(r.half_width_km, MPJ_PLUS_X, r.right_mid_map, MPJ_RIGHT_MAP);
    if (s.has(MPJ_TOP_GEO | MPJ_CENTRE_GEO) && s.lacks(MPJ_HALF_HEIGHT_KM)) {  // 16
        r.half_height_km = distance_km(r.centre, r.top_mid);
        s.known |= MPJ_HALF_HEIGHT_KM;
        return true;
    }
    if (s.has(MPJ_TOP_MAP | MPJ_CENTRE_MAP) && s.lacks(MPJ_HALF_HEIGHT_MAP)) {  // 17
        r.half_height_map = r.top_mid_map.y - r.centre_map.y;
        s.known |= MPJ_HALF_HEIGHT_MAP;
        return true;
    }
    if (s.has(MPJ_CENTRE_MAP | MPJ_HALF_HEIGHT_MAP) && s.lacks(MPJ_TOP_MAP)) {  // 18
        r.top_mid_map = {r.centre_map.x, r.centre_map.y + r.half_height_map};
        s.known |= MPJ_TOP_MAP;
        return true;
    }
    if (s.has(MPJ_CENTRE_MAP | MPJ_HALF_HEIGHT_KM) && s.lacks(MPJ_TOP_MAP))  // 19
        return distance_point(r.half_height_km, MPJ_PLUS_Y, r.top_mid_map, MPJ_TOP_MAP);
    // Rules 20 to 22 bring the caller's positions onto the map plane, where the rules above can
    // use them.
    if (s.has(MPJ_CORNER1_GEO) && s.lacks(MPJ_CORNER1_MAP)) return forward(r.corner1, r.corner1_map, MPJ_CORNER1_MAP);
    if (s.has(MPJ_CENTRE_GEO) && s.lacks(MPJ_CENTRE_MAP)) return forward(r.centre, r.centre_map, MPJ_CENTRE_MAP);
    if (s.has(MPJ_CORNER3_GEO) && s.lacks(MPJ_CORNER3_MAP)) return forward(r.corner3, r.corner3_map, MPJ_CORNER3_MAP);
    // Needs both half sizes in map units. Once the centre is set, rule 3 gives corner 3 on the
    // next round.
    if (s.has(MPJ_CORNER1_MAP | MPJ_HALF_WIDTH_MAP | MPJ_HALF_HEIGHT_MAP) && s.lacks(MPJ_CENTRE_MAP)) {  // 23
        r.centre_map = {r.corner1_map.x + r.half_width_map, r.corner1_map.y + r.half_height_map};
        s.known |= MPJ_CENTRE_MAP;
        return true;
    }
    // Either everything is known or the input was too little; mpj_pin_region tells the two apart
    // by MPJ_COMPLETE.
    return false;
}

}  // namespace

// Solves in place, so a failure may leave the region partly filled. The descriptor is not checked
// here; mpj_pin_region_checked does that first.
status_code mpj_pin_region(const mpj_projection* projection, mpj_region* region, std::uint32_t flags) {
    const struct {
        std::uint32_t bit;
        const geo_point* point;
    } positions[] = {{MPJ_CORNER1_GEO, &region->corner1}, {MPJ_CENTRE_GEO, &region->centre},
                     {MPJ_CORNER3_GEO, &region->corner3}};
    // Only flagged fields are tested, so the others may hold anything on entry. Map points passed
    // in through the higher bits are not tested here.
    for (const auto& g : positions)
        if ((flags & g.bit) && !position_ok(*g.point)) return MPJ_BAD_PIN_ARGUMENT;
    const struct {
        std::uint32_t bit;
        double value;
    } extents[] = {{MPJ_HALF_WIDTH_KM, region->half_width_km},
                   {MPJ_HALF_WIDTH_MAP, region->half_width_map},
                   {MPJ_HALF_HEIGHT_KM, region->half_height_km},
                   {MPJ_HALF_HEIGHT_MAP, region->half_height_map}};
    for (const auto& e : extents)
        if ((flags & e.bit) && !extent_ok(e.value)) return MPJ_BAD_PIN_ARGUMENT;

    // Every rule adds one bit of knowledge, so the loop ends within 23 rounds.
    pin_state s{projection, region, flags};
    status_code st = STATUS_OK;
    // A centre with both half sizes in km (0xC2) starts with 3 of the 14 needed bits and takes 11
    // rounds: centre map point, right edge middle, its position, half width in map units, top edge
    // middle, corner 3, corner 1, and then the remaining positions and the map half height.
    while (apply_one_rule(s, &st))
        if (st != STATUS_OK) return st;

    if ((s.known & MPJ_COMPLETE) != MPJ_COMPLETE) return MPJ_UNDERSPECIFIED;
    const double dx = region->corner3_map.x - region->corner1_map.x;
    if (dx == 0) return MPJ_ZERO_MAP_X;
    // Both axes share one scale, so pixels are square on the map plane: 400 by 200 map km at
    // pixels_x 800 gives pixels_y 400. The caller must have set pixels_x.
    region->pixels_y = (region->corner3_map.y - region->corner1_map.y) * region->pixels_x / dx;
    // Tests the derived extents too, which may have come out negative, zero, too large or NaN.
    if (!extent_ok(region->half_width_km) || !extent_ok(region->half_height_km) ||
        !extent_ok(region->half_width_map) || !extent_ok(region->half_height_map))
        return MPJ_OFF_THE_MAP;
    if (!projection_fits(projection, *region)) return MPJ_OFF_THE_MAP;
    return STATUS_OK;
}

status_code mpj_pin_region_checked(const mpj_projection* projection, mpj_region* region, std::uint32_t flags) {
    const status_code st = mpj_check_projection(projection);
    if (st != STATUS_OK) return st;
    return mpj_pin_region(projection, region, flags & ~MPJ_FLAG_8);
}

// Changes the shape to k units of y per unit of x around one fixed point, then solves again. The
// flags name the fixed point (centre first, then corner 1, then corner 3) and the half size to
// keep, width winning over height. The map points must already be solved, and k must not be zero
// when the height is kept.
status_code mpj_rescale_region(const mpj_projection* projection, mpj_region* region, std::uint32_t flags,
                               double k) {
    status_code st = mpj_check_projection(projection);
    if (st != STATUS_OK) return st;
    mpj_region& r = *region;
    const bool width = flags & MPJ_HALF_WIDTH_MAP, height = flags & MPJ_HALF_HEIGHT_MAP;
    // With the centre at (0, 0), corner 3 at (200, 50) and k = 0.5, keeping the width moves corner
    // 3 to (200, 100).
    if (flags & MPJ_CENTRE_GEO) {
        if (width)
            r.corner3_map.y = r.centre_map.y + (r.corner3_map.x - r.centre_map.x) * k;
        else if (height)
            r.corner3_map.x = r.centre_map.x + (r.corner3_map.y - r.centre_map.y) / k;
        // 0x6000002 passes the centre (position and map point) and corner 3's map point, so the
        // rest is derived afresh. With no size flag only the centre is passed, and the solve ends
        // in MPJ_UNDERSPECIFIED.
        return mpj_pin_region(projection, region, (width || height) ? 0x6000002 : 0x2000002);
    }
    if (flags & MPJ_CORNER1_GEO) {
        if (width)
            r.corner3_map.y = r.corner1_map.y + (r.corner3_map.x - r.corner1_map.x) * k;
        else if (height)
            r.corner3_map.x = r.corner1_map.x + (r.corner3_map.y - r.corner1_map.y) / k;
        // 0x5000001 is corner 1 as position and map point, plus corner 3's map point.
        return mpj_pin_region(projection, region, (width || height) ? 0x5000001 : 0x1000001);
    }
    if (flags & MPJ_CORNER3_GEO) {
        if (width)
            r.corner1_map.y = r.corner3_map.y + (r.corner1_map.x - r.corner3_map.x) * k;
        else if (height)
            r.corner1_map.x = r.corner3_map.x + (r.corner1_map.y - r.corner3_map.y) / k;
        // 0x5000004 is corner 3 as position and map point, plus corner 1's map point.
        return mpj_pin_region(projection, region, (width || height) ? 0x5000004 : 0x4000004);
    }
    return MPJ_RESCALE_UNFIXED;
}

status_code mpj_pin_region_keep_scale(const mpj_projection* projection, mpj_region* region, std::uint32_t flags) {
    // Read before the solve, which overwrites pixels_y.
    const double kept = region->pixels_y;
    const status_code st = mpj_pin_region_checked(projection, region, flags);
    if (st != STATUS_OK) return st;
    // 0x22 fixes the centre and keeps the width. For a wanted 800 by 600 image k is 0.75, which
    // brings pixels_y back to 600. The second solve can still fail, as a taller region may leave
    // the usable map.
    if (std::fabs(region->pixels_y - kept) > 0.0001)
        return mpj_rescale_region(projection, region, 0x22, kept / region->pixels_x);
    return st;
}

// A position that is not visible still returns STATUS_OK with a pixel computed, so callers must
// test visible. Pixels are not clipped to the image.
status_code mpj_latlon_to_pixel(const mpj_projection* projection, const mpj_region* region,
                                const geo_point* position, mpj_map_point* pixel, int* visible) {
    mpj_map_point m{};
    const status_code st = mpj_forward(projection, position, &m, visible);
    if (st != STATUS_OK) return st;
    const double dx = region->corner3_map.x - region->corner1_map.x;
    if (dx == 0) return MPJ_ZERO_MAP_X;
    const double s = region->pixels_x / dx;
    pixel->x = (m.x - region->corner1_map.x) * s;
    pixel->y = (m.y - region->corner1_map.y) * s;
    return STATUS_OK;
}

// The reverse of mpj_latlon_to_pixel: with 400 map km over 800 pixels, pixel x 100 lies 50 map km
// right of corner 1.
status_code mpj_pixel_to_latlon(const mpj_projection* projection, const mpj_region* region,
                                const mpj_map_point* pixel, geo_point* out) {
    if (region->pixels_x == 0) return MPJ_ZERO_PIXEL_X;
    const double s = (region->corner3_map.x - region->corner1_map.x) / region->pixels_x;
    const mpj_map_point m{pixel->x * s + region->corner1_map.x, pixel->y * s + region->corner1_map.y};
    return mpj_inverse(projection, &m, out);
}

// The input is copied first, so out and in may be the same point. An unknown direction leaves a
// plain copy.
void mpj_offset_point(mpj_map_point* out, const mpj_map_point* in, int direction, double distance) {
    *out = *in;
    switch (direction) {
    case MPJ_PLUS_X: out->x += distance; break;
    case MPJ_MINUS_X: out->x -= distance; break;
    case MPJ_PLUS_Y: out->y += distance; break;
    case MPJ_MINUS_Y: out->y -= distance; break;
    default: break;
    }
}

status_code mpj_find_distance_point(const mpj_projection* projection, const geo_point* reference,
                                    const mpj_map_point* start, mpj_map_point* out, int direction, double target_km) {
    status_code st = STATUS_OK;
    // Reports failure through st, so each call must be followed by a test of st before the
    // distance is used.
    auto range_at = [&](double step, mpj_map_point* probe) {
        mpj_offset_point(probe, start, direction, step);
        geo_point g{};
        st = mpj_inverse(projection, probe, &g);
        return distance_km(*reference, g);
    };
    mpj_map_point probe{};
    // First phase: grow the step by half each time until the distance passes the target by 10
    // percent or stops growing by 1 km. Where map and ground distance agree, a target of 100 gives
    // 10, 15, 22.5 and so on up to 113.9.
    double s = 10;
    double r = range_at(s, &probe);
    if (st != STATUS_OK) return st;
    double previous = 0;
    bool shorter = false;
    // r is bounded by half the circumference, so growth of 1 km a step ends.
    while (target_km * 1.1 > r && r - previous >= 1) {
        previous = r;
        s *= 1.5;
        r = range_at(s, &probe);
        if (st != STATUS_OK) return st;
        shorter = r < previous;
    }
    // If the last step brought the point nearer again, it went past the farthest reach, so the
    // search falls back to the step before.
    const double h = shorter ? s / 1.5 : s;
    // Second phase: add ever smaller halves of h while the distance stays within the target. For h
    // = 113.9 and target 100 that accepts 56.95, 85.43 and 99.67, then rejects 106.79. It relies
    // on the distance growing along the way.
    double low = 0;
    bool found = false;
    mpj_map_point answer{};
    // Halving ends once the step no longer moves the low end (at worst at
    // the underflow of the step, about 1,100 rounds).
    for (double step = h / 2; low + step != low; step /= 2) {
        const double d = range_at(low + step, &probe);
        if (st != STATUS_OK) return st;
        if (d <= target_km) {
            low += step;
            answer = probe;
            found = true;
        }
    }
    // Even the smallest steps were beyond the target, as can happen when reference is not at
    // start.
    if (!found) return MPJ_OFF_THE_MAP;
    *out = answer;
    return STATUS_OK;
}

double mpj_get_extent_x(const mpj_region* region) { return region->half_width_km; }
// The setters store the value alone. The rest of the region stays as it was until it is solved
// again with the matching flag.
void mpj_set_extent_x(mpj_region* region, double value) { region->half_width_km = value; }
double mpj_get_extent_y(const mpj_region* region) { return region->half_height_km; }
void mpj_set_extent_y(mpj_region* region, double value) { region->half_height_km = value; }
// The extent2 pair is in map units, the extent pair in km on the ground; all are half sizes.
double mpj_get_extent2_x(const mpj_region* region) { return region->half_width_map; }
void mpj_set_extent2_x(mpj_region* region, double value) { region->half_width_map = value; }
double mpj_get_extent2_y(const mpj_region* region) { return region->half_height_map; }
void mpj_set_extent2_y(mpj_region* region, double value) { region->half_height_map = value; }

// An average over the line through the centre: a half width of 200 km over 800 pixels gives 0.5.
// Fewer than one pixel gives 0 instead of a division by zero.
double mpj_km_per_pixel_x(const mpj_region* region) {
    return region->pixels_x < 1 ? 0.0 : 2 * region->half_width_km / region->pixels_x;
}
// pixels_y is derived, so the region must have been solved first.
double mpj_km_per_pixel_y(const mpj_region* region) {
    return region->pixels_y < 1 ? 0.0 : 2 * region->half_height_km / region->pixels_y;
}
// Serves for y as well in a solved region, since both axes share the map scale.
double mpj_units_per_pixel_x(const mpj_region* region) {
    return region->pixels_x < 1 ? 0.0 : 2 * region->half_width_map / region->pixels_x;
}
