// Overlay files: every keyword and its errors, the limits with generated
// files, the coordinate modes, screen positions, lines and the pen, and the
// record and storage-block layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "maps/maps_messages.h"
#include "maps/overlays.h"
#include "services/shmem.h"
#include "tests/maps/overlay_fixture.h"
#include "tests/support/ipc_fixture.h"

namespace {

// Factor from degrees to radians. Expected angles are written as 50 * DEG, so the file's whole
// degrees stay readable beside the radians that the records hold.
constexpr double DEG = GEO_PI / 180;

// What one load gave, held apart from the loader's storage: the block is a plain byte copy, and
// the offsets in the record count bytes from its start. The accessors therefore still work after
// the storage has been freed.
struct loaded {
    status_code status = 0;
    overlay_record record{};
    std::vector<unsigned char> block;
    int line = 0;
    overlay_tables tables{};

    // The offset is in bytes, the count in elements of T. Two points at offset 160 read bytes 160
    // to 223, as a point takes 32. The bytes go through memcpy because a byte vector promises no
    // alignment for T. An empty part skips the copy, since the block may be empty as well.
    template <class T>
    std::vector<T> part(const overlay_part& p) const {
        std::vector<T> out(p.count);
        if (p.count) std::memcpy(out.data(), block.data() + p.offset, p.count * sizeof(T));
        return out;
    }
    std::vector<overlay_text> texts() const { return part<overlay_text>(record.texts); }
    std::vector<overlay_point> points() const { return part<overlay_point>(record.points); }
    std::vector<overlay_point> fills() const { return part<overlay_point>(record.fill_points); }
    std::vector<overlay_underlay> underlays() const { return part<overlay_underlay>(record.underlays); }
    // The count leaves out the NUL that ends each stored comment, so the string is built from
    // pointer and length. The layout test checks that NUL separately.
    std::string comment(int i) const {
        const overlay_part& p = record.comments[i];
        return std::string(reinterpret_cast<const char*>(block.data() + p.offset), p.count);
    }
};

class OverlayLoad : public MapsTest {
protected:
    // Each call overwrites the same t.ovr, so a test may load many texts in turn. The tables go
    // both ways through the loader: a caller's icons or layers are copied in first, its own tables
    // stay unchanged, and the filled ones come back in the result.
    loaded load(const std::string& text, const overlay_tables* tables = nullptr) {
        dirs.write_overlay("t.ovr", text);
        loaded l;
        if (tables) l.tables = *tables;
        void* storage = nullptr;
        std::uint32_t size = 0;
        l.status = iloadoverlay("t", &l.tables, &l.record, &storage, &size, &l.line);
        // The test is on the pointer, not the status, because a load that fails partway still
        // hands out storage. The bytes must be copied before mvl_free, and without that call each
        // load would leave its block allocated.
        if (storage) {
            l.block.assign(static_cast<unsigned char*>(storage), static_cast<unsigned char*>(storage) + size);
            EXPECT_EQ(mvl_free(storage), STATUS_OK);
        }
        return l;
    }
};

TEST_F(OverlayLoad, WordErrorsStopAtTheirLine) {
    const struct {
        const char* text;
        status_code status;
        int line;
    } cases[] = {
        {"PROJECTION XYZ\n", MAPS_BAD_OVERLAY, 1},
        {"PROJECTION\n", MAPS_BAD_OVERLAY, 1},
        {"; c\nSCALE x\n", MAPS_BAD_OVERLAY, 2},
        {"RADAR 1\n", MAPS_BAD_OVERLAY, 1},
        {"REFERENCE a b\n", MAPS_BAD_OVERLAY, 1},
        {"DRAW_CENTER 1\n", MAPS_BAD_OVERLAY, 1},
        {"FILL_CENTER 1 north\n", MAPS_BAD_OVERLAY, 1},
        {"MIDDLE\n", MAPS_BAD_OVERLAY, 1},
        {"10 20\n10 x\n30 40\n", MAPS_BAD_OVERLAY, 2},
        {"POINT 1,5 2\n", MAPS_BAD_OVERLAY, 1},  // the "C" form only
        {"nan 5\n", MAPS_BAD_OVERLAY, 1},
        {"POINT inf 5\n", MAPS_BAD_OVERLAY, 1},
        {"LAYER\n", MAPS_BAD_OVERLAY, 1},
        {"LAYER_COLOR coast\n", MAPS_BAD_OVERLAY, 1},
        {"FILL 1\n", MAPS_BAD_OVERLAY, 1},
        {"FILL_COLOR\n", MAPS_BAD_OVERLAY, 1},
        {"FILL_FLAGS BIG\n", MAPS_BAD_OVERLAY, 1},
        {"FILL_FLAGS\n", MAPS_BAD_OVERLAY, 1},
        {"FILL_RANGE far\n", MAPS_BAD_OVERLAY, 1},
        {"TEXT 1 2\n", MAPS_BAD_OVERLAY, 1},
        {"TEXT 1 x hello\n", MAPS_BAD_OVERLAY, 1},
        {"ICON 1 2\n", MAPS_BAD_OVERLAY, 1},
        {"ICON_TEXT hello\n", MAPS_BAD_OVERLAY, 1},
        {"SIZE big\n", MAPS_BAD_OVERLAY, 1},
        {"UNDERLAY_PROJECTION BOGUS\n", MAPS_BAD_OVERLAY, 1},
        {"UNDERLAY_CENTER 1\n", MAPS_BAD_OVERLAY, 1},
        {"UNDERLAY_PROJECTION\n", MAPS_BAD_OVERLAY, 1},
        {"UNDERLAY_PROJECTION aed\n", MAPS_BAD_OVERLAY, 1},
        {"UNDERLAY_REFERENCE 1\n", MAPS_BAD_OVERLAY, 1},
        {"UNDERLAY_STDPAR\n", MAPS_BAD_OVERLAY, 1},
        {"UNDERLAY_ELLIPSOID r f\n", MAPS_BAD_OVERLAY, 1},
        {"UNDERLAY_SCALE 1\n", MAPS_BAD_OVERLAY, 1},
        {"ICON_TEXT\n", MAPS_BAD_OVERLAY, 1},
        {"SIZE\n", MAPS_BAD_OVERLAY, 1},
        {"SIZE -3\n", MAPS_BAD_OVERLAY, 1},
        {"UNDERLAY_FILE\n", MAPS_BAD_OVERLAY, 1},
        {"10 20\nEND\nPROJECTION XYZ\n", STATUS_OK, 2},
        {"site whatever\nsection TEXT\nheader\n", STATUS_OK, 3},
    };
    for (const auto& c : cases) {
        // Names the failing text in the output, since the loop gives every case the same source
        // line.
        SCOPED_TRACE(c.text);
        const loaded l = load(c.text);
        EXPECT_EQ(l.status, c.status) << std::hex << l.status;
        EXPECT_EQ(l.line, c.line);
    }
    // A failing line still hands out what was read before it.
    const loaded l = load("10 20\n30 40\nSCALE x\n50 60\n");
    EXPECT_EQ(l.status, MAPS_BAD_OVERLAY);
    // The two pairs before the bad SCALE are kept and the pair after it is not read. A loader that
    // skipped the bad line and carried on would give 3.
    EXPECT_EQ(l.record.points.count, 2u);
}

TEST_F(OverlayLoad, NumericStateOfBadNumbers) {
    loaded l = load("FILL_RANGE 12.5\n");
    // 12.5 has an exact binary form, so the float can be compared without a tolerance.
    EXPECT_EQ(l.record.fill_range, 12.5f);
    // RANGE writes the same field as FILL_RANGE. A number that does not parse leaves 0 there, not
    // the earlier 12.5.
    l = load("FILL_RANGE 12.5\nRANGE x\n");
    EXPECT_EQ(l.record.fill_range, 0.0f);
    // A bad SCALE leaves 0: every later projected point is the reference.
    l = load("REFERENCE 50 10\nSCALE x\n");
    EXPECT_EQ(l.status, MAPS_BAD_OVERLAY);
}

// A projected pair becomes (value - RADAR origin) * SCALE in km, then a range and bearing from the
// reference. With origin 5 5 and scale 2, the pair 15 5 gives (15 - 5) * 2 = 20 km east and 0
// north.
TEST_F(OverlayLoad, ProjectedAndDegreeCoordinates) {
    // Projected: 20 km east of the reference after scale and origin.
    loaded l = load("REFERENCE 50 10\nSCALE 2\nRADAR 5 5\n15 5\n5 5\n");
    ASSERT_EQ(l.status, STATUS_OK);
    // The file has no PROJECTION line, so mode 1 is also what a load starts with.
    EXPECT_EQ(l.record.coordinate_mode, 1u);
    EXPECT_DOUBLE_EQ(l.record.reference_lat, 50 * DEG);
    EXPECT_DOUBLE_EQ(l.record.reference_lon, 10 * DEG);
    auto pts = l.points();
    ASSERT_EQ(pts.size(), 2u);
    geo_point expected{};
    const geo_point ref{50 * DEG, 10 * DEG, 0, 0};
    // The bearing GEO_HALF_PI is due east. The library works out the expected point, so this
    // checks the loader's origin, scale and axis order rather than the great-circle formula
    // itself.
    gc_destination_rb(&ref, &expected, 20, GEO_HALF_PI);
    EXPECT_DOUBLE_EQ(pts[0].lat, expected.lat);
    EXPECT_DOUBLE_EQ(pts[0].lon, expected.lon);
    EXPECT_DOUBLE_EQ(pts[1].lat, 50 * DEG);  // range 0: the reference itself
    EXPECT_DOUBLE_EQ(pts[1].lon, 10 * DEG);

    // Degrees: latitude is the second number.
    l = load("PROJECTION LATLON\nPOINT 10 50\nPROJECTION AED\n0 0\n");
    ASSERT_EQ(l.status, STATUS_OK);
    pts = l.points();
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_DOUBLE_EQ(pts[0].lat, 50 * DEG);
    EXPECT_DOUBLE_EQ(pts[0].lon, 10 * DEG);
    EXPECT_EQ(l.record.coordinate_mode, 1u);
}

// Centres, the underlay origin and its parallels are written in radians and
// stored as they are; only REFERENCE and UNDERLAY_CENTER are degrees. Values
// below 2 would pass as tiny degrees, so a stray conversion shows.
TEST_F(OverlayLoad, AnglesKeepTheUnitTheyAreWrittenIn) {
    // UNDERLAY_FILE adds the underlay with the settings read so far, so it has to come last. The
    // words of UNDERLAY_STDPAR are stored crosswise: 0.69 goes to std_parallel2 and 0.87 to
    // std_parallel1. A stray conversion would turn 0.87 into about 0.015.
    const loaded l = load(
        "REFERENCE 50 10\nDRAW_CENTER 0.87 0.17\nFILL_CENTER 0.7 0.09\n"
        "UNDERLAY_CENTER 52 13\nUNDERLAY_PROJECTION LAMBERT\nUNDERLAY_REFERENCE 0.78 0.087\n"
        "UNDERLAY_STDPAR 0.69 0.87\nUNDERLAY_FILE a.gif\n");
    ASSERT_EQ(l.status, STATUS_OK);
    // An ASSERT, because the next line indexes element 0 and would read past an empty vector.
    ASSERT_EQ(l.underlays().size(), 1u);
    const overlay_underlay u = l.underlays()[0];
    const struct {
        const char* field;
        double stored, expected;
    } cases[] = {
        {"reference latitude", l.record.reference_lat, 50 * DEG},
        {"reference longitude", l.record.reference_lon, 10 * DEG},
        {"drawing centre latitude", l.record.draw_centre_lat, 0.87},
        {"drawing centre longitude", l.record.draw_centre_lon, 0.17},
        {"fill centre latitude", l.record.fill_centre_lat, 0.7},
        {"fill centre longitude", l.record.fill_centre_lon, 0.09},
        {"underlay centre latitude", u.centre_lat, 52 * DEG},
        {"underlay centre longitude", u.centre_lon, 13 * DEG},
        {"underlay origin latitude", u.projection.origin.lat, 0.78},
        {"underlay origin longitude", u.projection.origin.lon, 0.087},
        {"first standard parallel (second word)", u.projection.std_parallel1, 0.87},
        {"second standard parallel (first word)", u.projection.std_parallel2, 0.69},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.stored, c.expected) << c.field;

    // MIDDLE sets both centres, unconverted.
    const loaded m = load("MIDDLE 0.9 0.2\n");
    ASSERT_EQ(m.status, STATUS_OK);
    EXPECT_DOUBLE_EQ(m.record.fill_centre_lat, 0.9);
    EXPECT_DOUBLE_EQ(m.record.fill_centre_lon, 0.2);
    EXPECT_DOUBLE_EQ(m.record.draw_centre_lat, 0.9);
    EXPECT_DOUBLE_EQ(m.record.draw_centre_lon, 0.2);
}

// Flag 1 marks a point that starts a new line, 0 one joined to the point before. An empty line,
// GAP, a change of LAYER and "*" each lift the pen, so the points at 5 5, 6 6 and 7 7 all start
// lines of their own.
TEST_F(OverlayLoad, LinesAndThePen) {
    // Bare pairs with an empty line between two groups: two lines.
    const loaded l = load("PROJECTION LATLON\n1 1\n2 2\n\n3 3\n4 4\nGAP\n5 5\nLAYER rivers\n6 6\n*\n7 7\n");
    ASSERT_EQ(l.status, STATUS_OK);
    const auto pts = l.points();
    ASSERT_EQ(pts.size(), 7u);
    const int starts[] = {1, 0, 1, 0, 1, 1, 1};
    for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i].flags, starts[i]) << i;
    EXPECT_EQ(pts[0].layer, 0);  // "Default" took the first slot
    EXPECT_EQ(pts[5].layer, 1);
    EXPECT_STREQ(l.tables.layers[0].name, "Default");
    EXPECT_STREQ(l.tables.layers[1].name, "rivers");
    EXPECT_EQ(pts[0].colour, 0);
}

