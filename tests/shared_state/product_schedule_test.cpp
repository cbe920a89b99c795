// The product schedule list on a created shared set: insert order,
// refusals, removal checks, alignment, products added from ".PCO" files,
// ".PSC" loads and saves, and the handshake with a forked child playing the
// product process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/message_sink.h"
#include "shared_state/product_schedule.h"
#include "shared_state/schedule_handshake.h"
#include "shared_state/share_map.h"
#include "structures/index_lists.h"
#include "structures/product_types.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"
#include "tests/support/text_helpers.h"

namespace {

using namespace setup_layout;
using bytes = std::vector<std::uint8_t>;
using nalo_test::read_whole;
using nalo_test::write_whole;

// Reads a T from any byte offset of a raw image. The copy through memcpy is needed because the
// offsets follow the record layout, not the alignment of T. Nothing checks the bounds, so offset
// plus sizeof(T) must lie inside the image.
template <class T>
T at(const void* r, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(r) + off, sizeof v);
    return v;
}
// Counterpart of at(). The type of v decides how many bytes are written, so callers passing a
// literal name the type: set<std::uint16_t>(p, 14, 2) touches bytes 14 and 15, while a plain 2
// would be an int and overwrite the next field as well.
template <class T>
void set(void* r, std::size_t off, T v) {
    std::memcpy(static_cast<unsigned char*>(r) + off, &v, sizeof v);
}

// A current-layout configuration of the type and name.
bytes configuration(int type, const char* name) {
    // Everything not set below stays zero, including the flags at 86 and the word at 14, so a
    // configuration is neither kept nor active until a test says so.
    bytes c(PRODUCT_CONFIGURATION_FILE_SIZE, 0);
    set<std::int16_t>(c.data(), 0, 26);
    set<std::int16_t>(c.data(), 2, 6);
    set<std::int32_t>(c.data(), 4, 320);
    set<std::uint16_t>(c.data(), 12, static_cast<std::uint16_t>(type));
    // The name is a fixed field of 12 bytes padded with blanks and has no terminator. It must fit
    // in 12 characters, because the next field starts at 74 and is blanked after the copy.
    std::memset(c.data() + 62, ' ', 12);
    std::memcpy(c.data() + 62, name, std::strlen(name));
    std::memset(c.data() + 74, ' ', 12);
    return c;
}

// Turns an entry into a short readable key so that list order can be compared as text: type,
// trimmed name and site, plus the time if the entry is timed. An example is "PPI B s1 t100".
std::string key_of(const unsigned char* e) {
    std::string name(reinterpret_cast<const char*>(e) + 62, 12);
    // For a name of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole text is erased and the name is empty.
    name.erase(name.find_last_not_of(' ') + 1);
    std::string k = std::string(prod_type_short_name(at<std::uint16_t>(e, 12))) + " " + name + " s" +
                    std::to_string(at<std::uint32_t>(e, psc_layout::ENTRY_SITE));
    if (at<std::uint32_t>(e, psc_layout::ENTRY_TIMED))
        k += " t" + std::to_string(at<std::uint32_t>(e, psc_layout::ENTRY_TIME));
    return k;
}

