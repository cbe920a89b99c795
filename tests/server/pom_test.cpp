// "POM" and "PSM" product lists, headers and tags over the real product
// inventory with product files in a temporary NALO_PRODUCT: the entry
// forms, FIND, the type and name lists, loops, slides and time series,
// UPDATE's summary, HEAD operations and their status words, FTAG and TAG
// with their send states, file flags, event flags and change bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "server/handle_pom.h"
#include "server/server.h"
#include "services/sem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/pom_options.h"
#include "shared_state/product_lookups.h"
#include "shared_state/product_selection.h"
#include "config/misc_setup.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"
#include "tests/support/handler_fixture.h"

namespace {

// Bytes of product header that insert() builds in memory and writes to disk. The highest field it
// fills is the site name at 422 to 437, so the rest stays zero.
constexpr std::size_t HDR = 640;
// Matches idevcount in the setup text that the fixture writes. SetUp clears one output event flag
// for each of devices 0 to 2.
constexpr int DEVICES = 3;

// One product for insert(), with defaults so that a test names only the fields that matter to it.
// The size is just the number stored in the header: the file on disk is always 640 bytes long, so
// sizes reported by the lists cannot come from the file itself.
struct product {
    std::uint16_t type = PROD_PPI;
    const char* config = "PPI_A";
    const char* site = "ALPHA";
    std::uint32_t second = 36000;  // of 2024-03-17
    std::uint16_t flags = 0;
    std::uint32_t size = 3000;
};

// The argument counts seconds from midnight, so 36000 is 10:00 and 28800 is 08:00. With the day
// fixed, comparing seconds is enough to tell two test products apart.
ymds_time day_time(std::uint32_t second) { return ymds_time{second, 0, 2024, 3, 17}; }

// Takes at most 64 bytes, the size of the local buffer. The length is bounded by strnlen because a
// field filled to its full width has no terminating NUL.
std::string text_of(const std::uint32_t* words, int bytes) {
    char t[64] = {};
    words_to_bytes(t, words, bytes);
    return std::string(t, strnlen(t, static_cast<std::size_t>(bytes)));
}

// The text is packed into properly aligned words first and then copied, since the field may lie at
// any byte address of a payload. The width must be a multiple of 4: the division rounds down, so a
// width of 18 would give 16 bytes of words and the copy would read past them.
void put_text(unsigned char* field, const char* text, int bytes) {
    std::vector<std::uint32_t> w(static_cast<std::size_t>(bytes) / 4, 0);
    string_to_words(w.data(), text, bytes);
    std::memcpy(field, w.data(), static_cast<std::size_t>(bytes));
}

// Stores a value in host byte order at any offset, aligned or not. The type T sets how many bytes
// are written, which is why calls with plain literals name it, and off plus that size must stay
// inside the vector.
template <class T>
void put(std::vector<unsigned char>& b, std::size_t off, T v) {
    std::memcpy(b.data() + off, &v, sizeof v);
}

// A 64-byte product item.
std::vector<unsigned char> item(std::uint32_t type, const char* name, std::uint32_t second = 0,
                                std::uint32_t site = 0xFFFFFFFF, std::uint32_t device = 0) {
    // Device at 0, type at 4, name at 8 to 23, time at 24 and site at 44. Bytes 48 to 63 stay zero
    // here; the HEAD test puts its four mask words there. A site of 0xFFFFFFFF, the default,
    // stands for any site.
    std::vector<unsigned char> b(64, 0);
    put(b, 0, device);
    put(b, 4, type);
    put_text(b.data() + 8, name, 16);
    ymd_record t{};
    const ymds_time y = day_time(second);
    ymds_to_ymd(&t, &y);
    put(b, 24, t);
    put(b, 44, site);
    return b;
}

// A 92-byte selection.
std::vector<unsigned char> selection(std::uint32_t bits, std::uint32_t most = 100, std::uint32_t device = 0xFFFFFFFF,
                                     std::uint32_t type = 0, const char* name = "") {
    // Selection bits at 0, maximum at 4, device at 12, type at 16 and name at 20 to 35. The words
    // at 8 and 80 stay zero unless a test sets them; 80 is the site, so SELECT_SITE without a
    // further put asks for site 0, which has no files.
    std::vector<unsigned char> b(92, 0);
    put(b, 0, bits);
    put(b, 4, most);
    put(b, 12, device);
    put(b, 16, type);
    put_text(b.data() + 20, name, 16);
    return b;
}

// Builds a request of several items by laying them end to end with no count in front, so two
// 64-byte items make a payload of 128 bytes.
std::vector<unsigned char> join(const std::vector<std::vector<unsigned char>>& parts) {
    std::vector<unsigned char> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Fixture with a private setup file, three named sites and an empty product directory for each
// test. Tests fill the inventory through insert() and fill(), send a command with ask(), then
// check the answer with entries() or words_of() and the effect in shared memory with record() and
// header().
class Pom : public HandlerTest {
protected:
    // The setup file has to be written in the constructor because the test framework runs it
    // before SetUp, where the base fixture starts. The suite keeps a bare pointer into
    // setup_path_, so that string must not change afterwards.
    Pom() {
        setup_path_ = keys.path() + "pom_setup.txt";
        std::ofstream(setup_path_) << "nalo_setup.misc.imax_disk_products = 2000\n"
                                      "nalo_setup.misc.imax_disk_product_cfg_names = 10000\n"
                                      "nalo_setup.misc.imax_archive_products = 10\n"
                                      "nalo_setup.device.idevcount = 3\n"
                                      "nalo_setup.device.def[0].idev_type = 2\n"
                                      "nalo_setup.device.def[1].idev_type = 2\n"
                                      "nalo_setup.device.def[2].idev_type = 2\n";
        suite.setup_file = setup_path_.c_str();
        suite.clients_given = true;
    }
    void SetUp() override {
        HandlerTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function. Without this check
        // the code below would go on to use shared memory that may not be there.
        if (HasFatalFailure()) return;
        auto* sites = reinterpret_cast<site_setup*>(share_site_table());
        const char* names[] = {"ALPHA", "BRAVO", "CHARLIE"};
        // Site numbers start at 1: ALPHA is 1, BRAVO 2 and CHARLIE 3. Each record is zeroed first
        // so that the copied name, which brings no NUL of its own, is still terminated.
        for (int s = 1; s <= 3; ++s) {
            std::memset(&sites->sites[s], 0, sizeof sites->sites[s]);
            std::memcpy(sites->sites[s].site_name16, names[s - 1], std::strlen(names[s - 1]));
        }
        nalo::ProductInventory::instance().setSiteTable(sites);
        // The trailing slash is needed, since insert() and file_flags() append the file name
        // directly to this path.
        dir_ = menu_dir + "products/";
        std::filesystem::create_directories(dir_);
        setenv("NALO_PRODUCT", dir_.c_str(), 1);
        setenv("NALO_PRODUCT_RAW", dir_.c_str(), 1);
        // Comes after the environment is changed, here and in TearDown, so that the directory is
        // taken from the new values and not from an earlier lookup.
        product_dir_reset();
        // Polling also consumes the pending change bits. Together with the cleared event flags
        // this gives each test a quiet start, so a bit or flag seen later was raised by the test's
        // own commands.
        poll_change_counters(0xFFFFFFFF);
        for (int d = 0; d < DEVICES; ++d) mvl_clref(output_device_flag_id(d));
        mvl_clref(NALO_EVENT_CLUSTER | 5);
        mvl_clref(NALO_EVENT_CLUSTER | 8);
    }
    void TearDown() override {
        EXPECT_FALSE(lock_taken(4)) << "lock 4";
        unsetenv("NALO_PRODUCT");
        unsetenv("NALO_PRODUCT_RAW");
        product_dir_reset();
        HandlerTest::TearDown();
    }
    nalo::ProductInventory& inv() { return nalo::ProductInventory::instance(); }

    // Inserts with a product file holding the header.
    void insert(const product& p) {
        // Fields go in at their fixed byte offsets: size at 4, type at 24, time at 44,
        // configuration at 74, task at 86, flags at 98. Names are padded with blanks, not NULs,
        // and a configuration longer than 12 characters would run into the task name.
        unsigned char h[HDR] = {};
        std::memcpy(h + 4, &p.size, 4);
        std::memcpy(h + 24, &p.type, 2);
        const ymds_time t = day_time(p.second);
        std::memcpy(h + 44, &t, sizeof t);
        std::memset(h + 74, ' ', 12);
        std::memcpy(h + 74, p.config, std::strlen(p.config));
        std::memset(h + 86, ' ', 12);
        std::memcpy(h + 86, "TASK", 4);
        std::memcpy(h + 98, &p.flags, 2);
        std::uint32_t x = 640, y = 480, scale = 100000;
        std::memcpy(h + 112, &x, 4);
        std::memcpy(h + 116, &y, 4);
        std::memcpy(h + 100, &scale, 4);
        std::memset(h + 422, ' ', 16);
        std::memcpy(h + 422, p.site, std::strlen(p.site));
        // The counter gives F1, F2 and so on, so no two products of a test share a file. The file
        // is written before the inventory learns its name.
        const std::string file = "F" + std::to_string(++files_);
        std::ofstream(dir_ + file, std::ios::binary).write(reinterpret_cast<const char*>(h), HDR);
        status_code st = 0;
        lock_sem(PROD_INV_SEM);
        inv().insertNewProductFile(h, file.c_str(), &t, &st);
        unlock_sem(PROD_INV_SEM);
        // Checked after the lock is released, because a failed ASSERT returns at once and would
        // otherwise leave it held. It ends only this function; a calling fill() carries on.
        ASSERT_EQ(st, STATUS_OK) << p.config << " " << p.site;
    }
    // Headers: PPI_A (ALPHA 10:00, 09:00, BRAVO 08:00), PPI_B (BRAVO),
    // CAPPI CAP, RAW VOL, and an empty RHI header.
    void fill() {
        // The six files add up to 26,000 bytes: four PPI files of 3000, one of 5000 and one of
        // 9000. Those without a site belong to ALPHA. UpdateSummary depends on these sums and on
        // the number of headers.
        insert({.second = 36000});
        insert({.second = 32400});
        insert({.site = "BRAVO", .second = 28800});
        insert({.config = "PPI_B", .site = "BRAVO", .second = 30000});
        insert({.type = PROD_CAPPI, .config = "CAP", .second = 31000, .size = 5000});
        insert({.type = PROD_RAW, .config = "VOL", .second = 20000, .size = 9000});
        status_code st = 0;
        lock_sem(PROD_INV_SEM);
        // The name is passed as a full 12 characters padded with blanks, the same form that
        // record() and header() build for their lookups.
        inv().insertProductHeader1(PROD_RHI, "EMPTY       ", &st);
        unlock_sem(PROD_INV_SEM);
    }
    // One packet and its answer.
    sent_packet ask(const std::string& text, const std::vector<unsigned char>& payload = {}) {
        // Earlier packets are dropped so that the first one sent is the answer to this command. An
        // empty payload goes out as a null pointer with length 0. If nothing was sent the failure
        // is noted and an empty packet returned, so callers that index into the payload should
        // assert its size first.
        clear_sent();
        route(text, "R", payload.empty() ? nullptr : payload.data(), static_cast<int>(payload.size()));
        EXPECT_EQ(sent().size(), 1u) << text;
        return sent().empty() ? sent_packet{} : sent()[0];
    }
    // The start offset skips what precedes the entries: 0 for the plain lists, 32044 for UPDATE.
    // It must not exceed the payload size, or the unsigned subtraction wraps to a huge count.
    // Bytes beyond the last whole 116-byte entry are ignored.
    std::vector<product_entry> entries(const sent_packet& s, std::size_t from = 0) {
        std::vector<product_entry> e((s.payload.size() - from) / sizeof(product_entry));
        if (!e.empty()) std::memcpy(e.data(), s.payload.data() + from, e.size() * sizeof(product_entry));
        return e;
    }
    std::vector<std::uint32_t> words_of(const sent_packet& s) {
        std::vector<std::uint32_t> w(s.payload.size() / 4);
        if (!w.empty()) std::memcpy(w.data(), s.payload.data(), 4 * w.size());
        return w;
    }
    // Finds a file by exact type, name, second and site, and gives null when there is none. The
    // pointer leads into the live inventory, so tests also write through it to set up a state that
    // the next command then sees.
    product_file_record* record(std::uint32_t type, const char* name, std::uint32_t second, std::int32_t site) {
        char key[12];
        std::memset(key, ' ', 12);
        std::memcpy(key, name, std::strlen(name));
        const ymds_time t = day_time(second);
        const std::int32_t p = find_product_position(type, key, &t, site);
        return p > 0 ? nalo::ProductInvFile::at(static_cast<std::uint32_t>(p)).record() : nullptr;
    }
    // Reads the flag word from disk, to be compared with the copy in the inventory. The word
    // occupies bytes 98 and 99, the last two of the buffer. A file that cannot be read leaves the
    // buffer zero and so looks like one with no flags.
    std::uint16_t file_flags(const product_file_record* r) {
        std::ifstream in(dir_ + std::string(r->file_name), std::ios::binary);
        unsigned char b[100] = {};
        in.read(reinterpret_cast<char*>(b), sizeof b);
        return setup_layout::read_field<std::uint16_t>(b, 98);
    }
    // The name may have at most 12 characters. A header that does not exist still yields an
    // object, and isValid() tells the two cases apart.
    nalo::ProductInvHeader header(std::uint32_t type, const char* name) {
        char key[12];
        std::memset(key, ' ', 12);
        std::memcpy(key, name, std::strlen(name));
        return inv().findProductHeader(type, key, nullptr);
    }

    std::string setup_path_, dir_;
    int files_ = 0;
};

TEST_F(Pom, FindGivesTheFileEntryWithItsFindFields) {
    fill();
    lock_sem(PROD_INV_SEM);
    // Set to a value other than 0 so that the entry shows which device's state it carries. The
    // request below leaves its device word at 0.
    record(PROD_PPI, "PPI_A", 36000, 1)->send_state[0] = 3;
    unlock_sem(PROD_INV_SEM);
    sent_packet s = ask("POM FIND", item(PROD_PPI, "PPI_A", 36000, 1));
    EXPECT_EQ(s.text, "R 9.00.0");
    ASSERT_EQ(s.payload.size(), 116u);
    const product_entry e = entries(s)[0];
    EXPECT_EQ(e.size, 3000u);
    EXPECT_EQ(text_of(e.config_name, 16), "PPI_A");
    EXPECT_EQ(e.product_type, static_cast<std::uint32_t>(PROD_PPI));
    EXPECT_EQ(e.site, 1u);
    EXPECT_EQ(text_of(e.task_name, 16), "TASK");
    EXPECT_EQ(e.x_size, 640u);
    EXPECT_EQ(e.y_size, 480u);
    EXPECT_EQ(e.x_scale, 100000u);
    EXPECT_EQ(e.time.isec, 36000);
    EXPECT_EQ(e.send_state, 3u) << "device 0 for FIND";

    // One second off is enough to miss, as the time must match exactly.
    EXPECT_EQ(ask("POM FIND", item(PROD_PPI, "PPI_A", 36001, 1)).text, "R MISSING 9.00.0");
    s = ask("POM FIND", std::vector<unsigned char>(60));
    EXPECT_EQ(s.text, "R SIZE 9.00.0");
    EXPECT_TRUE(s.payload.empty());
}

TEST_F(Pom, TypeAndNameLists) {
    fill();
    // By short name: CAPPI, PPI, RAW (RHI has no file).
    EXPECT_EQ(words_of(ask("PSM HEADLIST")), (std::vector<std::uint32_t>{PROD_CAPPI, PROD_PPI, PROD_RAW}));
    // Limits the list to site 2. BRAVO holds only PPI files, so CAPPI and RAW drop out.
    std::vector<unsigned char> bravo(4);
    put<std::uint32_t>(bravo, 0, 2);
    EXPECT_EQ(words_of(ask("POM TYPELIST", bravo)), (std::vector<std::uint32_t>{PROD_PPI}));
    EXPECT_EQ(ask("POM TYPELIST", std::vector<unsigned char>(8)).text, "R SIZE 9.00.0");

    // Each name comes with a blank in front. The text ends at a NUL and is padded to a multiple of
    // 4 bytes, so going through c_str() cuts the padding off before the comparison.
    auto text = [](const sent_packet& s) {
        std::string t(s.payload.begin(), s.payload.end());
        EXPECT_EQ(s.payload.size() % 4, 0u);
        return std::string(t.c_str());
    };
    // PRODLIST goes by headers and so shows EMPTY, while USEDLIST wants a file at the requested
    // site. Site 1 has only PPI_A files; site 2 has both names, because PPI_A also has the 08:00
    // file from BRAVO.
    EXPECT_EQ(text(ask("POM PRODLIST", item(PROD_PPI, ""))), " PPI_A PPI_B");
    EXPECT_EQ(text(ask("POM PRODLIST", item(PROD_RHI, ""))), " EMPTY");
    EXPECT_EQ(text(ask("POM USEDLIST", item(PROD_RHI, ""))), "");
    EXPECT_EQ(text(ask("POM USEDLIST", item(PROD_PPI, "", 0, 1))), " PPI_A");
    EXPECT_EQ(text(ask("POM USEDLIST", item(PROD_PPI, "", 0, 2))), " PPI_A PPI_B");
    sent_packet s = ask("POM PRODLIST", std::vector<unsigned char>(60));
    EXPECT_EQ(s.text, "R SIZE 9.00.0");
    EXPECT_EQ(s.payload.size(), 4u) << "one zero byte, sent as a word";
    EXPECT_EQ(s.payload[0], 0);
    s = ask("POM USEDLIST", std::vector<unsigned char>(65));
    EXPECT_EQ(s.text, "R SIZE 9.00.0");
    EXPECT_TRUE(s.payload.empty());
}

TEST_F(Pom, ANameListBeyondTheReplyBufferEndsAtAWholeName) {
    lock_sem(PROD_INV_SEM);
    status_code st = 0;
    // Each listed name takes 13 bytes, a blank and 12 characters, so 9300 of them need 120,900
    // bytes and overflow the reply. The answer then says SIZE but still carries the names that
    // fit.
    for (int i = 0; i < 9300; ++i) {
        char name[13];
        std::snprintf(name, sizeof name, "NAME%08d", i);
        inv().insertProductHeader1(PROD_TOPS, name, &st);
        ASSERT_EQ(st, STATUS_OK) << i;
    }
    unlock_sem(PROD_INV_SEM);
    const sent_packet s = ask("POM PRODLIST", item(PROD_TOPS, ""));
    EXPECT_EQ(s.text, "R SIZE 9.00.0");
    ASSERT_LE(s.payload.size(), REPLY_BUFFER_SIZE);
    const std::string t(reinterpret_cast<const char*>(s.payload.data()));
    EXPECT_EQ(t.size() % 13, 0u) << "whole names only";
    // The names are numbered from 0, so the last number must be one less than the count. With 9200
    // names, for example, the last would be 9199, padded with four zeros to NAME00009199.
    EXPECT_EQ(t.substr(t.size() - 13), " NAME" + std::string(8 - std::to_string(t.size() / 13 - 1).size(), '0') +
                                           std::to_string(t.size() / 13 - 1));
}

TEST_F(Pom, LoopSlideAndTimeLists) {
    fill();
    std::vector<unsigned char> loop = selection(0, 10, 0, PROD_PPI, "PPI_A");
    put<std::uint32_t>(loop, 8, 1);            // up to the newest
    put<std::uint32_t>(loop, 80, 0xFFFFFFFF);  // any site
    sent_packet s = ask("POM LOOPLIST", loop);
    std::vector<product_entry> e = entries(s);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].time.isec, 36000);
    EXPECT_EQ(e[2].time.isec, 28800);
    // ALPHA alone has two PPI_A files, so a single entry shows that the maximum of 1 is obeyed.
    put<std::uint32_t>(loop, 80, 1);
    put<std::uint32_t>(loop, 4, 1);
    EXPECT_EQ(entries(ask("POM LOOPLIST", loop)).size(), 1u);
    EXPECT_EQ(ask("POM LOOPLIST", std::vector<unsigned char>(64)).text, "R SIZE 9.00.0");

