// Status words, message texts, the argument ring, the facility registry and
// the report path.
#include "services/status.h"

#include <fcntl.h>
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// An empty argument list gives an empty vector. The array belongs to the returned vector, so a
// caller that passes data() must keep the vector alive for the length of the call.
template <class... A>
std::vector<message_value> vals(const A&... a) {
    return {make_message_value(a)...};
}

// Renders a status through message_to_text_r into 160 bytes, so no result is longer than 159
// characters. An empty list is passed as count 0 with a null pointer.
std::string text_of(status_code s, const std::vector<message_value>& v = {}) {
    char buf[160];
    message_to_text_r(s, buf, sizeof buf, static_cast<int>(v.size()), v.empty() ? nullptr : v.data());
    return buf;
}

// Each case starts from the registry the server has after start-up (the
// system-services facilities) and no hook.
class StatusTest : public ::testing::Test {
protected:
    // Registration refuses a facility that is already present, so the registry is emptied before
    // user_lib_init fills it. Tests of the argument ring can't rely on a starting slot, and
    // compare slots with one another instead.
    void SetUp() override {
        set_message_hook(nullptr);
        clear_message_facilities();
        user_lib_init();
    }
    void TearDown() override {
        set_message_hook(nullptr);
        clear_message_facilities();
    }
};

