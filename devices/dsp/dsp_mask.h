// dsp_data_mask: a set of radar data type numbers, stored inside task and
// product structures and in the signal-processor state, so its 24-byte
// layout is fixed.
//
// Word 0 holds numbers 0..31, words 2..5 numbers 32..159; word 1 is not
// part of the set and no operation reads or writes it (old structures keep
// other data there). A number is taken modulo 256; 160..255 belong to no
// word, so testing them is false and setting or clearing them does nothing.
//
// The operations are inline so that the structure and product code can use
// them without linking the signal-processor library. No state, no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct dsp_data_mask {
    std::uint32_t word[6];
};
static_assert(sizeof(dsp_data_mask) == 24);
static_assert(offsetof(dsp_data_mask, word) == 0);

namespace dsp_mask_detail {
// The words that make up the set.
constexpr int k_words[5] = {0, 2, 3, 4, 5};
// The word of a number, or -1 for none.
constexpr int word_of(std::uint32_t n) {
    const std::uint32_t b = n & 0xFF;
    if (b < 32) return 0;
    if (b < 160) return static_cast<int>(b / 32) + 1;
    return -1;
}
constexpr std::uint32_t bit_of(std::uint32_t n) { return std::uint32_t{1} << (n % 32); }
}  // namespace dsp_mask_detail

constexpr bool dsp_mask_test(const dsp_data_mask* mask, std::uint32_t n) {
    const int w = dsp_mask_detail::word_of(n);
    return w >= 0 && (mask->word[w] & dsp_mask_detail::bit_of(n)) != 0;
}

constexpr void dsp_mask_set(dsp_data_mask* mask, std::uint32_t n) {
    const int w = dsp_mask_detail::word_of(n);
    if (w >= 0) mask->word[w] |= dsp_mask_detail::bit_of(n);
}

constexpr void dsp_mask_clear(dsp_data_mask* mask, std::uint32_t n) {
    const int w = dsp_mask_detail::word_of(n);
    if (w >= 0) mask->word[w] &= ~dsp_mask_detail::bit_of(n);
}

constexpr void dsp_mask_clear_all(dsp_data_mask* mask) {
    for (int w : dsp_mask_detail::k_words) mask->word[w] = 0;
}

constexpr void dsp_mask_and(dsp_data_mask* a, const dsp_data_mask* b) {
    for (int w : dsp_mask_detail::k_words) a->word[w] &= b->word[w];
}

constexpr void dsp_mask_and_not(dsp_data_mask* a, const dsp_data_mask* b) {
    for (int w : dsp_mask_detail::k_words) a->word[w] &= ~b->word[w];
}

constexpr void dsp_mask_or(dsp_data_mask* a, const dsp_data_mask* b) {
    for (int w : dsp_mask_detail::k_words) a->word[w] |= b->word[w];
}

constexpr bool dsp_mask_is_empty(const dsp_data_mask* mask) {
    for (int w : dsp_mask_detail::k_words)
        if (mask->word[w] != 0) return false;
    return true;
}

constexpr bool dsp_mask_equal(const dsp_data_mask* a, const dsp_data_mask* b) {
    for (int w : dsp_mask_detail::k_words)
        if (a->word[w] != b->word[w]) return false;
    return true;
}

// The presets: every 1-byte type the processors deliver, and their 2-byte
// twins. Words 1, 4 and 5 are 0.
constexpr dsp_data_mask DSP_MASK_1BYTE_PRESET = {{0x2A0D403E, 0, 0xA0954000, 0x00AAAA80, 0, 0}};
constexpr dsp_data_mask DSP_MASK_2BYTE_PRESET = {{0x55909F00, 0, 0x412A8000, 0x01555501, 0, 0}};

// Unlike the other operations these zero all 24 bytes, word 1 included.
inline void dsp_mask_all_1byte(dsp_data_mask* mask) {
    std::memset(mask, 0, sizeof *mask);
    dsp_mask_or(mask, &DSP_MASK_1BYTE_PRESET);
}

inline void dsp_mask_all_2byte(dsp_data_mask* mask) {
    std::memset(mask, 0, sizeof *mask);
    dsp_mask_or(mask, &DSP_MASK_2BYTE_PRESET);
}
