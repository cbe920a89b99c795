// "SITE" answers over the shared set: layouts to the byte, the site-count
// rule, user classes, the setups with and without a signal-processor state,
// inventories present and missing, and the used sites.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/dsp_setup.h"
#include "config/setup_fields.h"
#include "config/site_setup.h"
#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_lib.h"
#include "devices/dsp/dsp_lib.h"
#include "devices/dsp/dsp_state.h"
#include "maps/catchments.h"
#include "maps/overlays.h"
#include "server/server.h"
#include "services/sem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/share_map.h"
#include "structures/index_lists.h"
#include "structures/product_types.h"
#include "tests/support/handler_fixture.h"

namespace {

// Reads a value at a byte offset of an answer. An offset past the end is reported as a failure and
// gives a zero value, so one short payload does not make the remaining checks read outside it.
template <class T>
T at(const std::vector<unsigned char>& p, std::size_t offset) {
    T v{};
    EXPECT_LE(offset + sizeof v, p.size());
    if (offset + sizeof v <= p.size()) std::memcpy(&v, p.data() + offset, sizeof v);
    return v;
}

// Stops at the first zero byte or after size bytes, so a field filled to its last character
// without a terminator is returned whole. The offset is not checked; tests assert the payload size
// first.
std::string text_at(const std::vector<unsigned char>& p, std::size_t offset, std::size_t size) {
    const char* t = reinterpret_cast<const char*>(p.data() + offset);
    return std::string(t, strnlen(t, size));
}

// Covers from up to but not including to, which lets neighbouring fields share a boundary number.
// The end must not exceed the payload size.
bool zero_from(const std::vector<unsigned char>& p, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (p[i] != 0) return false;
    return true;
}

// 0 means radar operation; the tests start in analysis mode and call this where the antenna or the
// processor state is wanted.
void set_mode(std::uint16_t mode) {
    setup_layout::write_field<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD, mode);
}

class Site : public HandlerTest {
protected:
    nalo_setup& setup() { return *reinterpret_cast<nalo_setup*>(share_setup()); }
    // Empties the site records, so that the names a test writes afterwards are the whole input of
    // the site-count rule.
    void clear_sites() {
        for (auto& s : setup().Site.sites) std::memset(&s, 0, sizeof s);
    }
    // One SITE packet; the one answer it must give.
    sent_packet ask(const std::string& text, const std::string& reply = "R") {
        // Returns a copy, so an answer stays valid after the next request. If nothing was sent an
        // empty packet comes back with the failure recorded, and the size checks of the callers
        // then fail instead of reading a missing entry.
        clear_sent();
        route(text, reply);
        EXPECT_EQ(sent().size(), 1u) << text;
        EXPECT_FALSE(lock_taken(PROD_INV_SEM));
        EXPECT_FALSE(lock_taken(ARCHIVE_SEM));
        return sent().empty() ? sent_packet{} : sent()[0];
    }
    // Here the blank before the version word is added by the function, so a status word is simply
    // part of the head: "HEAD ERROR".
    std::string answer_text(const std::string& head) { return head + " " + server_version_word(); }
};

