// Product header view: default bytes and keys, table look-ups, sizes and
// growth on type changes, short set and read, type-dependent fields, and
// both mappings per category.
#include "products/product_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace zhk::nalo;

namespace {

// Copies exactly n bytes with NULs included, so an expected string that holds NULs must be built
// with an explicit length.
std::string text(const ProductHeader& h, std::size_t off, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(h.data()) + off, n);
}

TEST(ProductHeaderTest, DefaultBytes) {
    ProductHeader h;
    EXPECT_EQ(h.size(), 640u);
    struct Field {
        std::size_t off;
        int width;
        long value;
    };
    // Each row gives byte offset, width in bytes and expected value. The 4-byte value at offset 4
    // is 640, equal to the size of the header itself.
    const Field fields[] = {{0, 2, 27}, {2, 2, 8},  {4, 4, 640}, {10, 2, 1},   {12, 2, 26},  {14, 2, 6},
                            {16, 4, 320}, {22, 2, 1}, {452, 4, 500}, {480, 4, 500}, {502, 2, 1}, {24, 2, 0}};
    for (const Field& f : fields) {
        SCOPED_TRACE(f.off);
        EXPECT_EQ(f.width == 2 ? h.field<std::int16_t>(f.off) : h.field<std::int32_t>(f.off), f.value);
    }
    EXPECT_EQ(text(h, 74, 12), "DEFAULT     ");
    EXPECT_EQ(text(h, 86, 12), "DEFAULT     ");
    EXPECT_EQ(text(h, 332, 16), "Unknown         ");
    EXPECT_EQ(text(h, 406, 16), "Unknown         ");
    EXPECT_EQ(text(h, 422, 16), "Unknown         ");
    // The two "9.0" fields are filled up with NULs, while the name fields above are filled up with
    // blanks; a plain literal would end at the first NUL.
    EXPECT_EQ(text(h, 348, 8), std::string("9.0\0\0\0\0\0", 8));
    EXPECT_EQ(text(h, 356, 8), std::string("9.0\0\0\0\0\0", 8));
    EXPECT_EQ(text(h, 466, 12), std::string(12, ' '));
    // Everything else is zero.
    std::vector<bool> used(640, false);
    // Pairs are offset and length, covering just the bytes that may be non-zero. {0, 6} stops
    // inside the 4-byte field at 4: 640 fits its two low bytes, so bytes 6 and 7 must still be
    // zero. In the same way {10, 8} leaves out the upper half of the field at 16.
    for (auto [o, n] : std::initializer_list<std::pair<int, int>>{{0, 6}, {10, 8}, {22, 2}, {74, 24}, {332, 16},
                                                                 {348, 3}, {356, 3}, {406, 32}, {452, 4}, {466, 12},
                                                                 {480, 4}, {502, 2}})
        for (int i = o; i < o + n; ++i) used[i] = true;
    for (int i = 0; i < 640; ++i)
        if (!used[i]) {
            EXPECT_EQ(h.data()[i], 0) << "byte " << i;
        }
}

TEST(ProductHeaderTest, DefaultProperties) {
    ProductHeader h;
    PropertyTree t;
    headerToProperties(t, h);
    EXPECT_EQ(t.get<std::string>("product_type"), "NONE");
    EXPECT_EQ(t.get<std::string>("config_name"), "DEFAULT");
    EXPECT_EQ(t.get<std::string>("radar.hardware_name"), "Unknown");
    EXPECT_EQ(t.get<std::string>("radar.site_name"), "Unknown");
    EXPECT_EQ(t.get<std::string>("category"), "Other");
    EXPECT_EQ(t.get<std::string>("data.size"), "0");
    // Type NONE has no type-dependent values, so the psp branch is not created at all.
    EXPECT_FALSE(t.get_child_optional("psp"));
}

