// Loading of the terrain GeoTIFF and the height look-up (see dem_inventory.h).
//
// The file comes from outside the server: every tag is checked before it is
// used, the grid is bounded before it is allocated, and no error leaves the
// constructor. libtiff's own messages are silenced while loading so that a
// refused file gives the one line of its refusal on standard error.
#include "products/dem_inventory.h"

#include <boost/filesystem.hpp>
#include <geotiff/geotiff.h>
#include <geotiff/geotiffio.h>
#include <geotiff/geokeys.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace nalo {

namespace {

constexpr const char* DEFAULT_DEM_FILE = "/usr/morvel/dt/dem.tif";

constexpr unsigned short MODEL_GEOGRAPHIC = 2;
constexpr unsigned short RASTER_PIXEL_IS_AREA = 1;
constexpr unsigned short RASTER_PIXEL_IS_POINT = 2;
constexpr unsigned short GCS_WGS84 = 4326;
constexpr unsigned short ANGULAR_DEGREE = 9102;
constexpr unsigned short LINEAR_METRE = 9001;

// Closes the file (and frees the key handle) on every way out of the loader.
struct TiffHandles {
    TIFF* tif = nullptr;
    GTIF* gtif = nullptr;
    ~TiffHandles() {
        if (gtif != nullptr) GTIFFree(gtif);
        if (tif != nullptr) XTIFFClose(tif);
    }
};

// libtiff reports through process-wide handlers; quiet them for the load.
struct QuietTiff {
    TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
    ~QuietTiff() {
        TIFFSetErrorHandler(error);
        TIFFSetWarningHandler(warning);
    }
};

[[noreturn]] void refuse(const char* text) { throw std::domain_error(text); }

// One SHORT key; the typed getter never writes more than the one value,
// whatever type the file claims for the key.
bool shortKey(GTIF* gtif, geokey_t key, unsigned short& value) {
    return GTIFKeyGetSHORT(gtif, key, &value, 0, 1) == 1;
}

std::int32_t floatSample(float v) {
    if (!std::isfinite(v)) return DEMInventory::VOID_HEIGHT;
    double dm = std::trunc(static_cast<double>(v)) * 10.0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    if (dm <= lo) return std::numeric_limits<std::int32_t>::min();
    if (dm >= hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(dm);
}

}  // namespace

std::string DEMInventory::defaultPath() {
    const char* named = std::getenv("NALO_DEM_FILE");
    return (named != nullptr && *named != '\0') ? named : DEFAULT_DEM_FILE;
}

DEMInventory& DEMInventory::instance() {
    static DEMInventory model;
    return model;
}

DEMInventory::DEMInventory() : DEMInventory(defaultPath()) {}

DEMInventory::DEMInventory(const std::string& path) {
    try {
        load(path);
    } catch (const std::exception& e) {
        south_edge_ = west_edge_ = cell_height_ = cell_width_ = 0.0;
        rows_ = columns_ = 0;
        heights_.clear();
        heights_.shrink_to_fit();
        std::cerr << e.what() << '\n';
    }
}

void DEMInventory::load(const std::string& path) {
    namespace fs = boost::filesystem;
    const fs::path file(path);
    if (!fs::exists(file)) {
        std::cerr << std::quoted(path, '"', '&') << " does not exist\n";
        return;
    }
    // Only a regular file is opened: a FIFO or a device would hang the
    // server's one thread or feed it without end.
    if (!fs::is_regular_file(file)) refuse("Not a TIFF file");
    std::cout << std::quoted(path, '"', '&') << " size is " << fs::file_size(file) << '\n';

    QuietTiff quiet;
    TiffHandles h;
    h.tif = XTIFFOpen(path.c_str(), "r");
    if (h.tif == nullptr) refuse("Not a TIFF file");
    h.gtif = GTIFNew(h.tif);
    if (h.gtif == nullptr) refuse("Not a GeoTIFF file");

    unsigned short model = 0, raster = 0, gcs = 0, angular = 0, vertical = 0;
    bool keys_ok = shortKey(h.gtif, GTModelTypeGeoKey, model) && model == MODEL_GEOGRAPHIC &&
                   shortKey(h.gtif, GTRasterTypeGeoKey, raster) &&
                   (raster == RASTER_PIXEL_IS_AREA || raster == RASTER_PIXEL_IS_POINT) &&
                   shortKey(h.gtif, GeographicTypeGeoKey, gcs) && gcs == GCS_WGS84 &&
                   shortKey(h.gtif, GeogAngularUnitsGeoKey, angular) && angular == ANGULAR_DEGREE;
    if (keys_ok && GTIFKeyInfo(h.gtif, VerticalUnitsGeoKey, nullptr, nullptr) != 0)
        keys_ok = shortKey(h.gtif, VerticalUnitsGeoKey, vertical) && vertical == LINEAR_METRE;
    GTIFFree(h.gtif);
    h.gtif = nullptr;
    if (!keys_ok) refuse("Wrong or missing projection and scales!");

    std::uint32_t width = 0, length = 0;
    std::uint16_t orientation = 1, bits = 0, format = 0, samples = 1;
    std::uint32_t rows_per_strip = 1;
    TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &length);
    if (TIFFGetField(h.tif, TIFFTAG_ORIENTATION, &orientation) != 1) orientation = 1;
    if (TIFFGetField(h.tif, TIFFTAG_BITSPERSAMPLE, &bits) != 1 || (bits != 16 && bits != 32))
        refuse("Unspecified data samaple size!");
    if (TIFFGetField(h.tif, TIFFTAG_SAMPLEFORMAT, &format) != 1 ||
        !((bits == 16 && format == SAMPLEFORMAT_INT) || (bits == 32 && format == SAMPLEFORMAT_IEEEFP)))
        refuse("Only short and float data types allowed!");
    if (TIFFGetField(h.tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip) == 1 && rows_per_strip != 1)
        refuse("Only single row strips are allowed!");
    if (TIFFGetField(h.tif, TIFFTAG_SAMPLESPERPIXEL, &samples) == 1 && samples != 1)
        refuse("Only single sample per pixel is allowed!");
    std::uint16_t tie_count = 0, scale_count = 0;
    double* tie = nullptr;
    double* scale = nullptr;
    if (TIFFGetField(h.tif, TIFFTAG_GEOTIEPOINTS, &tie_count, &tie) != 1 ||
        TIFFGetField(h.tif, TIFFTAG_GEOPIXELSCALE, &scale_count, &scale) != 1 || tie == nullptr ||
        scale == nullptr || tie_count < 6 || scale_count < 2)
        refuse("Missing Tags for Coordinate Transformations!");
    // A zero, negative or endless scale puts every cell at one place or
    // nowhere: refused like a wrong georeference.
    const double sx = scale[0], sy = scale[1];
    const double tx = tie[3], ty = tie[4];
    if (!(std::isfinite(sx) && sx > 0.0 && std::isfinite(sy) && sy > 0.0 && std::isfinite(tx) &&
          std::isfinite(ty)))
        refuse("Wrong or missing projection and scales!");

