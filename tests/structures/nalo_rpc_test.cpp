// XDR round trips and limits of the RPC records, and the packet words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "structures/nalo_rpc.h"

namespace {

// A memory stream cannot grow, so room has to cover the whole record. The result is cut to the
// bytes the filter wrote; after a failure it holds only what went out before the failing field,
// and callers look at *ok first.
std::vector<char> encode_data(nalo_data& d, bool* ok, std::size_t room = 1 << 16) {
    std::vector<char> buf(room);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    *ok = xdr_nalo_data(&x, &d);
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}

bool decode_data(std::vector<char>& buf, nalo_data* d) {
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
    // Null pointers make the XDR string and array filters allocate their own memory; stray values
    // would be taken for buffers to write into. The zeroes also let free_data run on a record
    // whose decoding stopped early.
    std::memset(d, 0, sizeof *d);
    bool ok = xdr_nalo_data(&x, d);
    xdr_destroy(&x);
    return ok;
}

// In XDR_FREE mode the same filter walks the record and releases what decoding allocated, so the
// stream needs no buffer. Only decoded records may come here: the ones built for encoding point at
// local arrays and vectors.
void free_data(nalo_data* d) {
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_nalo_data(&x, d);
}

TEST(NaloData, RoundTripKeepsEveryField) {
    std::vector<std::uint32_t> words(40);
    // The bytes within a word differ (0x01020304, then 0x02040608), so a wrong byte order or a
    // shifted word cannot compare equal.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0x01020304u * static_cast<std::uint32_t>(i + 1);
    char name[] = "192.168.1.20";
    nalo_data in{name, 0x40000005, 2, static_cast<std::uint32_t>(words.size()), words.data()};
    bool ok = false;
    auto buf = encode_data(in, &ok);
    ASSERT_TRUE(ok);
    // name: 4 + 12, prognum, type, count, 40 words
    EXPECT_EQ(buf.size(), 16u + 4 + 4 + 4 + 160);
    nalo_data out;
    ASSERT_TRUE(decode_data(buf, &out));
    EXPECT_STREQ(out.name, name);
    EXPECT_EQ(out.prognum, 0x40000005u);
    EXPECT_EQ(out.type, 2u);
    ASSERT_EQ(out.count, words.size());
    EXPECT_EQ(0, std::memcmp(out.data, words.data(), words.size() * 4));
    free_data(&out);
}

TEST(NaloData, WireFormIsBigEndianXdr) {
    std::uint32_t word = 0x00636261;  // "abc"
    char name[] = "ab";
    nalo_data in{name, 7, 1, 1, &word};
    bool ok = false;
    auto buf = encode_data(in, &ok);
    ASSERT_TRUE(ok);
    // The name goes out as its length 2, two characters and two zero bytes that fill the four-byte
    // unit. The data word goes out high byte first, so the text "abc" held in it appears reversed
    // on the wire.
    const unsigned char expect[] = {0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 1, 0x00, 0x63, 0x62, 0x61};
    ASSERT_EQ(buf.size(), sizeof expect);
    EXPECT_EQ(0, std::memcmp(buf.data(), expect, sizeof expect));
}

TEST(NaloData, NameLimitIsFiftyCharacters) {
    std::string fifty(50, 'n'), fifty_one(51, 'n');
    nalo_data in{fifty.data(), 1, 2, 0, nullptr};
    bool ok = false;
    auto good = encode_data(in, &ok);
    EXPECT_TRUE(ok);
    in.name = fifty_one.data();
    encode_data(in, &ok);
    EXPECT_FALSE(ok) << "a 51-character name must not encode";

    // A 51-character name on the wire does not decode either.
    std::vector<char> wire(4 + 52 + 12, 0);
    // The low byte of the big-endian length word. The 51 characters take 52 bytes with padding,
    // and the 12 zero bytes after them are complete prognum, type and count fields, so the name's
    // length is the only reason to fail.
    wire[3] = 51;
    std::memset(wire.data() + 4, 'n', 51);
    nalo_data out;
    EXPECT_FALSE(decode_data(wire, &out));
    // The filter may have allocated before it gave up, so a failed decode is freed like a good
    // one.
    free_data(&out);
}

TEST(NaloData, ArrayCountAboveLimitFailsWithTheLines) {
    // name "", prognum, type, count 10,000,001 and no words behind it.
    std::vector<char> wire(16, 0);
    const std::uint32_t count = NALO_DATA_MAX_WORDS + 1;
    // The count goes in by hand, high byte first: 10,000,001 is 0x00989681, so the wire holds 00
    // 98 96 81.
    wire[12] = static_cast<char>(count >> 24);
    wire[13] = static_cast<char>(count >> 16);
    wire[14] = static_cast<char>(count >> 8);
    wire[15] = static_cast<char>(count);
    testing::internal::CaptureStdout();
    nalo_data out;
    EXPECT_FALSE(decode_data(wire, &out));
    std::string printed = testing::internal::GetCapturedStdout();
    // The two printed lines are part of the tested behaviour, down to the line ends; a change to
    // their wording fails here.
    EXPECT_EQ(printed, "Error in xdr_nalo_data: xdr_array\niDataLen 10000001 Max 10000000\n");
    free_data(&out);
}

TEST(NaloData, TruncatedRecordDoesNotDecode) {
    std::uint32_t words[4] = {1, 2, 3, 4};
    char name[] = "host";
    nalo_data in{name, 1, 2, 4, words};
    bool ok = false;
    auto buf = encode_data(in, &ok);
    ASSERT_TRUE(ok);
    // The record has 36 bytes: 8 for the name, 12 for the fixed words, 16 for the data. The cuts
    // fall inside the name's length word, inside prognum, and one byte before the end of the last
    // data word.
    for (std::size_t cut : {std::size_t{3}, std::size_t{10}, buf.size() - 1}) {
        std::vector<char> shorter(buf.begin(), buf.begin() + static_cast<long>(cut));
        nalo_data out;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(decode_data(shorter, &out)) << cut;
        testing::internal::GetCapturedStdout();
        free_data(&out);
    }
}

TEST(NaloShort, RoundTripAndNameLimit) {
    char name[] = "10.0.0.1";
    nalo_short in{name, 0x40000020, -30};
    char buf[128];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_nalo_short(&x, &in));
    u_int len = xdr_getpos(&x);
    xdr_destroy(&x);
    // The eight characters of the name already fill two units, so no padding follows them; number
    // and value take four bytes each.
    EXPECT_EQ(len, 4u + 8 + 4 + 4);
    nalo_short out{};
    // The decoder sees only the len bytes written, so reading past the record would fail instead
    // of picking up leftovers in buf.
    xdrmem_create(&x, buf, len, XDR_DECODE);
    ASSERT_TRUE(xdr_nalo_short(&x, &out));
    xdr_destroy(&x);
    EXPECT_STREQ(out.name, name);
    EXPECT_EQ(out.number, 0x40000020u);
    EXPECT_EQ(out.value, -30);
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_nalo_short(&x, &out);

