// Terrain model: GeoTIFFs written by the fixture writer, each orientation
// and raster type, both sample kinds, every refusal, edges and far points.
#include "products/dem_inventory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tests/products/geotiff_writer.h"
#include "tests/support/child_capture.h"

using nalo::DEMInventory;
using nalo_test::DemFile;
using nalo_test::write_dem_file;

namespace {

// Small GeoTIFFs are written from a DemFile description into a temporary directory and loaded by
// DEMInventory, whose constructor does the reading and prints any complaint. The tests then check
// the grid, the answers of height() and the captured output. Heights are stored as integers in
// tenths of a metre, southernmost row first, and height() gives them back in metres. A refused
// file leaves one line on standard error and an empty grid, and any lookup in that grid gives NaN.
// The shared object from instance() is tested through run_captured, so that one loaded grid does
// not carry over into the next run.
class DemTest : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name over the X's in tmpl, so this has to be a writable array. The
    // assertion keeps dir_ from being set to a name that was never created.
    void SetUp() override {
        char tmpl[] = "/tmp/nalo_dem_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // This removes whatever a test left in the directory, including the FIFO and damaged files.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The default name is the file that load() writes, so each load in a test replaces the file of
    // the one before.
    std::string path(const std::string& name = "dem.tif") const { return dir_ + "/" + name; }

    // Loads a file written from spec, with standard error captured.
    std::string load(const DemFile& spec, std::unique_ptr<DEMInventory>& out) {
        EXPECT_TRUE(write_dem_file(path(), spec));
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Construction has to happen between the start and the end of the captures, because the
        // messages are printed there. Standard output is captured too, but it is dropped.
        out = std::make_unique<DEMInventory>(path());
        std::string err = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        return err;
    }

    std::string dir_;
};

// All other properties keep the defaults of DemFile, which give 2 rows by 3 columns of 16-bit
// samples from 61.5 to 62.0 north and 20.0 to 21.5 east. Values are given row by row, the northern
// row first.
DemFile grid16(std::vector<double> values) {
    DemFile f;
    f.values = std::move(values);
    return f;
}

TEST_F(DemTest, OrientationsAndRasterTypesPlaceRowsAndEdges) {
    // File rows as stored: row 0 = 1 2 3, row 1 = 4 5 6 (metres).
    struct Case {
        // In the TIFF numbering 1 and 2 store the north row first, 3 and 4 the south row, and 2
        // and 3 run from east to west. With 2, the stored row 1 2 3 is therefore the northern one
        // and reads 30 20 10 from the west.
        int orientation;
        // With 1 the tie point is the corner of a cell, with 2 its centre. For 2 the grid
        // therefore moves by half a cell, north by 0.125 and west by 0.25: the south edge goes
        // from 61.5 to 61.625 and the west edge from 20.0 to 19.75.
        int raster;
        std::vector<std::int32_t> expect;  // row 0 southernmost, west first
        double south, west;
    };
    const Case cases[] = {
        {1, 1, {40, 50, 60, 10, 20, 30}, 61.5, 20.0},
        {2, 1, {60, 50, 40, 30, 20, 10}, 61.5, 20.0},
        {3, 1, {30, 20, 10, 60, 50, 40}, 61.5, 20.0},
        {4, 1, {10, 20, 30, 40, 50, 60}, 61.5, 20.0},
        {0, 1, {40, 50, 60, 10, 20, 30}, 61.5, 20.0},  // absent: top-left
        {1, 2, {40, 50, 60, 10, 20, 30}, 61.625, 19.75},
        {4, 2, {10, 20, 30, 40, 50, 60}, 61.625, 19.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation << " raster " << c.raster);
        DemFile f = grid16({1, 2, 3, 4, 5, 6});
        f.orientation = c.orientation;
        f.raster_type = c.raster;
        std::unique_ptr<DEMInventory> dem;
        EXPECT_EQ(load(f, dem), "");
        EXPECT_EQ(dem->heights(), c.expect);
        EXPECT_EQ(dem->rows(), 2u);
        EXPECT_EQ(dem->columns(), 3u);
        EXPECT_DOUBLE_EQ(dem->southEdge(), c.south);
        EXPECT_DOUBLE_EQ(dem->westEdge(), c.west);
        EXPECT_DOUBLE_EQ(dem->cellHeight(), 0.25);
        EXPECT_DOUBLE_EQ(dem->cellWidth(), 0.5);
    }
}

TEST_F(DemTest, StoredValuesAndAnswers) {
    struct Case {
        int bits;
        double sample;
        // The fraction of a metre is cut off towards zero before the value is multiplied by 10:
        // 123.9 becomes 1230, -123.9 becomes -1230 and 8848.7 becomes 88480.
        std::int32_t stored;
        // Anything stored below -10000, that is under -1000 m, is answered as 0, and so is
        // VOID_HEIGHT. -1000 itself is still a height, while -1001 is not.
        double answer;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Floats too large for the stored type stop at its limits: 1e12 is kept as the largest 32-bit
    // integer, and -1e12 as the smallest, which then falls under the -1000 m rule and answers 0.
    // NaN and both infinities are stored as VOID_HEIGHT.
    const Case cases[] = {
        {16, 123, 1230, 123.0},
        {16, -900, -9000, -900.0},
        {16, -1000, -10000, -1000.0},
        {16, -1001, -10010, 0.0},
        {16, -32768, -327680, 0.0},  // void marker of the files
        {16, 32767, 327670, 32767.0},
        {16, 4000, 40000, 4000.0},   // above what 16-bit decimetres hold
        {32, 123.9, 1230, 123.0},
        {32, -123.9, -1230, -123.0},
        {32, 8848.7, 88480, 8848.0},
        {32, 1e12, std::numeric_limits<std::int32_t>::max(), 214748364.8},
        {32, -1e12, std::numeric_limits<std::int32_t>::min(), 0.0},
        {32, nan, DEMInventory::VOID_HEIGHT, 0.0},
        {32, inf, DEMInventory::VOID_HEIGHT, 0.0},
        {32, -inf, DEMInventory::VOID_HEIGHT, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, sample " << c.sample);
        DemFile f;
        f.columns = 1;
        f.rows = 1;
        f.bits = c.bits;
        // In TIFF, sample format 2 means signed integers and 3 means floating point, the two kinds
        // that are accepted.
        f.sample_format = c.bits == 16 ? 2 : 3;
        f.values = {c.sample};
        std::unique_ptr<DEMInventory> dem;
        EXPECT_EQ(load(f, dem), "");
        ASSERT_EQ(dem->heights().size(), 1u);
        EXPECT_EQ(dem->heights()[0], c.stored);
        // The single cell spans 61.75 to 62.0 north and 20.0 to 20.5 east, so this point falls
        // inside it. The comparison is made in float because the clamped maximum divided by 10 is
        // 214748364.7, slightly off the value in the table.
        EXPECT_FLOAT_EQ(static_cast<float>(dem->height(61.8, 20.1)), static_cast<float>(c.answer));
    }
}

TEST_F(DemTest, EdgesAndFarPointsAnswerNaN) {
    DemFile f = grid16({1, 2, 3, 4, 5, 6});  // south 61.5, west 20, 2 x 3 cells of 0.25 x 0.5
    std::unique_ptr<DEMInventory> dem;
    ASSERT_EQ(load(f, dem), "");
    // Far points must be turned away while they are still floating point: converting 1e300 or NaN
    // to an integer row or column is undefined in C++.
    const double big = 1e300, nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // -1 can stand for NaN because this grid holds no negative height.
        double lat, lon, expect;  // expect NaN written as -1
    };
    // A point exactly on any of the four edges is outside. Inside, the cell comes from the
    // distance to the south and west edges: for (61.76, 20.51), 0.26 / 0.25 gives row 1 and 0.51 /
    // 0.5 gives column 1, where the height is 2.
    const Case cases[] = {
        {61.5, 20.1, -1},        // on the south edge
        {61.6, 20.0, -1},        // on the west edge
        {61.5001, 20.0001, 4},   // just inside: row 0, column 0
        {61.76, 20.51, 2},       // row 1, column 1
        {61.99, 21.49, 3},       // last cell
        {62.0, 20.1, -1},        // north of the last row
        {61.6, 21.5, -1},        // east of the last column
        {big, big, -1},
        {-big, 20.1, -1},
        {nan, 20.1, -1},
        {61.6, nan, -1},
        {std::numeric_limits<double>::infinity(), 20.1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lat << ", " << c.lon);
        const double h = dem->height(c.lat, c.lon);
        // NaN is unequal to everything, itself included, so it needs its own check.
        if (c.expect < 0)
            EXPECT_TRUE(std::isnan(h)) << h;
        else
            EXPECT_DOUBLE_EQ(h, c.expect);
    }
}

TEST_F(DemTest, RefusedFilesGiveTheirLineAndNoHeights) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one spoils
        // a fresh copy of a file that would otherwise load.
        void (*change)(DemFile&);
        const char* text;
    };
    // The order of checks shows where a file has two faults: 8 bits with format 1 is refused for
    // its sample size, though format 1 alone is refused for its data type. Orientations 5 to 8
    // swap rows and columns, which this grid does not support.
    const Case cases[] = {
        {"model type", [](DemFile& f) { f.model_type = 1; }, "Wrong or missing projection and scales!"},
        {"no model type", [](DemFile& f) { f.model_type = 0; }, "Wrong or missing projection and scales!"},
        {"raster type", [](DemFile& f) { f.raster_type = 3; }, "Wrong or missing projection and scales!"},
        {"no raster type", [](DemFile& f) { f.raster_type = 0; }, "Wrong or missing projection and scales!"},
        {"datum", [](DemFile& f) { f.gcs = 4269; }, "Wrong or missing projection and scales!"},
        {"angular unit", [](DemFile& f) { f.angular_units = 9101; }, "Wrong or missing projection and scales!"},
        {"vertical feet", [](DemFile& f) { f.vertical_units = 9002; }, "Wrong or missing projection and scales!"},
        {"zero scale", [](DemFile& f) { f.scale_x = 0.0; }, "Wrong or missing projection and scales!"},
        {"negative scale", [](DemFile& f) { f.scale_y = -0.25; }, "Wrong or missing projection and scales!"},
        {"NaN scale", [](DemFile& f) { f.scale_y = std::nan(""); }, "Wrong or missing projection and scales!"},
        {"8 bits", [](DemFile& f) { f.bits = 8; f.sample_format = 1; }, "Unspecified data samaple size!"},
        {"16-bit float", [](DemFile& f) { f.sample_format = 3; }, "Only short and float data types allowed!"},
        {"unsigned", [](DemFile& f) { f.sample_format = 1; }, "Only short and float data types allowed!"},
        {"no format", [](DemFile& f) { f.sample_format = 0; }, "Only short and float data types allowed!"},
        {"32-bit integer", [](DemFile& f) { f.bits = 32; f.sample_format = 2; }, "Only short and float data types allowed!"},
        {"two-row strips", [](DemFile& f) { f.rows_per_strip = 2; }, "Only single row strips are allowed!"},
        {"two samples", [](DemFile& f) { f.samples_per_pixel = 2; }, "Only single sample per pixel is allowed!"},
        {"no tie point", [](DemFile& f) { f.tiepoint = false; }, "Missing Tags for Coordinate Transformations!"},
        {"no scale", [](DemFile& f) { f.pixel_scale = false; }, "Missing Tags for Coordinate Transformations!"},
        {"orientation 5", [](DemFile& f) { f.orientation = 5; }, "Tilted raster is not supported!"},
        {"orientation 8", [](DemFile& f) { f.orientation = 8; }, "Tilted raster is not supported!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemFile f = grid16({1, 2, 3, 4, 5, 6});
        c.change(f);
        std::unique_ptr<DEMInventory> dem;
        // The whole of standard error is compared, so a second message after the first would fail
        // the case as well.
        EXPECT_EQ(load(f, dem), std::string(c.text) + "\n");
        EXPECT_TRUE(dem->heights().empty());
        EXPECT_EQ(dem->rows(), 0u);
        EXPECT_EQ(dem->columns(), 0u);
        // The same point answers 4 in the intact file, so NaN here comes from the refusal and not
        // from the position.
        EXPECT_TRUE(std::isnan(dem->height(61.6, 20.1)));
    }
}

TEST_F(DemTest, MetreVerticalUnitsAreAccepted) {
    DemFile f = grid16({1, 2, 3, 4, 5, 6});
    // 9001 is the GeoTIFF code for metres. Naming the unit must not be refused just because feet,
    // 9002, are.
    f.vertical_units = 9001;
    std::unique_ptr<DEMInventory> dem;
    EXPECT_EQ(load(f, dem), "");
    EXPECT_EQ(dem->heights().size(), 6u);
}

TEST_F(DemTest, FilesThatAreNoTerrainGrid) {
    // Unlike load(), this takes a path as it is and writes nothing, so the path may be missing or
    // may not be a regular file. It returns standard error, passes standard output on if asked,
    // and expects an empty grid each time.
    auto load_path = [](const std::string& p, std::string* out = nullptr) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        DEMInventory dem(p);
        std::string err = ::testing::internal::GetCapturedStderr();
        std::string o = ::testing::internal::GetCapturedStdout();
        if (out) *out = o;
        EXPECT_TRUE(dem.heights().empty());
        EXPECT_TRUE(std::isnan(dem.height(61.6, 20.1)));
        return err;
    };
    // Missing, with the quoting of '"' and '&'.
    EXPECT_EQ(load_path(dir_ + "/no\"such&file"), "\"" + dir_ + "/no&\"such&&file\" does not exist\n");
    // Not a TIFF: the size line on standard output, the refusal on error.
    { std::ofstream(path("text.tif")) << "hello"; }
    std::string out;
    // The stream above is a temporary that closes at the end of its statement, so all 5 bytes are
    // in the file before it is loaded.
    EXPECT_EQ(load_path(path("text.tif"), &out), "Not a TIFF file\n");
    EXPECT_EQ(out, "\"" + path("text.tif") + "\" size is 5\n");
    // A directory and a FIFO are never opened (a FIFO would hang).
    EXPECT_EQ(load_path(dir_), "Not a TIFF file\n");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(load_path(path("fifo")), "Not a TIFF file\n");
    // Damaged compressed samples fail in the scanline reader.
    DemFile f;
    f.columns = 200;
    f.rows = 200;
    f.compression = 8;  // deflate
    for (int i = 0; i < 40000; ++i) f.values.push_back(i % 1000);
    ASSERT_TRUE(write_dem_file(path(), f));
    {
        // Opening for both input and output keeps the existing contents, so only the chosen bytes
        // change. The inner block closes the file before it is loaded.
        std::fstream io(path(), std::ios::in | std::ios::out | std::ios::binary);
        // The first 8 bytes are the TIFF header and must survive for the file to open. The tags
        // must be readable too, since the expected message comes only once samples are being read.
        io.seekp(8);
        const std::string junk(2000, '\xff');
        io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    EXPECT_EQ(load_path(path()), "failure in ReadScanline!\n");
}

TEST_F(DemTest, InstanceLoadsTheNamedFileOnce) {
    DemFile f = grid16({1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(write_dem_file(path(), f));
    const std::string named = path();
    // instance() keeps its object for the life of the process, so each setting of the variable
    // needs a run of its own. The lambda's result arrives as status, with 0 for success.
    auto with_env = nalo_test::run_captured([&] {
        setenv("NALO_DEM_FILE", named.c_str(), 1);
        DEMInventory& a = DEMInventory::instance();
        std::filesystem::remove(named);  // a second load would now fail
        DEMInventory& b = DEMInventory::instance();
        // The point lies in row 0, column 0, where the fourth stored value, 4, belongs.
        return (&a == &b && a.rows() == 2 && a.height(61.6, 20.1) == 4.0) ? 0 : 1;
    });
    EXPECT_EQ(with_env.status, 0);
    // A second load would have complained about the removed file, so empty output confirms that
    // there was only one.
    EXPECT_EQ(with_env.err, "");

    auto without = nalo_test::run_captured([] {
        // Without the variable a fixed default path is used, and the test relies on no file being
        // there.
        unsetenv("NALO_DEM_FILE");
        DEMInventory& a = DEMInventory::instance();
        DEMInventory::instance();
        return a.heights().empty() ? 0 : 1;
    });
    EXPECT_EQ(without.status, 0);
    // Two calls leave a single line, so a failed load is not tried again either.
    EXPECT_EQ(without.err, "\"/usr/morvel/dt/dem.tif\" does not exist\n");
}

}  // namespace

namespace {

TEST_F(DemTest, MutatedFilesGiveALineOrAGrid) {
    DemFile f = grid16({1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(write_dem_file(path(), f));
    std::string valid;
    {
        std::ifstream in(path(), std::ios::binary);
        valid.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The fixed seed produces the same 400 damaged files on every run, so a failure can be
    // repeated.
    unsigned seed = 99;
    // The comma first advances the seed and then returns its bits from 8 upwards, because the
    // lowest bits of such a generator repeat after very few steps. Unsigned overflow simply wraps.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
    for (int round = 0; round < 400; ++round) {
        std::string m = valid;
        // Every fourth round cuts the file to a random shorter length, possibly 0.
        if (round % 4 == 0) m.resize(next() % m.size());
        // Up to three bytes are overwritten. The check for an empty string is needed because
        // m.size() is the divisor. A byte may happen to get its old value, so a loaded grid is a
        // valid outcome too.
        for (int k = 0; k < 3 && !m.empty(); ++k) m[next() % m.size()] = static_cast<char>(next());
        {
            // The file is rewritten from scratch, or a shortened version would keep the tail of
            // the round before.
            std::ofstream out(path(), std::ios::binary | std::ios::trunc);
            out.write(m.data(), static_cast<std::streamsize>(m.size()));
        }
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        DEMInventory dem(path());
        const std::string err = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        // Either a grid of the announced size or one line and no heights.
        if (dem.heights().empty()) {
            EXPECT_EQ(dem.rows() * dem.columns(), 0u);
        } else {
            // The number of heights must agree with the announced rows and columns, whatever the
            // damaged tags said, since a cell is found from them.
            EXPECT_EQ(dem.heights().size(), dem.rows() * dem.columns());
            EXPECT_EQ(err, "");
        }
        (void)dem.height(61.6, 20.1);
    }
}

}  // namespace
