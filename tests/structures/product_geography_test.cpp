// Product geography: ranges by product type (also beyond 32 bits), the
// projection chosen by the maker's release text (under a comma-decimal
// locale too), the solved region, store-then-project, the radar position
// both ways, the cleared geography and regions from a map.
#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "maps/mpj_projection.h"
#include "maps/mpj_region.h"
#include "services/angles.h"
#include "services/geometry.h"
#include "structures/product_geography.h"
#include "tests/support/comma_locale.h"

namespace {

// Radians per degree. The geo_point angles are radians, so the tests divide by this to state
// expectations in degrees and multiply by it to build positions.
constexpr double kDeg = 0.017453292519943295;

// The header keeps angles as signed 32-bit integers, hence the cast; bam(-3.0) comes out negative.
// One step is 360 / 2^32, about 8.4e-8 degrees, which is why angles read back are compared with a
// tolerance.
std::int32_t bam(double degrees) { return static_cast<std::int32_t>(deg_to_bam32(degrees)); }

// Writes the type-specific parameter P[k] at byte 4 * k, so k = 3 fills bytes 12 to 15. The part
// is addressed in bytes, and memcpy avoids any alignment demand. There is no bounds check, so k
// must stay inside the part.
void put_part(product_configuration* c, int k, std::int32_t v) { std::memcpy(c->part + 4 * k, &v, 4); }

// A 480 x 480 PPI of 0.25 km pixels centred at 45 N 10 E, made by release
// 9.0 on a Lambert conformal conic projection.
product_hdr lambert_header(const char* release = "9.0") {
    // Zeroing first matters: the radar position starts at 0, and a release shorter than its field
    // is ended by the zeros behind it.
    product_hdr h{};
    h.config.product_type = PROD_PPI;
    h.config.x_size = 480;
    h.config.y_size = 480;
    // Pixel sizes are in 1/100000 km, so 25000 is 0.25 km. Across 480 pixels that gives 120 km, or
    // 60 km from the centre to an edge.
    h.config.x_scale = 25000;
    h.config.y_scale = 25000;
    h.config.projection = PROJ_LAMBERT;
    h.end.latitude = bam(45.0);
    h.end.longitude = bam(10.0);
    // The origin differs from the product centre in both coordinates, so a test can tell which of
    // the two a projection was built around.
    h.end.origin_latitude = bam(44.0);
    h.end.origin_longitude = bam(11.0);
    h.end.parallel1 = bam(40.0);
    h.end.parallel2 = bam(50.0);
    // Same unit as the pixel sizes: 637813700 is 6378.137 km. The inverse flattening below is
    // scaled by a million, giving 298.257224.
    h.end.equatorial_radius = 637813700;
    h.end.inverse_flattening = 298257224;
    // Copies at most 8 characters and no terminator. A release of exactly 8 fills the field and
    // leaves no zero byte to stop a string read.
    std::memcpy(h.end.release, release, std::min<std::size_t>(std::strlen(release), 8));
    return h;
}

// Checks three entry points against one table: the range from loose arguments, the x range from a
// configuration and the y range from it. The first two must agree for each row.
TEST(ProductGeography, RangesByProductType) {
    struct Case {
        product_type type;
        std::int32_t nx, sx, ny, sy;
        // Values for P[0], P[1] and P[3]; P[2] stays zero. Which of them count depends on the
        // type: VVP, RAW and BEAM take P[1] as the range, WIND takes P[3], and MAX subtracts P[3]
        // from its pixel counts.
        std::int32_t p0, p1, p3;
        double x_km;
        double y_km;
    };
    // Centred images give half their width: CAPPI 300 * 100000 / 2 is 15000000, or 150 km. RHI and
    // XSECT give full lengths, 400 * 25000 being 100 km. RTI uses its y axis for both results, 400
    // * 50000 being 200 km. MAX drops the panel first: (500 - 100) * 20000 / 2 is 40 km. VAD
    // averages P[0] and P[1] for x, (1000000 + 3000000) / 2 being 20 km, and takes P[1] alone for
    // y. TDWR mixes both ways: half the width for x, P[1] for y.
    const Case cases[] = {
        {PROD_PPI, 400, 25000, 400, 25000, 0, 0, 0, 50.0, 50.0},
        {PROD_RHI, 400, 25000, 200, 0, 0, 0, 0, 100.0, 50.0},  // y size 0: the x size
        {PROD_XSECT, 400, 25000, 100, 10000, 0, 0, 0, 100.0, 10.0},
        {PROD_VUSER, 400, 25000, 100, 10000, 0, 0, 0, 100.0, 10.0},
        {PROD_CAPPI, 300, 100000, 200, 50000, 0, 0, 0, 150.0, 50.0},
        {PROD_VVP, 10, 10, 10, 10, 0, 3000000, 0, 30.0, 30.0},
        {PROD_RAW, 10, 10, 10, 10, 0, 25000000, 0, 250.0, 250.0},
        {PROD_BEAM, 10, 10, 10, 10, 0, 12345, 0, 0.12345, 0.12345},
        {PROD_RTI, 300, 1000, 400, 50000, 0, 0, 0, 200.0, 200.0},
        {PROD_MAX, 500, 20000, 600, 20000, 0, 0, 100, 40.0, 50.0},
        {PROD_WIND, 10, 10, 10, 10, 0, 0, 7500000, 75.0, 75.0},
        {PROD_VAD, 10, 10, 10, 10, 1000000, 3000000, 0, 20.0, 30.0},
        {PROD_TDWR, 200, 100000, 10, 10, 0, 4000000, 0, 100.0, 40.0},
        {PROD_MLHGT, 100, 100000, 100, 100000, 0, 0, 0, 50.0, 50.0},
        // The y halving is an integer one: 9 / 2 = 4.
        {PROD_PPI, 3, 3, 3, 3, 0, 0, 0, 4.5e-5, 4.0e-5},
        // Products of counts and sizes beyond 32 bits.
        {PROD_PPI, 100000, 100000, 100000, 100000, 0, 0, 0, 50000.0, 50000.0},
        {PROD_RHI, 2000000000, 2000000000, 2000000000, 2000000000, 0, 0, 0, 4e13, 4e13},
        {PROD_RTI, 1, 1, 2000000000, 2000000000, 0, 0, 0, 4e13, 4e13},
        {PROD_VAD, 1, 1, 1, 1, 2000000000, 2000000000, 0, 20000.0, 20000.0},
        // A panel width that takes n - P[3] beyond 32 bits.
        {PROD_MAX, 3, 2000000000, 3, 2000000000, 0, 0, -2000000000, 2000000003.0 * 1e4, 2000000003.0 * 1e4},
        // Types without a range.
        {PROD_OTHER, 400, 25000, 400, 25000, 0, 0, 0, 0.0, 0.0},
        {PROD_STAT, 400, 25000, 400, 25000, 0, 0, 0, 0.0, 0.0},
        {PROD_TEXT, 400, 25000, 400, 25000, 0, 0, 0, 0.0, 0.0},
        {PROD_COMP, 400, 25000, 400, 25000, 0, 0, 0, 0.0, 0.0},
        {PROD_DWELL, 400, 25000, 400, 25000, 0, 0, 0, 0.0, 0.0},
        {0, 400, 25000, 400, 25000, 0, 0, 0, 0.0, 0.0},
        {41, 400, 25000, 400, 25000, 0, 0, 0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        product_configuration cfg{};
        // The configuration stores the type in 16 bits, while the loose-argument call below
        // receives it in its full width.
        cfg.product_type = static_cast<std::uint16_t>(c.type);
        cfg.x_size = c.nx;
        cfg.x_scale = c.sx;
        cfg.y_size = c.ny;
        cfg.y_scale = c.sy;
        put_part(&cfg, 0, c.p0);
        put_part(&cfg, 1, c.p1);
        put_part(&cfg, 3, c.p3);
        EXPECT_DOUBLE_EQ(product_range_km(c.type, c.nx, c.sx, c.ny, c.sy, cfg.part), c.x_km) << "type " << c.type;
        EXPECT_DOUBLE_EQ(product_range_km_x(&cfg), c.x_km) << "type " << c.type;
        EXPECT_DOUBLE_EQ(product_range_km_y(&cfg), c.y_km) << "type " << c.type;
    }
}

// Reads the range straight from raw record bytes, with no header struct in between, so the offsets
// written here pin down the layout the function expects.
TEST(ProductGeography, RangeFromAFileRecord) {
    struct Case {
        product_type type;
        std::int32_t sx, sy;
        // Counts in the record are signed 16-bit, unlike the 32-bit ones of the configuration.
        // Read as unsigned, -400 would become 65136 and the last case would give a large positive
        // range.
        std::int16_t nx, ny;
        std::int32_t p1;
        double km;
    };
    // The RTI row shows that y is used, 100 * 50000 being 50 km. The large PPI row needs a wide
    // product: 30000 * 2000000000 / 2 is 3e13, or 3e8 km.
    const Case cases[] = {
        {PROD_PPI, 25000, 25000, 400, 400, 0, 50.0},
        {PROD_RHI, 25000, 0, 400, 100, 0, 100.0},
        {PROD_RTI, 25000, 50000, 400, 100, 0, 50.0},
        {PROD_RAW, 1, 1, 1, 1, 25000000, 250.0},
        {PROD_PPI, 2000000000, 0, 30000, 0, 0, 3e8},  // beyond 32 bits
        {PROD_PPI, 25000, 0, -400, 0, 0, -50.0},       // a signed count
    };
    for (const Case& c : cases) {
        // The 0xEE filler makes a read from a wrong offset give a wild number instead of a
        // plausible zero.
        std::vector<std::uint8_t> record(416, 0xEE);
        const std::uint32_t type = c.type;
        std::memcpy(&record[4], &type, 4);
        // The 80 parameter bytes are cleared before P[1] is set at offset 48 + 4, otherwise the
        // other parameters would hold filler.
        std::memset(&record[48], 0, 80);
        std::memcpy(&record[48 + 4], &c.p1, 4);
        std::memcpy(&record[396], &c.sx, 4);
        std::memcpy(&record[400], &c.sy, 4);
        std::memcpy(&record[404], &c.nx, 2);
        std::memcpy(&record[406], &c.ny, 2);
        EXPECT_DOUBLE_EQ(product_range_km_record(record.data()), c.km) << c.type;
    }
}

// A release above 5.495 lets the stored projection through. Anything else, unreadable text
// included, falls back to an azimuthal equidistant projection on a sphere around the product
// centre. Mends of a zero origin latitude come on top and have their own release limits.
TEST(ProductGeography, ProjectionByReleaseText) {
    struct Case {
        const char* what;
        const char* release;   // 8 characters at most
        // These bytes directly follow the release field as a string read would see them:
        // "5.495000" running on into "1" would read as 5.4950001 and wrongly pass the limit.
        const char* release2;  // the bytes after it
        product_type type;
        std::uint8_t stored;   // header projection
        double origin_lat_deg; // stored origin latitude
        std::uint8_t type_out;
        double origin_lat_out; // degrees
    };
    // A zero origin latitude is replaced by 90 for polar stereographic at 8.0 and by 45 for
    // Mercator at 8.11, where 45 is also the latitude of the product centre. A latitude already
    // set, such as 60, is kept.
    const Case cases[] = {
        {"numeric", "9.0", "", PROD_PPI, PROJ_LAMBERT, 44.0, PROJ_LAMBERT, 44.0},
        {"old", "5.4", "", PROD_PPI, PROJ_LAMBERT, 44.0, PROJ_AED, 45.0},
        {"at the limit", "5.495", "", PROD_PPI, PROJ_LAMBERT, 44.0, PROJ_AED, 45.0},
        {"not a number", "abc", "", PROD_PPI, PROJ_LAMBERT, 44.0, PROJ_AED, 45.0},
        {"empty", "", "", PROD_PPI, PROJ_LAMBERT, 44.0, PROJ_AED, 45.0},
        {"leading blanks", "  8.5", "", PROD_PPI, PROJ_LAMBERT, 44.0, PROJ_LAMBERT, 44.0},
        // A full field is read alone: 5.495 then "1" would exceed the limit.
        {"full 8 characters", "5.495000", "1", PROD_PPI, PROJ_LAMBERT, 44.0, PROJ_AED, 45.0},
        {"full and newer", "9.000000", "9", PROD_PPI, PROJ_LAMBERT, 44.0, PROJ_LAMBERT, 44.0},
        {"profile types never", "9.0", "", PROD_VVP, PROJ_LAMBERT, 44.0, PROJ_AED, 45.0},
        // Mends of older makers.
        {"old polar stereo", "8.0", "", PROD_PPI, PROJ_POLSTEREO, 0.0, PROJ_POLSTEREO, 90.0},
        {"new polar stereo", "9.0", "", PROD_PPI, PROJ_POLSTEREO, 0.0, PROJ_POLSTEREO, 0.0},
        {"old polar stereo with origin", "8.0", "", PROD_PPI, PROJ_POLSTEREO, 60.0, PROJ_POLSTEREO, 60.0},
        {"old Mercator", "8.11", "", PROD_PPI, PROJ_MERCATOR, 0.0, PROJ_MERCATOR, 45.0},
        {"Mercator at 8.115", "8.115", "", PROD_PPI, PROJ_MERCATOR, 0.0, PROJ_MERCATOR, 0.0},
    };
    for (const Case& c : cases) {
        product_hdr h = lambert_header(c.release);
        std::memcpy(h.end.release2, c.release2, std::strlen(c.release2));
        h.config.product_type = static_cast<std::uint16_t>(c.type);
        h.config.projection = c.stored;
        h.end.origin_latitude = bam(c.origin_lat_deg);
        h.end.origin_longitude = bam(11.0);
        mpj_projection p;
        mpj_region r;
        (void)product_projection(&p, &r, &h, nullptr);
        // The status of the call is dropped because these cases concern the projection alone,
        // whether or not a region could be solved with it.
        EXPECT_EQ(p.type, c.type_out) << c.what;
        EXPECT_NEAR(p.origin.lat / kDeg, c.origin_lat_out, 1e-6) << c.what;
        if (c.type_out == PROJ_AED) {
            EXPECT_NEAR(p.origin.lon / kDeg, 10.0, 1e-6) << c.what;  // the product centre
            // The fallback ignores the ellipsoid in the header: a radius of 6371 km with inverse
            // flattening 0 describes a sphere. Both are fixed values, so exact comparison is fine.
            EXPECT_EQ(p.radius_km, 6371.0) << c.what;
            EXPECT_EQ(p.inverse_flattening, 0.0) << c.what;
        } else {
            EXPECT_DOUBLE_EQ(p.radius_km, 6378.137) << c.what;
            EXPECT_DOUBLE_EQ(p.inverse_flattening, 298.257224) << c.what;
        }
    }
    // The stored parameters of a Lambert header, and its solved region.
    product_hdr h = lambert_header();
    mpj_projection p;
    mpj_region r;
    // An assertion, not an expectation, because the checks below read p and r and mean nothing if
    // the call failed.
    ASSERT_EQ(product_projection(&p, &r, &h, nullptr), STATUS_OK);
    EXPECT_NEAR(p.std_parallel1 / kDeg, 40.0, 1e-6);
    EXPECT_NEAR(p.std_parallel2 / kDeg, 50.0, 1e-6);
    EXPECT_NEAR(p.origin.lon / kDeg, 11.0, 1e-6);
    EXPECT_NEAR(r.centre.lat / kDeg, 45.0, 1e-6);
    EXPECT_DOUBLE_EQ(r.pixels_x, 480.0);
    EXPECT_NEAR(r.pixels_y, 480.0, 1e-4);
    // The extent is measured from centre to edge: 480 * 0.25 / 2 is 60 km.
    EXPECT_NEAR(mpj_get_extent_x(&r), 60.0, 1e-6);
}

// Release text must be parsed with a decimal point whatever the process locale is. The two
// point-decimal cases give a different projection or origin if the parser follows the locale.
TEST(ProductGeography, ReleaseTextUnderACommaLocale) {
    nalo_test::CommaLocale comma;
    // The locale may not be obtainable on the machine, in which case the test is skipped, not
    // failed.
    if (!comma.ok()) GTEST_SKIP() << "no localedef";
    struct Case {
        const char* release;
        std::uint8_t stored;
        std::uint8_t type_out;
        double origin_lat_out;
    };
    // Read with a comma, "8.5" would be 8 (mended) and "5.6" would be 5.
    const Case cases[] = {
        {"8.5", PROJ_POLSTEREO, PROJ_POLSTEREO, 0.0},
        {"5.6", PROJ_LAMBERT, PROJ_LAMBERT, 0.0},
        {"8,5", PROJ_POLSTEREO, PROJ_POLSTEREO, 90.0},  // the C form reads 8
    };
    for (const Case& c : cases) {
        product_hdr h = lambert_header(c.release);
        h.config.projection = c.stored;
        // A zero origin latitude is what triggers the mend, so it makes the parsed release
        // visible: 90 when polar stereographic is read as 8, 0 when it is read as 8.5.
        h.end.origin_latitude = 0;
        mpj_projection p;
        mpj_region r;
        (void)product_projection(&p, &r, &h, nullptr);
        EXPECT_EQ(p.type, c.type_out) << c.release;
        EXPECT_NEAR(p.origin.lat / kDeg, c.origin_lat_out, 1e-6) << c.release;
    }
    // The comma locale must still be in force, so the parser may not leave a changed locale
    // behind.
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), nalo_test::CommaLocale::name());
}