    // A 32-byte request: site at 0, type at 4, name at 8 and, at 24, how many of the newest files
    // to pass over.
    auto slide = [](std::uint32_t site, std::uint32_t type, const char* name, std::uint32_t skip) {
        std::vector<unsigned char> b(32, 0);
        put(b, 0, site);
        put(b, 4, type);
        put_text(b.data() + 8, name, 16);
        put(b, 24, skip);
        return b;
    };
    // Over all sites a skip of 2 passes 36000 and 32400 and lands on 28800; for ALPHA a skip of 1
    // gives 32400. A request that finds nothing still gets an empty entry, which keeps answer n in
    // step with request n.
    s = ask("POM SLIDELIST", join({slide(0xFFFFFFFF, PROD_PPI, "PPI_A", 2), slide(1, PROD_PPI, "PPI_A", 1),
                                   slide(1, PROD_PPI, "PPI_A", 2), slide(2, PROD_PPI, "PPI_B", 0),
                                   slide(1, PROD_PPI, "NONE", 0)}));
    e = entries(s);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].time.isec, 28800);
    EXPECT_EQ(e[1].time.isec, 32400);
    EXPECT_EQ(e[2].time.iyear, 0) << "ALPHA has two files: a skip of 2 finds none";
    EXPECT_EQ(e[3].time.isec, 30000);
    EXPECT_EQ(e[4].product_type, 0u);
    EXPECT_EQ(ask("POM SLIDELIST", std::vector<unsigned char>(33)).text, "R SIZE 9.00.0");
    // Each 32-byte request is answered with 116 bytes, so 1035 requests need 120,060 bytes and are
    // refused whole, while 1034 need 119,944 and are answered.
    s = ask("POM SLIDELIST", std::vector<unsigned char>(32 * 1035));
    EXPECT_EQ(s.text, "R SIZE 9.00.0") << "the answer would not fit";
    EXPECT_TRUE(s.payload.empty());
    EXPECT_EQ(ask("POM SLIDELIST", std::vector<unsigned char>(32 * 1034)).payload.size(), 116u * 1034);

    // TIMELIST: device 1 prefers UTC for local stamps (0x180).
    auto* opts = reinterpret_cast<device_output_options*>(products_base());
    opts[1].Common.iComFlags = 0x180;
    s = ask("POM TIMELIST", item(PROD_PPI, "PPI_A", 0, 1, 0));
    // ALPHA has two PPI_A files, so each takes 24 bytes of the answer, the newest first.
    ASSERT_EQ(s.payload.size(), 48u);
    std::int32_t first_sec;
    std::memcpy(&first_sec, s.payload.data() + 12, 4);
    EXPECT_EQ(first_sec, 36000);
    s = ask("POM TIMELIST", item(PROD_PPI, "PPI_A", 0, 1, 500));
    EXPECT_EQ(s.payload.size(), 48u) << "a device beyond 199 has no preference";
    EXPECT_EQ(ask("POM TIMELIST", std::vector<unsigned char>(63)).text, "R SIZE 9.00.0");
}