TEST_F(Site, InfoLayout) {
    nalo_setup& s = setup();
    clear_sites();
    // Site 2 is left without a name on purpose. The count runs to the highest named site, index 4,
    // so five sites are sent and the gap is filled with a name made from its number.
    const char* names[] = {"HOME", "NORTH", "", "EAST", "WEST"};
    for (int i = 0; i < 5; ++i) std::snprintf(s.Site.sites[i].site_name16, 20, "%s", names[i]);
    // The code is three characters in the setup and is copied without a terminator; in the answer
    // it has a four-byte field. Sites 0 and 4 get one, the others fall back to their number.
    std::memcpy(s.Site.sites[0].site_name3, "HOM", 3);
    s.Site.sites[2].site_name16[0] = '\0';
    std::memcpy(s.Site.sites[4].site_name3, "WST", 3);
    s.device.idevcount = 3;
    s.device.def[0].idev_type = DEVICE_PRINTER;
    std::memcpy(s.device.def[0].salias, "ALIAS_OF_16_CHAR", 16);  // no terminator: 15 are sent
    s.device.def[2].idev_type = DEVICE_ARCHIVE;
    std::snprintf(s.device.def[2].salias, 16, "TAPE");
    std::memcpy(s.protect.protected_regions[3].sname, "AIRPORT     ", 12);
    std::memcpy(s.protect.protected_regions[4].sname, "TWELVE_CHARS", 12);
    s.misc.iIngestActPsv = 1;
    // Both values are sent times 1000 and rounded by adding a half: 200.0004 gives 200000.4 and
    // stays at 200000, while 1.5995 reaches 1599.5 and becomes 1600.
    s.misc.fzr_const = 200.0004;
    s.misc.fzr_exp = 1.5995;
    s.misc.lprod_alt_pol = 1;
    s.misc.iWindowAlertStyle = 2;
    s.misc.lWindowAlertOnFault = 1;
    s.misc.lWindowAlertOnStale = 0;
    s.misc.bEnableWebDisplayOptions = 1;
    s.misc.lAllowRapidScan = 1;
    s.misc.iWindowStaleTime = 600;
    s.misc.lRecordGmt = 1;
    // The first text is padded with blanks, which the answer drops. The second fills its 16 bytes
    // and is sent as it stands, so it is compared by length and not as a terminated string.
    std::memcpy(share_mode_area() + 368, "ANALYSIS MODE   ", 16);
    std::memcpy(share_mode_area() + 392, "SIXTEEN_CHARS_XY", 16);

    sent_packet p = ask("SITE INFO nobody");
    EXPECT_EQ(p.text, answer_text("R"));
    ASSERT_EQ(p.payload.size(), 8680u);
    const auto& b = p.payload;
    EXPECT_TRUE(zero_from(b, 0, 24));
    EXPECT_EQ(at<std::int32_t>(b, 24), 1);
    EXPECT_EQ(at<std::uint32_t>(b, 28), 2u);
    EXPECT_EQ(at<std::int32_t>(b, 32), 0);
    EXPECT_EQ(text_at(b, 36, 20), "ANALYSIS MODE");
    EXPECT_EQ(at<std::int32_t>(b, 60), 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(at<std::int32_t>(b, 64 + 4 * i), static_cast<std::int32_t>(prod_type_from_order(i))) << i;

    EXPECT_EQ(at<std::int32_t>(b, 224), 5);
    // An empty entry skips the comparison in the loop: sites 1 and 3 have a name but no code. The
    // number used in its place is checked for site 1 below the loop.
    const char* codes[] = {"HOM", "", "002", "", "WST"};
    const char* expect_names[] = {"HOME", "NORTH", "SITE002", "EAST", "WEST"};
    for (int i = 0; i < 5; ++i) {
        if (*codes[i]) {
            EXPECT_EQ(text_at(b, 228 + 4 * i, 4), codes[i]) << i;
        }
        EXPECT_EQ(text_at(b, 740 + 20 * i, 20), expect_names[i]) << i;
    }
    EXPECT_EQ(text_at(b, 228 + 4, 4), "001");  // an empty code is the number
    // The room behind the five used sites must be zero. The codes take 128 * 4 bytes from 228 to
    // 740 and the names 128 * 20 bytes from 740 to 3300.
    EXPECT_TRUE(zero_from(b, 228 + 4 * 5, 740));
    EXPECT_TRUE(zero_from(b, 740 + 20 * 5, 3300));

    EXPECT_EQ(at<std::int32_t>(b, 3300), 3);
    // A device record is 24 bytes: type, number and a 16-byte alias. Device 2 therefore starts 48
    // bytes after device 0.
    EXPECT_EQ(at<std::uint32_t>(b, 3304), DEVICE_PRINTER);
    EXPECT_EQ(at<std::uint32_t>(b, 3308), 0u);
    EXPECT_EQ(text_at(b, 3312, 16), "ALIAS_OF_16_CHA");
    EXPECT_EQ(at<std::uint32_t>(b, 3304 + 48), DEVICE_ARCHIVE);
    EXPECT_EQ(at<std::uint32_t>(b, 3304 + 48 + 4), 2u);
    EXPECT_EQ(text_at(b, 3304 + 48 + 8, 16), "TAPE");
    EXPECT_EQ(at<std::uint32_t>(b, 3304 + 24 * 199 + 4), 199u);  // every record carries its number

    // The time is taken after the answer and just the year is compared, since the finer parts
    // could differ between the two moments.
    ymds_time now{};
    current_ymds(&now, 1);
    EXPECT_EQ(at<std::int32_t>(b, 8104), now.iyear);
    // Region names arrive in 16-byte fields, which leaves room to end the 12-character name with a
    // zero.
    EXPECT_EQ(text_at(b, 8124 + 16 * 3, 16), "AIRPORT");
    EXPECT_EQ(text_at(b, 8124 + 16 * 4, 16), "TWELVE_CHARS");
    EXPECT_EQ(at<std::uint32_t>(b, 8636), 0x2u | 0x20u | 0x80u | 0x100u);  // no INU outside radar operation
    EXPECT_EQ(at<std::int32_t>(b, 8640), 200000);
    EXPECT_EQ(at<std::int32_t>(b, 8644), 1600);  // 1599.5 + 0.5
    EXPECT_TRUE(zero_from(b, 8648, 8656));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 8656), 16), "SIXTEEN_CHARS_XY");
    EXPECT_EQ(at<std::int32_t>(b, 8672), 2);
    EXPECT_EQ(at<std::int32_t>(b, 8676), 600);
}

