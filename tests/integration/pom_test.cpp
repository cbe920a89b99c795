// The POM and PSM product lists and tags end to end: products put into the
// inventory by the stand-in as the product process does, an operator
// client against the real server, and the stand-in reading back what the
// output processes would see.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "services/times.h"
#include "structures/nalo_rpc.h"
#include "tests/integration/harness.h"

namespace nalo_it {
namespace {

// An offset past the end gives 0 instead of a failure, so a short payload shows up as a mismatch
// wherever a nonzero value is expected. The copy through memcpy lets the offset be unaligned and
// reads the word in host byte order.
std::uint32_t word(const std::string& bytes, std::size_t at) {
    std::uint32_t w = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&w, bytes.data() + at, 4);
    return w;
}

// The text is taken as 32-bit words and turned into characters by words_to_bytes, the counterpart
// of the string_to_words call that builds the FIND request. The width has to be a multiple of
// four, because the word buffer has width / 4 entries but receives width bytes. The extra NUL in t
// ends a name that fills its field, and a field beyond the payload gives "(outside)", which
// matches no expected name.
std::string text_at(const std::string& bytes, std::size_t at, std::size_t width) {
    if (at + width > bytes.size()) return "(outside)";
    std::vector<std::uint32_t> words(width / 4);
    std::memcpy(words.data(), bytes.data() + at, width);
    std::vector<char> t(width + 1, '\0');
    words_to_bytes(t.data(), words.data(), static_cast<int>(width));
    return std::string(t.data());
}

// Setup is in start() and not in SetUp(), so a test has to call it first and then check
// HasFatalFailure(): an ASSERT inside start() leaves only start() itself.
class PomEndToEnd : public ServerTest {
protected:
    // The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
    // closed before the path goes to the client process.
    std::string payload_file(const std::string& name, const std::vector<std::uint32_t>& words) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                                    static_cast<std::streamsize>(4 * words.size()));
        return path;
    }
    // The order matters: the site names, limits and devices are in the setup file before the suite
    // reads it, the product directories are in the environment before anything is started, and the
    // three products are in the inventory before the server comes up.
    void start() {
        std::ofstream(dir_ + "/site.conf") << "nalo_setup.Site.sites[1].site_name16 = \"ALPHA\"\n"
                                              "nalo_setup.Site.sites[2].site_name16 = \"BRAVO\"\n"
                                              "nalo_setup.misc.imax_disk_products = 500\n"
                                              "nalo_setup.misc.imax_disk_product_cfg_names = 100\n"
                                              "nalo_setup.misc.imax_archive_products = 10\n"
                                              "nalo_setup.device.idevcount = 3\n"
                                              "nalo_setup.device.def[0].idev_type = 2\n"
                                              "nalo_setup.device.def[1].idev_type = 2\n"
                                              "nalo_setup.device.def[2].idev_type = 2\n";
        ASSERT_EQ(std::system(("mkdir -p " + dir_ + "/product").c_str()), 0);
        env_["NALO_PRODUCT"] = dir_ + "/product/";
        env_["NALO_PRODUCT_RAW"] = dir_ + "/product/";
        start_suite({"--setup", dir_ + "/site.conf"});
        if (HasFatalFailure()) return;
        // Two products share type 1 and the name PPI_A and differ in site and time, and the third
        // has another type. The grouping, the search by site and the choice by type below all
        // depend on this mix.
        ASSERT_EQ(suite({"add-product", "1", "PPI_A", "ALPHA", "20240317", "36000"}), 0)
            << read_file(dir_ + "/suite_cmd.err");
        ASSERT_EQ(suite({"add-product", "1", "PPI_A", "BRAVO", "20240317", "32400"}), 0);
        ASSERT_EQ(suite({"add-product", "3", "CAP", "ALPHA", "20240317", "30000", "0"}), 0);
        start_server();
    }
};