TEST_F(OverlayLoad, LayersColoursAndTheLayerLimit) {
    std::string text = "LAYER_COLOR coast overlay3\nLAYER_COLOR rivers overlay2\nLAYER_COLOR roads plain\n";
    // Every round adds one layer and one point, so pts[i].layer is the slot that layer i was
    // given. No point comes before the first LAYER, so "Default" takes no slot here and the count
    // of 3 + 29 holds.
    for (int i = 0; i < 31; ++i) text += "LAYER layer" + std::to_string(i) + "\nPROJECTION LATLON\n1 1\n";
    // Has to exist before the load, as the reports are raised while the file is being read.
    nalo_test::ReportCapture reports;
    const loaded l = load(text);
    // A full layer table is reported but does not fail the load, unlike the limits on points,
    // texts, fill points and underlays.
    ASSERT_EQ(l.status, STATUS_OK);
    EXPECT_EQ(l.tables.layers[0].colour_kind, 2);
    EXPECT_EQ(l.tables.layers[1].colour_kind, 1);
    EXPECT_EQ(l.tables.layers[2].colour_kind, 0);
    // Three plus 29 fill the table; the 33rd and 34th go to slot 0.
    EXPECT_EQ(reports.of(MAPS_TOO_MANY_LAYERS).size(), 2u);
    const auto pts = l.points();
    ASSERT_EQ(pts.size(), 31u);
    EXPECT_EQ(pts[28].layer, 31);
    EXPECT_EQ(pts[29].layer, 0);
    EXPECT_EQ(pts[30].layer, 0);

    // Names compare over 19 characters.
    overlay_tables t{};
    int a = -1, b = -1, c = -1;
    // The first two names share their first 19 characters, a to s, and so get one slot. The third
    // stops at r, 18 characters, and is a different name: a shorter name does not match as a
    // prefix.
    OverlayLayerSlot("abcdefghijklmnopqrsXX", &t, &a);
    OverlayLayerSlot("abcdefghijklmnopqrsYY", &t, &b);
    OverlayLayerSlot("abcdefghijklmnopqr", &t, &c);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(std::strlen(t.layers[0].name), 19u);
}