TEST_F(Site, InfoSiteCountWithoutNamedSites) {
    clear_sites();
    std::vector<unsigned char> b = ask("SITE INFO").payload;
    ASSERT_EQ(b.size(), 8680u);
    // With no named site the count is 2, not 0, and both sites carry names and codes made from
    // their numbers. The zero checks then start after two entries: 228 + 8 = 236 and 740 + 40 =
    // 780.
    EXPECT_EQ(at<std::int32_t>(b, 224), 2);
    EXPECT_EQ(text_at(b, 228, 4), "000");
    EXPECT_EQ(text_at(b, 232, 4), "001");
    EXPECT_EQ(text_at(b, 740, 20), "SITE000");
    EXPECT_EQ(text_at(b, 760, 20), "SITE001");
    EXPECT_TRUE(zero_from(b, 236, 740));
    EXPECT_TRUE(zero_from(b, 780, 3300));

    // The highest named site decides, whatever lies below it.
    std::snprintf(setup().Site.sites[127].site_name16, 20, "LAST");
    // Naming just the last record, index 127, raises the count to 128, and the unnamed ones below
    // are filled in from their number, padded to three digits as in "099".
    b = ask("SITE INFO").payload;
    EXPECT_EQ(at<std::int32_t>(b, 224), 128);
    EXPECT_EQ(text_at(b, 740 + 20 * 127, 20), "LAST");
    EXPECT_EQ(text_at(b, 740 + 20 * 126, 20), "SITE126");
    EXPECT_EQ(text_at(b, 228 + 4 * 99, 4), "099");
}