TEST(ProductHeaderTest, TypeTableLookups) {
    struct Case {
        unsigned number;
        const char* name;
        bool scalar, geo, raw;
        std::size_t size;
    };
    // Numbers without an entry, such as 65535, take the name NONE, false for all three flags and
    // the basic 640 bytes. The size follows from the type, so setting the number also resizes the
    // header.
    const Case cases[] = {
        {1, "PPI", true, true, false, 640},     {2, "RHI", true, false, false, 640},
        {6, "TRACK", false, true, false, 1664}, {12, "WARN", false, true, false, 1664},
        {15, "RAW", false, false, true, 12288}, {21, "SLINE", false, true, false, 1664},
        {22, "WIND", false, true, false, 640},  {29, "TDWR", false, true, false, 1664},
        {30, "GAGE", false, true, false, 640},  {39, "SWS", false, true, false, 640},
        {40, "MLHGT", true, true, false, 640},  {41, "NONE", false, false, false, 640},
        {0, "NONE", false, false, false, 640},  {65535, "NONE", false, false, false, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        ProductHeader h;
        h.setProductTypeNumber(static_cast<std::uint16_t>(c.number));
        EXPECT_EQ(h.productTypeName(), c.name);
        EXPECT_EQ(h.isScalar(), c.scalar);
        EXPECT_EQ(h.isGeoReferenced(), c.geo);
        EXPECT_EQ(h.isRaw(), c.raw);
        EXPECT_EQ(h.size(), c.size);
    }
    ProductHeader h;
    h.setProductType("CATCH");
    EXPECT_EQ(h.productType(), 13);
    // An unknown name does not leave the earlier type in place: after CATCH had set 13, the number
    // falls back to 0.
    h.setProductType("catch");  // names are exact
    EXPECT_EQ(h.productType(), 0);
}

TEST(ProductHeaderTest, DataTypeLookups) {
    struct Case {
        const char* name;
        int bits;
        int number;
    };
    // The name and the width together choose the number: "Z" is 2 at 8 bits and 9 at 16. An
    // unknown name ends up at 34, the number of "Null".
    const Case cases[] = {
        {"Albedo", 12, 68}, {"Albedo", 8, 67}, {"User", 12, 38}, {"User", 16, 54}, {"Z", 16, 9},
        {"Z", 8, 2},        {"Float", 32, 31}, {"Height", 8, 32}, {"nothing", 8, 34}, {"Null", 0, 34},
        {"Xhdr", 0, 0},     {"R", 8, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.bits));
        ProductHeader h;
        h.setDataType(c.name, c.bits);
        EXPECT_EQ(h.field<std::uint16_t>(142), c.number);
    }
    struct Info {
        std::uint16_t number;
        const char *storage, *name, *units;
        int bits;
    };
    const Info infos[] = {
        {9, "unit16_t", "Z", "dBZ", 16},   {2, "unit8_t", "Z", "dBZ", 8},       {31, "float", "Float", "none", 32},
        {32, "uint8_t", "Height", "km", 8}, {59, "unit16_t", "Temp", "C\xc2\xb0", 16}, {34, "none", "Null", "???", 0},
        {200, "none", "Null", "???", 0},   {0, "none", "Xhdr", "???", 0},       {19, "unit8_t", "RhoHV", "", 8},
    };
    // The number is written straight into its field, so these look-ups are tested apart from
    // setDataType.
    for (const Info& i : infos) {
        SCOPED_TRACE(i.number);
        ProductHeader h;
        h.setField<std::uint16_t>(142, i.number);
        const auto [storage, bits, number] = h.dataStorageInfo();
        EXPECT_EQ(storage, i.storage);
        EXPECT_EQ(bits, i.bits);
        EXPECT_EQ(h.dataTypeNameUnits(), std::make_pair(std::string(i.name), std::string(i.units)));
        // The number returned is that of the table entry used, not the stored one: 200 has no
        // entry and is answered with 34.
        EXPECT_EQ(number, i.number == 200 ? 34 : i.number);
    }
}

TEST(ProductHeaderTest, TypeChangesGrowTheBuffer) {
    ProductHeader h;
    h.setProductType("RAW");
    ASSERT_EQ(h.size(), 12288u);
    std::ostringstream out;
    h.write(out);  // under the sanitizers: no read beyond the buffer
    EXPECT_EQ(out.str().size(), 12288u);
    // The part gained by growing from 640 to 12288 bytes must be zero, not leftover memory,
    // because write() puts out the whole buffer.
    EXPECT_EQ(out.str().substr(640), std::string(12288 - 640, '\0'));
    h.setProductType("TRACK");
    // Going to a smaller type shrinks the header as well, and the next write must follow the new
    // size.
    EXPECT_EQ(h.size(), 1664u);
    std::ostringstream out2;
    h.write(out2);
    EXPECT_EQ(out2.str().size(), 1664u);

    // propertiesToHeader changes the type through the same path.
    ProductHeader p;
    PropertyTree t;
    t.put("product_type", "RAW");
    propertiesToHeader(p, t);
    std::ostringstream out3;
    p.write(out3);
    EXPECT_EQ(out3.str().size(), 12288u);
}

