// Geography keys of the header with the real projection functions, a
// recording report hook and captured standard error.
#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "products/product_header.h"
#include "maps/mpj_projection.h"
#include "services/angles.h"
#include "services/status.h"

using namespace zhk::nalo;

namespace {

struct Report {
    status_code status;
    std::string text;
};
// The message hook is a plain function without a context argument, so what it collects has to live
// outside the fixture. SetUp empties it for each test.
std::vector<Report> reports;

// Looks at values[0] only when the count bits in flags promise at least one value, and keeps it
// only if it is text. Otherwise the report is stored with an empty text.
int record(status_code status, report_flags flags, const message_value* values) {
    std::string t;
    if ((flags & REPORT_COUNT_MASK) > 0 && values[0].k == message_value::kind::text) t = values[0].s;
    reports.push_back({status, t});
    return 1;
}

// The hook is shared by the whole process. It is saved and restored so that tests outside this
// fixture don't report into the list here.
class GeographyTest : public ::testing::Test {
protected:
    void SetUp() override {
        reports.clear();
        saved_ = current_message_hook();
        set_message_hook(record);
    }
    void TearDown() override { set_message_hook(saved_); }
    message_hook saved_ = nullptr;
};

constexpr double D2R = 1.0 / 57.29577951308238;

// A PPI map of 400 x 300 pixels of 0.6 km centred at 60 N 25 E.
ProductHeader mapHeader(std::uint8_t projection) {
    // Fields are set by byte offset. Pixel sizes are in cm, so 60000 is 0.6 km, and the angles at
    // 440, 444 and 544 to 576 are binary angles.
    ProductHeader h;
    h.setProductType("PPI");
    h.setDimensions(400, 300, 1);
    h.setField<std::int32_t>(100, 60000);
    h.setField<std::int32_t>(104, 60000);
    h.setField<std::uint8_t>(158, projection);
    h.setField<std::int32_t>(440, static_cast<std::int32_t>(deg_to_bam32(60.0)));
    h.setField<std::int32_t>(444, static_cast<std::int32_t>(deg_to_bam32(25.0)));
    // The polar projection has its origin at the pole, the others at the map centre. The two
    // parallels set below are read back as keys by the test of projection 8.
    h.setField<std::int32_t>(572, static_cast<std::int32_t>(deg_to_bam32(projection == 2 ? 90.0 : 60.0)));
    h.setField<std::int32_t>(576, static_cast<std::int32_t>(deg_to_bam32(25.0)));
    h.setField<std::int32_t>(544, static_cast<std::int32_t>(deg_to_bam32(55.0)));
    h.setField<std::int32_t>(548, static_cast<std::int32_t>(deg_to_bam32(65.0)));
    // The earth radius is in cm and the inverse flattening in millionths: 6378137 m and
    // 298.257224.
    h.setField<std::uint32_t>(552, 637813700);
    h.setField<std::uint32_t>(556, 298257224);
    // The radar position is in 1/1000 pixel: 200000 is pixel 200 of 400 and 150000 is pixel 150 of
    // 300. It must therefore come out at the same place as the map centre.
    h.setField<std::int32_t>(124, 200000);  // radar at the image centre
    h.setField<std::int32_t>(128, 150000);
    return h;
}

// A known pair of radius and inverse flattening gives a name and no numbers. Sphere also writes
// its radius, Custom both values. An inverse flattening of 100 is not accepted and leaves a sphere
// of the given radius, while radii of 6500 km and 6200 km are not accepted and give WGS84 whatever
// the second value is.
TEST_F(GeographyTest, EarthModelNames) {
    struct Case {
        std::uint32_t radius, invflat;
        const char* name;
        double key_radius, key_invflat;  // 0: key absent
    };
    const Case cases[] = {
        {637100000, 0, "Sphere", 6371000.0, 0},
        {637813700, 298257224, "WGS84", 0, 0},
        {637813700, 298257222, "GRS80", 0, 0},
        {637739716, 299152813, "Bessel", 0, 0},
        {637838800, 297000000, "International", 0, 0},
        {635000000, 250000000, "Custom", 6350000.0, 250.0},
        {635000000, 100000000, "Sphere", 6350000.0, 0},
        {650000000, 250000000, "WGS84", 0, 0},
        {620000000, 0, "WGS84", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProductHeader h;
        // The type of c.radius decides how many bytes are written, so the case table has to keep
        // std::uint32_t for both fields.
        h.setField(552, c.radius);
        h.setField(556, c.invflat);
        PropertyTree t;
        h.writeGeography(t);
        EXPECT_EQ(t.get<std::string>("gcs.name"), c.name);
        if (c.key_radius != 0)
            EXPECT_DOUBLE_EQ(t.get<double>("gcs.radius"), c.key_radius);
        else
            EXPECT_FALSE(t.get_child_optional("gcs.radius"));
        if (c.key_invflat != 0)
            EXPECT_DOUBLE_EQ(t.get<double>("gcs.invflat"), c.key_invflat);
        else
            EXPECT_FALSE(t.get_child_optional("gcs.invflat"));
        EXPECT_FALSE(t.get_child_optional("projection"));  // type NONE: no map keys
    }
}

// For Custom, radius and inverse flattening fall back to WGS84 separately: a radius of 7000 km is
// replaced while its 250 is kept, and an inverse flattening of 100 is replaced while its radius is
// kept. Named models ignore the radius key, as the Sphere case shows. A name that isn't known, or
// no name, gives WGS84.
TEST_F(GeographyTest, EarthModelReading) {
    struct Case {
        const char* name;  // null: no key
        const char* radius;
        const char* invflat;
        std::uint32_t stored_radius, stored_invflat;
    };
    const Case cases[] = {
        {"Custom", "6350000.5", "250", 635000050, 250000000},
        {"Custom", "7000000.0", "250", 637813700, 250000000},
        {"Custom", "6350000", "100", 635000000, 298257224},
        {"Custom", nullptr, nullptr, 637813700, 298257224},
        {"Sphere", "6350000", nullptr, 637100000, 0},
        {"Bessel", nullptr, nullptr, 637739716, 299152813},
        {"GRS80", nullptr, nullptr, 637813700, 298257222},
        {"International", nullptr, nullptr, 637838800, 297000000},
        {"WGS84", nullptr, nullptr, 637813700, 298257224},
        {"Mars", nullptr, nullptr, 637813700, 298257224},
        {nullptr, nullptr, nullptr, 637813700, 298257224},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(none)");
        PropertyTree t;
        if (c.name) t.put("gcs.name", c.name);
        if (c.radius) t.put("gcs.radius", c.radius);
        if (c.invflat) t.put("gcs.invflat", c.invflat);
        ProductHeader h;
        h.readGeography(t);
        EXPECT_EQ(h.field<std::uint32_t>(552), c.stored_radius);
        EXPECT_EQ(h.field<std::uint32_t>(556), c.stored_invflat);
    }
}

// Each projection is written to a tree, read into a new header and written again. Numbers 3 and 7
// share one name and differ in the scale factor, 0.9996 against 1.0.
TEST_F(GeographyTest, ProjectionKeysBothWays) {
    struct Case {
        std::uint8_t number;
        const char* name;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {0, "Azimuthal_Equidistant", {"latitude_of_center", "longitude_of_center"}},
        {1, "Mercator_1SP", {"central_meridian", "latitude_of_origin"}},
        {2, "Polar_Stereographic", {"central_meridian", "latitude_of_origin"}},
        {3, "Transverse_Mercator", {"central_meridian", "latitude_of_origin", "scale_factor"}},
        {5, "Equidistant_Cylindrical", {"central_meridian", "latitude_of_origin"}},
        {6, "Gnomonic", {"central_meridian", "latitude_of_origin"}},
        {7, "Transverse_Mercator", {"central_meridian", "latitude_of_origin", "scale_factor"}},
        {8, "Lambert_Conformal_Conic_2SP",
         {"central_meridian", "latitude_of_origin", "standard_parallel1", "standard_parallel2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.number));
        ProductHeader h = mapHeader(c.number);
        PropertyTree t;
        h.writeGeography(t);
        ASSERT_TRUE(reports.empty()) << std::hex << reports[0].status;
        EXPECT_EQ(t.get<std::string>("projection.name"), c.name);
        // Compared as a list, so the order in which the keys are written counts too. The tree
        // keeps its children in the order they were added.
        std::vector<std::string> keys;
        for (const auto& kv : t.get_child("projection"))
            if (kv.first != "name") keys.push_back(kv.first);
        EXPECT_EQ(keys, c.keys);
        if (c.number == 3) {
            EXPECT_DOUBLE_EQ(t.get<double>("projection.scale_factor"), 0.9996);
        }
        if (c.number == 7) {
            EXPECT_DOUBLE_EQ(t.get<double>("projection.scale_factor"), 1.0);
        }
        if (c.number == 8) {
            EXPECT_NEAR(t.get<double>("projection.standard_parallel1"), 55.0, 1e-6);
            EXPECT_NEAR(t.get<double>("projection.standard_parallel2"), 65.0, 1e-6);
        }
        EXPECT_NEAR(t.get<double>("bbox.centlat"), 60.0, 1e-6);
        EXPECT_NEAR(t.get<double>("bbox.centlon"), 25.0, 1e-6);
        // The source header gives the radar only as a pixel position, so these angles come out of
        // the projection. The limit is wider than for the centre, which is stored as an angle.
        EXPECT_NEAR(t.get<double>("radar.latitude"), 60.0, 1e-3);
        EXPECT_NEAR(t.get<double>("radar.longitude"), 25.0, 1e-3);

        // Read back into a fresh header: same projection, origin and box.
        ProductHeader back;
        back.setProductType("PPI");
        back.setDimensions(400, 300, 1);
        back.readGeography(t);
        ASSERT_TRUE(reports.empty()) << std::hex << reports[0].status;
        EXPECT_EQ(back.field<std::uint8_t>(158), c.number == 3 ? 3 : c.number);
        // The latitude of origin is left out of the comparison for the two Transverse Mercator
        // numbers. The polar case expects the 90 degrees set by mapHeader.
        if (c.number != 3 && c.number != 7 && c.number != 4) {
            EXPECT_NEAR(bam32_to_deg_signed(back.field<std::uint32_t>(572)), c.number == 2 ? 90.0 : 60.0, 1e-6);
        }
        EXPECT_NEAR(bam32_to_deg_signed(back.field<std::uint32_t>(576)), 25.0, 1e-6);
        EXPECT_NEAR(bam32_to_deg_signed(back.field<std::uint32_t>(440)), 60.0, 1e-6);
        EXPECT_NEAR(bam32_to_deg_signed(back.field<std::uint32_t>(444)), 25.0, 1e-6);
        // Writing the header that was read back and comparing the boxes catches errors that single
        // fields would hide, such as a pixel size that doesn't fit the corners.
        PropertyTree again;
        back.writeGeography(again);
        for (const char* k : {"bbox.resx", "bbox.resy", "bbox.minlat", "bbox.minlon", "bbox.maxlat", "bbox.maxlon"})
            EXPECT_NEAR(again.get<double>(k), t.get<double>(k), 1e-3) << k;
        EXPECT_NEAR(again.get<double>("radar.latitude"), 60.0, 1e-3);
    }
}

// Going back from the shared name, 0.9996 selects number 3. Another factor, or none at all,
// selects 7.
TEST_F(GeographyTest, TransverseMercatorScaleSelectsTheNumber) {
    ProductHeader h = mapHeader(3);
    PropertyTree t;
    h.writeGeography(t);
    for (auto [scale, number] : {std::pair<const char*, int>{"0.9996", 3}, {"0.9999", 7}, {nullptr, 7}}) {
        // Each round changes its own copy, since erasing the key in t would spoil later rounds.
        PropertyTree u = t;
        if (scale)
            u.put("projection.scale_factor", scale);
        else
            u.get_child("projection").erase("scale_factor");
        ProductHeader back;
        back.setProductType("PPI");
        back.readGeography(u);
        EXPECT_EQ(back.field<std::uint8_t>(158), number) << (scale ? scale : "none");
    }
}

// With 400 by 300 pixels, a mix-up of the two directions shows: 600 m across counted over the
// wrong number of pixels would give 800 or 450 m.
TEST_F(GeographyTest, NonSquareGridsReadBackToTheSameRegion) {
    ProductHeader h = mapHeader(0);
    PropertyTree t;
    h.writeGeography(t);
    // The tree holds metres and the header centimetres, so 600 here belongs to 60000 in the field.
    EXPECT_NEAR(t.get<double>("bbox.resx"), 600.0, 0.5);
    EXPECT_NEAR(t.get<double>("bbox.resy"), 600.0, 0.5);  // by the pixels down
    EXPECT_FALSE(t.get_child_optional("bbox.maxxpix"));
    EXPECT_FALSE(t.get_child_optional("bbox.maxypix"));
    // Pinned by the first corner only, the region keeps its size.
    for (const char* k : {"bbox.centlat", "bbox.centlon", "bbox.maxlat", "bbox.maxlon"}) {
        std::string path(k);
        // Drops the 5 characters of "bbox." because the key is erased from the bbox child itself.
        // What remains of the position is minlat and minlon.
        t.get_child("bbox").erase(path.substr(5));
    }
    ProductHeader back;
    back.setProductType("PPI");
    back.setDimensions(400, 300, 1);
    back.readGeography(t);
    ASSERT_TRUE(reports.empty());
    // The limit of 60 cm is a thousandth of the pixel size, so the region is found again from one
    // corner, the pixel sizes and the dimensions.
    EXPECT_NEAR(back.field<std::int32_t>(100), 60000, 60);
    EXPECT_NEAR(back.field<std::int32_t>(104), 60000, 60);
    EXPECT_NEAR(bam32_to_deg_signed(back.field<std::uint32_t>(440)), 60.0, 1e-3);
    EXPECT_NEAR(bam32_to_deg_signed(back.field<std::uint32_t>(444)), 25.0, 1e-3);
}

// The choices are tried in the order centre, both corners, first corner. Each needs its latitude
// and longitude together, so dropping centlat alone disables the centre. In the last case maxlat
// and maxlon are still there, but the second corner by itself does not fix the box.
TEST_F(GeographyTest, PinningChoicesAndTheirLines) {
    ProductHeader h = mapHeader(0);
    PropertyTree full;
    h.writeGeography(full);
    struct Case {
        const char* what;
        std::vector<std::string> drop;
        const char* err;
    };
    const Case cases[] = {
        {"centre", {}, ""},
        {"corners", {"centlat"}, ""},
        {"first corner", {"centlon", "maxlat"}, ""},
        {"nothing", {"centlat", "minlon"}, "Bounding box not specified well enough!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so the reports of the previous case have to be
        // removed here.
        reports.clear();
        PropertyTree t = full;
        for (const std::string& k : c.drop) t.get_child("bbox").erase(k);
        ProductHeader back;
        back.setProductType("PPI");
        back.setDimensions(400, 300, 1);
        ::testing::internal::CaptureStderr();
        back.readGeography(t);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        if (*c.err == '\0') {
            EXPECT_TRUE(reports.empty());
            // Whichever choice was used, the header ends up with the same centre. The corner cases
            // have to calculate it, hence the wider limit than for a stored centre.
            EXPECT_NEAR(bam32_to_deg_signed(back.field<std::uint32_t>(440)), 60.0, 1e-3);
        } else {
            // No pinning: the radar position cannot be placed, reported.
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].text, "phdr_from_radpos");
        }
    }
}

// The release text in the header decides what happens to projection number 9. With 5.4 the map
// functions still work, so the radar gets a position and only the projection keys are missing.
TEST_F(GeographyTest, UnknownProjectionAndFailedProjection) {
    ProductHeader h = mapHeader(9);
    std::memcpy(h.data() + 348, "5.4", 3);  // old release: azimuthal at the centre
    PropertyTree t;
    ::testing::internal::CaptureStderr();
    h.writeGeography(t);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unknown projection code 9 !\n");
    EXPECT_FALSE(t.get_child_optional("projection"));
    EXPECT_TRUE(t.get_child_optional("radar.latitude"));

    ProductHeader bad = mapHeader(9);  // release 9.0: projection 9 is refused
    PropertyTree u;
    bad.writeGeography(u);
    // The failure is reported once through the hook instead of being thrown. What depends on the
    // projection, the box and the radar position, is then left out, while the altitude is still
    // written.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, MPJ_INVALID_PROJECTION);
    EXPECT_FALSE(u.get_child_optional("bbox"));
    EXPECT_FALSE(u.get_child_optional("radar.latitude"));
    EXPECT_TRUE(u.get_child_optional("radar.altitude"));
}

// The altitude key is the sum of the ground height at 448 and the tower height at 450. The tower
// is subtracted before rounding: 110.4 - 20.6 = 89.8 gives 90, where rounded inputs would give 89.
// Without a usable tower height 10 is taken. Results outside 16 bits stop at the limits. Without a
// usable altitude neither field changes, even if a tower height is given.
TEST_F(GeographyTest, AltitudeRules) {
    struct Case {
        const char* altitude;
        const char* tower;
        std::int16_t ground, height;
    };
    const Case cases[] = {
        {"110.4", nullptr, 100, 10},
        {"110.4", "20.6", 90, 21},
        {"40000", "5", 32767, 5},
        {"-40000", nullptr, -32768, 10},
        {"100", "1e9", -32768, 32767},
        {"nan", nullptr, 7, 8},
        {"100", "inf", 90, 10},  // no number: the tower height is absent
        {nullptr, "5", 7, 8},
        {"high", nullptr, 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.altitude ? c.altitude : "-") + "/" + (c.tower ? c.tower : "-"));
        ProductHeader h;
        // 7 and 8 are marks: finding them afterwards proves that the field was not written, which
        // a zero could not.
        h.setField<std::int16_t>(448, 7);
        h.setField<std::int16_t>(450, 8);
        PropertyTree t;
        if (c.altitude) t.put("radar.altitude", c.altitude);
        if (c.tower) t.put("radar.tower_height", c.tower);
        h.readGeography(t);
        EXPECT_EQ(h.field<std::int16_t>(448), c.ground);
        EXPECT_EQ(h.field<std::int16_t>(450), c.height);
    }
    ProductHeader h = mapHeader(0);
    h.setField<std::int16_t>(448, 100);
    h.setField<std::int16_t>(450, 12);
    PropertyTree t;
    h.writeGeography(t);
    // The way back adds the two fields: 100 + 12 = 112.
    EXPECT_EQ(t.get<int>("radar.altitude"), 112);
    EXPECT_EQ(t.get<int>("radar.tower_height"), 12);
}

// Projection 8 is used because it needs standard_parallel2, one of the keys taken away below.
TEST_F(GeographyTest, MissingRequiredKeyRaisesThePathError) {
    ProductHeader h = mapHeader(8);
    PropertyTree full;
    h.writeGeography(full);
    // Bessel differs from the WGS84 fallback and from the zeros of a new header, so its radius in
    // the field proves that the earth model was stored before the exception.
    full.put("gcs.name", "Bessel");
    for (const char* key : {"data.x_size", "data.y_size", "bbox.resx", "bbox.resy", "projection.standard_parallel2",
                            "projection.central_meridian"}) {
        SCOPED_TRACE(key);
        PropertyTree t = full;
        const std::string k(key);
        // Splits the name at the dot: the part before it selects the child tree, the part after it
        // is erased there. The other keys stay, so the exception comes from this one.
        t.get_child(k.substr(0, k.find('.'))).erase(k.substr(k.find('.') + 1));
        ProductHeader back;
        back.setProductType("PPI");
        EXPECT_THROW(back.readGeography(t), boost::property_tree::ptree_bad_path);
        EXPECT_EQ(back.field<std::uint32_t>(552), 637739716u);  // the earth model was written first
        EXPECT_EQ(back.field<std::uint8_t>(158), 0);             // the projection was not

        // And on out of the mapping, which stops there.
        t.put("category", "Scalar");
        t.put("product_type", "PPI");
        // An altitude of 500 would store 490 with the default tower height. The 0 checked below
        // shows that the exception left the mapping before the altitude was handled.
        t.put("radar.altitude", "500");
        ProductHeader mapped;
        EXPECT_THROW(propertiesToHeader(mapped, t), boost::property_tree::ptree_bad_path);
        EXPECT_EQ(mapped.field<std::int16_t>(448), 0);
    }
    // A key that is present but not a number raises ptree_bad_data, which lets a caller tell it
    // from a missing key.
    PropertyTree bad = full;
    bad.put("bbox.resx", "wide");
    ProductHeader back;
    EXPECT_THROW(back.readGeography(bad), boost::property_tree::ptree_bad_data);
}

}  // namespace
