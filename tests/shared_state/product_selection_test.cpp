// Selections over file records, headers and ingest entries; file names and
// new product files in a temporary product directory; lettered names.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/imap.h"
#include "shared_state/product_selection.h"
#include "tests/shared_state/product_inv_support.h"

namespace {

using inv_test::at;

// Fills a pattern field with zeros and copies n bytes into it. With n = 16 no terminator is left,
// which is deliberate in some cases below. n must not exceed 16 or the length of text, as neither
// is checked.
void set_field(char (&field)[16], const char* text, std::size_t n) {
    std::memset(field, 0, 16);
    std::memcpy(field, text, n);
}

// A file record with the fields the selections look at. Names are padded with blanks to 12
// characters and must not be longer; all other fields are zero.
product_file_record record(std::uint32_t type, const char* name, const char* task, ymds_time time, std::uint32_t site) {
    product_file_record r{};
    r.iptype = type;
    std::memset(r.spname, ' ', 12);
    std::memcpy(r.spname, name, std::strlen(name));
    std::memset(r.task_name, ' ', 12);
    std::memcpy(r.task_name, task, std::strlen(task));
    r.product_time = time;
    r.isite_num = site;
    return r;
}

// The ingest counterpart of record(). It has no product type or name, which is why selections on
// those leave ingest entries matched.
ingest_entry entry(const char* task, ymds_time time, std::uint32_t site, std::uint16_t mode) {
    ingest_entry e{};
    e.volume_time = time;
    e.site = site;
    e.scan_mode = mode;
    e.size = 5000;
    std::memset(e.task_name, ' ', 12);
    std::memcpy(e.task_name, task, std::strlen(task));
    return e;
}

// One row of the table: the bits to switch on, a function that fills the fields they refer to, and
// the expected answer for the file record and for the ingest entry. fill is a plain function
// pointer, so the lambdas cannot capture anything.
struct selection_case {
    const char* what;
    std::uint32_t bits;
    void (*fill)(product_selection&);
    bool product, ingest;
};

TEST(Selection, EachBitOverFileRecordsAndIngestEntries) {
    // Record and entry share task, time and site. Where their expected answers differ, the reason
    // is a bit that applies to one of the two kinds only.
    const auto r = record(PROD_CAPPI, "CAPPI_B", "SURV_A", at(6, 0, 0, 7), 2);
    const auto e = entry("SURV_A", at(6, 0, 0, 7), 2, 4);
    // Names are compared without their padding, so "CAPPI_B?" fails on the seven characters of
    // CAPPI_B while the nine stars of the full field match nothing and pass. The time is 06:00:00,
    // second 21600, and both hour limits include it. Hour 0x80000000 times 3600 is 0 in 32 bits,
    // so a wrapped product would wrongly let every time through.
    const selection_case cases[] = {
        {"nothing selected", 0, [](product_selection&) {}, true, true},
        {"type equal", SELECT_TYPE, [](product_selection& s) { s.product_type = PROD_CAPPI; }, true, true},
        {"type differs (ingest ignores it)", SELECT_TYPE, [](product_selection& s) { s.product_type = 1; }, false, true},
        {"name star", SELECT_NAME, [](product_selection& s) { set_field(s.name, "CAP*", 4); }, true, true},
        {"name question marks", SELECT_NAME, [](product_selection& s) { set_field(s.name, "CAPPI_?", 7); }, true, true},
        {"name too long for the trimmed field", SELECT_NAME,
         [](product_selection& s) { set_field(s.name, "CAPPI_B?", 8); }, false, true},
        {"full 16-byte name field without terminator", SELECT_NAME,
         [](product_selection& s) { set_field(s.name, "CAPPI_B*********", 16); }, true, true},
        {"headers only", SELECT_HEADERS_ONLY, [](product_selection&) {}, false, true},
        {"site equal", SELECT_SITE, [](product_selection& s) { s.site = 2; }, true, true},
        {"site differs", SELECT_SITE, [](product_selection& s) { s.site = 3; }, false, false},
        {"year month day", SELECT_YEAR | SELECT_MONTH | SELECT_DAY,
         [](product_selection& s) { s.year = 2026, s.month = 6, s.day = 7; }, true, true},
        {"other day", SELECT_DAY, [](product_selection& s) { s.day = 8; }, false, false},
        {"first hour on the edge", SELECT_FIRST_HOUR, [](product_selection& s) { s.first_hour = 6; }, true, true},
        {"first hour after", SELECT_FIRST_HOUR, [](product_selection& s) { s.first_hour = 7; }, false, false},
        {"last hour on the edge", SELECT_LAST_HOUR, [](product_selection& s) { s.last_hour = 6; }, true, true},
        {"last hour before", SELECT_LAST_HOUR, [](product_selection& s) { s.last_hour = 5; }, false, false},
        {"huge hour does not wrap", SELECT_FIRST_HOUR, [](product_selection& s) { s.first_hour = 0x80000000u; }, false, false},
        {"not before equal", SELECT_NOT_BEFORE, [](product_selection& s) { s.not_before = at(6, 0, 0, 7); }, true, true},
        {"not before later", SELECT_NOT_BEFORE, [](product_selection& s) { s.not_before = at(6, 0, 1, 7); }, false, false},
        {"not after equal", SELECT_NOT_AFTER, [](product_selection& s) { s.not_after = at(6, 0, 0, 7); }, true, true},
        {"not after earlier", SELECT_NOT_AFTER, [](product_selection& s) { s.not_after = at(5, 59, 59, 7); }, false, false},
        {"scan mode (products ignore it)", SELECT_SCAN_MODE, [](product_selection& s) { s.scan_mode = 5; }, true, false},
        {"task pattern", SELECT_TASK, [](product_selection& s) { set_field(s.task, "SURV*", 5); }, true, true},
        {"task pattern fails", SELECT_TASK, [](product_selection& s) { set_field(s.task, "VOL*", 4); }, false, false},
    };
    for (const auto& c : cases) {
        // A fresh zeroed selection for each row keeps fields and bits of earlier rows from leaking
        // into this one.
        product_selection s{};
        s.bits = c.bits;
        c.fill(s);
        EXPECT_EQ(product_matches_selection(&r, &s), c.product) << c.what;
        EXPECT_EQ(ingest_matches_selection(&e, &s), c.ingest) << c.what;
    }
    product_selection s{};
    s.bits = SELECT_FIRST_HOUR;
    s.first_hour = 6;
    // Second 21599, one short of 6 * 3600, checks the lower edge from the other side.
    const auto early = record(PROD_CAPPI, "CAPPI_B", "SURV_A", at(5, 59, 59, 7), 2);
    EXPECT_FALSE(product_matches_selection(&early, &s)) << "05:59:59 is before hour 6";
}

// Each star could take up any number of the twelve equal letters, so a matcher that tries every
// division would repeat a great deal of work for each of the 20000 records. The name pattern ends
// in B, which no record contains, so a match can never cut the search short.
TEST(Selection, AnAdversarialPatternOverManyRecordsStaysLinear) {
    std::vector<product_file_record> records;
    for (int i = 0; i < 20000; ++i) records.push_back(record(PROD_PPI, "AAAAAAAAAAAA", "AAAAAAAAAAAA", at(1, 0), 1));
    product_selection s{};
    s.bits = SELECT_NAME | SELECT_TASK;
    set_field(s.name, "*A*A*A*A*A*A*A*B", 16);
    set_field(s.task, "*A*A*A*A*A*A*A*A", 16);
    int n = 0;
    // The task pattern alone would match, as its eight letters fit into twelve. The count is 0
    // because both selected fields have to match.
    for (const auto& r : records) n += product_matches_selection(&r, &s);
    EXPECT_EQ(n, 0);
}

class HeaderSelection : public inv_test::Inventory {
protected:
    void SetUp() override { create({{2, 0}, {2, 0}}); }
};

TEST_F(HeaderSelection, TypeNameAndSends) {
    status_code st = 0;
    const std::string name = inv_test::key12("RAIN_A");
    nalo::ProductInvHeader h = inv().insertProductHeader1(PROD_RAIN1, name.c_str(), &st);
    ASSERT_TRUE(h.isValid());
    product_selection s{};
    // Starts at -1 so that a 0 below proves the function wrote the value.
    int sends = -1;
    // SELECT_HEADERS_ONLY makes a file record fail in the table above, but a header still matches
    // with it.
    s.bits = SELECT_TYPE | SELECT_NAME | SELECT_HEADERS_ONLY | SELECT_SENDS;
    s.product_type = PROD_RAIN1;
    set_field(s.name, "RAIN_?", 6);
    EXPECT_EQ(header_matches_selection(h, &sends, &s), 1) << "headers-only is for files";
    EXPECT_EQ(sends, 0) << "no device has a site bit or is pending";
    // The header itself is unchanged in type and name; only the pending device turns the sends
    // answer from 0 to 1.
    h.setDevicePending(1);
    EXPECT_EQ(header_matches_selection(h, &sends, &s), 1);
    EXPECT_EQ(sends, 1);
    s.product_type = PROD_RAINN;
    EXPECT_EQ(header_matches_selection(h, &sends, &s), 0);
    // Selecting by name alone takes the wrong product type, still set from the step before, out of
    // play. The refusal then comes from the pattern.
    s.bits = SELECT_NAME;
    set_field(s.name, "SNOW*", 5);
    EXPECT_EQ(header_matches_selection(h, &sends, &s), 0);
}

// ---- file names and new files --------------------------------------------------------

class ProductFiles : public inv_test::Inventory {};

// A name is made of three letters of the site name, the date and time as two digits each, and a
// dot. Second 13:04:05 on 9 June 2026 becomes 260609130405. Ingest names put V and a two-digit
// index before the dot.
TEST_F(ProductFiles, NamesOfProductsAndVolumes) {
    char out[PRODUCT_FILE_NAME_SIZE];
    const ymds_time t = at(13, 4, 5, 9);
    EXPECT_STREQ(product_file_name_for(out, 2, &t), "BET260609130405.");
    EXPECT_STREQ(ingest_file_name(out, 1, &t, 7), "ALP260609130405V07.");
    nalo_test::ReportCapture reports;
    ymds_time bad = t;
    // A day has 86400 seconds, so 90000 cannot be written as a time of day.
    bad.isec = 90000;
    EXPECT_EQ(product_file_name_status(out, 1, &bad), SHARE_BAD_NAME_TIME);
    // An index of 120 does not fit in two digits. The name is still formed with 99, but the status
    // reports it.
    EXPECT_EQ(ingest_file_name_status(out, 1, &t, 120), SHARE_BAD_NAME_TIME) << "index clamped to 99";
    EXPECT_EQ(reports.of(SHARE_BAD_NAME_TIME).size(), 2u);
}

TEST_F(ProductFiles, CreateNamesSizesAndMapsTheFile) {
    // Restarts the sequence of unique names, which the clash further down depends on.
    unique_file_name_reset();
    const ymds_time t = at(13, 4, 5, 9);
    char name[PRODUCT_NEW_NAME_SIZE];
    void* address = nullptr;
    std::uint32_t mapped = 0;
    int fd = -1;
    ASSERT_EQ(create_product_file(name, "BETA", &t, PROD_CAPPI, 4096, &address, &mapped, &fd), STATUS_OK);
    // 19 characters up to the type, "BET260609130405.CAP", and 4 more that make the name unique.
    EXPECT_EQ(std::strlen(name), 23u);
    EXPECT_EQ(std::string(name).substr(0, 19), "BET260609130405.CAP");
    EXPECT_EQ(mapped, 4096u);
    EXPECT_EQ(std::filesystem::file_size(dir_ + name), 4096u);
    // The mapping and descriptor belong to the caller. They are released here before the same
    // variables receive the next file.
    EXPECT_EQ(imapclose(address, static_cast<std::int32_t>(mapped), fd), STATUS_OK);

    // The next unique name is on disk already: the one after it is taken.
    unique_file_name_reset();
    char first[PRODUCT_NEW_NAME_SIZE];
    // The bit above the low 16 is set on purpose and must not affect the type in the name. That
    // type starts at character 16, after 15 characters of site and time and the dot.
    ASSERT_EQ(create_product_file_3(first, "BETA", &t, 0x10000u | PROD_VAD, 100, &address, &mapped, &fd), STATUS_OK);
    EXPECT_EQ(std::string(first).substr(16, 3), "VAD") << "the low 16 bits are the type";
    imapclose(address, static_cast<std::int32_t>(mapped), fd);
    // The first call only served to learn which name the sequence gives. The file is removed and
    // the sequence restarted, so the next call would arrive at that name again.
    std::filesystem::remove(dir_ + first);
    unique_file_name_reset();
    // Same seed: the clash is with a file this test puts in its way.
    char again[PRODUCT_NEW_NAME_SIZE];
    // Puts an empty file under that name. If the next call reused it, the file would grow to 100
    // bytes, which the size check below would show.
    touch(first);
    ASSERT_EQ(create_vad_file(again, "BETA", &t, 100, &address, &mapped, &fd), STATUS_OK);
    imapclose(address, static_cast<std::int32_t>(mapped), fd);
    EXPECT_NE(std::string(again), std::string(first));
    EXPECT_EQ(std::filesystem::file_size(dir_ + first), 0u) << "the existing file is untouched";

    // A time that cannot be named creates nothing.
    ymds_time bad = t;
    bad.imon = 250;
    // The empty braces stand for the end iterator, so this counts the files in the directory. The
    // same count afterwards proves that the refused call left nothing behind.
    const auto before = std::distance(std::filesystem::directory_iterator(dir_), {});
    nalo_test::ReportCapture reports;
    EXPECT_EQ(create_product_file(name, "BETA", &bad, PROD_PPI, 100, &address, &mapped, &fd), SHARE_BAD_NAME_TIME);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), before);
}