// Captures what is written to standard error while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 rather than the stdio stream, so text written with write() is caught
    // as well. The flush comes first so that output buffered earlier does not land in the capture.
    StderrCapture() {
        std::fflush(stderr);
        char name[] = "/tmp/status_test_stderrXXXXXX";
        fd_ = mkstemp(name);
        // The open descriptor keeps the file alive after its name is gone, so nothing stays behind
        // in /tmp.
        unlink(name);
        // The real standard error must be duplicated before dup2 replaces it, or there would be
        // nothing to restore.
        saved_ = dup(STDERR_FILENO);
        dup2(fd_, STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so that later assertion messages reach the real standard
    // error.
    std::string text() {
        restore();
        std::string out;
        char buf[512];
        // After dup2 both descriptors share one file offset, which the captured writes left at the
        // end of the text. Without the rewind the first read would return nothing.
        lseek(fd_, 0, SEEK_SET);
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    // Runs from text() and again from the destructor. Setting saved_ to -1 makes the second call
    // do nothing, so the descriptor is not closed twice.
    void restore() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_ = -1;
    int saved_ = -1;
};

// ---- formatter ---------------------------------------------------------------

struct format_case {
    const char* format;
    std::vector<message_value> values;
    const char* expected;
};

// Each value carries its own kind, and the conversion decides how it is shown. A star takes a
// value of its own: "%*d|%-*d|%.*s" with 4, 3, 3, 1, 2, "xyz" prints 3 in width 4, then 1
// left-aligned in width 3, then two characters of "xyz".
TEST(FormatValues, ConversionsTakeTypedValues) {
    // The largest 64-bit unsigned value. It would show as -1 if "%d" treated it as signed.
    const unsigned long long big = 18446744073709551615ull;
    const format_case cases[] = {
        {"PID=%d", vals(42), "PID=42"},
        {"[%5d][%-4d][%05d]", vals(7, 7, 7), "[    7][7   ][00007]"},
        {"%x %X %#x %o", vals(255u, 255u, 255u, 8u), "ff FF 0xff 10"},
        {"%u %x", vals(-1, -1), "4294967295 ffffffff"},  // an int shows as its 32-bit word
        {"%d %s", vals(big, big), "18446744073709551615 18446744073709551615"},
        {"%s|%-4s|%.2s", vals("abc", "ab", "abcdef"), "abc|ab  |ab"},
        {"%.2f %e %g", vals(3.14159, 1.0, 0.5), "3.14 1.000000e+00 0.5"},
        {"%08.3f", vals(3.5), "0003.500"},
        {"%c%c", vals(65, "BC"), "AB"},
        {"%ld %lld %hhd %zu", vals(1, 2, 3, 4), "1 2 3 4"},  // length modifiers skipped
        {"%*d|%-*d|%.*s", vals(4, 3, 3, 1, 2, "xyz"), "   3|1  |xy"},
        {"100%% done", vals(), "100% done"},
        // Kinds are converted, not reinterpreted.
        {"%s", vals(12), "12"},
        {"%s", vals(2.5), "2.5"},
        {"%d", vals("txt"), "txt"},
        {"%d", vals(2.9), "2"},
        {"%f", vals(2), "2.000000"},
        // Fewer values than conversions: the rest print nothing.
        {"%d and %s", vals(1), "1 and "},
        {"'%s'", vals(), "''"},
        // Unknown conversions (%n among them) are copied and take no value.
        {"%n%d", vals(5), "%n5"},
        {"%y %d", vals(5), "%y 5"},
        {"end %", vals(), "end %"},
    };
    for (const auto& c : cases) {
        char out[160];
        std::size_t n = format_message_values(out, sizeof out, c.format, static_cast<int>(c.values.size()),
                                              c.values.data());
        EXPECT_STREQ(out, c.expected) << "format " << c.format;
        // The return value is the length written, without the terminating null.
        EXPECT_EQ(n, std::strlen(out)) << "format " << c.format;
    }
}

// The size counts the terminator, so 5 leaves room for "abcd". Byte 5 is the first one past that
// size and must keep its filler.
TEST(FormatValues, OutputIsBoundedByTheBuffer) {
    char out[8];
    std::memset(out, 'Z', sizeof out);
    const auto v = vals("abcdefghijkl");
    EXPECT_EQ(format_message_values(out, 5, "%s", 1, v.data()), 4u);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(out[5], 'Z');

    // Size 1 has room for the terminator alone.
    EXPECT_EQ(format_message_values(out, 1, "%s", 1, v.data()), 0u);
    EXPECT_STREQ(out, "");

    // The previous call left a null here. The filler goes back in to show that size 0 writes
    // nothing, not even a terminator.
    out[0] = 'Z';
    EXPECT_EQ(format_message_values(out, 0, "%s", 1, v.data()), 0u);
    EXPECT_EQ(out[0], 'Z');

    // A huge width is clamped and still cut at the buffer.
    char wide[400];
    const auto one = vals(1);
    std::size_t n = format_message_values(wide, sizeof wide, "%99999999999d", 1, one.data());
    // The buffer could hold 399 characters, so 255 is a limit on the single conversion and not on
    // the output.
    EXPECT_EQ(n, 255u);
    EXPECT_EQ(wide[254], '1');
}

// Two formats agree when they take the same kinds of value in the same order. Flags, width,
// precision and length modifiers do not matter, "%%" takes nothing, and a star counts as an
// integer, so "%*d" matches "%d %d". An unknown or unfinished conversion in the translation makes
// them disagree. Without this check a translated text could consume the caller's values wrongly.
TEST(FormatValues, CatalogueFormatMustAskForTheSameKinds) {
    struct row {
        const char* translated;
        const char* builtin;
        int agree;
    };
    const row rows[] = {
        {"Sortie, PID=%d", "Exit handler called, PID=%d", 1},
        {"%i / %x", "%d %u", 1},
        {"%ld", "%d", 1},
        {"%5.2f", "%g", 1},
        {"100%% %s", "%s", 1},
        {"%*d", "%d %d", 1},
        {"no values", "none either", 1},
        {"%s", "%d", 0},
        {"%d %s", "%s %d", 0},
        {"%d", "%d %d", 0},
        {"%d %d", "%d", 0},
        {"%n", "%d", 0},
        {"%d %", "%d", 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(formats_agree(r.translated, r.builtin), r.agree) << r.translated << " vs " << r.builtin;
}

// ---- texts -------------------------------------------------------------------

TEST_F(StatusTest, MessageTexts) {
    // A status holds the facility in bits 16-23 and the message number in bits 0-10: 0x6B0076 is
    // facility 0x6B = 107, number 0x76 = 118. An empty text, as for 0x6B0003, is still a text and
    // prints as nothing, while a number without one gives the "missing" sentence with the values
    // listed after it.
    struct row {
        status_code status;
        std::vector<message_value> values;
        const char* expected;
    };
    const row rows[] = {
        {0x6B0020, vals(42), "Exit handler called, PID=42"},
        {0x6B003C, vals(0x10, 0x20), "Bad locking order, locked 0x10 while 0x20 was locked"},
        {0x6B0052, vals("read_inv", "lock 4"), "Function read_inv called without locking lock 4"},
        {0x6B0046, vals(5u), "Port in use for over 5 minutes"},
        {0x6B0074, vals(1, 2, 3, 4), "dspwML: B16:1 iW:2 nBins:3 nRays:4"},
        {0x6B001F, vals(), "Error, details already signalled"},
        // Fewer values than placeholders: never read past them.
        {0x6B004A, vals(), "Environment variable '' not defined"},
        {0x6B003C, vals(0x10), "Bad locking order, locked 0x10 while 0x was locked"},
        // A facility without texts, and numbers without one.
        {0x550007, vals(3, 4), "Signal string missing for message #7, Facility #85, 3, 4."},
        {0x550007, vals(), "Signal string missing for message #7, Facility #85."},
        {0x6B0006, vals(), "Signal string missing for message #6, Facility #107."},
        {0x6B0076, vals(9), "Signal string missing for message #118, Facility #107, 9."},
        {0x6B0003, vals(), ""},
        {0x6B0066, vals("as is"), "as is"},
    };
    // Hexadecimal output lets a failure be matched to the constants in the table.
    for (const auto& r : rows) EXPECT_EQ(text_of(r.status, r.values), r.expected) << std::hex << r.status;
}

TEST_F(StatusTest, MissingTextListsValuesWithinTheBound) {
    // The format stops growing once past 153 characters: 26 values are listed.
    std::vector<message_value> many;
    // One digit per value keeps the printed text short: 53 characters up to the facility number,
    // 26 times 3 for the values and a full stop make 132. That is below 159, so the list ends
    // because of the format's bound and not because the text was cut.
    for (int i = 0; i < 60; ++i) many.push_back(make_message_value(i % 10));
    const std::string t = text_of(0x5507FF, many);
    EXPECT_EQ(t.rfind("Signal string missing for message #2047, Facility #85, 0, 1, 2", 0), 0u);
    // The extra comma is the one before "Facility".
    EXPECT_EQ(std::count(t.begin(), t.end(), ','), 1 + 26);
    EXPECT_EQ(t.back(), '.') << t;

    // Wide values fill the message, which is cut to 159 characters.
    std::vector<message_value> wide;
    // Six digits take 8 characters per value with the separator, so 26 values alone need 208. The
    // buffer of 400 would hold the whole sentence, which shows that the cut at 159 belongs to the
    // message itself.
    for (int i = 0; i < 60; ++i) wide.push_back(make_message_value(100000 + i));
    char buf[400];
    message_to_text_r(0x5507FF, buf, sizeof buf, 60, wide.data());
    EXPECT_EQ(std::strlen(buf), 159u);
}

// A null result means that there is no text: number 0, a gap in the table, a number past the last
// entry 0x75, or another facility. The empty string for 0x6B0003 is a real entry and must stay
// distinct from null.
TEST_F(StatusTest, UserLibTableEdges) {
    EXPECT_EQ(user_lib_text(0x6B0000), nullptr);
    EXPECT_EQ(user_lib_text(0x6B0076), nullptr);
    EXPECT_EQ(user_lib_text(0x6B0006), nullptr);
    EXPECT_EQ(user_lib_text(0x6A0001), nullptr);
    EXPECT_STREQ(user_lib_text(0x6B0001), "Bad semaphore number: 0x%x");
    EXPECT_STREQ(user_lib_text(0x6B0075), "dsp_write: iBytesRemain:%d iBytesPut:%d");
    EXPECT_STREQ(user_lib_text(0x6B0003), "");
    EXPECT_STREQ(user_lib_text(0x6B0066), "%s");
    // The slot bits do not select another text.
    EXPECT_STREQ(user_lib_text(0x6B0020 | (5u << 11)), "Exit handler called, PID=%d");
}

// A test facility whose texts come from a table, to exercise the newline
// rule and a text of the full length.
const char* g_test_texts[8];
// Unset entries of the static array are null and so mean "no text", as do numbers from 8 up. The
// table holds pointers, so the strings put into it must outlive their use.
const char* test_text(status_code s) {
    unsigned n = status_number(s);
    return n < 8 ? g_test_texts[n] : nullptr;
}

// One newline is dropped, and only at the end of a text of at least three characters, newline
// included: "ab\n" loses it, "a\n" keeps it, and "abc\n\n" loses just the last one.
TEST_F(StatusTest, TrailingNewlineIsRemovedFromTextsOfThreeOrMore) {
    struct row {
        const char* text;
        const char* expected;
    };
    const row rows[] = {
        {"ab\n", "ab"},
        {"a\n", "a\n"},
        {"\n", "\n"},
        {"abc\n\n", "abc\n"},
        {"line\nnext", "line\nnext"},
    };
    ASSERT_EQ(register_message_facility(0x560000, test_text), 0);
    for (const auto& r : rows) {
        // The text is looked up again on every rendering, so changing the entry is enough and the
        // facility need not be registered again.
        g_test_texts[1] = r.text;
        EXPECT_EQ(text_of(0x560001), r.expected) << "text " << r.text;
    }
}

// ---- argument ring -----------------------------------------------------------

TEST_F(StatusTest, ArgumentSlotsAreReusedAfterThirtyOne) {
    std::vector<status_code> saved;
    // The count of 2 covers the format and one value. The returned word is the given status with
    // the slot number added in bits 11-15.
    for (int i = 0; i < 31; ++i) saved.push_back(status_with_args(0x6B0003, 2, "arg %d", i));
    // Whatever slot the ring starts at, 31 saves use each slot once.
    std::vector<bool> seen(32, false);
    for (status_code s : saved) {
        // The range is asserted before the slot is used as an index into seen.
        ASSERT_GE(status_slot(s), 1u);
        ASSERT_LE(status_slot(s), 31u);
        EXPECT_FALSE(seen[status_slot(s)]);
        seen[status_slot(s)] = true;
        EXPECT_EQ(s & ~0xF800u, 0x6B0003u);
    }
    // The text of 0x6B0003 is empty, so what remains is the argument part with its leading space
    // and brackets.
    for (int i = 0; i < 31; ++i) EXPECT_EQ(text_of(saved[i]), " <arg " + std::to_string(i) + ">");

    // The 32nd save takes the slot of the first, whose text is then lost.
    status_code again = status_with_args(0x6B0021, 2, "%s", "late");
    EXPECT_EQ(status_slot(again), status_slot(saved[0]));
    // The old status still names the slot, but the slot now belongs to 0x6B0021, so the stored
    // text must not be shown for it.
    EXPECT_EQ(text_of(saved[0]), " <Text-Lost>");
    EXPECT_EQ(text_of(again), "Problem with file '' <late>");
    EXPECT_EQ(text_of(saved[1]), " <arg 1>");
}

// Builds a status by hand that borrows the slot of another one. A slot remembers which status it
// was filled for, and a mismatch gives "<Text-Lost>" instead of somebody else's arguments. The
// rightful owner can still read its text afterwards.
TEST_F(StatusTest, SlotOfAnotherStatusShowsTextLost) {
    status_code s = status_with_args(0x6B0021, 2, "open %s", "x");
    status_code other = 0x6B0035 | (s & 0xF800);
    EXPECT_EQ(text_of(other), "Internal Error <Text-Lost>");
    EXPECT_EQ(text_of(s), "Problem with file '' <open x>");
}

TEST_F(StatusTest, StatusWithArgs) {
    EXPECT_EQ(status_with_args(0x6B0035, 0, "unused %d", 1), 0x6B0035u);
    EXPECT_EQ(status_with_args(0x6B0035, 0x10000, "unused"), 0x6B0035u);  // bits 0-15 only
    // Three arguments are the format, "n" and 7.
    status_code s = status_with_args(0x6B0035, 3, "%s=%d", "n", 7);
    EXPECT_NE(status_slot(s), 0u);
    EXPECT_EQ(text_of(s), "Internal Error <n=7>");
    // A count above the values passed never reads past them.
    status_code t = status_with_args(0x6B0035, 9, "%s/%s/%d", "a");
    EXPECT_EQ(text_of(t), "Internal Error <a//>");
}

// Two separate bounds apply: the saved argument text is cut at 239 characters when it is stored,
// and the whole message is cut at the caller's buffer when it is rendered.
TEST_F(StatusTest, LongArgumentTextIsCutAndTheWholeTextBounded) {
    const std::string arg(300, 'q');
    status_code s = status_with_args(0x6B0021, 2, "%s", arg);

    char big[600];
    message_to_text_r(s, big, sizeof big, 0, nullptr);
    const std::string full = big;
    const auto open = full.find(" <");
    ASSERT_NE(open, std::string::npos);
    // The 3 stands for the space and opening bracket before the argument text and the closing
    // bracket after it.
    EXPECT_EQ(full.size() - open - 3, 239u);  // argument text kept to 239 characters

    char buf[170];
    std::memset(buf, 'Z', sizeof buf);
    message_to_text_r(s, buf, 160, 0, nullptr);
    EXPECT_EQ(std::strlen(buf), 159u);
    // A smaller buffer yields a plain prefix of the full message; the closing bracket is simply
    // lost.
    EXPECT_EQ(std::string(buf), full.substr(0, 159));
    for (std::size_t i = 160; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'Z');

    struct row {
        std::size_t size;
        const char* expected;
    };
    for (const row& r : {row{1, ""}, row{6, "Probl"}, row{24, "Problem with file '' <q"}}) {
        std::memset(buf, 'Z', sizeof buf);
        message_to_text_r(s, buf, r.size, 0, nullptr);
        EXPECT_STREQ(buf, r.expected);
        // The first byte past the stated size must keep its filler.
        EXPECT_EQ(buf[r.size], 'Z');
    }
}

// ---- operating-system errors ---------------------------------------------------

TEST_F(StatusTest, ErrnoStatusForms) {
    EXPECT_EQ(errno_status0(2), 0x6A0002u);
    // The error number is reduced to its low 11 bits: 0x802 becomes 2. Otherwise the extra bit
    // would land in the slot field and point at an argument text that was never saved.
    EXPECT_EQ(errno_status0(0x802), 0x6A0002u);
    // The wording comes from the C library, so the expectation asks strerror instead of spelling
    // it out.
    EXPECT_EQ(text_of(errno_status0(2)), std::strerror(2));

    status_code s = errno_status(13, 2, "open %s", "x");
    EXPECT_EQ(s & ~0xF800u, 0x6A000Du);
    EXPECT_NE(status_slot(s), 0u);
    EXPECT_EQ(text_of(s), std::string(std::strerror(13)) + " <open x>");

    EXPECT_EQ(errno_status(2, 0, "ignored"), 0x6A0002u);
    // More than four arguments are taken as four: the format and three values.
    status_code m = errno_status(5, 9, "%s%s%s%s%s", "a", "b", "c", "d", "e");
    EXPECT_EQ(text_of(m), std::string(std::strerror(5)) + " <abc>");

    struct row {
        status_code status;
        int err;
        int expected;
    };
    // The match covers facility and number. Slot bits in the status are ignored, and the error
    // number is reduced as in errno_status0, so 13 + 0x800 still equals 13. The last row has the
    // right number but the wrong facility.
    const row rows[] = {
        {0x6A000D, 13, 1},
        {0x6A000D | (3u << 11), 13, 1},
        {0x6A000D, 13 + 0x800, 1},
        {0x6A000D, 14, 0},
        {0x6B000D, 13, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(is_errno_status(r.status, r.err), r.expected) << std::hex << r.status;

    EXPECT_EQ(errno_text(0x6B0002), nullptr);
    EXPECT_STREQ(errno_text(0x6A0002), std::strerror(2));
}

// ---- facilities ----------------------------------------------------------------

const char* other_text(status_code) { return "other"; }

// The facility byte is the key, so the number bits of the registered code do not matter. A second
// registration is refused with -1 and leaves the first in place; clearing removes every facility,
// including those from start-up, and frees the keys for use again.
TEST_F(StatusTest, FacilityRegistry) {
    EXPECT_EQ(register_message_facility(0x6B0000, user_lib_text), -1);
    EXPECT_EQ(register_message_facility(0x6A0123, other_text), -1);  // only bits 16-23 count
    user_lib_init();                                                  // a second start registers nothing more
    EXPECT_STREQ(facility_text_lookup(0x6B001F), "Error, details already signalled");

    EXPECT_EQ(facility_text_lookup(0x570001), nullptr);
    EXPECT_EQ(register_message_facility(0x570001, other_text), 0);
    EXPECT_STREQ(facility_text_lookup(0x570042), "other");
    EXPECT_EQ(register_message_facility(0x570000, user_lib_text), -1);
    EXPECT_STREQ(facility_text_lookup(0x570042), "other");  // the first registration stays

    clear_message_facilities();
    EXPECT_EQ(facility_text_lookup(0x570042), nullptr);
    EXPECT_EQ(facility_text_lookup(0x6B001F), nullptr);
    // Without its facility a known message falls back to the "missing" sentence: 0x1F is 31 and
    // 0x6B is 107.
    EXPECT_EQ(text_of(0x6B001F), "Signal string missing for message #31, Facility #107.");
    EXPECT_EQ(register_message_facility(0x570000, other_text), 0);
}

// ---- reports -------------------------------------------------------------------

struct hook_call {
    int calls = 0;
    status_code status = 0;
    report_flags flags = 0;
    // Holds a copy of the text, so the checks after the call do not depend on the lifetime of the
    // value array.
    std::string first;
};
hook_call g_hook;
// The hook is a plain function and has no state of its own, so it records into g_hook, which a
// test resets first. The return value 77 lets the test see that signal_message passes the hook's
// result on.
int recording_hook(status_code s, report_flags f, const message_value* v) {
    ++g_hook.calls;
    g_hook.status = s;
    g_hook.flags = f;
    // The count in the flags is tested before v[0] is touched, because a report may carry no
    // values.
    g_hook.first = (f & REPORT_COUNT_MASK) && v[0].k == message_value::kind::text ? v[0].s : "";
    return 77;
}

TEST_F(StatusTest, SignalMessageWithoutHookWritesOneLineToStandardError) {
    StderrCapture cap;
    int n = signal_message(0x6B0020, 1, 42);
    int m = signal_message0(0x6B001E);
    // The capture ends here, ahead of the checks, so their failure messages are not swallowed.
    const std::string out = cap.text();
    EXPECT_EQ(out, "Exit handler called, PID=42\nDevice Timeout\n");
    // The result counts the newline: 27 characters of text plus one, and 14 plus one below.
    EXPECT_EQ(n, 28);
    EXPECT_EQ(m, 15);
}

TEST_F(StatusTest, SignalMessageWithoutHookUsesAtMostFourValues) {
    StderrCapture cap;
    signal_message(0x550001, 6, 1, 2, 3, 4, 5, 6);
    signal_message(0x6B0020, REPORT_INFO | 1, 9);  // type bits are the hook's business
    EXPECT_EQ(cap.text(),
              "Signal string missing for message #1, Facility #85, 1, 2, 3, 4.\n"
              "Exit handler called, PID=9\n");
}

// message_to_text returns a pointer to storage that outlives the call. The report path must format
// elsewhere, or a caller still holding that pointer would see its text change.
TEST_F(StatusTest, SignalMessageLineIsBoundedAndKeepsMessageToTextIntact) {
    // The temporary vector lives until the end of the full expression, which covers the call that
    // reads its data.
    const std::string kept = message_to_text(0x6B0020, 1, vals(5).data());
    const char* p = message_to_text(0x6B0020, 1, vals(5).data());
    StderrCapture cap;
    status_code s = status_with_args(0x6B0021, 2, "%s", std::string(300, 'w'));
    signal_message0(s);
    const std::string out = cap.text();
    EXPECT_EQ(out.size(), 160u);  // 159 characters and the newline
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(std::string(p), kept);
}

// With a hook set, the status, the type bits and the values go through as given. The count is the
// exception: it is lowered when it claims more values than were passed.
TEST_F(StatusTest, HookGetsTheReportUnchanged) {
    g_hook = {};
    set_message_hook(recording_hook);
    EXPECT_EQ(current_message_hook(), &recording_hook);
    EXPECT_EQ(signal_message(0x6B004A, REPORT_SPEAK | REPORT_YEAR | 1, "NALO_KEYS"), 77);
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(g_hook.status, 0x6B004Au);
    EXPECT_EQ(g_hook.flags, REPORT_SPEAK | REPORT_YEAR | 1u);
    EXPECT_EQ(g_hook.first, "NALO_KEYS");

    // A count above the values really passed reaches the hook cut down.
    signal_message(0x6B003C, 2, 0x10);
    // Two values were claimed and one passed, so the hook can trust the count when it indexes the
    // array.
    EXPECT_EQ(g_hook.flags, 1u);
    signal_message0(0x6B001E);
    EXPECT_EQ(g_hook.flags, 0u);
    EXPECT_EQ(g_hook.calls, 3);
}

// A report made from a signal handler in the middle of another report: the
// handler's saves go to other slots (or take the one being read, which then
// shows as lost), and nothing blocks.
volatile std::sig_atomic_t g_in_handler = 0;
status_code g_handler_status = 0;
void reporting_handler(int) {
    g_in_handler = 1;
    // Thirty-one saves go once round the ring, so whichever slot the interrupted report is about
    // to read gets overwritten.
    for (int i = 0; i < 31; ++i) g_handler_status = status_with_args(0x6B0035, 2, "handler %d", i);
    char line[160];
    message_to_text_r(g_handler_status, line, sizeof line, 0, nullptr);
    g_in_handler = 0;
}
// raise() returns after the handler has run, which places the interruption at a known point:
// inside the text lookup of message_to_text_r.
const char* interrupted_text(status_code) {
    std::raise(SIGUSR1);
    return "interrupted";
}

TEST_F(StatusTest, ReportFromSignalHandlerKeepsTheRingConsistent) {
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = reporting_handler;
    sigemptyset(&sa.sa_mask);
    // The handler must be in place before anything raises SIGUSR1, whose default action ends the
    // process.
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    ASSERT_EQ(register_message_facility(0x580000, interrupted_text), 0);

    status_code mine = status_with_args(0x580001, 2, "mine %d", 1);
    // The handler runs after the text lookup and before the slot is read; its
    // 31 saves reuse every slot, so this status's own text is gone.
    EXPECT_EQ(text_of(mine), "interrupted <Text-Lost>");
    EXPECT_EQ(text_of(g_handler_status), "Internal Error <handler 30>");
    // The ring goes on from where the handler left it.
    status_code next = status_with_args(0x6B0035, 2, "after");
    // The ring steps from slot 5 to 6 and from 31 back to 1, passing over 0.
    EXPECT_EQ(status_slot(next), status_slot(g_handler_status) % 31 + 1);
    EXPECT_EQ(text_of(next), "Internal Error <after>");
    sigaction(SIGUSR1, &old, nullptr);
}

// ---- message catalogues ----------------------------------------------------------

// Builds a real catalogue with msgfmt under a temporary NALO_ROOT and checks
// that translations are used, and that one whose conversions differ from the
// built-in text is not.
class CatalogueTest : public StatusTest {
protected:
    // Builds the catalogue first and runs the base set-up last. A skip returns early, and TearDown
    // still runs, so it has to cope with a half-finished set-up.
    void SetUp() override {
        if (std::system("command -v msgfmt >/dev/null 2>&1") != 0) GTEST_SKIP() << "msgfmt not installed";
        char tmpl[] = "/tmp/status_test_rootXXXXXX";
        // mkdtemp writes the final name into its argument, which therefore has to be a writable
        // array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // This is gettext's directory layout, with the language name "xx" matching the LANGUAGE
        // value set below.
        const std::filesystem::path dir = root_ / "bin/nls/xx/LC_MESSAGES";
        std::filesystem::create_directories(dir);
        {
            // The inner block closes the stream, so the file is complete on disk before msgfmt
            // reads it.
            std::ofstream po(root_ / "t.po");
            po << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
               << "msgid \"Exit handler called, PID=%d\"\nmsgstr \"Sortie, PID=%d\"\n\n"
               << "msgid \"Problem with file '%s'\"\nmsgstr \"Fichier %d en panne\"\n\n"
               << "msgid \"Unknown command '%s'\"\nmsgstr \"Commande %n\"\n\n"
               << "msgid \"Device Timeout\"\nmsgstr \"Delai depasse\"\n";
        }
        const std::string cmd = "msgfmt -o '" + (dir / "base-user_lib.mo").string() + "' '" +
                                (root_ / "t.po").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // gettext ignores LANGUAGE in the plain "C" locale, so another locale has to be active for
        // the translations to be found.
        if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
        setenv("NALO_ROOT", root_.c_str(), 1);
        setenv("LANGUAGE", "xx", 1);
        StatusTest::SetUp();  // user_lib_init binds the domain under the new root
    }
    // Environment and locale belong to the whole process, so they are put back for the tests that
    // follow.
    void TearDown() override {
        unsetenv("LANGUAGE");
        unsetenv("NALO_ROOT");
        std::setlocale(LC_ALL, "C");
        StatusTest::TearDown();
        // root_ is empty when the set-up was skipped before the directory was made.
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
};

TEST_F(CatalogueTest, TranslationsUsedOnlyWhenTheirConversionsMatch) {
    struct row {
        status_code status;
        std::vector<message_value> values;
        const char* expected;
    };
    const row rows[] = {
        {0x6B0020, vals(42), "Sortie, PID=42"},
        {0x6B001E, vals(), "Delai depasse"},
        {0x6B0021, vals("f.dat"), "Problem with file 'f.dat'"},  // "%d" for "%s": built-in text
        {0x6B003E, vals("GO"), "Unknown command 'GO'"},          // "%n": built-in text
        {0x6B0035, vals(), "Internal Error"},                    // no translation
    };
    for (const auto& r : rows) EXPECT_EQ(text_of(r.status, r.values), r.expected) << std::hex << r.status;
    EXPECT_STREQ(catalogue_text("base-user_lib", "Exit handler called, PID=%d"), "Sortie, PID=%d");
    // A rejected translation gives back the built-in text itself, so callers need no separate
    // error case.
    EXPECT_STREQ(catalogue_text("base-user_lib", "Problem with file '%s'"), "Problem with file '%s'");
    // gettext answers an empty msgid with the catalogue's header entry, so an empty text must not
    // be replaced by its "translation".
    EXPECT_STREQ(user_lib_text(0x6B0003), "");  // never the catalogue header
}

}  // namespace
