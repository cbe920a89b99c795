// "POM" options sub-commands over the shared options blocks and the menu
// directory: options records for device and web blocks with the bit-16
// rule, the overlay mask, colour scales per category, product-specific
// and forecast settings, and the options files with their guards.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/handle_pom.h"
#include "server/pom_records.h"
#include "server/server.h"
#include "config/site_setup.h"
#include "shared_state/menu_files.h"
#include "services/data_type_names.h"
#include "services/sem.h"
#include "shared_state/output_defaults.h"
#include "shared_state/pom_options.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"
#include "tests/support/handler_fixture.h"

namespace {

// Sends "POM" commands through the server's router and checks the single reply, the shared memory
// behind it, the change counters and the files in the menu directory. Requests are plain records
// turned into bytes, and ask() returns the reply for its text and payload to be compared. image()
// views the same shared block the commands work on, so a test can plant a value directly and see
// whether a command stores, returns or spares it. Many steps build on earlier ones in the same
// test, above all which options set is current and which change bits have already been polled.
template <class T>
std::vector<unsigned char> bytes_of(const T& v) {
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// The field receives all 16 bytes, and the words start at zero, so no stray stack bytes reach a
// record that is later compared with memcmp.
void pack(char* field, const char* text) {
    std::uint32_t w[4] = {};
    string_to_words(w, text, 16);
    std::memcpy(field, w, 16);
}

class PomOptions : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so this one has to stop by
        // itself before using a fixture that is not ready.
        if (HasFatalFailure()) return;
        menu_dir_reset();  // the prefix of this test's own menu directory
        // Takes the bits raised so far, so that a later poll shows what the test's own commands
        // changed.
        poll_change_counters(0xFFFFFFFF);
    }
    void TearDown() override {
        // Each command must have released lock 4 by now. EXPECT lets the base TearDown run even
        // when this fails.
        EXPECT_FALSE(lock_taken(4)) << "lock 4";
        HandlerTest::TearDown();
    }
    // A view onto the live block, not a copy: writes through it bypass the commands and raise no
    // change bits by themselves.
    pom_options_image* image() { return reinterpret_cast<pom_options_image*>(products_base()); }
    // Clears the sent list first, so that entry 0 is the reply to this command. An empty payload
    // is passed as a null pointer with size 0. Replies read "R", an error word if refused, then
    // the version. With no reply it returns an empty packet, so the caller's comparison fails
    // without indexing an empty list.
    sent_packet ask(const std::string& text, const std::vector<unsigned char>& payload = {}) {
        clear_sent();
        nalo_test::ReportCapture reports;
        route(text, "R", payload.empty() ? nullptr : payload.data(), static_cast<int>(payload.size()));
        EXPECT_TRUE(reports.of(SEM_ALREADY_LOCKED).empty()) << text;
        EXPECT_EQ(sent().size(), 1u) << text;
        return sent().empty() ? sent_packet{} : sent()[0];
    }
    pom_options_record record(std::uint32_t type, std::uint32_t device) {
        pom_options_record r{};
        r.product_type = type;
        r.device = device;
        r.apo[0].iptype = PROD_PPI;
        pack(r.apo[0].spname, "PPI_LINK");
        r.apo[2].iptype = PROD_CAPPI;
        pack(r.apo[2].spname, "CAP_LINK");
        r.apo[2].iopacity = 50;
        r.irangering = 4;
        // 0x185 has bits on both sides of a split: 0x05 is kept with the product's entry and 0x180
        // with the block's common part. A GET has to join them again.
        r.flags = 0x185;
        r.ilayer_mask_index = 9;
        r.iunits = 2;
        r.iRingSpacing = 25;
        // The 0x7F in the last byte, behind the terminator, shows that the field is carried as 16
        // bytes and not as a string.
        std::memcpy(r.sRingCenter, "CENTRE\0\0\0\0\0\0\0\0\0\x7f", 16);
        return r;
    }
};