    std::string long_name(51, 'x');
    in.name = long_name.data();
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    EXPECT_FALSE(xdr_nalo_short(&x, &in));
    xdr_destroy(&x);
}

TEST(PacketWords, StringToWords) {
    struct Case {
        const char* text;
        int limit;
        std::vector<std::uint32_t> expect;  // words 0..n, then untouched
    };
    // The first character lands in the lowest byte: "PCF" is 0x50, 0x43, 0x46 and gives 0x00464350
    // with the NUL on top. The limit counts characters including the NUL, so "abcdef" with limit 5
    // puts only 'e' in the second word.
    const Case cases[] = {
        {"PCF", 64, {0x00464350, 0xFFFFFFFF}},
        {"abc", 64, {0x00636261, 0xFFFFFFFF}},
        {"abcd", 64, {0x64636261, 0x00000000, 0xFFFFFFFF}},  // the NUL makes a word of its own
        {"abcd", 4, {0x64636261, 0xFFFFFFFF}},               // limit cuts the NUL
        {"abcdef", 5, {0x64636261, 0x00000065, 0xFFFFFFFF}},
        {"", 64, {0x00000000, 0xFFFFFFFF}},
    };
    for (const auto& c : cases) {
        // The array is as long as the expected list and starts as all ones, so the closing
        // 0xFFFFFFFF of each case shows that the word after the text was not written.
        std::vector<std::uint32_t> w(c.expect.size(), 0xFFFFFFFF);
        string_to_words(w.data(), c.text, c.limit);
        EXPECT_EQ(w, c.expect) << c.text << " limit " << c.limit;
    }
}

TEST(PacketWords, LongTextFillsSixteenWordsWithSixtyThreeCharacters) {
    std::string seventy(70, 'Z');
    std::uint32_t w[17] = {};
    // A marker just past the sixteen words. Sixty-three characters fill words 0 to 14 and three
    // bytes of word 15, so this one must survive.
    w[16] = 0xAAAAAAAA;
    string_to_words(w, seventy.c_str(), 63);
    char back[64];
    words_to_bytes(back, w, 64);
    EXPECT_EQ(std::string(back, 63), std::string(63, 'Z'));
    EXPECT_EQ(back[63], '\0') << "the caller's zero stays in the high byte of word 15";
    EXPECT_EQ(w[16], 0xAAAAAAAAu);
}