// Each test gets its own shared set, a temporary menu directory named by NALO_MENU, and a product
// process slot marked as running. Tests write ".PCO" and ".PSC" files with pco() and psc_file(),
// call the schedule functions, and then read the result straight from shared memory through
// list(), keys_in_order() and loaded_name().
class ProductSchedule : public IpcKeysTest {
protected:
    void SetUp() override {
        share_lib_init();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/nalo_psc_XXXXXX";
        dir_ = ::mkdtemp(templ);
        // The closing slash matters: file paths in these tests are built as dir_ + name with
        // nothing in between.
        dir_ += "/";
        setenv("NALO_MENU", dir_.c_str(), 1);
        menu_dir_reset();

        nalo_test::add_shared_keys(keys);
        // The setup image is zero apart from three product limits and three site names. Sites
        // without a name, such as 5, are what the refusal and site mask tests rely on.
        std::vector<unsigned char> setup(NALO_SETUP_SIZE, 0);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 10);
        // The site table is indexed by the site number itself, so slot 0 is left without a name
        // here. Inserts for site 0 are accepted all the same.
        for (int s : {1, 2, 3}) {
            unsigned char* e = setup.data() + SITE_OFFSET + SITE_SITES + SITE_LIST_SIZE * s;
            const std::string name = "SITE" + std::to_string(s);
            std::memcpy(e + SITE_LIST_NAME16, name.data(), name.size());
        }
        // A fatal failure here leaves SetUp at once and the test body is not run, so no test works
        // on a set that was not mapped. TearDown still runs.
        ASSERT_EQ(share_map(setup.data()), STATUS_OK);
        // What the creator does for the list.
        ilist_init(list(), psc_layout::ENTRIES);
        *share_process_slot(3) = {1, PROCESS_RUNNING, 0};
        // The handshake tests choose their own polling, so the default timing is put back before
        // each test.
        set_schedule_handshake_timing({HANDSHAKE_POLLS, HANDSHAKE_SLEEP_US});
    }
    // Undoes SetUp even after a failed test. The variable is removed before menu_dir_reset(), the
    // same order as in SetUp, and the base class is torn down last.
    void TearDown() override {
        nalo_test::remove_shared_set();
        std::filesystem::remove_all(dir_);
        unsetenv("NALO_MENU");
        menu_dir_reset();
        IpcKeysTest::TearDown();
    }
    // The list header and links seen as 32-bit words. The tests use word 0 as the first node, word
    // 3 as the number of nodes in use, and word 4 * n + 2 as the successor of node n. Node numbers
    // start at 1, and 0 means none.
    std::uint32_t* list() { return reinterpret_cast<std::uint32_t*>(share_product_schedule() + psc_layout::LIST); }
    // Follows the links from the first node, so the result shows the logical order and not the
    // order of the slots in memory.
    std::vector<std::string> keys_in_order() {
        std::vector<std::string> out;
        const std::uint32_t* l = list();
        // Node n owns entry n - 1: node 1 has its entry at offset 0 and its successor in word 6.
        // The limit of 2040 steps, the capacity of the list, ends the walk even if the links form
        // a ring.
        for (std::uint32_t n = l[0], steps = 0; n != 0 && steps < 2040; n = l[4 * n + 2], ++steps)
            out.push_back(key_of(share_product_schedule() + (n - 1) * psc_layout::ENTRY_SIZE));
        return out;
    }
    // Returns all 12 bytes with their padding, which is why the expected values carry trailing
    // blanks.
    std::string loaded_name() {
        return std::string(reinterpret_cast<const char*>(share_product_schedule() + psc_layout::NAME), 12);
    }
    // Writes a product file whose name ends in the short type name, for example "LOW.PCOPPI". With
    // inner given, the name stored inside the file differs from the file name, which shows which
    // of the two ends up in the entry.
    void pco(int type, const char* name, std::int32_t time = 0, std::uint16_t period = 0,
             const char* inner = nullptr) {
        bytes c = configuration(type, inner ? inner : name);
        set<std::int32_t>(c.data(), 16, time);
        set<std::uint16_t>(c.data(), 170, period);
        write_whole(dir_ + name + ".PCO" + prod_type_short_name(static_cast<std::uint32_t>(type)),
                    std::string(c.begin(), c.end()));
    }
    // A ".PSC" image: the head's site mask, then the records.
    struct record {
        const char* name;
        std::uint32_t type, word;
        std::int32_t time;
        std::uint32_t site;
    };
    // Builds the file by hand instead of through the save function, so loading is checked against
    // a fixed layout: a head of FILE_HEAD bytes, then records of 32 bytes with the name at 0, type
    // at 16, word at 20, time at 24 and site at 28.
    void psc_file(const char* name, std::uint32_t mask0, const std::vector<record>& records) {
        bytes f(psc_layout::FILE_HEAD, 0);
        set<std::uint32_t>(f.data(), 0, mask0);
        for (const record& r : records) {
            unsigned char b[32] = {};
            // A name of 16 characters fills its field and leaves no terminator; a shorter one is
            // followed by zeros from the cleared buffer.
            std::memcpy(b, r.name, std::min<std::size_t>(16, std::strlen(r.name)));
            set(b, 16, r.type);
            set(b, 20, r.word);
            set(b, 24, r.time);
            set(b, 28, r.site);
            f.insert(f.end(), b, b + 32);
        }
        write_whole(dir_ + name + ".PSC", std::string(f.begin(), f.end()));
    }
    std::string dir_;
};