// Shows which pixel counts win: the caller's replace the header's, MAX loses its side panels, and
// WIND has a fixed size that overrides both.
TEST(ProductGeography, PixelCountsOfTheRegion) {
    struct Case {
        const char* what;
        product_type type;
        std::int32_t x_size, y_size, panel;
        const std::int32_t* pixels;
        double nx, ny;
    };
    static const std::int32_t given[2] = {200, 100};
    // MAX at 600 with a panel of 100 gives 500. At 110 only 10 would remain in x, so neither axis
    // is reduced and y keeps its 600, although it alone had room for the panel.
    const Case cases[] = {
        {"the header's", PROD_PPI, 480, 480, 0, nullptr, 480, 480},
        {"the caller's", PROD_PPI, 480, 480, 0, given, 200, 100},
        {"MAX without its panels", PROD_MAX, 600, 600, 100, nullptr, 500, 500},
        {"MAX too small for panels", PROD_MAX, 110, 600, 100, nullptr, 110, 600},
        {"WIND always 720", PROD_WIND, 100, 100, 0, nullptr, 720, 720},
        {"WIND over the caller's", PROD_WIND, 100, 100, 0, given, 720, 720},
    };
    for (const Case& c : cases) {
        product_hdr h = lambert_header("5.0");  // azimuthal equidistant
        h.config.product_type = static_cast<std::uint16_t>(c.type);
        h.config.x_size = c.x_size;
        h.config.y_size = c.y_size;
        put_part(&h.config, 3, c.panel);
        // WIND reads P[3] as its range where MAX reads a panel width. Leaving the table's 0 there
        // would give a range of 0 km.
        if (c.type == PROD_WIND) put_part(&h.config, 3, 7500000);  // its range
        mpj_projection p;
        mpj_region r;
        EXPECT_EQ(product_projection(&p, &r, &h, c.pixels), STATUS_OK) << c.what;
        EXPECT_DOUBLE_EQ(r.pixels_x, c.nx) << c.what;
        EXPECT_NEAR(r.pixels_y, c.ny, 1e-4) << c.what;
    }
}

