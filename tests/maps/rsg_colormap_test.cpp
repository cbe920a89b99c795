// Colormap reordering and compaction: the early return, packing, merging,
// quantising, the limits and indices past the colormap.
#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "tests/maps/rsg_fixture.h"

namespace {

using rsg_test::RsgTest;

// The tests build a colormap of four-byte entries and a vector of 16-bit pixel indices, hand them
// to RsgReorderColormap or RsgCompactColormap, which change them in place, and compare the outcome
// with copies taken beforehand. RsgCompactColormap takes the colormap size, the first index open
// to merging into new colours and the maximum number of entries, in that order. Reports about bad
// limits gather in the inherited reports_, which is cleared between groups of calls so that
// earlier reports are not counted again.
class RsgColormap : public RsgTest {};

using Colormap = std::vector<std::array<std::uint8_t, 4>>;

// The pointer refers to the vector's own storage, so what the library writes shows up in c. It
// stays valid only until the vector reallocates.
std::uint8_t (*entries(Colormap& c))[4] { return reinterpret_cast<std::uint8_t(*)[4]>(c.data()); }

// Entry i is {i, 255 - i, i / 2, 7}, so up to 256 entries differ and each can be recognised after
// a move: entry 5 is {5, 250, 2, 7}.
Colormap greys(int n) {
    Colormap c(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        c[static_cast<std::size_t>(i)] = {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2), 7};
    }
    return c;
}

TEST_F(RsgColormap, Reorder) {
    Colormap c = greys(4);
    const Colormap before = c;
    // to[i] is the new place of entry i: 0 goes to 2, 1 goes to 0 and 3 stays. Entry 2 is marked
    // unused, so its target, place 1, ends up as zeros.
    const int to[4] = {2, 0, 1, 3};
    const std::uint8_t used[4] = {1, 1, 0, 1};
    RsgReorderColormap(entries(c), 4, to, used);
    EXPECT_EQ(c[2], before[0]);
    EXPECT_EQ(c[0], before[1]);
    EXPECT_EQ(c[3], before[3]);
    EXPECT_EQ(c[1], (std::array<std::uint8_t, 4>{0, 0, 0, 0})) << "the unused entry's place";
}

TEST_F(RsgColormap, EarlyReturnChangesNothing) {
    Colormap c = greys(16);
    const Colormap before = c;
    std::vector<std::uint16_t> px = {0, 3, 1, 3, 2};
    const auto px0 = px;
    // Index 3 already fits under the maximum of 8. The result is that index itself, although four
    // different entries are in use.
    EXPECT_EQ(RsgCompactColormap(px.data(), px.size(), entries(c), 16, 0, 8), 3) << "the highest used index";
    EXPECT_EQ(px, px0);
    EXPECT_EQ(c, before);
}

TEST_F(RsgColormap, PackingWithoutReduction) {
    Colormap c = greys(16);
    const Colormap before = c;
    // Only 0, 5 and 9 are in use, which fits a maximum of 4, but 9 lies beyond it. New numbers
    // follow the old index and not the order of appearance: 9 comes first in px, yet it becomes 2
    // and 5 becomes 1.
    std::vector<std::uint16_t> px = {0, 9, 5, 9, 5};
    EXPECT_EQ(RsgCompactColormap(px.data(), px.size(), entries(c), 16, 0, 4), 3);
    EXPECT_EQ(px, (std::vector<std::uint16_t>{0, 2, 1, 2, 1}));
    EXPECT_EQ(c[0], before[0]);
    EXPECT_EQ(c[1], before[5]);
    EXPECT_EQ(c[2], before[9]);
    for (int i = 3; i < 16; ++i) EXPECT_EQ(c[static_cast<std::size_t>(i)][0], 0) << i;
}

TEST_F(RsgColormap, MergingDuplicates) {
    const std::array<std::uint8_t, 4> a = {10, 20, 30, 0}, b = {40, 50, 60, 0}, k = {70, 80, 90, 0};
    Colormap c = {a, b, {a[0], a[1], a[2], 99}, k};  // the fourth byte takes no part
    // Four entries are in use against a maximum of 3. Entry 2 equals entry 0 in its first three
    // bytes and folds into it, and then 3 drops to 2.
    std::vector<std::uint16_t> px = {0, 1, 2, 3, 2};
    EXPECT_EQ(RsgCompactColormap(px.data(), px.size(), entries(c), 4, 0, 3), 3);
    EXPECT_EQ(px, (std::vector<std::uint16_t>{0, 1, 0, 2, 0}));
    EXPECT_EQ(c[0][0], a[0]);
    EXPECT_EQ(c[1][0], b[0]);
    EXPECT_EQ(c[2][0], k[0]) << "numbers above the merged one close the gap";
}

