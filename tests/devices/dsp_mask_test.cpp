// Data-type masks: membership at the word edges and above 159, word 1 left
// alone by every operation, and the two presets against their member lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "devices/dsp/dsp_mask.h"
#include "devices/dsp/dsp_state.h"

namespace {

// A nonzero pattern that is not all ones, so zeroing, filling or flipping word 1 changes it and
// shows up in the comparisons.
constexpr std::uint32_t k_word1 = 0xDEADBEEF;

dsp_data_mask with_word1() {
    dsp_data_mask m{};
    m.word[1] = k_word1;
    return m;
}

// The mask starts zeroed and a set leaves word 1 alone, so the result has 0 there; the byte
// comparison with the presets relies on that.
dsp_data_mask mask_of(std::initializer_list<std::uint32_t> members) {
    dsp_data_mask m{};
    for (std::uint32_t n : members) dsp_mask_set(&m, n);
    return m;
}

// The low byte of n divided by 32 gives the word and the remainder gives the bit, with word 1
// skipped: 0, 1, 2, 3, 4 become words 0, 2, 3, 4, 5. For 0x100 + 87 the low byte is 87 = 2 * 32 +
// 23, hence word 3, bit 23. A low byte of 160 or more has no word.
TEST(DspMask, MembershipAtTheWordEdges) {
    struct Case {
        std::uint32_t n;
        int word;  // -1: none
        std::uint32_t bit;
    };
    const Case cases[] = {
        {0, 0, 1u << 0},    {31, 0, 1u << 31},  {32, 2, 1u << 0},   {63, 2, 1u << 31},
        {64, 3, 1u << 0},   {95, 3, 1u << 31},  {96, 4, 1u << 0},   {127, 4, 1u << 31},
        {128, 5, 1u << 0},  {159, 5, 1u << 31}, {160, -1, 0},       {200, -1, 0},
        {255, -1, 0},       {256, 0, 1u << 0},  {300, 2, 1u << 12}, {0xFFFFFFFF, -1, 0},
        {0x100 + 87, 3, 1u << 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        dsp_data_mask m = with_word1();
        dsp_mask_set(&m, c.n);
        dsp_data_mask expect = with_word1();
        if (c.word >= 0) expect.word[c.word] = c.bit;
        // The whole struct is compared, so a stray bit in another word fails as well as a missing
        // one.
        EXPECT_EQ(std::memcmp(&m, &expect, sizeof m), 0);
        EXPECT_EQ(dsp_mask_test(&m, c.n), c.word >= 0);
        // The same low byte is the same member.
        EXPECT_EQ(dsp_mask_test(&m, (c.n & 0xFF) + 0x300), c.word >= 0);

        // With all bits set, a low byte above 159 must still test as absent, which shows that the
        // answer comes from the range and not from a stored bit.
        dsp_data_mask full;
        std::memset(&full, 0xFF, sizeof full);
        EXPECT_EQ(dsp_mask_test(&full, c.n), c.word >= 0);
        dsp_mask_clear(&full, c.n);
        EXPECT_FALSE(dsp_mask_test(&full, c.n));
        EXPECT_EQ(full.word[1], 0xFFFFFFFFu);
        if (c.word >= 0) {
            EXPECT_EQ(full.word[c.word], ~c.bit);
        }
    }
}

TEST(DspMask, NoOperationTouchesWord1) {
    dsp_data_mask a = with_word1();
    dsp_data_mask b = mask_of({1, 40, 70, 100, 140});
    b.word[1] = 0x12345678;

    dsp_mask_or(&a, &b);
    EXPECT_EQ(a.word[1], k_word1);
    EXPECT_TRUE(dsp_mask_test(&a, 140));
    dsp_mask_and(&a, &b);
    EXPECT_EQ(a.word[1], k_word1);
    // After the or and the and, a holds the members of b, so removing b leaves nothing but word 1,
    // which must not count as content.
    dsp_mask_and_not(&a, &b);
    EXPECT_EQ(a.word[1], k_word1);
    EXPECT_TRUE(dsp_mask_is_empty(&a));
    for (std::uint32_t n = 0; n < 256; ++n) dsp_mask_set(&a, n);
    EXPECT_EQ(a.word[1], k_word1);
    for (std::uint32_t n = 0; n < 256; ++n) EXPECT_EQ(dsp_mask_test(&a, n), n < 160) << n;
    for (std::uint32_t n = 0; n < 256; ++n) dsp_mask_clear(&a, n);
    EXPECT_EQ(a.word[1], k_word1);
    // The loop before left the mask empty, so one member is put back to give the clear something
    // to remove.
    dsp_mask_set(&a, 5);
    dsp_mask_clear_all(&a);
    EXPECT_EQ(a.word[1], k_word1);
    EXPECT_TRUE(dsp_mask_is_empty(&a));

    // Word 1 alone: still empty, and equal to a mask without it.
    dsp_data_mask zero{};
    EXPECT_TRUE(dsp_mask_equal(&a, &zero));
    // Member 159 is the top bit of word 5, so the comparison has to reach the end of the mask.
    dsp_mask_set(&zero, 159);
    EXPECT_FALSE(dsp_mask_equal(&a, &zero));
}

TEST(DspMask, SetOperations) {
    const dsp_data_mask a = mask_of({1, 2, 33, 64, 130});
    const dsp_data_mask b = mask_of({2, 33, 99, 130, 159});
    dsp_data_mask m = a;
    dsp_mask_and(&m, &b);
    dsp_data_mask expect = mask_of({2, 33, 130});
    EXPECT_TRUE(dsp_mask_equal(&m, &expect));
    m = a;
    dsp_mask_and_not(&m, &b);
    expect = mask_of({1, 64});
    EXPECT_TRUE(dsp_mask_equal(&m, &expect));
    m = a;
    dsp_mask_or(&m, &b);
    expect = mask_of({1, 2, 33, 64, 99, 130, 159});
    EXPECT_TRUE(dsp_mask_equal(&m, &expect));
}

TEST(DspMask, PresetsAreTheirMemberLists) {
    const dsp_data_mask one = mask_of({1,  2,  3,  4,  5,  14, 16, 18, 19, 25, 27, 29, 46, 48,
                                       50, 52, 55, 61, 63, 71, 73, 75, 77, 79, 81, 83, 85, 87});
    const dsp_data_mask two = mask_of({8,  9,  10, 11, 12, 15, 20, 23, 24, 26, 28, 30, 47, 49,
                                       51, 53, 56, 62, 64, 72, 74, 76, 78, 80, 82, 84, 86, 88});
    dsp_data_mask m;
    // The garbage fill proves that a preset overwrites the whole mask and does not merely add its
    // members to it.
    std::memset(&m, 0xA5, sizeof m);
    dsp_mask_all_1byte(&m);
    EXPECT_EQ(std::memcmp(&m, &one, sizeof m), 0);  // word 1 zeroed too
    std::memset(&m, 0xA5, sizeof m);
    dsp_mask_all_2byte(&m);
    EXPECT_EQ(std::memcmp(&m, &two, sizeof m), 0);
    EXPECT_EQ(m.word[1], 0u);
    EXPECT_EQ(m.word[4], 0u);
    EXPECT_EQ(m.word[5], 0u);
}

}  // namespace