TEST_F(OverlayLoad, FillPoints) {
    // Colour and flags stay in force for the FILL lines after them and leave earlier ones alone.
    // The first fill keeps the starting colour 15; FILL_COLOR 3 and COLOR underlay3 both give 16,
    // and FILL_COLOR 7 gives 15 again.
    const loaded l = load(
        "PROJECTION LATLON\nFILL 1 2\nFILL_COLOR 3\nFILL_FLAGS SMALL\nLAYER lakes\nFILL 3 4\n"
        "COLOR underlay3\nFILL_FLAGS NO_SMALL\nFILL 5 6\nFILL_COLOR 7\nFILL 7 8\n");
    ASSERT_EQ(l.status, STATUS_OK);
    const auto f = l.fills();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].layer, 255);  // no layer yet
    EXPECT_EQ(f[0].colour, 15);
    EXPECT_EQ(f[0].flags, 0);
    // "lakes" gets slot 0, so the fill before it took no slot. Fill points differ in this from
    // bare points, which bring in "Default".
    EXPECT_EQ(f[1].layer, 0);
    EXPECT_EQ(f[1].colour, 16);
    EXPECT_EQ(f[1].flags, OVERLAY_FILL_SMALL);
    EXPECT_EQ(f[2].colour, 16);
    EXPECT_EQ(f[2].flags, 0);
    EXPECT_EQ(f[3].colour, 15);
    EXPECT_DOUBLE_EQ(f[3].lat, 8 * DEG);
    // Fill points are counted apart from line points, so a file of FILL lines alone has none of
    // the latter.
    EXPECT_EQ(l.record.points.count, 0u);
}

