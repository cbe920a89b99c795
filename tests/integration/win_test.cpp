// "WIN GRAPH" and "WIN SWS_INFO" end to end: the stand-in files gauge and
// station products in a temporary product directory, the server answers
// from them, a broken station product costs one " ERROR" and nothing else,
// and every in-use count is back at 0 afterwards.
#include <cmath>
#include <cstring>
#include <string>

#include "tests/integration/harness.h"
#include "tests/products/geotiff_writer.h"
#include "tests/support/test_env.h"
#include "tests/support/text_helpers.h"

namespace nalo_it {
namespace {

// Sends binary requests through the client and checks answers computed from products on disk.
// Angles travel as 32-bit words in which a full circle is 2^32: 60 degrees give 715827882 after
// truncation, and a negative angle wraps round because it passes through a signed 64-bit value.
// The fixture prepares the product directory but starts nothing, so each test can add its own
// environment or setup before calling start_suite and then start_server. Products are written and
// registered in between, and payloads come back in numbered files.
std::uint32_t bam(double degrees) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(degrees / 360.0 * 4294967296.0));
}

// Callers name T explicitly, since it decides how many bytes are overwritten: the literal 39 must
// fill two bytes in a product header, not the four of an int. Nothing is checked, so at + sizeof v
// has to lie within the string; memcpy allows any alignment.
template <class T>
void put(std::string& b, std::size_t at, T v) {
    std::memcpy(&b[at], &v, sizeof v);
}

// The 64-byte request of GRAPH and SWS_INFO.
std::string request(std::uint32_t type, const char* config, double lat, double lon) {
    std::string r(64, '\0');
    put<std::uint32_t>(r, 4, type);
    // The name has 16 bytes, from 8 up to the time at 24; a longer one would be overwritten by the
    // time. Word 0 stays zero here.
    std::memcpy(&r[8], config, std::strlen(config));
    // Year, month, day and seconds of the day: 36000 / 3600 is 10:00.
    const std::int32_t t[5] = {2024, 3, 17, 36000, 0};
    std::memcpy(&r[24], t, sizeof t);
    put<std::uint32_t>(r, 44, 1);
    put<std::uint32_t>(r, 48, bam(lat));
    put<std::uint32_t>(r, 52, bam(lon));
    return r;
}

class Win : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        // The trailing slash lets file names be appended directly.
        products_ = dir_ + "/product/";
        run_capture("mkdir -p " + products_);
        env_["NALO_PRODUCT"] = products_;
    }
    // An SWS product of the site's 10:00 under a configuration name.
    void sws(const std::string& file, const char* config, const std::string& text) {
        nalo_test::write_whole(dir_ + "/" + file + ".txt", text);
        // The tool turns the text into a product; the header fields are then patched in place to
        // suit the test.
        run_capture(nalo_test::build_dir() + "/tools/nalo_mksws " + dir_ + "/" + file + ".txt " + products_ + file);
        std::string b = read_file(products_ + file);
        // The patches below reach up to byte 438, so a short or absent file must stop here. The
        // assertion leaves this helper only, not the calling test.
        ASSERT_GE(b.size(), 640u);
        put<std::uint16_t>(b, 24, 39);
        // Seconds, then the year in the upper half of the second word, then month in the lower and
        // day in the upper half of the third.
        const std::uint32_t t[3] = {36000, 2024u << 16, 3u | (17u << 16)};
        std::memcpy(&b[44], t, 12);
        // The 12 bytes are blanked first because the new name may be shorter than the old one and
        // is copied without a NUL.
        std::memset(&b[74], ' ', 12);
        std::memcpy(&b[74], config, std::strlen(config));
        std::memset(&b[422], ' ', 16);
        std::memcpy(&b[422], "ALPHA", 5);
        nalo_test::write_whole(products_ + file, b);
    }
    std::string in_use() {
        // The exit status is ignored; a failed command shows up as names missing from the text.
        suite({"show-in-use"});
        return read_file(dir_ + "/suite_cmd.out");
    }
    std::string products_;
};