// A header that cannot be projected must report the same status through product_projection and
// product_centre_latlon, since callers may use either one.
TEST(ProductGeography, BadHeadersGiveTheRegionsStatus) {
    struct Case {
        const char* what;
        std::uint8_t projection;
        std::int32_t x_size, y_size, scale;
        status_code status;
    };
    // The negative counts give a range of -60 km. The huge pixel size gives 480 * 2000000000 / 2,
    // or 4800000 km, far more than the Earth can hold.
    const Case cases[] = {
        {"unknown projection", 12, 480, 480, 25000, MPJ_INVALID_PROJECTION},
        {"zero pixel counts", PROJ_LAMBERT, 0, 0, 25000, MPJ_BAD_PIN_ARGUMENT},
        {"zero pixel size", PROJ_LAMBERT, 480, 480, 0, MPJ_BAD_PIN_ARGUMENT},
        {"negative counts", PROJ_LAMBERT, -480, -480, 25000, MPJ_BAD_PIN_ARGUMENT},
        {"huge pixel size", PROJ_LAMBERT, 480, 480, 2000000000, MPJ_BAD_PIN_ARGUMENT},
    };
    for (const Case& c : cases) {
        product_hdr h = lambert_header();
        h.config.projection = c.projection;
        h.config.x_size = c.x_size;
        h.config.y_size = c.y_size;
        h.config.x_scale = h.config.y_scale = c.scale;
        mpj_projection p;
        mpj_region r;
        EXPECT_EQ(product_projection(&p, &r, &h, nullptr), c.status) << c.what;
        geo_point g;
        // Starts non-zero so that the 0.0 expected below proves the output is reset on failure,
        // not just left alone.
        g.lat = 1.0;
        EXPECT_EQ(product_centre_latlon(&h, &g), c.status) << c.what;
        EXPECT_EQ(g.lat, 0.0) << c.what;
    }
}

