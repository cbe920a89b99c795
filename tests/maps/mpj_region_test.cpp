// Map regions: what each combination of given facts solves to, every
// failure code, keeping the scale, rescaling and pixel round trips.
#include "maps/mpj_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Turns degrees into radians, the unit every latitude, longitude and parallel in a projection or
// geo_point takes here.
constexpr double DEG = 3.14159265358979 / 180;
// NaN makes every ordered comparison false, so a range check must be worded to reject it. The pin
// cases put it into a kilometre size, a map size, a centre and a corner in turn.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Angles arrive in radians, the radius is in kilometres, and the ellipsoid is WGS84. The parallels
// may stay 0 for the types other than Lambert, which are built without them here.
mpj_projection make(int type, double lat0, double lon0, double sp1 = 0, double sp2 = 0) {
    mpj_projection p{};
    p.type = static_cast<std::uint8_t>(type);
    p.origin = {lat0, lon0, 0, 0};
    p.std_parallel1 = sp1;
    p.std_parallel2 = sp2;
    p.radius_km = 6378.137;
    p.inverse_flattening = 298.257223563;
    return p;
}

// Takes degrees and leaves the flags clear, so the point counts as set. Cases written with plain
// braces, such as {0.5, 6.3, 0, 0}, bypass this and are already in radians.
geo_point at(double lat_deg, double lon_deg) { return {lat_deg * DEG, lon_deg * DEG, 0, 0}; }

// A centre with half-sizes in km (flags 0xC2).
mpj_region centred(geo_point centre, double half_width, double half_height, double pixels = 500) {
    // Fields not named here stay zero, among them pixels_y, which the pin has to solve. Only
    // pixels_x is an input to the picture size.
    mpj_region r{};
    r.centre = centre;
    r.half_width_km = half_width;
    r.half_height_km = half_height;
    r.pixels_x = pixels;
    return r;
}

// The first point is the lower left corner and the second the upper right, the pair that flags 0x5
// announce. Swapping their latitudes on a Mercator map gives MPJ_OFF_THE_MAP, as the table below
// shows.
mpj_region corners(geo_point a, geo_point b, double pixels = 400) {
    mpj_region r{};
    r.corner1 = a;
    r.corner3 = b;
    r.pixels_x = pixels;
    return r;
}

// The projections are shared by all tests and const. A test that needs a broken one copies it and
// changes a single field.
const mpj_projection k_aed = make(PROJ_AED, 45 * DEG, 10 * DEG);
const mpj_projection k_merc = make(PROJ_MERCATOR, 0, 0);
const mpj_projection k_psg = make(PROJ_POLSTEREO, 60 * DEG, 0);
const mpj_projection k_utm = make(PROJ_UTM, 0, 9 * DEG);
const mpj_projection k_per = make(PROJ_PERSPECTIVE, 50 * DEG, 5 * DEG);
const mpj_projection k_gno = make(PROJ_GNOMONIC, 40 * DEG, 0);
// Both parallels lie on the origin's side of the equator, here and in the southern cone. Two cases
// below break that rule or come close to it, and are refused.
const mpj_projection k_lam = make(PROJ_LAMBERT, 40 * DEG, -96 * DEG, 33 * DEG, 45 * DEG);
const mpj_projection k_lam_south = make(PROJ_LAMBERT, -30 * DEG, 135 * DEG, -18 * DEG, -36 * DEG);

// One row of the table: the facts given, the flags that say which of them count, and the status
// the pin must answer.
struct pin_case {
    const char* name;
    const mpj_projection* projection;
    // A function rather than a region, so each row builds its own fresh region for the pin to fill
    // in.
    std::function<mpj_region()> region;
    // The low bits name the given points: 0x1 corner 1, 0x2 the centre, 0x4 corner 3. The pair
    // 0x30 stands for the half-sizes in map units and 0xC0 for those in kilometres. So 0x31 is
    // corner 1 with map sizes, and 0xC2 the centre with kilometres.
    std::uint32_t flags;
    status_code expected;
};

