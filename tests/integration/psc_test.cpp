// PSC end to end: the suite stand-in with named sites from its setup file
// and a ".PCO" fixture in the menu directory, the server, and the client
// adding a configuration for every named site, reading it back, changing
// a request code (the stand-in sees the product process's flag), saving,
// listing and deleting a schedule file, and hearing change bit 4.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/integration/harness.h"
#include "tests/support/text_helpers.h"

namespace nalo_it {
namespace {

// A value that doesn't fit inside the payload reads as zero, so a short reply fails a nonzero
// expectation instead of reading past the buffer. T has to be a type that can be filled by memcpy.
template <class T>
T at(const std::string& b, std::size_t offset) {
    T v{};
    if (offset + sizeof v <= b.size()) std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}
// There is no bounds check here, so the string must already have its full size before a field is
// set.
template <class T>
void set(std::string& b, std::size_t off, T v) {
    std::memcpy(b.data() + off, &v, sizeof v);
}

// The text ends at the first NUL, at the field width or at the end of the payload, whichever comes
// first, so a name that fills its field needs no terminator.
std::string text_at(const std::string& b, std::size_t offset, std::size_t size) {
    if (offset >= b.size()) return "";
    const char* t = b.data() + offset;
    return std::string(t, strnlen(t, std::min(size, b.size() - offset)));
}

// A psc_request item: PPI "PPI_A" with the selector.
std::string item(std::uint32_t selector, std::uint32_t request_code = 0) {
    // The selector at byte 80 is used in three ways: 0xFFFFFFFF adds the item for every named
    // site, 0x10000 makes UPDATE return both sites, and a plain number such as 4 picks that one
    // site.
    std::string r(100, '\0');
    set<std::uint32_t>(r, 0, 1);
    std::memcpy(r.data() + 4, "PPI_A", 5);
    set<std::uint32_t>(r, 44, request_code);
    set<std::uint32_t>(r, 80, selector);
    return r;
}

class Psc : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        // The 32-bit value at offset 4 equals the length of the buffer, so the two have to change
        // together. The name is padded with blanks to 12 characters and matches the base name of
        // the file.
        std::string pco(320, '\0');
        set<std::int16_t>(pco, 0, 26);
        set<std::int16_t>(pco, 2, 6);
        set<std::int32_t>(pco, 4, 320);
        set<std::uint16_t>(pco, 12, 1);
        std::memcpy(pco.data() + 62, "PPI_A       ", 12);
        nalo_test::write_whole(dir_ + "/menu/PPI_A.PCOPPI", pco);
        // The named sites are 1 and 4, with a gap between them, so a mix-up of a site's number
        // with its position in the list would show in the results.
        nalo_test::write_whole(dir_ + "/site.conf",
                               "nalo_setup.Site.sites[1].site_name16 = \"ALPHA\"\n"
                               "nalo_setup.Site.sites[1].site_name3 = \"ALP\"\n"
                               "nalo_setup.Site.sites[4].site_name16 = \"DELTA\"\n"
                               "nalo_setup.Site.sites[4].site_name3 = \"DEL\"\n");
        start_suite({"--setup", dir_ + "/site.conf"});
        if (HasFatalFailure()) return;
        start_server();
    }
    std::string payload_file(const std::string& name, const std::string& bytes) {
        nalo_test::write_whole(dir_ + "/" + name, bytes);
        return dir_ + "/" + name;
    }
    // This returns a value, so it can't use ASSERT, which needs a void function. After a failed
    // command the test goes on and compares whatever the output file holds.
    std::string shown() {
        EXPECT_EQ(suite({"show-product-schedule"}), 0) << read_file(dir_ + "/suite_cmd.err");
        return read_file(dir_ + "/suite_cmd.out");
    }
};

