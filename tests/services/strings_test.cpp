// Fixed-width fields, tokens and escapes, UTF-8 measures and the integer
// helpers.
#include "services/strings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// ---- fixed-width fields ------------------------------------------------------

TEST(FixedFields, TrimCopyStatic) {
    // The rows below keep c_str() pointers into these two strings, so both must outlive the loop
    // and stay unchanged. This field is 100 characters wide, and trimming its 25 blanks leaves 75.
    const std::string hundred = std::string(75, 'a') + std::string(25, ' ');
    // With no blank to trim, all 100 characters would remain; the row expects 80, so the result is
    // capped at 80 characters.
    const std::string long_field(100, 'b');
    // The array has no terminator at its end. The NUL at index 2 ends the field early although the
    // length says 5, and it also stops the failure message from reading past the array.
    const char with_nul[] = {'a', 'b', '\0', 'c', 'd'};
    struct row {
        const char* text;
        int length;
        std::string expected;
    };
    const row rows[] = {
        {hundred.c_str(), 100, std::string(75, 'a')},
        {long_field.c_str(), 100, std::string(80, 'b')},
        {"ab  ", 4, "ab"},
        {"ab  cd", 3, "ab"},
        {"    ", 4, ""},
        {with_nul, 5, "ab"},
        {"abc", 0, ""},
        {"abc", -1, ""},
    };
    for (const auto& r : rows) EXPECT_EQ(trim_copy_static(r.text, r.length), r.expected) << r.text;
}

// The buffer needs length + 1 bytes, however short the trimmed text turns out. For "AB  " with
// length 4, bytes 2, 3 and 4 must all be NUL and byte 5 must keep its fill, so trailing blanks are
// cleared and not just cut off by one terminator. Inner blanks stay, as in "A B ".
TEST(FixedFields, TrimCopyTerminatesAtLengthAndClearsTrailingBlanks) {
    struct row {
        const char* text;
        int length;
        const char* expected;
    };
    const row rows[] = {{"AB  ", 4, "AB"}, {"ABCDEF", 3, "ABC"}, {"A B ", 4, "A B"}, {"    ", 4, ""}};
    for (const auto& r : rows) {
        char dest[16];
        std::memset(dest, 'Z', sizeof dest);
        trim_copy(dest, r.text, r.length);
        EXPECT_STREQ(dest, r.expected);
        for (int i = static_cast<int>(std::strlen(r.expected)); i <= r.length; ++i) EXPECT_EQ(dest[i], '\0');
        EXPECT_EQ(dest[r.length + 1], 'Z');
    }
}

TEST(FixedFields, PadCopyFillsTheWidthWithoutTerminator) {
    struct row {
        const char* text;
        int width;
        const char* expected;
    };
    const row rows[] = {{"ab", 5, "ab   "}, {"abcdefg", 5, "abcde"}, {"", 3, "   "}, {"x", 0, ""}};
    for (const auto& r : rows) {
        char dest[16];
        std::memset(dest, 'Z', sizeof dest);
        pad_copy(dest, r.text, r.width);
        // The string is built from an explicit width because the field has no terminator; a
        // C-string comparison would run on through the fill and off the end of the array.
        EXPECT_EQ(std::string(dest, static_cast<std::size_t>(r.width)), r.expected);
        EXPECT_EQ(dest[r.width], 'Z');
    }
}

TEST(FixedFields, TrimmedLength) {
    struct row {
        const char* field;
        int length;
        int expected;
    };
    const row rows[] = {{"        ", 8, 0}, {"AB  ", 4, 2}, {" A", 2, 2}, {"AB  CD", 4, 2}, {"", 0, 0}};
    for (const auto& r : rows) EXPECT_EQ(trimmed_length(r.field, r.length), r.expected) << r.field;
}

TEST(FixedFields, PrintableCopy) {
    char dest[16];
    std::memset(dest, 'Z', sizeof dest);
    // Tab, 0x7F, 0x9F and 0xFF come out as dots, while 0xE9 and 0xA0 pass through, so bytes above
    // 0x7F are not all treated alike. The text has 8 characters and n is 10, which leaves room for
    // the terminator.
    printable_copy(dest, "a\tb\xE9\xFF\x7F\xA0\x9F", 10);
    EXPECT_STREQ(dest, "a.b\xE9..\xA0.");

    // A text of n characters or more gets no terminator.
    std::memset(dest, 'Z', sizeof dest);
    printable_copy(dest, "abcdef", 3);
    EXPECT_EQ(std::string(dest, 4), "abcZ");
}

