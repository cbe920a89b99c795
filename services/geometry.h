// Projection names, ellipsoids and great-circle geometry.
//
// Map projections are numbered (map_projection) and named four ways: the
// keyword of setup texts, a three-letter code, a long name for displays and
// the name of the common cartographic library. Ellipsoids come from a fixed
// table. Ranges and bearings between points, and the point a range and
// bearing reach, are solved as spherical triangles on a sphere of 6371 km.
// The projection mathematics lives with the maps library.
//
// Constant tables and pure functions; no state.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- projections -----------------------------------------------------------------

// Only the low byte of a projection number counts.
enum map_projection : std::uint32_t {
    PROJ_AED = 0,
    PROJ_MERCATOR = 1,
    PROJ_POLSTEREO = 2,
    PROJ_UTM = 3,
    PROJ_PERSPECTIVE = 4,
    PROJ_EDC = 5,
    PROJ_GNOMONIC = 6,
    PROJ_GAUSS = 7,
    PROJ_LAMBERT = 8,
};
constexpr int PROJECTION_COUNT = 9;

struct projection_names {
    const char* keyword;
    const char* code;
    const char* long_name;
    const char* cart_name;
};

inline constexpr projection_names map_projection_table[PROJECTION_COUNT] = {
    {"AED", "AED", "Azimuthal Eqdist", "aeqd"},
    {"MERCATOR", "MER", "Mercator", "merc"},
    {"POLSTEREO", "PSG", "Polar Stereo", "stere"},
    {"UTM", "UTM", "UTM", "tmerc"},
    {"PERSPECTIVE", "PER", "Perspective", "nsper"},
    {"EDC", "EDC", "Eqdist Cylinder", "eqc"},
    {"GNOMONIC", "GNO", "Gnomonic", "gnom"},
    {"GAUSS", "GAU", "Gauss Conformal", "tmerc"},
    {"LAMBERT", "LAM", "Lambert Conic", "lcc"},
};
// Names of a number outside the table.
inline constexpr projection_names map_projection_invalid = {"???", "XXX", "INVALID", "none"};

const char* projection_keyword(std::uint32_t number);
const char* projection_code(std::uint32_t number);
const char* projection_long_name(std::uint32_t number);
const char* projection_cart_name(std::uint32_t number);
// The same, translated in the "base-user_lib" domain.
const char* projection_keyword_tr(std::uint32_t number);
const char* projection_code_tr(std::uint32_t number);
const char* projection_long_name_tr(std::uint32_t number);
bool projection_not_utm(std::uint32_t number);
bool projection_is_lambert(std::uint32_t number);
// The number whose keyword equals text exactly ("POLSTERIO", an old
// misspelling, is still accepted for 2); -1 when none.
int projection_from_keyword(const char* text);
// The first number whose cartographic name equals text ("tmerc" gives 3); -1.
int projection_from_cart_name(const char* text);

// ---- ellipsoids -----------------------------------------------------------------------

struct ellipsoid_entry {
    const char* name;
    double semi_major_km;
    double inverse_flattening;  // 0 for the sphere
};
constexpr int ELLIPSOID_COUNT = 5;
constexpr std::size_t ELLIPSOID_NAME_SIZE = 7;  // the longest name and its NUL

inline constexpr ellipsoid_entry ellipsoid_table[ELLIPSOID_COUNT] = {
    {"sphere", 6371.0, 0.0},
    {"bessel", 6377.397155, 299.1528128},
    {"GRS80", 6378.137, 298.257222101},
    {"intl", 6378.388, 297.0},
    {"WGS84", 6378.137, 298.257223563},
};

// Semi-major axis in km; name (ELLIPSOID_NAME_SIZE bytes, may be null) and
// inverse flattening (may be null) of the entry. An index outside the table
// gives the sphere.
double ellipsoid_by_index(char* name, double* inverse_flattening, int index);
// Index of the name (compared exactly, case counts), or -1.
int ellipsoid_lookup(const char* name);

// ---- great circles ----------------------------------------------------------------------

// The constants the stored geometry was computed with.
constexpr double GEO_PI = 3.14159265358979;
constexpr double GEO_HALF_PI = 1.570796326794895;
constexpr double GEO_TWO_PI = 6.28318530717958;
constexpr double EARTH_RADIUS_KM = 6371.0;

constexpr std::uint32_t GEO_POINT_UNSET = 0x1;  // not set or not visible

struct geo_point {
    double lat;           // radians
    double lon;           // radians
    std::uint32_t flags;  // GEO_POINT_UNSET
    std::uint32_t spare;  // zero
};
static_assert(sizeof(geo_point) == 24);
static_assert(offsetof(geo_point, lat) == 0 && offsetof(geo_point, lon) == 8 &&
              offsetof(geo_point, flags) == 16 && offsetof(geo_point, spare) == 20);

// Angles A, C, B and their opposite sides a, c, b (arcs in radians); C is
// the angle between sides a and b.
struct spherical_triangle {
    double angle_A;
    double angle_C;
    double angle_B;
    double side_a;
    double side_c;
    double side_b;
};
static_assert(sizeof(spherical_triangle) == 48);

struct range_bearing {
    double range_km;
    double bearing;  // radians clockwise from north
};

// From C, a and b: fills A, B and c.
void solve_spherical_triangle(spherical_triangle* t);
// The point reached from start by range and bearing; a negative range goes
// the opposite way. A zero range gives start itself, flags included;
// otherwise the flags are 0.
void gc_destination(const geo_point* start, const range_bearing* rb, geo_point* out);
void gc_destination_rb(const geo_point* start, geo_point* out, double range_km, double bearing);
// Range and bearing (in [0, 2 pi]) from p1 to p2.
void gc_range_bearing(const geo_point* p1, const geo_point* p2, range_bearing* out);
// Range, bearing from p1 to p2 and bearing from p2 to p1 (each may be null).
void gc_range_bearings(const geo_point* p1, const geo_point* p2, double* range_km, double* bearing12,
                       double* bearing21);