TEST_F(PomOptions, OptionsRecordsForDeviceAndWebBlocks) {
    sent_packet s = ask("POM SETOPTIONS", bytes_of(record(PROD_RHI, 7)));
    EXPECT_EQ(s.text, "R 9.00.0");
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_INVENTORY), CHANGE_PRODUCT_INVENTORY);
    const device_output_options& b = image()->device[7];
    // Product types count from 1 and the table from 0. The reference stays bound to shared memory,
    // so the later checks through e and b see what each new command left there.
    const output_options& e = b.ptype[PROD_RHI - 1];
    EXPECT_EQ(std::string(e.apo[0].spname), "PPI_LINK");
    EXPECT_EQ(e.apo[2].iopacity, 50u);
    EXPECT_EQ(e.irangering, 4);
    EXPECT_EQ(e.iSepFlags, 0x05);
    EXPECT_EQ(e.ilayer_mask_index, 9);
    EXPECT_EQ(b.Common.iComFlags, 0x180);
    EXPECT_EQ(b.Common.iRingSpacing, 25);
    // Device 6 was not addressed, so its entry serves as the untouched value to compare with.
    EXPECT_EQ(b.ptype[PROD_PPI - 1].ilayer_mask_index, image()->device[6].ptype[PROD_PPI - 1].ilayer_mask_index)
        << "other entries keep theirs";

    s = ask("POM GETOPTIONS", bytes_of(record(PROD_RHI, 7)));
    ASSERT_EQ(s.payload.size(), 116u);
    pom_options_record got;
    std::memcpy(&got, s.payload.data(), sizeof got);
    const pom_options_record want = record(PROD_RHI, 7);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "the record reads back byte for byte";

    // Bit 16: only the layer index.
    pom_options_record layer = record(PROD_RHI, 7);
    layer.flags = 0x10000;
    layer.ilayer_mask_index = 3;
    // This zero and the units of 99 are bait: with bit 16 set they must be ignored, and the checks
    // below still find the earlier PPI and 2.
    layer.apo[0].iptype = 0;
    layer.iunits = 99;
    EXPECT_EQ(ask("POM SETOPTIONS", bytes_of(layer)).text, "R 9.00.0");
    EXPECT_EQ(e.ilayer_mask_index, 3);
    EXPECT_EQ(e.apo[0].iptype, static_cast<std::uint32_t>(PROD_PPI));
    EXPECT_EQ(b.Common.iunits, 2u);

    // SETOPTALL on the web block: every entry, bit 16 without meaning.
    pom_options_record all = record(PROD_PPI, 0xFFFFFFFF);
    // If bit 16 counted here, the links would not be stored; finding CAPPI in the third link of
    // every entry shows that the whole record was.
    all.flags |= 0x10000;
    EXPECT_EQ(ask("POM SETOPTALL", bytes_of(all)).text, "R 9.00.0");
    for (const output_options& o : image()->web_device.ptype) {
        EXPECT_EQ(o.ilayer_mask_index, 9);
        EXPECT_EQ(o.apo[2].iptype, static_cast<std::uint32_t>(PROD_CAPPI));
    }
    // 40 is the highest product type accepted; 41 is refused below.
    s = ask("POM GETOPTIONS", bytes_of(record(40, 0xFFFFFFFF)));
    ASSERT_EQ(s.payload.size(), 116u);

    // The cases sit at the edges: types 0 and 41, device 0xFFFFFFFE next to the web block's
    // 0xFFFFFFFF, and sizes four bytes below and above 116. SETOPTALL still checks the product
    // type although it writes all entries.
    struct {
        std::string text;
        std::vector<unsigned char> payload;
        std::string answer;
    } refusals[] = {
        {"POM GETOPTIONS", bytes_of(record(0, 1)), "R PTYPE 9.00.0"},
        {"POM GETOPTIONS", bytes_of(record(41, 1)), "R PTYPE 9.00.0"},
        {"POM GETOPTIONS", bytes_of(record(1, 200)), "R DEVICE 9.00.0"},
        {"POM GETOPTIONS", std::vector<unsigned char>(112), "R SIZE 9.00.0"},
        {"POM SETOPTIONS", bytes_of(record(41, 1)), "R PTYPE 9.00.0"},
        {"POM SETOPTIONS", bytes_of(record(1, 0xFFFFFFFE)), "R DEVICE 9.00.0"},
        {"POM SETOPTALL", bytes_of(record(0, 1)), "R PTYPE 9.00.0"},
        {"POM SETOPTALL", std::vector<unsigned char>(120), "R SIZE 9.00.0"},
    };
    // Copied after the accepted commands, so the comparison at the end covers the refusals alone.
    const std::vector<unsigned char> before(products_base(), products_base() + products_layout::OVERLAY_MASK);
    for (const auto& c : refusals) {
        s = ask(c.text, c.payload);
        EXPECT_EQ(s.text, c.answer) << c.text;
        EXPECT_TRUE(s.payload.empty()) << c.text;
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), products_base())) << "refusals change nothing";
}