// The size counts the terminator, so text and padding share size - 1 places. The result is the
// larger of the text's length and size - 1, which lets a caller see a cut: "abcdefgh" with size 6
// returns 8, at least the size, while "ab" returns 5, below it.
TEST(FixedFields, PrintablePadCopy) {
    struct row {
        const char* text;
        int size;
        const char* expected;
        int result;
    };
    const row rows[] = {
        {"ab", 6, "ab   ", 5},
        {"abcdefgh", 6, "abcde", 8},
        {"a\001", 4, "a. ", 3},
        {"ab", 1, "", 2},
    };
    for (const auto& r : rows) {
        char dest[16];
        std::memset(dest, 'Z', sizeof dest);
        EXPECT_EQ(printable_pad_copy(dest, r.text, r.size), r.result);
        EXPECT_STREQ(dest, r.expected);
        EXPECT_EQ(dest[r.size], 'Z');
    }
    char untouched = 'Z';
    EXPECT_EQ(printable_pad_copy(&untouched, "abc", 0), 3);
    EXPECT_EQ(untouched, 'Z');
}

// Characters are dropped, not replaced: blank, slash, dot, tab and 0xE9 vanish while ~ stays. The
// size includes the terminator, so 4 keeps three characters and 1 gives an empty string. The
// return value is the number of characters kept.
TEST(FixedFields, StripToNameCharsRespectsTheSize) {
    struct row {
        const char* text;
        std::size_t size;
        const char* expected;
    };
    const row rows[] = {
        {"a b/c.d\te~", 32, "abcde~"},
        {"../etc/passwd", 32, "etcpasswd"},
        {"\xE9x", 32, "x"},
        {"abcdef", 4, "abc"},
        {"abc", 1, ""},
    };
    for (const auto& r : rows) {
        char dest[40];
        std::memset(dest, 'Z', sizeof dest);
        EXPECT_EQ(strip_to_name_chars(dest, r.text, r.size), static_cast<int>(std::strlen(r.expected)));
        EXPECT_STREQ(dest, r.expected);
        EXPECT_EQ(dest[std::strlen(r.expected) + 1], 'Z');
    }
    char untouched = 'Z';
    EXPECT_EQ(strip_to_name_chars(&untouched, "abc", 0), 0);
    EXPECT_EQ(untouched, 'Z');
}

