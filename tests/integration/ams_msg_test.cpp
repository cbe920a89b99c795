// The AMS, DBG, MSG and NST packets end to end: an operator client against
// the real server on the stand-in's shared set, with reports, STATUS
// products and the AMS record made by the stand-in as the suite's other
// processes make them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "structures/nalo_rpc.h"
#include "tests/integration/harness.h"

namespace nalo_it {
namespace {

// Copies four bytes in the host's byte order, whatever the alignment of the offset. An offset too
// close to the end gives 0, so the tests check a payload's size before they expect a field of it
// to be 0.
std::uint32_t word(const std::string& bytes, std::size_t at) {
    std::uint32_t w = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&w, bytes.data() + at, 4);
    return w;
}

// Texts travel packed in 32-bit words, so the field is copied into words and unpacked by
// words_to_bytes(). The width must be a multiple of 4, as 16, 20 and 160 are here. The extra zero
// byte ends a field that is filled completely, and the result stops at the first zero byte.
std::string text_at(const std::string& bytes, std::size_t at, std::size_t width) {
    if (at + width > bytes.size()) return "(outside)";
    std::vector<std::uint32_t> words(width / 4);
    std::memcpy(words.data(), bytes.data() + at, width);
    std::vector<char> t(width + 1, '\0');
    words_to_bytes(t.data(), words.data(), static_cast<int>(width));
    return std::string(t.data());
}

class AmsMsgEndToEnd : public ServerTest {
protected:
    // Writes the bare words with no header, so 12 words make a file of 48 bytes. The stream is a
    // temporary and closes at the end of the statement, so the file is complete before a client is
    // started on it.
    std::string payload_file(const std::string& name, const std::vector<std::uint32_t>& words) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                                    static_cast<std::streamsize>(4 * words.size()));
        return path;
    }
    // Works on its own copy of the words and returns it, so calls can be nested. The text field
    // takes 20 bytes, that is five words, and at + 5 must not pass the end of the vector.
    static std::vector<std::uint32_t> with_text(std::vector<std::uint32_t> w, std::size_t at, const char* text) {
        string_to_words(w.data() + at, text, 20);
        return w;
    }
};

