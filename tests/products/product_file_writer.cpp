// Product-file bytes from their own offset table (see product_file_writer.h).
#include "tests/products/product_file_writer.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace nalo_test {

namespace {

// Offsets of the header fields the files need.
constexpr std::size_t TOTAL_SIZE_AT = 4;
constexpr std::size_t TYPE_AT = 24;
constexpr std::size_t GRID_AT = 112;
constexpr std::size_t DATA_TYPE_AT = 142;
constexpr std::size_t SWS_SIZE_AT = 180;
constexpr std::size_t RELEASE_AT = 348;
constexpr std::size_t EXTENSION_AT = 632;

// Writes sizeof(T) bytes in the machine's own byte order; callers name T explicitly because it
// fixes the field's width. The string must already reach past at + sizeof(T), as nothing is
// appended here.
template <class T>
void put(std::string& s, std::size_t at, T v) {
    std::memcpy(&s[at], &v, sizeof v);
}

}  // namespace

// Types outside the two larger groups, unknown numbers included, get 640 bytes, so this gives a
// size for any input.
std::size_t raw_header_size(std::uint16_t type) {
    if (type == 6 || type == 12 || type == 21 || type == 29) return 1664;
    if (type == 15) return 12288;
    return 640;
}

std::string raw_product_bytes(const RawProduct& p) {
    // Starting from zeros means each header field not set below reads as 0.
    std::string out(raw_header_size(p.type), '\0');
    put<std::int16_t>(out, 0, 27);
    put<std::int16_t>(out, 2, 8);
    put<std::int16_t>(out, 12, 26);
    put<std::uint16_t>(out, TYPE_AT, p.type);
    put<std::uint32_t>(out, GRID_AT, p.x);
    put<std::uint32_t>(out, GRID_AT + 4, p.y);
    put<std::uint32_t>(out, GRID_AT + 8, p.z);
    put<std::uint16_t>(out, DATA_TYPE_AT, p.data_type);
    put<std::uint32_t>(out, SWS_SIZE_AT, p.sws_size);
    std::memcpy(&out[RELEASE_AT], "9.0", 3);
    out += p.body;
    // Taken before the loop appends anything, so it is where the first section's text starts: 644
    // for a 640-byte header and the body "BODY". 0 stands for no sections.
    const std::size_t extension = p.sections.empty() ? 0 : out.size();
    for (const RawSection& s : p.sections) {
        out += s.text;
        out += '\0';
        if (s.padding >= 0) {
            out.append(static_cast<std::size_t>(s.padding), '\0');
        } else if (s.align_bits >= 8) {
            // It is the data behind the marker that gets aligned, hence the + 1. For 16 bits, a
            // length of 671 needs no padding and the data start at 672; a length of 672 gets one
            // NUL and they start at 674.
            const std::size_t b = static_cast<std::size_t>(s.align_bits / 8);
            while ((out.size() + 1) % b != 0) out += '\0';
        }
        if (s.marker >= 0) out += static_cast<char>(s.marker);
        out += s.data;
    }
    // Both fields are patched last because the total is known only once the sections are in. An
    // override of 0 or more replaces the computed value, and 0 itself is a usable override.
    put<std::uint32_t>(out, TOTAL_SIZE_AT,
                       static_cast<std::uint32_t>(p.total_size >= 0 ? p.total_size : static_cast<long long>(out.size())));
    put<std::uint32_t>(out, EXTENSION_AT,
                       static_cast<std::uint32_t>(p.extension_offset >= 0 ? p.extension_offset
                                                                          : static_cast<long long>(extension)));
    return out;
}

std::string zlib_compress(const std::string& text) {
    // n goes in as the room available and comes back as the bytes used, so the string is cut to it
    // afterwards.
    uLongf n = compressBound(static_cast<uLong>(text.size()));
    std::string out(n, '\0');
    if (compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(text.data()),
                 static_cast<uLong>(text.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(n);
    return out;
}

}  // namespace nalo_test
