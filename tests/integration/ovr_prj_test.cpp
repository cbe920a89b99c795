// POM options, OVR and PRJ end to end: an operator client against the real
// server on the stand-in's shared set, with payload files, reading back
// what it set and the files it saved in the menu directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "structures/nalo_rpc.h"
#include "tests/integration/harness.h"

namespace nalo_it {
namespace {

// One single update must carry all the wanted bits: for 0x808, an update with 0x8 and another with
// 0x800 do not add up. A payload under four bytes counts as no bits set.
bool site_update_with(const std::string& out, const std::string& prefix, std::uint32_t bits) {
    for (const answer& x : answers_of(out)) {
        if (x.text != "SITE UPDATE 9.00.0") continue;
        const std::string p = read_file(prefix + "." + std::to_string(x.number));
        std::uint32_t w = 0;
        if (p.size() >= 4) std::memcpy(&w, p.data(), 4);
        if ((w & bits) == bits) return true;
    }
    return false;
}

class OptionsEndToEnd : public ServerTest {
protected:
    std::string payload_file(const std::string& name, const void* data, std::size_t size) {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a client is given the path.
        std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path;
    }
    std::string payload_of(const std::string& prefix, const answer& a) {
        // The file is found by the number the answer itself carries, not by its place in the
        // vector it was taken from.
        return read_file(prefix + "." + std::to_string(a.number));
    }
};

TEST_F(OptionsEndToEnd, OptionsOverlaysAndProjections) {
    start_suite();
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) return;

    // Options record for device 4, CAPPI: set, read back.
    std::vector<std::uint32_t> rec(29, 0);
    rec[0] = 3;
    rec[1] = 4;
    rec[2] = 1;
    // The name takes words 3 to 6, 16 bytes.
    string_to_words(rec.data() + 3, "PPI_LINK", 16);
    rec[20] = 2;
    rec[21] = 0x103;
    rec[22] = 6;
    rec[23] = 1;
    rec[24] = 50;
    // These 16 bytes fill words 25 to 28, the last of the 29, which brings the record to 116
    // bytes.
    std::memcpy(rec.data() + 25, "CENTRE\0\0\0\0\0\0\0\0\0\0", 16);
    const std::string recfile = payload_file("opt.bin", rec.data(), 116);
    std::string out = client({"-p", recfile, "-w", "2", "-o", dir_ + "/opt", "POM SETOPTIONS", "POM GETOPTIONS"});
    std::vector<answer> a = replies_of(out);
    ASSERT_EQ(a.size(), 2u) << out;
    EXPECT_EQ(a[0].text, "CLIENT 9.00.0");
    EXPECT_EQ(a[0].size, 0);
    // The size is asserted before the payload is compared, so a wrong length is reported as such.
    ASSERT_EQ(a[1].size, 116);
    EXPECT_EQ(payload_of(dir_ + "/opt", a[1]), std::string(reinterpret_cast<const char*>(rec.data()), 116))
        << "byte for byte";

    // The overlay mask.
    std::vector<std::uint32_t> mask(48, 0);
    // Each row is six words: the mask bit, four words of name and one left zero. Row 3 starts at
    // word 18 with the value 8 and has "LAYER 3" from word 19. Eight rows make 192 bytes.
    for (int r = 0; r < 8; ++r) {
        mask[6 * r] = 1u << r;
        string_to_words(mask.data() + 6 * r + 1, ("LAYER " + std::to_string(r)).c_str(), 16);
    }
    out = client({"-p", payload_file("mask.bin", mask.data(), 192), "-w", "2", "-o", dir_ + "/mask", "POM SETOVERLAY",
                  "POM GETOVERLAY"});
    a = replies_of(out);
    ASSERT_EQ(a.size(), 2u) << out;
    EXPECT_EQ(payload_of(dir_ + "/mask", a[1]), std::string(reinterpret_cast<const char*>(mask.data()), 192));
    // The options were set by the client run before this one, so their bit must still reach the
    // later client, together with the bit of the mask.
    EXPECT_TRUE(site_update_with(out, dir_ + "/mask", 0x808)) << "the options and the mask changed\n" << out;

