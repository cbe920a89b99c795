// Map projections against reference values worked apart from the code
// (mpj_reference.py beside this file, its output committed as the table),
// round trips, the earth model, the off-map answers and the descriptors a
// product file may bring that make no usable map.
#include "maps/mpj_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double DEG = 3.14159265358979 / 180;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct reference_row {
    int type;
    double lat0, lon0, sp1, sp2, radius, invf;
    double lat, lon, x, y;
    int visible;
};

constexpr reference_row k_reference[] = {
#include "mpj_reference_table.inc"
};

mpj_projection make(int type, double lat0, double lon0, double sp1 = 0, double sp2 = 0, double radius = 6371.0,
                    double invf = 0) {
    mpj_projection p{};
    p.type = static_cast<std::uint8_t>(type);
    p.origin = {lat0, lon0, 0, 0};
    p.std_parallel1 = sp1;
    p.std_parallel2 = sp2;
    p.radius_km = radius;
    p.inverse_flattening = invf;
    return p;
}

mpj_map_point fwd(const mpj_projection& p, double lat, double lon, int* visible = nullptr) {
    geo_point g{lat, lon, 0, 0};
    mpj_map_point m{};
    int v = -1;
    EXPECT_EQ(mpj_forward(&p, &g, &m, &v), STATUS_OK);
    if (visible) *visible = v;
    return m;
}

geo_point inv(const mpj_projection& p, double x, double y) {
    mpj_map_point m{x, y};
    geo_point g{};
    EXPECT_EQ(mpj_inverse(&p, &m, &g), STATUS_OK);
    return g;
}

TEST(MpjProjection, ForwardMatchesReferenceTable) {
    for (const reference_row& r : k_reference) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " at " << r.lat << ", " << r.lon);
        const mpj_projection p = make(r.type, r.lat0, r.lon0, r.sp1, r.sp2, r.radius, r.invf);
        int visible = -1;
        const mpj_map_point m = fwd(p, r.lat, r.lon, &visible);
        EXPECT_NEAR(m.x, r.x, 1e-6);
        EXPECT_NEAR(m.y, r.y, 1e-6);
        EXPECT_EQ(visible, r.visible);
    }
}

// Forward then inverse over a grid around each reference projection's origin.
TEST(MpjProjection, RoundTripsOverAGrid) {
    int last_type = -1;
    double last_lat0 = NaN;
    for (const reference_row& r : k_reference) {
        if (r.type == last_type && r.lat0 == last_lat0) continue;
        last_type = r.type;
        last_lat0 = r.lat0;
        const mpj_projection p = make(r.type, r.lat0, r.lon0, r.sp1, r.sp2, r.radius, r.invf);
        // The transverse Mercator series and the cone's iteration carry their
        // own small error; the closed forms come back to rounding.
        const bool series = r.type == PROJ_UTM || r.type == PROJ_GAUSS;
        const double tol = series ? 2e-7 : (r.type == PROJ_LAMBERT ? 1e-7 : 1e-9);
        // The series is meant for a zone's width, a few degrees each side.
        const double lon_step = series ? 0.015 : 0.06;
        for (int i = -4; i <= 4; ++i)
            for (int j = -4; j <= 4; ++j) {
                double lat = r.lat0 + i * 0.05;
                if (lat > 1.5) lat = r.lat0 - 0.3 - i * 0.01;
                const double lon = r.lon0 + j * lon_step;
                SCOPED_TRACE(testing::Message() << "type " << r.type << " lat " << lat << " lon " << lon);
                const mpj_map_point m = fwd(p, lat, lon);
                const geo_point g = inv(p, m.x, m.y);
                EXPECT_NEAR(g.lat, lat, tol);
                EXPECT_NEAR(mpj_wrap_longitude(g.lon - lon), 0.0, tol);
                EXPECT_EQ(g.flags, 0u);
            }
    }
}