TEST_F(PomOptions, OverlayMask) {
    unsigned char mask[192] = {};
    // A row is 24 bytes: a 4-byte mask, a 16-byte name and 4 bytes left zero. Row 3 starts at 72
    // with mask 8 and has its name at 76.
    for (int r = 0; r < 8; ++r) {
        const std::uint32_t m = 1u << r;
        std::memcpy(mask + 24 * r, &m, 4);
        pack(reinterpret_cast<char*>(mask + 24 * r + 4), ("LAYER " + std::to_string(r)).c_str());
    }
    std::vector<unsigned char> p(mask, mask + 192);
    EXPECT_EQ(ask("POM SETOVERLAY", p).text, "R 9.00.0");
    EXPECT_EQ(poll_change_counters(0x808), 0x808u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(products_base() + products_layout::OVERLAY_MASK + 24 * 3 + 4)),
              "LAYER 3");
    EXPECT_FALSE(std::filesystem::exists(menu_dir + "DEFAULT.OVRMASK")) << "written only by SAVE";
    const sent_packet s = ask("POM GETOVERLAY");
    ASSERT_EQ(s.payload.size(), 192u);
    EXPECT_EQ(std::memcmp(s.payload.data(), mask, 192), 0);
    EXPECT_EQ(ask("POM SETOVERLAY", std::vector<unsigned char>(188)).text, "R SIZE 9.00.0");
}

TEST_F(PomOptions, ScaleCategoriesFitTheirTables) {
    // The category is used as an index into the scale tables. Flag 2 leads to the per-device
    // settings and flag 1 to the shared scales, so a category past either limit would reach
    // outside its table.
    for (int t = 0; t < 256; ++t) {
        const int f = type_flags(static_cast<data_type>(t));
        if (f & 2) {
            EXPECT_LT(type_category(static_cast<data_type>(t)), POM_SCALES) << t;
        }
        if (f & 1) {
            EXPECT_LT(type_category(static_cast<data_type>(t)), scales_area_layout::SHARED_SCALES) << t;
        }
    }
}