TEST_F(Win, GraphAndStationsFromFiledProducts) {
    start_suite();
    if (HasFatalFailure()) return;
    ASSERT_EQ(suite({"win-products"}), 0) << read_file(dir_ + "/suite_cmd.err");
    // The request below asks at 60.0, 25.0: EFHK lies a fraction of a degree away, ESSA about
    // seven degrees west, so the answer should name just the first.
    sws("SWS_1000", "STATIONS",
        "site { icao_station ESSA\n latitude 59.65\n longitude 17.9 }\n"
        "site { icao_station EFHK\n latitude 60.3\n longitude 24.9 }\n");
    // The block is never closed, yet the tool must still make a product of it, or the size check
    // in sws fails.
    sws("SWS_BAD", "BROKEN", "site { latitude 1 \n");
    ASSERT_EQ(suite({"file-products", "SWS_1000", "SWS_BAD"}), 0) << read_file(dir_ + "/suite_cmd.err");
    start_server();
    if (HasFatalFailure()) return;

    nalo_test::write_whole(dir_ + "/graph.req", request(30, "GAGES", 60.1, 25.1));
    nalo_test::write_whole(dir_ + "/sws.req", request(39, "STATIONS", 60.0, 25.0));
    nalo_test::write_whole(dir_ + "/bad.req", request(39, "BROKEN", 60.0, 25.0));
    std::string out = client({"-r", "WINR", "-p", dir_ + "/graph.req", "-o", dir_ + "/graph", "WIN GRAPH"});
    EXPECT_NE(out.find("ANSWER 1 \"WINR 9.00.0\" SIZE 424\n"), std::string::npos) << out;
    const std::string g = read_file(dir_ + "/graph.1");
    ASSERT_EQ(g.size(), 424u);
    EXPECT_EQ(std::string(g.c_str()), "SOUTH");
    // 106 words of four bytes are the 424 bytes asserted above, so the copy cannot read past the
    // string.
    std::uint32_t w[106];
    std::memcpy(w, g.data(), sizeof w);
    EXPECT_EQ(w[4], 1u);
    // The position is 60.0, not the 60.1 that was asked for, so it does not simply echo the
    // request.
    EXPECT_EQ(w[5], bam(60.0));
    EXPECT_EQ(w[7], (6u << 16) | 12);
    EXPECT_EQ(w[8], 300u);
    EXPECT_EQ(w[9], 0x56781234u);
    EXPECT_EQ(w[10], 0x56781234u);
    EXPECT_EQ(w[11], 0x56781234u + 300);
    for (int k = 12; k < 106; ++k) EXPECT_EQ(w[k], 0xFFFFFFFFu) << k;

    out = client({"-r", "WINR", "-p", dir_ + "/sws.req", "-o", dir_ + "/sws", "WIN SWS_INFO"});
    const std::string s = read_file(dir_ + "/sws.1");
    // The length of this answer is not known beforehand, so the expected line is built from the
    // file that was received.
    EXPECT_NE(out.find("ANSWER 1 \"WINR 9.00.0\" SIZE " + std::to_string(s.size()) + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(s.size() % 4, 0u);
    EXPECT_NE(s.find("EFHK"), std::string::npos) << s;
    EXPECT_EQ(s.find("ESSA"), std::string::npos) << s;

    // Two commands in one call: the second answer shows that the failed first one did not end the
    // session.
    out = client({"-r", "WINR", "-p", dir_ + "/bad.req", "WIN SWS_INFO", "TEST"});
    EXPECT_NE(out.find("ANSWER 1 \"WINR ERROR 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 2 "), std::string::npos) << "the server still answers: " << out;

    // Counted after the failed request too, so a product still held on the error path would show
    // here.
    const std::string counts = in_use();
    for (const char* f : {"GAGE_1000 0", "GAGE_0955 0", "CATCH_1000 0", "RAIN1_1000 0", "SWS_1000 0", "SWS_BAD 0"})
        EXPECT_NE(counts.find(f), std::string::npos) << f << "\n" << counts;
}

// A window device gets a product, a home point is saved and listed, a
// manual track is opened, saved, listed and deleted, and the terrain named
// by NALO_DEM_FILE answers.
TEST_F(Win, WindowsHomesTracksAndTerrain) {
    nalo_test::DemFile dem;
    dem.values = {100, 200, 300, 400, 500, 600};
    ASSERT_TRUE(nalo_test::write_dem_file(dir_ + "/dem.tif", dem));
    // Set before the suite and server start, because a running process keeps the environment it
    // was started with.
    env_["NALO_DEM_FILE"] = dir_ + "/dem.tif";
    // Devices 0 and 1 are display windows.
    nalo_test::write_whole(dir_ + "/site.conf",
                           "nalo_setup.Site.imax_clients = 30\n"
                           "nalo_setup.misc.imax_archive_products = 100\n"
                           "nalo_setup.misc.imax_disk_products = 1000\n"
                           "nalo_setup.misc.imax_disk_product_cfg_names = 100\n"
                           "nalo_setup.device.idevcount = 2\n"
                           "nalo_setup.device.def[0].idev_type = 3\n"
                           "nalo_setup.device.def[1].idev_type = 3\n");
    start_suite({"--setup", dir_ + "/site.conf"});
    if (HasFatalFailure()) return;
    ASSERT_EQ(suite({"win-products"}), 0) << read_file(dir_ + "/suite_cmd.err");
    start_server();
    if (HasFatalFailure()) return;

    std::string load = request(30, "GAGES", 0, 0);
    // Word 0, left zero by request, becomes 1, the number show-sends is asked about below.
    put<std::uint32_t>(load, 0, 1);
    nalo_test::write_whole(dir_ + "/load.req", load);
    std::string out = client({"-r", "WINR", "-p", dir_ + "/load.req", "WIN LOAD"});
    EXPECT_NE(out.find("ANSWER 1 \"WINR 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    suite({"show-sends", "1"});
    const std::string sends = read_file(dir_ + "/suite_cmd.out");
    // The request carries 10:00, so the 09:55 product must stay at 0.
    EXPECT_NE(sends.find("GAGE_1000 3\n"), std::string::npos) << sends;
    EXPECT_NE(sends.find("GAGE_0955 0\n"), std::string::npos) << sends;
    EXPECT_NE(sends.find("flag 1\n"), std::string::npos) << sends;

    std::string point(32, '\0');
    std::memcpy(&point[0], "Harbour", 7);
    // A byte beyond the name, to show that the whole 32-byte record survives and not just its
    // text.
    point[20] = 9;
    nalo_test::write_whole(dir_ + "/home.req", point);
    out = client({"-r", "WINR", "-p", dir_ + "/home.req", "WIN HOME SAVE"});
    EXPECT_NE(out.find("ANSWER 1 \"WINR 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    out = client({"-r", "WINR", "-o", dir_ + "/homes", "WIN HOME LIST", "WIN HOME LOAD Harbour"});
    // The explicit length keeps the nine NULs after the seven letters; without it the string would
    // end at the first.
    EXPECT_EQ(read_file(dir_ + "/homes.1"), std::string("Harbour\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(read_file(dir_ + "/homes.2"), point);
    EXPECT_EQ(read_file(dir_ + "/menu/Default.HomePoint").substr(0, 32), point);

    std::string track(640, '\0');
    put<std::uint16_t>(track, 24, 6);
    const std::uint32_t t[3] = {36000, 2024u << 16, 3u | (17u << 16)};
    std::memcpy(&track[44], t, 12);
    std::memset(&track[74], ' ', 12);
    std::memcpy(&track[74], "MAN_IT", 6);
    std::memset(&track[422], ' ', 16);
    std::memcpy(&track[422], "ALPHA", 5);
    nalo_test::write_whole(dir_ + "/open.req", track);
    out = client({"-r", "WINR", "-p", dir_ + "/open.req", "-o", dir_ + "/open", "WIN TRACK OPEN"});
    EXPECT_NE(out.find("ANSWER 1 \"WINR 9.00.0\" SIZE 1664\n"), std::string::npos) << out;
    std::string made = read_file(dir_ + "/open.1");
    ASSERT_EQ(made.size(), 1664u);
    // 300 filler bytes follow the 1664 that OPEN returned, so SAVE gets a longer track than the
    // one handed out.
    made.resize(1964, 'p');
    put<std::uint16_t>(made, 618, 1);
    nalo_test::write_whole(dir_ + "/save.req", made);
    out = client({"-r", "WINR", "-p", dir_ + "/save.req", "WIN TRACK SAVE"});
    EXPECT_NE(out.find("ANSWER 1 \"WINR 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    // The commands run in this order: the list must be taken before the delete, and the third
    // names a track that was never made.
    out = client({"-r", "WINR", "-o", dir_ + "/tracks", "WIN TRACK LIST", "WIN TRACK DELETE MAN_IT",
                  "WIN TRACK DELETE MAN_NONE"});
    EXPECT_EQ(read_file(dir_ + "/tracks.1"), std::string("MAN_IT\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_NE(out.find("ANSWER 2 \"WINR 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 3 \"WINR MISSING 9.00.0\" SIZE 0\n"), std::string::npos) << out;

    const double at[2] = {62.1, 20.1};
    // The two doubles are sent as their 16 raw bytes, hence the explicit length.
    nalo_test::write_whole(dir_ + "/height.req", std::string(reinterpret_cast<const char*>(at), 16));
    out = client({"-r", "WINR", "-o", dir_ + "/box", "WIN DEM BBOX"});
    const std::string box = read_file(dir_ + "/box.1");
    ASSERT_EQ(box.size(), 32u) << out;
    double b[4];
    std::memcpy(b, box.data(), 32);
    // Elements 1 and 3 bound one axis, here 20.0 to 21.5, which holds the 20.1 asked for below; 0
    // and 2 bound the other.
    EXPECT_DOUBLE_EQ(b[1], 20.0);
    EXPECT_DOUBLE_EQ(b[3] - b[1], 1.5);
    EXPECT_DOUBLE_EQ(b[2] - b[0], 0.5);
    out = client({"-r", "WINR", "-p", dir_ + "/height.req", "-o", dir_ + "/height", "WIN DEM HEIGHT"});
    // Just the length of one double is checked, not the height itself.
    EXPECT_EQ(read_file(dir_ + "/height.1").size(), 8u) << out;
}

}  // namespace
}  // namespace nalo_it