// A moment in March 2024 given as seconds since midnight, so at_time(600) is 00:10:00 on the 17th.
ymds_time at_time(std::uint32_t second, int day = 17) {
    return ymds_time{second, 0, 2024, 3, static_cast<std::uint16_t>(day)};
}

TEST_F(ProductSchedule, InsertOrder) {
    struct insert_case {
        int type;
        const char* name;
        std::uint32_t site;
        std::uint32_t time;  // 0: untimed
    };
    // Inserted in this order; the list orders them by type rank (short
    // names alphabetically), name, site (not NDOP or COMP), untimed first,
    // time.
    const insert_case inserts[] = {
        {PROD_PPI, "B", 2, 0},     {PROD_PPI, "B", 1, 500},  {PROD_PPI, "B", 1, 100},
        {PROD_PPI, "B", 1, 0},     {PROD_CAPPI, "Z", 3, 0},  {PROD_PPI, "A", 3, 0},
        {PROD_NDOP, "N", 2, 0},    {PROD_NDOP, "N", 1, 300}, {PROD_NDOP, "M", 3, 0},
        {PROD_PPI, "B", 1, 300},
    };
    for (const insert_case& c : inserts) {
        const bytes conf = configuration(c.type, c.name);
        // The time is always built, but a case with time 0 passes a null pointer below, which is
        // how an untimed entry is requested.
        const ymds_time t = at_time(c.time);
        ASSERT_EQ(psc_insert(conf.data(), c.site, c.time ? &t : nullptr), STATUS_OK) << c.name;
    }
    // "NDOP N s2" comes before "NDOP N s1 t300" because the site is not compared for NDOP and
    // untimed goes first. For PPI the site does count: all four entries of B at site 1, timed or
    // not, precede the one at site 2.
    const std::vector<std::string> expected = {
        "CAPPI Z s3",   "NDOP M s3",     "NDOP N s2", "NDOP N s1 t300", "PPI A s3",
        "PPI B s1",     "PPI B s1 t100", "PPI B s1 t300", "PPI B s1 t500", "PPI B s2",
    };
    EXPECT_EQ(keys_in_order(), expected);
}

