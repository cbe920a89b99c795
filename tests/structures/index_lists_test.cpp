// Index-linked lists, order arrays and the library's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "structures/index_lists.h"
#include "structures/misc_lib.h"
#include "tests/support/ipc_fixture.h"

namespace {

// Tests lists and order arrays that link their entries by index inside plain arrays of words, and
// also message texts and conversion parameters. The List helper owns the words, lets ilist_init
// set them up and then follows the links itself in both directions, so that either chain can be
// checked alone. Words 0 to 3 hold the head, the tail, the free head and the used count; node k
// keeps its next link in word 4k + 2 and its previous one in word 4k + 3. Index 0 means none, so
// nodes count from 1.
struct List {
    explicit List(int n) : words(4 * static_cast<std::size_t>(n + 1) + 4, 0xDEAD) { ilist_init(words.data(), n); }
    std::vector<std::uint32_t> forward() const {
        std::vector<std::uint32_t> out;
        // The limit of 100 ends the walk when a wrong link closes a loop, so the test fails
        // instead of hanging.
        for (std::uint32_t k = words[0]; k != 0 && out.size() < 100; k = words[4 * k + 2]) out.push_back(k);
        return out;
    }
    std::vector<std::uint32_t> backward() const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t k = words[1]; k != 0 && out.size() < 100; k = words[4 * k + 3]) out.push_back(k);
        return out;
    }
    std::uint32_t used() const { return words[3]; }
    std::uint32_t free_head() const { return words[2]; }
    std::vector<std::uint32_t> words;
};