TEST_F(Psc, AddUpdateModifyAndFiles) {
    const std::string add = client({"-r", "ADD", "-p", payload_file("add", item(0xFFFFFFFF)), "PSC ADD"});
    ASSERT_NE(add.find("ANSWER 1 \"ADD 9.00.0\" SIZE 0\n"), std::string::npos) << add;

    // UPDATE takes the first 92 bytes of the item, which still include the selector at 80 to 83.
    // The reply is a 48-byte head and two items of 100 bytes, hence 248.
    const std::string update =
        client({"-r", "UPD", "-p", payload_file("upd", item(0x10000).substr(0, 92)), "-o", dir_ + "/upd", "PSC UPDATE"});
    ASSERT_NE(update.find("ANSWER 1 \"UPD 9.00.0\" SIZE 248\n"), std::string::npos) << update;
    const std::string u = read_file(dir_ + "/upd.1");
    EXPECT_EQ(at<std::uint32_t>(u, 0), 1198u);
    EXPECT_EQ(at<std::uint32_t>(u, 8), 2u);
    EXPECT_EQ(text_at(u, 48 + 4, 16), "PPI_A");
    EXPECT_EQ(at<std::uint32_t>(u, 48 + 80), 1u);
    // The second item starts at 48 + 100 = 148, and its site number is again 80 bytes in.
    EXPECT_EQ(at<std::uint32_t>(u, 148 + 80), 4u);

    // The whole text is compared, so an extra entry or a changed order fails too. The zero event
    // flag is the baseline that lets the 1 after MODIFY be put down to that command.
    EXPECT_EQ(shown(), "event-flag 0\nPPI PPI_A site 1 flags 0 request 0\nPPI PPI_A site 4 flags 0 request 0\n");
    const std::string modify =
        client({"-r", "MOD", "-p", payload_file("mod", item(4, 2)), "PSC MODIFY REQUEST"});
    EXPECT_NE(modify.find("ANSWER 1 \"MOD 9.00.0\" SIZE 0\n"), std::string::npos) << modify;
    EXPECT_EQ(shown(), "event-flag 1\nPPI PPI_A site 1 flags 0 request 0\nPPI PPI_A site 4 flags 0 request 2\n");

    // The three commands depend on their order: SAVE makes NIGHT the loaded schedule, LIST then
    // finds it, and DELETE is refused for that reason. The name is given in lower case once, yet
    // the file is NIGHT.PSC.
    const std::string files = client({"-r", "F", "-o", dir_ + "/list", "PSC SAVE night", "PSC LIST", "PSC DELETE NIGHT"});
    EXPECT_NE(files.find("ANSWER 1 \"F 9.00.0\" SIZE 0\n"), std::string::npos) << files;
    EXPECT_NE(files.find("ANSWER 2 \"F 9.00.0\""), std::string::npos) << files;
    EXPECT_NE(files.find("ANSWER 3 \"F CURRENT 9.00.0\" SIZE 0\n"), std::string::npos)
        << "the saved schedule is the loaded one" << files;
    EXPECT_EQ(text_at(read_file(dir_ + "/list.2"), 0, 100), " NIGHT");
    struct stat st;
    EXPECT_EQ(::stat((dir_ + "/menu/NIGHT.PSC").c_str(), &st), 0);

    // One byte is no usable schedule, but DELETE goes by the file name, so this is enough. It
    // isn't the loaded schedule, so it may go.
    nalo_test::write_whole(dir_ + "/menu/OLD.PSC", "x");
    const std::string del = client({"-r", "D", "PSC DELETE old"});
    EXPECT_NE(del.find("ANSWER 1 \"D 9.00.0\" SIZE 0\n"), std::string::npos) << del;
    EXPECT_NE(::stat((dir_ + "/menu/OLD.PSC").c_str(), &st), 0);
}

TEST_F(Psc, SiteMaskChangeIsBroadcast) {
    // The listener has to be registered before the mask changes, or it would miss the broadcast;
    // the CALLBACK line in its output shows that it is.
    Child waiting = client_async({"-x", "-w", "7", "SITE NOTHING"}, "listener");
    ASSERT_TRUE(wait_for_text(waiting.out, "CALLBACK", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The explicit length keeps the NUL bytes, which would otherwise end the string after one
    // character. 0x12 has bits 1 and 4 set, the numbers of the two named sites.
    const std::string mask = payload_file("mask", std::string("\x12\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    const std::string set_site = client({"-r", "S", "-p", mask, "PSC SETSITE"});
    EXPECT_NE(set_site.find("ANSWER 1 \"S 9.00.0\" SIZE 0\n"), std::string::npos) << set_site;
    // The listener's output is complete only once it has exited, so it is read after this wait.
    EXPECT_EQ(wait_exit(waiting.pid, 20000), 0);
    const std::string out = read_file(waiting.out);
    const std::string head = "\"SITE UPDATE 9.00.0\" SIZE 4\n";
    const auto p = out.find(head);
    ASSERT_NE(p, std::string::npos) << out;
    unsigned first = 0;
    // The payload is printed as hex bytes with the low byte first, so the first one holds bit 4.
    // It is tested with a mask because other changes may share the word.
    ASSERT_EQ(std::sscanf(out.c_str() + p + head.size(), "%x", &first), 1) << out;
    EXPECT_TRUE(first & 4u) << out;
}

}  // namespace
}  // namespace nalo_it