// Counting runs backwards from the character before position and ends at the first one outside the
// set or at start. The line has 7 characters and ends in blank, tab, blank: with both in the set
// the count is 3, with the blank alone it stops at the tab and gives 1.
TEST(FixedFields, CountTrailingInSetStopsAtTheBufferStart) {
    const char line[] = "  ab \t ";
    const char* end = line + std::strlen(line);
    struct row {
        const char* start;
        const char* position;
        const char* set;
        int expected;
    };
    const row rows[] = {
        {line, end, " \t", 3},
        {line, end, " ", 1},
        {line, end, "x", 0},
        {line, line + 2, " ", 2},
        {line + 2, line + 2, " ", 0},  // the blanks before the start are not counted
        {line + 1, line + 2, " ", 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(count_trailing_in_set(r.start, r.position, r.set), r.expected)
            << (r.start - line) << ".." << (r.position - line);
}

// ---- tokens and escapes -----------------------------------------------------

std::vector<std::string> tokens_of(std::string line) {
    std::vector<std::string> out;
    // next_token takes a non-const buffer, so it gets a private, terminated copy. Tokens are
    // copied into out before the next call, so nothing depends on how long a returned pointer
    // stays good.
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    int offset = 0;
    while (const char* t = next_token(buf.data(), &offset)) {
        out.emplace_back(t);
        // Stops after 21 tokens, so a tokenizer that does not move the offset ends in a failed
        // comparison and not an endless loop.
        if (out.size() > 20) break;
    }
    EXPECT_EQ(offset, static_cast<int>(line.size()));
    return out;
}

TEST(Tokens, NextToken) {
    using V = std::vector<std::string>;
    struct row {
        const char* line;
        V expected;
    };
    // A quote that opens a token groups the words up to the closing quote, and both quotes are
    // dropped. Inside a token, as in x"y z"w, quotes still hold the blank but stay in the text. A
    // pair with nothing between yields an empty token, which differs from the null that ends the
    // line.
    const row rows[] = {
        {"a \"b c\" d", V{"a", "b c", "d"}},
        {"  one\ttwo\r\nthree\f", V{"one", "two", "three"}},
        {" \t\n\v ", V{}},
        {"", V{}},
        {"x\"y z\"w  q", V{"x\"y z\"w", "q"}},
        {"\"\"", V{""}},
        {"\"", V{"\""}},
        {"\"open quote and more", V{"\"open quote and more"}},  // unclosed: kept whole
    };
    for (const auto& r : rows) EXPECT_EQ(tokens_of(r.line), r.expected) << r.line;
}

TEST(Tokens, NextTokenNegativeOffsetGivesNull) {
    char line[] = "ab";
    int offset = -1;
    EXPECT_EQ(next_token(line, &offset), nullptr);
    EXPECT_EQ(offset, -1);
}

TEST(Escapes, EscapeString) {
    struct row {
        const char* text;
        const char* expected;
    };
    // Control characters with a letter escape use it; the other unprintable bytes here become a
    // backslash and three octal digits. The fixed width keeps a digit that follows in the text
    // from joining the escape. 0xE9 is 233, that is 3*64 + 5*8 + 1, hence \351.
    const row rows[] = {
        {"\xE9", "\\351"},
        {"a\\b", "a\\\\b"},
        {"\"q\"", "\\\"q\\\""},
        {"\b\t\n\v\f\r", "\\b\\t\\n\\v\\f\\r"},
        {"\x01~\x7F", "\\001~\\177"},
        {"plain text", "plain text"},
    };
    for (const auto& r : rows) {
        char out[64];
        EXPECT_STREQ(escape_string(out, r.text, sizeof out), r.expected) << r.text;
    }
}

// An escape is written whole or not at all. "ab" and the four characters of \351 need 7 bytes with
// the terminator: size 7 holds them, size 6 ends the output after "ab".
TEST(Escapes, EscapeThatDoesNotFitEndsTheOutput) {
    struct row {
        const char* text;
        int size;
        const char* expected;
    };
    const row rows[] = {{"ab\xE9", 6, "ab"}, {"ab\xE9", 7, "ab\\351"}, {"a\"", 3, "a"}, {"abc", 1, ""}};
    for (const auto& r : rows) {
        char out[16];
        std::memset(out, 'Z', sizeof out);
        escape_string(out, r.text, r.size);
        EXPECT_STREQ(out, r.expected);
        EXPECT_EQ(out[r.size], 'Z');
    }
}

TEST(Escapes, UnescapeString) {
    struct row {
        const char* text;
        std::string expected;
    };
    const row rows[] = {
        {"\\101B", "AB"},
        {"\\\"\\\\\\b\\f\\n\\r\\t\\v", "\"\\\b\f\n\r\t\v"},
        {"\\12x", "\nx"},        // a short escape keeps what follows
        {"\\1234", "S4"},        // at most three digits
        {"ab\\7", "ab\a"},
        {"ab\\", "ab"},
        {"\\qz", std::string("\0z", 2)},  // no digit: a NUL
    };
    for (const auto& r : rows) {
        char out[32];
        std::memset(out, 'Z', sizeof out);
        unescape_string(out, r.text, sizeof out);
        // The comparison takes the expected length plus one so that it covers the terminator and
        // looks past a NUL inside the text, where a C-string comparison would stop.
        EXPECT_EQ(std::string(out, r.expected.size() + 1), r.expected + '\0') << r.text;
    }
}

TEST(Escapes, OctalEscapeAtTheEndDoesNotReadPastTheText) {
    // The text ends after the escape; what lies beyond must stay unread.
    const char src[] = {'a', 'b', '\\', '7', '\0', 'X', 'Y', 'Z', '\0'};
    char out[16];
    std::memset(out, 'Q', sizeof out);
    // Three digit places after the backslash would cover the 7, the NUL and the X. The reader has
    // to stop at the NUL: the output is a, b, byte 7 and a terminator, and byte 4 keeps its fill.
    unescape_string(out, src, sizeof out);
    EXPECT_EQ(std::string(out, 4), std::string("ab\a\0", 4));
    EXPECT_EQ(out[4], 'Q');
}

TEST(Escapes, UnescapeBoundsAndNothingToDo) {
    struct row {
        const char* text;
        int size;
        const char* expected;  // null: nothing written
    };
    const row rows[] = {{"abcdef", 4, "abc"}, {"\\101\\102", 2, "A"}, {"abc", 1, nullptr}, {"", 8, nullptr}};
    for (const auto& r : rows) {
        char out[16];
        std::memset(out, 'Z', sizeof out);
        unescape_string(out, r.text, r.size);
        if (r.expected) {
            EXPECT_STREQ(out, r.expected);
            EXPECT_EQ(out[r.size], 'Z');
        } else {
            EXPECT_EQ(out[0], 'Z') << r.text;
        }
    }
}

TEST(Escapes, UnescapeReversesEscape) {
    std::string printable;
    for (int c = 32; c < 127; ++c) printable += static_cast<char>(c);
    std::string every;
    // Starts at 1 because both functions work on C strings, which a NUL byte would end.
    for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
    for (const std::string& text : {printable, every, std::string("tab\there \"q\" back\\slash 7\\1")}) {
        // The longest escape is a backslash and three digits, so four characters per byte plus one
        // for the terminator are enough. The way back needs just the text's own length plus one.
        std::vector<char> escaped(text.size() * 4 + 1);
        escape_string(escaped.data(), text.c_str(), static_cast<int>(escaped.size()));
        std::vector<char> back(text.size() + 1);
        unescape_string(back.data(), escaped.data(), static_cast<int>(back.size()));
        EXPECT_EQ(std::string(back.data()), text);
    }
}

// ---- UTF-8 -------------------------------------------------------------------

TEST(Utf8, Length) {
    struct row {
        const char* text;
        int expected;
    };
    const row rows[] = {{"\xC3\xA9x", 2}, {"", 0}, {"abc", 3}, {"\xE2\x82\xAC\xF0\x9F\x98\x80", 2}};
    for (const auto& r : rows) EXPECT_EQ(utf8_length(r.text), r.expected) << r.text;
}

// n is a target in characters, while size is a limit in bytes that includes the terminator. In the
// row with size 6, "a" and two 2-byte characters take 5 bytes plus NUL; a third would need 8, so
// padding ends at 3 characters although n is 10. Text already longer than n is not cut.
TEST(Utf8, PadTo) {
    struct row {
        const char* start;
        std::size_t size;
        const char* pattern;
        int n;
        const char* expected;
        int result;
    };
    const row rows[] = {
        {"", 16, "-", 3, "---", 3},
        {"ab", 16, "\xC3\xA9", 4, "ab\xC3\xA9\xC3\xA9", 4},
        {"", 16, "ab", 5, "ababa", 5},
        {"abcd", 16, "-", 3, "abcd", 4},
        {"ab", 16, "", 5, "ab", 2},
        {"a", 6, "\xC3\xA9", 10, "a\xC3\xA9\xC3\xA9", 3},  // the next character would not fit
        {"", 16, "\x80", 3, "", 0},                         // no character in the pattern
        {"", 16, "\x80x", 2, "xx", 2},
    };
    for (const auto& r : rows) {
        char dest[20];
        std::memset(dest, 'Z', sizeof dest);
        std::strcpy(dest, r.start);
        EXPECT_EQ(utf8_pad_to(dest, r.size, r.pattern, r.n), r.result) << r.start << "+" << r.pattern;
        EXPECT_STREQ(dest, r.expected);
        EXPECT_EQ(dest[r.size], 'Z');
    }
}

// ---- integers and bits -------------------------------------------------------

TEST(Bits, PowersIndexesAndCounts) {
    struct pow_row {
        std::uint32_t value, expected;
    };
    for (const auto& r : {pow_row{0, 0}, pow_row{1, 1}, pow_row{3, 2}, pow_row{64, 64},
                          pow_row{0x80000001u, 0x80000000u}, pow_row{0xFFFFFFFFu, 0x80000000u}})
        EXPECT_EQ(highest_power_of_two(r.value), r.expected) << r.value;

    struct high_row {
        std::uint64_t value;
        int expected;
    };
    for (const auto& r : {high_row{0, -1}, high_row{1, 0}, high_row{0x10, 4}, high_row{0x8000000000000000ull, 63}})
        EXPECT_EQ(highest_bit_index(r.value), r.expected) << r.value;

    struct low_row {
        std::uint32_t value;
        int expected;
    };
    for (const auto& r : {low_row{0, -1}, low_row{1, 0}, low_row{0x18, 3}, low_row{0x80000000u, 31}})
        EXPECT_EQ(lowest_bit_index(r.value), r.expected) << r.value;

    EXPECT_EQ(popcount32(0), 0);
    EXPECT_EQ(popcount32(0xFFFFFFFFu), 32);
    EXPECT_EQ(popcount32(0x80000001u), 2);
    EXPECT_EQ(popcount64(~0ull), 64);
    EXPECT_EQ(popcount64(0x8000000000000001ull), 2);
}

TEST(Integers, Mul32HighMatchesTheWideProduct) {
    // Some pairs press on the carry into the high word: 0xFFFF * 0x10001 is 0xFFFFFFFF, so the
    // high word stays 0, while 0x10000 squared is 2^32, so high is 1 and low is 0. The low result
    // is optional, hence the second call with nullptr.
    const std::uint32_t pairs[][2] = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0x12345678u, 0x9ABCDEF0u}, {0x10000u, 0x10000u},
                                      {0, 5},                     {0xFFFFu, 0x10001u},        {0x8000FFFFu, 0xFFFF8000u}};
    for (const auto& p : pairs) {
        const std::uint64_t wide = static_cast<std::uint64_t>(p[0]) * p[1];
        std::uint32_t low = 0;
        EXPECT_EQ(mul32_high(p[0], p[1], &low), static_cast<std::uint32_t>(wide >> 32)) << p[0] << "*" << p[1];
        EXPECT_EQ(low, static_cast<std::uint32_t>(wide));
        EXPECT_EQ(mul32_high(p[0], p[1], nullptr), static_cast<std::uint32_t>(wide >> 32));
    }
}

