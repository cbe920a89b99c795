// "WIN" LOAD, NEXT, PREVIOUS, UPDATE, HOME, STRING, TRACK and DEM on a
// created shared set with window and other devices, products in the real
// inventory and a temporary product directory; lock 4 is free after every
// case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "server/handlers.h"
#include "server/server.h"
#include "server/win_products.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/product_lookups.h"
#include "shared_state/share_map.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"
#include "tests/products/geotiff_writer.h"
#include "tests/support/handler_fixture.h"
#include "tests/support/text_helpers.h"

namespace {

// Length of a product header. header() returns just these bytes, whatever total length it writes
// into the size field.
constexpr std::size_t HDR = 640;

// Fills in the header fields these tests depend on: length at 4, type at 24, time at 44, name at
// 74 and site at 422. Name and site are blank padded without a null, so config may have at most 12
// characters. A caller whose product needs data after the header has to resize the result itself.
std::vector<unsigned char> header(std::uint16_t type, const char* config, std::uint32_t second, std::size_t size) {
    std::vector<unsigned char> h(HDR, 0);
    const auto s = static_cast<std::uint32_t>(size);
    std::memcpy(&h[4], &s, 4);
    std::memcpy(&h[24], &type, 2);
    // The seconds of the day come first in this layout, so 36000 stands for 10:00 on 17 March
    // 2024.
    const ymds_time t{second, 0, 2024, 3, 17};
    std::memcpy(&h[44], &t, sizeof t);
    std::memset(&h[74], ' ', 12);
    std::memcpy(&h[74], config, std::strlen(config));
    std::memset(&h[422], ' ', 16);
    std::memcpy(&h[422], "ALPHA", 5);
    return h;
}

// Each case starts with site 1 named ALPHA, two window devices, a printer and an empty product
// directory of its own. Files are numbered from P1 again in every case, because gtest builds a new
// fixture object each time.
class WinProducts : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this test
        // the code below would go on with shared state that may not exist.
        if (HasFatalFailure()) return;
        auto* sites = reinterpret_cast<site_setup*>(share_site_table());
        std::memset(&sites->sites[1], 0, sizeof sites->sites[1]);
        std::memcpy(sites->sites[1].site_name16, "ALPHA", 5);
        nalo::ProductInventory::instance().setSiteTable(sites);
        // The images are saved in this test's menu directory.
        menu_dir_reset();
        // Devices 0 and 1 windows, 2 a printer.
        devices()->idevcount = 3;
        devices()->def[0].idev_type = DEVICE_WINDOW;
        devices()->def[1].idev_type = DEVICE_WINDOW;
        devices()->def[2].idev_type = 1;
        // mkdtemp writes the final name into this array, so it can't be a string literal.
        char templ[] = "/tmp/nalo_winp_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = std::string(templ) + "/";
        // The variable is changed before the reset, here and in TearDown, so that a directory
        // looked up after the reset comes from the new value.
        setenv("NALO_PRODUCT", dir_.c_str(), 1);
        product_dir_reset();
    }
    void TearDown() override {
        // EXPECT and not ASSERT, because the clean-up below has to run even when the lock was left
        // taken.
        EXPECT_FALSE(lock_taken(4));
        // Switches off a forced failure that a case may have left on when it ended early;
        // otherwise it could reach the next case in the same process.
        win_track_fail_at(0);
        menu_dir_reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        unsetenv("NALO_PRODUCT");
        product_dir_reset();
        HandlerTest::TearDown();
    }
    device_setup* devices() { return reinterpret_cast<device_setup*>(share_setup() + setup_layout::DEVICE_OFFSET); }
    // Writes the product to the next file P1, P2 and so on, then registers it in the inventory
    // under the inventory lock. The time is taken from the header itself, so record and file
    // agree. Returns the record in the inventory, or null when the insertion was refused. Cases
    // that need the file name rebuild it from files_.
    product_file_record* insert(const std::vector<unsigned char>& product) {
        const std::string file = "P" + std::to_string(++files_);
        std::ofstream(dir_ + file, std::ios::binary)
            .write(reinterpret_cast<const char*>(product.data()), static_cast<std::streamsize>(product.size()));
        ymds_time t;
        std::memcpy(&t, &product[44], sizeof t);
        status_code st = 0;
        lock_sem(PROD_INV_SEM);
        nalo::ProductInvFile f =
            nalo::ProductInventory::instance().insertNewProductFile(product.data(), file.c_str(), &t, &st);
        unlock_sem(PROD_INV_SEM);
        EXPECT_EQ(st, STATUS_OK) << file;
        return f.isValid() ? f.record() : nullptr;
    }
    // Builds the 16 word (64 byte) request: device in word 0, type in 1, name from 2, time from 6
    // and site in 11. The name has four words, so with its null it may take 16 bytes. Site 1, the
    // default, is ALPHA.
    std::vector<std::uint32_t> request(std::uint32_t device, std::uint32_t type, const char* config,
                                       std::uint32_t second, std::uint32_t site = 1) {
        std::vector<std::uint32_t> r(16, 0);
        r[0] = device;
        r[1] = type;
        string_to_words(&r[2], config, static_cast<int>(std::strlen(config) + 1));
        // This time layout starts with the year and has the seconds fourth, unlike the one used in
        // header().
        const ymd_record t{2024, 3, 17, static_cast<std::int32_t>(second), 0};
        std::memcpy(&r[6], &t, sizeof t);
        r[11] = site;
        return r;
    }
    // Routes one command with "R" as the start of the reply and expects exactly one packet back.
    // The result refers to the list of sent packets, which the next call clears, so a case that
    // needs an answer for longer copies it with auto.
    const nalo_test::sent_packet& ask(const std::string& text, const void* payload = nullptr, int length = 0) {
        clear_sent();
        route(text, "R", payload, length);
        // Static, so that the reference returned when nothing was sent stays valid after the call.
        static const nalo_test::sent_packet none;
        EXPECT_EQ(sent().size(), 1u) << text;
        return sent().empty() ? none : sent()[0];
    }
    std::string ask_text(const std::string& text, const std::vector<std::uint32_t>& payload) {
        return ask(text, payload.data(), static_cast<int>(payload.size() * 4)).text;
    }
    bool flag_set(int device) { return mvl_readef(output_device_flag_id(device)) != 0; }
    void clear_flag(int device) { mvl_clref(output_device_flag_id(device)); }

    std::string dir_;
    int files_ = 0;
};