TEST_F(Site, InfoUserClass) {
    setenv("NALO_OPERATORS", "alice both", 1);
    setenv("NALO_OBSERVERS", "bob  both", 1);
    struct Case {
        const char* packet;
        int user_class;
    };
    // A user in both lists gets the operator class 1, names are matched without regard to case,
    // and an unlisted or missing name gives 0. The two blanks in the observer list must not hide
    // the name after them.
    const Case cases[] = {{"SITE INFO alice", 1}, {"SITE INFO both", 1}, {"SITE INFO bob", 2},
                          {"SITE INFO BOB", 2},   {"SITE INFO carol", 0}, {"SITE INFO", 0}};
    for (const auto& c : cases) EXPECT_EQ(at<std::int32_t>(ask(c.packet).payload, 32), c.user_class) << c.packet;
    // The environment belongs to the whole test process, so the lists are removed before another
    // test runs.
    unsetenv("NALO_OPERATORS");
    unsetenv("NALO_OBSERVERS");
}

TEST_F(Site, AntennaAndProcessorWithoutTheirState) {
    // Analysis mode: no antenna segment, no processor state.
    for (const char* cmd : {"SITE ANTSETUP", "SITE DSPSETUP", "SITE DSPDRV"}) {
        // A reply head other than the default shows that the status word is appended to the text
        // the client asked for.
        sent_packet p = ask(cmd, "HEAD");
        EXPECT_EQ(p.text, answer_text("HEAD ERROR")) << cmd;
        EXPECT_TRUE(p.payload.empty()) << cmd;
    }
    // Radar operation, but the antenna library never attached: still no setup.
    set_mode(0);
    sent_packet p = ask("SITE ANTSETUP", "HEAD");
    EXPECT_EQ(p.text, answer_text("HEAD ERROR"));
    EXPECT_TRUE(p.payload.empty());
    // An empty reply text gets nothing, not even the status word.
    clear_sent();
    route("SITE DSPSETUP", "");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Site, AntennaSetupAndInuInRadarOperation) {
    auto segment = std::make_unique<AntCluster>();
    // Zeroes the whole segment, so the fields set below are the only ones that can give a value
    // other than zero.
    std::memset(segment.get(), 0, sizeof *segment);
    ant_manual_setup& a = segment->setup;
    a.bElevationFull = 1;
    // The two limits test the widening from both sides: -182 must keep its sign, while 0xC000 must
    // arrive as 49152 and not as the negative number those 16 bits would be when signed.
    a.ielmin = -182;
    a.ielmax = 0xC000;
    a.fazvelmax = 24.5f;
    a.felvelmax = 12.25f;
    a.bMovingPlatform = 1;
    ant_detail::use_segment(segment.get(), ANT_CLI);

    // Analysis mode: the segment is not asked, whatever is there.
    EXPECT_EQ(ask("SITE ANTSETUP").text, answer_text("R ERROR"));
    EXPECT_EQ(at<std::uint32_t>(ask("SITE INFO").payload, 8636) & 1u, 0u);

    set_mode(0);
    sent_packet p = ask("SITE ANTSETUP");
    ASSERT_EQ(p.payload.size(), 20u);
    EXPECT_EQ(at<std::uint32_t>(p.payload, 0), 1u);
    EXPECT_EQ(at<std::int32_t>(p.payload, 4), -182);  // signed widening
    EXPECT_EQ(at<std::uint32_t>(p.payload, 8), 0xC000u);
    EXPECT_EQ(at<float>(p.payload, 12), 24.5f);
    EXPECT_EQ(at<float>(p.payload, 16), 12.25f);
    // Bit 0 of the flag word follows bMovingPlatform. The field is read from the segment on each
    // request, so clearing it here shows in the next answer without attaching again.
    EXPECT_EQ(at<std::uint32_t>(ask("SITE INFO").payload, 8636) & 1u, 1u);
    a.bMovingPlatform = 0;
    EXPECT_EQ(at<std::uint32_t>(ask("SITE INFO").payload, 8636) & 1u, 0u);
    // The library has to let go of the segment before the unique_ptr frees it at the end of the
    // test.
    ant_detail::use_segment(nullptr, ANT_CLI);
}