TEST_F(OverlayLoad, TextsScreenPositionsAndIcons) {
    // Icons are found by file name in the tables passed in. airport.gif stands in slots 3 and 5 to
    // show that the first match wins.
    overlay_tables tables{};
    std::strcpy(tables.icons[0].file, "church.gif");
    std::strcpy(tables.icons[3].file, "airport.gif");
    std::strcpy(tables.icons[5].file, "airport.gif");
    const loaded l = load(
        "PROJECTION LATLON\n"
        "SCN_LEFT\nTEXT 2500 7500 \"Top left\"\n"
        "RIGHT\nSIZE 12\nHIGHLIGHT\nTEXT 10 50 \"tab\\there\" second\n"
        "NORMAL\nCENTER\nTEXT 10 50 " + std::string(60, 'x') + "\n"
        "LAYER air\nICON 11 51 airport.gif\nICON_TEXT \"Main\" \"Field\"\n"
        "LAYER labels\nSIZE 9\nICON_TEXT Copy\n",
        &tables);
    ASSERT_EQ(l.status, STATUS_OK) << std::hex << l.status;
    const auto t = l.texts();
    ASSERT_EQ(t.size(), 5u);
    // Screen positions are ten-thousandths with x first: 2500 7500 gives lon 0.25 and lat 0.75,
    // even under PROJECTION LATLON. The low flag bits hold the alignment: 1 left, 2 centre, 3
    // right.
    EXPECT_EQ(t[0].lat, 0.75);
    EXPECT_EQ(t[0].lon, 0.25);
    EXPECT_EQ(t[0].flags, 1 | OVERLAY_TEXT_SCREEN);
    EXPECT_STREQ(t[0].text1, "Top left");
    EXPECT_EQ(t[0].size, 7);
    // The file holds a backslash and a t inside the quotes, which the loader turns into a real
    // tab.
    EXPECT_STREQ(t[1].text1, "tab\there");
    EXPECT_STREQ(t[1].text2, "second");
    // RIGHT also ends the screen mode that SCN_LEFT began: the flag is gone and this text's
    // position is in degrees again.
    EXPECT_EQ(t[1].flags, 3 | OVERLAY_TEXT_HIGHLIGHT);
    EXPECT_EQ(t[1].size, 12);
    EXPECT_DOUBLE_EQ(t[1].lat, 50 * DEG);
    EXPECT_EQ(std::string(t[2].text1), std::string(39, 'x'));  // kept within its field
    EXPECT_EQ(t[2].text1[39], '\0');
    // The icon, its texts replaced on its own layer.
    EXPECT_EQ(t[3].icon, 3);
    EXPECT_EQ(t[3].flags, 2 | OVERLAY_TEXT_ICON);
    EXPECT_STREQ(t[3].text1, "Main");
    EXPECT_STREQ(t[3].text2, "Field");
    // The texts before LAYER air already hold slot 0, so air is 1 and labels is 2.
    EXPECT_EQ(t[3].layer, 1);
    // On another layer, a copy.
    EXPECT_EQ(t[4].icon, 3);
    EXPECT_EQ(t[4].layer, 2);
    EXPECT_EQ(t[4].flags, 2 | OVERLAY_TEXT_ICON | OVERLAY_TEXT_ICON_COPY);
    EXPECT_STREQ(t[4].text1, "Copy");
    // The copy takes its texts from its own ICON_TEXT line alone; "Field" from the icon it copies
    // does not carry over.
    EXPECT_STREQ(t[4].text2, "");

    nalo_test::ReportCapture reports;
    const loaded bad = load("ICON 1 2 missing.gif\n", &tables);
    EXPECT_EQ(bad.status, MAPS_BAD_OVERLAY);
    ASSERT_EQ(reports.of_number(MAPS_BAD_ICON_FILE).size(), 1u);
    EXPECT_EQ(reports.of_number(MAPS_BAD_ICON_FILE)[0].texts.at(0), "missing.gif");
}