TEST_F(Pom, UpdateSummary) {
    fill();
    lock_sem(PROD_INV_SEM);
    const std::uint32_t alpha[4] = {2, 0, 0, 0};
    header(PROD_PPI, "PPI_A").setDeviceBits(1, alpha);
    header(PROD_PPI, "PPI_A").setDevicePending(1);
    record(PROD_PPI, "PPI_A", 36000, 1)->send_state[1] = 3;
    unlock_sem(PROD_INV_SEM);
    auto* opts = reinterpret_cast<device_output_options*>(products_base());
    opts[2].ptype[PROD_CAPPI - 1].ilayer_mask_index = 7;
    std::memcpy(products_base() + products_layout::OPTIONS_NAME, "OPTIONS_NAME", 12);  // no NUL in the field

    sent_packet s = ask("POM UPDATE", selection(0, 3, 1));
    // The entries start at 32044: 11 head words make 44 bytes, and a table of 200 devices by 40
    // types with 4 bytes each makes 32,000.
    ASSERT_GE(s.payload.size(), 32044u);
    std::uint32_t head[11];
    std::memcpy(head, s.payload.data(), sizeof head);
    EXPECT_EQ(head[0], 2128u) << "capacity: the file positions";
    EXPECT_EQ(head[1], 10u) << "a maximum of 3 is raised to 10";
    EXPECT_EQ(head[2], 6u);
    EXPECT_EQ(head[3], 10u) << "7 headers and 6 files: stops at 10";
    // Both sums round down: 26,000 / 1024 is 25.4 and 17,000 / 1024 is 16.6. The ten entries are
    // five headers and five files, and the file left out is the 9000-byte RAW one.
    EXPECT_EQ(head[4], 25u) << "KiB of all files (26,000 bytes)";
    EXPECT_EQ(head[5], 16u) << "KiB of the five listed files (17,000 bytes)";
    EXPECT_EQ(text_of(head + 7, 16), "OPTIONS_NAME");
    std::uint32_t layer;
    // The table runs device by device with types counted from 1, so device 2 begins at word 80 and
    // the type is lowered by one.
    std::memcpy(&layer, s.payload.data() + 44 + 4 * (40 * 2 + PROD_CAPPI - 1), 4);
    EXPECT_EQ(layer, 7u);
    std::vector<product_entry> e = entries(s, 32044);
    ASSERT_EQ(e.size(), 10u);
    EXPECT_EQ(s.payload.size(), 32044u + 116 * 10);
    // A header entry has the same layout as a file entry but reuses fields: size 0 marks it, site
    // holds the device's flags and the task name holds its mask. Its files follow, newest first,
    // which puts PPI_B's header at index 4 after three PPI_A files.
    EXPECT_EQ(text_of(e[0].config_name, 16), "PPI_A") << "header entry first";
    EXPECT_EQ(e[0].size, 0u);
    EXPECT_EQ(e[0].site, HEADER_DEVICE_PENDING) << "device 1's flags";
    EXPECT_EQ(e[0].task_name[0], 2u) << "device 1's mask";
    EXPECT_EQ(e[1].time.isec, 36000);
    EXPECT_EQ(e[1].send_state, 3u);
    EXPECT_EQ(text_of(e[4].config_name, 16), "PPI_B");

    // A type and name selection lists the header just before its files;
    // a device out of range indexes nothing.
    s = ask("POM UPDATE", selection(SELECT_TYPE | SELECT_SITE, 5000, 5000, PROD_PPI));
    std::memcpy(head, s.payload.data(), sizeof head);
    // The requested 5000 is cut down: 32044 + 757 * 116 is 119,856 bytes, close to the largest
    // answer SLIDELIST gives above.
    EXPECT_EQ(head[1], 757u);
    e = entries(s, 32044);
    ASSERT_EQ(e.size(), 2u) << "site 0: no file; each header listed at once";
    EXPECT_EQ(e[0].site, 0u);
    std::vector<unsigned char> sel = selection(SELECT_TYPE | SELECT_SITE | SELECT_SENDS, 100, 1, PROD_PPI);
    // Site 2 leaves one file under each PPI header. PPI_A has a mask and a pending flag for device
    // 1 from the start of this test, PPI_B has neither, and that is what separates the two ways of
    // listing a header.
    put<std::uint32_t>(sel, 80, 2);
    e = entries(ask("POM UPDATE", sel), 32044);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(text_of(e[0].config_name, 16), "PPI_A") << "marked: listed at once";
    EXPECT_EQ(e[1].time.isec, 28800);
    EXPECT_EQ(text_of(e[2].config_name, 16), "PPI_B") << "listed just before its first file";
    EXPECT_EQ(e[3].time.isec, 30000);
    // The bits of time bounds are dropped: the 92 bytes carry none.
    e = entries(ask("POM UPDATE", selection(SELECT_TYPE | SELECT_NOT_BEFORE, 100, 1, PROD_CAPPI)), 32044);
    EXPECT_EQ(e.size(), 2u);
    EXPECT_EQ(ask("POM UPDATE", std::vector<unsigned char>(116)).text, "R SIZE 9.00.0");
}

