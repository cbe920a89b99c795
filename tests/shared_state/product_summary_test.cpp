// Summary lines and codes as one table over the product types, with the
// cut to 27 characters, unterminated text fields and MLHGT's zero divisor.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "services/angles.h"
#include "services/data_type_names.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/product_summary.h"
#include "structures/product_types.h"

namespace {

using part = std::vector<std::uint8_t>;

// T sets the width of the field, so calls spell it out: a plain literal such as 24 would deduce
// int and pick write_field for the wrong type.
template <class T>
void put(part& p, std::size_t o, T v) {
    setup_layout::write_field<T>(p.data(), o, v);
}
// Copies the characters without their terminator. In a zeroed part a shorter text still ends at
// the next zero byte, but one followed by a non-zero byte runs straight into the next field, which
// is how the unterminated cases are built.
void text(part& p, std::size_t o, const char* s) { std::memcpy(p.data() + o, s, std::strlen(s)); }

// One table row. fill writes the bytes that belong to the product type into an 80-byte part, line
// and code are the expected results, and what names the row when a check fails.
struct line_case {
    const char* what;
    std::uint32_t type;
    // x_scale is the cell size in centimetres and serves both axes. The expected range is half the
    // width: 480 cells of 100000 (1 km) give 240km, and 200 cells give 100km. A z_size above one
    // is shown behind the size, as in 480x3.
    std::uint32_t x_scale, x_size, z_size;
    std::function<void(part&)> fill;
    std::string line;
    std::string code;
};

// One file record per case: the line through the wrapper, the code.
product_file_record file_record(const line_case& c, const part& p) {
    // Zeroes the record first, so fields not set below do not vary between cases.
    product_file_record r{};
    r.iptype = c.type;
    r.word396 = c.x_scale;
    r.half404[0] = static_cast<std::uint16_t>(c.x_size);
    r.word400 = c.x_scale;
    r.half404[1] = static_cast<std::uint16_t>(c.x_size);
    r.half404[2] = static_cast<std::uint16_t>(c.z_size);
    r.word410 = 2;  // DBZ
    // The name is blank-padded to 12 bytes, not terminated. The SAT row expects the code XYZ, so
    // the two trailing blanks must not count as its last characters.
    std::memset(r.spname, ' ', 12);
    std::memcpy(r.spname, "CONFIG_XYZ", 10);
    // Reads exactly 80 bytes, so p must hold at least that many.
    std::memcpy(r.part, p.data(), 80);
    return r;
}

TEST(Summary, LinesAndCodesByType) {
    // Index 2 matches word410 in file_record. pad5 then cuts or pads the name to the five columns
    // it takes in the line.
    const std::string dbz = type_short_name(2);
    auto pad5 = [&](std::string s) {
        s = s.substr(0, 5);
        s.resize(5, ' ');
        return s;
    };
    // Heights are in centimetres: 150000 reads 1.5km with the code 015, in tenths of a kilometre.
    // 12340000 would need the code 1234 and is held at 999, while the line still shows 123.4km.
    // The TOPS value counts sixteenths of a dBZ, so 16 * 18 reads 18.0dBZ.
    const line_case cases[] = {
        {"PPI at 0.5 degrees", PROD_PPI, 100000, 480, 1,
         [](part& p) { put<std::uint16_t>(p, 0, static_cast<std::uint16_t>(deg_to_bam16(0.5))); },
         pad5(dbz) + "   0.5dg 240km   480", "005"},
        {"CAPPI one level", PROD_CAPPI, 100000, 480, 1, [](part& p) { put<std::uint32_t>(p, 4, 150000); },
         pad5(dbz) + "   1.5km 240km   480", "015"},
        {"CAPPI three levels", PROD_CAPPI, 100000, 480, 3, [](part& p) { put<std::uint32_t>(p, 4, 150000); },
         pad5(dbz) + "   1.5km 240km  480x3", "015"},
        {"CAPPI code capped", PROD_CAPPI, 100000, 480, 1, [](part& p) { put<std::uint32_t>(p, 4, 12340000); },
         pad5(dbz) + " 123.4km 240km   480", "999"},
        {"TOPS", PROD_TOPS, 100000, 200, 1, [](part& p) { put<std::int16_t>(p, 4, 16 * 18); },
         "     18.0dBZ  100km   200", "018"},
        {"TRACK name fills its 12 bytes", PROD_TRACK, 0, 0, 1,
         [](part& p) {
             // Twelve characters fill bytes 36 to 47 and leave no room for a terminator. Only a
             // reader that stops at the field's width keeps the Z at byte 48 out of the line.
             text(p, 36, "ABCDEFGHIJKL");
             put<std::int32_t>(p, 0, 2500000);
             put<std::int32_t>(p, 4, 1250);
             p[48] = 'Z';  // the next field: never part of the name
         },
         "ABCDEFGHIJKL  2.5Sqkm 12.50", "013"},
        {"RAINN whole hours", PROD_RAINN, 100000, 200, 1, [](part& p) { put<std::int16_t>(p, 10, 24); },
         "   24 hrs     100km   200", "024"},
        {"SHEAR R-E", PROD_SHEAR, 100000, 200, 1,
         [](part& p) {
             // 1.5 degrees gives the code 015, in tenths of a degree.
             put<std::uint16_t>(p, 4, static_cast<std::uint16_t>(deg_to_bam16(1.5)));
             p[8] = 0x21;
         },
         "R-E   1.5deg  100km   200", "015"},
        {"WARN three unterminated characters", PROD_WARN, 0, 0, 1,
         [](part& p) {
             // Six characters are written, yet the line may show only ABC.
             text(p, 24, "ABCDEF");
             put<std::int32_t>(p, 0, 3000000);
             // Two bytes are set with a zero between them, and the word at 76 has three bits set;
             // the line expects 2:In and 3:Areas.
             p[72] = 1;
             p[74] = 1;
             put<std::uint32_t>(p, 76, 0x7);
         },
         "ABC 3.0Sqkm  2:In  3:Areas", "002"},
        {"GAGE with 0x2 alone is one blank", PROD_GAGE, 0, 0, 1,
         [](part& p) {
             // The time is set as well, so the single blank comes from the flag word and not from
             // an empty part.
             put<std::uint32_t>(p, 0, 3600);
             put<std::uint32_t>(p, 4, 0x2);
         },
         " ", "000"},
        {"GAGE rain", PROD_GAGE, 0, 0, 1, [](part& p) { put<std::uint32_t>(p, 0, 3600); }, " 60 min  Rain", "000"},
        {"GAGE both is cut to 27", PROD_GAGE, 0, 0, 1,
         [](part& p) {
             // The time is in seconds and shown in minutes: 740700 / 60 = 12345. Flag 0x1 turns
             // the plain Rain of the row above into Rain & Disdro.
             put<std::uint32_t>(p, 0, 60 * 12345);
             put<std::uint32_t>(p, 4, 0x1);
         },
         std::string("12345 min  Rain & Disdro").substr(0, 27), "000"},
        {"BEAM across north", PROD_BEAM, 0, 64, 1,
         [](part& p) {
             // The azimuth limits must appear as stored, 350 before 10. Sorting them would
             // describe the other 340 degrees of the circle.
             put<std::uint32_t>(p, 8, deg_to_bam32(350));
             put<std::uint32_t>(p, 12, deg_to_bam32(10));
             put<std::uint32_t>(p, 16, deg_to_bam32(1));
             put<std::uint32_t>(p, 20, deg_to_bam32(5));
         },
         "Az:350- 10 El: 1- 5    64", "000"},
        {"TDWR unterminated fields", PROD_TDWR, 0, 0, 1,
         [](part& p) { text(p, 12, "ABCDEFGHIJ"); },
         "CFABC EFGGH", "000"},
        {"MLHGT", PROD_MLHGT, 100000, 200, 1,
         [](part& p) {
             // Half of 301 in whole numbers is 150, and 301 / 100 gives the 3 after the slash.
             // 7200 seconds give the code 002, in hours. The next row leaves the divisor at 8 zero
             // and expects dashes there; its -301 halves to -150, truncated toward zero.
             put<std::int16_t>(p, 6, 301);
             put<std::int16_t>(p, 8, 100);
             put<std::uint16_t>(p, 10, 12);
             put<std::uint32_t>(p, 12, 7200);
         },
         "+/- 150m 100km Az/Z:12/ 3", "002"},
        {"MLHGT with a zero divisor", PROD_MLHGT, 100000, 200, 1,
         [](part& p) { put<std::int16_t>(p, 6, -301); },
         "+/--150m 100km Az/Z: 0/--", "000"},
        {"NDOP site codes", PROD_NDOP, 100000, 200, 1,
         [](part& p) {
             // Byte 15 follows the first code and has bit 0x2 set, so ABC keeps its capitals. The
             // byte after XYZ stays zero, and that code is expected in lower case.
             text(p, 12, "ABC");
             p[15] = 0x2;
             text(p, 44, "XYZ");
         },
         "ABC    ,xyz    100km   200", "000"},
        {"SAT takes the name's last three", PROD_SAT, 100000, 200, 1, [](part&) {},
         "XXXXXX        100km   200", "XYZ"},
        {"unknown type", 41, 0, 0, 1, [](part&) {}, " ", "000"},
    };
    for (const auto& c : cases) {
        part p(80, 0);
        c.fill(p);
        const product_file_record r = file_record(c, p);
        const std::string line = product_summary_line_wrapper(&r);
        EXPECT_LE(line.size(), PRODUCT_SUMMARY_MAX) << c.what;
        // For SAT the first six columns are left out of the comparison. substr throws if the line
        // is shorter than that, so a line cut too short still fails.
        if (c.type == PROD_SAT) {
            EXPECT_EQ(line.substr(6), std::string(c.line).substr(6)) << c.what;
        } else {
            EXPECT_EQ(line, c.line) << c.what;
        }
        EXPECT_EQ(std::string(product_summary_code(&r)), c.code) << c.what;
    }
}

// The 'P' and 'C' flags stand in for the " pc" of the line, in both the
// melting-height and the unknown-height form; no other character moves.
TEST(Summary, SriFlagsReplaceTheirLetters) {
    struct sri_case {
        std::uint32_t bits;
        bool melt;
        std::string line;
    };
    // Bit 0x01 raises the P and bit 0x20 the C. The last row sets every bit except those two and
    // expects both letters small.
    const sri_case cases[] = {
        {0x00, true, "Mlt:1.5km pc  240km   480"},   {0x01, true, "Mlt:1.5km Pc  240km   480"},
        {0x20, true, "Mlt:1.5km pC  240km   480"},   {0x21, true, "Mlt:1.5km PC  240km   480"},
        {0x00, false, "Mlt:???   pc  240km   480"},  {0x01, false, "Mlt:???   Pc  240km   480"},
        {0x20, false, "Mlt:???   pC  240km   480"},  {0x21, false, "Mlt:???   PC  240km   480"},
        {0xFFFFFFDE, true, "Mlt:1.5km pc  240km   480"},  // other bits are no flags
    };
    for (const auto& c : cases) {
        part p(80, 0);
        put<std::uint32_t>(p, 0, c.bits);
        // The height is stored offset by 32,768: 1,500 m.
        if (c.melt) put<std::uint16_t>(p, 20, static_cast<std::uint16_t>(1500 + 32768));
        // fill may be null here because file_record does not call it; the part is already filled
        // above.
        const line_case lc{"SRI", PROD_SRI, 100000, 480, 1, nullptr, "", ""};
        const product_file_record r = file_record(lc, p);
        EXPECT_EQ(std::string(product_summary_line_wrapper(&r)), c.line)
            << "bits 0x" << std::hex << c.bits << (c.melt ? " with" : " without") << " a melting height";
    }
}

// An archive entry holds the same values as a file record at other offsets, with the product's own
// part starting at byte 60. The CAPPI height therefore goes to 60 + 4, matching offset 4 in the
// table above, and two levels give 480x2.
TEST(Summary, ArchiveEntriesTakeTheirOwnOffsets) {
    std::vector<std::uint8_t> e(164, 0);
    setup_layout::write_field<std::uint16_t>(e.data(), 44, PROD_CAPPI);
    setup_layout::write_field<std::uint32_t>(e.data(), 48, 100000);
    setup_layout::write_field<std::uint16_t>(e.data(), 56, 480);
    setup_layout::write_field<std::uint32_t>(e.data(), 52, 100000);
    setup_layout::write_field<std::uint16_t>(e.data(), 6, 480);
    setup_layout::write_field<std::uint16_t>(e.data(), 58, 2);
    e[5] = 2;
    setup_layout::write_field<std::uint32_t>(e.data(), 60 + 4, 150000);
    std::string dbz = std::string(type_short_name(2)).substr(0, 5);
    dbz.resize(5, ' ');
    EXPECT_EQ(std::string(product_summary_line_wrapper2(e.data())), dbz + "   1.5km 240km  480x2");
}

// The list is always checked at its full 12 columns. A part without codes gives 12 blanks; a code
// at 28 alone leaves the first place blank and puts a comma before QRS. Bit 0x2 in the byte after
// the code keeps it in capitals.
TEST(Summary, SiteCodeList) {
    part p(80, 0);
    EXPECT_EQ(std::string(site_code_list(p.data())), "            ");
    text(p, 28, "QRS");
    p[31] = 0x2;
    EXPECT_EQ(std::string(site_code_list(p.data())), "   ,QRS     ");
}

}  // namespace