TEST_F(AmsMsgEndToEnd, AmsEntryIsStoredSavedAndReadBack) {
    start_suite();
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) return;

    // An entry is 48 bytes: its number, one value and two texts of 20 bytes, at words 2 to 6 and 7
    // to 11.
    std::vector<std::uint32_t> e(12, 0);
    e[0] = 3;
    e[1] = 77;
    e = with_text(with_text(e, 2, "RAIN ALERT"), 7, "A TEXT LONGER THAN NINETEEN");
    const std::string out = client({"-p", payload_file("entry.bin", e), "-w", "4", "-o", dir_ + "/ams", "AMS SETENTRY",
                                    "AMS SAVE", "AMS UPDATE"});
    const std::vector<answer> a = answers_of(out);
    // Only a lower bound, because broadcasts may come in between the replies to the three packets.
    ASSERT_GE(a.size(), 3u) << out;
    int update = 0;
    bool site_update = false;
    // Answers are told apart by text and size, not by position: the broadcast, the 924-byte record
    // of AMS UPDATE, and the empty replies to SETENTRY and SAVE. The record's size is 156 bytes
    // and 16 entries of 48.
    for (const answer& x : a) {
        if (x.text == "SITE UPDATE 9.00.0") {
            EXPECT_EQ(x.size, 4);
            if (word(read_file(dir_ + "/ams." + std::to_string(x.number)), 0) & 0x200) site_update = true;
        } else if (x.size == 924) {
            update = x.number;
        } else {
            EXPECT_EQ(x.text, "CLIENT 9.00.0");
            EXPECT_EQ(x.size, 0);
        }
    }
    EXPECT_TRUE(site_update) << "the change bit of the AMS record is broadcast\n" << out;
    ASSERT_NE(update, 0) << out;
    const std::string copy = read_file(dir_ + "/ams." + std::to_string(update));
    ASSERT_EQ(copy.size(), 924u);
    EXPECT_EQ(word(copy, 0), 16u);
    // Entries are numbered from 1, so entry 3 begins at 156 + 2 * 48 = 252. Its first word is not
    // the entry number that was sent as 3, but reads 0.
    const std::size_t entry3 = 156 + 2 * 48;
    EXPECT_EQ(word(copy, entry3), 0u);
    EXPECT_EQ(word(copy, entry3 + 4), 77u);
    EXPECT_EQ(text_at(copy, entry3 + 8, 20), "RAIN ALERT");
    // The 20-byte field keeps 19 characters and an ending zero, so the text is cut after the blank
    // that follows THAN.
    EXPECT_EQ(text_at(copy, entry3 + 28, 20), "A TEXT LONGER THAN ");

    // The stand-in sees the record as the other processes of the suite do,
    // and the saved file holds it.
    ASSERT_EQ(suite({"show-ams"}), 0);
    // Each suite() call overwrites this file, so it is read before the next command runs.
    const std::string shown = read_file(dir_ + "/suite_cmd.out");
    EXPECT_NE(shown.find("entry 3 0 77 \"RAIN ALERT\" \"A TEXT LONGER THAN \"\n"), std::string::npos) << shown;
    EXPECT_EQ(read_file(dir_ + "/menu/DEFAULT.AMS").size(), 1084u);

    // Bad input: the Part's status words, nothing changed.
    e[0] = 17;
    // 17 is one past the last of the 16 entries.
    std::string bad = client({"-p", payload_file("bad.bin", e), "-w", "1", "AMS SETENTRY"});
    EXPECT_NE(bad.find("\"CLIENT INVALID_ENTRY 9.00.0\" SIZE 0"), std::string::npos) << bad;
    // Eleven words are 44 bytes, not 48. The entry number is still 17, so the expected SIZE reply
    // also shows that the length is judged before the number.
    e.pop_back();
    bad = client({"-p", payload_file("short.bin", e), "-w", "1", "AMS SETENTRY"});
    EXPECT_NE(bad.find("\"CLIENT SIZE 9.00.0\" SIZE 0"), std::string::npos) << bad;
    // 0xFFFFFFFB is -5 as a signed word. The packet is answered without an error word, yet the
    // time shown below must still be 0.
    const std::string t = client({"-p", payload_file("time.bin", {0xFFFFFFFBu}), "-w", "1", "AMS SETTIME"});
    EXPECT_NE(t.find("\"CLIENT 9.00.0\" SIZE 0"), std::string::npos) << t;
    ASSERT_EQ(suite({"show-ams"}), 0);
    EXPECT_NE(read_file(dir_ + "/suite_cmd.out").find("count 0 time 0 enable 0\n"), std::string::npos)
        << read_file(dir_ + "/suite_cmd.out");
}