TEST_F(Site, ProcessorSetupAndState) {
    DspState state{};
    state.type = 8;
    state.interface = 4;
    state.flags = 0x3;
    state.pulse_widths[3] = 0xABCDEF;
    g_dsp_state = &state;
    dsp_manual_setup* d = DspGetSetup();
    d->iwavelength = 5330;
    d->iwidcnt = -2;
    for (int i = 0; i < 4; ++i) {
        // Widths are negative and the bit words lie above 0x7FFF, so a field widened with the
        // wrong signedness changes its value: -10 would not survive as unsigned, nor 0xFFF0 as
        // signed.
        d->ipwidths[i] = static_cast<std::int16_t>(-10 * (i + 1));
        d->ipwbits[i] = static_cast<std::uint16_t>(0xFFF0 + i);
        d->iminprf[i] = 250 + i;
        d->imaxprf[i] = 2000 + i;
        d->itpower[i] = 700 + i;
        // Modes 1 and 3 get trigger periods. The answer packs this into one word with a bit per
        // mode: (1 << 1) | (1 << 3) = 0xA.
        d->customTrig[i].iNumPeriods = (i == 1 || i == 3) ? 5 : 0;
        std::snprintf(d->sUserPModeNames[i], 16, "MODE%d", i);
    }
    d->idspprf = 1000;
    d->inoiseprf = 300;
    d->lPolarAvailable = 1;
    d->lXmtVerticalOnly = 0;
    d->lXmtAlternating = 1;
    d->lXmtSimultaneous = 1;
    d->linvert_velocities = 1;
    d->ldigital_gain = 1;

    sent_packet p = ask("SITE DSPSETUP");
    ASSERT_EQ(p.payload.size(), 188u);
    const auto& b = p.payload;
    // Indexes the answer in four-byte words. The four 16-byte mode names interrupt the numbering:
    // they start at byte 96, which is word 24, and end at byte 160, so the numbers resume at word
    // 40.
    auto word = [&](int w) { return at<std::int32_t>(b, 4 * w); };
    EXPECT_EQ(word(0), 5330);
    EXPECT_EQ(word(1), -2);
    EXPECT_EQ(word(2), -10);
    EXPECT_EQ(word(5), -40);
    EXPECT_EQ(word(6), 0xFFF0);  // unsigned widening
    EXPECT_EQ(word(9), 0xFFF3);
    EXPECT_EQ(word(10), 1000);
    EXPECT_EQ(word(11), 250);
    EXPECT_EQ(word(14), 253);
    EXPECT_EQ(word(15), 2000);
    EXPECT_EQ(word(18), 2003);
    EXPECT_EQ(word(19), 300);
    EXPECT_EQ(word(20), 1);
    EXPECT_EQ(word(21), 0);
    EXPECT_EQ(word(22), 1);
    EXPECT_EQ(word(23), 1);
    EXPECT_EQ(text_at(b, 96, 16), "MODE0");
    EXPECT_EQ(text_at(b, 96 + 48, 16), "MODE3");
    EXPECT_EQ(word(40), 0xA);
    EXPECT_EQ(word(41), 1);
    EXPECT_EQ(word(42), 700);
    EXPECT_EQ(word(45), 703);
    EXPECT_EQ(word(46), 1);

    // The state itself only in radar operation.
    EXPECT_EQ(ask("SITE DSPDRV").text, answer_text("R ERROR"));
    set_mode(0);
    p = ask("SITE DSPDRV");
    ASSERT_EQ(p.payload.size(), 92u);
    // The state is sent as a plain image of its first 92 bytes, without any conversion.
    EXPECT_EQ(0, std::memcmp(p.payload.data(), &state, 92));
    EXPECT_EQ(p.text, answer_text("R"));
}