// Two entries are duplicates when type, name, site and time agree, with the site left out for NDOP
// and COMP. Each refusal follows an accepted insert, so the result can only come from the rule
// being tested.
TEST_F(ProductSchedule, InsertRefusals) {
    const bytes ppi = configuration(PROD_PPI, "P");
    ASSERT_EQ(psc_insert(ppi.data(), 0, nullptr), STATUS_OK);
    EXPECT_EQ(psc_insert(ppi.data(), 0, nullptr), PSC_DUPLICATE) << "the same untimed entry";
    const ymds_time no_year{100, 0, 0, 0, 0};
    EXPECT_EQ(psc_insert(ppi.data(), 0, &no_year), PSC_DUPLICATE) << "a time of year 0 is no time";
    const ymds_time t = at_time(600);
    ASSERT_EQ(psc_insert(ppi.data(), 0, &t), STATUS_OK);
    EXPECT_EQ(psc_insert(ppi.data(), 0, &t), PSC_DUPLICATE) << "the same time";

    const bytes ndop = configuration(PROD_NDOP, "N");
    ASSERT_EQ(psc_insert(ndop.data(), 1, nullptr), STATUS_OK);
    EXPECT_EQ(psc_insert(ndop.data(), 2, nullptr), PSC_DUPLICATE) << "NDOP keys carry no site";
    const bytes comp = configuration(PROD_COMP, "C");
    ASSERT_EQ(psc_insert(comp.data(), 3, nullptr), STATUS_OK);
    EXPECT_EQ(psc_insert(comp.data(), 0, nullptr), PSC_DUPLICATE);

    // 128 and 0xFFFFFFFF lie outside the site table, and the latter would turn into -1 if it were
    // handled as a signed number.
    EXPECT_EQ(psc_insert(ppi.data(), 128, nullptr), PSC_BAD_SITE);
    EXPECT_EQ(psc_insert(ppi.data(), 0xFFFFFFFF, nullptr), PSC_BAD_SITE);
    EXPECT_EQ(psc_insert(ppi.data(), 5, nullptr), PSC_BAD_SITE) << "no name in the site table";
    EXPECT_EQ(psc_insert(ppi.data(), 2, nullptr), STATUS_OK);
    // Five inserts were accepted: PPI untimed, PPI timed, NDOP, COMP and PPI at site 2. The
    // refused ones must not have taken a node.
    EXPECT_EQ(list()[3], 5u);
}

TEST_F(ProductSchedule, FullListAndRemovals) {
    const bytes ppi = configuration(PROD_PPI, "P");
    // Times 1 to 2040 give 2040 different keys of one product, which fills every node without
    // meeting a duplicate.
    for (std::uint32_t i = 0; i < 2040; ++i) {
        const ymds_time t = at_time(i + 1);
        ASSERT_EQ(psc_insert(ppi.data(), 0, &t), STATUS_OK) << i;
    }
    // 5000 was not used above, so the refusal is for want of room and not for a repeated key.
    const ymds_time t = at_time(5000);
    EXPECT_EQ(psc_insert(ppi.data(), 0, &t), PSC_FULL);

    // Bad slots are reported and change nothing.
    nalo_test::ReportCapture capture;
    // Valid slots run from 0 to 2039. These calls try one below, one above, and a value so large
    // that multiplying it by the entry size would overflow 32 bits.
    psc_remove_entry(-1);
    psc_remove_entry(2040);
    psc_remove_entry(0x7FFFFFFF);
    EXPECT_EQ(capture.of_number(0x6B0035).size(), 3u);
    EXPECT_EQ(list()[3], 2040u);

    // The list counts nodes from 1 but psc_remove_entry() takes a slot counted from 0, hence the
    // subtraction.
    const std::uint32_t first = list()[0];
    psc_remove_entry(static_cast<std::int32_t>(first - 1));
    EXPECT_EQ(list()[3], 2039u);
    // Drops the three earlier reports, so the count below belongs to the second removal alone.
    capture.clear();
    psc_remove_entry(static_cast<std::int32_t>(first - 1));
    EXPECT_EQ(capture.of_number(0x6B0035).size(), 1u) << "a node not in use";
    EXPECT_EQ(list()[3], 2039u);
    EXPECT_EQ(psc_insert(ppi.data(), 0, &t), STATUS_OK) << "its node is free again";
}