// A good request yields the device number and leaves the reply alone; a refused one yields -1 and
// appends the reason to the reply. With three devices, 3 is the first number out of range, and
// 0xFFFFFFFF must not pass as a negative index.
TEST_F(WinProducts, DeviceCheck) {
    struct Case {
        std::uint32_t device;
        int length;
        int expect;
        const char* reply;
    };
    const Case cases[] = {
        {0, 64, 0, "R"},         {1, 64, 1, "R"},          {2, 64, -1, "R DEVTYPE"},
        {3, 64, -1, "R DEVNUMBER"}, {5, 64, -1, "R DEVNUMBER"}, {0xFFFFFFFFu, 64, -1, "R DEVNUMBER"},
        {0, 60, -1, "R SIZE"},   {0, 68, -1, "R SIZE"},
    };
    for (const Case& c : cases) {
        // Set again for each case, since the check appends to the text it finds.
        char reply[256] = "R";
        const auto r = request(c.device, PROD_PPI, "PPI", 0);
        EXPECT_EQ(win_device_check(reply, r.data(), c.length), c.expect) << c.device << " " << c.length;
        EXPECT_STREQ(reply, c.reply);
    }
    // The count is clamped to the table.
    devices()->idevcount = 5000;
    // With a count of 5000 the table still ends at entry 199: device 199 is accepted and 200 is
    // refused.
    devices()->def[199].idev_type = DEVICE_WINDOW;
    char reply[256] = "R";
    EXPECT_EQ(win_device_check(reply, request(199, 1, "P", 0).data(), 64), 199);
    EXPECT_EQ(win_device_check(reply, request(200, 1, "P", 0).data(), 64), -1);
    EXPECT_STREQ(reply, "R DEVNUMBER");
    // A negative count means no devices at all, so even device 0 is refused. Compared as unsigned,
    // -4 would let every number through.
    devices()->idevcount = -4;
    std::strcpy(reply, "R");
    EXPECT_EQ(win_device_check(reply, request(0, 1, "P", 0).data(), 64), -1);
}

TEST_F(WinProducts, LoadMarksTheFileAndSetsTheFlag) {
    product_file_record* f = insert(header(PROD_PPI, "PPI_A", 36000, 2000));
    // Cleared first, so that the flag seen below can only come from this request.
    clear_flag(1);
    EXPECT_EQ(ask_text("WIN LOAD", request(1, PROD_PPI, "PPI_A", 36000)), "R 9.00.0");
    // send_state has one entry per device, so a load for device 1 must leave the entry of device 0
    // alone.
    EXPECT_EQ(f->send_state[1], SEND_PENDING);
    EXPECT_EQ(f->send_state[0], 0);
    EXPECT_TRUE(flag_set(1));
    // Refusals change nothing.
    clear_flag(0);
    EXPECT_EQ(ask_text("WIN LOAD", request(2, PROD_PPI, "PPI_A", 36000)), "R DEVTYPE 9.00.0");
    EXPECT_EQ(ask_text("WIN LOAD", request(7, PROD_PPI, "PPI_A", 36000)), "R DEVNUMBER 9.00.0");
    EXPECT_EQ(f->send_state[2], 0);
    // No file of the name or of the site.
    EXPECT_EQ(ask_text("WIN LOAD", request(0, PROD_PPI, "PPI_B", 36000)), "R MISSING 9.00.0");
    // The only PPI_A file belongs to site 1, so asking for it at site 2 finds nothing.
    EXPECT_EQ(ask_text("WIN LOAD", request(0, PROD_PPI, "PPI_A", 36000, 2)), "R MISSING 9.00.0");
    EXPECT_FALSE(flag_set(0));
    // Any site.
    EXPECT_EQ(ask_text("WIN LOAD", request(0, PROD_PPI, "PPI_A", 36000, 0xFFFFFFFFu)), "R 9.00.0");
    EXPECT_EQ(f->send_state[0], SEND_PENDING);
}