TEST(MpjRegion, FlagCombinationsAndFailures) {
    mpj_projection bad_type = k_aed;
    bad_type.type = 12;
    mpj_projection lam_mixed = k_lam;
    // The origin moves to 10 degrees south while the parallels stay at 33 and 45 north, so the
    // cone and its origin fall in different hemispheres.
    lam_mixed.origin.lat = -10 * DEG;
    mpj_projection lam_flat = k_lam;
    // The first parallel is 0.001 degree from the equator and the second still 45 north, so the
    // two differ and yet the cone is refused.
    lam_flat.std_parallel1 = 0.001 * DEG;
    // Solvable combinations come first, then failures. A point alone fixes no size, so it needs a
    // second point or a pair of sizes. Two corners on one meridian have equal x on Mercator: the
    // width is zero, and the scale that gives pixels_y would divide by it.
    const pin_case cases[] = {
        {"aed centre and km", &k_aed, [] { return centred(at(45, 10), 100, 100); }, 0xC2, STATUS_OK},
        {"aed two corners", &k_aed, [] { return corners(at(44, 9), at(46, 11)); }, 0x5, STATUS_OK},
        {"merc two corners", &k_merc, [] { return corners(at(10, 10), at(20, 25)); }, 0x5, STATUS_OK},
        {"merc centre and km", &k_merc, [] { return centred(at(30, 40), 300, 200); }, 0xC2, STATUS_OK},
        {"psg centre and km", &k_psg, [] { return centred(at(70, 20), 500, 400); }, 0xC2, STATUS_OK},
        {"utm two corners", &k_utm, [] { return corners(at(47, 7), at(49, 11)); }, 0x5, STATUS_OK},
        {"perspective centre", &k_per, [] { return centred(at(51, 6), 800, 600); }, 0xC2, STATUS_OK},
        {"gnomonic corners", &k_gno, [] { return corners(at(35, -5), at(45, 5)); }, 0x5, STATUS_OK},
        {"lambert centre", &k_lam, [] { return centred(at(39, -100), 1000, 700); }, 0xC2, STATUS_OK},
        {"southern lambert", &k_lam_south, [] { return centred(at(-25, 140), 600, 600); }, 0xC2, STATUS_OK},
        {"corner and map sizes", &k_aed,
         [] {
             // The half-sizes 50 and 30 make a map 100 by 60 units, so 100 pixels across go with
             // 60 up. The centre follows from corner 1 by adding the half-sizes.
             mpj_region r{};
             r.corner1 = at(44, 9);
             r.half_width_map = 50;
             r.half_height_map = 30;
             r.pixels_x = 100;
             return r;
         },
         0x31, STATUS_OK},
        {"flag 8 passed on", &k_aed, [] { return centred(at(45, 10), 100, 100); }, 0xCA, STATUS_OK},
        // Failures.
        {"centre alone", &k_aed, [] { return centred(at(45, 10), 0, 0); }, 0x2, MPJ_UNDERSPECIFIED},
        {"nothing", &k_aed, [] { return mpj_region{}; }, 0, MPJ_UNDERSPECIFIED},
        {"half-width 20016 km", &k_aed, [] { return centred(at(45, 10), 20016, 100); }, 0xC2, MPJ_BAD_PIN_ARGUMENT},
        {"zero half-height", &k_aed, [] { return centred(at(45, 10), 100, 0); }, 0xC2, MPJ_BAD_PIN_ARGUMENT},
        {"NaN extent", &k_aed, [] { return centred(at(45, 10), NaN, 100); }, 0xC2, MPJ_BAD_PIN_ARGUMENT},
        {"NaN map extent", &k_aed,
         [] {
             // The zero kilometre sizes do no harm, since flags 0x32 name only the map sizes. The
             // NaN width must be refused even though the height of 10 is good.
             mpj_region r = centred(at(45, 10), 0, 0);
             r.half_width_map = NaN;
             r.half_height_map = 10;
             return r;
         },
         0x32, MPJ_BAD_PIN_ARGUMENT},
        {"NaN centre", &k_aed, [] { return centred({NaN, 0.1, 0, 0}, 100, 100); }, 0xC2, MPJ_BAD_PIN_ARGUMENT},
        {"NaN corner", &k_merc, [] { return corners(at(10, 10), {0.3, NaN, 0, 0}); }, 0x5, MPJ_BAD_PIN_ARGUMENT},
        {"longitude beyond 2 pi", &k_aed, [] { return centred({0.5, 6.3, 0, 0}, 100, 100); }, 0xC2,
         MPJ_BAD_PIN_ARGUMENT},
        {"unset centre", &k_aed, [] { return centred({0.5, 0.1, GEO_POINT_UNSET, 0}, 100, 100); }, 0xC2,
         MPJ_BAD_PIN_ARGUMENT},
        {"corners on one meridian", &k_merc, [] { return corners(at(44, 10), at(46, 10)); }, 0x5, MPJ_ZERO_MAP_X},
        {"mercator corner east of centre", &k_merc, [] { return corners(at(10, 30), at(20, 25)); }, 0x5,
         MPJ_OFF_THE_MAP},
        {"mercator corners upside down", &k_merc, [] { return corners(at(20, 10), at(10, 25)); }, 0x5,
         MPJ_OFF_THE_MAP},
        {"polar stereo beyond the lowest latitude", &k_psg, [] { return corners({-2.5, 0.1, 0, 0}, at(80, 40)); },
         0x5, MPJ_OFF_THE_MAP},
        {"utm far from its meridian", &k_utm, [] { return corners(at(47, 50), at(49, 54)); }, 0x5, MPJ_OFF_THE_MAP},
        {"perspective on the far side", &k_per, [] { return centred(at(-50, -175), 300, 300); }, 0xC2,
         MPJ_OFF_THE_MAP},
        {"gnomonic beyond a quarter", &k_gno,
         [] {
             // This centre is about 129 degrees of arc from the origin at 40 north, 0 east. A
             // gnomonic map ends at 90, so the point has no place on the plane.
             mpj_region r = centred(at(-60, 100), 0, 0);
             r.half_width_map = 100;
             r.half_height_map = 100;
             return r;
         },
         0x32, MPJ_OFF_THE_MAP},
        {"lambert parallels against the origin", &lam_mixed, [] { return centred(at(-5, -96), 300, 300); }, 0xC2,
         MPJ_OFF_THE_MAP},
        {"lambert parallel at the equator", &lam_flat, [] { return centred(at(39, -96), 300, 300); }, 0xC2,
         MPJ_OFF_THE_MAP},
        {"unchecked invalid type", &bad_type, [] { return centred(at(45, 10), 100, 100); }, 0xC2,
         MPJ_INVALID_PROJECTION},
        {"unchecked invalid type, corners", &bad_type, [] { return corners(at(44, 9), at(46, 11)); }, 0x5,
         MPJ_INVALID_PROJECTION},
        // The caller's centre and its map point disagree: the centre's map
        // point lies off the perspective disc, so no probe comes within reach.
        {"no distance point", &k_per,
         [] {
             // The centre is the projection's own origin, which would map to (0, 0). The point set
             // instead is 7000 km out, past the disc's edge at the earth's radius of 6378.137 km.
             // The flag bit above 0xC2 goes with this map point supplied by the caller.
             mpj_region r = centred(at(50, 5), 100, 100);
             r.centre_map = {7000, 0};
             return r;
         },
         0x20000C2, MPJ_OFF_THE_MAP},
    };
    for (const pin_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pin works in place: its results land in the same region that held the given facts.
        mpj_region r = c.region();
        const status_code st = mpj_pin_region(c.projection, &r, c.flags);
        EXPECT_EQ(st, c.expected) << std::hex << st;
        // The fields of a region whose pin failed are not looked at, only its status.
        if (st != STATUS_OK) continue;
        // A solved region is consistent with itself.
        EXPECT_NEAR(r.centre_map.x, (r.corner1_map.x + r.corner3_map.x) / 2, 1e-6);
        // The centre is the midpoint on the map plane whichever facts were given, so later code
        // may measure from it or from either corner.
        EXPECT_NEAR(r.centre_map.y, (r.corner1_map.y + r.corner3_map.y) / 2, 1e-6);
        EXPECT_NEAR(r.half_width_map, r.right_mid_map.x - r.centre_map.x, 1e-6);
        EXPECT_NEAR(r.half_height_map, r.top_mid_map.y - r.centre_map.y, 1e-6);
        // Pixels per map unit are the same both ways, so pixels_y is the map height times pixels_x
        // over the map width. The case with half-sizes 50 and 30 gives 60 * 100 / 100 = 60.
        EXPECT_NEAR(r.pixels_y, (r.corner3_map.y - r.corner1_map.y) * r.pixels_x / (r.corner3_map.x - r.corner1_map.x),
                    1e-9);
        // Kilometre sizes must come out even when only corners or map sizes went in, because the
        // kilometre-per-pixel helpers read them.
        EXPECT_GT(r.half_width_km, 0);
        EXPECT_GT(r.half_height_km, 0);
        EXPECT_TRUE(std::isfinite(r.pixels_y));
    }
}

