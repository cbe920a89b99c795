// "OVR" per-site overlay names and "PRJ" projection records over the shared
// overlay table and the menu directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/server.h"
#include "config/site_setup.h"
#include "shared_state/menu_files.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"
#include "tests/support/handler_fixture.h"

namespace {

// Fixture for two handlers that keep named data on disk. Its builders make the binary payloads,
// ask() sends one packet and hands back the single answer, and table_name() looks past the handler
// into the shared table.
class OvrPrj : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        if (HasFatalFailure()) return;
        menu_dir_reset();  // the prefix of this test's own menu directory
        // 127 is the highest site the overlay commands accept; 128 is already refused as BADSITE.
        auto* sites = reinterpret_cast<site_setup*>(share_site_table());
        std::memset(&sites->sites[127], 0, sizeof sites->sites[127]);
        std::memcpy(sites->sites[127].site_name16, "FARSIDE", 7);
        // Polling returns the raised bits and clears them, so each test starts with none pending.
        poll_change_counters(0xFFFFFFFF);
    }
    void TearDown() override {
        EXPECT_FALSE(lock_taken(4)) << "lock 4";
        HandlerTest::TearDown();
    }
    // The answer is returned by value, so it outlives the clear_sent() of the next call. An empty
    // payload goes out as a null pointer with length 0.
    sent_packet ask(const std::string& text, const std::vector<unsigned char>& payload = {}) {
        clear_sent();
        route(text, "R", payload.empty() ? nullptr : payload.data(), static_cast<int>(payload.size()));
        EXPECT_EQ(sent().size(), 1u) << text;
        return sent().empty() ? sent_packet{} : sent()[0];
    }
    // Payload of SETOVERLAY: the site number in the first word, then 16 bytes of name in word
    // form, 20 bytes in all.
    std::vector<unsigned char> overlay(std::uint32_t site, const char* name) {
        std::vector<unsigned char> p(20, 0);
        std::memcpy(p.data(), &site, 4);
        char field[17] = {};
        std::memcpy(field, name, std::min<std::size_t>(std::strlen(name), 16));
        std::uint32_t w[4] = {};
        string_to_words(w, field, 16);
        // This puts the sixteenth character into the packet, so the cut to 15 seen in the test is
        // the handler's work and not the builder's.
        if (std::strlen(name) >= 16) std::memcpy(w, field, 16);  // a full field without its NUL
        std::memcpy(p.data() + 4, w, 16);
        return p;
    }
    static std::vector<unsigned char> projection(unsigned char number) {
        std::vector<unsigned char> r(100, 0);
        r[0] = number;
        const std::uint32_t radius = 637100000;
        std::memcpy(r.data() + 44, &radius, 4);
        return r;
    }
    // Each site has 16 bytes, so site 127 starts 2032 bytes into the table. The name is read up to
    // its NUL, which must therefore lie inside the field.
    std::string table_name(int site) {
        return std::string(reinterpret_cast<const char*>(products_base() + products_layout::SITE_OVERLAYS + 16 * site));
    }
};

TEST_F(OvrPrj, OverlayNames) {
    EXPECT_EQ(ask("OVR SETOVERLAY", overlay(127, "COASTLINE")).text, "R 9.00.0");
    EXPECT_EQ(table_name(127), "COASTLINE");
    EXPECT_EQ(poll_change_counters(CHANGE_SITE_OVERLAYS), CHANGE_SITE_OVERLAYS);
    EXPECT_EQ(ask("OVR SETOVERLAY", overlay(3, "SIXTEEN_CHARS_XY")).text, "R 9.00.0");
    EXPECT_EQ(table_name(3), "SIXTEEN_CHARS_X") << "cut to 15";
    EXPECT_EQ(ask("OVR SETOVERLAY", overlay(128, "X")).text, "R BADSITE 9.00.0");
    // As a signed number this is -1, which a check for "below 128" alone would let through.
    EXPECT_EQ(ask("OVR SETOVERLAY", overlay(0xFFFFFFFF, "X")).text, "R BADSITE 9.00.0");
    EXPECT_EQ(ask("OVR SETOVERLAY", std::vector<unsigned char>(16)).text, "R SIZE 9.00.0");

    sent_packet s = ask("OVR OVERLIST");
    ASSERT_EQ(s.payload.size(), 2048u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.payload.data()) + 16 * 127), "COASTLINE");
    // The sixteenth byte of site 3 is the NUL that the cut left room for.
    EXPECT_EQ(s.payload[16 * 3 + 15], 0);

    EXPECT_EQ(ask("OVR SAVE").text, "R 9.00.0");
    EXPECT_TRUE(std::filesystem::exists(menu_dir + "DEFAULT.OVR"));
    // The table must differ from the saved file, or LOAD could do nothing and still pass. The poll
    // that follows clears the bit raised here, so the later one belongs to LOAD.
    EXPECT_EQ(ask("OVR SETOVERLAY", overlay(127, "OTHER")).text, "R 9.00.0");
    poll_change_counters(CHANGE_SITE_OVERLAYS);
    EXPECT_EQ(ask("OVR LOAD").text, "R 9.00.0");
    EXPECT_EQ(table_name(127), "COASTLINE") << "read back from the file";
    EXPECT_EQ(poll_change_counters(CHANGE_SITE_OVERLAYS), CHANGE_SITE_OVERLAYS);
    std::filesystem::remove(menu_dir + "DEFAULT.OVR");
    EXPECT_EQ(ask("OVR LOAD").text, "R ERROR 9.00.0");
    EXPECT_EQ(poll_change_counters(CHANGE_SITE_OVERLAYS), CHANGE_SITE_OVERLAYS) << "raised all the same";

    clear_sent();
    route("OVR", "R");
    route("OVR LOADX", "R");
    EXPECT_TRUE(sent().empty());
}