// An entry counts as active through the value 2 in its word at 14 or through PSC_FLAG_ACTIVE in
// its flags at 86; one of them is enough. Clearing looks at neither and spares only entries with
// PSC_FLAG_KEEP.
TEST_F(ProductSchedule, ActiveAndClear) {
    bytes a = configuration(PROD_PPI, "ACT");
    set<std::uint16_t>(a.data(), 14, 2);
    bytes keep = configuration(PROD_RHI, "KEEP");
    set<std::uint16_t>(keep.data(), 86, PSC_FLAG_KEEP | PSC_FLAG_ACTIVE);
    const bytes idle = configuration(PROD_TOPS, "IDLE");
    ASSERT_EQ(psc_insert(a.data(), 0, nullptr), STATUS_OK);
    ASSERT_EQ(psc_insert(keep.data(), 0, nullptr), STATUS_OK);
    ASSERT_EQ(psc_insert(idle.data(), 0, nullptr), STATUS_OK);
    EXPECT_EQ(psc_is_active(PROD_PPI, "ACT"), 1);
    EXPECT_EQ(psc_is_active(PROD_RHI, "KEEP"), 1);
    EXPECT_EQ(psc_is_active(PROD_TOPS, "IDLE"), 0);
    // Both the type and the name exist in the list, but in different entries. The lookup must
    // match the pair.
    EXPECT_EQ(psc_is_active(PROD_RHI, "ACT"), 0);
    psc_clear(share_product_schedule());
    EXPECT_EQ(keys_in_order(), std::vector<std::string>{"RHI KEEP s0"});
}

TEST(PscAlignTime, ForwardToTheNextMultiple) {
    struct row {
        std::uint32_t second;
        std::int32_t period;
        std::uint32_t expected;
        int day;
    };
    // 10:07 is second 36420, and the next multiple of 900 is 41 * 900 = 36900, or 10:15. A time
    // already on a multiple stays. For 86000 and 7000 the next multiple is 91000, beyond the 86400
    // seconds of a day, so the result is second 0 of the next day. A period of zero or less
    // changes nothing.
    const row rows[] = {
        {10 * 3600 + 7 * 60, 900, 10 * 3600 + 15 * 60, 17},
        {10 * 3600, 900, 10 * 3600, 17},
        {23 * 3600 + 55 * 60, 3600, 0, 18},  // midnight, the next day
        {86000, 7000, 0, 18},                // the next multiple is past midnight: midnight
        {500, 0, 500, 17},
        {500, -5, 500, 17},
    };
    for (const row& r : rows) {
        ymds_time t = at_time(r.second);
        t.imills = 0x2000;  // flags ride along
        psc_align_time(&t, r.period);
        EXPECT_EQ(t.isec, r.expected) << r.second << " " << r.period;
        EXPECT_EQ(t.iday, r.day);
    }
    // 2024 is a leap year, so the 29th is the last day of February and the step past midnight has
    // to carry into March.
    ymds_time end_of_month{23 * 3600 + 59 * 60, 0, 2024, 2, 29};
    psc_align_time(&end_of_month, 900);
    EXPECT_EQ(end_of_month.imon, 3);
    EXPECT_EQ(end_of_month.iday, 1);
}

