// Product container: round trips with and without extension sections,
// quiet stops, malformed files, pack and unpack, many sections, failing
// streams and a mutation run over valid files.
#include "products/product.h"

#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "products/inix_parser.h"
#include "services/data_types.h"
#include "tests/products/product_file_writer.h"

using namespace zhk::nalo;
using nalo_test::RawProduct;
using nalo_test::RawSection;
using nalo_test::raw_product_bytes;

namespace {

// Copying the bytes allows any offset, aligned or not. The caller must make sure that off +
// sizeof(T) lies within the file.
template <class T>
T at(const std::string& s, std::size_t off) {
    T v;
    std::memcpy(&v, s.data() + off, sizeof v);
    return v;
}

std::string bytes(const unsigned char* p, std::uint64_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string written(Product& p) {
    std::ostringstream out;
    p.write(out);
    return out.str();
}

// Uses the constructor that reads a stream, so errors in the file reach the test as exceptions.
Product readBack(const std::string& file) {
    std::istringstream in(file);
    return Product(in);
}

TEST(ProductTest, WithoutExtensionSections) {
    Product p;
    // The type is set in the properties only; write() has to carry it into the header, where it is
    // checked as the number 1 at byte 24.
    p.properties(0)->put("product_type", "PPI");
    p.resizeSection(0, 5);
    std::memcpy(p.data(0), "body!", 5);
    const std::string file = written(p);
    // 640 header bytes plus 5 of body. With no further sections the extension offset at 632 stays
    // 0.
    ASSERT_EQ(file.size(), 645u);
    EXPECT_EQ(at<std::uint32_t>(file, 4), 645u);
    EXPECT_EQ(at<std::uint32_t>(file, 632), 0u);
    EXPECT_EQ(at<std::uint16_t>(file, 24), 1);
    Product q = readBack(file);
    EXPECT_EQ(q.sectionCount(), 1u);
    EXPECT_EQ(bytes(q.data(0), q.dataSize(0)), "body!");
    EXPECT_EQ(q.properties(0)->get<std::string>("product_type"), "PPI");
    EXPECT_EQ(q.properties(0)->get<std::string>("category"), "Scalar");
}

TEST(ProductTest, ExtensionSectionsOfEachWidth) {
    Product p;
    p.resizeSection(0, 3);
    std::memcpy(p.data(0), "abc", 3);
    // nullptr stands for a section without data.bits, and "4" for a width below one byte; neither
    // asks for alignment.
    const std::vector<const char*> widths = {"8", "16", "32", "64", nullptr, "4"};
    for (std::size_t k = 0; k < widths.size(); ++k) {
        // Sizes run from 7 to 12, so the next section often starts at an offset that suits no
        // width and the padding has real work to do.
        const auto i = p.addSection(7 + k);
        // The largest value is 5 x 16 + 11 = 91. Keeping 0xFF out of the data means the search for
        // the marker below cannot stop at a data byte.
        for (std::size_t b = 0; b < p.dataSize(i); ++b) p.data(i)[b] = static_cast<unsigned char>(k * 16 + b);
        if (widths[k]) p.properties(i)->put("data.bits", widths[k]);
        p.properties(i)->put("name", "s" + std::to_string(k));
    }
    const std::string file = written(p);
    // 640 header bytes and the 3 of the body put the first section's text at 643.
    EXPECT_EQ(at<std::uint32_t>(file, 632), 643u);
    EXPECT_EQ(at<std::uint32_t>(file, 4), file.size());

    // Each section's text begins with its root key, then [data]; its data
    // begins right behind the marker, aligned to its width.
    std::size_t pos = 643;
    for (std::size_t k = 0; k < widths.size(); ++k) {
        SCOPED_TRACE(k);
        const std::size_t nul = file.find('\0', pos);
        const std::string text = file.substr(pos, nul - pos);
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // rest of the text is left open.
        EXPECT_EQ(text.rfind("name=s" + std::to_string(k) + "\n[data]\n", 0), 0u) << text;
        const std::size_t marker = file.find('\xff', nul);
        for (std::size_t z = nul; z < marker; ++z) EXPECT_EQ(file[z], '\0');
        // Width in bytes, where integer division turns "4" into 0, the same as no width at all.
        const int b = widths[k] ? std::atoi(widths[k]) / 8 : 0;
        if (b >= 1) {
            EXPECT_EQ((marker + 1) % b, 0u);
        }
        if (b <= 1) {
            EXPECT_EQ(marker, nul + 1);  // no padding
        }
        // Nothing separates one section's data from the next section's text, so a wrong size here
        // would throw off all later sections.
        pos = marker + 1 + 7 + k;
    }
    EXPECT_EQ(pos, file.size());

    Product q = readBack(file);
    ASSERT_EQ(q.sectionCount(), widths.size() + 1);
    EXPECT_EQ(bytes(q.data(0), q.dataSize(0)), "abc");
    for (std::size_t k = 0; k < widths.size(); ++k) {
        const auto i = k + 1;
        EXPECT_EQ(bytes(q.data(i), q.dataSize(i)), bytes(p.data(i), p.dataSize(i)));
        EXPECT_EQ(q.properties(i)->get<std::string>("name"), "s" + std::to_string(k));
        EXPECT_EQ(q.properties(i)->get<std::uint64_t>("data.size"), 7 + k);
    }
}

TEST(ProductTest, SixteenBitPaddingByTheTerminatorOffset) {
    // The data begin right behind the marker at an even offset: a
    // terminator on an even offset needs no padding, on an odd one one byte.
    struct Case {
        const char* name;
        std::size_t nul, marker;
    };
    // The text for "ab" is 30 bytes, so its terminator lies at 670, the marker at 671 and the data
    // at 672. One letter more moves the terminator to 671; a NUL at 672 and the marker at 673 put
    // the data at 674.
    for (const Case c : {Case{"ab", 670, 671}, Case{"abc", 671, 673}}) {
        SCOPED_TRACE(c.name);
        Product p;
        const auto i = p.addSection(2);
        p.properties(i)->put("name", c.name);
        p.properties(i)->put("data.bits", "16");
        const std::string file = written(p);
        EXPECT_EQ(file.substr(640, c.nul - 640), std::string("name=") + c.name + "\n[data]\nbits=16\nsize=2\n");
        for (std::size_t z = c.nul; z < c.marker; ++z) EXPECT_EQ(file[z], '\0');
        EXPECT_EQ(file[c.marker], '\xff');
        EXPECT_EQ(file.size(), c.marker + 3);
        EXPECT_EQ(readBack(file).dataSize(1), 2u);
    }
}

TEST(ProductTest, QuietStops) {
    // Placed ahead of the faulty section in each file, it shows that what was read before the stop
    // is kept.
    const RawSection good{"[data]\nsize=2\n", -1, 0, 0xFF, "xy"};
    struct Case {
        const char* what;
        RawSection bad;
        bool cut_after_padding;
    };
    const Case cases[] = {
        {"marker 0x41", {"[data]\nsize=2\n", 0, 0, 0x41, "zz"}, false},
        {"ends after padding", {"[data]\nsize=2\n", 3, 0, -1, ""}, true},
        {"no data.size", {"[data]\nbits=8\n", 0, 0, 0xFF, "zz"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawProduct r;
        r.body = "BODY";
        r.sections = {good, c.bad};
        Product q = readBack(raw_product_bytes(r));
        // The faulty section is not counted: the body and the good section remain, and no
        // exception tells the caller that reading ended early.
        ASSERT_EQ(q.sectionCount(), 2u);
        EXPECT_EQ(bytes(q.data(1), q.dataSize(1)), "xy");
        EXPECT_EQ(bytes(q.data(0), q.dataSize(0)), "BODY");
    }
}

TEST(ProductTest, ExtensionOffsetZeroOrBeyondMakesItAllBody) {
    // 100000 lies past the end of the file. Either way the section's text, terminator, marker and
    // data are taken as part of the body.
    for (long long e : {0LL, 100000LL}) {
        SCOPED_TRACE(e);
        RawProduct r;
        r.body = "BODY";
        r.sections = {{"[data]\nsize=2\n", 0, 0, 0xFF, "xy"}};
        r.extension_offset = e;
        const std::string file = raw_product_bytes(r);
        Product q = readBack(file);
        ASSERT_EQ(q.sectionCount(), 1u);
        EXPECT_EQ(bytes(q.data(0), q.dataSize(0)), file.substr(640));
    }
}

TEST(ProductTest, MalformedFilesAreRefused) {
    auto base = [] {
        RawProduct r;
        r.body = "BODY";
        r.sections = {{"[data]\nsize=2\n", 0, 0, 0xFF, "xy"}};
        return r;
    };
    struct Case {
        const char* what;
        std::string file;
    };
    std::vector<Case> cases;
    {
        RawProduct r = base();
        // 600 is less than the 640 bytes of the header, so the body would have a negative length.
        r.total_size = 600;
        cases.push_back({"total below header", raw_product_bytes(r)});
    }
    {
        RawProduct r = base();
        // An offset of 100 would make the header double as section text; unlike 0, it does not
        // mean that there are no sections.
        r.extension_offset = 100;
        cases.push_back({"offset inside header", raw_product_bytes(r)});
    }
    // Two data bytes are present, so 3 is already too many. 4294967296000 is 1000 x 2^32: cut to
    // 32 bits it would become 0 and be accepted, so the size must be compared at full width.
    for (const char* size : {"3", "1000000", "-2", "two", "4294967296000"}) {
        RawProduct r = base();
        r.sections[0].text = std::string("[data]\nsize=") + size + "\n";
        cases.push_back({size, raw_product_bytes(r)});
    }
    {
        RawProduct r = base();
        const std::string f = raw_product_bytes(r);
        // The file is 662 bytes long and loses the last data byte; the cut at 642 leaves only two
        // of the four body bytes.
        cases.push_back({"cut in the section data", f.substr(0, f.size() - 1)});
        cases.push_back({"cut in the body", f.substr(0, 642)});
        cases.push_back({"cut in the header", f.substr(0, 300)});
        cases.push_back({"empty", ""});
    }
    {
        RawProduct r = base();
        // A size the stream cannot deliver has to end in the same exception as any other cut file.
        // Without sections the extension offset is 0, so all of the announced bytes count as body.
        r.total_size = 1u << 30;  // announces far more than the file holds
        r.sections.clear();
        cases.push_back({"huge body", raw_product_bytes(r)});
    }
    {
        RawProduct r;
        // The type alone raises the header to 12288 bytes; 5000 are enough for the basic part but
        // not for the rest.
        r.type = 15;  // RAW: a 12288-byte header
        const std::string f = raw_product_bytes(r);
        cases.push_back({"cut RAW header", f.substr(0, 5000)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.file);
        Product p;
        EXPECT_THROW(p.read(in), std::domain_error);
    }
}

TEST(ProductTest, IniErrorsPropagateFromRead) {
    RawProduct r;
    // The container itself is well formed and only the text is wrong, so the reader's own error
    // must come through with its type unchanged.
    r.sections = {{"no equals sign\n", 0, 0, 0xFF, ""}};
    std::istringstream in(raw_product_bytes(r));
    Product p;
    EXPECT_THROW(p.read(in), inix_parser::ini_parser_error);
}

// A header with a scalar type and the 8-bit reflectivity (2).
void makeScalar(Product& p) {
    // Name and width are both needed, as "Z" stands for another number at 16 bits.
    p.properties(0)->put("product_type", "PPI");
    p.properties(0)->put("data.type", "Z");
    p.properties(0)->put("data.pack_bits", "8");
}

TEST(ProductTest, PackAndUnpack) {
    Product p;
    makeScalar(p);
    const auto i = p.addSection(5 * 4);
    // The first two are the defaults for no data and not scanned, which pack() maps to reserved
    // codes; the NaN is neither, and the last two are ordinary values.
    const float values[5] = {-1000000.0f, -1001000.0f, 10.0f, std::numeric_limits<float>::quiet_NaN(), -31.5f};
    std::memcpy(p.data(i), values, sizeof values);
    p.properties(i)->put("data.bits", "32");
    p.properties(i)->put("data.nalo_code", "9");  // another moment: the header's wins
    p.pack(i);
    // Five 4-byte floats become five 1-byte codes, and the properties must follow, since later
    // calls take the width from data.bits.
    ASSERT_EQ(p.dataSize(i), 5u);
    EXPECT_EQ(p.properties(i)->get<int>("data.bits"), 8);
    EXPECT_EQ(p.properties(i)->get<int>("data.nalo_code"), 2);
    const unsigned char* c = p.data(i);
    // The lowest code stands for no data and the highest, 255 here, for not scanned.
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 255);
    EXPECT_EQ(c[2], value_to_raw(2, nullptr, 10.0));
    EXPECT_EQ(c[3], 0);  // NaN that is not the no-data value
    EXPECT_EQ(c[4], value_to_raw(2, nullptr, -31.5));

    // unpack() takes the wanted width from this key; data.bits still says 8, the width of the
    // codes to be read.
    p.properties(i)->put("data.unpack_bits", "64");
    p.unpack(i);
    // Five codes of one byte become five doubles of eight bytes.
    ASSERT_EQ(p.dataSize(i), 40u);
    EXPECT_EQ(p.properties(i)->get<int>("data.bits"), 64);
    double back[5];
    std::memcpy(back, p.data(i), sizeof back);
    EXPECT_EQ(back[0], -1000000.0);
    EXPECT_EQ(back[1], -1001000.0);
    EXPECT_NEAR(back[2], 10.0, 0.5);
    // Packing is not reversible here: the NaN shared code 0 with no data, so it comes back as that
    // value.
    EXPECT_EQ(back[3], -1000000.0);
    EXPECT_NEAR(back[4], -31.5, 0.5);

    // 16-bit codes through 32-bit floats.
    Product q;
    q.properties(0)->put("product_type", "PPI");
    q.properties(0)->put("data.type", "Z");
    q.properties(0)->put("data.pack_bits", "16");
    const auto j = q.addSection(3 * 8);
    const double d[3] = {-1001000.0, 20.25, -1000000.0};
    std::memcpy(q.data(j), d, sizeof d);
    q.properties(j)->put("data.bits", "64");
    q.pack(j);
    ASSERT_EQ(q.dataSize(j), 6u);
    std::uint16_t codes[3];
    std::memcpy(codes, q.data(j), 6);
    // At 16 bits the highest code moves to 65535, while no data stays at 0.
    EXPECT_EQ(codes[0], 65535);
    EXPECT_EQ(codes[2], 0);
    q.properties(j)->put("data.unpack_bits", "32");
    q.unpack(j);
    float f[3];
    // Checked before the copy below, which reads 12 bytes and would run past a shorter section.
    ASSERT_EQ(q.dataSize(j), 12u);
    std::memcpy(f, q.data(j), 12);
    EXPECT_EQ(f[0], -1001000.0f);
    EXPECT_NEAR(f[1], 20.25, 0.01);
    EXPECT_EQ(f[2], -1000000.0f);
}

TEST(ProductTest, PackAndUnpackRefusals) {
    Product p;
    makeScalar(p);
    const auto i = p.addSection(8);
    std::memset(p.data(i), 7, 8);
    // Widths not named leave the data as they are.
    p.properties(i)->put("data.bits", "16");
    // 16-bit data are already codes, not floats, so pack() has nothing to convert and leaves them
    // without an error.
    p.pack(i);
    EXPECT_EQ(p.dataSize(i), 8u);
    p.properties(i)->put("data.bits", "32");
    p.unpack(i);
    EXPECT_EQ(p.dataSize(i), 8u);
    // A required key missing: the path error, data unchanged.
    p.properties(i)->put("data.bits", "8");
    // data.bits is valid for unpacking, so it is the absent data.unpack_bits that is reported.
    EXPECT_THROW(p.unpack(i), boost::property_tree::ptree_bad_path);
    EXPECT_EQ(p.dataSize(i), 8u);
    p.properties(i)->put("data.unpack_bits", "many");
    EXPECT_THROW(p.unpack(i), boost::property_tree::ptree_bad_data);
    // Removing the whole data branch takes data.bits with it, the key pack() needs first.
    p.properties(i)->erase("data");
    EXPECT_THROW(p.pack(i), boost::property_tree::ptree_bad_path);  // no data.bits
    // Checks the contents after all the refused calls together: a conversion begun before its keys
    // were read would have changed some of these bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.data(i)), 8), std::string(8, '\7'));
    p.pack(99);  // out of range: nothing
    p.unpack(99);
    EXPECT_EQ(p.properties(99), nullptr);
    EXPECT_EQ(p.data(99), nullptr);
    EXPECT_EQ(p.dataSize(99), 0u);
}

TEST(ProductTest, ReservedValuesAndNaN) {
    Product p;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(p.isNoData(-1000000.0));
    EXPECT_FALSE(p.isNoData(nan));
    EXPECT_TRUE(p.isNotScanned(-1001000.0));
    EXPECT_TRUE(std::isnan(p.setNoData(nan)));
    // NaN is not equal to itself, so a plain comparison would answer false; the check has to treat
    // NaN as a case of its own. The new value also replaces the old one, as the next line shows.
    EXPECT_TRUE(p.isNoData(nan));
    EXPECT_FALSE(p.isNoData(-1000000.0));
    p.setNotScanned(nan);
    EXPECT_TRUE(p.isNotScanned(nan));
    // Reading keeps them.
    std::istringstream in(raw_product_bytes(RawProduct{}));
    // The reserved values belong to the object and not to the file, so reading a product does not
    // bring back the defaults.
    p.read(in);
    EXPECT_TRUE(std::isnan(p.noData()));
}

TEST(ProductTest, ManySectionsAddedOneByOne) {
    Product p;
    std::vector<const unsigned char*> before;
    for (int k = 0; k < 300; ++k) {
        const auto i = p.addSection(k % 7 + 1);
        std::memset(p.data(i), k & 0xFF, p.dataSize(i));
        p.properties(i)->put("index", std::to_string(k));
        // The address is noted while the list of sections is still growing; later additions must
        // not invalidate it, because callers hold such pointers.
        before.push_back(p.data(i));
    }
    for (int k = 0; k < 300; ++k) {
        const auto i = static_cast<std::uint64_t>(k + 1);
        EXPECT_EQ(p.properties(i)->get<int>("index"), k);
        EXPECT_EQ(p.data(i), before[k]);  // moved, never copied
        EXPECT_EQ(p.data(i)[0], k & 0xFF);
    }
    Product q = readBack(written(p));
    ASSERT_EQ(q.sectionCount(), 301u);
    EXPECT_EQ(q.properties(300)->get<int>("index"), 299);
    // 299 % 7 is 5, so the last section has 6 bytes. It is number 300 because section 0 is the
    // body.
    EXPECT_EQ(q.dataSize(300), 299u % 7 + 1);
}

// A stream buffer that takes writes but cannot seek.
struct NoSeekBuf : std::streambuf {
    std::string out;
    // The base class has no buffer of its own, so each character ends up here. Its default seek
    // functions report failure, which is what makes the position unavailable.
    int_type overflow(int_type c) override {
        out.push_back(static_cast<char>(c));
        return c;
    }
};

// One that refuses every write.
struct FullBuf : std::stringbuf {
    // Both ways of writing have to be closed: blocks go through xsputn and single characters
    // through overflow. Seeking is inherited from stringbuf, so a failure here is not one of
    // position.
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(ProductTest, WriteChecksTheStream) {
    Product p;
    p.addSection(4);
    NoSeekBuf nb;
    std::ostream no_seek(&nb);
    EXPECT_THROW(p.write(no_seek), std::runtime_error);
    // The position is tested before the first byte goes out, so a stream that cannot seek is not
    // left with half a product.
    EXPECT_EQ(nb.out, "");  // nothing written
    FullBuf fb;
    std::ostream full(&fb);
    EXPECT_THROW(p.write(full), std::runtime_error);
    std::ostringstream failed;
    // A stream that has already failed must be reported too; its writes would otherwise be dropped
    // without a sign.
    failed.setstate(std::ios::badbit);
    EXPECT_THROW(p.write(failed), std::runtime_error);
}

TEST(ProductTest, WriteRefusesATreeTheHeaderCannotTake) {
    Product p;
    PropertyTree& t = *p.properties(0);
    t.put("product_type", "PPI");
    t.put("category", "Scalar");
    t.put("projection.name", "Gnomonic");
    // The header needs this key for a scalar product with such a projection, and get_child relies
    // on a new product already having a data branch.
    t.get_child("data").erase("x_size");
    std::ostringstream out;
    EXPECT_THROW(p.write(out), boost::property_tree::ptree_bad_path);
    // The header is formed from the properties before any output, so the error leaves the stream
    // empty.
    EXPECT_EQ(out.str(), "");
    EXPECT_THROW(p.header(), boost::property_tree::ptree_bad_path);
}

TEST(ProductTest, SetHeaderRebuildsSectionZero) {
    ProductHeader h;
    h.setProductType("SWS");
    h.setUncompressedSize(42);
    Product p;
    // A key that the header knows nothing about tells rebuilding from merging: it must be gone
    // after setHeader.
    p.properties(0)->put("stale", "x");
    p.setHeader(h.data(), h.size());
    EXPECT_EQ(p.properties(0)->get<std::string>("product_type"), "SWS");
    EXPECT_EQ(p.properties(0)->get<std::uint64_t>("psp.uncompressed_size"), 42u);
    EXPECT_FALSE(p.properties(0)->get_child_optional("stale"));
    // 100 bytes do not make up a basic header, so the call is ignored and the properties from the
    // earlier one remain.
    p.setHeader(h.data(), 100);  // too short: the header stays
    EXPECT_EQ(p.properties(0)->get<std::string>("product_type"), "SWS");
}

TEST(ProductTest, UpdateDataSizeForScalarTypes) {
    RawProduct r;
    r.type = 1;
    r.data_type = 9;
    r.x = r.y = 480;
    // A z of 0 counts as one level: 480 x 480 x 1 x 2 bytes = 460800. The size is computed from
    // the dimensions and the data type, since this file has no body at all.
    r.z = 0;
    Product q = readBack(raw_product_bytes(r));
    EXPECT_EQ(q.properties(0)->get<std::uint64_t>("data.size"), 460800u);
    EXPECT_EQ(q.properties(0)->get<int>("data.bits"), 16);
    EXPECT_EQ(q.properties(0)->get<std::string>("data.storage"), "unit16_t");
}

TEST(ProductTest, MutatedFilesNeverCrash) {
    Product p;
    makeScalar(p);
    p.resizeSection(0, 64);
    std::memset(p.data(0), 3, 64);
    for (int k = 0; k < 4; ++k) {
        const auto i = p.addSection(16 + k);
        // The widths are 8, 16, 32 and 8 again, so the valid file contains padded and unpadded
        // sections.
        p.properties(i)->put("data.bits", std::to_string(8 << (k % 3)));
        p.properties(i)->put("name", "x");
    }
    const std::string valid = written(p);
    // The fixed seed repeats the same mutations in each run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string f = valid;
        // Every third round cuts the file to a random length from 0 up to one byte less than the
        // whole; an empty result skips the loop below.
        if (round % 3 == 0) f.resize(rng() % f.size());
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips && !f.empty(); ++k) {
            // Mostly the size fields, the sections and their texts.
            const std::size_t where = (rng() % 2 == 0) ? 630 + rng() % (f.size() > 630 ? f.size() - 630 : 1) : rng() % f.size();
            // For a file of 630 bytes or less the first branch yields 630, which lies outside it,
            // so that change is left out.
            if (where < f.size()) f[where] = static_cast<char>(rng());
        }
        std::istringstream in(f);
        Product q;
        try {
            q.read(in);
            // After a successful read the section count and the sections have to agree, so each
            // one is asked for its size.
            for (std::uint64_t i = 0; i < q.sectionCount(); ++i) (void)q.dataSize(i);
        } catch (const std::domain_error&) {
            ++refused;
        } catch (const boost::property_tree::ptree_error&) {
            // Property errors are as acceptable as a refusal by the container; an exception of
            // some other type is not caught and fails the test.
            ++refused;
        }
    }
    // Makes sure that the mutations reach the checks at all, since a run without refusals would
    // prove little.
    EXPECT_GT(refused, 0);
}

}  // namespace