TEST(MpjRegion, CentreAndKilometresOnAnAzimuthalMap) {
    // The centre is the projection's origin, from which an azimuthal equidistant map keeps true
    // distances. 100 km therefore becomes 100 map units, and equal half-sizes give equal pixel
    // counts.
    mpj_region r = centred(k_aed.origin, 100, 100, 500);
    ASSERT_EQ(mpj_pin_region(&k_aed, &r, 0xC2), STATUS_OK);
    EXPECT_NEAR(r.pixels_y, 500, 1e-6);
    EXPECT_NEAR(r.corner1_map.x, -100, 1e-6);
    EXPECT_NEAR(r.corner1_map.y, -100, 1e-6);
    EXPECT_NEAR(r.corner3_map.x, 100, 1e-6);
    EXPECT_NEAR(r.corner3_map.y, 100, 1e-6);
    // Twice the half-width over the pixels across: 2 * 100 / 500 = 0.4.
    EXPECT_NEAR(mpj_km_per_pixel_x(&r), 0.4, 1e-9);
    EXPECT_NEAR(mpj_units_per_pixel_x(&r), 0.4, 1e-6);
}

// The midpoint belongs to the map plane, not to the latitudes. Mercator stretches northwards, so
// latitude 45 projects a little below the middle of 44 and 46.
TEST(MpjRegion, TwoCornersSolveTheCentreAsTheirMidpoint) {
    mpj_region r = corners(at(44, 9), at(46, 11));
    ASSERT_EQ(mpj_pin_region(&k_merc, &r, 0x5), STATUS_OK);
    mpj_map_point a{}, b{};
    int v = 0;
    // The corners are projected again from their latitudes and longitudes, so the midpoint is
    // checked without relying on the map corners the pin stored.
    mpj_forward(&k_merc, &r.corner1, &a, &v);
    mpj_forward(&k_merc, &r.corner3, &b, &v);
    EXPECT_DOUBLE_EQ(r.centre_map.x, (a.x + b.x) / 2);
    EXPECT_DOUBLE_EQ(r.centre_map.y, (a.y + b.y) / 2);
}