TEST_F(ProductSchedule, AddProductPreparesTheEntry) {
    pco(PROD_RAIN1, "RAIN", 0, 900);
    char text[PSC_ERROR_TEXT_SIZE];
    const ymds_time load = at_time(10 * 3600 + 7 * 60);
    // The function reports through text: an empty string means the entry was added, anything else
    // is the reason it was not.
    EXPECT_STREQ(psc_add_product(text, "RAIN", PROD_RAIN1, &load, 1, 900, 0, nullptr), "");
    // The list was empty before, so its first node is the new entry.
    const unsigned char* e = share_product_schedule() + (list()[0] - 1) * psc_layout::ENTRY_SIZE;
    EXPECT_EQ(at<ymds_time>(e, 44).isec, 10u * 3600 + 15 * 60);
    EXPECT_EQ(at<ymds_time>(e, 32).isec, 10u * 3600 + 15 * 60);
    EXPECT_EQ(at<std::uint16_t>(e, 14), 1);

    // RAINN takes its second name from the RAIN1 named in its part.
    bytes rain1 = configuration(PROD_RAIN1, "HOURLY");
    // Puts a recognisable value into the second name field of HOURLY. Only its file is written;
    // this test never adds HOURLY itself.
    std::memcpy(rain1.data() + 74, "VOLSCAN     ", 12);
    write_whole(dir_ + "HOURLY.PCORAIN1", std::string(rain1.begin(), rain1.end()));
    bytes rainn = configuration(PROD_RAINN, "DAILY");
    std::memcpy(rainn.data() + 176, "HOURLY", 6);
    write_whole(dir_ + "DAILY.PCORAINN", std::string(rainn.begin(), rainn.end()));
    EXPECT_STREQ(psc_add_product(text, "DAILY", PROD_RAINN, &load, 1, 1800, 0, nullptr), "");
    // Room for exactly 12 characters with no terminator, so the checks build strings with an
    // explicit length. An unknown product gives 12 blanks.
    char name[12];
    psc_rain_task_name(name, "HOURLY");
    EXPECT_EQ(std::string(name, 12), "VOLSCAN     ");
    psc_rain_task_name(name, "NONE");
    EXPECT_EQ(std::string(name, 12), std::string(12, ' '));

    // The same arguments as in the first call lead to the same entry, which is refused.
    EXPECT_EQ(std::string(psc_add_product(text, "RAIN", PROD_RAIN1, &load, 1, 900, 0, nullptr)),
              "Requested product is already in the PSC");
    const std::string missing = psc_add_product(text, "NONE", PROD_PPI, &load, 1, 0, 0, nullptr);
    EXPECT_NE(missing.find(dir_ + "NONE.PCOPPI"), std::string::npos) << missing;
    EXPECT_NE(std::string(psc_add_product(text, "A/B", PROD_PPI, &load, 1, 0, 0, nullptr)), "");
    write_whole(dir_ + "JUNK.PCOPPI", std::string(320, '\x01'));
    EXPECT_EQ(std::string(psc_add_product(text, "JUNK", PROD_PPI, &load, 1, 0, 0, nullptr)),
              "Failed to convert PCF to native format '" + dir_ + "JUNK.PCOPPI'");
    // A long path: the text stays within 160 characters.
    const std::string long_name(120, 'L');
    // The path alone takes 148 characters: 21 for the directory, 120 for the name and 7 for
    // ".PCOPPI". That leaves 12 for the rest of the message, so it has to be cut.
    EXPECT_LE(std::strlen(psc_add_product(text, long_name.c_str(), PROD_PPI, &load, 1, 0, 0, nullptr)), 160u);
}