TEST_F(Site, ScalesAndFonts) {
    unsigned char* area = share_scales();
    // Address of entry e of scale s in the shared area. An entry is 60 bytes and a scale holds 32
    // of them, hence the step of 32 * 60 = 1920.
    auto entry = [&](int s, int e) { return area + 1772 + 1920 * s + 60 * e; };
    std::memcpy(entry(0, 0), "LABEL_OF_TWENTY_CHRS", 20);
    std::snprintf(reinterpret_cast<char*>(entry(21, 31)), 20, "LAST");
    // Two single bytes that are sent as full words. 0xFE has its top bit set, so a signed widening
    // would show as a number other than 0xFE.
    entry(21, 31)[56] = 0xFE;
    entry(21, 31)[57] = 7;
    const std::uint32_t w = 0x12345678;
    std::memcpy(entry(21, 31) + 52, &w, 4);
    std::memcpy(entry(3, 5) + 52, &w, 4);

    std::vector<unsigned char> b = ask("SITE SCALES").payload;
    ASSERT_EQ(b.size(), 22528u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 20), "LABEL_OF_TWENTY_CHRS");
    // Entries shrink to 32 bytes in the answer, making 1024 per scale and 22 * 1024 = 22528 in
    // total. Scale 21, entry 31 is the last one, so this checks the far end of the layout.
    const std::size_t last = 1024 * 21 + 32 * 31;
    EXPECT_EQ(text_at(b, last, 20), "LAST");
    EXPECT_EQ(at<std::uint32_t>(b, last + 20), 0xFEu);
    EXPECT_EQ(at<std::uint32_t>(b, last + 24), 7u);
    EXPECT_EQ(at<std::uint32_t>(b, last + 28), w);
    EXPECT_EQ(at<std::uint32_t>(b, 1024 * 3 + 32 * 5 + 28), w);

    // Multiplying by 7 gives a byte pattern that repeats only after 256 bytes, so a table sent
    // with a small shift would not compare equal.
    for (std::size_t i = 0; i < sizeof g_font_table; ++i) g_font_table[i] = static_cast<unsigned char>(i * 7);
    b = ask("SITE FONTLIST").payload;
    ASSERT_EQ(b.size(), 524u);
    EXPECT_EQ(0, std::memcmp(b.data(), g_font_table, 524));
}

TEST_F(Site, NopAndUnknownAreNotAnswered) {
    // Subcommands are compared with case: "SITE info" is as unknown as "SITE BOGUS".
    for (const char* text : {"SITE NOP", "SITE", "SITE info", "SITE BOGUS"}) {
        clear_sent();
        route(text);
        EXPECT_TRUE(sent().empty()) << text;
    }
}

TEST_F(Site, UsedSiteList) {
    auto& s = setup();
    clear_sites();
    std::memcpy(s.Site.sites[3].site_name3, "ABC", 3);
    // Products of sites 3, 7 (no code) and 200 (beyond the table); a RAW of
    // site 9 and a STATUS of site 10 do not count.
    struct product {
        std::uint32_t type;
        std::uint32_t site;
    };
    // Site 7 comes before site 3 and site 3 appears twice, which tests that the list is ordered by
    // site number and names a site once.
    const product products[] = {{PROD_PPI, 7}, {PROD_CAPPI, 3}, {PROD_RAW, 9}, {PROD_STAT, 10},
                                {PROD_PPI, 200}, {PROD_PPI, 3}};
    unsigned char* records = product_records_base();
    auto* head = reinterpret_cast<order_head*>(products_base() + products_layout::POSITIONS_HEAD);
    auto* positions = reinterpret_cast<std::uint32_t*>(products_base() + products_layout::POSITIONS);
    int n = 0;
    for (const auto& p : products) {
        // Records lie at a fixed step of RECORD_SIZE from the base. The position list holds record
        // indexes, here simply n for entry n, and its used count is set once the entries are
        // filled.
        auto* r = reinterpret_cast<product_file_record*>(records + products_layout::RECORD_SIZE * n);
        std::memset(r, 0, sizeof *r);
        r->iptype = p.type;
        r->isite_num = p.site;
        positions[n] = static_cast<std::uint32_t>(n);
        ++n;
    }
    head->used = n;
    sent_packet p = ask("SITE USEDSITELIST");
    std::string codes = text_at(p.payload, 0, p.payload.size());
    // Codes follow each other without a separator: "ABC" for site 3, and "S07" made from the
    // number for site 7, which has no code. The six characters and a terminator make 7 bytes,
    // padded to 8.
    EXPECT_EQ(codes, "ABCS07");
    EXPECT_EQ(p.payload.size(), 8u);
    EXPECT_FALSE(lock_taken(PROD_INV_SEM));
}

