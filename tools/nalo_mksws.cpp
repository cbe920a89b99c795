// nalo_mksws: writes a weather-station (SWS) product file around a station
// text in the INFO format, for demonstrations and tests of the station
// readers. The bytes come from the test fixture's own offsets, not from the
// product container.
//
//   nalo_mksws [--announce N] [--section BITS:SIZE]... TEXT_FILE OUTPUT
//
// TEXT_FILE "-" reads standard input. --announce puts N into the header's
// uncompressed size instead of the text's length (for files that lie);
// each --section appends an extension section of SIZE bytes whose data
// bits are BITS. Prints the path written; exit status 0, 2 for bad
// arguments, 1 when a file cannot be read or written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/products/product_file_writer.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: nalo_mksws [--announce N] [--section BITS:SIZE]... TEXT_FILE OUTPUT\n");
    return 2;
}

bool number(const char* text, long long* out) {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    nalo_test::RawProduct product;
    product.type = 39;
    long long announce = -1;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (i + 1 >= argc) return usage();
        if (std::strcmp(argv[i], "--announce") == 0) {
            if (!number(argv[++i], &announce) || announce > 0xFFFFFFFFLL) return usage();
        } else if (std::strcmp(argv[i], "--section") == 0) {
            const std::string arg = argv[++i];
            const auto colon = arg.find(':');
            long long bits = 0, size = 0;
            if (colon == std::string::npos || !number(arg.substr(0, colon).c_str(), &bits) ||
                !number(arg.substr(colon + 1).c_str(), &size) || size > (1 << 24))
                return usage();
            nalo_test::RawSection s;
            s.text = "[data]\nbits=" + std::to_string(bits) + "\nsize=" + std::to_string(size) + "\n";
            s.align_bits = static_cast<int>(bits);
            for (long long k = 0; k < size; ++k) s.data.push_back(static_cast<char>(k & 0xFF));
            product.sections.push_back(s);
        } else {
            return usage();
        }
    }
    if (argc - i != 2) return usage();
    std::string text;
    if (std::strcmp(argv[i], "-") == 0) {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "nalo_mksws: cannot read %s\n", argv[i]);
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    product.sws_size = static_cast<std::uint32_t>(announce >= 0 ? announce : static_cast<long long>(text.size()));
    product.body = nalo_test::zlib_compress(text);
    const std::string bytes = nalo_test::raw_product_bytes(product);
    std::ofstream out(argv[i + 1], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "nalo_mksws: cannot write %s\n", argv[i + 1]);
        return 1;
    }
    std::printf("%s\n", argv[i + 1]);
    return 0;
}
