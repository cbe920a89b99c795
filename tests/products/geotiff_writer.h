// Writes small terrain GeoTIFFs for the terrain tests and benchmarks with
// libtiff and libgeotiff. Every tag and key can be left out (0) or given a
// wrong value, so each refusal of the loader can be shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nalo_test {

struct DemFile {
    std::uint32_t columns = 3;
    std::uint32_t rows = 2;
    int bits = 16;             // BitsPerSample; 0 leaves it out
    int sample_format = 2;     // 2 signed integer, 3 float; 0 leaves it out
    int orientation = 1;       // 0 leaves it out
    int rows_per_strip = 1;    // 0 leaves it out
    int samples_per_pixel = 1; // 0 leaves it out
    int compression = 0;       // TIFF compression code; 0 leaves it out
    // GeoTIFF keys; 0 leaves a key out.
    int model_type = 2;
    int raster_type = 1;
    int gcs = 4326;
    int angular_units = 9102;
    int vertical_units = 0;
    bool tiepoint = true;
    bool pixel_scale = true;
    double tie_x = 20.0;        // longitude of the first tie point
    double tie_y = 62.0;        // latitude
    double scale_x = 0.5;
    double scale_y = 0.25;
    // Samples in file order: file row 0 first, each row as stored.
    std::vector<double> values;
};

// Writes the file; false when libtiff or libgeotiff refused.
bool write_dem_file(const std::string& path, const DemFile& spec);

}  // namespace nalo_test