TEST_F(AmsMsgEndToEnd, DebugSwitchShowsTheServersLines) {
    start_suite();
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) return;
    const std::string out = client({"-w", "1", "DBG LOGON", "AMS UPDATE", "NST UPDATE", "DBG LOGOFF", "AMS ENABLE"});
    EXPECT_EQ(replies_of(out).size(), 5u) << out;
    // The reply can reach the client before the server's line reaches its output file, hence the
    // wait.
    ASSERT_TRUE(wait_for_text(dir_ + "/server.out", "DBG LOGOFF Packet received\n", 5000)) << read_file(dir_ + "/server.out");
    const std::string lines = read_file(dir_ + "/server.out");
    // One search for the whole sequence checks the order too, and that nothing else was printed in
    // between.
    EXPECT_NE(lines.find("DBG LOGON Packet received\n\nAMS UPDATE Packet received\n\nNST UPDATE packet received\n\n"
                         "DBG LOGOFF Packet received\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("AMS ENABLE Packet received"), std::string::npos) << "debugging was off again";
}

TEST_F(AmsMsgEndToEnd, MsgReadsTheReportsJustMade) {
    start_suite();
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) return;
    // The same name, code and text twice must give one record with a repeat count of 2, not two
    // records.
    ASSERT_EQ(suite({"report", "--name", "INGEST", "0xD7002A", "Disk nearly full"}), 0) << read_file(dir_ + "/suite_cmd.err");
    ASSERT_EQ(suite({"report", "--name", "INGEST", "0xD7002A", "Disk nearly full"}), 0);
    ASSERT_EQ(suite({"report", "--name", "ANTENNA", "--info", "0x6B004A", "NALO_SITE"}), 0);

    const std::string out =
        client({"-p", payload_file("all.bin", {0xFFFFFFFFu}), "-w", "1", "-o", dir_ + "/msg", "MSG INDEX", "MSG UPDATE"});
    const std::vector<answer> a = replies_of(out);
    ASSERT_EQ(a.size(), 2u) << out;
    for (const answer& x : a) {
        SCOPED_TRACE(x.number);
        EXPECT_EQ(x.text, "CLIENT 9.00.0");
        const std::string p = read_file(dir_ + "/msg." + std::to_string(x.number));
        // The payload is a header of 28 bytes and 244 for each record; both records read below
        // must be there.
        ASSERT_GE(p.size(), 28u + 2 * 244);
        EXPECT_EQ(word(p, 0), 200u);
        EXPECT_EQ(word(p, 4), 10u) << "INDEX: 10; UPDATE of -1: clamped to 10";
        const std::uint32_t n = word(p, 12);
        // The header word at 12 is the number of records sent, so two records make 28 + 2 * 244 =
        // 516 bytes.
        EXPECT_EQ(p.size(), 28u + 244 * n);
        EXPECT_GE(word(p, 8), 2u);
        // Newest first: the antenna's report, then the repeated one.
        const std::size_t r0 = 28, r1 = 28 + 244;
        EXPECT_EQ(text_at(p, r0 + 12, 16), "ANTENNA");
        // The report gave only NALO_SITE; the sentence around it comes with the message code.
        EXPECT_EQ(text_at(p, r0 + 28, 160), "Environment variable 'NALO_SITE' not defined");
        EXPECT_EQ(word(p, r0 + 4), 0x6B004Au);
        EXPECT_EQ(word(p, r0 + 240), 1u) << "info";
        EXPECT_EQ(text_at(p, r1 + 12, 16), "INGEST");
        EXPECT_EQ(text_at(p, r1 + 28, 160), "Disk nearly full");
        EXPECT_EQ(word(p, r1 + 8), 2u) << "the repeat count";
        EXPECT_EQ(word(p, r1 + 240), 2u) << "normal";
        EXPECT_EQ(word(p, r0), word(p, r1) + 1) << "sequence numbers";
        EXPECT_GE(static_cast<std::int32_t>(word(p, r0 + 220)), 2024) << "the year of the expanded time";
    }
    // Records newer than the newest but one: one record.
    const std::string p0 = read_file(dir_ + "/msg." + std::to_string(a[0].number));
    // The first record follows the 28-byte header and begins with its sequence number.
    const std::uint32_t newest = word(p0, 28);
    const std::string one = client(
        {"-p", payload_file("newer.bin", {newest - 1}), "-w", "1", "-o", dir_ + "/one", "MSG INDEX"});
    // One record newer than the number given: 28 + 244 = 272 bytes. With the newest number itself,
    // below, only the 28-byte header is left.
    EXPECT_NE(one.find("\"CLIENT 9.00.0\" SIZE 272"), std::string::npos) << one;
    const std::string none = client({"-p", payload_file("none.bin", {newest}), "-w", "1", "MSG INDEX"});
    EXPECT_NE(none.find("\"CLIENT 9.00.0\" SIZE 28"), std::string::npos) << none;
    // Without a payload there is no count to read, and the reply is the SIZE error.
    const std::string size = client({"-w", "1", "MSG UPDATE"});
    EXPECT_NE(size.find("\"CLIENT SIZE 9.00.0\" SIZE 0"), std::string::npos) << size;
}