// The stored times are 36000 and 32400. 35000 is 1000 from the first and 2600 from the second, so
// it takes the first; 33000 is 600 from the second. Times beyond either end take the end file.
// PPI_B at 34000 lies between them and must not be picked, as its name differs.
TEST_F(WinProducts, LoadTakesTheNearestFileOfAnotherTime) {
    product_file_record* t10 = insert(header(PROD_PPI, "PPI_A", 36000, 2000));
    product_file_record* t09 = insert(header(PROD_PPI, "PPI_A", 32400, 2000));
    insert(header(PROD_PPI, "PPI_B", 34000, 2000));
    struct Case {
        std::uint32_t second;
        product_file_record* expect;
    };
    const Case cases[] = {{35000, t10}, {33000, t09}, {50000, t10}, {1000, t09}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        // Both marks are cleared in each round, since a mark left from the round before would hide
        // a wrong choice.
        t10->send_state[0] = t09->send_state[0] = 0;
        clear_flag(0);
        EXPECT_EQ(ask_text("WIN LOAD", request(0, PROD_PPI, "PPI_A", c.second)), "R 9.00.0");
        EXPECT_EQ(c.expect->send_state[0], SEND_PENDING);
        EXPECT_EQ((c.expect == t10 ? t09 : t10)->send_state[0], 0);
        EXPECT_TRUE(flag_set(0));
    }
}

// From a stored time the command goes to its neighbour; from a time between two files it goes to
// the file on that side, so from 34000 NEXT gives 36000 and PREVIOUS gives 32400. There is no wrap
// at the ends. PPA and PPI_B sort on either side of PPI_A, so a step that ignored the name could
// land on them.
TEST_F(WinProducts, NextAndPreviousAtBothEndsAndFromInsertionPositions) {
    product_file_record* t10 = insert(header(PROD_PPI, "PPI_A", 36000, 2000));
    product_file_record* t09 = insert(header(PROD_PPI, "PPI_A", 32400, 2000));
    product_file_record* t08 = insert(header(PROD_PPI, "PPI_A", 28800, 2000));
    insert(header(PROD_PPI, "PPI_B", 30000, 2000));
    insert(header(PROD_PPI, "PPA", 30000, 2000));
    struct Case {
        const char* command;
        std::uint32_t second;
        product_file_record* expect;  // null: MISSING
    };
    const Case cases[] = {
        {"NEXT", 32400, t10},    {"PREVIOUS", 32400, t08}, {"NEXT", 36000, nullptr},
        {"PREVIOUS", 28800, nullptr}, {"NEXT", 34000, t10},  {"PREVIOUS", 34000, t09},
        {"NEXT", 20000, t08},    {"PREVIOUS", 40000, t10}, {"NEXT", 40000, nullptr},
        {"PREVIOUS", 20000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.second));
        for (auto* r : {t10, t09, t08}) r->send_state[0] = 0;
        const std::string text = ask_text(std::string("WIN ") + c.command, request(0, PROD_PPI, "PPI_A", c.second));
        EXPECT_EQ(text, c.expect ? "R 9.00.0" : "R MISSING 9.00.0");
        // No record equals a null expect, so for the MISSING cases this demands that all three
        // stay unmarked.
        for (auto* r : {t10, t09, t08}) EXPECT_EQ(r->send_state[0], r == c.expect ? SEND_PENDING : 0);
    }
    EXPECT_EQ(ask_text("WIN NEXT", request(2, PROD_PPI, "PPI_A", 32400)), "R DEVTYPE 9.00.0");
}

