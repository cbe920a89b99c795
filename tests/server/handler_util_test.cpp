// Status words, the LIST answer, the menu file-name rule, and the handler
// fixture they are tested on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/handler_util.h"
#include "server/router.h"
#include "server/server.h"
#include "shared_state/share_map.h"
#include "tests/support/handler_fixture.h"

namespace {

// Walks one buffer through the room rule. An empty reply is the sign that no answer is wanted, so
// a status word must not turn it into one. A word is added whole or not at all, and the return
// value says which.
TEST(AppendStatus, OnlyToANonEmptyTextAndOnlyWholeWords) {
    char reply[REPLY_TEXT_ROOM] = {};
    EXPECT_FALSE(append_status(reply, " ERROR"));
    EXPECT_STREQ(reply, "") << "an empty reply text stays empty: no answer";

    std::strcpy(reply, "TSC");
    EXPECT_TRUE(append_status(reply, " SYNTAX"));
    EXPECT_TRUE(append_status(reply, " SIZE"));
    EXPECT_STREQ(reply, "TSC SYNTAX SIZE");

    // Filled to the room: a word that does not fit whole is left out.
    std::string full(REPLY_TEXT_ROOM - 6, 'R');
    // The copied length includes the NUL, so the 250 characters replace the earlier text and the
    // buffer is a valid string again before the next append.
    std::memcpy(reply, full.c_str(), full.size() + 1);
    EXPECT_FALSE(append_status(reply, " ERROR"));  // 250 + 6 + NUL > 256
    // The refused word must leave the text untouched. The next step depends on that: it starts
    // from 250 characters again and fills the room exactly to 255 plus the NUL.
    EXPECT_EQ(std::strlen(reply), full.size());
    EXPECT_TRUE(append_status(reply, " SIZE"));    // 250 + 5 + NUL = 256
    EXPECT_EQ(std::strlen(reply), static_cast<std::size_t>(REPLY_TEXT_ROOM - 1));
    EXPECT_FALSE(append_status(reply, " X"));
}

// Runs each word through both name rules, which differ in the length they cut to. The check for
// forbidden bytes covers the whole word, so a bad byte past the cut still refuses it. A refusal,
// an empty word and a null word all give false and an empty name.
TEST(MenuFileName, CutUpperCasedAndRefusedWithSlashOrControlBytes) {
    struct Case {
        const char* word;
        bool ok;
        const char* name;   // as a file name (15)
        const char* load;   // as a load request's name (19)
    };
    // The 20-letter word shows both cuts: it keeps 15 letters up to O as a file name and 19 up to
    // S as a load name. The words of exactly 15 and 19 letters sit on the limits and lose nothing
    // under the matching rule.
    const Case cases[] = {
        {"vol_a", true, "VOL_A", "VOL_A"},
        {"abcdefghijklmnopqrst", true, "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNOPQRS"},
        {"ABCDEFGHIJKLMNO", true, "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
        {"abcdefghijklmnopqrs", true, "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNOPQRS"},
        {"a-b.c~!", true, "A-B.C~!", "A-B.C~!"},  // printable bytes pass
        {"../etc", false, "", ""},
        {"a/b", false, "", ""},
        {"abcdefghijklmnop/q", false, "", ""},  // the '/' lies behind the cut: still refused
        {"\033[2J", false, "", ""},              // a terminal escape
        {"vol\ta", false, "", ""},
        {"vol\x01", false, "", ""},
        {"\x1f", false, "", ""},
        {"vol\x7f", false, "", ""},
        {"abcdefghijklmnopqrst\033", false, "", ""},  // behind both cuts
        {"", false, "", ""},
        {nullptr, false, "", ""},
    };
    for (const auto& c : cases) {
        const char* shown = c.word ? c.word : "(null)";
        char name[FILE_NAME_MAX + 1];
        // Filled with 'x' and no NUL, so the string comparison holds only if the function
        // terminates the name itself, on refusal too. The array is one byte longer than the
        // longest name, which leaves room for exactly that NUL.
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(menu_file_name(c.word, name), c.ok) << shown;
        EXPECT_STREQ(name, c.name) << shown;
        char load[LOAD_NAME_MAX + 1];
        std::memset(load, 'x', sizeof load);
        EXPECT_EQ(load_request_name(c.word, load), c.ok) << shown;
        EXPECT_STREQ(load, c.load) << shown;
    }
}

// The size is the text plus its NUL, rounded up to a multiple of 4. " AB" is 3 + 1 = 4 and stays
// 4, " ABC" is 4 + 1 = 5 and becomes 8, and the empty list still takes one word.
TEST(NameList, TextNulAndWordPadding) {
    struct Case {
        const char* names;
        int size;
    };
    const Case cases[] = {{"", 4}, {" A", 4}, {" ABC", 8}, {" AB", 4}, {" VOL_A VOL_B", 16}};
    for (const auto& c : cases) {
        unsigned char buffer[64];
        // The 0xEE fill makes both errors visible: padding left unwritten is not 0, and a write
        // past the returned size changes the byte just behind it.
        std::memset(buffer, 0xEE, sizeof buffer);
        // Starts as true so that the call has to clear it. The next test starts it as false for
        // the opposite reason.
        bool cut = true;
        int size = build_name_list(c.names, buffer, sizeof buffer, &cut);
        EXPECT_EQ(size, c.size) << c.names;
        EXPECT_FALSE(cut);
        std::size_t n = std::strlen(c.names);
        EXPECT_EQ(0, std::memcmp(buffer, c.names, n));
        for (int i = static_cast<int>(n); i < size; ++i) EXPECT_EQ(buffer[i], 0) << c.names << " byte " << i;
        EXPECT_EQ(buffer[size], 0xEE) << "nothing written past the payload";
    }
}

// Twenty names of 7 bytes make 140 characters, so only the 144-byte room takes them whole with the
// NUL. In smaller rooms the text must stop after a complete name, since a name cut short would
// read as another file.
TEST(NameList, LongerThanTheRoomEndsAtTheLastWholeName) {
    // " NAME01 NAME02 ..." : 7 bytes per name.
    std::string names;
    for (int i = 0; i < 20; ++i) names += " NAME" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    struct Case {
        std::size_t room;
        std::size_t kept;  // characters of the text kept
    };
    // The room counts whole words: 29 is 28, which holds 3 names and the
    // NUL; 20 holds 2; 141 (140) holds 19, not all 20 and the NUL.
    const Case cases[] = {{28, 21}, {29, 21}, {24, 21}, {20, 14}, {8, 7}, {4, 0}, {141, 133}, {144, 140}};
    for (const auto& c : cases) {
        std::vector<unsigned char> buffer(c.room + 8, 0xEE);
        bool cut = false;
        int size = build_name_list(names.c_str(), buffer.data(), c.room, &cut);
        bool expect_cut = c.kept < names.size();
        EXPECT_EQ(cut, expect_cut) << c.room;
        EXPECT_LE(static_cast<std::size_t>(size), c.room);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), names.substr(0, c.kept)) << c.room;
        // Adding 4 and masking is the NUL plus rounding up to a word: 21 characters give 25,
        // masked to 24, and 0 characters give 4.
        EXPECT_EQ(static_cast<std::size_t>(size), (c.kept + 4) & ~std::size_t{3});
    }
}