TEST_F(PomOptions, ColourScalesConfinedToTheirCategory) {
    // The types are searched for by their flags instead of being named. A type with both flags and
    // one with neither are required; the one with flag 2 alone is optional, and its check is
    // skipped if none exists.
    int shared = -1, plain = -1, none = -1;
    for (int t = 0; t < 256; ++t) {
        const int f = type_flags(static_cast<data_type>(t));
        if ((f & 3) == 3 && shared < 0) shared = t;
        if ((f & 3) == 2 && plain < 0) plain = t;
        if (f == 0 && t > 0 && none < 0) none = t;
    }
    ASSERT_GE(shared, 0);
    ASSERT_GE(none, 0);
    // The shared scales' texts and entries as the creating process left them.
    unsigned char* area = share_scales();
    // Texts stand 212 bytes apart from offset 76, so this is the one at index 2, expected back as
    // texts[2].
    std::memcpy(area + 76 + 212 * 2, "THIRD TEXT", 10);
    const int c = type_category(static_cast<data_type>(shared));
    // Each category has 1920 bytes, room for 32 entries of 60, so entry 5 begins 300 bytes into
    // its category.
    unsigned char* entry5 = area + 1772 + 1920 * c + 60 * 5;
    std::memcpy(entry5, "FIFTH", 5);
    const std::uint32_t w52 = 0x12345;
    std::memcpy(entry5 + 52, &w52, 4);
    entry5[56] = 7;
    entry5[57] = 8;

    pom_scale_record r{};
    r.device = 4;
    r.data_type = static_cast<std::uint32_t>(shared);
    r.iflags = 0x100;
    r.icolcnt = 16;
    // This is -100 as a 32-bit word; the stored field must read as the signed value.
    r.istart = 0xFFFFFF9C;
    r.istep = 50;
    r.iset_number = 2;
    r.iscale_number = 3;
    r.run_time[1] = 77;
    // A SET must not take texts from the request. The comparison below would show them if they
    // landed in the options area outside the one setting.
    std::memcpy(r.texts[0], "IGNORED", 7);
    const std::vector<unsigned char> before(products_base(), products_base() + products_layout::OVERLAY_MASK);
    EXPECT_EQ(ask("POM SETSCALE", bytes_of(r)).text, "R 9.00.0");
    const server_color_scale_def& set = image()->device[4].scales[c];
    EXPECT_EQ(set.icolcnt, 16);
    EXPECT_EQ(set.istart, -100);
    EXPECT_EQ(set.iscale_number, 3u);
    std::uint32_t rt;
    // run_time[1] is expected at byte 100 of the stored setting, read by memcpy since the offset
    // is a raw one.
    std::memcpy(&rt, reinterpret_cast<const unsigned char*>(&set) + 100, 4);
    EXPECT_EQ(rt, 77u);
    // Nothing but that setting changed.
    std::vector<unsigned char> after(products_base(), products_base() + products_layout::OVERLAY_MASK);
    // Device 4 starts at 6144 * 4, its settings 3216 further on, at 112 bytes each; category 0
    // would be at 27792. Putting the old 112 bytes back must make the two copies equal, which
    // proves that nothing else moved.
    const std::size_t at = 6144 * 4 + 3216 + 112 * static_cast<std::size_t>(c);
    std::memcpy(after.data() + at, before.data() + at, 112);
    EXPECT_TRUE(after == before);

    sent_packet s = ask("POM GETSCALE", bytes_of(r));
    ASSERT_EQ(s.payload.size(), 1232u);
    pom_scale_record got;
    std::memcpy(&got, s.payload.data(), sizeof got);
    EXPECT_EQ(got.device, 4u);
    EXPECT_EQ(got.data_type, static_cast<std::uint32_t>(shared));
    EXPECT_EQ(got.istep, 50u);
    EXPECT_EQ(got.run_time[1], 77u);
    EXPECT_EQ(std::string(got.texts[2], 10), "THIRD TEXT");
    EXPECT_EQ(std::string(got.entries[5].text, 5), "FIFTH");
    EXPECT_EQ(got.entries[5].word52, 0x12345u);
    EXPECT_EQ(got.entries[5].byte56, 7u);
    EXPECT_EQ(got.entries[5].byte57, 8u);
    if (plain >= 0) {
        // Without flag 1 there is no shared scale to read, so the entries must come back as zero
        // and not as those of another category.
        r.data_type = static_cast<std::uint32_t>(plain);
        s = ask("POM GETSCALE", bytes_of(r));
        std::memcpy(&got, s.payload.data(), sizeof got);
        EXPECT_EQ(got.entries[5].word52, 0u) << "no shared scale";
    }
    // 256 and 0xFFFFFFFF lie beyond the values scanned above, so the range must be checked on the
    // full word before any flag lookup.
    for (std::uint32_t bad : {static_cast<std::uint32_t>(none), 255u, 256u, 0xFFFFFFFFu}) {
        r.data_type = bad;
        s = ask("POM GETSCALE", bytes_of(r));
        EXPECT_EQ(s.text, "R DATA_TYPE 9.00.0") << bad;
        EXPECT_TRUE(s.payload.empty());
        EXPECT_EQ(ask("POM SETSCALE", bytes_of(r)).text, "R DATA_TYPE 9.00.0") << bad;
    }
    // A valid type is put back first, so that the device is the one thing left to refuse.
    r.data_type = static_cast<std::uint32_t>(shared);
    r.device = 200;
    EXPECT_EQ(ask("POM GETSCALE", bytes_of(r)).text, "R DEVICE 9.00.0");
    EXPECT_EQ(ask("POM SETSCALE", bytes_of(r)).text, "R DEVICE 9.00.0");
    EXPECT_EQ(ask("POM SETSCALE", std::vector<unsigned char>(1228)).text, "R SIZE 9.00.0");
}