TEST(PacketWords, WordsToBytesWritesWholeWordsOnly) {
    const std::uint32_t w[2] = {0x44434241, 0x48474645};
    char out[8];
    std::memset(out, '-', sizeof out);
    // The byte count is rounded down to whole words: 6 gives one word and four characters, and 3
    // gives none at all, so the dashes remain.
    words_to_bytes(out, w, 6);
    EXPECT_EQ(std::string(out, 8), "ABCD----");
    std::memset(out, '-', sizeof out);
    words_to_bytes(out, w, 3);
    EXPECT_EQ(std::string(out, 8), "--------");
}

TEST(PacketWords, HalfwordsAndInPlaceConversions) {
    std::uint16_t h[4] = {1, 2, 0xFFFF, 0x8000};
    // The second argument counts bytes, not halfwords. Each pair becomes one word with the earlier
    // halfword in the low half, so 1 and 2 give 0x00020001.
    halfwords_to_words(h, 8);
    std::uint32_t w[2];
    std::memcpy(w, h, 8);
    EXPECT_EQ(w[0], 0x00020001u);
    EXPECT_EQ(w[1], 0x8000FFFFu);

    std::uint32_t text[2] = {0x00636261, 0x12345678};
    // This form rounds the count up, unlike words_to_bytes, so a length that ends inside a word
    // still converts that word.
    words_to_bytes_inplace(text, 5);  // ceil(5 / 4) = both words
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    const unsigned char expect[8] = {0x61, 0x62, 0x63, 0x00, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(0, std::memcmp(b, expect, 8));

    std::uint16_t untouched[2] = {5, 6};
    halfwords_to_words(untouched, 0);
    EXPECT_EQ(untouched[0], 5);
    EXPECT_EQ(untouched[1], 6);
}


namespace words_runs {

// The reference form: the array filter one word at a time.
bool_t xdr_reference(XDR* x, nalo_data* d) {
    auto* data = reinterpret_cast<char**>(&d->data);
    auto* count = reinterpret_cast<u_int*>(&d->count);
    // The chain stops at the first filter that fails, so the fields stay in wire order and a bad
    // name keeps the array from being touched.
    return xdr_string(x, &d->name, NALO_NAME_MAX) && xdr_u_int(x, &d->prognum) && xdr_u_int(x, &d->type) &&
           xdr_array(x, data, count, NALO_DATA_MAX_WORDS, sizeof(std::uint32_t), reinterpret_cast<xdrproc_t>(xdr_u_int));
}

std::vector<char> encode_with(bool_t (*filter)(XDR*, nalo_data*), nalo_data& d, bool* ok) {
    // The 64 bytes beyond the words hold the name and three fixed words. That is enough for the
    // short names used here; a name of 50 characters would need 68.
    std::vector<char> buf(std::size_t{d.count} * 4 + 64);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    *ok = filter(&x, &d);
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}

// A record stream over a byte vector with a small buffer, so runs often find
// no inline room and fall back to single words.
struct Tape {
    std::vector<char> bytes;
    std::size_t read_at = 0;
    static int write_fn(void* self, void* buf, int len) {
        auto* t = static_cast<Tape*>(self);
        // Everything offered is appended and len is returned, which tells the record stream that
        // the whole buffer was taken.
        t->bytes.insert(t->bytes.end(), static_cast<char*>(buf), static_cast<char*>(buf) + len);
        return len;
    }
    static int read_fn(void* self, void* buf, int len) {
        auto* t = static_cast<Tape*>(self);
        std::size_t n = std::min(static_cast<std::size_t>(len), t->bytes.size() - t->read_at);
        // With the tape used up, -1 reports a read failure to the stream. Otherwise a short read
        // is fine, and the stream asks again for the rest.
        if (n == 0) return -1;
        std::memcpy(buf, t->bytes.data() + t->read_at, n);
        t->read_at += n;
        return static_cast<int>(n);
    }
};

std::vector<std::uint32_t> pattern(std::size_t n) {
    std::vector<std::uint32_t> w(n);
    // The multiplier is odd, so the products cut to 32 bits are all different, and a lost,
    // repeated or swapped word shows in the comparison.
    for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<std::uint32_t>(i * 2654435761u);
    return w;
}

TEST(NaloDataWords, BulkAndWordByWordGiveTheSameBytes) {
    char name[] = "10.1.2.3";
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4097}, std::size_t{NALO_DATA_MAX_WORDS}}) {
        auto words = pattern(n);
        nalo_data d{name, 0x40000003, 2, static_cast<std::uint32_t>(n), words.data()};
        bool ok_bulk = false, ok_ref = false;
        auto bulk = encode_with(xdr_nalo_data, d, &ok_bulk);
        auto ref = encode_with(xdr_reference, d, &ok_ref);
        ASSERT_TRUE(ok_bulk && ok_ref) << n;
        // Comparing to a bool keeps a failure from printing the vectors, which reach about 40
        // million bytes at the largest count.
        EXPECT_TRUE(bulk == ref) << "encoded bytes differ for " << n << " words";

        nalo_data out;
        ASSERT_TRUE(decode_data(bulk, &out)) << n;
        ASSERT_EQ(out.count, n);
        // An empty record may have no array, so memcmp is not reached when n is 0.
        EXPECT_TRUE(n == 0 || std::memcmp(out.data, words.data(), n * 4) == 0) << n;
        free_data(&out);
    }
}