// Takes a projection and region out of one header, stores them into a nearly blank one and
// projects that again; both passes must agree.
TEST(ProductGeography, StoreThenProject) {
    const product_hdr from = lambert_header();
    mpj_projection p;
    mpj_region r;
    ASSERT_EQ(product_projection(&p, &r, &from, nullptr), STATUS_OK);

    product_hdr to{};
    to.config.product_type = PROD_PPI;
    to.config.x_size = 480;
    to.config.y_size = 480;
    // The release has to be set by hand. With an empty one the stored Lambert projection would be
    // passed over for the azimuthal equidistant fallback, and the second pass would not match.
    std::memcpy(to.end.release, "9.0", 3);
    EXPECT_EQ(product_projection_store(&to, &p, &r), STATUS_OK);
    EXPECT_EQ(to.config.projection, PROJ_LAMBERT);
    EXPECT_EQ(to.end.equatorial_radius, 637813700);
    EXPECT_EQ(to.end.inverse_flattening, 298257224);
    EXPECT_EQ(to.config.x_scale, 25000);
    // The y pixel size follows from the solved region, so the expected value is computed from it,
    // rounded to the nearest 1/100000 km as floor(v + 0.5).
    EXPECT_EQ(to.config.y_scale, static_cast<std::int32_t>(std::floor(mpj_km_per_pixel_y(&r) * 100000 + 0.5)));
    EXPECT_NEAR(bam32_to_deg_signed(static_cast<bam32>(to.end.latitude)), 45.0, 1e-6);
    EXPECT_NEAR(bam32_to_deg_signed(static_cast<bam32>(to.end.origin_longitude)), 11.0, 1e-6);
    EXPECT_NEAR(bam32_to_deg_signed(static_cast<bam32>(to.end.parallel2)), 50.0, 1e-6);

    mpj_projection p2;
    mpj_region r2;
    ASSERT_EQ(product_projection(&p2, &r2, &to, nullptr), STATUS_OK);
    EXPECT_EQ(p2.type, p.type);
    // These angles had already been through the header's integer form once, so storing them again
    // should not move them by even one step, about 1.5e-9 radians.
    EXPECT_NEAR(p2.origin.lat, p.origin.lat, 1e-9);
    EXPECT_NEAR(p2.std_parallel1, p.std_parallel1, 1e-9);
    // Corners get a looser tolerance because the pixel sizes were rounded to whole stored units on
    // the way.
    EXPECT_NEAR(r2.corner1_map.x, r.corner1_map.x, 1e-3);
    EXPECT_NEAR(r2.corner3_map.y, r.corner3_map.y, 1e-3);
}