TEST_F(ProductSchedule, LoadAndSaveRoundTrip) {
    pco(PROD_PPI, "LOW");
    pco(PROD_CAPPI, "CAP");
    // The record below gives a name of 16 characters, of which 15 are used to find this file. The
    // entry then takes the inner name TOPS15, and that is the name a save writes. The separate
    // TOPS15 file lets the saved copy be loaded again.
    pco(PROD_TOPS, "TOPS_15_CHARSXX", 0, 0, "TOPS15");
    pco(PROD_TOPS, "TOPS15");
    // Bit 5 names a site without a name: cleared; bit 0 and site 2 stay.
    psc_file("SCHED", 0x1 | 0x4 | 0x20, {{"LOW", PROD_PPI, 1, 0, 2},
                                          {"CAP", PROD_CAPPI, 2, 60, 0},
                                          {"../LOW", PROD_PPI, 1, 0, 0},
                                          {"TOPS_15_CHARSXXY", PROD_TOPS, 1, 0, 0},
                                          {"MISSING", PROD_PPI, 1, 0, 0},
                                          {"LOW", 0, 0, 0, 0},
                                          {"CAP", PROD_CAPPI, 1, 0, 3}});
    // An entry that survives the load.
    bytes keep = configuration(PROD_RHI, "KEEP");
    set<std::uint16_t>(keep.data(), 86, PSC_FLAG_KEEP);
    ASSERT_EQ(psc_insert(keep.data(), 0, nullptr), STATUS_OK);

    ASSERT_EQ(load_product_schedule("SCHED", 0), STATUS_OK);
    EXPECT_EQ(loaded_name(), "SCHED       ");
    // The file held 0x25; clearing bit 5, worth 0x20, leaves 0x5.
    EXPECT_EQ(at<std::uint32_t>(share_product_schedule(), psc_layout::SITE_MASK), 0x5u);
    EXPECT_EQ(keys_in_order(), (std::vector<std::string>{"CAPPI CAP s0", "PPI LOW s2", "RHI KEEP s0",
                                                         "TOPS TOPS15 s0"}))
        << "records after type 0 are not read; '/' names and missing files skipped";

    // Timed and kept entries are not saved.
    const bytes ppi = configuration(PROD_PPI, "LOW");
    // Adds a fifth entry that differs from the loaded LOW in being timed. Together with KEEP it
    // must be missing from the saved file.
    const ymds_time t = at_time(700);
    ASSERT_EQ(psc_insert(ppi.data(), 0, &t), STATUS_OK);
    ASSERT_EQ(write_product_schedule("COPY"), STATUS_OK);
    EXPECT_EQ(loaded_name(), "COPY        ");
    const std::string file = read_whole(dir_ + "COPY.PSC");
    // A head of 100 bytes and three records of 32, for CAP, LOW and TOPS15, in list order. Names
    // in the file are padded with zeros, unlike the blanks used in shared memory.
    ASSERT_EQ(file.size(), 100u + 3 * 32);
    EXPECT_EQ(at<std::uint32_t>(file.data(), 0), 0x5u);
    EXPECT_EQ(std::string(file.data() + 100, 16), std::string("CAP") + std::string(13, '\0'));
    EXPECT_EQ(at<std::uint32_t>(file.data() + 100, 16), static_cast<std::uint32_t>(PROD_CAPPI));
    EXPECT_EQ(at<std::uint32_t>(file.data() + 100, 20), 2u);
    EXPECT_EQ(at<std::int32_t>(file.data() + 100, 24), 60);
    EXPECT_EQ(at<std::uint32_t>(file.data() + 132, 28), 2u) << "the site";

    // Loading replaces the timed LOW along with the other entries, while KEEP survives a second
    // time.
    ASSERT_EQ(load_product_schedule("COPY", 0), STATUS_OK);
    EXPECT_EQ(keys_in_order(), (std::vector<std::string>{"CAPPI CAP s0", "PPI LOW s2", "RHI KEEP s0",
                                                         "TOPS TOPS15 s0"}));

    // A failed save leaves the old file and the loaded name.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
        {
            nalo_test::ReportCapture capture;
            EXPECT_EQ(write_product_schedule("COPY"), MENU_OPEN_ERROR);
        }
        // Write permission has to come back here, as TearDown could not delete the files
        // otherwise.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        EXPECT_EQ(read_whole(dir_ + "COPY.PSC"), file);
    }
    {
        nalo_test::ReportCapture capture;
        EXPECT_EQ(write_product_schedule("A/B"), MENU_OPEN_ERROR);
        EXPECT_EQ(load_product_schedule("A/B", 0), MENU_OPEN_ERROR);
    }
}

TEST_F(ProductSchedule, DefaultWithoutFileAndMissingFiles) {
    const bytes ppi = configuration(PROD_PPI, "OLD");
    ASSERT_EQ(psc_insert(ppi.data(), 0, nullptr), STATUS_OK);
    // A mask other than zero is planted so that the zero found after the DEFAULT load proves it
    // was cleared.
    set<std::uint32_t>(share_product_schedule(), psc_layout::SITE_MASK, 0xFF);
    nalo_test::ReportCapture capture;
    // A missing file is an error for every name but DEFAULT, which stands for an empty schedule
    // when it has no file. The failed load must leave the old entry in place.
    EXPECT_EQ(load_product_schedule("NONE", 0), MENU_OPEN_ERROR);
    EXPECT_EQ(keys_in_order().size(), 1u) << "nothing changed";
    EXPECT_EQ(load_product_schedule("DEFAULT", 0), STATUS_OK);
    EXPECT_EQ(loaded_name(), "DEFAULT     ");
    EXPECT_TRUE(keys_in_order().empty());
    EXPECT_EQ(at<std::uint32_t>(share_product_schedule(), psc_layout::SITE_MASK), 0u);

    // Mode 2 leaves a loaded schedule alone.
    pco(PROD_PPI, "OLD");
    psc_file("DEFAULT", 0, {{"OLD", PROD_PPI, 1, 0, 0}});
    // The file now lists OLD, so a list that stays empty shows that mode 2 did not read it in.
    // Mode 0 below does.
    EXPECT_EQ(load_product_schedule("DEFAULT", 2), STATUS_OK);
    EXPECT_TRUE(keys_in_order().empty());
    EXPECT_EQ(load_product_schedule("DEFAULT", 0), STATUS_OK);
    EXPECT_EQ(keys_in_order().size(), 1u) << "a DEFAULT file is loaded when there is one";
}

