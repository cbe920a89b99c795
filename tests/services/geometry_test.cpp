// Projection names, ellipsoids, spherical triangles and great circles. The
// great-circle results are held against an independent haversine and
// forward-azimuth computation on the same 6371 km sphere, and against a few
// distances worked by hand.
#include "services/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Multiplying by DEG turns degrees into radians and dividing by it turns them back. The case
// tables are in degrees, while geo_point holds radians.
constexpr double DEG = M_PI / 180.0;

// Every member is given a value, the fourth one 0, so that a point can later be compared as a
// whole with memcmp.
geo_point point_deg(double lat, double lon, std::uint32_t flags = 0) { return {lat * DEG, lon * DEG, flags, 0}; }

// Reference formulas, written apart from the code under test.
double haversine_km(const geo_point& p, const geo_point& q) {
    // The longitude difference is not wrapped, and need not be: from 179 to -179 degrees it is
    // -358, and sin(-179)^2 equals sin(1)^2, the value for the short way round.
    const double dlat = q.lat - p.lat;
    const double dlon = q.lon - p.lon;
    const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(p.lat) * std::cos(q.lat) * std::sin(dlon / 2) * std::sin(dlon / 2);
    // h is the squared sine of half the central angle, so asin yields half the angle and the
    // factor 2 restores it.
    return 2 * 6371.0 * std::asin(std::sqrt(h));
}

// Takes the east part y and the north part x of the direction at p towards q. For two points on
// the equator 0.1 rad apart, x is 0 and y positive, which gives pi/2, due east.
double forward_azimuth(const geo_point& p, const geo_point& q) {
    const double dlon = q.lon - p.lon;
    const double y = std::sin(dlon) * std::cos(q.lat);
    const double x = std::cos(p.lat) * std::sin(q.lat) - std::sin(p.lat) * std::cos(q.lat) * std::cos(dlon);
    double a = std::atan2(y, x);
    // atan2 gives negative angles for westward directions; due west is -pi/2 and becomes 3 pi/2. A
    // tiny negative angle may round to 2 pi itself, so results are compared through angle_gap.
    if (a < 0) a += 2 * M_PI;
    return a;
}

// Bearings just either side of north differ by nearly 2 pi as numbers. The gap is taken the short
// way round the circle: 0.01 against 2 pi - 0.01 gives 0.02.
double angle_gap(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 2 * M_PI);
    return d > M_PI ? 2 * M_PI - d : d;
}

// ---- projections -----------------------------------------------------------------