// product_centre_offset puts a radar position into the header and product_centre_latlon reads it
// back. Products with map geometry hold it as an image offset, the others as latitude and
// longitude in the product end.
TEST(ProductGeography, RadarPositionBothWays) {
    product_hdr h = lambert_header();
    mpj_projection p;
    mpj_region r;
    ASSERT_EQ(product_projection(&p, &r, &h, nullptr), STATUS_OK);

    // Without a position: the image centre.
    EXPECT_EQ(product_centre_offset(&h, PROD_PPI, &p, &r, nullptr), STATUS_OK);
    // Offsets are in thousandths of a pixel: the middle of 480 pixels is 240, stored as 240000.
    EXPECT_EQ(h.config.x_radar, 240000);
    EXPECT_EQ(h.config.y_radar, 240000);

    // A position in the image, and back.
    geo_point radar{};
    radar.lat = 45.1 * kDeg;
    radar.lon = 10.2 * kDeg;
    // p and r must come from this same header, because the way back gets the header alone and
    // derives its projection from it again.
    EXPECT_EQ(product_centre_offset(&h, PROD_PPI, &p, &r, &radar), STATUS_OK);
    EXPECT_NE(h.config.x_radar, 240000);
    geo_point back;
    ASSERT_EQ(product_centre_latlon(&h, &back), STATUS_OK);
    // The offset is rounded to a thousandth of a 0.25 km pixel, about 0.25 m or 4e-8 radians on
    // the ground, well within this tolerance.
    EXPECT_NEAR(back.lat, radar.lat, 1e-6);
    EXPECT_NEAR(back.lon, radar.lon, 1e-6);

    // A position beyond a perspective projection's horizon is not visible.
    product_hdr persp = lambert_header();
    persp.config.projection = PROJ_PERSPECTIVE;
    persp.end.origin_latitude = bam(45.0);
    persp.end.origin_longitude = bam(10.0);
    // This overwrites p and r, so from here on they describe the perspective view and no longer
    // the Lambert header.
    ASSERT_EQ(product_projection(&p, &r, &persp, nullptr), STATUS_OK);
    geo_point far{};
    // 45 S 170 W is the antipode of the projection origin at 45 N 10 E, so it lies beyond the
    // horizon from any height.
    far.lat = -45.0 * kDeg;
    far.lon = -170.0 * kDeg;
    // Seeded with 1 so that the image centre expected below must have been written by the call.
    persp.config.x_radar = persp.config.y_radar = 1;
    (void)product_centre_offset(&persp, PROD_PPI, &p, &r, &far);
    EXPECT_EQ(persp.config.x_radar, 240000);
    EXPECT_EQ(persp.config.y_radar, 240000);

    // Without map geometry the position goes into the product end.
    product_hdr rhi = lambert_header();
    rhi.config.product_type = PROD_RHI;
    // The p and r passed here belong to the perspective header. The result does not depend on
    // them, since an RHI has no map to place the radar on.
    EXPECT_EQ(product_centre_offset(&rhi, PROD_RHI, &p, &r, &radar), STATUS_OK);
    EXPECT_NEAR(bam32_to_deg_signed(static_cast<bam32>(rhi.end.latitude)), 45.1, 1e-6);
    EXPECT_EQ(rhi.config.x_radar, 0);
    ASSERT_EQ(product_centre_latlon(&rhi, &back), STATUS_OK);
    // Tighter than for the image offset: the position went through the integer angle form alone,
    // whose step is about 1.5e-9 radians.
    EXPECT_NEAR(back.lat, radar.lat, 1e-8);
    EXPECT_NEAR(back.lon, radar.lon, 1e-8);

    // Profiles answer the product end too, whatever their release.
    product_hdr vvp = lambert_header();
    vvp.config.product_type = PROD_VVP;
    ASSERT_EQ(product_centre_latlon(&vvp, &back), STATUS_OK);
    EXPECT_NEAR(back.lat / kDeg, 45.0, 1e-6);
}

