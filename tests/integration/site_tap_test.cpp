// SITE and TAP end to end: the suite stand-in with built overlay and
// catchment inventories and an archive device with its list, the server,
// and the operator client asking as a user would.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/integration/harness.h"
#include "tests/support/text_helpers.h"

namespace nalo_it {
namespace {

// Sends SITE and TAP commands through the operator client, which stores each answer's payload in a
// file, and picks those payloads apart at fixed byte offsets. SetUp must keep its order: overlay
// files first, then the inventories built from them, then the suite with archive device 2, the 40
// list entries, and the server last. TAP commands also change the shared archive state, which
// show-archive prints for the checks. Reads beyond the end of a payload give zero or empty text,
// so a short answer shows up as a wrong value.
template <class T>
T at(const std::string& b, std::size_t offset) {
    T v{};
    // The whole value must fit: four bytes at offset 4 need a payload of at least 8.
    if (offset + sizeof v <= b.size()) std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

std::string text_at(const std::string& b, std::size_t offset, std::size_t size) {
    if (offset >= b.size()) return "";
    const char* t = b.data() + offset;
    // The limit is the smaller of field width and bytes left, so a field filled to its end without
    // a terminator is still read correctly: 16 asked at offset 20 of 30 bytes looks at 10.
    return std::string(t, strnlen(t, std::min(size, b.size() - offset)));
}

class SiteTap : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(mkdir((dir_ + "/overlay").c_str(), 0770), 0);
        ASSERT_EQ(mkdir((dir_ + "/temp").c_str(), 0770), 0);
        // The trailing slash matters here, as the values are given as prefixes for file names.
        env_["NALO_OVERLAY"] = dir_ + "/overlay/";
        env_["NALO_TEMP"] = dir_ + "/temp/";
        // These two names decide the role word in SITE INFO: oper reads back as 1 and watcher as
        // 2.
        env_["NALO_OPERATORS"] = "oper";
        env_["NALO_OBSERVERS"] = "watcher";
        nalo_test::write_whole(dir_ + "/overlay/airport.gif", "GIF89a");
        // The ICON line refers to the image written just above, which ICONLIST later reports as
        // "airport".
        nalo_test::write_whole(dir_ + "/overlay/coast.ovr",
                               "PROJECTION LATLON\nLAYER coast\n10 50\n11 51\nICON 10 50 airport.gif\n");
        nalo_test::write_whole(dir_ + "/overlay/rivers.ovr", "LAYER rivers\nPROJECTION LATLON\n1 1\n");
        nalo_test::write_whole(dir_ + "/overlay/basins.cat", "START 1 Lake\nLABEL 1 1\n1 1\n");
        ASSERT_EQ(suite({"build-inventories", "snalo"}), 0) << read_file(dir_ + "/suite_cmd.err");
        start_suite({"--archive", "2"});
        if (HasFatalFailure()) return;
        // Runs after start_suite, since the list belongs to the device that the suite has set up.
        ASSERT_EQ(suite({"archive-fill", "2", "40"}), 0) << read_file(dir_ + "/suite_cmd.err");
        start_server();
    }
    // The payload of the client's answer n.
    std::string payload(const std::string& prefix, int n = 1) { return read_file(prefix + "." + std::to_string(n)); }
};

TEST_F(SiteTap, SiteInformationFontsAndOverlays) {
    // -r names the answers, and -o gives the prefix of the payload files: the first answer goes to
    // info.1.
    const std::string out = client({"-r", "INFO", "-o", dir_ + "/info", "SITE INFO oper"});
    ASSERT_NE(out.find("ANSWER 1 \"INFO 9.00.0\" SIZE 8680\n"), std::string::npos) << out;
    const std::string info = payload(dir_ + "/info");
    ASSERT_EQ(info.size(), 8680u);
    EXPECT_EQ(at<std::uint32_t>(info, 28), 2u);  // analysis mode
    EXPECT_EQ(at<std::int32_t>(info, 32), 1);    // an operator
    EXPECT_EQ(at<std::int32_t>(info, 60), 40);
    EXPECT_GE(at<std::int32_t>(info, 224), 2);
    // Entries of 24 bytes begin at 3304, so device 2 is read at 3304 + 48 = 3352.
    EXPECT_EQ(at<std::uint32_t>(info, 3304 + 24 * 2), 6u);  // the archive device
    // Zero is also what a short payload would give, so this check leans on the size asserted
    // above.
    EXPECT_EQ(at<std::uint32_t>(info, 8636) & 1u, 0u);

    const std::string watcher = client({"-r", "W", "-o", dir_ + "/watcher", "SITE INFO watcher"});
    EXPECT_EQ(at<std::int32_t>(payload(dir_ + "/watcher"), 32), 2) << watcher;

    const std::string fonts = client({"-r", "FONTS", "-o", dir_ + "/fonts", "SITE FONTLIST"});
    EXPECT_NE(fonts.find("ANSWER 1 \"FONTS 9.00.0\" SIZE 524\n"), std::string::npos) << fonts;
    const std::string table = payload(dir_ + "/fonts");
    EXPECT_EQ(table.size(), 524u);
    // A table that was not filled could have the right size too, so the content is compared with
    // 524 zero bytes.
    EXPECT_NE(table, std::string(524, '\0')) << "the table of the font loaded at start-up";

    const std::string ovr = client({"-r", "OVR", "-o", dir_ + "/ovr", "SITE OVERLAYS"});
    ASSERT_NE(ovr.find("ANSWER 1 \"OVR 9.00.0\" SIZE 968\n"), std::string::npos) << ovr;
    const std::string o = payload(dir_ + "/ovr");
    EXPECT_EQ(at<std::uint32_t>(o, 0), 2u);
    EXPECT_EQ(text_at(o, 4, 16), "coast");
    EXPECT_EQ(text_at(o, 20, 16), "rivers");
    // The 16-byte names start at 4 and have 320 bytes, room for 20, so the second count stands at
    // 324. Names of 20 bytes follow from 328, and 32 of them make up the size of 968.
    EXPECT_EQ(at<std::uint32_t>(o, 324), 2u);
    EXPECT_EQ(text_at(o, 328, 20), "coast");
    EXPECT_EQ(text_at(o, 348, 20), "rivers");

    // Two commands in one run give two numbered answers, stored as icons.1 and icons.2.
    const std::string icons = client({"-r", "ICONS", "-o", dir_ + "/icons", "SITE ICONLIST", "SITE CATCHLIST"});
    EXPECT_NE(icons.find("ANSWER 1 \"ICONS 9.00.0\" SIZE 29608\n"), std::string::npos) << icons;
    EXPECT_EQ(text_at(payload(dir_ + "/icons"), 0, 48), "airport");
    EXPECT_NE(icons.find("ANSWER 2 \"ICONS 9.00.0\" SIZE 8\n"), std::string::npos) << icons;
    // The name comes back with a blank after its six letters, and a zero fills the eighth byte.
    EXPECT_EQ(text_at(payload(dir_ + "/icons", 2), 0, 8), "basins ");

    // SITE NOP never answers; the dispatch still serves the next packet.
    const std::string nop = client({"-r", "NOP", "SITE NOP", "SITE DSPSETUP"});
    EXPECT_EQ(nop.find("ANSWER 2"), std::string::npos) << nop;
    // The second command gets answer number 1, because SITE NOP took no number.
    EXPECT_NE(nop.find("ANSWER 1 \"NOP ERROR 9.00.0\" SIZE 0\n"), std::string::npos) << nop;
}

TEST_F(SiteTap, ArchiveCommandAndListUpdate) {
    const std::string rec = client({"-r", "TAPR", "TAP 2 RECORD"});
    EXPECT_NE(rec.find("ANSWER 1 \"TAPR 9.00.0\" SIZE 0\n"), std::string::npos) << rec;
    ASSERT_EQ(suite({"show-archive", "2"}), 0) << read_file(dir_ + "/suite_cmd.err");
    const std::string shown = read_file(dir_ + "/suite_cmd.out");
    // Compares the text before "flags" and leaves the rest open, since the flags are examined
    // after the TAG command.
    EXPECT_EQ(shown.substr(0, shown.find("flags")), "command 4\ndevice-flag 1\n") << shown;

    // A printer is not an archive device: no answer.
    const std::string none = client({"-r", "NONE", "-w", "1", "TAP 0 RECORD"});
    EXPECT_EQ(none.find("ANSWER"), std::string::npos) << none;

    // UPDATE with a filter asking 5 records from position 3: 10 are sent.
    unsigned char filter[92] = {};
    const std::uint32_t most = 5;
    const std::int32_t start = 3;
    // The filter carries the number of records wanted at byte 4 and the first position at byte 8.
    std::memcpy(filter + 4, &most, 4);
    std::memcpy(filter + 8, &start, 4);
    const std::string file = dir_ + "/filter";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(filter), sizeof filter);
    const std::string up = client({"-r", "UPD", "-p", file, "-o", dir_ + "/upd", "TAP 0x2 UPDATE"});
    // 1132 is a 92-byte head and ten records of 104 bytes: 92 + 10 * 104.
    ASSERT_NE(up.find("ANSWER 1 \"UPD 9.00.0\" SIZE 1132\n"), std::string::npos) << up;
    const std::string b = payload(dir_ + "/upd");
    EXPECT_EQ(at<std::uint32_t>(b, 4), 10u);
    // The full list length as made by archive-fill, not the number of records sent.
    EXPECT_EQ(at<std::uint32_t>(b, 8), 40u);
    EXPECT_EQ(at<std::uint32_t>(b, 12), 10u);
    EXPECT_EQ(text_at(b, 44, 20), "ARCHIVE");
    // The records begin at 92, and the first holds the position asked for, 3; its two texts lie 8
    // and 24 bytes into it.
    EXPECT_EQ(at<std::int32_t>(b, 92), 3);
    EXPECT_EQ(text_at(b, 92 + 8, 16), "VOL_00000");
    EXPECT_EQ(text_at(b, 92 + 24, 16), "SURVEILLANCE");

    // The first record back as TAG RETRIEVE: the stand-in sees its mark.
    const std::string tag_file = dir_ + "/tag";
    // Sends back exactly one record, the 104 bytes behind the head, unchanged.
    std::ofstream(tag_file, std::ios::binary).write(b.data() + 92, 104);
    const std::string tag = client({"-r", "TAG", "-p", tag_file, "TAP 2 TAG RETRIEVE"});
    EXPECT_NE(tag.find("ANSWER 1 \"TAG 9.00.0\" SIZE 0\n"), std::string::npos) << tag;
    ASSERT_EQ(suite({"show-archive", "2"}), 0);
    const std::string flags = read_file(dir_ + "/suite_cmd.out");
    // The 4 stands third among the flags, which agrees with position 3 in the returned record when
    // counting from one.
    EXPECT_NE(flags.find("flags 0 0 4 0 "), std::string::npos) << flags;
}

}  // namespace
}  // namespace nalo_it