TEST_F(Pom, HeadOperationsAndTheirStatusWords) {
    fill();
    std::vector<unsigned char> a = item(PROD_PPI, "PPI_A", 0, 0, 1);
    // 0xE sets bits 1 to 3 of the first word. The last word is set too, so the comparison below
    // fails if fewer than all four words are stored.
    const std::uint32_t mask[4] = {0xE, 0, 0, 1};
    std::memcpy(a.data() + 48, mask, 16);
    EXPECT_EQ(ask("POM HEAD SET", a).text, "R 9.00.0");
    std::uint32_t got[4];
    header(PROD_PPI, "PPI_A").deviceBits(1, got);
    EXPECT_EQ(std::memcmp(got, mask, 16), 0);
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_INVENTORY), CHANGE_PRODUCT_INVENTORY);
    // These steps build on one another: SKIP leaves the header pending for device 1, NEXT makes it
    // active, CLEAR removes the flags and CANCEL empties the mask.
    EXPECT_EQ(ask("POM HEAD SKIP", a).text, "R 9.00.0");
    EXPECT_TRUE(header(PROD_PPI, "PPI_A").isDevicePending(1));
    EXPECT_EQ(ask("POM HEAD NEXT", a).text, "R 9.00.0");
    EXPECT_TRUE(header(PROD_PPI, "PPI_A").isDeviceActive(1));
    EXPECT_EQ(ask("POM HEAD CLEAR", a).text, "R 9.00.0");
    EXPECT_EQ(header(PROD_PPI, "PPI_A").deviceFlags(1), 0u);
    EXPECT_EQ(ask("POM HEAD CANCEL", a).text, "R 9.00.0");
    EXPECT_FALSE(header(PROD_PPI, "PPI_A").anyDeviceBits(1));

    // The rows run in order on one inventory. A DELETE of a single header that has files answers
    // FILES, but with two items the same refusal gives no word. The control-character name is
    // split into two literals because C is a hex digit and would be read as part of the escape.
    struct {
        std::string text;
        std::vector<unsigned char> payload;
        std::string answer;
    } cases[] = {
        {"POM HEAD", a, "R SYNTAX 9.00.0"},
        {"POM HEAD SET", std::vector<unsigned char>(60), "R SIZE 9.00.0"},
        {"POM HEAD SET", {}, "R SIZE 9.00.0"},
        {"POM HEAD MOVE", a, "R UNKNOWN 9.00.0"},
        {"POM HEAD SET", item(PROD_PPI, "PPI_A", 0, 0, 200), "R DEVICE 9.00.0"},
        {"POM HEAD SET", join({a, item(PROD_PPI, "NONE")}), "R MISSING 9.00.0"},
        {"POM HEAD DELETE", item(PROD_PPI, "PPI_A"), "R FILES 9.00.0"},
        {"POM HEAD DELETE", join({item(PROD_PPI, "PPI_A"), item(PROD_PPI, "PPI_B")}), "R 9.00.0"},
        {"POM HEAD DELETE", join({item(PROD_PPI, "NONE"), item(PROD_PPI, "PPI_A")}), "R MISSING 9.00.0"},
        {"POM HEAD ADD", join({item(PROD_TOPS, "NEW"), item(41, "BAD"), item(PROD_TOPS, "NEVER")}), "R PTYPE 9.00.0"},
        {"POM HEAD ADD", item(PROD_TOPS, "\x01" "CTRL"), "R PNAME 9.00.0"},
        {"POM HEAD DELETE", item(PROD_RHI, "EMPTY"), "R 9.00.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.text, c.payload).text, c.answer) << c.text;
    // ADD works item by item and stops at the first bad one: NEW is in, type 41 is refused and
    // NEVER is not reached. PPI_A is still there after three DELETE requests because it has files.
    lock_sem(PROD_INV_SEM);
    EXPECT_TRUE(header(PROD_TOPS, "NEW").isValid()) << "items before a refused ADD keep their effect";
    EXPECT_FALSE(header(PROD_TOPS, "NEVER").isValid());
    EXPECT_FALSE(header(PROD_RHI, "EMPTY").isValid());
    EXPECT_TRUE(header(PROD_PPI, "PPI_A").isValid());
    unlock_sem(PROD_INV_SEM);
}

TEST_F(Pom, FileTagsSendStatesFlagsAndEvents) {
    fill();
    // Looks the record up afresh for each check, so what is read is the inventory's state after
    // the latest command.
    auto st = [&](std::uint32_t type, const char* n, std::uint32_t sec, std::int32_t site) {
        return record(type, n, sec, site);
    };
    // FTAG SEND over the PPI files to device 2, seen through the flags.
    EXPECT_EQ(ask("POM FTAG SEND", selection(SELECT_TYPE, 0, 2, PROD_PPI)).text, "R 9.00.0");
    EXPECT_EQ(st(PROD_PPI, "PPI_B", 30000, 2)->send_state[2], 3);
    EXPECT_EQ(st(PROD_CAPPI, "CAP", 31000, 1)->send_state[2], 0);
    EXPECT_EQ(mvl_readef(output_device_flag_id(2)), 1);
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_INVENTORY), CHANGE_PRODUCT_INVENTORY);
    // Sets up the second case for CANCEL: a send in state 3 goes back to 0, as PPI_A shows, while
    // one in state 6 becomes 7.
    st(PROD_PPI, "PPI_B", 30000, 2)->send_state[2] = 6;
    EXPECT_EQ(ask("POM FTAG CANCEL", selection(SELECT_TYPE, 0, 2, PROD_PPI)).text, "R 9.00.0");
    EXPECT_EQ(st(PROD_PPI, "PPI_B", 30000, 2)->send_state[2], 7);
    EXPECT_EQ(st(PROD_PPI, "PPI_A", 36000, 1)->send_state[2], 0);

    // REINGEST: FTAG only RAW files, TAG any.
    EXPECT_EQ(ask("POM FTAG REINGEST", selection(0)).text, "R 9.00.0");
    EXPECT_EQ(st(PROD_RAW, "VOL", 20000, 1)->flags, 0x100);
    EXPECT_EQ(st(PROD_PPI, "PPI_A", 36000, 1)->flags, 0);
    EXPECT_EQ(mvl_readef(NALO_EVENT_CLUSTER | 8), 1);
    EXPECT_EQ(ask("POM TAG REINGEST", item(PROD_PPI, "PPI_A", 36000, 1)).text, "R 9.00.0");
    EXPECT_EQ(st(PROD_PPI, "PPI_A", 36000, 1)->flags, 0x100);

    // KEEP writes the flag word of the file too; CLEAR takes it all off.
    auto* misc = reinterpret_cast<misc_setup*>(share_setup());
    // The fixture's setup text gives neither value, so both are set here before KEEP is tried.
    misc->ifkbytes_product = 1000;
    misc->ikept_product_percent = 50;
    EXPECT_EQ(ask("POM FTAG KEEP", selection(SELECT_TYPE, 0, 0, PROD_CAPPI)).text, "R 9.00.0");
    EXPECT_EQ(st(PROD_CAPPI, "CAP", 31000, 1)->flags, PRODUCT_FLAG_KEPT);
    EXPECT_EQ(file_flags(st(PROD_CAPPI, "CAP", 31000, 1)), PRODUCT_FLAG_KEPT);
    // A selection with no bits set matches every file, so this also removes the 0x100 that
    // REINGEST left on VOL.
    EXPECT_EQ(ask("POM FTAG CLEAR", selection(0)).text, "R 9.00.0");
    EXPECT_EQ(st(PROD_CAPPI, "CAP", 31000, 1)->flags, 0);
    EXPECT_EQ(file_flags(st(PROD_CAPPI, "CAP", 31000, 1)), 0);
    EXPECT_EQ(st(PROD_RAW, "VOL", 20000, 1)->flags, 0);

    // DELETE: the flag, the word for the deleting process and its event.
    poll_change_counters(CHANGE_PRODUCT_INVENTORY);
    // The second item does not exist and sets the status word, yet the first is still marked for
    // deletion.
    EXPECT_EQ(ask("POM TAG DELETE", join({item(PROD_PPI, "PPI_B", 30000, 2), item(PROD_PPI, "NONE", 1, 1)})).text,
              "R MISSING 9.00.0");
    EXPECT_EQ(st(PROD_PPI, "PPI_B", 30000, 2)->flags, 0x10);
    EXPECT_EQ(setup_layout::read_field<std::uint16_t>(products_base(), 1239208), 1);
    EXPECT_EQ(mvl_readef(NALO_EVENT_CLUSTER | 5), 1);
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_INVENTORY), 0u) << "TAG raises no change bit";

    // CLUTTER takes exactly one item, and two existing files are refused with COUNT.
    EXPECT_EQ(ask("POM TAG CLUTTER", join({item(PROD_PPI, "PPI_A", 36000, 1), item(PROD_PPI, "PPI_A", 32400, 1)})).text,
              "R COUNT 9.00.0");
    EXPECT_EQ(ask("POM TAG CLUTTER", item(PROD_PPI, "PPI_A", 32400, 1)).text, "R 9.00.0");
    EXPECT_EQ(st(PROD_PPI, "PPI_A", 32400, 1)->flags, 0x60);

    // Device numbers end at 199, so 200 is the first one refused. CLUTTER is known to TAG but not
    // to FTAG, hence UNKNOWN here.
    struct {
        std::string text;
        std::vector<unsigned char> payload;
        std::string answer;
    } refusals[] = {
        {"POM FTAG", selection(0), "R SYNTAX 9.00.0"},
        {"POM FTAG SEND", std::vector<unsigned char>(64), "R SIZE 9.00.0"},
        {"POM FTAG SEND", selection(0, 0, 200), "R DEVICE 9.00.0"},
        {"POM FTAG CANCEL", selection(0, 0, 0xFFFFFFFF), "R DEVICE 9.00.0"},
        {"POM FTAG CLUTTER", selection(0), "R UNKNOWN 9.00.0"},
        {"POM FTAG BURN", selection(0), "R UNKNOWN 9.00.0"},
        {"POM TAG SEND", item(PROD_PPI, "PPI_A", 36000, 1, 200), "R DEVICE 9.00.0"},
        {"POM TAG SEND", {}, "R SIZE 9.00.0"},
        {"POM TAG", item(PROD_PPI, "PPI_A", 36000, 1), "R SYNTAX 9.00.0"},
        {"POM CANCEL", item(PROD_PPI, "", 0, 0, 200), "R DEVICE 9.00.0"},
        {"POM CANCEL", std::vector<unsigned char>(4), "R SIZE 9.00.0"},
    };
    for (const auto& c : refusals) EXPECT_EQ(ask(c.text, c.payload).text, c.answer) << c.text;

    // CANCEL: the device's sends and masks go.
    st(PROD_PPI, "PPI_A", 36000, 1)->send_state[1] = 3;
    // The item gives an empty name, and PPI_A's send to device 1 is still taken off.
    EXPECT_EQ(ask("POM CANCEL", item(PROD_PPI, "", 0, 0, 1)).text, "R 9.00.0");
    EXPECT_EQ(st(PROD_PPI, "PPI_A", 36000, 1)->send_state[1], 0);
}

// Uses route() directly, since ask() expects exactly one answer packet and would fail on silence.
TEST_F(Pom, UnknownAndMissingSubCommandsGetNoAnswer) {
    clear_sent();
    route("POM", "R");
    route("POM NOTHING", "R");
    route("POM getoptions", "R");
    EXPECT_TRUE(sent().empty());
}

}  // namespace