TEST(MpjRegion, CheckedPinAndKeepScale) {
    mpj_projection bad = k_aed;
    bad.type = 9;
    mpj_region r = centred(at(45, 10), 100, 100);
    EXPECT_EQ(mpj_pin_region_checked(&bad, &r, 0xC2), MPJ_INVALID_PROJECTION);

    // Solving changes pixels y from 400 to 500; the scale is kept at 400.
    r = centred(k_aed.origin, 100, 100, 500);
    // This value, set before the call, is the scale to keep. The pin alone would overwrite it with
    // 500, since the two half-sizes are equal.
    r.pixels_y = 400;
    ASSERT_EQ(mpj_pin_region_keep_scale(&k_aed, &r, 0xC2), STATUS_OK);
    EXPECT_NEAR(r.pixels_y, 400, 1e-6);
    // The rescale holds the centre still and moves the edges about it.
    EXPECT_NEAR(r.centre_map.x, 0, 1e-9);
    // 400 pixels up against 500 across is a ratio of 0.8, so the map height must become 0.8 of the
    // width, or pixels would no longer be square in map units.
    EXPECT_NEAR(r.corner3_map.y - r.corner1_map.y, (r.corner3_map.x - r.corner1_map.x) * 0.8, 1e-6);

    // Unchanged within 0.0001: no rescale.
    mpj_region same = centred(k_aed.origin, 100, 100, 500);
    same.pixels_y = 500;
    ASSERT_EQ(mpj_pin_region_keep_scale(&k_aed, &same, 0xC2), STATUS_OK);
    EXPECT_NEAR(same.pixels_y, 500, 1e-6);

    // A failing pin is answered as it is.
    mpj_region wide = centred(k_aed.origin, 20016, 100, 500);
    EXPECT_EQ(mpj_pin_region_keep_scale(&k_aed, &wide, 0xC2), MPJ_BAD_PIN_ARGUMENT);
}