TEST(ProductHeaderTest, SetAndReadWithShortInput) {
    std::vector<unsigned char> raw(12288, 0);
    ProductHeader src;
    src.setProductType("RAW");
    // Only the first 640 bytes come from a real header; they carry the type number, which tells
    // the reader that 12288 bytes are expected.
    std::memcpy(raw.data(), src.data(), 640);
    // The pattern runs from 1 to 251 and so contains no zero, which keeps copied bytes apart from
    // zero filling. Its period is not a power of two, so a copy shifted by 256 bytes would show up
    // too.
    for (std::size_t i = 640; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i % 251 + 1);

    struct Case {
        std::size_t given;
        std::size_t copied;  // bytes beyond 640 taken from the buffer
    };
    // The size comes from the type inside the bytes, not from the length given. With 1000 bytes,
    // 1000 - 640 = 360 are taken beyond the basic part and the remaining 11288 must be zero.
    for (const Case c : {Case{12288, 11648}, Case{1000, 360}, Case{640, 0}}) {
        SCOPED_TRACE(c.given);
        ProductHeader h;
        h.set(raw.data(), c.given);
        ASSERT_EQ(h.size(), 12288u);
        for (std::size_t i = 640; i < 12288; ++i)
            ASSERT_EQ(h.data()[i], i - 640 < c.copied ? raw[i] : 0) << i;
    }
    // The name set first is the witness: 639 bytes are one short of the basic header, and a
    // partial copy would overwrite it.
    ProductHeader h;
    h.setConfigName("KEPT");
    h.set(raw.data(), 639);  // too short: nothing happens
    EXPECT_EQ(h.configName(), "KEPT");

    // A stream shorter than its header is left failed.
    for (std::size_t n : {std::size_t{0}, std::size_t{100}, std::size_t{639}, std::size_t{640 + 100}}) {
        // The last length, 740, covers the basic 640 bytes but not the 12288 that the RAW type in
        // them calls for, so the failure has to come from the second part of the read.
        SCOPED_TRACE(n);
        std::istringstream in(std::string(reinterpret_cast<const char*>(raw.data()), n));
        ProductHeader r;
        r.read(in);
        EXPECT_TRUE(in.fail());
    }
    // The extra text shows that read() takes the header and no more; what follows a header in a
    // stream has to stay there for the next reader.
    std::istringstream in(std::string(reinterpret_cast<const char*>(raw.data()), raw.size()) + "tail");
    ProductHeader r;
    r.read(in);
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(r.size(), 12288u);
    EXPECT_EQ(std::memcmp(r.data(), raw.data(), raw.size()), 0);
    EXPECT_EQ(in.tellg(), 12288);
}

TEST(ProductHeaderTest, NamesWithinTheirWidth) {
    ProductHeader h;
    h.setConfigName("A_VERY_LONG_CONFIGURATION");
    // Twelve characters fit, so the name is cut and has no terminator; reading must stop at the
    // field's width.
    EXPECT_EQ(h.configName(), "A_VERY_LONG_");
    EXPECT_EQ(h.data()[86], 'D');  // the next field is untouched
    // Two neighbouring fields are filled to the brim without blank or NUL. If the getter looked
    // for an end mark, Y characters would follow the sixteen X.
    std::memset(h.data() + 406, 'X', 16);
    std::memset(h.data() + 422, 'Y', 16);
    EXPECT_EQ(h.hardwareName(), std::string(16, 'X'));
    // Blanks at the end are indistinguishable from the field's own filling, so they are lost on
    // reading.
    h.setSiteName("site  ");
    EXPECT_EQ(h.siteName(), "site");
}

TEST(ProductHeaderTest, TimesKeepTheirFlagsWord) {
    ProductHeader h;
    // The 16-bit word at 48 sits between the seconds and the date within the same time record; a
    // setter that rewrote the record as a whole would wipe it.
    h.setField<std::uint16_t>(44 + 4, 0xABCD);
    h.setIngestTime(2026, 12, 19, 23, 59, 58);
    // The time of day is kept as seconds since midnight: 23 x 3600 + 59 x 60 + 58 = 86398.
    EXPECT_EQ(h.field<std::uint32_t>(44), 86398u);
    EXPECT_EQ(h.field<std::uint16_t>(48), 0xABCD);
    EXPECT_EQ(h.ingestTime(), (HeaderTime{2026, 12, 19, 23, 59, 58}));
    h.setAnalysisTime(2025, 1, 2, 3, 4, 5);
    EXPECT_EQ(h.field<std::uint16_t>(38), 2025);
    EXPECT_EQ(h.analysisTime(), (HeaderTime{2025, 1, 2, 3, 4, 5}));
}

