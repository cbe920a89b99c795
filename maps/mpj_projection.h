// Map projections: geographic positions to map kilometres and back.
//
// A projection descriptor (mpj_projection) names one of the nine
// map_projection types with its origin, standard parallels and earth model.
// The spherical types always use the 6371 km sphere; Transverse Mercator
// (UTM, Gauss) and Lambert use the descriptor's ellipsoid. The constants are
// the stored ones the suite's maps were computed with, never the C
// library's, so that every process lands on the same pixel.
//
// Pure functions over caller data; the only state is the facility
// registration of mpj_lib_init.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/geometry.h"
#include "services/status.h"

constexpr status_code MPJ_FFT_NO_MEMORY = 0x730011;
constexpr status_code MPJ_FFT_BAD_SIZE = 0x730012;
constexpr status_code MPJ_FIT_BAD_ORDER = 0x730019;
constexpr status_code MPJ_FIT_FAILED = 0x73001A;
constexpr status_code MPJ_BAD_PIN_ARGUMENT = 0x73001B;
constexpr status_code MPJ_INVALID_PROJECTION = 0x73001C;
constexpr status_code MPJ_OFF_THE_MAP = 0x73001D;
constexpr status_code MPJ_NO_CONVERGENCE = 0x73001E;
constexpr status_code MPJ_RESCALE_UNFIXED = 0x73001F;
constexpr status_code MPJ_UNDERSPECIFIED = 0x730020;
constexpr status_code MPJ_ZERO_MAP_X = 0x730021;
constexpr status_code MPJ_ZERO_PIXEL_X = 0x730022;
constexpr status_code MPJ_BAD_POLY_ORDER = 0x730026;
constexpr status_code MPJ_ZERO_POLY_DIVIDE = 0x730027;

// The stored constants.
constexpr double MPJ_PI = GEO_PI;
constexpr double MPJ_TWO_PI = GEO_TWO_PI;
constexpr double MPJ_HALF_PI = GEO_HALF_PI;
constexpr double MPJ_QUARTER_PI = 0.7853981633974475;
constexpr double MPJ_SPHERE_KM = 6371.0;
constexpr double MPJ_SPHERE_DIAMETER_KM = 12742.0;
constexpr double MPJ_PERSPECTIVE_P = 6.616700674933291;          // earth radii
constexpr double MPJ_PERSPECTIVE_P_MINUS_1 = 5.616700674933291;
constexpr double MPJ_PERSPECTIVE_P_PLUS_1 = 7.616700674933291;
constexpr double MPJ_HORIZON = 0.15113272446922074;              // 1 / P
constexpr double MPJ_TANGENT_CONE = 0.0017453292519943279;       // 0.1 degree
constexpr double MPJ_LAMBERT_TOLERANCE = 4.848136811095355e-6;   // one second of arc
// A sound cone converges in a handful of steps; the cap only stops a bad
// descriptor from spinning forever.
constexpr int MPJ_LAMBERT_MAX_ITERATIONS = 100;
constexpr double MPJ_UTM_SCALE = 0.9996;

struct mpj_projection {
    std::uint8_t type;            // map_projection 0..8
    std::uint8_t spare[7];
    geo_point origin;             // latitude of origin, central meridian
    double std_parallel1;         // radians (Lambert)
    double std_parallel2;         // radians (Lambert)
    double radius_km;             // equatorial radius of the earth model
    double inverse_flattening;    // 0 for a sphere
};
static_assert(sizeof(mpj_projection) == 64);
static_assert(offsetof(mpj_projection, type) == 0 && offsetof(mpj_projection, origin) == 8 &&
              offsetof(mpj_projection, std_parallel1) == 32 && offsetof(mpj_projection, std_parallel2) == 40 &&
              offsetof(mpj_projection, radius_km) == 48 && offsetof(mpj_projection, inverse_flattening) == 56);

// Map coordinates: x east, y north, km of the projection plane.
struct mpj_map_point {
    double x;
    double y;
};
static_assert(sizeof(mpj_map_point) == 16);

// One step of longitude wrapping with the stored constants.
double mpj_wrap_longitude(double delta);

// Position (latitude, longitude in radians) to map coordinates. visible is
// 1 unless the position lies off the usable map (perspective beyond the
// horizon, gnomonic beyond 90 degrees); an answer that would not be finite
// comes back as (0, 0), not visible. A type above 8, or a degenerate Lambert
// cone, is MPJ_INVALID_PROJECTION before anything is written.
status_code mpj_forward(const mpj_projection* projection, const geo_point* position, mpj_map_point* map,
                        int* visible);
// Map coordinates to a position; flag bit 0 marks an answer off the map.
// Failure clears the output.
status_code mpj_inverse(const mpj_projection* projection, const mpj_map_point* map, geo_point* out);
status_code mpj_check_projection(const mpj_projection* projection);

// The earth model of the descriptor: axes in metres, eccentricity and
// inverse flattening (0 for a sphere).
void mpj_ellipsoid(double* semi_major_m, double* semi_minor_m, double* eccentricity, double* inverse_flattening,
                   const mpj_projection* projection);
// 1/f of two radii in metres, or 0 when they make no earth ellipsoid.
double mpj_inverse_flattening(double equatorial_m, double polar_m);
// Distance along the meridian from the equator to latitude.
double mpj_meridian_arc(double semi_major, double e2, double latitude);
// Cone constant n, scale F and the origin's radius rho0 (metres).
void mpj_lambert_constants(const mpj_projection* projection, double* n, double* F, double* rho0,
                           double semi_major, double eccentricity);
// Latitude of the Lambert isometric value t on an ellipsoid of
// eccentricity e, iterated to the tolerance; false on the cap or a NaN.
// iterations (may be null) receives the steps taken.
bool mpj_lambert_latitude(double t, double eccentricity, double* latitude, int* iterations);

const char* mpj_message_text(status_code status);
// Binds "base-himath_lib" and registers facility 0x73.
void mpj_lib_init();