TEST_F(PomOptions, ProductSpecificAndForecastSettings) {
    struct {
        std::uint32_t type;
        std::size_t offset, size;
    } areas[] = {{PROD_CAPPI, 3168, 24}, {PROD_WIND, 3168, 24}, {PROD_FCAST, 3168, 24}, {PROD_NDOP, 3168, 24},
                 {PROD_TRACK, 3148, 20}, {PROD_WARN, 3148, 20}, {PROD_TDWR, 3148, 20}, {PROD_VVP, 3060, 88},
                 {PROD_VAD, 3040, 20},   {PROD_THICK, 3192, 12}, {PROD_SWS, 3204, 12}};
    // The areas lie end to end in a 6144-byte device block, from 3040 up to 3216, where the colour
    // settings begin. Several types share one area, so each is written and read back before the
    // next overwrites it.
    for (const auto& a : areas) {
        std::vector<unsigned char> p(a.size, 0);
        const std::uint32_t head[2] = {a.type, 5};
        std::memcpy(p.data(), head, 8);
        // The filling depends on the type, so bytes left by an earlier type in the same area
        // cannot pass for this one's. The first 8 bytes are the type and device, which are stored
        // along with the rest.
        for (std::size_t i = 8; i < a.size; ++i) p[i] = static_cast<unsigned char>(a.type + i);
        EXPECT_EQ(ask("POM SETPSO", p).text, "R 9.00.0") << a.type;
        EXPECT_EQ(std::memcmp(products_base() + 6144 * 5 + a.offset, p.data(), a.size), 0) << a.type;
        std::vector<unsigned char> q(8);
        const std::uint32_t get[2] = {a.type, 5};
        std::memcpy(q.data(), get, 8);
        const sent_packet s = ask("POM GETPSO", q);
        EXPECT_EQ(s.payload, p) << a.type;
        std::vector<unsigned char> short_p(p.begin(), p.end() - 1);
        EXPECT_EQ(ask("POM SETPSO", short_p).text, "R SIZE 9.00.0") << a.type;
    }
    std::vector<unsigned char> q(8);
    const std::uint32_t ppi[2] = {PROD_PPI, 5};
    std::memcpy(q.data(), ppi, 8);
    sent_packet s = ask("POM GETPSO", q);
    EXPECT_EQ(s.text, "R PTYPE 9.00.0");
    EXPECT_TRUE(s.payload.empty());
    const std::uint32_t web[2] = {PROD_CAPPI, 0xFFFFFFFF};
    std::memcpy(q.data(), web, 8);
    s = ask("POM GETPSO", q);
    ASSERT_EQ(s.payload.size(), 24u);
    const std::uint32_t bad[2] = {PROD_CAPPI, 200};
    std::memcpy(q.data(), bad, 8);
    EXPECT_EQ(ask("POM GETPSO", q).text, "R DEVICE 9.00.0");
    EXPECT_EQ(ask("POM GETPSO", std::vector<unsigned char>(4)).text, "R SIZE 9.00.0");
    // Eight bytes are also too few for this type's 24, so the answer shows that the device is
    // checked before the size.
    EXPECT_EQ(ask("POM SETPSO", q).text, "R DEVICE 9.00.0");

    ForecastOptions f{};
    // The first reserved byte carries the device number, here 3; GETFCAST takes it as the first
    // byte of a 4-byte request and returns it within the record.
    f.reserved0[0] = 3;
    std::memcpy(f.sPName, "FC_NAME", 7);
    f.iTime = 3600;
    f.iSpeed = 15;
    f.iDirection = 270;
    f.iFlags = 1;
    EXPECT_EQ(ask("POM SETFCAST", bytes_of(f)).text, "R 9.00.0");
    EXPECT_EQ(image()->device[3].Common.Forecast.iDirection, 270u);
    std::vector<unsigned char> d(4);
    d[0] = 3;
    s = ask("POM GETFCAST", d);
    EXPECT_EQ(s.payload, bytes_of(f));
    d[0] = 200;
    s = ask("POM GETFCAST", d);
    EXPECT_EQ(s.text, "R DEVICE 9.00.0");
    EXPECT_TRUE(s.payload.empty());
    f.reserved0[0] = 200;
    EXPECT_EQ(ask("POM SETFCAST", bytes_of(f)).text, "R DEVICE 9.00.0");
    EXPECT_EQ(ask("POM SETFCAST", std::vector<unsigned char>(32)).text, "R SIZE 9.00.0");
    EXPECT_EQ(ask("POM GETFCAST", std::vector<unsigned char>(8)).text, "R SIZE 9.00.0");
}