    const std::uint64_t bytes_per_sample = bits / 8;
    const std::uint64_t scanline = TIFFScanlineSize64(h.tif);
    if (scanline != TIFFRasterScanlineSize64(h.tif) || bytes_per_sample * width != scanline)
        refuse("Scanline size does not match the raster!");
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_BOTLEFT)
        refuse("Tilted raster is not supported!");
    const bool top_first = orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_TOPRIGHT;
    const bool east_first = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;

    const std::uint64_t cells = std::uint64_t{width} * length;
    if (cells > MAX_CELLS) refuse("Elevation grid is too large!");
    rows_ = length;
    columns_ = width;
    // The grid grows as its rows are read, so a small damaged file that
    // announces a large grid fails before it holds much memory.
    heights_.clear();
    heights_.reserve(std::min<std::uint64_t>(cells, std::uint64_t{1} << 22));
    cell_width_ = sx;
    cell_height_ = sy;
    west_edge_ = tx;
    south_edge_ = ty - sy * static_cast<double>(length);
    if (raster == RASTER_PIXEL_IS_POINT) {
        south_edge_ += cell_height_ * 0.5;
        west_edge_ -= cell_width_ * 0.5;
    }

    std::vector<unsigned char> line(scanline);
    for (std::uint64_t row = 0; row < rows_; ++row) {
        const std::uint32_t file_row = static_cast<std::uint32_t>(top_first ? rows_ - 1 - row : row);
        if (TIFFReadScanline(h.tif, line.data(), file_row, 0) != 1) refuse("failure in ReadScanline!");
        heights_.resize(heights_.size() + columns_);
        std::int32_t* out = heights_.data() + row * columns_;
        const unsigned char* in = line.data();
        if (bits == 16) {
            for (std::uint64_t col = 0; col < columns_; ++col) {
                std::int16_t v;
                std::memcpy(&v, in + (east_first ? columns_ - 1 - col : col) * 2, 2);
                out[col] = std::int32_t{v} * 10;
            }
        } else {
            for (std::uint64_t col = 0; col < columns_; ++col) {
                float v;
                std::memcpy(&v, in + (east_first ? columns_ - 1 - col : col) * 4, 4);
                out[col] = floatSample(v);
            }
        }
    }
}

double DEMInventory::height(double latitude, double longitude) const {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!(latitude > south_edge_ && longitude > west_edge_) || heights_.empty()) return nan;
    // Compared as reals first: a far point must not reach an integer
    // conversion that cannot hold it.
    const double fi = (latitude - south_edge_) / cell_height_;
    const double fj = (longitude - west_edge_) / cell_width_;
    if (!(fi < static_cast<double>(rows_) && fj < static_cast<double>(columns_))) return nan;
    const auto i = static_cast<std::uint64_t>(fi);
    const auto j = static_cast<std::uint64_t>(fj);
    if (i >= rows_ || j >= columns_) return nan;
    const float h = static_cast<float>(heights_[i * columns_ + j]) / 10.0f;
    if (h < -1000.0f) return 0.0;
    return h;
}

}  // namespace nalo