TEST(NaloDataWords, OneOverTheMaximumDoesNotEncode) {
    char name[] = "h";
    std::vector<std::uint32_t> words(NALO_DATA_MAX_WORDS + 1, 7);
    nalo_data d{name, 1, 2, static_cast<std::uint32_t>(words.size()), words.data()};
    // Starts as true, so the test passes only if the encoder really reports the failure.
    bool ok = true;
    testing::internal::CaptureStdout();
    encode_with(xdr_nalo_data, d, &ok);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
}

TEST(NaloDataWords, RecordStreamWithSmallBuffersKeepsTheBytes) {
    char name[] = "192.168.0.10";
    for (std::size_t n : {std::size_t{1}, std::size_t{33}, std::size_t{5001}}) {
        auto words = pattern(n);
        nalo_data d{name, 0x40000010, 0, static_cast<std::uint32_t>(n), words.data()};
        Tape tape;
        XDR x;
        xdrrec_create(&x, 100, 100, &tape, Tape::read_fn, Tape::write_fn);
        // xdrrec_create leaves the direction unset, so it has to be chosen before the first filter
        // runs.
        x.x_op = XDR_ENCODE;
        ASSERT_TRUE(xdr_nalo_data(&x, &d));
        // Closes the record and flushes it; without this the last bytes would stay in the stream's
        // buffer and never reach the tape.
        ASSERT_TRUE(xdrrec_endofrecord(&x, TRUE));
        xdr_destroy(&x);

        // Strip the fragment headers; the rest must be the plain XDR bytes.
        std::vector<char> plain;
        for (std::size_t at = 0; at + 4 <= tape.bytes.size();) {
            auto* h = reinterpret_cast<const unsigned char*>(tape.bytes.data() + at);
            // Each fragment begins with four bytes, high byte first. The top bit marks the last
            // fragment of a record and is masked off; the other 31 bits are the length of what
            // follows.
            std::size_t len = (std::size_t{h[0]} & 0x7F) << 24 | std::size_t{h[1]} << 16 | std::size_t{h[2]} << 8 | h[3];
            plain.insert(plain.end(), tape.bytes.begin() + static_cast<long>(at + 4),
                         tape.bytes.begin() + static_cast<long>(at + 4 + len));
            at += 4 + len;
        }
        bool ok = false;
        EXPECT_TRUE(encode_with(xdr_reference, d, &ok) == plain) << n;

        xdrrec_create(&x, 100, 100, &tape, Tape::read_fn, Tape::write_fn);
        x.x_op = XDR_DECODE;
        // A new input stream counts as standing at the end of a record, so reads fail until this
        // call moves it to the first fragment.
        ASSERT_TRUE(xdrrec_skiprecord(&x));
        nalo_data out{};
        ASSERT_TRUE(xdr_nalo_data(&x, &out)) << n;
        xdr_destroy(&x);
        ASSERT_EQ(out.count, n);
        EXPECT_EQ(std::memcmp(out.data, words.data(), n * 4), 0) << n;
        free_data(&out);
    }
}

TEST(NaloDataWords, ClaimedCountBeyondTheRecordFailsAfterItsWords) {
    // An 88-byte datagram: empty name, prognum, type, a count of 10,000,000
    // and 18 words.
    std::vector<char> wire(88, 0);
    // The count is exactly the maximum, so the limit check lets it through. Decoding has to fail
    // because the 72 bytes behind the count run out after 18 words, and it prints the same two
    // lines as a count over the limit.
    const std::uint32_t count = NALO_DATA_MAX_WORDS;
    wire[12] = static_cast<char>(count >> 24);
    wire[13] = static_cast<char>(count >> 16);
    wire[14] = static_cast<char>(count >> 8);
    wire[15] = static_cast<char>(count);
    testing::internal::CaptureStdout();
    nalo_data out;
    EXPECT_FALSE(decode_data(wire, &out));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error in xdr_nalo_data: xdr_array\niDataLen 10000000 Max 10000000\n");
    free_data(&out);
}

}  // namespace words_runs

}  // namespace
