// nalo_mkproduct: writes one generated product file (rasters, list bodies,
// status reports, images, RAW volumes with compressed rays) into a
// directory under the suite's product file name, for demonstrations and
// tests of the product readers. The bytes come from the test fixture's own
// offset tables, not from the converter.
//
//   nalo_mkproduct [--type N|NAME] [--gen 1|2] [--big] [--seed N] [--x N]
//                  [--y N] [--z N] [--data-type N] [--n N] [--m N] [--k N]
//                  [--v N] [--a N] [--b N] [--sweeps N] [--rays N]
//                  [--ray-words N] [--raw-types T,T,...] [--extended 0|1]
//                  [--big-ray N] [--break bytes|z|record|ray] [--site XYZ]
//                  DIRECTORY
//
// Prints the path of the file written; exit status 0, or 2 for bad
// arguments and 1 when the file cannot be written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "services/times.h"
#include "structures/product_types.h"
#include "tests/support/product_fixture.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: nalo_mkproduct [--type N|NAME] [--gen 1|2] [--big] [--seed N] [--x N] [--y N] [--z N]\n"
                 "       [--data-type N] [--n N] [--m N] [--k N] [--v N] [--a N] [--b N] [--sweeps N]\n"
                 "       [--rays N] [--ray-words N] [--raw-types T,...] [--extended 0|1] [--big-ray N]\n"
                 "       [--break bytes|z|record|ray] [--site XYZ] DIRECTORY\n");
}

// Takes the whole text as one decimal number. A failure leaves *out as it was, which lets --type
// try the same text as a name afterwards. The lowest accepted value is -2147483647, one above the
// smallest 32-bit int.
bool number(const char* text, int* out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

// Parsing finishes before any bytes are built, and the bytes exist before the file is opened, so a
// refused argument leaves no file behind.
int main(int argc, char** argv) {
    product_fixture::options o;
    std::string site = "TST";
    const char* directory = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moving i forward here keeps the loop from reading the value as an option of its own. At
        // the end of the line there is nothing to take, and the nullptr makes the option fail.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        auto int_option = [&](int* out) {
            const char* v = value();
            return v != nullptr && number(v, out);
        };
        bool ok = true;
        if (a == "--type") {
            const char* v = value();
            if (v == nullptr) ok = false;
            else if (!number(v, &o.type)) o.type = static_cast<int>(prod_type_from_name(v));
            ok = ok && o.type >= 1 && o.type <= 40;
        } else if (a == "--gen") {
            ok = int_option(&o.gen) && (o.gen == 1 || o.gen == 2);
        } else if (a == "--big") {
            o.big = true;
        } else if (a == "--seed") {
            // The seed is read as a signed int: -1 becomes 4294967295, while 4294967295 typed out
            // is refused.
            int s = 0;
            ok = int_option(&s);
            o.seed = static_cast<std::uint32_t>(s);
        } else if (a == "--x") ok = int_option(&o.x);
        else if (a == "--y") ok = int_option(&o.y);
        else if (a == "--z") ok = int_option(&o.z);
        else if (a == "--data-type") ok = int_option(&o.data_type) && o.data_type >= 1 && o.data_type <= 88;
        else if (a == "--n") ok = int_option(&o.n);
        else if (a == "--m") ok = int_option(&o.m);
        else if (a == "--k") ok = int_option(&o.k);
        else if (a == "--v") ok = int_option(&o.v);
        else if (a == "--a") ok = int_option(&o.a);
        else if (a == "--b") ok = int_option(&o.b);
        else if (a == "--sweeps") ok = int_option(&o.sweeps) && o.sweeps >= 0 && o.sweeps <= 100;
        else if (a == "--rays") ok = int_option(&o.rays) && o.rays >= 0 && o.rays <= 4000;
        else if (a == "--ray-words") ok = int_option(&o.ray_words) && o.ray_words >= 0 && o.ray_words <= 8000;
        else if (a == "--big-ray") ok = int_option(&o.big_ray_words) && o.big_ray_words >= 0 && o.big_ray_words <= 8100;
        else if (a == "--extended") ok = int_option(&o.extended_version) && (o.extended_version == 0 || o.extended_version == 1);
        else if (a == "--raw-types") {
            const char* v = value();
            ok = v != nullptr;
            // The list replaces the default types 2 and 9, and a repeated option replaces the
            // earlier list.
            o.raw_types.clear();
            std::string list = ok ? v : "";
            std::size_t start = 0;
            // With <= an empty last piece is still read and refused. "2,9" gives 2, then 9, and
            // ends with start at 4; "2," reaches start 2, equal to its size, and fails on the
            // empty text.
            while (ok && start <= list.size()) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                int t = 0;
                // Type 0 is allowed here, unlike in --data-type, because it records an extended
                // header.
                ok = number(list.substr(start, comma - start).c_str(), &t) && t >= 0 && t <= 88;
                if (ok) o.raw_types.push_back(t);
                start = comma + 1;
            }
        } else if (a == "--break") {
            const char* v = value();
            // A missing value becomes an empty string, which matches no name and is refused.
            const std::string b = v ? v : "";
            if (b == "bytes") o.broken = product_fixture::breakage::byte_count;
            else if (b == "z") o.broken = product_fixture::breakage::z_claim;
            else if (b == "record") o.broken = product_fixture::breakage::record_header;
            else if (b == "ray") o.broken = product_fixture::breakage::long_ray;
            else ok = false;
        } else if (a == "--site") {
            const char* v = value();
            // The site becomes part of the file name, so a slash would move the file to another
            // directory.
            ok = v != nullptr && std::strlen(v) >= 1 && std::strlen(v) <= 3 && std::strchr(v, '/') == nullptr;
            if (ok) site = v;
        } else if (!a.empty() && a[0] != '-' && directory == nullptr) {
            directory = argv[i];
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "nalo_mkproduct: bad argument %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    if (directory == nullptr) {
        usage();
        return 2;
    }
    // Both types pass the 1 to 40 range, so they are refused separately, once the last --type is
    // known.
    if (o.type == 39 || o.type == 35) {
        std::fprintf(stderr, "nalo_mkproduct: no body layout for product type %d\n", o.type);
        return 2;
    }
    std::vector<std::uint8_t> product;
    try {
        product = product_fixture::make_product(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nalo_mkproduct: %s\n", e.what());
        return 2;
    }
    // No option sets these fields. The default second, 45296, is 12:34:56 (43200 + 2040 + 56).
    ymds_time t{static_cast<std::uint32_t>(o.second), YMDS_UTC, static_cast<std::uint16_t>(o.year),
                static_cast<std::uint16_t>(o.month), static_cast<std::uint16_t>(o.day)};
    char name[PRODUCT_FILE_NAME_SIZE];
    if (product_file_name(name, sizeof name, site.c_str(), &t) < 0) {
        std::fprintf(stderr, "nalo_mkproduct: no file name\n");
        return 1;
    }
    const std::string path = std::string(directory) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(product.data(), 1, product.size(), f) != product.size()) {
        // The message is printed before fclose, which could change errno.
        std::fprintf(stderr, "nalo_mkproduct: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        if (f != nullptr) std::fclose(f);
        return 1;
    }
    // Buffered bytes may reach the disk only here, so a full disk can first show at the close; the
    // path is printed only after it succeeds.
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "nalo_mkproduct: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
