// Projection names, ellipsoids and great circles on the 6371 km sphere.
//
// Ranges and bearings come from one spherical triangle: the pole, the start
// and the other point. Side a is the start's colatitude, b the arc to the
// other point (or its colatitude), C the angle between them (the bearing, or
// the difference of longitudes); Napier's analogies give A and B and the
// cosine rule the third side.
#include "services/geometry.h"

#include <cmath>
#include <cstring>

#include "services/status.h"

namespace {

// Only the low byte selects the row, so 0x103 names the same projection as 3. The result refers to
// a constant table entry, so callers may keep its strings.
const projection_names& names_of(std::uint32_t number) {
    const std::uint32_t n = number & 0xFF;
    return n < PROJECTION_COUNT ? map_projection_table[n] : map_projection_invalid;
}

const char* translated(const char* text) { return catalogue_text("base-user_lib", text); }

// Stands in for strcmp where the compiler must evaluate the comparison. If either text ends first,
// its NUL differs from the other's character and stops the loop.
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr bool table_is_sound() {
    for (int i = 0; i < PROJECTION_COUNT; ++i) {
        const projection_names& p = map_projection_table[i];
        if (!p.keyword || !p.code || !p.long_name || !p.cart_name) return false;
        // The order matters: an empty code is rejected before index 3 is read. A one- or
        // two-letter code makes that read out of bounds, which also stops the build.
        if (p.code[0] == '\0' || p.code[3] != '\0') return false;  // three-letter codes
        for (int j = 0; j < i; ++j)
            if (same_text(p.keyword, map_projection_table[j].keyword)) return false;
    }
    for (int i = 0; i < ELLIPSOID_COUNT; ++i) {
        std::size_t n = 0;
        while (ellipsoid_table[i].name[n]) ++n;
        // "sphere" takes 6 + 1 = 7 bytes and just fits. ellipsoid_by_index relies on this bound
        // when it copies a name without knowing the buffer size.
        if (n + 1 > ELLIPSOID_NAME_SIZE) return false;
    }
    return true;
}
static_assert(table_is_sound(), "unique keywords, three-letter codes, ellipsoid names fit");
// The enumerators are used as row indices, so reordering the table without them must not compile.
static_assert(same_text(map_projection_table[PROJ_UTM].keyword, "UTM") &&
              same_text(map_projection_table[PROJ_LAMBERT].keyword, "LAMBERT"));

}  // namespace

// ---- projections -------------------------------------------------------------------

const char* projection_keyword(std::uint32_t number) { return names_of(number).keyword; }
const char* projection_code(std::uint32_t number) { return names_of(number).code; }
const char* projection_long_name(std::uint32_t number) { return names_of(number).long_name; }
const char* projection_cart_name(std::uint32_t number) { return names_of(number).cart_name; }

const char* projection_keyword_tr(std::uint32_t number) { return translated(projection_keyword(number)); }
const char* projection_code_tr(std::uint32_t number) { return translated(projection_code(number)); }
const char* projection_long_name_tr(std::uint32_t number) {
    return translated(projection_long_name(number));
}

bool projection_not_utm(std::uint32_t number) { return (number & 0xFF) != PROJ_UTM; }
bool projection_is_lambert(std::uint32_t number) { return (number & 0xFF) == PROJ_LAMBERT; }

// The row index is the projection number. The comparison is exact, so "utm" gives -1.
int projection_from_keyword(const char* text) {
    if (!text) return -1;
    for (int i = 0; i < PROJECTION_COUNT; ++i)
        if (std::strcmp(text, map_projection_table[i].keyword) == 0) return i;
    if (std::strcmp(text, "POLSTERIO") == 0) return PROJ_POLSTEREO;
    return -1;
}

// PROJ_UTM and PROJ_GAUSS share "tmerc", so a Gauss number does not survive a round trip through
// its cartographic name.
int projection_from_cart_name(const char* text) {
    if (!text) return -1;
    for (int i = 0; i < PROJECTION_COUNT; ++i)
        if (std::strcmp(text, map_projection_table[i].cart_name) == 0) return i;
    return -1;
}

// ---- ellipsoids ---------------------------------------------------------------------------

double ellipsoid_by_index(char* name, double* inverse_flattening, int index) {
    // The -1 of a failed ellipsoid_lookup also lands here and selects the sphere.
    const ellipsoid_entry& e = ellipsoid_table[index >= 0 && index < ELLIPSOID_COUNT ? index : 0];
    if (name) std::memcpy(name, e.name, std::strlen(e.name) + 1);
    if (inverse_flattening) *inverse_flattening = e.inverse_flattening;
    return e.semi_major_km;
}

int ellipsoid_lookup(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < ELLIPSOID_COUNT; ++i)
        if (std::strcmp(name, ellipsoid_table[i].name) == 0) return i;
    return -1;
}

// ---- great circles ----------------------------------------------------------------------------