TEST(ProductHeaderTest, SpansAnglesAndNyquistPerType) {
    struct Span {
        const char* type;
        double set;
        std::size_t off1;
        long v1;
        std::size_t off2;
        long v2;
        double answer;
    };
    // The set value is in minutes. RAIN1 stores seconds and stops at 3600, so 90 comes back as 60.
    // RAINN stores hours at 186 and remaining seconds at 182: 90 gives 1 and 1800. CATCH does the
    // same at 180 and 220: 61.5 gives 1 and 90. Negative spans are stored as 0, and an off2 of 0
    // means there is no second field to check.
    const Span spans[] = {
        {"RAIN1", 90, 182, 3600, 0, 0, 60},
        {"RAIN1", 30, 182, 1800, 0, 0, 30},
        {"RAINN", 90, 186, 1, 182, 1800, 90},
        {"CATCH", 1500, 180, 25, 220, 0, 1500},
        {"CATCH", 61.5, 180, 1, 220, 90, 61.5},
        {"RAINN", -5, 186, 0, 182, 0, 0},
    };
    for (const Span& s : spans) {
        SCOPED_TRACE(std::string(s.type) + " " + std::to_string(s.set));
        ProductHeader h;
        h.setProductType(s.type);
        h.setTimeSpanMinutes(s.set);
        // The fields at 180 and 220 are 32 bits wide, those at 182 and 186 only 16; reading with
        // the wrong width would pull in neighbouring bytes.
        const bool wide = s.off1 == 180;
        EXPECT_EQ(wide ? long(h.field<std::uint32_t>(s.off1)) : long(h.field<std::uint16_t>(s.off1)), s.v1);
        if (s.off2 != 0) {
            EXPECT_EQ(s.off2 == 220 ? long(h.field<std::uint32_t>(s.off2)) : long(h.field<std::uint16_t>(s.off2)), s.v2);
        }
        EXPECT_DOUBLE_EQ(h.timeSpanMinutes(), s.answer);
    }
    ProductHeader rain1;
    rain1.setProductType("RAIN1");
    EXPECT_DOUBLE_EQ(rain1.timeSpanMinutes(), 60.0);  // 0 seconds is an hour
    ProductHeader ppi;
    // NaN marks a value the current type does not have, which keeps it apart from a real 0.
    EXPECT_TRUE(std::isnan(ppi.timeSpanMinutes()));
    EXPECT_TRUE(std::isnan(ppi.constantAngle()));
    ppi.setConstantAngle(1.5);
    EXPECT_EQ(ppi.field<std::uint16_t>(176), 0);  // type NONE stores nothing
    ppi.setProductType("PPI");
    ppi.setConstantAngle(1.5);
    // The angle passes through a 16-bit field and is rounded on the way, so it is compared with a
    // tolerance.
    EXPECT_NEAR(ppi.constantAngle(), 1.5, 0.003);
    EXPECT_TRUE(std::isnan(ppi.timeSpanMinutes()));
    ppi.setTimeSpanMinutes(10);
    EXPECT_EQ(ppi.field<std::uint16_t>(182), 0);

    // The type has to be set before the size: under type NONE the setter stores nothing and the
    // getter answers 0.
    ProductHeader sws;
    sws.setUncompressedSize(77);
    EXPECT_EQ(sws.uncompressedSize(), 0u);
    sws.setProductType("SWS");
    sws.setUncompressedSize(77);
    EXPECT_EQ(sws.uncompressedSize(), 77u);

    // Nyquist of a 5.00 cm single-PRF radar: v = PRF x wavelength / 4.
    ProductHeader n;
    // Solved for the PRF: 4 x 12.5 / 0.05 = 1000, twice the default of 500 in that field.
    n.setFixedNyquist(12.5);
    EXPECT_EQ(n.field<std::uint32_t>(452), 1000u);
}