    // An options set saved, listed and deleted.
    out = client({"-w", "2", "-o", dir_ + "/files", "POM SAVE Evening", "POM SAVE SPARE", "POM LIST",
                  "POM DELETE spare", "POM DELETE EVENING", "POM LIST"});
    a = replies_of(out);
    ASSERT_EQ(a.size(), 6u) << out;
    EXPECT_EQ(a[0].text, "CLIENT 9.00.0");
    // The replies stand in the order of the commands, so index 2 is the first list and index 5 the
    // second. Names are given in mixed case and come back in capitals, each with a space before
    // it.
    std::string list = payload_of(dir_ + "/files", a[2]);
    EXPECT_EQ(std::string(list.c_str()), " EVENING SPARE");
    EXPECT_EQ(a[3].text, "CLIENT CURRENT 9.00.0") << "the set saved last is the loaded one";
    EXPECT_EQ(a[4].text, "CLIENT 9.00.0");
    list = payload_of(dir_ + "/files", a[5]);
    // SPARE is still listed because its delete was answered with CURRENT and had no effect, while
    // EVENING, which was not loaded, is gone.
    EXPECT_EQ(std::string(list.c_str()), " SPARE");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/menu/EVENING.pom_options"));

    // An overlay name set and listed.
    std::vector<std::uint32_t> ovr(5, 0);
    // Word 0 is the overlay's number and the next four are its name, 20 bytes in all.
    ovr[0] = 9;
    string_to_words(ovr.data() + 1, "RIVERS", 16);
    out = client({"-p", payload_file("ovr.bin", ovr.data(), 20), "-w", "2", "-o", dir_ + "/ovr", "OVR SETOVERLAY",
                  "OVR OVERLIST", "OVR SAVE"});
    a = replies_of(out);
    ASSERT_EQ(a.size(), 3u) << out;
    ASSERT_EQ(a[1].size, 2048);
    const std::string table = payload_of(dir_ + "/ovr", a[1]);
    // The table has 16 bytes for each overlay, 2048 / 16 = 128 places, so number 9 starts at byte
    // 144. Going through c_str() drops the zero padding after the name.
    EXPECT_EQ(std::string(table.c_str() + 16 * 9), "RIVERS");
    EXPECT_EQ(a[2].text, "CLIENT 9.00.0");
    // OVR SAVE is sent without a name, and the file it must leave is DEFAULT.OVR.
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/menu/DEFAULT.OVR"));
    EXPECT_TRUE(site_update_with(out, dir_ + "/ovr", 32)) << out;

    // A projection saved, listed, loaded and deleted.
    unsigned char prj[100] = {};
    prj[0] = 8;
    const std::uint32_t radius = 637100000;
    // The value is copied in as bytes because the array of unsigned char promises no alignment for
    // a 32-bit store at offset 44.
    std::memcpy(prj + 44, &radius, 4);
    // All five commands go in one run, so each works on what the one before it left. The name is
    // saved in small letters and loaded and deleted in capitals.
    out = client({"-p", payload_file("prj.bin", prj, 100), "-w", "2", "-o", dir_ + "/prj", "PRJ SAVE coast",
                  "PRJ LIST", "PRJ LOAD COAST", "PRJ DELETE COAST", "PRJ LIST"});
    a = replies_of(out);
    ASSERT_EQ(a.size(), 5u) << out;
    EXPECT_EQ(a[0].text, "CLIENT 9.00.0");
    EXPECT_EQ(std::string(payload_of(dir_ + "/prj", a[1]).c_str()), " COAST");
    ASSERT_EQ(a[2].size, 100);
    // The cast keeps the comparison free of the sign of plain char. Only the first byte is checked
    // here, after the size of 100.
    EXPECT_EQ(static_cast<unsigned char>(payload_of(dir_ + "/prj", a[2])[0]), 8);
    EXPECT_EQ(a[3].text, "CLIENT 9.00.0");
    // With its only projection deleted the list must start with a zero byte, which reads as an
    // empty string.
    EXPECT_EQ(std::string(payload_of(dir_ + "/prj", a[4]).c_str()), "");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/menu/COAST.PRJLAM"));
}

}  // namespace
}  // namespace nalo_it
