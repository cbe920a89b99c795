// Data-type names, abbreviations, units, display groupings, fixed lists and
// scan-mode names, and their translation through the message catalogue.
#include "services/data_type_names.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "services/status.h"

namespace {

// Types without an entry, such as 89 and 0xFFFFFFFF, get placeholder texts instead of a null
// pointer, so callers can print the result without checking the type first.
TEST(DataTypeNames, NamesOfTypes) {
    struct row {
        data_type type;
        const char* short_name;
        const char* long_name;
        const char* abbrev;
    };
    const row rows[] = {
        {DB_XHDR, "Xhdr", "Extended Header", "XH"},
        {DB_DBZ, "dBZ", "Reflectivity", "Z"},
        {DB_ORAIN, "ORain", "ORainfall Rate", "OR"},
        {DB_HEIGHT, "Height", "Height", "Ht"},
        {DB_VERT_V, "Vert_V", "Vert Velocity", "VV"},
        {DB_HCLASS2, "HCl2", "Hydrometeor Class", "HCl"},
        {DB_ALBEDO2, "Alb2", "Albedo", "Alb"},
        {DB_XCOR, "XCOR", "XCOR", "XCOR"},
        {DB_AZDR2, "Azdr2", "Attenuation Zdr", "Azdr"},
        {89, "XXXXXX", "Unknown data", "XXX"},
        {0xFFFFFFFF, "XXXXXX", "Unknown data", "XXX"},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(type_short_name(r.type), r.short_name) << r.type;
        EXPECT_STREQ(type_long_name_id(r.type), r.long_name) << r.type;
        EXPECT_STREQ(type_long_name(r.type), r.long_name) << r.type;  // no catalogue: the id itself
        EXPECT_STREQ(type_abbrev(r.type), r.abbrev) << r.type;
    }
}

// The abbreviation is returned in storage that the next call reuses. A caller needing two
// abbreviations at once has to copy the first, because both pointers are the same address.
TEST(DataTypeNames, AbbreviationSharesOneBuffer) {
    const char* first = type_abbrev(DB_DBZ);
    EXPECT_STREQ(first, "Z");
    const char* second = type_abbrev(DB_AZDR);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Azdr");  // the next call overwrote it
}

TEST(DataTypeNames, ShortNameLookup) {
    // Every short name must lead back to its own type, which also proves that no two types share
    // one.
    for (data_type t = 0; t < DATA_TYPE_COUNT; ++t) EXPECT_EQ(type_from_short_name(type_short_name(t)), static_cast<int>(t));
    struct row {
        const char* text;
        int type;
    };
    // The match is exact in case and length, so a trailing space is enough to fail. The
    // placeholder name of unknown types is not accepted as a name either, and a null pointer gives
    // -1.
    const row rows[] = {
        {"dBZ2", DB_DBZ2}, {"dbz2", -1}, {"DBZ2", -1}, {"dBZ2 ", -1}, {"dBZ", DB_DBZ}, {"", -1},
        {"XXXXXX", -1},    {nullptr, -1},
    };
    for (const auto& r : rows) EXPECT_EQ(type_from_short_name(r.text), r.type) << (r.text ? r.text : "(null)");
}

// A 16-bit type takes the name of its 8-bit partner, so DB_DBZ2 reads as "dBZ". Types with no such
// partner, such as DB_R, keep their own name.
TEST(DataTypeNames, ShortNameOfTheEightBitForm) {
    struct row {
        data_type type;
        const char* name;
    };
    const row rows[] = {
        {DB_DBZ2, "dBZ"}, {DB_R, "R"}, {DB_DBZ, "dBZ"}, {DB_HCLASS2, "HClass"}, {DB_USER2, "User"},
        {DB_TEMP, "Temp"}, {DB_HEIGHT, "Height"}, {89, "XXXXXX"},
    };
    for (const auto& r : rows) EXPECT_STREQ(type_short_name_1byte(r.type), r.name) << r.type;
}

TEST(DataTypeNames, Units) {
    struct row {
        // Wider than the type number needs, because bits above the low 16 are ignored: 0x10000 +
        // DB_R is still DB_R. 0xFFFFFFFF reduces to 0xFFFF, which is unknown.
        std::uint32_t type;
        std::uint32_t flags;
        const char* unit;
    };
    const row rows[] = {
        {DB_R, 0, "mm/h"},
        {DB_R, UNITS_ENGLISH_RAIN, "in/h"},
        {DB_R, UNITS_HEIGHT_FEET, "mm/h"},  // each pair follows its own flag
        {DB_RAIN, UNITS_ENGLISH_RAIN | UNITS_HEIGHT_FEET, "inches"},
        {DB_HEIGHT, UNITS_HEIGHT_FEET, "kft"},
        {DB_HEIGHT, UNITS_ENGLISH_RAIN, "km"},
        {DB_VIR, 0, "dBZ-km"},
        {DB_VIR, UNITS_HEIGHT_FEET, "dBZ-kft"},
        {DB_ORAIN, 0, "???"},
        {DB_SQI, 0, ""},
        {DB_ALBEDO, 0, "%"},
        {DB_DIVERG, 0, "10**-4"},
        {DB_XHDR, 0, "Xhdr"},
        {0x10000 + DB_R, UNITS_ENGLISH_RAIN, "in/h"},  // low 16 bits of the type
        {89, 0, "???"},
        {0xFFFFFFFF, 0, "???"},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(type_unit_id(r.type, r.flags), r.unit) << r.type;
        // With no catalogue bound here, the translated unit is the same text as the id.
        EXPECT_STREQ(type_unit(r.type, r.flags), r.unit) << r.type;
    }
}

TEST(DataTypeNames, Categories) {
    struct row {
        data_type type;
        // Two separate numberings of the same types. DB_SNR falls into group 0 of the first,
        // together with DB_DBZ, but has group 14 of its own kind in the second.
        int category1, category2;
    };
    const row rows[] = {
        {DB_XHDR, 0, 0},  {DB_DBZ, 0, 0},    {DB_V, 2, 2},      {DB_W, 3, 3},          {DB_ZDR, 8, 13},
        {DB_R, 1, 1},     {DB_KDP, 9, 15},   {DB_HCLASS, 16, 25}, {DB_VIR, 17, 5},     {DB_SNR, 0, 14},
        {DB_XCOR2, 12, 18}, {DB_AH, 0, 14},  {DB_AZDR2, 0, 14}, {89, 0, 0},            {0xFFFFFFFF, 0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(type_category(r.type), r.category1) << r.type;
        EXPECT_EQ(type_category2(r.type), r.category2) << r.type;
    }
    // The representative of a category need not be the type asked about.
    EXPECT_EQ(category_type(0), DB_DBZ2);
    // The first grouping ends at 24 and the second at 25. An index outside the range gives type 0,
    // not -1.
    EXPECT_EQ(category_type(24), DB_DEFORM);
    EXPECT_EQ(category_type(25), 0);
    EXPECT_EQ(category_type(-1), 0);
    EXPECT_EQ(category2_type(0), DB_DBZ);
    EXPECT_EQ(category2_type(25), DB_HCLASS);
    EXPECT_EQ(category2_type(26), 0);
    // Every type's category is represented by a type of the same category.
    for (data_type t = 3; t <= 82; ++t) EXPECT_EQ(type_category(category_type(type_category(t))), type_category(t)) << t;
    // Going from type to category to representative and back must end in the same category. The
    // second grouping is checked for 83 to 88 as well, which the loop above leaves out.
    for (data_type t = 3; t <= 88; ++t)
        EXPECT_EQ(type_category2(category2_type(type_category2(t))), type_category2(t)) << t;

    // One byte longer than the functions may use. The extra byte keeps its '#' and reveals a write
    // past CATEGORY_NAME_SIZE.
    char name[CATEGORY_NAME_SIZE + 1];
    std::memset(name, '#', sizeof name);
    category_name(15, name);
    EXPECT_STREQ(name, "Qualit");
    category_name(25, name);  // out of range: untouched
    EXPECT_STREQ(name, "Qualit");
    category_name(-1, name);
    EXPECT_STREQ(name, "Qualit");
    category2_name(25, name);
    EXPECT_STREQ(name, "HClass");
    category2_name(26, name);
    EXPECT_STREQ(name, "HClass");
    // "SNR" is shorter than the "HClass" left in the buffer, so this passes only if the new name
    // is terminated properly.
    category2_name(14, name);
    EXPECT_STREQ(name, "SNR");
    EXPECT_EQ(name[CATEGORY_NAME_SIZE], '#');

    const int moments[] = {0, 2, 3, 8, 9, 11, 12, 14, 15, 16};
    // The range starts one below and goes past the largest listed moment, so indexes that are
    // negative or too high must answer false.
    for (int c = -1; c <= 26; ++c)
        EXPECT_EQ(category_is_moment(c), std::find(std::begin(moments), std::end(moments), c) != std::end(moments)) << c;
}

TEST(DataTypeNames, MomentClassesAndFlags) {
    struct row {
        data_type type;
        // A moment class of -1 means none. It says nothing about the flags: DB_R has no class but
        // flags 3, and DB_DIVERG has no class and flags 2.
        int moment_class, flags;
    };
    const row rows[] = {
        {DB_XHDR, -1, 0}, {DB_DBT, 1, 3},    {DB_DBZ, 0, 3},   {DB_W2, 0, 3},    {DB_ZDR, 2, 3},
        {DB_ORAIN, -1, 0}, {DB_R, -1, 3},    {DB_KDP2, 2, 3},  {DB_SQI2, 1, 3},  {DB_FLAGS, -1, 0},
        {DB_FLOAT, -1, 0}, {DB_HEIGHT, -1, 3}, {DB_NULL, -1, 0}, {DB_DIVERG, -1, 2}, {DB_OTHER, -1, 0},
        {DB_DEFORM, -1, 2}, {DB_VERT_V, -1, 2}, {DB_SPEED, -1, 0}, {DB_AXIS, -1, 0}, {DB_TIME, -1, 3},
        {DB_USER2, -1, 3}, {DB_HCLASS, 2, 3}, {DB_TEMP, -1, 3}, {DB_VIR, -1, 3},  {DB_SNR2, 1, 3},
        {DB_ALBEDO, -1, 3}, {DB_CSR2, 1, 3}, {DB_AZDR2, 2, 3}, {89, -1, 0},      {0xFFFFFFFF, -1, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(type_moment_class(r.type), r.moment_class) << r.type;
        EXPECT_EQ(type_flags(r.type), r.flags) << r.type;
    }
}

// Each list is read by position and answers -1 outside it, so a caller can count up from 0 until
// -1 appears. The general list has 33 entries and the two width-specific lists have 29 each.
TEST(DataTypeNames, FixedLists) {
    EXPECT_EQ(type_by_index(0), DB_DBZ);
    EXPECT_EQ(type_by_index(18), DB_XHDR);
    EXPECT_EQ(type_by_index(32), DB_AZDR);
    EXPECT_EQ(type_by_index(33), -1);
    EXPECT_EQ(type_by_index(-1), -1);
    EXPECT_EQ(type_1byte_by_index(0), DB_DBZ);
    EXPECT_EQ(type_1byte_by_index(28), DB_AZDR);
    EXPECT_EQ(type_1byte_by_index(29), -1);
    EXPECT_EQ(type_2byte_by_index(0), DB_DBZ2);
    EXPECT_EQ(type_2byte_by_index(17), DB_SNR2);  // the list's own order, not the partner of entry 17
    EXPECT_EQ(type_2byte_by_index(28), DB_AZDR2);
    EXPECT_EQ(type_2byte_by_index(29), -1);
    // Every entry of a width-specific list must really have that width, whatever the order of the
    // two lists.
    for (int i = 0; i <= 28; ++i) {
        EXPECT_EQ(type_bits(static_cast<data_type>(type_1byte_by_index(i))), 8) << i;
        EXPECT_EQ(type_bits(static_cast<data_type>(type_2byte_by_index(i))), 16) << i;
    }
}

TEST(DataTypeNames, ScanModes) {
    struct row {
        std::uint32_t mode;
        const char* name;
        const char* code;
    };
    const row rows[] = {
        {1, "PPI Sector", "PPIS"}, {2, "RHI Sector", "RHI"}, {3, "Manual", "MAN"},   {4, "PPI Full", "PPIF"},
        {5, "File", "FILE"},       {6, "Exec", "EXEC"},      {7, "RHI Full", "RHIF"}, {0, "None", "????"},
        {8, "None", "????"},       {0x10002, "RHI Sector", "RHI"}, {0xFFFFFFFF, "None", "????"},
    };
    for (const auto& r : rows) {
        // The caller supplies the buffers, and each function returns the one it was given, so a
        // call can be used directly as an argument.
        char name[SCAN_MODE_NAME_SIZE];
        char code[SCAN_MODE_CODE_SIZE];
        EXPECT_EQ(scan_mode_name(r.mode, name), name);
        EXPECT_STREQ(name, r.name) << r.mode;
        EXPECT_EQ(scan_mode_code(r.mode, code), code);
        EXPECT_STREQ(code, r.code) << r.mode;
    }
}

// A real catalogue under a temporary NALO_ROOT: names and units are
// translated, "%" included (it is no format), and the empty unit never
// fetches the catalogue header.
class NamesCatalogueTest : public ::testing::Test {
protected:
    // The order matters: the catalogue is compiled first, then the locale and environment are set,
    // and only then is the domain bound. A skip or failed assertion returns early, but TearDown
    // still runs, so it has to cope with a half-finished setup.
    void SetUp() override {
        if (std::system("command -v msgfmt >/dev/null 2>&1") != 0) GTEST_SKIP() << "msgfmt not installed";
        // A writable array, because mkdtemp replaces the XXXXXX in place.
        char tmpl[] = "/tmp/data_type_names_rootXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The gettext layout of language, category and domain. The directory name "xx" has to
        // agree with LANGUAGE below.
        const std::filesystem::path dir = root_ / "bin/nls/xx/LC_MESSAGES";
        std::filesystem::create_directories(dir);
        {
            // The inner scope closes the stream, so the text is on disk before msgfmt reads it.
            std::ofstream po(root_ / "t.po");
            // The entry with the empty msgid is the catalogue header. Looking up "" returns this
            // text, which is why an empty unit must bypass the lookup.
            po << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
               << "msgid \"Reflectivity\"\nmsgstr \"Reflectivite\"\n\n"
               << "msgid \"%\"\nmsgstr \"pour cent\"\n\n"
               << "msgid \"in/h\"\nmsgstr \"po/h\"\n";
        }
        const std::string cmd =
            "msgfmt -o '" + (dir / "base-user_lib.mo").string() + "' '" + (root_ / "t.po").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // GNU gettext ignores LANGUAGE in the plain "C" locale, so another locale has to be active
        // for any translation to appear.
        if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
        setenv("NALO_ROOT", root_.c_str(), 1);
        setenv("LANGUAGE", "xx", 1);
        clear_message_facilities();
        user_lib_init();  // binds the domain under the new root
    }
    // Restores the process-wide environment and locale, so tests that run later in the same
    // program see untranslated names again.
    void TearDown() override {
        unsetenv("LANGUAGE");
        unsetenv("NALO_ROOT");
        std::setlocale(LC_ALL, "C");
        clear_message_facilities();
        // root_ is still empty when msgfmt was not found, and then there is no directory to
        // delete.
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }
    // Set only once mkdtemp has succeeded. TearDown uses it to decide whether there is anything to
    // remove.
    std::filesystem::path root_;
};

TEST_F(NamesCatalogueTest, NamesAndUnitsAreTranslated) {
    EXPECT_STREQ(type_long_name(DB_DBZ), "Reflectivite");
    EXPECT_STREQ(type_long_name_id(DB_DBZ), "Reflectivity");
    // The catalogue has no entry for this name, so the lookup hands back the id.
    EXPECT_STREQ(type_long_name(DB_V), "Mean Velocity");  // no translation
    EXPECT_STREQ(type_unit(DB_ALBEDO, 0), "pour cent");
    EXPECT_STREQ(type_unit(DB_R, UNITS_ENGLISH_RAIN), "po/h");
    EXPECT_STREQ(type_unit_id(DB_R, UNITS_ENGLISH_RAIN), "in/h");
    EXPECT_STREQ(type_unit(DB_SQI, 0), "");
}

}  // namespace