// The request is 17 words, 68 bytes, with the device in word 0. It is stored whole at byte 6016 of
// that device's block and so ends before byte 6084.
TEST_F(WinProducts, UpdateStoresTheWindowSettings) {
    std::vector<std::uint32_t> settings(17);
    // Every word gets a value of its own with no zero byte, for example 0x04040404 in word 3, so a
    // shifted or short copy shows in the comparison.
    for (std::size_t i = 0; i < settings.size(); ++i) settings[i] = 0x01010101u * static_cast<std::uint32_t>(i + 1);
    settings[0] = 1;
    unsigned char* block = products_base() + products_layout::DEVICE_OPTIONS_SIZE * 1;
    EXPECT_EQ(ask_text("WIN UPDATE", settings), "R 9.00.0");
    EXPECT_EQ(std::memcmp(block + 6016, settings.data(), 68), 0);
    // The bytes just before and just after the stored range must still be zero.
    EXPECT_EQ(block[6015], 0);
    EXPECT_EQ(block[6084], 0);
    std::vector<unsigned char> before(block, block + 6144);
    // Changes the data, so that a refused request that was stored anyway would differ from the
    // snapshot.
    settings[3] = 99;
    EXPECT_EQ(ask("WIN UPDATE", settings.data(), 64).text, "R SIZE 9.00.0");
    settings[0] = 2;
    EXPECT_EQ(ask_text("WIN UPDATE", settings), "R DEVTYPE 9.00.0");
    settings[0] = 3;
    EXPECT_EQ(ask_text("WIN UPDATE", settings), "R DEVNUMBER 9.00.0");
    EXPECT_EQ(std::memcmp(block, before.data(), 6144), 0);
    // The printer's block, device 2, must not have received the refused settings.
    EXPECT_EQ(products_base()[products_layout::DEVICE_OPTIONS_SIZE * 2 + 6016], 0);
}

// Builds a 32 byte home point: 16 bytes of name, then four words that differ from each other. With
// point 100 they are 104 to 107, so points saved with different numbers can be told apart.
std::vector<std::uint32_t> home(const char* name, std::uint32_t point) {
    std::vector<std::uint32_t> r(8, 0);
    string_to_words(r.data(), name, static_cast<int>(std::min<std::size_t>(std::strlen(name) + 1, 16)));
    for (int i = 4; i < 8; ++i) r[i] = point + static_cast<std::uint32_t>(i);
    return r;
}

// Cuts a payload into fields of a fixed width and takes each up to its first null, or whole if it
// has none. A 32 byte payload with width 16 gives two names; a shorter rest at the end is dropped.
std::vector<std::string> fields(const std::vector<unsigned char>& p, std::size_t field) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + field <= p.size(); i += field)
        out.emplace_back(reinterpret_cast<const char*>(&p[i]), strnlen(reinterpret_cast<const char*>(&p[i]), field));
    return out;
}

// Points stay in the slot they were saved to, while LIST answers them sorted: Zulu is saved first
// and holds slot 0, yet Alpha is listed first. The image has 16 slots of 32 bytes, 512 in all.
TEST_F(WinProducts, HomePoints) {
    unsigned char* image = products_base() + products_layout::HOME_POINT;
    EXPECT_EQ(ask_text("WIN HOME SAVE", home("Zulu", 100)), "R 9.00.0");
    EXPECT_EQ(ask_text("WIN HOME SAVE", home("Alpha", 200)), "R 9.00.0");
    // Reserved and empty names are accepted and not stored.
    EXPECT_EQ(ask_text("WIN HOME SAVE", home("Radar", 1)), "R 9.00.0");
    EXPECT_EQ(ask_text("WIN HOME SAVE", home("Plant", 1)), "R 9.00.0");
    EXPECT_EQ(ask_text("WIN HOME SAVE", home("", 1)), "R 9.00.0");
    EXPECT_EQ(ask("WIN HOME SAVE", home("X", 1).data(), 28).text, "R SIZE 9.00.0");
    auto list = ask("WIN HOME LIST");
    EXPECT_EQ(fields(list.payload, 16), (std::vector<std::string>{"Alpha", "Zulu"}));
    // Replacing by the first 15 characters.
    EXPECT_EQ(ask_text("WIN HOME SAVE", home("Zulu", 300)), "R 9.00.0");
    auto load = ask("WIN HOME LOAD Zulu");
    EXPECT_EQ(load.text, "R 9.00.0");
    ASSERT_EQ(load.payload.size(), 32u);
    EXPECT_EQ(std::memcmp(load.payload.data(), home("Zulu", 300).data(), 32), 0);
    EXPECT_EQ(std::memcmp(image, home("Zulu", 300).data(), 32), 0) << "replaced in its slot";
    EXPECT_EQ(ask("WIN HOME LOAD Nowhere").text, "R MISSING 9.00.0");
    // NOFILE answers a command without a name, MISSING a name that isn't stored.
    EXPECT_EQ(ask("WIN HOME LOAD").text, "R NOFILE 9.00.0");
    EXPECT_EQ(ask("WIN HOME DELETE").text, "R NOFILE 9.00.0");
    EXPECT_EQ(ask("WIN HOME DELETE Nowhere").text, "R MISSING 9.00.0");
    // The image is saved.
    EXPECT_EQ(nalo_test::read_whole(menu_dir + "Default.HomePoint"),
              std::string(reinterpret_cast<const char*>(image), 512));
    EXPECT_EQ(ask("WIN HOME DELETE Zulu").text, "R 9.00.0");
    // A deleted slot has a zero first name byte.
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(nalo_test::read_whole(menu_dir + "Default.HomePoint"),
              std::string(reinterpret_cast<const char*>(image), 512));
    // Alpha is still stored, so these 15 names fill the 16 slots. A new name is then refused with
    // FULL, but H3 is accepted because it replaces its own slot.
    for (int i = 0; i < 15; ++i) ask_text("WIN HOME SAVE", home(("H" + std::to_string(i)).c_str(), 0));
    EXPECT_EQ(ask_text("WIN HOME SAVE", home("Extra", 0)), "R FULL 9.00.0");
    EXPECT_EQ(ask_text("WIN HOME SAVE", home("H3", 7)), "R 9.00.0");
    EXPECT_EQ(fields(ask("WIN HOME LIST").payload, 16).size(), 16u);
    // Words without an operation, or an unknown one: no answer.
    clear_sent();
    route("WIN HOME");
    route("WIN HOME FETCH");
    route("WIN");
    route("WIN FOO");
    EXPECT_TRUE(sent().empty());
}