TEST(MpjProjection, EllipsoidRules) {
    struct {
        double radius, invf;
        double a, f_out;
        bool sphere;
    } cases[] = {
        {6371.0, 0, 6371000, 0, true},                         // the sphere
        {6378.137, 150, 6378137, 0, true},                     // flattening out of range: sphere
        {6378.137, 450, 6378137, 0, true},
        {6377.397155, 299.1528128, 6377397.155, 299.1528128, false},
        {7000, 0, 6378137, 298.257223563, false},              // radius out of range: WGS84 whole
        {6200, 297, 6378137, 298.257223563, false},
        {NaN, NaN, 6378137, 298.257223563, false},
        {6378.388, NaN, 6378388, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.radius << " / " << c.invf);
        const mpj_projection p = make(PROJ_UTM, 0, 0, 0, 0, c.radius, c.invf);
        double a, b, e, f;
        mpj_ellipsoid(&a, &b, &e, &f, &p);
        EXPECT_DOUBLE_EQ(a, c.a);
        EXPECT_DOUBLE_EQ(f, c.f_out);
        if (c.sphere) {
            EXPECT_EQ(b, a);
            EXPECT_EQ(e, 0.0);
        } else {
            const double fl = 1 / c.f_out;
            EXPECT_DOUBLE_EQ(b, a * (1 - fl));
            EXPECT_DOUBLE_EQ(e, std::sqrt(2 * fl - fl * fl));
        }
    }
}