void solve_spherical_triangle(spherical_triangle* t) {
    const double a = t->side_a;
    const double b = t->side_b;
    const double C = t->angle_C;
    const double s = std::sin(C / 2);
    const double k = std::cos(C / 2);
    // An angle C of 0 would make the cotangent below divide by zero. With equal sides the two
    // points coincide and any direction would do; pi/2 is the fixed answer.
    if (s == 0.0) {
        // Degenerate: both sides on one meridian.
        if (b > a) {
            t->angle_A = 0;
            t->angle_B = GEO_PI;
        } else if (a == b) {
            t->angle_A = t->angle_B = GEO_HALF_PI;
        } else {
            t->angle_A = GEO_PI;
            t->angle_B = 0;
        }
    } else if (s == 1.0) {
        // Degenerate: the sides on opposite meridians.
        const double sum = a + b;
        // With C = pi the arc runs over a pole. In gc_range_bearing, colatitudes summing to more
        // than pi make the way over the south pole shorter, so both angles are pi; a smaller sum
        // goes north with both 0.
        if (sum > GEO_PI) t->angle_A = t->angle_B = GEO_PI;
        else if (sum == GEO_PI) t->angle_A = t->angle_B = GEO_HALF_PI;
        else t->angle_A = t->angle_B = 0;
    } else {
        const double cot = k / s;
        // x is (A + B) / 2 and y is (B - A) / 2. atan2 keeps x in the right quadrant when a + b
        // exceeds pi, where the cosine turns negative. For a = b = C = pi/2, cot is 1, x is pi/2
        // and y is 0, so A and B are both pi/2.
        const double x = std::atan2(cot * std::cos((b - a) / 2), std::cos((a + b) / 2));
        const double y = std::atan2(cot * std::sin((b - a) / 2), std::sin((a + b) / 2));
        t->angle_A = x - y;
        t->angle_B = x + y;
    }
    const double c = std::cos(a) * std::cos(b) + std::sin(a) * std::sin(b) * std::cos(C);
    // Rounding can push the cosine just outside [-1, 1], where acos would return NaN.
    if (c <= -1.0) t->side_c = GEO_PI;
    else if (c >= 1.0) t->side_c = 0;
    else t->side_c = std::acos(c);
}

void gc_destination(const geo_point* start, const range_bearing* rb, geo_point* out) {
    double d = rb->range_km / EARTH_RADIUS_KM;
    double bearing = rb->bearing;
    if (d == 0.0) {
        *out = *start;
        return;
    }
    // A range of -6371 km at bearing 0 becomes an arc of 1 radian at bearing pi.
    if (d < 0) {
        d = -d;
        bearing += GEO_PI;
        if (bearing >= GEO_TWO_PI) bearing -= GEO_TWO_PI;
    }
    spherical_triangle t{};
    t.side_a = GEO_HALF_PI - start->lat;
    t.side_b = d;
    // The solver gets an angle between 0 and pi, so a westward bearing is solved as its eastern
    // mirror: 3 pi/2 becomes pi/2, and the longitude difference is subtracted below.
    t.angle_C = bearing > GEO_PI ? GEO_TWO_PI - bearing : bearing;
    solve_spherical_triangle(&t);

    // Built apart from *out, so start and out may be the same point.
    geo_point p{};
    p.lat = GEO_HALF_PI - t.side_c;
    if (bearing <= GEO_PI) {
        p.lon = start->lon + t.angle_B;
        // One turn is enough for a start longitude within [-pi, pi], as angle_B is at most pi: 3.0
        // + 0.5 = 3.5 becomes about -2.78.
        if (p.lon > GEO_PI) p.lon -= GEO_TWO_PI;
    } else {
        p.lon = start->lon - t.angle_B;
        if (p.lon < -GEO_PI) p.lon += GEO_TWO_PI;
    }
    *out = p;
}

void gc_destination_rb(const geo_point* start, geo_point* out, double range_km, double bearing) {
    const range_bearing rb{range_km, bearing};
    gc_destination(start, &rb, out);
}

void gc_range_bearing(const geo_point* p1, const geo_point* p2, range_bearing* out) {
    spherical_triangle t{};
    t.side_a = GEO_HALF_PI - p1->lat;
    t.side_b = GEO_HALF_PI - p2->lat;
    double delta = p2->lon - p1->lon;
    // Longitudes 3.0 and -3.0 differ by -6.0, which becomes about 0.283: a short step east across
    // the date line.
    if (delta < 0) delta += GEO_TWO_PI;
    // East of p1 the bearing is the angle at p1; west of it, its mirror.
    const bool east = delta <= GEO_PI;
    t.angle_C = east ? delta : GEO_TWO_PI - delta;
    solve_spherical_triangle(&t);
    out->range_km = EARTH_RADIUS_KM * t.side_c;
    out->bearing = east ? t.angle_B : GEO_TWO_PI - t.angle_B;
}

void gc_range_bearings(const geo_point* p1, const geo_point* p2, double* range_km, double* bearing12,
                       double* bearing21) {
    range_bearing forward{}, back{};
    gc_range_bearing(p1, p2, &forward);
    // The return bearing needs its own solution, since on a sphere it is generally not the forward
    // bearing plus pi.
    gc_range_bearing(p2, p1, &back);
    if (range_km) *range_km = forward.range_km;
    if (bearing12) *bearing12 = forward.bearing;
    if (bearing21) *bearing21 = back.bearing;
}