TEST(ProductHeaderTest, ScalarMapping) {
    ProductHeader h;
    h.setProductType("PPI");
    h.setField<std::uint16_t>(142, 9);
    h.setDimensions(480, 480, 0);
    h.setIngestTime(2026, 5, 6, 7, 8, 9);
    h.setAnalysisTime(2026, 5, 6, 7, 10, 0);
    h.setConstantAngle(0.5);
    PropertyTree t;
    // The mapping adds to the tree it is given instead of replacing it, so keys of the caller
    // survive.
    t.put("untouched", "yes");
    headerToProperties(t, h);
    EXPECT_EQ(t.get<std::string>("category"), "Scalar");
    EXPECT_EQ(t.get<std::string>("data.type"), "Z");
    EXPECT_EQ(t.get<std::string>("data.units"), "dBZ");
    EXPECT_EQ(t.get<std::string>("data.storage"), "unit16_t");
    EXPECT_EQ(t.get<int>("data.pack_bits"), 16);
    EXPECT_EQ(t.get<int>("data.nalo_code"), 9);
    EXPECT_EQ(t.get<std::string>("data.size"), "0");  // z as stored
    EXPECT_EQ(t.get<int>("ingest_time.sec"), 9);
    EXPECT_EQ(t.get<int>("analysis_time.min"), 10);
    EXPECT_NEAR(t.get<double>("psp.ppi.constant_angle"), 0.5, 0.003);
    // A PPI has an angle but no time span, and a value the type lacks leaves no key behind.
    EXPECT_FALSE(t.get_child_optional("psp.time_span_minutes"));
    EXPECT_EQ(t.get<std::string>("untouched"), "yes");
    EXPECT_EQ(t.get<unsigned>("data.x_size"), 480u);
    EXPECT_EQ(t.get<std::string>("gcs.name"), "WGS84");

    // Back: a fresh header takes the same facts.
    ProductHeader back;
    // "Z" together with pack_bits 16 leads back to number 9, so the pair in the tree is enough to
    // restore the data type.
    propertiesToHeader(back, t);
    EXPECT_EQ(back.productType(), 1);
    EXPECT_EQ(back.field<std::uint16_t>(142), 9);
    EXPECT_EQ(back.dimensions(), std::make_tuple(480u, 480u, 1u));  // z absent: 1
    EXPECT_EQ(back.ingestTime(), h.ingestTime());
    EXPECT_EQ(back.analysisTime(), h.analysisTime());
}

TEST(ProductHeaderTest, RawOtherAndSwsMappings) {
    ProductHeader raw;
    raw.setProductType("RAW");
    PropertyTree r;
    headerToProperties(r, raw);
    EXPECT_EQ(r.get<std::string>("category"), "Raw");
    EXPECT_EQ(r.get<std::string>("data.size"), "0");

    ProductHeader sws;
    sws.setProductType("SWS");
    sws.setUncompressedSize(1234);
    PropertyTree s;
    headerToProperties(s, sws);
    EXPECT_EQ(s.get<std::string>("category"), "Other");
    EXPECT_EQ(s.get<std::string>("psp.uncompressed_size"), "1234");

    PropertyTree in;
    in.put("product_type", "SWS");
    in.put("category", "Other");
    in.put("data.x_size", "10");
    in.put("psp.uncompressed_size", "999");
    ProductHeader h;
    propertiesToHeader(h, in);
    EXPECT_EQ(h.uncompressedSize(), 999u);
    // Only x_size is present; the missing y and z count as 1, so the product of the three stays
    // usable as a count.
    EXPECT_EQ(h.dimensions(), std::make_tuple(10u, 1u, 1u));

    // The uncompressed size is taken only for SWS products.
    in.put("product_type", "TEXT");
    ProductHeader other;
    propertiesToHeader(other, in);
    // Offset 180 has another use in other types, CATCH keeping its hours there, so writing the
    // size regardless of type would damage them.
    EXPECT_EQ(other.field<std::uint32_t>(180), 0u);
    EXPECT_EQ(other.dimensions(), std::make_tuple(0u, 0u, 0u));
}

TEST(ProductHeaderTest, UnconvertibleKeysCountAsAbsent) {
    PropertyTree t;
    t.put("data.type", "Z");
    // "sixteen" does not convert, so the width is looked up in data.bits instead, and "Z" at 8
    // bits gives number 2.
    t.put("data.pack_bits", "sixteen");
    t.put("data.bits", "8");
    // The whole text must convert: "1.5deg" is not read as 1.5 but dropped, and the angle field
    // stays 0.
    t.put("psp.ppi.constant_angle", "1.5deg");
    t.put("product_type", "PPI");
    t.put("ingest_time.year", "2026");
    t.put("ingest_time.mon", "1");
    t.put("ingest_time.day", "2");
    t.put("ingest_time.hour", "3");
    t.put("ingest_time.min", "4");
    t.put("ingest_time.sec", "5");
    // One unusable part makes the analysis time as a whole count as missing, and the complete
    // ingest time takes its place.
    t.put("analysis_time.year", "x");
    t.put("category", "Scalar");
    t.put("data.x_size", "-");
    ProductHeader h;
    propertiesToHeader(h, t);
    EXPECT_EQ(h.field<std::uint16_t>(142), 2);  // data.bits used
    EXPECT_EQ(h.field<std::uint16_t>(176), 0);
    EXPECT_EQ(h.analysisTime(), (HeaderTime{2026, 1, 2, 3, 4, 5}));  // from ingest
    EXPECT_EQ(std::get<0>(h.dimensions()), 0u);
}

}  // namespace