TEST_F(PomEndToEnd, ListsFindAndSendTag) {
    start();
    if (HasFatalFailure()) return;

    // UPDATE with the whole inventory, device 1.
    std::vector<std::uint32_t> sel(23, 0);
    // Word 3 is the device. Word 0 stays zero and the reply lists all three products, whereas the
    // SEND request further down sets it to 1 to choose by type.
    sel[1] = 100;
    sel[3] = 1;
    std::string out = client({"-p", payload_file("update.bin", sel), "-w", "1", "-o", dir_ + "/upd", "POM UPDATE"});
    std::vector<answer> a = replies_of(out);
    ASSERT_EQ(a.size(), 1u) << out;
    EXPECT_EQ(a[0].text, "CLIENT 9.00.0");
    // A fixed part of 32044 bytes comes before entries of 116 bytes. The two PPI_A files share one
    // header and CAP has its own, so 2 + 3 = 5 entries and 32044 + 580 = 32624 bytes.
    EXPECT_EQ(a[0].size, 32044 + 116 * 5) << "two headers and three files";
    std::string upd = read_file(dir_ + "/upd." + std::to_string(a[0].number));
    EXPECT_EQ(word(upd, 8), 3u) << "files";
    EXPECT_EQ(word(upd, 12), 5u) << "entries";
    EXPECT_EQ(text_at(upd, 32044 + 4, 16), "PPI_A");
    // Entry 0 is the PPI_A header, so its first file starts at 32044 + 116. The site index is at
    // byte 28 of an entry, and 1 is ALPHA in the setup file.
    EXPECT_EQ(word(upd, 32044 + 116 + 28), 1u) << "ALPHA's file first";

    // FIND: type, name, time and site.
    std::vector<std::uint32_t> item(16, 0);
    // Word 1 is the type, the 16-byte name fills words 2 to 5, the time record starts at word 6
    // and word 11 is the site. Site 2 with time 32400 fits only the BRAVO product, as ALPHA's
    // PPI_A has time 36000.
    item[1] = 1;
    string_to_words(item.data() + 2, "PPI_A", 16);
    ymd_record t{2024, 3, 17, 32400, 0};
    std::memcpy(item.data() + 6, &t, sizeof t);
    item[11] = 2;
    out = client({"-p", payload_file("find.bin", item), "-w", "1", "-o", dir_ + "/find", "POM FIND"});
    a = replies_of(out);
    ASSERT_EQ(a.size(), 1u) << out;
    // FIND returns one bare entry without the 32044-byte part, so the offsets below count from the
    // start of the payload. The year is at 92, and month and day lie between it and the seconds at
    // 92 + 3 * 4 = 104.
    ASSERT_EQ(a[0].size, 116);
    const std::string e = read_file(dir_ + "/find." + std::to_string(a[0].number));
    EXPECT_EQ(word(e, 28), 2u);
    EXPECT_EQ(word(e, 92), 2024u);
    EXPECT_EQ(word(e, 104), 32400u);

    // The alias.
    out = client({"-w", "1", "-o", dir_ + "/types", "PSM HEADLIST"});
    a = replies_of(out);
    ASSERT_EQ(a.size(), 1u) << out;
    // There is one word for each type present, not for each product: three products of two types
    // give 2 * 4 = 8 bytes.
    ASSERT_EQ(a[0].size, 8);
    const std::string types = read_file(dir_ + "/types." + std::to_string(a[0].number));
    EXPECT_EQ(word(types, 0), 3u) << "CAPPI before PPI";
    EXPECT_EQ(word(types, 4), 1u);

    // FTAG SEND of the PPI files to device 2: the send state and the
    // device's flag for the output process, and bit 8 broadcast.
    std::vector<std::uint32_t> send(23, 0);
    send[0] = 1;  // by type
    send[3] = 2;
    send[4] = 1;
    out = client({"-p", payload_file("send.bin", send), "-w", "2", "-o", dir_ + "/send", "POM FTAG SEND"});
    // The broadcast can arrive before or after the reply, so the loop sorts the messages by their
    // text and relies on no order. The change word is masked with 8 because other bits may be set
    // along with it.
    a = answers_of(out);
    bool replied = false, site_update = false;
    for (const answer& x : a) {
        if (x.text == "SITE UPDATE 9.00.0") {
            if (word(read_file(dir_ + "/send." + std::to_string(x.number)), 0) & 8) site_update = true;
        } else {
            EXPECT_EQ(x.text, "CLIENT 9.00.0");
            replied = true;
        }
    }
    EXPECT_TRUE(replied) << out;
    EXPECT_TRUE(site_update) << "change bit 8 is broadcast\n" << out;
    ASSERT_EQ(suite({"show-product", "1", "PPI_A", "BRAVO", "20240317", "32400"}), 0)
        << read_file(dir_ + "/suite_cmd.err");
    EXPECT_NE(read_file(dir_ + "/suite_cmd.out").find("sends 2:3\n"), std::string::npos)
        << read_file(dir_ + "/suite_cmd.out");
    // A line that ends right after "sends" has no device pair at all, which shows that choosing by
    // type left the CAP product untagged.
    ASSERT_EQ(suite({"show-product", "3", "CAP", "ALPHA", "20240317", "30000"}), 0);
    EXPECT_NE(read_file(dir_ + "/suite_cmd.out").find("sends\n"), std::string::npos) << "not a PPI file";
    ASSERT_EQ(suite({"show-flags"}), 0);
    EXPECT_NE(read_file(dir_ + "/suite_cmd.out").find("device 2 1\n"), std::string::npos)
        << read_file(dir_ + "/suite_cmd.out");

    // A device out of range changes nothing.
    send[3] = 200;
    // The rest of the request is kept from the successful SEND, so the device number alone causes
    // the refusal. The setup defines three devices, far fewer than 200.
    out = client({"-p", payload_file("bad.bin", send), "-w", "1", "POM FTAG SEND"});
    EXPECT_NE(out.find("\"CLIENT DEVICE 9.00.0\" SIZE 0"), std::string::npos) << out;
}

}  // namespace
}  // namespace nalo_it