// The second underlay repeats the reference line of the first after a change to EDC, to show that
// the projection type decides how the reference is stored.
TEST_F(OverlayLoad, Underlays) {
    const loaded l = load(
        "UNDERLAY_CENTER 50 10\nUNDERLAY_PROJECTION LAMBERT\nUNDERLAY_REFERENCE 0.78 0.09\n"
        "UNDERLAY_STDPAR 0.7 0.87\nUNDERLAY_ELLIPSOID 6378.137 298.257\nUNDERLAY_SCALE 2 3\n"
        "LAYER pics\nUNDERLAY_FILE " + std::string(30, 'p') + "\n"
        "UNDERLAY_PROJECTION EDC\nUNDERLAY_REFERENCE 0.78 0.09\nUNDERLAY_FILE b.gif\n");
    ASSERT_EQ(l.status, STATUS_OK);
    const auto u = l.underlays();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_DOUBLE_EQ(u[0].centre_lat, 50 * DEG);
    EXPECT_DOUBLE_EQ(u[0].centre_lon, 10 * DEG);
    EXPECT_EQ(u[0].projection.type, PROJ_LAMBERT);
    EXPECT_DOUBLE_EQ(u[0].projection.origin.lat, 0.78);
    EXPECT_DOUBLE_EQ(u[0].projection.std_parallel1, 0.87);
    EXPECT_DOUBLE_EQ(u[0].projection.std_parallel2, 0.7);
    EXPECT_EQ(u[0].projection.radius_km, 6378.137);
    EXPECT_EQ(u[0].projection.inverse_flattening, 298.257);
    EXPECT_EQ(u[0].scale_x, 2.0);
    EXPECT_EQ(u[0].scale_y, 3.0);
    // The 30 characters are cut to the 23 that the file field keeps.
    EXPECT_EQ(std::string(u[0].file), std::string(23, 'p'));
    EXPECT_EQ(u[0].layer, 0);
    EXPECT_EQ(u[1].projection.type, PROJ_EDC);
    // For EDC the reference latitude 0.78 is dropped and 0 stored, while the longitude is kept.
    // The origin latitude sets the x scale in that projection, so storing it would change the
    // width of the picture.
    EXPECT_EQ(u[1].projection.origin.lat, 0.0);
    EXPECT_DOUBLE_EQ(u[1].projection.origin.lon, 0.09);
    // Defaults of the load state.
    const loaded d = load("UNDERLAY_FILE a.gif\n");
    ASSERT_EQ(d.underlays().size(), 1u);
    EXPECT_EQ(d.underlays()[0].projection.radius_km, 6371.0);
    EXPECT_EQ(d.underlays()[0].scale_x, 1.0);
}