TEST_F(OvrPrj, ProjectionRecords) {
    // The name is upper-cased and the record's first byte picks the extension: 8 gives LAM, 1
    // gives MER.
    EXPECT_EQ(ask("PRJ SAVE coastal_lamb", projection(8)).text, "R 9.00.0");
    EXPECT_TRUE(std::filesystem::exists(menu_dir + "COASTAL_LAMB.PRJLAM"));
    EXPECT_EQ(ask("PRJ SAVE north", projection(1)).text, "R 9.00.0");
    // Thirteen characters are one too many; COASTAL_LAMB has exactly twelve.
    EXPECT_EQ(ask("PRJ SAVE thirteen_char", projection(8)).text, "R LONG_NAME 9.00.0");
    EXPECT_EQ(ask("PRJ SAVE", projection(8)).text, "R SYNTAX 9.00.0");
    EXPECT_EQ(ask("PRJ SAVE a/b", projection(8)).text, "R SYNTAX 9.00.0");
    EXPECT_EQ(ask("PRJ SAVE north", std::vector<unsigned char>(96)).text, "R SIZE 9.00.0");

    sent_packet s = ask("PRJ LIST", projection(8));
    // NORTH was saved as number 1, so a list asked for with 8 leaves it out.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.payload.data())), " COASTAL_LAMB");
    EXPECT_EQ(s.payload.size() % 4, 0u);
    s = ask("PRJ LIST", projection(9));
    EXPECT_EQ(s.text, "R PROJECTION 9.00.0");
    EXPECT_TRUE(s.payload.empty());
    EXPECT_EQ(ask("PRJ LIST").text, "R SIZE 9.00.0");

    s = ask("PRJ LOADX COASTAL_LAMB", projection(8));
    ASSERT_EQ(s.payload.size(), 100u) << "LOAD as a prefix";
    EXPECT_EQ(s.payload[0], 8);
    s = ask("PRJ LOAD missing", projection(8));
    EXPECT_EQ(s.text, "R ERROR 9.00.0");
    EXPECT_TRUE(s.payload.empty());
    EXPECT_EQ(ask("PRJ LOAD", projection(8)).text, "R SYNTAX 9.00.0");
    EXPECT_EQ(ask("PRJ LOAD ../x", projection(8)).text, "R SYNTAX 9.00.0");
    EXPECT_EQ(ask("PRJ LOAD north", std::vector<unsigned char>(4)).text, "R SIZE 9.00.0");

    // DELETE: its checks in order.
    write_menu_file("DEFAULT.PRJLAM", std::string(100, '\0'));
    // Each packet passes the checks before the one it names: DEFAULT with number 9 fails on the
    // projection before its name is looked at, and with 8 on the name. The successful delete comes
    // last because an earlier case still needs NORTH to exist under the other code.
    struct {
        std::string text;
        std::vector<unsigned char> payload;
        std::string answer;
    } cases[] = {
        {"PRJ DELETE", {}, "R NOFILE 9.00.0"},
        {"PRJ DELETE x/y", projection(8), "R NOFILE 9.00.0"},
        {"PRJ DELETE NORTH", {}, "R SIZE 9.00.0"},
        {"PRJ DELETE DEFAULT", projection(9), "R PROJECTION 9.00.0"},
        {"PRJ DELETE DEFAULT", projection(8), "R DEFAULT 9.00.0"},
        {"PRJ DELETE NORTH", projection(8), "R ERROR 9.00.0"},  // its code is MER
        {"PRJ DELETEIT north", projection(1), "R 9.00.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.text, c.payload).text, c.answer) << c.text;
    EXPECT_FALSE(std::filesystem::exists(menu_dir + "NORTH.PRJMER"));
    EXPECT_TRUE(std::filesystem::exists(menu_dir + "DEFAULT.PRJLAM"));

    clear_sent();
    // LIST has to match exactly, while LOADX and DELETEIT above were taken by their prefix. The
    // temporary vector lives until route() returns, so its pointer stays valid for the call.
    route("PRJ LISTX", "R", projection(8).data(), 100);
    route("PRJ", "R");
    EXPECT_TRUE(sent().empty());
}

}  // namespace