TEST(Integers, GcdAndLcm) {
    struct row {
        std::uint32_t a, b, gcd, lcm;
    };
    // A zero operand gives 0 for both results, not the other operand as the mathematical gcd
    // would. 65536 * 131072 is 2^33, so the lcm has to divide by the gcd before it multiplies, or
    // multiply in a wider type.
    const row rows[] = {
        {12, 18, 6, 36},
        {4, 6, 2, 12},
        {0, 5, 0, 0},
        {5, 0, 0, 0},
        {17, 5, 1, 85},
        {65536, 131072, 65536, 131072},  // a * b alone overflows 32 bits
        {0xFFFF0000u, 2, 2, 0xFFFF0000u},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(gcd32(r.a, r.b), r.gcd) << r.a << "," << r.b;
        EXPECT_EQ(lcm32(r.a, r.b), r.lcm) << r.a << "," << r.b;
    }
}

// A positive result is the smallest denominator up to largest that makes the value a whole number:
// 2.5 gives 2, not 4. A negative one says that none does, and its size is the closest try. A
// largest below 1 gives 0. The value's sign plays no part: -0.25 gives 4.
TEST(Integers, RationalDenominator) {
    struct row {
        int largest;
        double value;
        int expected;
    };
    const row rows[] = {
        {8, 0.375, 8},
        {4, 0.3, -3},  // 0.9 comes nearest a whole number among 0.3, 0.6, 0.9, 1.2
        {10, 2.5, 2},
        {10, -0.25, 4},
        {3, 0.0, 1},
        {1, 0.5, -1},
        {0, 0.5, 0},
        {-2, 0.5, 0},
        {100, 1.0 / 3.0, 3},
    };
    for (const auto& r : rows) EXPECT_EQ(rational_denominator(r.largest, r.value), r.expected) << r.value;
}

