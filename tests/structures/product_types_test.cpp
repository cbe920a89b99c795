// Product types, file names, directories, site lookups, spans and levels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "services/status.h"
#include "structures/product_types.h"
#include "tests/support/child_capture.h"

namespace {

// One row of expected answers for a type. A list of 0 means the type has no list position, and
// many rows share it. The nonzero list values 1 to 24 and the order values 0 to 39 each occur
// once, which the reverse lookups below depend on, so a new row must keep them unique.
struct TypeRow {
    product_type type;
    const char* short_name;
    const char* code;
    const char* name;
    int geometry;
    int list;
    int order;
};

// The product type table as the system documents it.
const TypeRow kTable[] = {
    {1, "PPI", "PPI", "PPI", 1, 9, 14},
    {2, "RHI", "RHI", "RHI", 2, 0, 18},
    {3, "CAPPI", "CAP", "CAPPI", 5, 2, 2},
    {4, "XSECT", "XSE", "Cross Section", 4, 0, 36},
    {5, "TOPS", "TOP", "Echo Tops", 3, 19, 29},
    {6, "TRACK", "TRA", "Tracking", 3, 20, 30},
    {7, "RAIN1", "RN1", "Hourly Rainfall", 3, 10, 15},
    {8, "RAINN", "RNN", "N Hours Rainfall", 3, 11, 16},
    {9, "VVP", "VVP", "Vol. Vel. Proc.", 6, 0, 33},
    {10, "VIL", "VIL", "Vert.Int. Liquid", 3, 22, 32},
    {11, "SHEAR", "SHE", "Wind Shear", 3, 13, 20},
    {12, "WARN", "WRN", "Warning", 3, 23, 34},
    {13, "CATCH", "CAT", "CATCH", 3, 3, 3},
    {14, "RTI", "RTI", "Range-Time Disp.", 8, 0, 19},
    {15, "RAW", "RAW", "Raw Data", 6, 0, 17},
    {16, "MAX", "MAX", "Max with panels", 3, 0, 11},
    {17, "USER", "USE", "User Map", 3, 21, 37},
    {18, "VUSER", "VUS", "User Section", 4, 0, 38},
    {19, "OTHER", "OTH", "User Other", 6, 0, 39},
    {20, "STAT", "STA", "Status", 6, 0, 24},
    {21, "SLINE", "SLI", "Shear Line", 3, 14, 21},
    {22, "WIND", "WND", "Horizontal Wind", 3, 24, 35},
    {23, "BEAM", "BEA", "Beam Pattern", 7, 0, 1},
    {24, "TEXT", "TXT", "Text", 6, 0, 27},
    {25, "FCAST", "FCA", "Forecast", 3, 4, 6},
    {26, "NDOP", "NDP", "Multi-Doppler", 5, 8, 13},
    {27, "IMAGE", "IMG", "Image", 6, 0, 9},
    {28, "COMP", "COM", "Composite", 6, 0, 4},
    {29, "TDWR", "TDW", "TDWR", 3, 17, 26},
    {30, "GAGE", "GAG", "GAGE", 3, 5, 7},
    {31, "DWELL", "DWE", "DWELL", 6, 0, 5},
    {32, "SRI", "SRI", "Surface Rainfall", 3, 15, 22},
    {33, "BASE", "BAS", "Echo Base", 3, 1, 0},
    {34, "HMAX", "HMX", "Height of Max Z", 3, 6, 8},
    {35, "VAD", "VAD", "Vel. Az. Display", 6, 0, 31},
    {36, "THICK", "THK", "Echo Thickness", 3, 18, 28},
    {37, "SAT", "SAT", "Satellite", 3, 12, 23},
    {38, "LAYER", "LAY", "Layer Average", 3, 7, 10},
    {39, "SWS", "SWS", "SWS", 3, 16, 25},
    {40, "MLHGT", "MHG", "MeltingLayer Alt", 3, 0, 12},
};

// Checks each row in both directions: from type to its attributes, then from order and list
// position back to the type. The trace adds the short name to a failure, since the failing line is
// the same for every row.
TEST(ProductTypes, TableRowByRow) {
    for (const TypeRow& r : kTable) {
        SCOPED_TRACE(r.short_name);
        EXPECT_STREQ(prod_type_short_name(r.type), r.short_name);
        EXPECT_STREQ(prod_type_file_code(r.type), r.code);
        EXPECT_STREQ(prod_type_name(r.type), r.name);
        EXPECT_EQ(prod_type_geometry(r.type), r.geometry);
        EXPECT_EQ(prod_type_list_index(r.type), r.list);
        EXPECT_EQ(prod_type_order(r.type), r.order);
        EXPECT_EQ(prod_type_from_order(static_cast<std::uint32_t>(r.order)), r.type);
        // A list value of 0 is shared by many types and so has no inverse; looking it up answers 0
        // instead, which the out-of-range test covers.
        if (r.list) {
            EXPECT_EQ(prod_type_from_list_index(r.list), r.type);
        }
        // Geometries 1, 3 and 5 count as maps. PPI (1), TOPS (3) and CAPPI (5) answer true, while
        // RHI (2) and XSECT (4) answer false.
        EXPECT_EQ(prod_type_map_geometry(r.type), r.geometry == 1 || r.geometry == 3 || r.geometry == 5);
    }
}

TEST(ProductTypes, OutOfRangeAnswers) {
    // The values just below and just above the valid range 1 to 40, plus the largest 32-bit value,
    // which would show an index computed with a wrapping subtraction or a signed compare.
    for (product_type t : {0u, 41u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(prod_type_name(t), "UNKNOWN PRODUCT");
        EXPECT_STREQ(prod_type_short_name(t), "?????");
        EXPECT_STREQ(prod_type_file_code(t), "XXX");
        EXPECT_EQ(prod_type_geometry(t), 6);
        EXPECT_EQ(prod_type_list_index(t), 0);
        EXPECT_EQ(prod_type_order(t), 0);
        EXPECT_FALSE(prod_type_map_geometry(t));
        EXPECT_FALSE(prod_type_has_raster(t));
        EXPECT_FALSE(prod_type_in_set_a(t));
        EXPECT_FALSE(prod_type_in_set_b(t));
        EXPECT_FALSE(prod_type_from_volume(t));
        // The tests phrased as "not" only exclude certain types, so an invalid type passes them. A
        // caller can't use them to validate a type.
        EXPECT_TRUE(prod_type_not_profile(t)) << "any type but the three profiles";
        EXPECT_TRUE(prod_type_not_raw_status(t));
    }
    // 25 is one past the last list position, 24. A failed list lookup answers 0, which is no valid
    // type.
    for (int i : {0, 25, -1}) EXPECT_EQ(prod_type_from_list_index(i), 0u) << i;
    // Unlike the list lookup, an order past 39 falls back to type 1, so the answer alone doesn't
    // tell a caller that the order was out of range.
    EXPECT_EQ(prod_type_from_order(40), 1u);
    EXPECT_EQ(prod_type_from_order(0xFFFFFFFFu), 1u);
}

// The table's short name has to be a prefix of the given text, not the other way round: "PPIX" and
// "CAPPI 2KM" are found, while "PP" is too short to contain any name. Case matters, and empty or
// null text gives 0.
TEST(ProductTypes, FromNameIsTheFirstPrefix) {
    const std::pair<const char*, product_type> cases[] = {
        {"RAINN", 8}, {"RAIN1", 7}, {"PPIX", 1}, {"PPI", 1}, {"CAPPI 2KM", 3}, {"ppi", 0},
        {"PP", 0},    {"", 0},      {"MLHGT", 40}, {"SRI", 32}, {"SWS", 39}, {"TEXT", 24}};
    for (auto [text, type] : cases) EXPECT_EQ(prod_type_from_name(text), type) << text;
    EXPECT_EQ(prod_type_from_name(nullptr), 0u);
}

// Collects the types a predicate accepts. The sweep runs from 0 to 41, one beyond each end of the
// table, so a predicate that wrongly accepts an invalid neighbour makes the sets differ.
std::set<product_type> members(bool (*test)(product_type)) {
    std::set<product_type> s;
    for (product_type t = 0; t <= 41; ++t)
        if (test(t)) s.insert(t);
    return s;
}

// Turns short names into type numbers through the expected table. A misspelled name adds nothing
// and a repeated one collapses in the set, so the size check catches both mistakes in a list.
std::set<product_type> named(std::initializer_list<const char*> names) {
    std::set<product_type> s;
    for (const char* n : names) {
        for (const TypeRow& r : kTable)
            if (std::strcmp(r.short_name, n) == 0) s.insert(r.type);
    }
    EXPECT_EQ(s.size(), names.size());
    return s;
}

// Must start from the same range 0 to 41 that members() sweeps, because the negated predicates
// also accept the two invalid ends.
std::set<product_type> all_but(std::initializer_list<product_type> out) {
    std::set<product_type> s;
    for (product_type t = 0; t <= 41; ++t) s.insert(t);
    for (product_type t : out) s.erase(t);
    return s;
}

TEST(ProductTypes, MembershipTests) {
    EXPECT_EQ(members(prod_type_has_raster),
              named({"PPI", "RHI", "CAPPI", "XSECT", "TOPS", "RAIN1", "RAINN", "VIL", "SHEAR", "RTI", "MAX",
                     "USER", "VUSER", "BEAM", "DWELL", "SRI", "BASE", "HMAX", "THICK", "SAT", "LAYER", "MLHGT"}));
    // Types 9, 22 and 35 are VVP, WIND and VAD, the three profiles.
    EXPECT_EQ(members(prod_type_not_profile), all_but({9, 22, 35}));
    EXPECT_EQ(members(prod_type_in_set_a),
              named({"PPI", "CAPPI", "TOPS", "VIL", "SHEAR", "SRI", "BASE", "HMAX", "THICK", "SAT", "LAYER"}));
    const auto set_b = named({"PPI",   "RHI",  "CAPPI", "XSECT", "TOPS", "TRACK", "RAIN1", "RAINN",
                              "VVP",   "VIL",  "SHEAR", "WARN",  "CATCH", "RTI",  "RAW",   "MAX",
                              "SLINE", "WIND", "BEAM",  "FCAST", "NDOP", "COMP",  "DWELL", "SRI",
                              "BASE",  "HMAX", "VAD",   "THICK", "LAYER", "MLHGT"});
    EXPECT_EQ(members(prod_type_in_set_b), set_b);
    EXPECT_EQ(members(prod_type_in_set_b2), set_b);
    auto volume = named({"PPI",  "RHI",  "CAPPI", "XSECT", "TOPS", "VVP",  "VIL",   "SHEAR", "RTI", "RAW", "MAX",
                         "SLINE", "WIND", "BEAM", "SRI",   "BASE", "HMAX", "VAD",   "THICK", "LAYER", "MLHGT"});
    EXPECT_EQ(members(prod_type_from_volume), volume);
    // Drops RAW, type 15, so the second volume predicate is held to the same set minus that one
    // member.
    volume.erase(15);
    EXPECT_EQ(members(prod_type_from_volume_not_raw), volume);
    EXPECT_EQ(members(prod_type_not_raw_status), all_but({15, 20}));
}

// Tries every input against every consumer from 0 to 41, so a pair wrongly accepted shows as
// surely as one wrongly refused. The input is the first argument and the consumer the second, and
// the relation isn't symmetric: RAIN1 takes CAPPI, but CAPPI takes nothing.
TEST(ProductTypes, DataCompatibility) {
    const auto track = named({"PPI", "CAPPI", "TOPS", "RAIN1", "RAINN", "VVP", "VIL", "SHEAR", "CATCH", "MAX",
                              "USER", "SRI", "BASE", "HMAX", "THICK", "SAT", "LAYER", "MLHGT"});
    const auto fcast =
        named({"PPI", "CAPPI", "TOPS", "VIL", "SHEAR", "USER", "SRI", "BASE", "HMAX", "THICK", "SAT", "LAYER"});
    const auto comp = named({"PPI", "CAPPI", "TOPS", "RAIN1", "VIL", "SHEAR", "WARN", "MAX", "USER", "SRI", "BASE",
                             "HMAX", "THICK", "SAT", "LAYER"});
    for (product_type consumer = 0; consumer <= 41; ++consumer) {
        // Stays empty for a consumer that none of the conditions below names, which means such a
        // consumer must accept no input at all, itself included.
        std::set<product_type> expected;
        if (consumer == 6 || consumer == 12) expected = track;
        if (consumer == 7) expected = named({"CAPPI", "SRI"});
        if (consumer == 25) expected = fcast;
        if (consumer == 28 || consumer == 31) expected = comp;
        std::set<product_type> got;
        for (product_type input = 0; input <= 41; ++input)
            if (prod_type_data_compatible(input, consumer)) got.insert(input);
        EXPECT_EQ(got, expected) << "consumer " << consumer;
    }
}

// ---- unique names ------------------------------------------------------------

int alphabet_value(char c) {
    // 33 characters: the ten digits and the letters without I, O and Q. The position of a
    // character is its digit value, so A is 10 and Z is 32.
    static const char alphabet[] = "0123456789ABCDEFGHJKLMNPRSTUVWXYZ";
    const char* p = std::strchr(alphabet, c);
    // strchr also finds the terminating null, so without the test of c a null character would pass
    // as digit 33.
    return p && c ? static_cast<int>(p - alphabet) : -1;
}

// Reads characters 3 to 6, after the three-character code, as a base 33 number with the highest
// digit first. "CAP0010" gives 1 * 33 + 0 = 33. A character outside the alphabet gives -1, and so
// does an early end of the name, but the name must hold at least three characters.
long counter_of(const char* name) {
    long v = 0;
    for (int i = 3; i < 7; ++i) {
        const int d = alphabet_value(name[i]);
        if (d < 0) return -1;
        v = v * 33 + d;
    }
    return v;
}

// The counter belongs to the process and not to a type, so the test resets it before and after to
// keep the other tests independent of its run through the whole range.
TEST(UniqueFileName, ConsecutiveNamesAndTheWrap) {
    unique_file_name_reset();
    // Kept as a copy, so that the comparison after the full cycle doesn't depend on what later
    // calls do with the returned text.
    const std::string first = unique_file_name(3);
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(first.substr(0, 3), "CAP");
    const long c0 = counter_of(first.c_str());
    ASSERT_GE(c0, 0) << first;
    // An unknown type still gets a name, with XXX as its code, and uses up a counter value like
    // any other.
    const std::string second = unique_file_name(99);
    EXPECT_EQ(second.substr(0, 3), "XXX");
    // The first counter value isn't assumed to be 0; it may be the last one, so the expected
    // successor is taken modulo 33^4 = 1185921.
    EXPECT_EQ(counter_of(second.c_str()), (c0 + 1) % 1185921);
    // Two names are already taken, and the loop adds 1185919 more. That makes exactly 1185921, so
    // the next call must give the first value again. Changing either bound breaks the final
    // comparison.
    for (long i = 2; i < 1185921; ++i) unique_file_name(1);
    EXPECT_EQ(std::string(unique_file_name(3)), first) << "the counter runs modulo 33^4";
    unique_file_name_reset();
}

TEST(UniqueFileName, DigitsAreMostSignificantFirst) {
    // Sweep a run of names: each differs from the last by one in base 33,
    // across a carry in the lowest digit.
    unique_file_name_reset();
    long previous = counter_of(unique_file_name(1));
    // A carry out of the lowest digit comes every 33 names, so 70 steps cross at least two,
    // wherever the counter starts.
    for (int i = 0; i < 70; ++i) {
        const char* n = unique_file_name(1);
        // Checked per character, because counter_of() would only report -1 and not say which digit
        // was outside the alphabet.
        for (int k = 3; k < 7; ++k) EXPECT_GE(alphabet_value(n[k]), 0) << n;
        const long c = counter_of(n);
        EXPECT_EQ(c, (previous + 1) % 1185921) << n;
        previous = c;
    }
    unique_file_name_reset();
}

// ---- product file names ---------------------------------------------------------

ymds_time ymds(unsigned year, unsigned month, unsigned day, std::uint32_t seconds) {
    // Clears the fields not set below, imills with its flag bits among them. Later tests compare
    // whole structures with memcmp, so nothing may be left undefined.
    ymds_time t{};
    t.iyear = static_cast<std::uint16_t>(year);
    t.imon = static_cast<std::uint16_t>(month);
    t.iday = static_cast<std::uint16_t>(day);
    t.isec = seconds;
    return t;
}

TEST(ProductFileName, Formatting) {
    // The answer is 0 when the time and version fit as given, 1 when a value had to be clamped and
    // -1 when the destination is too small. A code cut to three characters or padded with a blank
    // on the left still counts as 0. Version 0 writes no version part at all.
    struct Case {
        const char* code;
        ymds_time time;
        int version;
        std::size_t size;
        const char* name;
        int answer;
    };
    // Has no terminator, so the formatter must stop after three characters of the code instead of
    // measuring its length.
    const char unterminated[4] = {'A', 'B', 'C', 'D'};
    // A name without a version needs 16 characters and a terminator, so 17 bytes fit and 16 are
    // refused; "Vnn" raises that to 20. In 3661 there is 1 hour, 1 minute and 1 second, hence
    // 010101. Month 150 and day 120 become 99, and 90000 seconds become 235959. A negative version
    // becomes V00, unlike a plain 0. Only two year digits are kept, so 2100 reads 00.
    const Case cases[] = {
        {"XYZ", ymds(2024, 1, 31, 86399), 7, 20, "XYZ240131235959V07.", 0},
        {"XYZ", ymds(1999, 12, 31, 0), 0, 17, "XYZ991231000000.", 0},
        {"XYZ", ymds(2024, 1, 31, 3661), 150, 20, "XYZ240131010101V99.", 1},
        {"XYZ", ymds(2024, 1, 31, 3661), -4, 20, "XYZ240131010101V00.", 1},
        {"XYZ", ymds(2024, 150, 120, 0), 0, 17, "XYZ249999000000.", 1},
        {"XYZ", ymds(2024, 1, 1, 90000), 0, 17, "XYZ240101235959.", 1},
        {"LONGCODE", ymds(2024, 1, 1, 0), 0, 17, "LON240101000000.", 0},
        {unterminated, ymds(2024, 1, 1, 0), 0, 17, "ABC240101000000.", 0},
        {"AB", ymds(2024, 1, 1, 0), 0, 17, " AB240101000000.", 0},
        {"XYZ", ymds(2100, 1, 1, 0), 0, 17, "XYZ000101000000.", 0},
        {"XYZ", ymds(2024, 1, 1, 0), 0, 16, "", -1},
        {"XYZ", ymds(2024, 1, 1, 0), 7, 19, "", -1},
    };
    for (const Case& c : cases) {
        char out[32];
        // The marker bytes make a write past the stated size visible. The real buffer of 32 is
        // larger than any size in the cases, so out[c.size] can be read for all of them.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(product_file_name_v(out, c.size, c.code, &c.time, c.version), c.answer) << c.name;
        EXPECT_STREQ(out, c.name);
        EXPECT_EQ(out[c.size], '#') << "nothing past the destination";
    }
    char out[20];
    const ymds_time t = ymds(2024, 5, 6, 7);
    EXPECT_EQ(product_file_name(out, sizeof out, "ABC", &t), 0);
    EXPECT_STREQ(out, "ABC240506000007.");
}

TEST(ProductFileName, Parsing) {
    // Here prefix_size counts the terminator: the ten characters of "LONGPREFIX" need 11, and 10
    // is refused rather than cut. An answer of 1 comes with an empty prefix, a zeroed time and
    // version 0.
    struct Case {
        const char* name;
        std::size_t prefix_size;
        int answer;
        const char* prefix;
        unsigned year, month, day;
        std::uint32_t seconds;
        int version;
    };
    // Two year digits cover 1950 to 2049: 49 becomes 2049 and 50 becomes 1950. The text after the
    // dot plays no part, and the dot itself may be absent. The prefix may have other lengths than
    // three, as "A" with a version shows.
    const Case cases[] = {
        {"XYZ240131235959V07.RAW1234", 16, 0, "XYZ", 2024, 1, 31, 86399, 7},
        {"XYZ991231000000.x", 16, 0, "XYZ", 1999, 12, 31, 0, 0},
        {"XYZ491231000000.", 16, 0, "XYZ", 2049, 12, 31, 0, 0},
        {"XYZ500101000000", 16, 0, "XYZ", 1950, 1, 1, 0, 0},
        {"A240101000000V00.", 16, 0, "A", 2024, 1, 1, 0, 0},
        {"X240101000000.", 16, 0, "X", 2024, 1, 1, 0, 0},
        {"240101000000.", 16, 1, "", 0, 0, 0, 0, 0},      // 12 characters: no prefix
        {"LONGPREFIX240101000000.", 11, 0, "LONGPREFIX", 2024, 1, 1, 0, 0},
        {"LONGPREFIX240101000000.", 10, 1, "", 0, 0, 0, 0, 0},
        {"XYZ241331000000.", 16, 1, "", 0, 0, 0, 0, 0},   // month 13
        {"XYZ240100000000.", 16, 1, "", 0, 0, 0, 0, 0},   // day 0
        {"XYZ240132000000.", 16, 1, "", 0, 0, 0, 0, 0},   // day 32
        {"XYZ240131240000.", 16, 1, "", 0, 0, 0, 0, 0},   // hour 24
        {"XYZ240131236000.", 16, 1, "", 0, 0, 0, 0, 0},   // minute 60
        {"XYZ240131235960.", 16, 1, "", 0, 0, 0, 0, 0},   // second 60
        {"XYZ240131 70000.", 16, 1, "", 0, 0, 0, 0, 0},   // a blank for a digit
        {"XYZ240131-10000.", 16, 1, "", 0, 0, 0, 0, 0},   // a sign
        {"XYZ24013100000+.", 16, 1, "", 0, 0, 0, 0, 0},
        {"XYZ240131000000V-1.", 16, 1, "", 0, 0, 0, 0, 0},
        {"XYZ240131000000V 1.", 16, 1, "", 0, 0, 0, 0, 0},
        {"XYZ240131000000VAB.", 16, 1, "", 0, 0, 0, 0, 0},
        {"40131000000V07.", 16, 1, "", 0, 0, 0, 0, 0},    // 15 characters with a version
        {"XY", 16, 1, "", 0, 0, 0, 0, 0},
        {".XYZ240131000000", 16, 1, "", 0, 0, 0, 0, 0},
        {"", 16, 1, "", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        char prefix[32];
        std::memset(prefix, '#', sizeof prefix);
        // Time and version start with values that no case expects, so a parser that returned early
        // on bad input without clearing its outputs would fail.
        ymds_time t = ymds(1, 2, 3, 4);
        int version = 55;
        EXPECT_EQ(product_file_name_parse(c.name, prefix, c.prefix_size, &t, &version), c.answer) << c.name;
        EXPECT_STREQ(prefix, c.prefix) << c.name;
        EXPECT_EQ(t.iyear, c.year) << c.name;
        EXPECT_EQ(t.imon, c.month) << c.name;
        EXPECT_EQ(t.iday, c.day) << c.name;
        EXPECT_EQ(t.isec, c.seconds) << c.name;
        EXPECT_EQ(version, c.version) << c.name;
    }
}

TEST(ProductFileName, FormatThenParse) {
    // Years must lie between 1950 and 2049 to survive the two-digit form. The seconds include
    // 45296, which is 12:34:56, so that swapped hours, minutes or seconds would show, and both
    // ends of the day.
    const ymds_time times[] = {ymds(2024, 2, 29, 45296), ymds(1987, 7, 4, 0), ymds(2049, 12, 31, 86399)};
    for (const ymds_time& t : times) {
        for (int version : {0, 1, 42, 99}) {
            // The formatted size already counts one terminator, so adding the length of the unique
            // name leaves just enough room for the strcat below.
            char name[PRODUCT_FILE_NAME_SIZE + UNIQUE_NAME_LENGTH];
            ASSERT_EQ(product_file_name_v(name, PRODUCT_FILE_NAME_SIZE, "KAB", &t, version), 0);
            std::strcat(name, unique_file_name(8));
            char prefix[8];
            ymds_time back{};
            // Version 0 leaves no trace in the name, so the start value of -1 proves that the
            // parser sets 0 itself.
            int v = -1;
            ASSERT_EQ(product_file_name_parse(name, prefix, sizeof prefix, &back, &v), 0) << name;
            EXPECT_STREQ(prefix, "KAB");
            EXPECT_EQ(back.iyear, t.iyear);
            EXPECT_EQ(back.imon, t.imon);
            EXPECT_EQ(back.iday, t.iday);
            EXPECT_EQ(back.isec, t.isec);
            EXPECT_EQ(v, version);
        }
    }
}

// ---- product directories ----------------------------------------------------------

// Reads a directory in a child so the process-wide cache starts fresh and
// an exit would show.
nalo_test::ChildResult dir_child(const char* product, const char* raw, product_type type, int calls) {
    // The lambda copies the pointers and not the text, so the strings behind product and raw must
    // live until the child has finished.
    return nalo_test::run_captured([=] {
        // Null means the variable is removed, which differs from setting it to an empty text. Both
        // variables are settled before the library is set up, so a value inherited from the
        // caller's environment can't leak in.
        product ? setenv("NALO_PRODUCT", product, 1) : unsetenv("NALO_PRODUCT");
        raw ? setenv("NALO_PRODUCT_RAW", raw, 1) : unsetenv("NALO_PRODUCT_RAW");
        user_lib_init();
        product_dir_reset();
        status_code st = 0;
        const char* text = "";
        char copy[PRODUCT_DIR_SIZE];
        for (int i = 0; i < calls; ++i) {
            // Refilled before each call, so every call has to write the copy itself, also when the
            // answer comes from the cache.
            std::memset(copy, '#', sizeof copy);
            text = product_dir(type, copy, &st);
            setenv("NALO_PRODUCT", "/changed/", 1);  // read once: never seen
        }
        std::fprintf(stderr, "[%s][%s][%x]\n", text, copy, st);
        // An unusual exit status, so the parent can tell that the function returned normally from
        // an exit inside the library.
        return 7;
    });
}

TEST(ProductDir, SetUnsetAndOverLong) {
    // 79 characters are kept whole and 80 are refused, so the longest value together with its
    // terminator takes 80 bytes.
    const std::string long_value(80, 'd');
    const std::string kept_value(79, 'k');
    struct Case {
        const char* product;
        const char* raw;
        product_type type;
        std::string line;  // what the child printed last
        int reports;       // times the environment report appears
    };
    // Type 15, RAW, reads its own variable and the others here read NALO_PRODUCT, with no fallback
    // between them: each fails when its own is unset, even if the other is set. The status prints
    // as 1 on success and as 6b004a when the variable is missing.
    const Case cases[] = {
        {"/data/product/", "/data/raw/", 1, "[/data/product/][/data/product/][1]", 0},
        {"/data/product/", "/data/raw/", 15, "[/data/raw/][/data/raw/][1]", 0},
        {nullptr, "/data/raw/", 15, "[/data/raw/][/data/raw/][1]", 0},
        {nullptr, "/data/raw/", 3, "[][][6b004a]", 1},
        {"/data/product/", nullptr, 15, "[][][6b004a]", 1},
        {kept_value.c_str(), nullptr, 2, "[" + kept_value + "][" + kept_value + "][1]", 0},
    };
    for (const Case& c : cases) {
        // Three calls, so a report repeated on each failure would be counted three times instead
        // of once.
        const auto r = dir_child(c.product, c.raw, c.type, 3);
        EXPECT_EQ(r.status, 7) << "never an exit: " << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        std::size_t n = 0;
        for (std::size_t p = r.err.find("not defined"); p != std::string::npos; p = r.err.find("not defined", p + 1))
            ++n;
        EXPECT_EQ(n, static_cast<std::size_t>(c.reports)) << "reported once per process: " << r.err;
    }
    const auto r = dir_child(long_value.c_str(), nullptr, 1, 2);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find("[][]["), std::string::npos) << "refused, not cut: " << r.err;
    // A value cut to fit would print as a run of d directly before the closing bracket. The next
    // check makes sure that the refusal isn't reported with the success status.
    EXPECT_EQ(r.err.find("dddd]"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[1]"), std::string::npos) << r.err;
}

// ---- site lookups -------------------------------------------------------------------

struct SiteTable : ::testing::Test {
    site_setup table{};
    // Fills entry i as fixed-width fields: up to 20 bytes of name and 4 of code. Shorter text is
    // padded with nulls, but text of full length has no terminator, so the lookups must limit
    // their reads by the field width.
    void put(int i, const char* name, const char* code) {
        std::memset(table.sites[i].site_name16, 0, sizeof table.sites[i].site_name16);
        std::memcpy(table.sites[i].site_name16, name, std::min<std::size_t>(std::strlen(name), 20));
        std::memset(table.sites[i].site_name3, 0, 4);
        std::memcpy(table.sites[i].site_name3, code, std::min<std::size_t>(std::strlen(code), 4));
    }
    // The gaps between entries are deliberate: a search that stopped at the first empty entry
    // would miss those behind it. Entry 127 is the last one.
    void SetUp() override {
        put(0, "Home", "HOM");
        put(2, "Alpha", "ALP");
        put(5, "Beta", "BET");
        put(6, "Beta", "BT2");         // a second entry of one name
        put(7, "", "GHO");             // unused entry with a code
        put(9, "TwentyCharacterName!", "FULL");  // both fields without terminator
        put(127, "Last", "LST");
    }
};

// Names match in full and with case, and an unknown one falls back to entry 0. Of two equal names
// the lower entry wins, so "Beta" gives 5 and not 6. The 19-character name must not match the
// 20-character one that begins the same way.
TEST_F(SiteTable, ByName) {
    const std::tuple<const char*, const char*, std::int32_t> cases[] = {
        {"Alpha", "ALP", 2}, {"Beta", "BET", 5},  {"Last", "LST", 127}, {"Home", "HOM", 0},
        {"Nowhere", "HOM", 0}, {"", "HOM", 0},     {"alpha", "HOM", 0},  {"Alph", "HOM", 0},
        {"TwentyCharacterName!", "FULL", 9},        {"TwentyCharacterName", "HOM", 0},
    };
    for (auto [name, code, number] : cases) {
        EXPECT_STREQ(site_code_from_name(name, &table), code) << name;
        EXPECT_EQ(site_number_from_name(name, &table), number) << name;
    }
    // Without a table there is no entry 0 to fall back to, so the code is the XXX placeholder.
    EXPECT_STREQ(site_code_from_name("Alpha", nullptr), "XXX");
    EXPECT_EQ(site_number_from_name("Alpha", nullptr), 0);
    EXPECT_EQ(site_number_from_name(nullptr, &table), 0);
}

// A failed search gives sixteen X and number 0, with no fallback to the home entry as in the
// search by name. An entry counts as used only if its name isn't empty, so "GHO" isn't found
// although its code is there.
TEST_F(SiteTable, ByCode) {
    const std::tuple<const char*, const char*, std::int32_t> cases[] = {
        {"ALP", "Alpha", 2}, {"BT2", "Beta", 6}, {"FULL", "TwentyCharacterName!", 9},
        {"HOM", "XXXXXXXXXXXXXXXX", 0},   // entry 0 is never searched
        {"GHO", "XXXXXXXXXXXXXXXX", 0},   // an unused entry
        {"", "XXXXXXXXXXXXXXXX", 0},      {"AL", "XXXXXXXXXXXXXXXX", 0},
    };
    for (auto [code, name, number] : cases) {
        EXPECT_STREQ(site_name_from_code(code, &table), name) << code;
        EXPECT_EQ(site_number_from_code(code, &table), number) << code;
    }
    EXPECT_STREQ(site_name_from_code("ALP", nullptr), "XXXXXXXXXXXXXXXX");
    EXPECT_EQ(site_number_from_code("ALP", nullptr), 0);
}

TEST_F(SiteTable, ByNumber) {
    // 127 is the last valid number and 128 the first beyond it. Entries 1 and 7 are in range but
    // have no name, so they answer like a number out of range.
    const std::tuple<std::int32_t, const char*, const char*> cases[] = {
        {0, "Home", "HOM"},  {2, "Alpha", "ALP"}, {127, "Last", "LST"}, {9, "TwentyCharacterName!", "FULL"},
        {1, "XXXXXXXXXXXXXXXX", "XXX"}, {7, "XXXXXXXXXXXXXXXX", "XXX"}, {128, "XXXXXXXXXXXXXXXX", "XXX"},
        {-1, "XXXXXXXXXXXXXXXX", "XXX"}, {-128, "XXXXXXXXXXXXXXXX", "XXX"},
    };
    for (auto [number, name, code] : cases) {
        EXPECT_STREQ(site_name_from_number(number, &table), name) << number;
        EXPECT_STREQ(site_code_from_number(number, &table), code) << number;
    }
    // Entry 0's code answers without the in-use test.
    put(0, "", "ZER");
    EXPECT_STREQ(site_code_from_number(0, &table), "ZER");
    EXPECT_STREQ(site_name_from_number(0, &table), "XXXXXXXXXXXXXXXX");
    // The fallback of a name search takes entry 0's code in the same way, even when that entry has
    // no name.
    EXPECT_STREQ(site_code_from_name("Nowhere", &table), "ZER");
}

// ---- spans, levels and zones ------------------------------------------------------------

template <class T>
void put_at(std::vector<unsigned char>& b, std::size_t offset, T v) {
    // Copies the bytes because the offsets needn't suit the alignment of T. Nothing checks the
    // bounds, so offset plus the size of T must stay within the buffer.
    std::memcpy(b.data() + offset, &v, sizeof v);
}

TEST(ProductTimes, Spans) {
    // Lists of offset and value to write into a zeroed block. The 16-bit values go in first, so a
    // 32-bit value that overlapped one would win.
    struct Case {
        product_type type;
        std::vector<std::pair<std::size_t, std::int32_t>> i16, i32;
        std::int32_t seconds;
    };
    // Type 7 takes the seconds at offset 6 only from 61 to 3600, otherwise an hour. Type 8 turns
    // the hours at 10 into seconds and adds offset 6 when offset 24 holds 1800, but not for 0 or
    // 3600: 3 * 3600 + 900 = 11700. Type 13 adds the low 16 bits of offset 44 when offset 52 holds
    // 3600, but not for 0 or 3601: 7200 + 1800 = 9000. Other types give an hour.
    const Case cases[] = {
        {7, {{6, 30}}, {}, 3600},
        {7, {{6, 900}}, {}, 900},
        {7, {{6, 61}}, {}, 61},
        {7, {{6, 60}}, {}, 3600},
        {7, {{6, 3601}}, {}, 3600},
        {7, {{6, -5}}, {}, 3600},
        {8, {{10, 3}, {6, 900}}, {{24, 0}}, 10800},
        {8, {{10, 3}, {6, 900}}, {{24, 3600}}, 10800},
        {8, {{10, 3}, {6, 900}}, {{24, 1800}}, 11700},
        {13, {}, {{4, 2}, {52, 0}, {44, 1800}}, 7200},
        {13, {}, {{4, 2}, {52, 3600}, {44, 0x10000 + 1800}}, 9000},
        {13, {}, {{4, 2}, {52, 3601}, {44, 1800}}, 7200},
        {13, {}, {{4, 0x7FFFFFFF}, {52, 0}}, 0x7FFFFFFF},  // saturates, never wraps
        {1, {{6, 900}}, {}, 3600},
        {99, {}, {}, 3600},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> part(80, 0);
        for (auto [o, v] : c.i16) put_at<std::int16_t>(part, o, static_cast<std::int16_t>(v));
        for (auto [o, v] : c.i32) put_at<std::int32_t>(part, o, v);
        EXPECT_EQ(product_time_span(c.type, part.data()), c.seconds) << "type " << c.type;
    }
}

// Builds a configuration block with just the fields the level functions are tested on: type, level
// step, the three sizes and data type, at fixed byte offsets. The part that depends on the type
// starts at 164 and is filled in by the test.
std::vector<unsigned char> configuration(product_type type, std::int32_t step, std::int32_t x, std::int32_t y,
                                         std::int32_t z, std::int16_t dtype) {
    std::vector<unsigned char> c(320, 0);
    put_at<std::uint16_t>(c, 12, static_cast<std::uint16_t>(type));
    put_at<std::int32_t>(c, 96, step);
    put_at<std::int32_t>(c, 100, x);
    put_at<std::int32_t>(c, 104, y);
    put_at<std::int32_t>(c, 108, z);
    put_at<std::int16_t>(c, 130, dtype);
    return c;
}

TEST(ProductLevels, CountAndHeight) {
    // Types 3 and 26 limit their level count to 1 to 50, so 0 and -3 become 1 and 51 becomes 50.
    // Any z gives 1 for type 1.
    const std::pair<std::int32_t, int> counts[] = {{0, 1}, {-3, 1}, {1, 1}, {7, 7}, {50, 50}, {51, 50}};
    for (auto [z, n] : counts) {
        EXPECT_EQ(product_level_count(configuration(3, 0, 1, 1, z, 2).data()), n) << z;
        EXPECT_EQ(product_level_count(configuration(26, 0, 1, 1, z, 2).data()), n) << z;
        EXPECT_EQ(product_level_count(configuration(1, 0, 1, 1, z, 2).data()), 1) << z;
    }

    struct Case {
        product_type type;
        std::int32_t step, z;
        std::int16_t dtype;
        std::int32_t base;  // CAPPI part +4, NDOP part +52, SRI part +16 (i16)
        std::int32_t height;
        std::int32_t answer;
        std::int64_t offset;
    };
    // For the first row, 370000 - 150000 = 220000 is 2.2 steps, so level 2 at 150000 + 2 * 100000
    // = 350000. The offset is the bytes in the levels below: 2 * 10 * 20 cells of one byte. Type
    // 26 uses 12 bytes a cell. Type 32 has no levels and multiplies its base by 100, and type 1
    // answers 0.
    const Case cases[] = {
        {3, 100000, 5, 2, 150000, 370000, 350000, 2 * 10 * 20 * 1},   // nearest level 2, 1-byte data
        {3, 100000, 5, 9, 150000, 370000, 350000, 2 * 10 * 20 * 2},   // 2-byte data
        {3, 100000, 5, 2, 150000, 199999, 150000, 0},                 // rounds down below half a step
        {3, 100000, 5, 2, 150000, 200000, 250000, 10 * 20},           // half a step rounds up
        {3, 100000, 5, 2, 150000, -900000, 150000, 0},                // below the lowest level
        {3, 100000, 5, 2, 150000, 9000000, 550000, 4 * 10 * 20},      // above the highest
        {3, 0, 5, 2, 150000, 370000, 150000, 0},                      // no step
        {3, 100000, 1, 2, 150000, 370000, 150000, 0},                 // one level
        {26, 50000, 4, 2, 20000, 130000, 120000, 2 * 10 * 20 * 12},
        {26, 50000, 1, 2, 20000, 130000, 20000, 0},
        {32, 0, 0, 2, 15, 0, 1500, 0},
        {1, 100000, 5, 2, 150000, 370000, 0, 0},
    };
    for (const Case& c : cases) {
        auto cfg = configuration(c.type, c.step, 10, 20, c.z, c.dtype);
        if (c.type == 3) put_at<std::int32_t>(cfg, 164 + 4, c.base);
        if (c.type == 26) put_at<std::int32_t>(cfg, 164 + 52, c.base);
        if (c.type == 32) put_at<std::int16_t>(cfg, 164 + 16, static_cast<std::int16_t>(c.base));
        // The height is the fourth element of the position; the others stay 0.
        const std::int32_t position[4] = {0, 0, 0, c.height};
        // No case expects -99, so the offset must be written even where the type has no levels.
        std::int64_t offset = -99;
        EXPECT_EQ(product_level_for_height(cfg.data(), position, &offset), c.answer) << c.type << " " << c.height;
        EXPECT_EQ(offset, c.offset) << c.type << " " << c.height;
    }
    // Sizes from a file never wrap the offset.
    auto huge = configuration(26, 1, 0x7FFFFFFF, 0x7FFFFFFF, 50, 2);
    // With step 1 and base 0 the height 40 selects level 40. That many levels of nearly 2^62 cells
    // each exceed 64 bits, and the offset must then be -1.
    const std::int32_t position[4] = {0, 0, 0, 40};
    std::int64_t offset = 0;
    product_level_for_height(huge.data(), position, &offset);
    EXPECT_EQ(offset, -1);
}

// The milliseconds share their field with the flag bits. 123 fits in the low seven bits, below the
// flags used here, so a conversion that overwrote the whole field instead of changing single flags
// would lose it.
ymds_time stamp(unsigned year, unsigned month, unsigned day, std::uint32_t seconds, std::uint16_t flags) {
    ymds_time t = ymds(year, month, day, seconds);
    t.imills = static_cast<std::uint16_t>(flags | 123);
    return t;
}

TEST(ProductTimes, ZoneAdjust) {
    struct Case {
        std::uint32_t flags;
        ymds_time source;
        std::int32_t west;
        ymds_time result;
        std::int32_t minutes;
    };
    // West is in minutes, positive west of UTC, and the last column is the minutes that were
    // added. First row: 82800 + 300 * 60 = 100800, one day and 14400 seconds. In the time's own
    // flags 0x800 marks UTC and 0x400 daylight saving. 0x1000 survives the change to UTC, and on
    // the way back it brings 0x400 and the shorter 240 minutes with it.
    const Case cases[] = {
        // Local to UTC, west of UTC, across midnight.
        {0x180, stamp(2024, 12, 31, 82800, 0), 300, stamp(2025, 1, 1, 14400, 0x800), 300},
        // Daylight saving: one hour less, and the flag goes.
        {0x180, stamp(2024, 7, 1, 3600, 0x400 | 0x1000), 300, stamp(2024, 7, 1, 18000, 0x800 | 0x1000), 240},
        // East of UTC, back across midnight and a month.
        {0x180, stamp(2024, 3, 1, 1800, 0), -120, stamp(2024, 2, 29, 81000, 0x800), -120},
        // UTC to local, back across the year.
        {0x100, stamp(2025, 1, 1, 3600, 0x800), 300, stamp(2024, 12, 31, 72000, 0), -300},
        // UTC to local in daylight saving.
        {0x100, stamp(2024, 7, 1, 18000, 0x800 | 0x1000), 300, stamp(2024, 7, 1, 3600, 0x400 | 0x1000), -240},
        // UTC to local east of UTC, forward across midnight.
        {0x100, stamp(2024, 2, 28, 82800, 0x800), -120, stamp(2024, 2, 29, 3600, 0), 120},
        // Nothing to do.
        {0x180, stamp(2024, 1, 1, 100, 0x800), 300, stamp(2024, 1, 1, 100, 0x800), 0},
        {0x100, stamp(2024, 1, 1, 100, 0), 300, stamp(2024, 1, 1, 100, 0), 0},
        {0x080, stamp(2024, 1, 1, 100, 0), 300, stamp(2024, 1, 1, 100, 0), 0},
    };
    for (const Case& c : cases) {
        ymds_time out{};
        std::int32_t minutes = 99;
        product_time_zone_adjust(&out, &minutes, c.flags, &c.source, c.west);
        // Compares the whole structure, so the date, seconds, milliseconds and flags must all
        // match, and in the last three cases the source must come through unchanged.
        EXPECT_EQ(std::memcmp(&out, &c.result, sizeof out), 0)
            << c.flags << " " << out.iyear << "-" << out.imon << "-" << out.iday << " " << out.isec << " "
            << std::hex << out.imills;
        EXPECT_EQ(minutes, c.minutes);
    }
}

TEST(ProductTimes, HeaderTime) {
    // A header with only the fields this test needs, at fixed offsets. The ingest time starts as
    // UTC. Both 16-bit fields get 300, so the test doesn't show which of them supplies the offset.
    std::vector<unsigned char> h(640, 0);
    const ymds_time ingest = stamp(2024, 12, 31, 82800, 0x800);
    std::memcpy(h.data() + 12 + 32, &ingest, sizeof ingest);
    put_at<std::int16_t>(h, 332 + 72, 300);
    put_at<std::int16_t>(h, 332 + 106, 300);
    std::memcpy(h.data() + 332 + 292, "ABCDEFGH", 8);  // no terminator

    ymds_time out{};
    char label[ZONE_TEXT_SIZE];
    std::int32_t minutes = 9;
    product_hdr_time(&out, label, &minutes, 0x100, h.data());
    EXPECT_EQ(out.iday, 31);
    EXPECT_EQ(out.isec, 82800u - 5 * 3600);
    EXPECT_EQ(out.imills & 0x800, 0);
    EXPECT_STREQ(label, "ABCDEFG") << "at most 7 characters, never past the field";
    EXPECT_EQ(minutes, -300);

    // Without conversion flags the time is passed on as stored, and the label is UTC because the
    // stored time is marked so, not the zone name from the header.
    product_hdr_time(&out, label, &minutes, 0, h.data());
    EXPECT_EQ(std::memcmp(&out, &ingest, sizeof out), 0);
    EXPECT_STREQ(label, "UTC");
    EXPECT_EQ(minutes, 0);

    const ymds_time local = stamp(2024, 12, 31, 82800, 0);
    std::memcpy(h.data() + 12 + 32, &local, sizeof local);
    // The stored time is now local, so the request for UTC moves it into the next year, and the
    // label follows the result instead of the stored zone name.
    product_hdr_time(&out, label, &minutes, 0x180, h.data());
    EXPECT_EQ(out.iyear, 2025);
    EXPECT_EQ(out.isec, 14400u);
    EXPECT_STREQ(label, "UTC");
    EXPECT_EQ(minutes, 300);

    // With the zone name blank the label has to be made from the offset: 300 minutes west becomes
    // "-05".
    std::memset(h.data() + 332 + 292, 0, 8);
    product_hdr_time(&out, label, &minutes, 0x100, h.data());  // already local
    EXPECT_EQ(std::memcmp(&out, &local, sizeof out), 0);
    EXPECT_STREQ(label, "-05");
    EXPECT_EQ(minutes, 0);
}

// ---- words and names ----------------------------------------------------------------------

TEST(ProductWords, ScatterAndGather) {
    const std::uint32_t six[6] = {10, 11, 12, 13, 14, 15};
    std::uint32_t ten[10];
    // Marks the words that scattering must leave alone. The first of the six goes to word 0 and
    // the rest to words 5 to 9, so words 1 to 4 keep 0xEE.
    std::fill(std::begin(ten), std::end(ten), 0xEEu);
    words_scatter6(ten, six);
    const std::uint32_t expected[10] = {10, 0xEE, 0xEE, 0xEE, 0xEE, 11, 12, 13, 14, 15};
    EXPECT_TRUE(std::equal(std::begin(ten), std::end(ten), expected));
    std::uint32_t back[6] = {};
    // Gathering must read the same positions, or one of the marker words would appear in the
    // result.
    words_gather6(back, ten);
    EXPECT_TRUE(std::equal(std::begin(back), std::end(back), six));
}

// The type comes first and the number second, but the text starts with the number, padded to at
// least two digits and not cut at three. Type 200 is unknown and gives XXXXXX as its name.
TEST(ProductNames, NumberAndTypeName) {
    EXPECT_STREQ(number_and_type_name(2, 3), "03dBZ");
    EXPECT_STREQ(number_and_type_name(9, 123), "123dBZ2");
    EXPECT_STREQ(number_and_type_name(200, 1), "01XXXXXX");
}

TEST(ProductNames, DataMaskNames) {
    struct Case {
        std::vector<std::uint32_t> types;
        const char* text;
    };
    // One leading 2 stands for the whole list as soon as a 2-byte type is in it, as in "2V ZDR".
    // The two widths of one quantity share an abbreviation, so types 2 and 9 together still print
    // a single Z.
    const Case cases[] = {
        {{}, ""},
        {{2}, "Z"},                  // dBZ, one byte
        {{9}, "2Z"},                 // dBZ2: the 2-byte mark and its 1-byte abbreviation
        {{2, 9}, "2Z"},
        {{1, 2, 3, 4}, "Z T V W"},   // the fixed order, not the numbers'
        {{10, 5}, "2V ZDR"},         // mixed widths
        {{0}, "XH"},
        {{87, 88}, "2Azdr"},
    };
    for (const Case& c : cases) {
        dsp_data_mask m{};
        for (std::uint32_t t : c.types) dsp_mask_set(&m, t);
        EXPECT_STREQ(data_mask_names(&m), c.text);
    }
    // The types tested above don't lie in word 1, and bits set there must add no text, not even a
    // placeholder.
    dsp_data_mask word1{};
    word1.word[1] = 0xFFFFFFFF;  // not part of the set
    EXPECT_STREQ(data_mask_names(&word1), "");
    // The fullest mask the two presets can give, to show that the longest list stays below 256
    // characters and still starts with the 2-byte mark and Z.
    dsp_data_mask all{};
    dsp_mask_all_1byte(&all);
    dsp_mask_or(&all, &DSP_MASK_2BYTE_PRESET);
    const std::string text = data_mask_names(&all);
    EXPECT_EQ(text.substr(0, 2), "2Z");
    EXPECT_LT(text.size(), 256u);
}

}  // namespace
