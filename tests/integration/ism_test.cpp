// ISM end to end: the suite stand-in inserts a fixture volume (header and
// sweep files) into the ingest inventory, the server answers the client's
// UPDATE, FIND, GET and TAG DELETE, and the stand-in shows the marks.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/integration/harness.h"
#include "tests/support/text_helpers.h"

namespace nalo_it {
namespace {

// A read that would pass the end gives zero instead of failing: at offset 4 of a 6-byte answer a
// four-byte read needs 8 bytes and returns 0. The copy goes through memcpy because an offset into
// the answer need not be aligned for T.
template <class T>
T at(const std::string& b, std::size_t offset) {
    T v{};
    if (offset + sizeof v <= b.size()) std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

// The text ends at the first zero byte, at the field size or at the end of the bytes, whichever
// comes first, so a field filled to its full width needs no terminator.
std::string text_at(const std::string& b, std::size_t offset, std::size_t size) {
    if (offset >= b.size()) return "";
    const char* t = b.data() + offset;
    return std::string(t, strnlen(t, std::min(size, b.size() - offset)));
}

// A 4,884-byte ingest header of task "SURV" at the local site, 2 sweeps of
// 2-byte velocity.
std::string fixture_header() {
    std::string h(4884, '\0');
    // The type of v decides how many bytes are written, so the braced types below are part of the
    // layout. Values go in host byte order.
    auto put = [&](std::size_t off, auto v) { std::memcpy(&h[off], &v, sizeof v); };
    put(96, std::uint32_t{5000});
    put(100, std::uint32_t{36000});  // 10:00:00
    put(106, std::uint16_t{2026});
    put(108, std::uint16_t{6});
    put(110, std::uint16_t{5});
    put(628, std::uint32_t{1u << 10});  // type 10
    put(1424, std::uint16_t{4});
    put(1430, std::int16_t{2});
    // The name is padded with spaces to 12 bytes and has no terminator. The UPDATE entry must give
    // it back as plain "SURV".
    std::memcpy(&h[2068], "SURV        ", 12);
    return h;
}

class Ism : public ServerTest {
protected:
    // A failed ASSERT leaves only the function it stands in, so each step that can fail is
    // followed by a check. The ingest directory goes into env_ before either program starts, and
    // the server starts last, when the volume is already in the inventory.
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(mkdir((dir_ + "/ingest").c_str(), 0770), 0);
        ASSERT_EQ(mkdir((dir_ + "/fixture").c_str(), 0770), 0);
        env_["NALO_INGEST"] = dir_ + "/ingest/";
        nalo_test::write_whole(dir_ + "/fixture/header", fixture_header());
        // Neither 1001 nor 3 is a multiple of four, so both sweeps make GET pad its records, to
        // 1004 and 4 bytes.
        nalo_test::write_whole(dir_ + "/fixture/01V2", std::string(1001, 'a'));
        nalo_test::write_whole(dir_ + "/fixture/02V2", std::string(3, 'b'));
        start_suite();
        if (HasFatalFailure()) return;
        ASSERT_EQ(suite({"ingest-insert", dir_ + "/fixture/header", dir_ + "/fixture/01V2", dir_ + "/fixture/02V2"}),
                  0)
            << read_file(dir_ + "/suite_cmd.err");
        volume_ = read_file(dir_ + "/suite_cmd.out");
        // The newline must go because the name is compared exactly and extended to the sweep
        // names, such as volume_ + "01V2".
        if (!volume_.empty() && volume_.back() == '\n') volume_.pop_back();
        start_server();
    }
    std::string payload(const std::string& prefix, int n = 1) { return read_file(prefix + "." + std::to_string(n)); }
    std::string volume_;
};

TEST_F(Ism, UpdateFindGetAndTagDelete) {
    ASSERT_FALSE(volume_.empty());
    const std::string sel = dir_ + "/selection";
    nalo_test::write_whole(sel, std::string(92, '\0'));
    const std::string up = client({"-r", "UPD", "-p", sel, "-o", dir_ + "/upd", "ISM UPDATE"});
    // 116 bytes are 28 bytes of heading and one entry of 88.
    ASSERT_NE(up.find("ANSWER 1 \"UPD 9.00.0\" SIZE 116\n"), std::string::npos) << up;
    const std::string u = payload(dir_ + "/upd");
    EXPECT_EQ(at<std::uint32_t>(u, 0), 2200u);
    EXPECT_EQ(at<std::uint32_t>(u, 4), 10u);
    EXPECT_EQ(at<std::uint32_t>(u, 12), 1u);
    EXPECT_EQ(text_at(u, 28 + 4, 16), "SURV");
    EXPECT_EQ(at<std::uint32_t>(u, 28 + 60), 1u);  // complete
    const std::string summary = dir_ + "/summary";
    // The entry just received is the argument of FIND, GET and TAG, so these depend on the UPDATE
    // answer. The ASSERT on its size keeps substr from throwing on a short payload.
    nalo_test::write_whole(summary, u.substr(28, 88));

    const std::string find = client({"-r", "FIND", "-p", summary, "-o", dir_ + "/find", "ISM FIND"});
    ASSERT_NE(find.find("ANSWER 1 \"FIND 9.00.0\" SIZE 240\n"), std::string::npos) << find;
    EXPECT_EQ(text_at(payload(dir_ + "/find"), 0, 16), "SURV");
    EXPECT_EQ(at<std::int32_t>(payload(dir_ + "/find"), 48), 2);

    const std::string get = client({"-r", "GET", "-p", summary, "-o", dir_ + "/get", "ISM GET"});
    ASSERT_NE(get.find("ANSWER 1 \"GET 9.00.0\""), std::string::npos) << get;
    const std::string chain = payload(dir_ + "/get");
    std::size_t offset = 0;
    // The order matters: the header comes first under the bare volume name, then the sweeps by
    // number.
    const std::string expected[][2] = {
        {volume_, fixture_header()}, {volume_ + "01V2", std::string(1001, 'a')}, {volume_ + "02V2", "bbb"}};
    for (const auto& e : expected) {
        // A record opens with its whole length, its data size and the length of its head. The name
        // fills the head from byte 12 and the data follows the head. For 1001 bytes of data the
        // record is head + 1004 long.
        const auto record = at<std::uint32_t>(chain, offset);
        const auto size = at<std::uint32_t>(chain, offset + 4);
        const auto head = at<std::uint32_t>(chain, offset + 8);
        EXPECT_EQ(text_at(chain, offset + 12, head - 12), e[0]);
        ASSERT_EQ(size, e[1].size()) << e[0];
        EXPECT_EQ(record, head + ((size + 3) & ~3u));
        EXPECT_EQ(chain.substr(offset + head, size), e[1]) << e[0] << " byte for byte";
        offset += record;
    }
    // Comparing all that remains proves both the 16 zero bytes at the end and that no further
    // record follows.
    EXPECT_EQ(chain.substr(offset), std::string(16, '\0'));

    const std::string tag = client({"-r", "TAG", "-p", summary, "ISM TAG DELETE"});
    EXPECT_NE(tag.find("ANSWER 1 \"TAG 9.00.0\" SIZE 0\n"), std::string::npos) << tag;
    ASSERT_EQ(suite({"show-ingest"}), 0) << read_file(dir_ + "/suite_cmd.err");
    const std::string shown = read_file(dir_ + "/suite_cmd.out");
    // The volume is still listed after the delete, so the request marks it in the inventory and
    // leaves the entry in place.
    EXPECT_EQ(shown, "event-flag 1\n" + volume_ + " flags 0x41 users 0x0\n");
}

}  // namespace
}  // namespace nalo_it
