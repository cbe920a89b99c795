// Product-file bytes for the container and weather-station tests, laid out
// from this file's own offsets (not the container's writer), so that a
// test can also build files that break the rules: offsets out of order,
// sizes past the end, missing markers, cut files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nalo_test {

struct RawSection {
    std::string text;        // INI text, written as it stands
    int padding = -1;        // NUL bytes after the terminator; -1 aligns to align_bits
    int align_bits = 0;
    int marker = 0xFF;       // -1 writes no marker
    std::string data;
};

struct RawProduct {
    std::uint16_t type = 39;         // product type number at byte 24
    std::uint16_t data_type = 0;     // at byte 142
    std::uint32_t sws_size = 0;      // at byte 180
    std::uint32_t x = 0, y = 0, z = 0;
    std::string body;
    std::vector<RawSection> sections;
    // Overrides of the computed header fields; -1 keeps the computed value.
    long long total_size = -1;
    long long extension_offset = -1;
};

// Header size of a product type, as the file format gives it.
std::size_t raw_header_size(std::uint16_t type);
std::string raw_product_bytes(const RawProduct& product);

// zlib stream of text.
std::string zlib_compress(const std::string& text);

}  // namespace nalo_test