template <class T>
std::vector<T> sorted_desc(std::vector<T> v, int (*cmp)(const void*, const void*)) {
    std::qsort(v.data(), v.size(), sizeof(T), cmp);
    return v;
}

TEST(Ordering, DescendingComparators) {
    EXPECT_EQ(sorted_desc<std::int8_t>({-1, 5, 0, -128, 127}, compare_i8_desc),
              (std::vector<std::int8_t>{127, 5, 0, -1, -128}));
    EXPECT_EQ(sorted_desc<std::uint8_t>({200, 1, 255, 0}, compare_u8_desc), (std::vector<std::uint8_t>{255, 200, 1, 0}));
    EXPECT_EQ(sorted_desc<std::int16_t>({-30000, 30000, 0}, compare_i16_desc),
              (std::vector<std::int16_t>{30000, 0, -30000}));
    EXPECT_EQ(sorted_desc<std::uint16_t>({1, 40000, 2}, compare_u16_desc), (std::vector<std::uint16_t>{40000, 2, 1}));
    // INT_MIN and INT_MAX together rule out a comparator that subtracts, as the difference
    // overflows. In the double row, 1e-9 - 0.0 would become 0 if it were turned into an int.
    EXPECT_EQ(sorted_desc<std::int32_t>({0, INT_MIN, INT_MAX, -1}, compare_i32_desc),
              (std::vector<std::int32_t>{INT_MAX, 0, -1, INT_MIN}));
    EXPECT_EQ(sorted_desc<std::uint32_t>({1, 0x80000000u, 0xFFFFFFFFu}, compare_u32_desc),
              (std::vector<std::uint32_t>{0xFFFFFFFFu, 0x80000000u, 1}));
    EXPECT_EQ(sorted_desc<float>({1.5f, -2.0f, 3.25f}, compare_f32_desc), (std::vector<float>{3.25f, 1.5f, -2.0f}));
    EXPECT_EQ(sorted_desc<double>({1e-9, -1e9, 0.0}, compare_f64_desc), (std::vector<double>{1e-9, 0.0, -1e9}));

    const std::int32_t a = 3, b = 3;
    EXPECT_EQ(compare_i32_desc(&a, &b), 0);
}