TEST(IndexList, HeadInsertionsAndFull) {
    List l(3);
    EXPECT_EQ(l.words[4], 3u) << "capacity";
    // With 0 as the anchor each node goes in at the head. Fresh nodes come out in rising order, so
    // the list reads 3, 2, 1 forward.
    EXPECT_EQ(ilist_alloc(0, l.words.data()), 1u);
    EXPECT_EQ(ilist_alloc(0, l.words.data()), 2u);
    EXPECT_EQ(ilist_alloc(0, l.words.data()), 3u);
    EXPECT_EQ(ilist_alloc(0, l.words.data()), 0u) << "full";
    EXPECT_EQ(l.forward(), (std::vector<std::uint32_t>{3, 2, 1}));
    EXPECT_EQ(l.backward(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(l.used(), 3u);
}

TEST(IndexList, InsertAfterAndFreeMiddle) {
    List l(4);
    std::uint32_t a = ilist_alloc(0, l.words.data());  // 1
    std::uint32_t b = ilist_alloc(a, l.words.data());  // 2 after 1
    std::uint32_t c = ilist_alloc(b, l.words.data());  // 3 after 2
    EXPECT_EQ(l.forward(), (std::vector<std::uint32_t>{1, 2, 3}));
    ilist_free(b, l.words.data());
    EXPECT_EQ(l.forward(), (std::vector<std::uint32_t>{a, c}));
    EXPECT_EQ(l.backward(), (std::vector<std::uint32_t>{c, a}));
    // The freed node goes to the front of the free list, ahead of node 4, which has never been
    // used.
    EXPECT_EQ(l.free_head(), b);
    EXPECT_EQ(ilist_alloc(c, l.words.data()), b) << "the freed node is handed out next";
    EXPECT_EQ(l.forward(), (std::vector<std::uint32_t>{1, 3, 2}));
    ilist_free(a, l.words.data());  // the head
    ilist_free(b, l.words.data());  // the tail
    EXPECT_EQ(l.forward(), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(l.backward(), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(l.used(), 1u);
}

TEST(IndexList, BadIndexesAreReportedAndRefused) {
    List l(3);
    std::uint32_t a = ilist_alloc(0, l.words.data());
    // A snapshot of all the words, so the later comparison covers the free list and the counts
    // too.
    std::vector<std::uint32_t> before = l.words;
    nalo_test::ReportCapture reports;
    ilist_free(0, l.words.data());
    ilist_free(4, l.words.data());
    ilist_free(2, l.words.data());  // on the free list, not in use
    EXPECT_EQ(ilist_alloc(5, l.words.data()), 0u);
    EXPECT_EQ(ilist_alloc(3, l.words.data()), 0u) << "insert after a free node";
    // One report for each refused call: three frees and two insertions.
    EXPECT_EQ(reports.of_number(0x6B0035).size(), 5u);
    EXPECT_EQ(l.words, before) << "the list is untouched";
    ilist_free(a, l.words.data());
    EXPECT_EQ(l.used(), 0u);
    EXPECT_EQ(ilist_init(l.words.data(), 0), 0u);
}

TEST(OrderArray, InsertAndRemove) {
    std::uint32_t array[4];
    order_head head{0, 4};
    order_init(&head, array);
    EXPECT_EQ(std::vector<std::uint32_t>(array, array + 4), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    // An insertion takes the next value from the unused part of the array and returns its place
    // plus one, which leaves 0 free to mean refusal.
    EXPECT_EQ(order_insert(0, &head, array), 1);  // takes 0
    EXPECT_EQ(order_insert(1, &head, array), 2);  // appends 1
    EXPECT_EQ(order_insert(3, &head, array), 0) << "beyond used";
    EXPECT_EQ(order_insert(-1, &head, array), 0);
    // The two refusals used nothing up, so the next value is 2, and 0 and 1 move back by one.
    EXPECT_EQ(order_insert(0, &head, array), 1);  // 2 in front
    EXPECT_EQ(std::vector<std::uint32_t>(array, array + 3), (std::vector<std::uint32_t>{2, 0, 1}));
    EXPECT_EQ(order_insert(3, &head, array), 4);
    EXPECT_EQ(order_insert(0, &head, array), 0) << "full";

    std::uint32_t parked[4] = {4, 7, 2, 5};
    std::int32_t used = 3;
    // Places count from 1 here, like the results of order_insert. Place 1 holds the 4, which is
    // moved just behind the two entries still in use.
    order_remove(1, &used, parked);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(std::vector<std::uint32_t>(parked, parked + 4), (std::vector<std::uint32_t>{7, 2, 4, 5}));
    order_remove(3, &used, parked);  // ignored
    order_remove(0, &used, parked);  // ignored
    EXPECT_EQ(used, 2);
}

TEST(MiscMessages, TextsIgnoreTheArgumentSlot) {
    // The text comes back as a pattern with its %d unfilled. Numbers without a text give null, so
    // a caller has to test for that before formatting.
    EXPECT_STREQ(misc_message_text(0xCC0810), "Warning: Product contains invalid Z size %d");
    EXPECT_STREQ(misc_message_text(0xCC0001), "Requested an invalid number of colors");
    EXPECT_EQ(misc_message_text(0xCC000A), nullptr);
    EXPECT_EQ(misc_message_text(0xCC001E), nullptr);
    EXPECT_EQ(misc_message_text(0x6B0001), nullptr);
}

TEST(ConvertParams, TakenFromTheProductEnd) {
    unsigned char end[308] = {};
    std::int32_t prf = 1000, wavelength = 530;
    std::int16_t dual = 0, polarization = 0;
    std::memcpy(end + 120, &prf, 4);
    std::memcpy(end + 130, &dual, 2);
    std::memcpy(end + 148, &wavelength, 4);
    std::memcpy(end + 172, &polarization, 2);
    convert_params from_record{}, direct{};
    convert_params_from_record(&from_record, end, 0x1000);
    init_convert_params(&direct, 1000, 0, 530, 0, 0x1000);
    // Compared as raw bytes, which is why both start out as {}: a field that neither path writes
    // then matches as well.
    EXPECT_EQ(0, std::memcmp(&from_record, &direct, sizeof direct));
    EXPECT_EQ(from_record.unit_flags, 0x1000u);
}

}  // namespace