// Clearing wipes the projection and offset fields but sets the product end's position from the
// record, and returns the longitude in its integer form.
TEST(ProductGeography, ClearingTheGeography) {
    product_hdr h = lambert_header();
    // Non-zero offsets and a filled text make the zeros expected below evidence of clearing, not
    // of the initial state.
    h.config.x_radar = 1;
    h.config.y_radar = 2;
    std::memset(h.config.text132, 'T', sizeof h.config.text132);
    // The record is read as 32-bit words, latitude at index 45 and longitude at 46. The -1 filler
    // would show up if a neighbouring word were taken.
    std::vector<std::int32_t> record(64, -1);
    record[45] = bam(12.0);
    record[46] = bam(-3.0);
    EXPECT_EQ(product_geography_clear(&h, record.data()), bam(-3.0));
    EXPECT_EQ(h.end.latitude, bam(12.0));
    EXPECT_EQ(h.end.longitude, bam(-3.0));
    EXPECT_EQ(h.config.x_radar, 0);
    EXPECT_EQ(h.config.y_radar, 0);
    EXPECT_EQ(h.config.projection, 0);
    EXPECT_EQ(std::string(h.config.text132, 12), std::string(12, '\0'));
    EXPECT_EQ(h.end.origin_latitude, 0);
    EXPECT_EQ(h.end.origin_longitude, 0);
    EXPECT_EQ(h.end.parallel1, 0);
    EXPECT_EQ(h.end.parallel2, 0);
    EXPECT_EQ(h.end.equatorial_radius, 0);
    EXPECT_EQ(h.end.inverse_flattening, 0);
    EXPECT_EQ(h.config.x_size, 480);  // the rest stays
}