TEST_F(AmsMsgEndToEnd, NstTableFromTheStatusProducts) {
    {
        std::ofstream f(dir_ + "/site.conf");
        f << "nalo_setup.Site.sites[1].site_name16 = \"ALPHA\"\n"
             "nalo_setup.Site.sites[1].lChecked = 1\n"
             "nalo_setup.Site.sites[2].site_name16 = \"BRAVO\"\n"
             "nalo_setup.Site.sites[2].lChecked = 1\n"
             "nalo_setup.Site.sites[3].site_name16 = \"CHARLIE\"\n";
    }
    start_suite({"--setup", dir_ + "/site.conf"});
    if (HasFatalFailure()) return;
    // The newer product is added first, so the table passes only if it picks by time, 200 over
    // 100, and not by the order of arrival.
    ASSERT_EQ(suite({"add-status", "NET", "ALPHA", "20240317", "200", "8", "FAULT"}), 0)
        << read_file(dir_ + "/suite_cmd.err");
    ASSERT_EQ(suite({"add-status", "NET", "ALPHA", "20240317", "100", "0", "OLDER"}), 0);
    ASSERT_EQ(suite({"add-status", "NET", "CHARLIE", "20240317", "150", "1", "NORMAL"}), 0);
    start_server();
    if (HasFatalFailure()) return;

    const std::string out = client({"-w", "1", "-o", dir_ + "/nst", "NST UPDATE"});
    const std::vector<answer> a = replies_of(out);
    ASSERT_EQ(a.size(), 1u) << out;
    EXPECT_EQ(a[0].text, "CLIENT 9.00.0");
    EXPECT_EQ(a[0].size, 14848);
    const std::string t = read_file(dir_ + "/nst." + std::to_string(a[0].number));
    ASSERT_EQ(t.size(), 14848u);
    // The table is 128 rows of 116 bytes, 14848 in all, and a site's row is its index times 116.
    const std::size_t alpha = 116, bravo = 232, charlie = 348;
    EXPECT_EQ(word(t, alpha), 640u);
    EXPECT_EQ(text_at(t, alpha + 4, 16), "NET");
    EXPECT_EQ(word(t, alpha + 20), 20u);
    // 0x400 marks a checked site and is joined to the status: ALPHA's 8 gives 0x408, while
    // CHARLIE, not checked, keeps its plain 1.
    EXPECT_EQ(word(t, alpha + 24), 0x408u);
    EXPECT_EQ(word(t, alpha + 28), 1u);
    EXPECT_EQ(text_at(t, alpha + 32, 16), "FAULT");
    EXPECT_EQ(word(t, alpha + 92), 2024u);
    EXPECT_EQ(word(t, alpha + 104), 200u) << "the newest of the site";
    // BRAVO is checked and has not reported; CHARLIE is not checked.
    EXPECT_EQ(word(t, bravo), 1u);
    EXPECT_EQ(word(t, bravo + 24), 0x401u);
    EXPECT_EQ(word(t, bravo + 28), 2u);
    EXPECT_EQ(word(t, bravo + 92), 0u);
    EXPECT_EQ(word(t, charlie + 24), 1u);
    EXPECT_EQ(text_at(t, charlie + 32, 16), "NORMAL");
    // Each row tested holds its own index at offset 28, down to the last row, 127, which has no
    // site configured here.
    EXPECT_EQ(word(t, 127 * 116 + 28), 127u);
}

}  // namespace
}  // namespace nalo_it