TEST(Selection, KthSmallest) {
    float f[] = {5, 1, 4, 2, 3};
    EXPECT_EQ(select_kth_f32(f, 5, 2), 3.0f);

    struct row {
        std::vector<std::int32_t> values;
        int n, k;
        std::int32_t expected;
    };
    // k counts from 0 and is clamped to the range 0 to n - 1, so -3 gives the smallest value and
    // 99 the largest. In the last row an unsigned comparison would put INT_MIN above INT_MAX and
    // return INT_MAX for k = 1.
    const row rows[] = {
        {{9, -4, 7, -4, 0}, 5, 0, -4},
        {{9, -4, 7, -4, 0}, 5, 1, -4},
        {{9, -4, 7, -4, 0}, 5, 4, 9},
        {{9, -4, 7, -4, 0}, 5, -3, -4},  // k clamped
        {{9, -4, 7, -4, 0}, 5, 99, 9},
        {{6}, 0, 3, 6},                   // n below 1 counts as 1
        {{INT_MIN, INT_MAX, 0}, 3, 1, 0},  // signed comparison
    };
    for (const auto& r : rows) {
        std::vector<std::int32_t> v = r.values;
        EXPECT_EQ(select_kth_i32(v.data(), r.n, r.k), r.expected) << "k=" << r.k;
    }

    // Against a sort, for every rank of arrays with many repeats.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        const int n = 1 + static_cast<int>(rng() % 40);
        std::vector<std::int32_t> base(static_cast<std::size_t>(n));
        // The cast comes before the subtraction: rng() is unsigned, and 0 - 4 would wrap before
        // the conversion.
        for (auto& x : base) x = static_cast<std::int32_t>(rng() % 9) - 4;
        std::vector<std::int32_t> sorted = base;
        std::sort(sorted.begin(), sorted.end());
        for (int k = 0; k < n; ++k) {
            std::vector<std::int32_t> v = base;
            ASSERT_EQ(select_kth_i32(v.data(), n, k), sorted[static_cast<std::size_t>(k)]) << "n=" << n << " k=" << k;
            std::vector<float> fv(base.begin(), base.end());
            ASSERT_EQ(select_kth_f32(fv.data(), n, k), static_cast<float>(sorted[static_cast<std::size_t>(k)]));
        }
    }
}

}  // namespace
