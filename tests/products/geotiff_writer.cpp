// GeoTIFF writer of the terrain fixtures (see geotiff_writer.h).
#include "tests/products/geotiff_writer.h"

#include <geotiff/geotiff.h>
#include <geotiff/geotiffio.h>
#include <geotiff/geokeys.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cstring>

namespace nalo_test {

// XTIFFOpen is used because it makes the GeoTIFF tags known to libtiff, which the tie point and
// pixel scale fields below need.
bool write_dem_file(const std::string& path, const DemFile& spec) {
    TIFF* tif = XTIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, spec.columns);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, spec.rows);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (spec.bits != 0) TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bits);
    if (spec.sample_format != 0) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, spec.sample_format);
    if (spec.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, spec.orientation);
    if (spec.rows_per_strip != 0) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, spec.rows_per_strip);
    if (spec.samples_per_pixel != 0) TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.samples_per_pixel);
    if (spec.compression != 0) TIFFSetField(tif, TIFFTAG_COMPRESSION, spec.compression);
    if (spec.tiepoint) {
        // Ties raster position (0, 0) to tie_x and tie_y, so longitude comes before latitude.
        double tie[6] = {0.0, 0.0, 0.0, spec.tie_x, spec.tie_y, 0.0};
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    }
    if (spec.pixel_scale) {
        double scale[3] = {spec.scale_x, spec.scale_y, 0.0};
        TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
    }
    GTIF* gtif = GTIFNew(tif);
    if (gtif == nullptr) {
        XTIFFClose(tif);
        return false;
    }
    // A key with value 0 is not written at all, so the loader meets a missing key and not a zero
    // one.
    auto key = [&](geokey_t k, int v) {
        if (v != 0) GTIFKeySet(gtif, k, TYPE_SHORT, 1, v);
    };
    key(GTModelTypeGeoKey, spec.model_type);
    key(GTRasterTypeGeoKey, spec.raster_type);
    key(GeographicTypeGeoKey, spec.gcs);
    key(GeogAngularUnitsGeoKey, spec.angular_units);
    key(VerticalUnitsGeoKey, spec.vertical_units);
    // Hands the keys to the open TIFF, so it must come before GTIFFree and XTIFFClose.
    GTIFWriteKeys(gtif);
    GTIFFree(gtif);

    // Left-out tags still need a size for the line buffer: one sample of 2 bytes. The default 3
    // columns then take 6 bytes.
    const int samples = spec.samples_per_pixel > 0 ? spec.samples_per_pixel : 1;
    const int bytes = spec.bits > 0 ? spec.bits / 8 : 2;
    std::vector<unsigned char> line(static_cast<std::size_t>(spec.columns) * samples * bytes);
    bool ok = true;
    for (std::uint32_t r = 0; r < spec.rows && ok; ++r) {
        // c counts samples, so c / samples is the pixel and its samples share one value. With 3
        // columns and one sample, row 1 and c = 2 give index 5, the last of six.
        for (std::uint32_t c = 0; c < spec.columns * static_cast<std::uint32_t>(samples); ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * spec.columns + c / samples;
            // A short or empty list of values is filled up with 0.
            const double v = at < spec.values.size() ? spec.values[at] : 0.0;
            // The size alone picks the stored form, whatever sample_format says. For other sizes
            // the line keeps its initial zeros.
            if (bytes == 2) {
                const auto s = static_cast<std::int16_t>(v);
                std::memcpy(line.data() + c * 2, &s, 2);
            } else if (bytes == 4) {
                const auto f = static_cast<float>(v);
                std::memcpy(line.data() + c * 4, &f, 4);
            }
        }
        ok = TIFFWriteScanline(tif, line.data(), r, 0) == 1;
    }
    XTIFFClose(tif);
    return ok;
}

}  // namespace nalo_test