TEST(ProjectionNames, EveryNumberAndTheFallbacks) {
    const struct {
        std::uint32_t number;
        const char *keyword, *code, *long_name, *cart;
    } cases[] = {
        {0, "AED", "AED", "Azimuthal Eqdist", "aeqd"},
        {1, "MERCATOR", "MER", "Mercator", "merc"},
        {2, "POLSTEREO", "PSG", "Polar Stereo", "stere"},
        {3, "UTM", "UTM", "UTM", "tmerc"},
        {4, "PERSPECTIVE", "PER", "Perspective", "nsper"},
        {5, "EDC", "EDC", "Eqdist Cylinder", "eqc"},
        {6, "GNOMONIC", "GNO", "Gnomonic", "gnom"},
        {7, "GAUSS", "GAU", "Gauss Conformal", "tmerc"},
        {8, "LAMBERT", "LAM", "Lambert Conic", "lcc"},
        {9, "???", "XXX", "INVALID", "none"},
        {0xFF, "???", "XXX", "INVALID", "none"},
        {0x103, "UTM", "UTM", "UTM", "tmerc"},  // only the low byte counts
        {0x1FF, "???", "XXX", "INVALID", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(projection_keyword(c.number), c.keyword) << c.number;
        EXPECT_STREQ(projection_code(c.number), c.code) << c.number;
        EXPECT_STREQ(projection_long_name(c.number), c.long_name) << c.number;
        EXPECT_STREQ(projection_cart_name(c.number), c.cart) << c.number;
        // No catalogue is bound here: the translations are the texts.
        EXPECT_STREQ(projection_keyword_tr(c.number), c.keyword);
        EXPECT_STREQ(projection_code_tr(c.number), c.code);
        EXPECT_STREQ(projection_long_name_tr(c.number), c.long_name);
    }
}

TEST(ProjectionNames, LookupsAndKinds) {
    // The lookup must undo projection_keyword for each valid number, so a new projection needs an
    // entry on both sides.
    for (int n = 0; n < PROJECTION_COUNT; ++n) EXPECT_EQ(projection_from_keyword(projection_keyword(n)), n);
    const struct {
        const char* text;
        int keyword, cart;
    } cases[] = {
        {"POLSTERIO", 2, -1}, {"polstereo", -1, -1}, {"UTMX", -1, -1}, {"UT", -1, -1}, {"", -1, -1},
        {"tmerc", -1, 3},     {"lcc", -1, 8},        {"aeqd", -1, 0},  {"none", -1, -1}, {"???", -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(projection_from_keyword(c.text), c.keyword) << c.text;
        EXPECT_EQ(projection_from_cart_name(c.text), c.cart) << c.text;
    }
    EXPECT_EQ(projection_from_keyword(nullptr), -1);
    EXPECT_FALSE(projection_not_utm(PROJ_UTM));
    // 0x103 has low byte 3, which is UTM, and 0x208 below has low byte 8, which is Lambert. The
    // predicates drop the higher bits just as the name functions do.
    EXPECT_FALSE(projection_not_utm(0x103));
    EXPECT_TRUE(projection_not_utm(PROJ_GAUSS));
    EXPECT_TRUE(projection_is_lambert(PROJ_LAMBERT));
    EXPECT_TRUE(projection_is_lambert(0x208));
    EXPECT_FALSE(projection_is_lambert(0x9));
}

TEST(Ellipsoids, ByIndexAndByName) {
    // An index outside the table, negative or too large, falls back to the sphere. The sphere's
    // inverse flattening is given as 0, although mathematically it would be infinite.
    const struct {
        int index;
        const char* name;
        double axis, inverse;
    } cases[] = {
        {0, "sphere", 6371.0, 0.0},          {1, "bessel", 6377.397155, 299.1528128},
        {2, "GRS80", 6378.137, 298.257222101}, {3, "intl", 6378.388, 297.0},
        {4, "WGS84", 6378.137, 298.257223563}, {-1, "sphere", 6371.0, 0.0},
        {5, "sphere", 6371.0, 0.0},          {7, "sphere", 6371.0, 0.0},
    };
    for (const auto& c : cases) {
        char name[ELLIPSOID_NAME_SIZE + 1];
        // The array is one byte longer than the function may use. The last 'Z' must survive, which
        // shows that the name and its padding stay within ELLIPSOID_NAME_SIZE.
        std::memset(name, 'Z', sizeof name);
        // Starts at -1 so that a sphere case, whose expected value is 0, cannot pass unless the
        // function stores something.
        double inverse = -1;
        EXPECT_EQ(ellipsoid_by_index(name, &inverse, c.index), c.axis) << c.index;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(name[ELLIPSOID_NAME_SIZE], 'Z');
        EXPECT_EQ(inverse, c.inverse);
    }
    // Either output may be null when only the axis is wanted.
    EXPECT_EQ(ellipsoid_by_index(nullptr, nullptr, 2), 6378.137);
    for (int i = 0; i < ELLIPSOID_COUNT; ++i) EXPECT_EQ(ellipsoid_lookup(ellipsoid_table[i].name), i);
    EXPECT_EQ(ellipsoid_lookup("wgs84"), -1);  // names compare exactly
    EXPECT_EQ(ellipsoid_lookup("WGS8"), -1);
    EXPECT_EQ(ellipsoid_lookup(nullptr), -1);
}

// ---- spherical triangles -------------------------------------------------------------

TEST(SphericalTriangle, GeneralCaseAgreesWithTheCosineRules) {
    // Each case gives two sides and the angle between them, and the solver fills in the third side
    // and the other two angles. No case is degenerate, since the reference below divides by the
    // sines of the sides.
    const struct {
        double a, b, C;
    } cases[] = {{0.8, 1.1, 0.6}, {0.3, 0.2, 2.5}, {1.5, 1.5, 0.01}, {2.0, 0.5, 1.2}, {0.1, 2.9, 3.0}};
    for (const auto& c : cases) {
        spherical_triangle t{};
        t.side_a = c.a;
        t.side_b = c.b;
        t.angle_C = c.C;
        solve_spherical_triangle(&t);
        const double side_c = std::acos(std::cos(c.a) * std::cos(c.b) + std::sin(c.a) * std::sin(c.b) * std::cos(c.C));
        // The angles get a wider tolerance than the side: acos magnifies rounding when its
        // argument is near 1 or -1, and the small side_c of the third case is a divisor.
        const double A = std::acos((std::cos(c.a) - std::cos(c.b) * std::cos(side_c)) / (std::sin(c.b) * std::sin(side_c)));
        const double B = std::acos((std::cos(c.b) - std::cos(c.a) * std::cos(side_c)) / (std::sin(c.a) * std::sin(side_c)));
        EXPECT_NEAR(t.side_c, side_c, 1e-12) << c.a << " " << c.b << " " << c.C;
        EXPECT_NEAR(t.angle_A, A, 1e-9) << c.a << " " << c.b << " " << c.C;
        EXPECT_NEAR(t.angle_B, B, 1e-9) << c.a << " " << c.b << " " << c.C;
    }
}

TEST(SphericalTriangle, DegenerateAngles) {
    // With C = 0 the sides overlap, so c is |a - b|; the longer side faces pi, the shorter faces
    // 0, and equal sides get pi/2 each by convention. With C = pi the sides add up: 1 + 1 gives 2,
    // but 2 + 1.5 exceeds pi, so c goes the other way round as 2 pi - 3.5 and both angles become
    // pi.
    const struct {
        double a, b, C;
        double A, B, c;
    } cases[] = {
        {0.5, 0.7, 0.0, 0.0, GEO_PI, 0.2},
        {0.7, 0.7, 0.0, GEO_HALF_PI, GEO_HALF_PI, 0.0},
        {0.7, 0.5, 0.0, GEO_PI, 0.0, 0.2},
        {2.0, 1.5, GEO_PI, GEO_PI, GEO_PI, 2 * GEO_PI - 3.5},
        {1.0, 1.0, GEO_PI, 0.0, 0.0, 2.0},
    };
    for (const auto& c : cases) {
        spherical_triangle t{};
        t.side_a = c.a;
        t.side_b = c.b;
        t.angle_C = c.C;
        solve_spherical_triangle(&t);
        EXPECT_EQ(t.angle_A, c.A) << c.a << " " << c.b << " " << c.C;
        EXPECT_EQ(t.angle_B, c.B) << c.a << " " << c.b << " " << c.C;
        // A cosine near 1 that is off by 1e-16 means an angle off by about 1e-8, so the side
        // cannot be held to the tolerance of the general case.
        EXPECT_NEAR(t.side_c, c.c, 1e-7) << c.a << " " << c.b << " " << c.C;
    }
}

// ---- great circles -------------------------------------------------------------------

TEST(GreatCircle, DestinationsWorkedByHand) {
    const geo_point origin = point_deg(0, 0);
    geo_point out{};

    // Only the latitude is checked, as longitude has no meaning at the pole.
    gc_destination_rb(&origin, &out, 6371.0 * GEO_HALF_PI, 0.0);
    EXPECT_NEAR(out.lat, GEO_HALF_PI, 1e-7) << "a quarter circle north reaches the pole";

    gc_destination_rb(&origin, &out, 6371.0 * 0.1, GEO_HALF_PI);
    EXPECT_NEAR(out.lat, 0.0, 1e-12);
    EXPECT_NEAR(out.lon, 0.1, 1e-12);

    gc_destination_rb(&origin, &out, 6371.0 * 0.1, 3 * GEO_HALF_PI);
    EXPECT_NEAR(out.lat, 0.0, 1e-12);
    EXPECT_NEAR(out.lon, -0.1, 1e-12);

    // A negative range reverses the bearing: 100 km due south.
    gc_destination_rb(&origin, &out, -100.0, 0.0);
    EXPECT_NEAR(out.lat, -100.0 / 6371.0, 1e-12);
    EXPECT_NEAR(out.lon, 0.0, 1e-12);
    gc_destination_rb(&origin, &out, -100.0, 3 * GEO_HALF_PI);  // reversed past 2 pi: due east
    EXPECT_NEAR(out.lat, 0.0, 1e-12);
    EXPECT_NEAR(out.lon, 100.0 / 6371.0, 1e-12);

    // Over the antimeridian the longitude comes back into (-pi, pi].
    const geo_point east = point_deg(0, 179.5);
    // One degree of arc eastward from 179.5 would be 180.5, which must be returned as -179.5.
    gc_destination_rb(&east, &out, 6371.0 * 1.0 * DEG, GEO_HALF_PI);
    EXPECT_NEAR(out.lon / DEG, -179.5, 1e-9);
    const geo_point west = point_deg(0, -179.5);
    gc_destination_rb(&west, &out, 6371.0 * 1.0 * DEG, 3 * GEO_HALF_PI);
    EXPECT_NEAR(out.lon / DEG, 179.5, 1e-9);
}

// Range 0 returns the start point bit for bit, with no trigonometry to disturb the last digits, so
// an unset point stays unset. Any real move must clear the flag.
TEST(GreatCircle, ZeroRangeKeepsTheStartAndItsFlags) {
    const geo_point start = point_deg(45, 10, GEO_POINT_UNSET);
    geo_point out{};
    gc_destination_rb(&start, &out, 0.0, 1.0);
    EXPECT_EQ(std::memcmp(&out, &start, sizeof out), 0);
    gc_destination_rb(&start, &out, 10.0, 1.0);
    EXPECT_EQ(out.flags, 0u) << "a computed point is set";
}

TEST(GreatCircle, RangesAndBearingsAgreeWithHaversine) {
    const struct {
        geo_point p1, p2;
    } cases[] = {
        {point_deg(0, 0), point_deg(0, 0.1 / DEG)},
        {point_deg(52.52, 13.405), point_deg(48.8566, 2.3522)},
        {point_deg(48.8566, 2.3522), point_deg(52.52, 13.405)},
        {point_deg(-33.87, 151.21), point_deg(-37.81, 144.96)},
        {point_deg(0, 179.0), point_deg(0, -179.0)},      // across the antimeridian, eastward
        {point_deg(10, -179.0), point_deg(-10, 179.0)},   // and westward
        {point_deg(60, 25), point_deg(61, 25)},           // one meridian, north
        {point_deg(61, 25), point_deg(60, 25)},           // one meridian, south
        {point_deg(60, 25), point_deg(60.0005, 25.0007)}, // 60 m
        {point_deg(35, 139), point_deg(40.7, -74.0)},     // more than a quarter of the globe
        {point_deg(89, 0), point_deg(89, 180)},           // over the pole
    };
    for (const auto& c : cases) {
        range_bearing rb{};
        gc_range_bearing(&c.p1, &c.p2, &rb);
        const double expected = haversine_km(c.p1, c.p2);
        // The range is in km, so 1e-3 allows one metre.
        EXPECT_NEAR(rb.range_km, expected, 1e-3) << c.p1.lat / DEG << "," << c.p1.lon / DEG;
        EXPECT_GE(rb.bearing, 0.0);
        EXPECT_LE(rb.bearing, 2 * M_PI);
        EXPECT_LT(angle_gap(rb.bearing, forward_azimuth(c.p1, c.p2)), 1e-6)
            << c.p1.lat / DEG << "," << c.p1.lon / DEG << " bearing " << rb.bearing;

        double range = 0, b12 = 0, b21 = 0;
        // Both functions must give identical range and forward bearing, hence the exact compares.
        // b21 is the bearing at p2 towards p1, not simply b12 plus pi: over the pole both bearings
        // point north.
        gc_range_bearings(&c.p1, &c.p2, &range, &b12, &b21);
        EXPECT_EQ(range, rb.range_km);
        EXPECT_EQ(b12, rb.bearing);
        EXPECT_LT(angle_gap(b21, forward_azimuth(c.p2, c.p1)), 1e-6);

        // And the way back: from p1 along (range, bearing) to p2.
        geo_point reached{};
        // Closeness is measured as a distance, because near a pole a large change in longitude can
        // be a very short way.
        gc_destination(&c.p1, &rb, &reached);
        EXPECT_LT(haversine_km(reached, c.p2), 1e-3) << c.p1.lat / DEG << "," << c.p1.lon / DEG;
    }
}

TEST(GreatCircle, KnownDistances) {
    double range = 0, b12 = 0, b21 = 0;
    const geo_point a = point_deg(0, 0), b = point_deg(0, 0.1 / DEG);
    gc_range_bearings(&a, &b, &range, &b12, &b21);
    EXPECT_NEAR(range, 637.1, 1e-6);
    EXPECT_NEAR(b12, M_PI / 2, 1e-12);
    EXPECT_NEAR(b21, 3 * M_PI / 2, 1e-12);

    const geo_point pole = point_deg(90, 0);
    // Outputs that are not wanted may be null. Between antipodes, and from a point to itself, no
    // bearing is defined, so the calls below ask for the range alone.
    gc_range_bearings(&a, &pole, &range, &b12, nullptr);
    EXPECT_NEAR(range, 6371.0 * M_PI / 2, 1e-3);  // 10,007.543 km
    EXPECT_NEAR(b12, 0.0, 1e-9);

    const geo_point antipode = point_deg(0, 180);
    gc_range_bearings(&a, &antipode, &range, nullptr, nullptr);
    EXPECT_NEAR(range, 6371.0 * M_PI, 1e-3);

    const geo_point same = point_deg(47.3, 8.5);
    // Near zero range a cosine error of 1e-16 already amounts to about 1e-4 km, so an exact 0 is
    // not demanded.
    gc_range_bearings(&same, &same, &range, nullptr, nullptr);
    EXPECT_NEAR(range, 0.0, 1e-3);
}

}  // namespace