TEST_F(OverlayLoad, CommentSectionsAndTheBlockLayout) {
    const std::string long_comment = ";" + std::string(300, 'c') + "\n";
    // A comment goes to the section of the data last read: layer colours 1, texts 2, fill points
    // 3, points 4, underlays 5. PROJECTION does not leave section 0. SECTION OTHER drops the
    // comments after it, and SECTION HEADER goes back to 0.
    const loaded l = load(
        "; head one\n;head two\nPROJECTION LATLON\n; still head\nLAYER_COLOR a overlay2\n; colours\n"
        "TEXT 1 2 t\n; texts\nFILL 1 2\n; fills\n1 2\n3 4\n; points\nUNDERLAY_FILE x.gif\n; underlays\n"
        "SECTION OTHER\n; lost\nSECTION HEADER\n" + long_comment);
    ASSERT_EQ(l.status, STATUS_OK);
    // The three earlier comments take 10 + 9 + 12 = 31 characters. 158 of the 300 c's and a
    // newline bring the section to 190, and the rest is dropped.
    EXPECT_EQ(l.comment(0), " head one\nhead two\n still head\n" + std::string(158, 'c') + "\n");
    EXPECT_EQ(l.comment(1), " colours\n");
    EXPECT_EQ(l.comment(2), " texts\n");
    EXPECT_EQ(l.comment(3), " fills\n");
    EXPECT_EQ(l.comment(4), " points\n");
    EXPECT_EQ(l.comment(5), " underlays\n");
    // Texts, fill points, points, underlays, then the NUL-ended comments,
    // each padded to 8 bytes.
    const overlay_record& r = l.record;
    EXPECT_EQ(r.texts.offset, 0u);
    EXPECT_EQ(r.fill_points.offset, 128u);
    EXPECT_EQ(r.points.offset, 128u + 32);
    EXPECT_EQ(r.underlays.offset, 128u + 32 + 64);
    // One text of 128 bytes, one fill point of 32, two points of 32 each and one underlay of 136
    // put the first comment at 360.
    std::uint32_t at = 128 + 32 + 64 + 136;
    for (int i = 0; i < OVERLAY_COMMENT_SECTIONS; ++i) {
        EXPECT_EQ(r.comments[i].offset, at) << i;
        EXPECT_EQ(l.block.at(at + r.comments[i].count), 0) << i;
        // Room for the text and its NUL, rounded up to a multiple of 8. Section 0 has 190
        // characters: (190 + 1 + 7) / 8 * 8 = 192, so section 1 starts at 552.
        at += (r.comments[i].count + 1 + 7) / 8 * 8;
    }
    EXPECT_EQ(l.block.size(), at);
    // The name field is padded with spaces to 12 characters, so it is compared by length and not
    // as a C string.
    EXPECT_EQ(std::string(r.name, 12), "t           ");

    // Only comments in section 0: the block is the comment text alone.
    const loaded c = load("; only a comment\n");
    ASSERT_EQ(c.status, STATUS_OK);
    EXPECT_EQ(c.record.comments[0].count, 16u);
    EXPECT_EQ(c.record.comments[0].offset, 0u);
    // 16 characters and the NUL make 17, padded to 24. Empty sections take no bytes at all; a
    // padded NUL for each would add 8 apiece.
    EXPECT_EQ(c.block.size(), 24u);
    for (int i = 1; i < OVERLAY_COMMENT_SECTIONS; ++i) EXPECT_EQ(c.record.comments[i].count, 0u);
}