TEST_F(RsgColormap, QuantisingKeepsTheReservedEntries) {
    const int size = 256, first = 2, maximum = 10;
    Colormap c = greys(size);
    const Colormap before = c;
    std::vector<std::uint16_t> px;
    // The pixels cycle through all 256 indices, so each is used at least 11 times and all of them
    // compete for 10 places.
    for (int i = 0; i < 3000; ++i) px.push_back(static_cast<std::uint16_t>(i % size));
    const auto px0 = px;
    const int n = RsgCompactColormap(px.data(), px.size(), entries(c), size, first, maximum);
    ASSERT_GT(n, first);
    ASSERT_LE(n, maximum);
    std::set<int> seen;
    // px0 holds the index from before the call, so before[px0[i]] and c[px[i]] are the old and new
    // colour of the same pixel.
    for (std::size_t i = 0; i < px.size(); ++i) {
        seen.insert(px[i]);
        ASSERT_LT(px[i], n);
        if (px0[i] < first) {
            EXPECT_EQ(px[i], px0[i]) << "entries below first stay";
        } else {
            ASSERT_GE(px[i], first);
            // The new colour is the mean of a cell, near the old one.
            const auto& was = before[px0[i]];
            const auto& now = c[px[i]];
            EXPECT_LE(std::abs(int{was[0]} - int{now[0]}), 128) << px0[i];
        }
    }
    // Every new index is below n, so n distinct values mean that 0 to n - 1 are all in use,
    // without gaps.
    EXPECT_EQ(static_cast<int>(seen.size()), n);
    EXPECT_EQ(c[0], before[0]);
    EXPECT_EQ(c[1], before[1]);

    // The mean of a cell: all of one colour but two near shades.
    Colormap d(64, {200, 200, 200, 0});
    for (int i = 0; i < 64; ++i) d[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i * 4), 0, 0, 0};
    std::vector<std::uint16_t> q;
    for (int i = 0; i < 64; ++i) q.push_back(static_cast<std::uint16_t>(i));
    const int m = RsgCompactColormap(q.data(), q.size(), entries(d), 64, 0, 2);
    EXPECT_GE(m, 1);
    EXPECT_LE(m, 2);
    for (std::uint16_t v : q) EXPECT_LT(v, m);
}

TEST_F(RsgColormap, LimitsAreReportedAndUsed) {
    Colormap c = greys(8);
    std::vector<std::uint16_t> px = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(RsgCompactColormap(px.data(), px.size(), entries(c), 8, 0, 0), 1) << "maximum 0 is taken as 1";
    ASSERT_EQ(reports_.of(RSG_COLOR_LIMITS).size(), 1u);
    // The report carries the maximum as passed, 0, though the call goes on with 1 and sends all
    // eight pixels to index 0.
    EXPECT_EQ(reports_.of(RSG_COLOR_LIMITS)[0].numbers, (std::vector<long long>{0, 0}));
    for (std::uint16_t v : px) EXPECT_EQ(v, 0);

    reports_.clear();
    Colormap e = greys(8);
    std::vector<std::uint16_t> py = {0, 1, 7};
    EXPECT_EQ(RsgCompactColormap(py.data(), py.size(), entries(e), 8, 5, 3), 3);
    EXPECT_EQ(reports_.of(RSG_COLOR_LIMITS).size(), 1u) << "first at the maximum";
    // The call still does its work after the report: three used entries fit the maximum of 3, so 7
    // only moves down to 2.
    EXPECT_EQ(py, (std::vector<std::uint16_t>{0, 1, 2}));

    reports_.clear();
    std::vector<std::uint16_t> pz = {0};
    EXPECT_EQ(RsgCompactColormap(pz.data(), pz.size(), entries(e), 0, 0, 4), 0) << "no colormap";
    EXPECT_EQ(RsgCompactColormap(pz.data(), pz.size(), entries(e), 8, -2, 4), 0);
    EXPECT_EQ(reports_.of(RSG_COLOR_LIMITS).size(), 1u) << "a negative first";
}

TEST_F(RsgColormap, IndicesPastTheColormapCountAsZero) {
    // Only four entries exist: indices 4, 700 and 2000 must never reach
    // past them (the sanitizer build would see it).
    auto* c = static_cast<std::uint8_t(*)[4]>(std::malloc(4 * 4));
    const std::uint8_t init[4][4] = {{1, 1, 1, 0}, {2, 2, 2, 0}, {1, 1, 1, 0}, {3, 3, 3, 0}};
    std::memcpy(c, init, sizeof init);
    std::vector<std::uint16_t> px = {3, 4, 700, 2000, 1, 2};
    EXPECT_EQ(RsgCompactColormap(px.data(), px.size(), c, 4, 0, 3), 3);
    // 4, 700 and 2000 become 0, entry 2 merges into its equal, entry 0, and 3 therefore closes up
    // to 2.
    EXPECT_EQ(px, (std::vector<std::uint16_t>{2, 0, 0, 0, 1, 0}));
    EXPECT_EQ(c[2][0], 3);
    std::free(c);
}

}  // namespace
