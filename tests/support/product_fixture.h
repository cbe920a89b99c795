// Product files written from the layout fixture's offset tables, not
// through the converter: rasters, every list body, status reports, images
// and RAW products with compressed rays, in either generation and byte
// order, each with switches that break one thing. Tests (and the
// nalo_mkproduct tool) compare what the converter makes of them with this
// independent description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace product_fixture {

enum class breakage {
    none,
    byte_count,     // the header's byte count one more than the body
    z_claim,        // raster: z = 3 while the bytes hold one plane
    record_header,  // RAW: the second sweep's first record names sweep 9
    long_ray,       // RAW: ray 2 of sweep 1 decompresses to more than 8174 words
};

struct options {
    int type = 1;          // product type
    int gen = 2;           // layout generation
    bool big = false;      // big-endian
    std::uint32_t seed = 1;
    // the ingest time written into the configuration (names the file)
    int year = 2024, month = 3, day = 17, second = 45296;
    // rasters, FCAST and NDOP
    int x = 20, y = 10, z = 1;
    int data_type = 2;     // the product's data type (8 or 16 bits)
    // list bodies: the result-record count n, TDWR's m warnings and k lines,
    // VVP's v heights, WIND's a x b results
    int n = 3, m = 2, k = 1, v = 4, a = 2, b = 3;
    // RAW
    int sweeps = 2;
    int rays = 6;
    std::vector<int> raw_types = {2, 9};  // data types recorded (0: an extended header)
    int extended_version = 0;             // 0 or 1, when type 0 is recorded
    int ray_words = 120;                  // data words per ray (each ray its own pattern)
    int big_ray_words = 0;                // one ray of sweep 1 this long instead (0: no), without zeros
    int big_ray_index = 1;                // which ray (of the first data kind)
    bool empty_rays = true;               // every fifth ray empty
    bool read_only_codes = true;          // use the codes 0 and 2 that only readers take
    breakage broken = breakage::none;
};

std::vector<std::uint8_t> make_product(const options& o);

// The bytes of a product after its header, by record for list bodies: the
// source offset of each record (in o.gen) with its name, for comparing.
struct record_at {
    std::string name;
    std::size_t offset;
};
std::vector<record_at> body_records(const options& o);

// A RAW product taken apart: per sweep, per ray and kind, the decompressed
// words (file order) and the kind. Empty on a malformed product.
struct raw_ray {
    int sweep;
    int kind;  // 1 8-bit data, 2 extended v0, 3 extended v1, 4 16-bit data
    std::vector<std::uint16_t> words;
};
std::vector<raw_ray> raw_rays(const std::vector<std::uint8_t>& product, bool big, int sweeps, int rays,
                              int kinds_per_ray);
// The record kinds of options' data types, in ascending type order.
std::vector<int> raw_kinds(const options& o);


}  // namespace product_fixture