// Builds a region over the same ground as the source at a chosen pixel size. The count is the
// width divided by that size, kept between 3 and 3100.
TEST(ProductGeography, RegionFromAMap) {
    // 100 km each way around 45 N 10 E.
    mpj_projection p{};
    p.type = PROJ_AED;
    p.origin.lat = 45.0 * kDeg;
    p.origin.lon = 10.0 * kDeg;
    p.radius_km = 6371.0;
    mpj_region source{};
    source.centre = p.origin;
    mpj_set_extent_x(&source, 100.0);
    mpj_set_extent_y(&source, 100.0);
    source.pixels_x = 500;
    // The source must be solved before use: the loop compares its half_width_map with the result,
    // and product_region_from_map starts from those map extents.
    ASSERT_EQ(mpj_pin_region(&p, &source, 0xC2), STATUS_OK);

    struct Case {
        double km_per_pixel;
        double pixels;
    };
    // The map is 200 km wide, so 1.0 gives 200 pixels and 0.2 gives 1000, while 1000.0 gives 0.2,
    // which truncates to 0. Zero, negative and NaN sizes also end at the cap. NaN deserves its own
    // row because a plain less-than test against the minimum is false for it.
    const Case cases[] = {
        {1.0, 200},
        {0.0001, 3100},  // taken as 0.001: 200000 pixels, capped
        {0.0, 3100},
        {-5.0, 3100},
        {std::numeric_limits<double>::quiet_NaN(), 3100},
        {0.2, 1000},
        {1000.0, 3},     // 0 pixels, raised to 3
    };
    for (const Case& c : cases) {
        mpj_region out;
        // The pattern fills the output with junk, so a field the function forgets to set cannot
        // pass as a sensible value.
        std::memset(&out, 0x55, sizeof out);
        EXPECT_EQ(product_region_from_map(&p, &source, &out, c.km_per_pixel), STATUS_OK) << c.km_per_pixel;
        EXPECT_DOUBLE_EQ(out.pixels_x, c.pixels) << c.km_per_pixel;
        EXPECT_NEAR(out.pixels_y, c.pixels, 1e-6) << c.km_per_pixel;
        // Changing the resolution must leave the covered area and its centre as they were.
        EXPECT_DOUBLE_EQ(out.half_width_map, source.half_width_map);
        EXPECT_NEAR(out.centre.lat, source.centre.lat, 1e-12);
    }

    // A source without map extents, and a bad projection.
    mpj_region empty{};
    // The centre is valid here, so the failure comes from the zero extents alone.
    empty.centre = p.origin;
    mpj_region out;
    EXPECT_EQ(product_region_from_map(&p, &empty, &out, 1.0), MPJ_BAD_PIN_ARGUMENT);
    mpj_projection bad = p;
    // All else is copied from the working projection and the source is the solved one, which
    // leaves the type as the sole cause of the error.
    bad.type = 9;
    EXPECT_EQ(product_region_from_map(&bad, &source, &out, 1.0), MPJ_INVALID_PROJECTION);
}

}  // namespace