TEST_F(PomOptions, OptionsFiles) {
    // SAVE writes the set under the name upper-cased.
    image()->device[2].ptype[0].ilayer_mask_index = 42;
    EXPECT_EQ(ask("POM SAVE Night_Shift").text, "R 9.00.0");
    EXPECT_TRUE(std::filesystem::exists(menu_dir + "NIGHT_SHIFT.pom_options"));
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_INVENTORY), CHANGE_PRODUCT_INVENTORY);
    EXPECT_EQ(ask("POM SAVE SPARE").text, "R 9.00.0");
    sent_packet s = ask("POM LIST");
    const std::string list(reinterpret_cast<const char*>(s.payload.data()));
    EXPECT_EQ(list, " NIGHT_SHIFT SPARE");

    // The loaded set is never deleted.
    EXPECT_EQ(ask("POM DELETE SPARE").text, "R CURRENT 9.00.0");
    EXPECT_EQ(ask("POM LOAD night_shift").text, "R 9.00.0");
    EXPECT_EQ(poll_change_counters(0x88), 0x88u);
    EXPECT_EQ(image()->device[2].ptype[0].ilayer_mask_index, 42);
    EXPECT_EQ(ask("POM DELETE NIGHT_SHIFT").text, "R CURRENT 9.00.0");
    EXPECT_TRUE(std::filesystem::exists(menu_dir + "NIGHT_SHIFT.pom_options"));

    // A set that cannot be read changes nothing, name included: missing, or
    // a file that breaks off after a good line.
    image()->device[2].ptype[0].ilayer_mask_index = 43;
    write_menu_file("BROKEN.pom_options",
                    "array.device[2].ptype[0].ilayer_mask_index = 7\narray.device[2].ptype[0].irangering = many\n");
    const std::vector<unsigned char> before(products_base(), products_base() + sizeof(pom_options_image));
    for (const char* text : {"POM LOAD NOSUCH", "POM LOAD broken"}) {
        EXPECT_EQ(ask(text).text, "R ERROR 9.00.0") << text;
        EXPECT_EQ(poll_change_counters(0x88), 0x88u) << text;
        EXPECT_EQ(std::memcmp(products_base(), before.data(), before.size()), 0) << text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(products_base() + products_layout::OPTIONS_NAME), 12),
                  "NIGHT_SHIFT ")
            << text;
    }

    // DELETE: both files; a missing ".pom_headers" answers ERROR after the options file went.
    ASSERT_TRUE(std::filesystem::exists(menu_dir + "SPARE.pom_headers")) << "SAVE writes the headers too";
    EXPECT_EQ(ask("POM DELETE spare").text, "R 9.00.0");
    EXPECT_FALSE(std::filesystem::exists(menu_dir + "SPARE.pom_options"));
    write_menu_file("LONE.pom_options", "");
    EXPECT_EQ(ask("POM DELETE LONE").text, "R ERROR 9.00.0");
    EXPECT_FALSE(std::filesystem::exists(menu_dir + "LONE.pom_options"));

    struct {
        std::string text;
        std::string answer;
    } guards[] = {{"POM DELETE", "R SYNTAX 9.00.0"},        {"POM DELETE DEFAULT", "R DEFAULT 9.00.0"},
                  {"POM DELETE ../SPARE", "R SYNTAX 9.00.0"}, {"POM LOAD", "R SYNTAX 9.00.0"},
                  {"POM LOAD a/b", "R SYNTAX 9.00.0"},       {"POM SAVE", "R SYNTAX 9.00.0"},
                  {"POM SAVE x/y", "R SYNTAX 9.00.0"}};
    for (const auto& g : guards) EXPECT_EQ(ask(g.text).text, g.answer) << g.text;
    EXPECT_FALSE(std::filesystem::exists(menu_dir + "X")) << "nothing written outside";

    // LOADOPT and SAVEOPT ranges, over the loaded set.
    EXPECT_EQ(ask("POM SAVE OPTS").text, "R 9.00.0");
    pom_options_record r{};
    r.device = 0xFFFFFFFF;
    EXPECT_EQ(ask("POM LOADOPT", bytes_of(r)).text, "R DEVICE 9.00.0");
    EXPECT_EQ(ask("POM SAVEOPT", bytes_of(r)).text, "R 9.00.0") << "the web-display block";
    r.device = 2;
    image()->device[2].ptype[0].ilayer_mask_index = 44;
    EXPECT_EQ(ask("POM SAVEOPT", bytes_of(r)).text, "R 9.00.0");
    image()->device[2].ptype[0].ilayer_mask_index = 1;
    poll_change_counters(CHANGE_PRODUCT_INVENTORY);
    EXPECT_EQ(ask("POM LOADOPT", bytes_of(r)).text, "R 9.00.0");
    EXPECT_EQ(image()->device[2].ptype[0].ilayer_mask_index, 44);
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_INVENTORY), CHANGE_PRODUCT_INVENTORY);
    r.device = 200;
    EXPECT_EQ(ask("POM LOADOPT", bytes_of(r)).text, "R DEVICE 9.00.0");
    EXPECT_EQ(ask("POM SAVEOPT", bytes_of(r)).text, "R DEVICE 9.00.0");
    EXPECT_EQ(ask("POM SAVEOPT", std::vector<unsigned char>(8)).text, "R SIZE 9.00.0");
}