// Adds nothing to HandlerTest. It gives these tests a suite name of their own.
class HandlerFixture : public HandlerTest {};

// Checks what the other handler tests lean on: the shared set is mapped, lock 1 is free, the menu
// directory is the fixture's, and sends are recorded in order with the version word behind their
// text.
TEST_F(HandlerFixture, SharedSetClientSlotAndRecorder) {
    EXPECT_TRUE(share_is_mapped());
    EXPECT_EQ(share_system_mode(), 2);
    EXPECT_FALSE(lock_taken(1));
    EXPECT_EQ(std::string(g_menu_dir), menu_dir);

    // Every send is recorded, not only the last.
    request_to_client(slot, "FIRST", "", nullptr, 0);
    const unsigned char payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    request_to_client(slot, "SECOND", "", payload, 8);
    reply_to_client(slot, "");  // an empty text sends nothing
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].text, "FIRST " + server_version_word());
    EXPECT_TRUE(sent()[0].payload.empty());
    EXPECT_EQ(sent()[1].text, "SECOND " + server_version_word());
    EXPECT_EQ(sent()[1].payload, std::vector<unsigned char>(payload, payload + 8));
    EXPECT_EQ(sent()[1].slot, slot);
}

// The files are written with B before A and the answer lists A first, so the list is sorted. The
// pattern drops the other extension and the name without one, and the extension is stripped from
// each name sent. The 12 characters and NUL round up to 16 bytes.
TEST_F(HandlerFixture, MenuListAnswer) {
    for (const char* f : {"VOL_B.TSC", "VOL_A.TSC", "OTHER.TCO", "NOEXT"}) write_menu_file(f, "x");
    char reply[REPLY_TEXT_ROOM] = "TSC LIST";
    send_menu_list(slot, reply, "?*.TSC", reply_buffer);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].text, "TSC LIST " + server_version_word());
    const std::string expect = " VOL_A VOL_B";
    ASSERT_EQ(sent()[0].payload.size(), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent()[0].payload.data())), expect);

    // No files: the NUL alone, one word.
    clear_sent();
    char reply2[REPLY_TEXT_ROOM] = "L";
    send_menu_list(slot, reply2, "?*.NONE", reply_buffer);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].payload, std::vector<unsigned char>(4, 0));

    // An empty reply text: no answer.
    clear_sent();
    char empty[REPLY_TEXT_ROOM] = "";
    send_menu_list(slot, empty, "?*.TSC", reply_buffer);
    EXPECT_TRUE(sent().empty());
}

// Each name is a space, 'N' and 14 digits, 16 bytes together. Zero padding makes the sorted order
// the numeric order, so the last name kept can be predicted: 7,499 names from 0 end at 7498. The
// cut is reported as SIZE in the reply text.
TEST_F(HandlerFixture, MenuListBeyondTheReplyBufferIsCutAndSized) {
    // 9,000 names of 15 characters: 144,000 bytes of text.
    char name[32];
    for (int i = 0; i < 9000; ++i) {
        std::snprintf(name, sizeof name, "N%014d.TSC", i);
        write_menu_file(name, "");
    }
    char reply[REPLY_TEXT_ROOM] = "TED LIST";
    send_menu_list(slot, reply, "?*.TSC", reply_buffer);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].text, "TED LIST SIZE " + server_version_word());
    const auto& p = sent()[0].payload;
    ASSERT_LE(p.size(), REPLY_BUFFER_SIZE);
    // The search for the NUL is bounded by the payload size, so a payload without one cannot make
    // the test read past its end.
    std::string text(reinterpret_cast<const char*>(p.data()), strnlen(reinterpret_cast<const char*>(p.data()), p.size()));
    // 7,499 whole names of 16 bytes fit with the NUL (7,500 would need 120,001).
    EXPECT_EQ(text.size(), 7499u * 16);
    EXPECT_EQ(text.substr(text.size() - 16), " N00000000007498");
}

}  // namespace