TEST(MpjProjection, InverseFlatteningOfTwoRadii) {
    struct {
        double a, b, expected;
    } cases[] = {
        {6378137, 6356752.314245, 298.257223563},  // WGS84
        {6371000, 6371000, 0},                     // b / a not below 1
        {6378137, 6390000, 0},
        {6200000, 6190000, 0},                     // outside 6.3e6..6.4e6
        {6378137, 6300000, 0},                     // f above 0.005
        {6378137, 6370000, 0},                     // f below 0.0025
        {NaN, 6356752, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_NEAR(mpj_inverse_flattening(c.a, c.b), c.expected, 1e-5);
    }
}

TEST(MpjProjection, MeridianArcAndLambertConstants) {
    // On the sphere the arc is a times the latitude.
    EXPECT_DOUBLE_EQ(mpj_meridian_arc(6371000, 0, 0.5), 6371000 * 0.5);
    // A quarter meridian of WGS84 is 10,001,965.73 m.
    const double e2 = 0.00669437999014;
    EXPECT_NEAR(mpj_meridian_arc(6378137, e2, 3.14159265358979 / 2), 10001965.73, 0.05);

    // Tangent cone: parallels within 0.1 degree take n = sin of the first.
    struct {
        double sp1, sp2;
        bool tangent;
    } cones[] = {{45 * DEG, 45.05 * DEG, true}, {45 * DEG, 45 * DEG, true}, {45 * DEG, 45.2 * DEG, false},
                 {-30 * DEG, -30.09 * DEG, true}};
    for (const auto& c : cones) {
        const mpj_projection p = make(PROJ_LAMBERT, 40 * DEG, 0, c.sp1, c.sp2);
        double n, F, rho0;
        mpj_lambert_constants(&p, &n, &F, &rho0, 6371000, 0);
        if (c.tangent)
            EXPECT_DOUBLE_EQ(n, std::sin(c.sp1));
        else
            EXPECT_NE(n, std::sin(c.sp1));
    }
}

TEST(MpjProjection, StoredEdgeCases) {
    // Mercator with origin 85 degrees scales by 637.1 km.
    const mpj_map_point merc = fwd(make(PROJ_MERCATOR, 85 * DEG, 0), 0, 0.1);
    EXPECT_NEAR(merc.x, 63.71, 1e-9);
    // Equidistant cylindrical at 89 degrees: x by 0.1 R, not cos 89.
    const mpj_map_point edc = fwd(make(PROJ_EDC, 89 * DEG, 0), 0.2, 0.1);
    EXPECT_NEAR(edc.x, 0.1 * 637.1, 1e-9);
    EXPECT_NEAR(edc.y, 0.2 * 6371.0, 1e-9);
    // UTM and Gauss conformal differ exactly by 0.9996.
    const mpj_projection utm = make(PROJ_UTM, 10 * DEG, 9 * DEG, 0, 0, 6378.137, 298.257223563);
    mpj_projection gauss = utm;
    gauss.type = PROJ_GAUSS;
    const mpj_map_point u = fwd(utm, 0.3, 0.2), g = fwd(gauss, 0.3, 0.2);
    EXPECT_NEAR(u.x, g.x * 0.9996, 1e-9);
    EXPECT_NEAR(u.y, g.y * 0.9996, 1e-9);
    // Azimuthal equidistant: within 0.003 km of the centre is the origin.
    mpj_projection aed = make(PROJ_AED, 0.7, -1.3);
    aed.origin.flags = 0;
    const geo_point o = inv(aed, 0.002, 0.002);
    EXPECT_EQ(o.lat, 0.7);
    EXPECT_EQ(o.lon, -1.3);
    // Polar stereographic: the pole maps to the origin of the plane.
    const mpj_map_point pole = fwd(make(PROJ_POLSTEREO, 60 * DEG, 0), GEO_HALF_PI, 1.0);
    EXPECT_NEAR(pole.x, 0, 1e-9);
    EXPECT_NEAR(pole.y, 0, 1e-9);
}

TEST(MpjProjection, OffTheMapAnswers) {
    int visible = -1;
    // Perspective: 90 degrees from the origin is beyond the horizon.
    const mpj_projection per = make(PROJ_PERSPECTIVE, 0, 0);
    fwd(per, 0, GEO_HALF_PI, &visible);
    EXPECT_EQ(visible, 0);
    fwd(per, 0, 0.5, &visible);
    EXPECT_EQ(visible, 1);
    geo_point g = inv(per, 7000, 0);
    EXPECT_EQ(g.flags & GEO_POINT_UNSET, 1u);
    EXPECT_EQ(g.lat, 0.0);
    EXPECT_EQ(g.lon, 0.0);
    // Gnomonic: beyond 90 degrees nothing is drawn.
    const mpj_map_point m = fwd(make(PROJ_GNOMONIC, 0, 0), 0, 2.0, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(m.x, 0.0);
    // Equidistant cylindrical: past the pole is latitude 0 with flag bit 0.
    g = inv(make(PROJ_EDC, 0, 0), 100, 6371.0 * 1.6);
    EXPECT_EQ(g.flags & GEO_POINT_UNSET, 1u);
    EXPECT_EQ(g.lat, 0.0);
    EXPECT_NEAR(g.lon, 100 / 6371.0, 1e-12);
}

TEST(MpjProjection, InvalidTypesAreRefusedAndClearTheOutput) {
    for (int type : {9, 10, 200, 255}) {
        const mpj_projection p = make(type, 0.5, 0.5);
        EXPECT_EQ(mpj_check_projection(&p), MPJ_INVALID_PROJECTION);
        geo_point g{1, 2, 3, 4};
        mpj_map_point m{5, 6};
        int visible = 7;
        EXPECT_EQ(mpj_forward(&p, &g, &m, &visible), MPJ_INVALID_PROJECTION);
        EXPECT_EQ(m.x, 5.0);  // nothing written
        EXPECT_EQ(visible, 7);
        EXPECT_EQ(mpj_inverse(&p, &m, &g), MPJ_INVALID_PROJECTION);
        EXPECT_EQ(g.lat, 0.0);
        EXPECT_EQ(g.lon, 0.0);
        EXPECT_EQ(g.flags, 0u);
    }
    for (int type = 0; type < 9; ++type) {
        const mpj_projection p = make(type, 0, 0);
        EXPECT_EQ(mpj_check_projection(&p), STATUS_OK);
    }
}

// Descriptors that make no cone: both conversions answer a status, never
// infinite or NaN coordinates with success.
TEST(MpjProjection, DegenerateLambertDescriptors) {
    const double inf = std::numeric_limits<double>::infinity();
    const mpj_projection bad[] = {
        make(PROJ_LAMBERT, 0, 0, 30 * DEG, -30 * DEG),           // n = 0
        make(PROJ_LAMBERT, 10 * DEG, 0, 0, 0.0001 * DEG),        // tangent cone at the equator
        make(PROJ_LAMBERT, 40 * DEG, 0, NaN, 45 * DEG),
        make(PROJ_LAMBERT, 40 * DEG, 0, 30 * DEG, inf),
        make(PROJ_LAMBERT, NaN, 0, 30 * DEG, 45 * DEG),
        make(PROJ_LAMBERT, 40 * DEG, 0, GEO_HALF_PI, GEO_HALF_PI),  // a cone of no size
        make(PROJ_LAMBERT, GEO_HALF_PI, 0, -30 * DEG, -45 * DEG),   // origin at the far apex
    };
    for (const mpj_projection& p : bad) {
        SCOPED_TRACE(testing::Message() << p.origin.lat << " " << p.std_parallel1 << " " << p.std_parallel2);
        geo_point g{0.5, 0.1, 0, 0};
        mpj_map_point m{};
        int visible = 0;
        EXPECT_EQ(mpj_forward(&p, &g, &m, &visible), MPJ_INVALID_PROJECTION);
        m = {10, 10};
        EXPECT_EQ(mpj_inverse(&p, &m, &g), MPJ_INVALID_PROJECTION);
        EXPECT_EQ(g.lat, 0.0);
        EXPECT_EQ(g.lon, 0.0);
    }
}

TEST(MpjProjection, LambertOnBothHemispheresAndAtTheApex) {
    const mpj_projection north = make(PROJ_LAMBERT, 40 * DEG, -96 * DEG, 33 * DEG, 45 * DEG, 6378.137, 298.257222101);
    const mpj_projection south = make(PROJ_LAMBERT, -30 * DEG, 135 * DEG, -18 * DEG, -36 * DEG, 6378.137, 298.257223563);
    for (const mpj_projection* p : {&north, &south}) {
        for (double dlon : {-0.8, -0.3, 0.0, 0.4, 0.9}) {
            const double lat = p->origin.lat + 0.1, lon = p->origin.lon + dlon;
            const mpj_map_point m = fwd(*p, lat, lon);
            const geo_point g = inv(*p, m.x, m.y);
            EXPECT_NEAR(g.lat, lat, 1e-7);
            EXPECT_NEAR(mpj_wrap_longitude(g.lon - lon), 0, 1e-9) << "dlon " << dlon;
        }
    }
    // The pole on the cone's side is the apex (0, rho0), for a true pi/2 too.
    double a, b, e, f, n, F, rho0;
    mpj_ellipsoid(&a, &b, &e, &f, &north);
    mpj_lambert_constants(&north, &n, &F, &rho0, a, e);
    for (double pole : {GEO_HALF_PI, 3.14159265358979323846 / 2}) {
        int visible = 0;
        const mpj_map_point apex = fwd(north, pole, 0.3, &visible);
        EXPECT_EQ(visible, 1);
        EXPECT_NEAR(apex.x, 0, 1e-9);
        EXPECT_NEAR(apex.y, rho0 / 1000, 1e-9);
    }
    const geo_point top = inv(north, 0, rho0 / 1000);
    EXPECT_NEAR(top.lat, GEO_HALF_PI, 1e-9);
}

TEST(MpjProjection, NaNThroughEveryConversionEnds) {
    for (int type = 0; type < 9; ++type) {
        SCOPED_TRACE(type);
        const mpj_projection p = make(type, 40 * DEG, 10 * DEG, 33 * DEG, 45 * DEG, 6378.137, 298.257223563);
        geo_point g{NaN, NaN, 0, 0};
        mpj_map_point m{};
        int visible = 1;
        EXPECT_EQ(mpj_forward(&p, &g, &m, &visible), STATUS_OK);
        EXPECT_EQ(visible, 0);
        EXPECT_TRUE(std::isfinite(m.x) && std::isfinite(m.y));
        m = {NaN, 5};
        const status_code st = mpj_inverse(&p, &m, &g);
        EXPECT_TRUE(std::isfinite(g.lat) && std::isfinite(g.lon));
        if (st == STATUS_OK) {
            EXPECT_EQ(g.flags & GEO_POINT_UNSET, 1u);
        } else {
            EXPECT_EQ(st, MPJ_INVALID_PROJECTION);
            EXPECT_EQ(type, PROJ_LAMBERT);
        }
    }
    double phi = 0;
    int steps = 0;
    EXPECT_FALSE(mpj_lambert_latitude(NaN, 0.08, &phi, &steps));
    EXPECT_LE(steps, MPJ_LAMBERT_MAX_ITERATIONS);
    EXPECT_TRUE(mpj_lambert_latitude(0.5, 0.0818, &phi, &steps));
    EXPECT_LT(steps, 10);
}

TEST(MpjMessages, FacilityTable) {
    struct {
        status_code status;
        const char* text;
    } cases[] = {
        {0x73001B, "Invalid argument to mpj_pin_region"},
        {0x73001C, "Invalid map projection"},
        {0x73081D, "Region specified runs off the edge of the map"},  // slot bits ignored
        {0x730027, "Attempt to divide by a zero polynomial"},
        {0x730011, "No (or insufficient) memory allocated for FFT routines"},
        {0x730013, nullptr},
        {0x730001, nullptr},
        {0x72001C, nullptr},
    };
    for (const auto& c : cases) {
        const char* t = mpj_message_text(c.status);
        if (c.text)
            EXPECT_STREQ(t, c.text);
        else
            EXPECT_EQ(t, nullptr) << std::hex << c.status;
    }
}

}  // namespace