TEST_F(ProductSchedule, HandshakeWithTheProductProcess) {
    pco(PROD_PPI, "LOW");
    psc_file("SCHED", 0, {{"LOW", PROD_PPI, 1, 0, 0}});
    // The child lets go of the list (state 1) while its command is 0, and
    // runs again (state 2) once the command is back.
    const int pid = nalo_test::fork_child([] {
        // The slot lies in shared memory, so parent and child see each other's stores. The child
        // has to exist before the load starts, because the load waits for its answer.
        process_slot* p = share_process_slot(3);
        bool stopped = false;
        // At least 500 microseconds per round bounds the child to 20000 rounds of about ten
        // seconds in all. It then returns 1, which fails the test instead of hanging it.
        for (int i = 0; i < 20000; ++i) {
            const std::uint32_t command = __atomic_load_n(&p->command, __ATOMIC_ACQUIRE);
            if (command == 0 && !stopped) {
                __atomic_store_n(&p->state, PROCESS_DISCONNECTED, __ATOMIC_RELEASE);
                stopped = true;
            }
            // The command is 1 before the handshake too, so without the check of stopped the child
            // would leave in its first round.
            if (command == 1 && stopped) {
                __atomic_store_n(&p->state, PROCESS_RUNNING, __ATOMIC_RELEASE);
                return 0;
            }
            ::usleep(500);
        }
        return 1;
    });
    set_schedule_handshake_timing({200, 10000});
    nalo_test::ReportCapture capture;
    EXPECT_EQ(load_product_schedule("SCHED", 1), STATUS_OK);
    // Exit code 0 proves that the child saw the command go to 0 and come back. Waiting for it also
    // settles its last store of the state before the slot is checked.
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
    EXPECT_TRUE(capture.of(PSC_PRODUCT_NOT_STOPPED).empty());
    EXPECT_EQ(share_process_slot(3)->command, 1u);
    EXPECT_EQ(share_process_slot(3)->state, PROCESS_RUNNING);
    EXPECT_EQ(keys_in_order().size(), 1u);
    EXPECT_EQ(mvl_readef(NALO_EVENT_CLUSTER | 7), 1) << "the product process is woken";
}

TEST_F(ProductSchedule, HandshakeTimesOut) {
    pco(PROD_PPI, "LOW");
    psc_file("SCHED", 0, {{"LOW", PROD_PPI, 1, 0, 0}});
    // No child answers here, so the slot stays in the running state and the load gives up after 3
    // polls of 1000 microseconds.
    set_schedule_handshake_timing({3, 1000});
    nalo_test::ReportCapture capture;
    EXPECT_EQ(load_product_schedule("SCHED", 1), STATUS_OK) << "the load goes on";
    EXPECT_EQ(capture.of(PSC_PRODUCT_NOT_STOPPED).size(), 1u);
    EXPECT_EQ(share_process_slot(3)->command, 1u) << "the command is put back";
    EXPECT_EQ(keys_in_order().size(), 1u);
    int pid = 0;
    // The path through the timeout must leave both semaphores reading 0, just as the list must
    // hold the loaded entry.
    EXPECT_EQ(read_sem(HANDSHAKE_SEM, &pid), 0);
    EXPECT_EQ(read_sem(PROD_SCHED_SEM, &pid), 0);
}

}  // namespace