// Pads a short text with nulls to 32 bytes. A text of 32 or more fills the block and leaves no
// null at the end.
std::vector<std::uint32_t> text32(const std::string& s) {
    std::vector<std::uint32_t> r(8, 0);
    std::memcpy(r.data(), s.data(), std::min<std::size_t>(s.size(), 32));
    return r;
}

TEST_F(WinProducts, Strings) {
    unsigned char* image = products_base() + products_layout::STRINGS;
    EXPECT_EQ(ask_text("WIN STRING SAVE", text32("zeta")), "R 9.00.0");
    EXPECT_EQ(ask_text("WIN STRING SAVE", text32("beta")), "R 9.00.0");
    // Saving a stored string again is accepted but adds no second entry, as the list below shows.
    EXPECT_EQ(ask_text("WIN STRING SAVE", text32("beta")), "R 9.00.0");
    // SAVE accepts a string that starts with an unprintable character without storing it, whereas
    // DELETE answers NOPRINT for one.
    EXPECT_EQ(ask_text("WIN STRING SAVE", text32("\x01nope")), "R 9.00.0");
    const std::string longer(40, 'L');
    EXPECT_EQ(ask_text("WIN STRING SAVE", text32(longer)), "R 9.00.0");
    // 32 of the 40 letters are sent and 31 come back, as the last byte is kept for the null. The
    // order is by byte value, so capitals come before small letters.
    EXPECT_EQ(fields(ask("WIN STRING LIST").payload, 32),
              (std::vector<std::string>{std::string(31, 'L'), "beta", "zeta"}));
    EXPECT_EQ(nalo_test::read_whole(menu_dir + "Default.Strings"),
              std::string(reinterpret_cast<const char*>(image), 512));
    EXPECT_EQ(ask_text("WIN STRING DELETE", text32("\x02x")), "R NOPRINT 9.00.0");
    EXPECT_EQ(ask_text("WIN STRING DELETE", text32("gamma")), "R MISSING 9.00.0");
    EXPECT_EQ(ask("WIN STRING DELETE", text32("x").data(), 16).text, "R SIZE 9.00.0");
    EXPECT_EQ(ask_text("WIN STRING DELETE", text32("zeta")), "R 9.00.0");
    // Two strings are left after the deletion, so 14 more make 16 and the next one finds no room.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(ask_text("WIN STRING SAVE", text32("s" + std::to_string(i))), "R 9.00.0");
    EXPECT_EQ(ask_text("WIN STRING SAVE", text32("seventeenth")), "R FULL 9.00.0");
}

// Puts a known word at byte 188, by which TrackLifecycle can tell whether the stored or the
// requested value comes back.
std::vector<unsigned char> track_header(const char* name) {
    std::vector<unsigned char> h = header(PROD_TRACK, name, 36000, 640);
    const std::uint32_t mark = 0xABCD;
    std::memcpy(&h[188], &mark, 4);
    return h;
}