// ---- lettered names -------------------------------------------------------------------

std::vector<std::string> names(const lettered_names out, int count) {
    // Reads exactly 12 bytes of each name and trims the padding, so the expected values can be
    // written without blanks.
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) {
        std::string n(out[i], 12);
        n.erase(n.find_last_not_of(' ') + 1);
        v.push_back(n);
    }
    return v;
}

// The letters come from the list if one is given, otherwise from what follows the underscore. The
// result is sorted and free of repeats. base is the position of the underscore, 5 in CAPPI_X, and
// 0 if nothing was expanded; all is 1 only when a star was expanded.
TEST(LetteredNames, ExpansionTable) {
    struct {
        const char* pattern;
        const char* letters;
        std::vector<std::string> expected;
        // A reversed range such as "E-A" yields just its two ends, A and E. A list with no
        // letters, or a name without an underscore, gives the pattern back unchanged.
        int base, all;
    } cases[] = {
        {"RAIN_*", nullptr, {"RAIN_A", "RAIN_B", "RAIN_C"}, 4, 1},
        {"CAPPI_X", "C-E", {"CAPPI_C", "CAPPI_D", "CAPPI_E"}, 5, 0},
        {"CAPPI_X", "B,B", {"CAPPI_B"}, 5, 0},
        {"CAPPI_X", "E,A-C", {"CAPPI_A", "CAPPI_B", "CAPPI_C", "CAPPI_E"}, 5, 0},
        {"CAPPI_X", "E-A", {"CAPPI_A", "CAPPI_E"}, 5, 0},
        {"CAPPI_X", ",,", {"CAPPI_X"}, 0, 0},
        {"CAPPI_X", nullptr, {"CAPPI_X"}, 0, 0},
        {"AB", "*", {"AB"}, 0, 0},
        {"TOPS_AB", nullptr, {"TOPS_A", "TOPS_B"}, 4, 0},
        {"TOPS_BC", nullptr, {"TOPS_B", "TOPS_C"}, 4, 0},
        {"TOPS_AC", nullptr, {"TOPS_A", "TOPS_C"}, 4, 0},
        {"TOPS_ABC", nullptr, {"TOPS_A", "TOPS_B", "TOPS_C"}, 4, 0},
        {"PLAIN", "A-C", {"PLAIN"}, 0, 0},
        {"ABCDEFGHIJ_Q", "ZA", {"ABCDEFGHIJ_A", "ABCDEFGHIJ_Z"}, 10, 0},
    };
    for (const auto& c : cases) {
        lettered_names out;
        // Both start at -1, a value no row expects, so an output that was not written is noticed.
        int base = -1, all = -1;
        const int n = expand_lettered_names(c.pattern, c.letters, out, &base, &all);
        EXPECT_EQ(names(out, n), c.expected) << c.pattern << " " << (c.letters ? c.letters : "-");
        EXPECT_EQ(base, c.base) << c.pattern;
        EXPECT_EQ(all, c.all) << c.pattern;
    }
    lettered_names out;
    int all = 0;
    // A star in the letter list stands for the whole alphabet, 26 names with Z at index 25. Either
    // output pointer may be null.
    EXPECT_EQ(expand_lettered_names("CAPPI_X", "*", out, nullptr, &all), 26);
    EXPECT_EQ(std::string(out[25], 7), "CAPPI_Z");
    EXPECT_EQ(all, 1);
    // A 16-character letter list is read no further than 16 bytes.
    char long_list[20];
    std::memset(long_list, 'B', sizeof long_list);
    // Byte 16 is the first one past the limit, and the array has no terminator to stop at. Reading
    // on would add CAPPI_Z and make the count 2; the sixteen B before it collapse into one name.
    long_list[16] = 'Z';
    EXPECT_EQ(expand_lettered_names("CAPPI_X", long_list, out, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(out[0], 7), "CAPPI_B");
}

TEST(LetteredNames, InsertKeepsOrderAndRefusesDuplicatesAndOverflow) {
    lettered_names list;
    int count = 0;
    // D is stored first, B goes in front of it, the second D is dropped and A goes to the front.
    // The X in the pattern only marks the place of the letter.
    for (char c : std::string("DBDA")) insert_lettered_name(list, &count, "VIL_X       ", c);
    EXPECT_EQ(names(list, count), (std::vector<std::string>{"VIL_A", "VIL_B", "VIL_D"}));
    // Pretends that the list is full. One more letter must leave the count alone, since there is
    // no row left to write to.
    count = LETTERED_NAMES;
    insert_lettered_name(list, &count, "VIL_X", 'Q');
    EXPECT_EQ(count, LETTERED_NAMES);
}

}  // namespace