// Inventories in NALO_TEMP: the server keeps what it read once, so each
// state of the files is asked in a process of its own.
class SiteInventories : public Site {
protected:
    void SetUp() override {
        Site::SetUp();
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/nalo_temp_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // The slash at the end is needed because file names are appended directly to this path.
        temp_ = std::string(tmpl) + "/";
        setenv("NALO_TEMP", temp_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("NALO_TEMP");
        std::error_code ec;
        // The error_code form reports a failed removal without throwing out of TearDown.
        std::filesystem::remove_all(temp_, ec);
        Site::TearDown();
    }
    // Writes both inventories as raw images of their structures, zeroed first, so each file has
    // the size and layout of the structure in memory. Tests call it before the fork, so the child
    // finds the files on its first read.
    void write_inventories() {
        auto inv = std::make_unique<OverlayInventory>();
        std::memset(inv.get(), 0, sizeof *inv);
        inv->count = 2;
        std::memcpy(inv->records[0].name, "COAST       ", 12);
        std::memcpy(inv->records[1].name, "RIVERS_LONG1", 12);
        // Layer 2 stays empty between used ones. The layer count in the answer is the index of the
        // first free slot, so it is 2 even though layer 3 has a name.
        std::snprintf(inv->tables.layers[0].name, 20, "ROADS");
        std::snprintf(inv->tables.layers[1].name, 20, "TOWNS");
        std::snprintf(inv->tables.layers[3].name, 20, "AFTER_A_GAP");
        std::snprintf(inv->tables.icons[0].file, 48, "tower.xpm");
        std::snprintf(inv->tables.icons[1].file, 48, "a.b");     // four characters: kept
        std::snprintf(inv->tables.icons[2].file, 48, "x.gif.gz");
        inv->builder[100] = 0x5A;
        // The stream is a temporary: it is closed, and its data written out, at the end of this
        // statement.
        std::ofstream(temp_ + "OverlayInventory.snalo", std::ios::binary)
            .write(reinterpret_cast<const char*>(inv.get()), sizeof *inv);

        auto cat = std::make_unique<CatchInventory>();
        std::memset(cat.get(), 0, sizeof *cat);
        cat->file_count = 2;
        std::snprintf(cat->files[0].name, 16, "BASIN");
        std::memcpy(cat->files[1].name, "FIFTEEN_CHARS_X", 15);
        cat->total_size = 83064;
        std::ofstream(temp_ + "CatchInventory.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(cat.get()), sizeof *cat);
    }
    std::string temp_;
};

TEST_F(SiteInventories, Missing) {
    // The exit code of the child tells which of the three requests failed. The checks return
    // numbers because a failure recorded inside the child does not reach the parent's test result.
    int pid = nalo_test::fork_child([&] {
        sent_packet p = ask("SITE OVERLAYS");
        if (p.payload.size() != 968 || !zero_from(p.payload, 0, 968)) return 1;
        p = ask("SITE ICONLIST");
        if (p.payload.size() != 29608 || !zero_from(p.payload, 0, 29608)) return 2;
        p = ask("SITE CATCHLIST");
        // A missing catchment inventory is not an error: the answer has the plain head and an
        // empty payload, while the other two send their full size in zeros.
        if (p.text != answer_text("R") || !p.payload.empty()) return 3;
        return 0;
    });
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
}

TEST_F(SiteInventories, Present) {
    write_inventories();
    const std::string file = temp_ + "OverlayInventory.snalo";
    auto whole = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Taken before the requests, to prove at the end that cutting the icon names did not change
    // the inventory file.
    const std::string before = whole(file);

    // The maps library keeps what it read for the life of the process: the
    // answers are asked in a child and kept as files.
    const char* packets[] = {"SITE OVERLAYS", "SITE ICONLIST", "SITE ICONLIST", "SITE CATCHLIST"};
    int pid = nalo_test::fork_child([&] {
        // The child's memory is lost when it ends, so its payloads go to files numbered by
        // request. The icon list is asked twice in the same process to show that the second answer
        // is cut from the untouched names again.
        for (int i = 0; i < 4; ++i) {
            sent_packet p = ask(packets[i]);
            std::ofstream(temp_ + "answer." + std::to_string(i), std::ios::binary)
                .write(reinterpret_cast<const char*>(p.payload.data()), static_cast<std::streamsize>(p.payload.size()));
        }
        return 0;
    });
    ASSERT_EQ(nalo_test::wait_child(pid), 0);
    auto answer = [&](int i) {
        std::string a = whole(temp_ + "answer." + std::to_string(i));
        return std::vector<unsigned char>(a.begin(), a.end());
    };

    const std::vector<unsigned char> o = answer(0);
    ASSERT_EQ(o.size(), 968u);
    EXPECT_EQ(at<std::uint32_t>(o, 0), 2u);
    EXPECT_EQ(text_at(o, 4, 16), "COAST");
    EXPECT_EQ(text_at(o, 20, 16), "RIVERS_LONG1");
    // Twenty name fields of 16 bytes follow the count: 4 + 20 * 16 = 324. Those behind the two
    // used ones must be zero.
    EXPECT_TRUE(zero_from(o, 36, 324));
    EXPECT_EQ(at<std::uint32_t>(o, 324), 2u);  // the lowest free layer slot
    EXPECT_EQ(text_at(o, 328, 20), "ROADS");
    EXPECT_EQ(text_at(o, 348, 20), "TOWNS");
    // Layer 3 lies past the count of 2 but is still sent: the layer table is copied whole, gap
    // included.
    EXPECT_EQ(text_at(o, 328 + 60, 20), "AFTER_A_GAP");

    for (int round = 1; round <= 2; ++round) {  // cut in the copy, never twice
        const std::vector<unsigned char> icons = answer(round);
        ASSERT_EQ(icons.size(), 29608u);
        // Four characters come off the end whatever they are: "tower.xpm" gives "tower" and
        // "x.gif.gz" gives "x.gi". A name too short for that, like "a.b", is left alone. The name
        // fields end at 200 * 48 = 9600, where the next block starts.
        EXPECT_EQ(text_at(icons, 0, 48), "tower");
        EXPECT_EQ(text_at(icons, 48, 48), "a.b");
        EXPECT_EQ(text_at(icons, 96, 48), "x.gi");  // the last four characters, whatever they are
        EXPECT_EQ(icons[9600 + 100], 0x5A);       // the block behind the names, as it stands
    }
    EXPECT_EQ(before, whole(file));

    const std::vector<unsigned char> c = answer(3);
    const std::string expect = "BASIN FIFTEEN_CHARS_X ";
    // A blank follows each name, the last one too, which makes 22 characters. With the terminator
    // that is 23, rounded up to a multiple of four: (22 + 1 + 3) / 4 * 4 = 24.
    ASSERT_EQ(c.size(), (expect.size() + 1 + 3) / 4 * 4);
    EXPECT_EQ(text_at(c, 0, c.size()), expect);
}

}  // namespace