// Takes one track through opening, saving, failed saves, reopening, listing and deletion. A new
// track is 1664 bytes, the 640 byte header and 1024 bytes of protect setup, and each point adds
// 300.
TEST_F(WinProducts, TrackLifecycle) {
    // Protect setup of the site's setup record.
    for (std::size_t i = 0; i < WIN_PROTECT_SIZE; ++i) share_setup()[WIN_PROTECT_SETUP + i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> h = track_header("MAN_ONE");
    auto opened = ask("WIN TRACK OPEN", h.data(), 640);
    EXPECT_EQ(opened.text, "R 9.00.0");
    ASSERT_EQ(opened.payload.size(), 1664u);
    std::uint32_t size;
    std::memcpy(&size, &opened.payload[4], 4);
    EXPECT_EQ(size, 1664u);
    EXPECT_EQ(std::memcmp(&opened.payload[640], share_setup() + WIN_PROTECT_SETUP, 1024), 0);
    lock_sem(PROD_INV_SEM);
    // The lookup needs the name blank padded to 12 characters; no time and site -1 leave both
    // open. The lock is held until the record's fields have been copied out.
    const std::int32_t pos = find_product_position(PROD_TRACK, "MAN_ONE     ", nullptr, -1);
    const product_file_record* stored = product_record(pos);
    ASSERT_NE(stored, nullptr);
    const std::string first_file = stored->file_name;
    unlock_sem(PROD_INV_SEM);
    EXPECT_EQ(nalo_test::read_whole(dir_ + first_file).size(), 1664u);

    // SAVE of one point; a count that does not match the length.
    std::vector<unsigned char> track = opened.payload;
    track.resize(1964, 0x5A);
    std::uint16_t count = 1;
    std::memcpy(&track[618], &count, 2);
    // The length in little-endian order: 0x07AC is 1964, which is 1664 plus one point of 300.
    std::memcpy(&track[4], "\xac\x07\0\0", 4);
    EXPECT_EQ(ask("WIN TRACK SAVE", track.data(), 1964).text, "R 9.00.0");
    // Two points would need 2264 bytes, so the 1964 sent no longer match.
    count = 2;
    std::memcpy(&track[618], &count, 2);
    EXPECT_EQ(ask("WIN TRACK SAVE", track.data(), 1964).text, "R SIZE 9.00.0");
    // Put back, because the saves further down send this same buffer.
    count = 1;
    std::memcpy(&track[618], &count, 2);
    lock_sem(PROD_INV_SEM);
    stored = product_record(find_product_position(PROD_TRACK, "MAN_ONE     ", nullptr, -1));
    const std::string second_file = stored->file_name;
    const std::uint32_t second_size = stored->size;
    unlock_sem(PROD_INV_SEM);
    EXPECT_NE(second_file, first_file);
    EXPECT_EQ(second_size, 1964u);
    EXPECT_FALSE(std::filesystem::exists(dir_ + first_file)) << "the stored track's file went";
    EXPECT_EQ(nalo_test::read_whole(dir_ + second_file).size(), 1964u);

    // Failures at creating and at writing leave the stored track.
    for (int step : {1, 2}) {
        SCOPED_TRACE(step);
        win_track_fail_at(step);
        EXPECT_EQ(ask("WIN TRACK SAVE", track.data(), 1964).text, "R ERROR 9.00.0");
        win_track_fail_at(0);
        lock_sem(PROD_INV_SEM);
        stored = product_record(find_product_position(PROD_TRACK, "MAN_ONE     ", nullptr, -1));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(std::string(stored->file_name), second_file);
        unlock_sem(PROD_INV_SEM);
        EXPECT_EQ(nalo_test::read_whole(dir_ + second_file).size(), 1964u);
        std::size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
        EXPECT_EQ(files, 1u) << "no new file left behind";
    }

    // OPEN of the stored track: its bytes under the request's header, with
    // the file's word at 188 and point count.
    std::vector<unsigned char> h2 = track_header("MAN_ONE");
    // Differs from the word in the stored file, so the reply shows which of the two was used.
    const std::uint32_t other = 0x1111;
    std::memcpy(&h2[188], &other, 4);
    h2[300] = 0x77;
    auto again = ask("WIN TRACK OPEN", h2.data(), 640);
    ASSERT_EQ(again.payload.size(), 1964u);
    EXPECT_EQ(again.payload[300], 0x77);
    std::uint32_t w188;
    std::memcpy(&w188, &again.payload[188], 4);
    EXPECT_EQ(w188, 0xABCDu);
    EXPECT_EQ(again.payload[618], 1);
    // Byte 1700 lies in the first point, which starts at 1664, so this value can only come from
    // the stored file.
    EXPECT_EQ(again.payload[1700], 0x5A);
    EXPECT_EQ(ask("WIN TRACK OPEN", h2.data(), 600).text, "R SIZE 9.00.0");

    // SAVE refusals.
    std::vector<unsigned char> other_track = track;
    // All 12 bytes are written, blanks included, so nothing of the old name remains. SAVE replaces
    // a stored track and doesn't create one under a new name.
    std::memcpy(&other_track[74], "MAN_NONE    ", 12);
    EXPECT_EQ(ask("WIN TRACK SAVE", other_track.data(), 1964).text, "R MISSING 9.00.0");
    lock_sem(PROD_INV_SEM);
    // The record is changed directly to bring about each refusal. The pointer is used again after
    // the two insertions below, so the case relies on a record keeping its address while others
    // are added.
    auto* rec = const_cast<product_file_record*>(product_record(find_product_position(PROD_TRACK, "MAN_ONE     ", nullptr, -1)));
    rec->in_use = 1;
    unlock_sem(PROD_INV_SEM);
    EXPECT_EQ(ask("WIN TRACK SAVE", track.data(), 1964).text, "R INUSE 9.00.0");
    // Cleared before the next flag is set, so that KEPT is the only reason left to refuse.
    rec->in_use = 0;
    rec->flags |= PRODUCT_FLAG_KEPT;
    EXPECT_EQ(ask("WIN TRACK SAVE", track.data(), 1964).text, "R KEPT 9.00.0");
    rec->flags &= static_cast<std::uint16_t>(~PRODUCT_FLAG_KEPT);

    // LIST: automatic tracks sort before the manual ones and hide none.
    insert(header(PROD_TRACK, "AUTO", 36000, 1664));
    insert(header(PROD_TRACK, "MAN_DEFAULT", 36000, 1664));
    auto list = ask("WIN TRACK LIST");
    EXPECT_EQ(fields(list.payload, 16), (std::vector<std::string>{"MAN_DEFAULT", "MAN_ONE"}));

    // DELETE rules.
    const std::uint16_t* tag = reinterpret_cast<const std::uint16_t*>(products_base() + WIN_TAG_WORD);
    EXPECT_EQ(ask("WIN TRACK DELETE MAN_DEFAULT").text, "R 9.00.0");
    EXPECT_EQ(ask("WIN TRACK DELETE AUTO").text, "R 9.00.0");
    EXPECT_EQ(*tag, 0);
    EXPECT_EQ(ask("WIN TRACK DELETE MAN_GONE").text, "R MISSING 9.00.0");
    EXPECT_EQ(ask("WIN TRACK DELETE MAN_ONE").text, "R 9.00.0");
    EXPECT_EQ(rec->flags & WIN_DELETE_FLAG, WIN_DELETE_FLAG);
    EXPECT_EQ(*tag, 1);
    EXPECT_NE(mvl_readef(WIN_TAG_FLAG), 0);
}

// OPEN hands the client the stored header and the client sets its own
// time (and may name another site): SAVE swaps the stored track for the
// new one all the same, so one track of the name is listed, counted and
// left on disk.
TEST_F(WinProducts, TrackSaveReplacesTheStoredTrackOfAnyTimeOrSite) {
    auto* sites = reinterpret_cast<site_setup*>(share_site_table());
    std::memset(&sites->sites[2], 0, sizeof sites->sites[2]);
    std::memcpy(sites->sites[2].site_name16, "BETA", 4);
    nalo::ProductInventory::instance().setSiteTable(sites);
    struct save_case {
        const char* name;
        std::uint32_t saved_second;
        const char* saved_site;
    };
    // Each track is stored for 36000 at ALPHA and then saved later, earlier, at another site, or
    // with both unchanged.
    const save_case cases[] = {
        {"MAN_LATER", 39600, "ALPHA"},
        {"MAN_EARLIER", 30000, "ALPHA"},
        {"MAN_AWAY", 39600, "BETA"},
        {"MAN_SAME", 36000, "ALPHA"},
    };
    const auto* stats =
        reinterpret_cast<const product_statistics*>(products_base() + products_layout::TYPE_STATISTICS);
    std::uint32_t tracks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        insert(header(PROD_TRACK, c.name, 36000, 1664));
        ++tracks;
        const std::string stored_file = "P" + std::to_string(files_);
        ASSERT_TRUE(std::filesystem::exists(dir_ + stored_file));

        // Only the 640 header bytes come from header(); the resize adds the setup and one point,
        // so the length agrees with the size field and the count of 1.
        std::vector<unsigned char> track = header(PROD_TRACK, c.name, c.saved_second, 1964);
        track.resize(1964, 0x3C);
        const std::uint16_t count = 1;
        std::memcpy(&track[618], &count, 2);
        // Blanked first because BETA is shorter than ALPHA; writing over it would leave "BETAA".
        std::memset(&track[422], ' ', 16);
        std::memcpy(&track[422], c.saved_site, std::strlen(c.saved_site));
        EXPECT_EQ(ask("WIN TRACK SAVE", track.data(), 1964).text, "R 9.00.0");

        char name12[12];
        std::memset(name12, ' ', sizeof name12);
        std::memcpy(name12, c.name, std::min<std::size_t>(std::strlen(c.name), sizeof name12));
        lock_sem(PROD_INV_SEM);
        const nalo::ProductInvHeader h = nalo::ProductInventory::instance().findProductHeader(PROD_TRACK, name12, nullptr);
        // The end index is one past the last file, so the difference is the number of files under
        // this name.
        const std::uint32_t run = h.isValid() ? h.getEndFileIndex1() - h.getFirstFileIndex1() : 0;
        const product_file_record* now =
            h.isValid() ? product_record(static_cast<std::int32_t>(h.getFirstFileIndex1())) : nullptr;
        // Copied while the lock is held, so the checks after the unlock don't read the shared
        // record.
        const product_file_record seen = now ? *now : product_file_record{};
        const std::uint32_t counted = stats->type_count[PROD_TRACK - 1];
        unlock_sem(PROD_INV_SEM);
        EXPECT_EQ(run, 1u) << "one track of the name";
        ASSERT_NE(now, nullptr);
        const std::string new_file(seen.file_name, strnlen(seen.file_name, sizeof seen.file_name));
        EXPECT_EQ(seen.size, 1964u);
        EXPECT_EQ(seen.product_time.isec, c.saved_second);
        // One more per round. Had the replaced track stayed in the statistics, the first round
        // would already give 2.
        EXPECT_EQ(counted, tracks);
        EXPECT_FALSE(std::filesystem::exists(dir_ + stored_file)) << "the stored track's file went";
        EXPECT_EQ(nalo_test::read_whole(dir_ + new_file).size(), 1964u);
    }
    auto list = ask("WIN TRACK LIST");
    EXPECT_EQ(fields(list.payload, 16),
              (std::vector<std::string>{"MAN_AWAY", "MAN_EARLIER", "MAN_LATER", "MAN_SAME"}));
    std::size_t on_disk = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) on_disk += e.is_regular_file();
    EXPECT_EQ(on_disk, std::size(cases));
}