// The limits, with generated files.
TEST_F(OverlayLoad, Limits) {
    struct {
        const char* what;
        std::string line;
        int limit;
        status_code status;
    } cases[] = {
        {"fill points", "FILL 1 2\n", OVERLAY_MAX_FILL_POINTS, MAPS_TOO_MANY_FILL_POINTS},
        {"texts", "TEXT 1 2 t\n", OVERLAY_MAX_TEXTS, MAPS_TOO_MANY_TEXTS},
        {"underlays", "UNDERLAY_FILE u.gif\n", OVERLAY_MAX_UNDERLAYS, MAPS_TOO_MANY_UNDERLAYS},
        {"points", "1 2\n", OVERLAY_MAX_POINTS, MAPS_TOO_MANY_POINTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        text.reserve(c.line.size() * (c.limit + 1));
        // Each line is one item, so the item over the limit stands on line limit + 1, which is the
        // line the failing load must report.
        for (int i = 0; i < c.limit; ++i) text += c.line;
        loaded l = load(text);
        EXPECT_EQ(l.status, STATUS_OK);
        text += c.line;
        l = load(text);
        EXPECT_EQ(l.status, c.status);
        EXPECT_EQ(l.line, c.limit + 1);
    }
    // The texts ICON_TEXT copies count against the limit too.
    overlay_tables tables{};
    std::strcpy(tables.icons[0].file, "i.gif");
    std::string text = "ICON 1 2 i.gif\n";
    // The icon counts as a text too, so one ICON and OVERLAY_MAX_TEXTS - 1 TEXT lines fill the
    // limit exactly. The change of layer is needed: on the icon's own layer ICON_TEXT would
    // replace its texts and add nothing.
    for (int i = 1; i < OVERLAY_MAX_TEXTS; ++i) text += "TEXT 1 2 t\n";
    text += "LAYER other\nICON_TEXT copy\n";
    const loaded l = load(text, &tables);
    EXPECT_EQ(l.status, MAPS_TOO_MANY_TEXTS);
    EXPECT_EQ(l.record.texts.count, static_cast<std::uint32_t>(OVERLAY_MAX_TEXTS));
}

TEST_F(OverlayLoad, FilePaths) {
    char path[OVERLAY_PATH_SIZE], base[OVERLAY_BASE_SIZE];
    struct {
        const char* name;
        std::string path;
        const char* base;
    } cases[] = {
        {"coast.ovr", dirs.overlay() + "coast.ovr", "coast"},
        {"coast", dirs.overlay() + "coast.ovr", "coast"},
        {".ovr", dirs.overlay() + ".ovr.ovr", ".ovr"},
        {"/data/x", "/data/x.ovr", "x"},
        {"rel/dir/y.ovr", "rel/dir/y.ovr", "y"},
        {"a_rather_long_overlay_name", dirs.overlay() + "a_rather_long_overlay_name.ovr", "a_rather_long_o"},
    };
    // A name with a '/' is used as it stands; others get the overlay directory in front. An ending
    // .ovr is not doubled, but a name that is only ".ovr" counts as a base name. The base is cut
    // to 15 characters while the path keeps the full name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OverlayFilePath(c.name, path, base, ".ovr"), STATUS_OK);
        EXPECT_EQ(path, c.path);
        EXPECT_STREQ(base, c.base);
    }
    // The name coast.ovr loads coast.ovr from the overlay directory.
    dirs.write_overlay("coast.ovr", "PROJECTION LATLON\n1 2\n");
    overlay_tables t{};
    overlay_record r{};
    void* storage = nullptr;
    std::uint32_t size = 0;
    int line = 0;
    ASSERT_EQ(iloadoverlay("coast.ovr", &t, &r, &storage, &size, &line), STATUS_OK);
    EXPECT_EQ(r.points.count, 1u);
    mvl_free(storage);
    EXPECT_NE(iloadoverlay("absent", &t, &r, &storage, &size, &line), STATUS_OK);
    // The variable still held the pointer freed just above. A file that cannot be opened must set
    // it to null, or a caller that frees what it finds there would free the old block twice.
    EXPECT_EQ(storage, nullptr);

    // Too long a directory is refused, never cut.
    setenv("NALO_OVERLAY", ("/" + std::string(300, 'd') + "/").c_str(), 1);
    EXPECT_NE(OverlayFilePath("coast", path, base, ".ovr"), STATUS_OK);
    // The fixture sets the variable again for the next test, so it need not be restored here.
    unsetenv("NALO_OVERLAY");
    nalo_test::ReportCapture reports;
    EXPECT_EQ(OverlayFilePath("coast", path, base, ".ovr"), 0x6B004Au);
    // The path is still filled in, with the bare file name, although the status is an error.
    EXPECT_STREQ(path, "coast.ovr");
    EXPECT_EQ(reports.of(0x6B004A).size(), 1u);
    // The loader passes this status on and does not try coast.ovr in the current directory.
    EXPECT_EQ(iloadoverlay("coast", &t, &r, &storage, &size, &line), 0x6B004Au);
}

}  // namespace