TEST_F(PomOptions, SaveRefusesANameTheLoadedNameFieldCannotHold) {
    // The loaded name is held in 12 characters; LOADOPT and SAVEOPT find the
    // set by it. Longer names are refused before any file is written.
    const std::string loaded(reinterpret_cast<char*>(products_base() + products_layout::OPTIONS_NAME), 12);
    for (const char* name : {"thirteen_char", "fourteen_chars", "fifteen_letters", "night_shift_options"}) {
        EXPECT_EQ(ask(std::string("POM SAVE ") + name).text, "R ERROR 9.00.0") << name;
        EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_INVENTORY), CHANGE_PRODUCT_INVENTORY) << name;
    }
    for (const char* file : {"THIRTEEN_CHAR.pom_options", "THIRTEEN_CHAR.pom_headers", "NIGHT_SHIFT_OPT.pom_options",
                             "DEFAULT.OVRMASK", "Default.HomePoint", "Default.Strings"})
        EXPECT_FALSE(std::filesystem::exists(menu_dir + file)) << file << ": nothing written";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(products_base() + products_layout::OPTIONS_NAME), 12), loaded);

    // Twelve characters fit: the set is whole for the other sub-commands.
    EXPECT_EQ(ask("POM SAVE twelve_chars").text, "R 9.00.0");
    EXPECT_TRUE(std::filesystem::exists(menu_dir + "TWELVE_CHARS.pom_options"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(products_base() + products_layout::OPTIONS_NAME), 12),
              "TWELVE_CHARS");
    pom_options_record r{};
    r.device = 3;
    image()->device[3].ptype[4].ilayer_mask_index = 61;
    EXPECT_EQ(ask("POM SAVEOPT", bytes_of(r)).text, "R 9.00.0");
    image()->device[3].ptype[4].ilayer_mask_index = 1;
    EXPECT_EQ(ask("POM LOADOPT", bytes_of(r)).text, "R 9.00.0");
    EXPECT_EQ(image()->device[3].ptype[4].ilayer_mask_index, 61);
}

TEST_F(PomOptions, AnOptionsListBeyondTheReplyBufferIsCut) {
    const std::string stem(40, 'N');
    // Starting at 10000 keeps five digits throughout, so each name has 45 characters and takes 46
    // with its blank. 2700 of them need 124200 bytes, and the test relies on that exceeding the
    // reply buffer.
    for (int i = 0; i < 2700; ++i) write_menu_file(stem + std::to_string(10000 + i) + ".pom_options", "");
    const sent_packet s = ask("POM LIST");
    EXPECT_EQ(s.text, "R SIZE 9.00.0");
    ASSERT_LE(s.payload.size(), REPLY_BUFFER_SIZE);
    const std::string t(reinterpret_cast<const char*>(s.payload.data()));
    // A name cut in the middle would leave a remainder.
    EXPECT_EQ(t.size() % 46, 0u) << "whole names only";
}

}  // namespace