TEST_F(WinProducts, TrackOpenLongerThanTheReplyBuffer) {
    // 1664 + 300 * 400 is 121664 bytes. The count set below agrees with this length, so SIZE comes
    // from the reply not holding the track and not from a mismatch.
    std::vector<unsigned char> big = header(PROD_TRACK, "MAN_BIG", 36000, 1664 + 300 * 400);
    big.resize(1664 + 300 * 400, 0);
    const std::uint16_t count = 400;
    std::memcpy(&big[618], &count, 2);
    insert(big);
    std::vector<unsigned char> h = track_header("MAN_BIG");
    auto p = ask("WIN TRACK OPEN", h.data(), 640);
    EXPECT_EQ(p.text, "R SIZE 9.00.0");
    EXPECT_TRUE(p.payload.empty());
    // A stored track whose file is gone.
    insert(header(PROD_TRACK, "MAN_LOST", 36000, 1664));
    // The second insert of this case wrote P2. Its record stays in the inventory, so OPEN finds
    // the track but can't read the file.
    std::filesystem::remove(dir_ + "P2");
    h = track_header("MAN_LOST");
    p = ask("WIN TRACK OPEN", h.data(), 640);
    EXPECT_EQ(p.text, "R ERROR 9.00.0");
    EXPECT_TRUE(p.payload.empty());
    lock_sem(PROD_INV_SEM);
    // A failed open must not leave the record in use, or later saves of the track would be refused
    // with INUSE.
    EXPECT_EQ(product_record(find_product_position(PROD_TRACK, "MAN_LOST    ", nullptr, -1))->in_use, 0);
    unlock_sem(PROD_INV_SEM);
}