// Each row joins one fixed point, the centre or a corner, with one of the two map-size bits; the
// other size follows from k.
TEST(MpjRegion, RescaleFromEachFixedPoint) {
    struct {
        std::uint32_t flags;
        double k;
    } cases[] = {{0x22, 0.5}, {0x12, 2.0}, {0x21, 0.75}, {0x11, 1.5}, {0x24, 0.6}, {0x14, 1.25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        // Rebuilt for every row, because a rescale changes the region and the next row must start
        // from the same one.
        mpj_region r = corners(at(44, 9), at(46, 11), 400);
        ASSERT_EQ(mpj_pin_region(&k_aed, &r, 0x5), STATUS_OK);
        ASSERT_EQ(mpj_rescale_region(&k_aed, &r, c.flags, c.k), STATUS_OK);
        // The factor k is the ratio of pixels_y to pixels_x, not a multiplier on the old pixels_y.
        // The pinned region is taller than wide, with more than 500 pixels up, yet k = 0.5 must
        // give 400 * 0.5 = 200.
        EXPECT_NEAR(r.pixels_y, 400 * c.k, 1e-6);
    }
    mpj_region r = corners(at(44, 9), at(46, 11), 400);
    ASSERT_EQ(mpj_pin_region(&k_aed, &r, 0x5), STATUS_OK);
    // Flags 0x30 name both sizes but no point to hold still, so there is nothing to place the new
    // edges from.
    EXPECT_EQ(mpj_rescale_region(&k_aed, &r, 0x30, 1.0), MPJ_RESCALE_UNFIXED);
    mpj_projection bad = k_aed;
    bad.type = 11;
    EXPECT_EQ(mpj_rescale_region(&bad, &r, 0x22, 1.0), MPJ_INVALID_PROJECTION);
    // Centre only and neither size: the pin is underspecified.
    EXPECT_EQ(mpj_rescale_region(&k_aed, &r, 0x2, 1.0), MPJ_UNDERSPECIFIED);
}

TEST(MpjRegion, PixelsAndPositionsRoundTrip) {
    const struct {
        const mpj_projection* p;
        mpj_region r;
        std::uint32_t flags;
    } regions[] = {
        {&k_aed, centred(at(45, 10), 200, 150, 640), 0xC2},
        {&k_merc, corners(at(10, 10), at(20, 25), 800), 0x5},
        {&k_lam, centred(at(39, -100), 1000, 700, 1024), 0xC2},
        {&k_psg, centred(at(70, 20), 500, 400, 480), 0xC2},
        {&k_utm, corners(at(47, 7), at(49, 11), 300), 0x5},
    };
    // Each entry is copied because the array is const and the pin writes into the region.
    for (auto reg : regions) {
        SCOPED_TRACE(static_cast<int>(reg.p->type));
        ASSERT_EQ(mpj_pin_region(reg.p, &reg.r, reg.flags), STATUS_OK);
        // Corner 1 is pixel (0, 0) and corner 3 the far corner.
        mpj_map_point px{};
        int v = 0;
        ASSERT_EQ(mpj_latlon_to_pixel(reg.p, &reg.r, &reg.r.corner1, &px, &v), STATUS_OK);
        // Pixel y grows with map y, so the count starts at the lower edge and rises to pixels_y at
        // corner 3.
        EXPECT_NEAR(px.x, 0, 1e-5);
        EXPECT_NEAR(px.y, 0, 1e-5);
        ASSERT_EQ(mpj_latlon_to_pixel(reg.p, &reg.r, &reg.r.corner3, &px, &v), STATUS_OK);
        EXPECT_NEAR(px.x, reg.r.pixels_x, 1e-5);
        EXPECT_NEAR(px.y, reg.r.pixels_y, 1e-5);
        // Fractions of the picture size keep the probes inside every region, whatever its shape,
        // and mostly off the centre, where errors in scale would not show.
        for (double fx : {0.1, 0.5, 0.9})
            for (double fy : {0.2, 0.7}) {
                const mpj_map_point pixel{fx * reg.r.pixels_x, fy * reg.r.pixels_y};
                geo_point g{};
                // The position found from the pixel is fed straight back, so the two conversions
                // must be inverses of each other. The allowance is a ten-thousandth of a pixel.
                ASSERT_EQ(mpj_pixel_to_latlon(reg.p, &reg.r, &pixel, &g), STATUS_OK);
                mpj_map_point back{};
                ASSERT_EQ(mpj_latlon_to_pixel(reg.p, &reg.r, &g, &back, &v), STATUS_OK);
                EXPECT_NEAR(back.x, pixel.x, 1e-4);
                EXPECT_NEAR(back.y, pixel.y, 1e-4);
                EXPECT_EQ(v, 1);
            }
    }
    // In a zeroed region both divisors are zero, and each conversion reports its own: pixels to
    // position divides by pixels_x, position to pixels by the map width.
    mpj_region r{};
    mpj_map_point pixel{1, 1};
    geo_point g{};
    EXPECT_EQ(mpj_pixel_to_latlon(&k_aed, &r, &pixel, &g), MPJ_ZERO_PIXEL_X);
    EXPECT_EQ(mpj_latlon_to_pixel(&k_aed, &r, &g, &pixel, nullptr), MPJ_ZERO_MAP_X);
}

// The search starts at a map point, goes one way along an axis and looks for the place at a given
// distance in kilometres from the reference position.
TEST(MpjRegion, DistancePointReportsWhetherAProbeQualified) {
    const mpj_map_point start{0, 0};
    mpj_map_point out{};
    ASSERT_EQ(mpj_find_distance_point(&k_aed, &k_aed.origin, &start, &out, MPJ_MINUS_Y, 250), STATUS_OK);
    // Distances from this projection's origin are true, so 250 km down the map is y = -250.
    EXPECT_NEAR(out.y, -250, 1e-6);
    // Compared exactly, since a move along y must leave x untouched.
    EXPECT_EQ(out.x, 0.0);
    // A reference no probe comes near leaves the output as it was.
    const geo_point far = at(-45, -170);
    // Recognisable values, so that any write to the output on failure would show.
    out = {123, 456};
    EXPECT_EQ(mpj_find_distance_point(&k_aed, &far, &start, &out, MPJ_PLUS_X, 50), MPJ_OFF_THE_MAP);
    EXPECT_EQ(out.x, 123.0);
    EXPECT_EQ(out.y, 456.0);
    // An invalid type must keep its own status and not be reported as a search that found nothing.
    mpj_projection bad = k_aed;
    bad.type = 10;
    EXPECT_EQ(mpj_find_distance_point(&bad, &far, &start, &out, MPJ_PLUS_X, 50), MPJ_INVALID_PROJECTION);
}

TEST(MpjRegion, ExtentsAndPerPixelHelpers) {
    mpj_region r{};
    // The first pair of setters stores half-sizes in kilometres, the second pair half-sizes in map
    // units. Four different values would expose a setter that wrote to the wrong field.
    mpj_set_extent_x(&r, 10);
    mpj_set_extent_y(&r, 20);
    mpj_set_extent2_x(&r, 30);
    mpj_set_extent2_y(&r, 40);
    EXPECT_EQ(mpj_get_extent_x(&r), 10.0);
    EXPECT_EQ(r.half_width_km, 10.0);
    EXPECT_EQ(mpj_get_extent_y(&r), 20.0);
    EXPECT_EQ(r.half_height_km, 20.0);
    EXPECT_EQ(mpj_get_extent2_x(&r), 30.0);
    EXPECT_EQ(mpj_get_extent2_y(&r), 40.0);
    // Fewer than one pixel answers 0 instead of a quotient, which also keeps a zero count from
    // dividing.
    r.pixels_x = 0.5;
    r.pixels_y = 0.5;
    EXPECT_EQ(mpj_km_per_pixel_x(&r), 0.0);
    EXPECT_EQ(mpj_km_per_pixel_y(&r), 0.0);
    EXPECT_EQ(mpj_units_per_pixel_x(&r), 0.0);
    r.pixels_x = 10;
    r.pixels_y = 8;
    // The stored sizes are halves, so each is doubled: 2 * 10 / 10 = 2 km across, 2 * 20 / 8 = 5
    // km up, and 2 * 30 / 10 = 6 map units across.
    EXPECT_EQ(mpj_km_per_pixel_x(&r), 2.0);
    EXPECT_EQ(mpj_km_per_pixel_y(&r), 5.0);
    EXPECT_EQ(mpj_units_per_pixel_x(&r), 6.0);
    // The start has different coordinates, so a mix-up of x and y would show.
    mpj_map_point p{1, 2}, q{};
    const struct {
        int direction;
        double x, y;
    } moves[] = {{MPJ_PLUS_X, 4, 2}, {MPJ_MINUS_X, -2, 2}, {MPJ_PLUS_Y, 1, 5}, {MPJ_MINUS_Y, 1, -1}};
    for (const auto& m : moves) {
        // The output comes first and the start second. The start must stay as it is, since every
        // row measures from the same (1, 2); a step of 3 towards minus x gives (-2, 2).
        mpj_offset_point(&q, &p, m.direction, 3);
        EXPECT_EQ(q.x, m.x);
        EXPECT_EQ(q.y, m.y);
    }
}

}  // namespace