TEST_F(WinProducts, TerrainFromAGeoTiff) {
    // The terrain is loaded once per process, on the first request.
    nalo_test::DemFile spec;
    spec.values = {100, 200, 300, 400, 500, 600};
    const std::string path = dir_ + "dem.tif";
    ASSERT_TRUE(nalo_test::write_dem_file(path, spec));
    // Has to be set before the first DEM request, as a later change would have no effect on
    // terrain already loaded.
    setenv("NALO_DEM_FILE", path.c_str(), 1);
    auto box = ask("WIN DEM BBOX");
    ASSERT_EQ(box.payload.size(), 32u);
    double b[4];
    std::memcpy(b, box.payload.data(), 32);
    // The box holds the two lower corner values, then the two upper ones. The six heights form 2
    // columns of 0.25 and 3 rows of 0.5, so it measures 0.5 by 1.5, and a point 0.1 in from the
    // lower corner is inside.
    EXPECT_DOUBLE_EQ(b[2] - b[0], 2 * 0.25);
    EXPECT_DOUBLE_EQ(b[3] - b[1], 3 * 0.5);
    EXPECT_DOUBLE_EQ(b[1], 20.0);
    const double inside[2] = {b[0] + 0.1, b[1] + 0.1};
    auto h = ask("WIN DEM HEIGHT", inside, 16);
    ASSERT_EQ(h.payload.size(), 8u);
    double m;
    std::memcpy(&m, h.payload.data(), 8);
    EXPECT_FALSE(std::isnan(m));
    // The box starts at 20 in its second coordinate, so this point is outside. The reply is then
    // still 8 bytes long and holds a NaN in place of an error text.
    const double outside[2] = {0.0, 0.0};
    std::memcpy(&m, ask("WIN DEM HEIGHT", outside, 16).payload.data(), 8);
    EXPECT_TRUE(std::isnan(m));
    EXPECT_EQ(ask("WIN DEM HEIGHT", inside, 8).text, "R SIZE 9.00.0");
    unsetenv("NALO_DEM_FILE");
}

}  // namespace
