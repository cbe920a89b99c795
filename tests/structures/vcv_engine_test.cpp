// The conversion engine on a small catalogue of its own (every member
// kind), header recognition, modes and the checked buffer entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "structures/vcv.h"
#include "structures/vcv_catalogue.h"
#include "tests/support/layout_fixture.h"

namespace {

using namespace vcv_detail;
using layout_fixture::get;
using layout_fixture::put;

// ---- a catalogue of every member kind ----------------------------------------------
//
// outer, generation 2 (44 bytes) / generation 1 (40 bytes):
//   +0   hdr (identifier derived)            +0
//   +12  i16 selector                         +12
//   +14  char[4]                              +14
//   +18  i16 (absent in gen 1; selector 2 moves gen-1 +34 here)
//   +20  inner[2], 8 bytes each               +18, 6 bytes each
//   +36  part chosen by the selector          +30
//   +40  i32 from the gen-1 byte at +36 (resize)
enum : std::int32_t { HDR, INNER, PART_A, PART_B, OUTER, NEWER, STUB, PENDING, STUB_OWNER, COUNT };

// The arguments of el are element size, count, generation 2 offset and generation 1 offset. The
// generations order the header differently: the version sits at +2 in generation 2 but at +6 in
// generation 1, and the byte count at +4 against +2, so el(4, 1, 4, 2) carries the count between
// those two places.
constexpr member hdr_rows[] = {derive_identifier(0, 0), el(2, 1, 2, 6), el(4, 1, 4, 2), el(2, 1, 8, 8),
                               el(2, 1, 10, 10)};
// The second element starts at +4 in generation 2 and at +2 in generation 1, so a generation 2
// inner has two uncovered bytes at +2 that a conversion must leave zero.
constexpr member inner_rows[] = {el(2, 1, 0, 0), el(4, 1, 4, 2)};
constexpr member part_a_rows[] = {el(4, 1, 0, 0)};
// The same four bytes as part_a but as two 2-byte elements, so a swap gives a different result and
// shows which part was chosen.
constexpr member part_b_rows[] = {el(2, 2, 0, 0)};
// Selector 2 does more than pick PART_B: its extra run moves one 2-byte element from generation 1
// +34 to generation 2 +18, which no plain row can do because that row is ABSENT in generation 1.
// Selector 3 is a known value that is refused with a status of its own.
constexpr choice_case outer_cases[] = {
    arm(1, 1, PART_A),
    arm_moving(2, 2, PART_B, element_run{2, 1, 18, 34}),
    refuse(3, 3, 0xCC0015),
};
// The selector is the 2-byte field at +12 in both generations. A value without a case, such as 0
// or 9, falls to the last refusal and answers 0xCC0016, which keeps it apart from the listed
// refusal of 3.
constexpr choice_rule outer_choice{2, true, 12, 12, outer_cases, refuse(0, 0, 0xCC0016), 4, 4};
// The value at +40 has two rows. The el row has no generation 1 place and serves generation 2 on
// both sides, while derive_resize links the 4 bytes at +40 with the single byte at +36 when the
// generations differ.
constexpr member outer_rows[] = {
    nest(HDR, 1, 0, 0),
    el(2, 1, 12, 12),
    el(1, 4, 14, 14),
    el(2, 1, 18, ABSENT),
    nest(INNER, 2, 20, 18),
    pick(outer_choice, 36, 30),
    el(4, 1, 40, ABSENT),
    derive_resize(4, 40, 1, 36),
};
// A nested member without a place in generation 1.
constexpr member newer_rows[] = {el(4, 1, 0, 0), nest(PART_A, 1, 4, ABSENT)};
// Members beyond its own 2 bytes: only ever converted inside stub_owner.
constexpr member stub_rows[] = {el(2, 1, 0, 0), el(4, 1, 4, 4)};
// The owner is 8 bytes long, so the stub's second element at +4 to +7 lies inside it although it
// lies outside the stub's own 2 bytes.
constexpr member stub_owner_rows[] = {nest(STUB, 1, 0, 0)};

// Rows must stand in the order of the enumerators, because nest and arm name a structure by its
// number. The two sizes are those of generation 2 and generation 1. The 25 on outer is its
// generation 2 identifier; generation 1 carries 5.
constexpr entry test_entries[] = {
    {"hdr", 12, 12, hdr_rows},
    {"inner", 8, 6, inner_rows},
    {"part_a", 4, 4, part_a_rows},
    {"part_b", 4, 4, part_b_rows},
    {"outer", 44, 40, outer_rows, 0, 25},
    {"newer", 8, 8, newer_rows},
    {"stub", 2, 2, stub_rows, NESTED_ONLY},
    {"pending", 16, 16, {}, ROWS_PENDING},
    {"stub_owner", 8, 8, stub_owner_rows},
};
// This catches a missing or surplus row, but not two rows that have changed places.
static_assert(sizeof test_entries / sizeof test_entries[0] == COUNT);

// Builds the catalogue on first use and returns the same one afterwards. It pairs the entries with
// their indexes sorted by name, here 0, 1, 5, 4, 2, 3, 7, 6, 8, so the entries themselves can stay
// in enumerator order. Both statics live until the program ends, so a reference to the catalogue
// stays valid across tests.
const catalogue& test_catalogue() {
    static const auto order = [] {
        std::array<std::uint16_t, COUNT> o{};
        for (std::size_t i = 0; i < o.size(); ++i) o[i] = static_cast<std::uint16_t>(i);
        std::sort(o.begin(), o.end(),
                  [](std::uint16_t a, std::uint16_t b) { return test_entries[a].name < test_entries[b].name; });
        return o;
    }();
    static const catalogue cat{test_entries, order};
    return cat;
}

// An outer image of generation gen in the given byte order, every byte
// not carried noise.
std::vector<std::uint8_t> outer_image(int gen, bool big, int selector, std::uint8_t fill = 0xA5) {
    // The fill shows up in the gaps, such as +22 and +23 in generation 2 or +37 to +39 in
    // generation 1. Sources use noise there to show that it is not carried over; expected images
    // pass 0 because converted gaps are zero.
    std::vector<std::uint8_t> b(gen == 2 ? 44 : 40, fill);
    // The identifiers of the generations differ by 20, which is what derive_identifier has to
    // apply on the way across.
    const int id = gen == 2 ? 25 : 5;
    put(b.data(), 0, 2, static_cast<std::uint32_t>(id), big);
    put(b.data(), gen == 2 ? 2 : 6, 2, 3, big);                  // version
    put(b.data(), gen == 2 ? 4 : 2, 4, gen == 2 ? 44 : 40, big); // bytes
    put(b.data(), 8, 2, 0, big);
    put(b.data(), 10, 2, 1, big);
    put(b.data(), 12, 2, static_cast<std::uint32_t>(selector), big);
    std::memcpy(b.data() + 14, "ABCD", 4);
    if (gen == 2) put(b.data(), 18, 2, 0x1112, big);
    for (int i = 0; i < 2; ++i) {
        // Inner elements are 8 bytes apart from +20 in generation 2 and 6 bytes apart from +18 in
        // generation 1, so the second one starts at +28 or +24.
        const int base = gen == 2 ? 20 + 8 * i : 18 + 6 * i;
        put(b.data(), base, 2, 0x2122u + static_cast<std::uint32_t>(i), big);
        put(b.data(), base + (gen == 2 ? 4 : 2), 4, 0x31323334u + static_cast<std::uint32_t>(i), big);
    }
    // For a selector other than 1 or 2 the four part bytes keep the fill, since no layout is
    // defined for them.
    const int part = gen == 2 ? 36 : 30;
    if (selector == 1) put(b.data(), part, 4, 0x41424344, big);
    if (selector == 2) {
        put(b.data(), part, 2, 0x5152, big);
        put(b.data(), part + 2, 2, 0x5354, big);
    }
    // Generation 1 holds 0x77 in one byte and generation 2 holds it in four, so an image of one
    // generation can serve as the expected result of converting the other. The value at +34 has no
    // counterpart unless the selector is 2.
    if (gen == 1) {
        put(b.data(), 34, 2, 0x6162, big);
        b[36] = 0x77;
    } else {
        put(b.data(), 40, 4, 0x77, big);
    }
    return b;
}

// Converts one structure, with the read and write modes derived from the mode word. No lengths are
// passed on, so dest must already have room for the generation being written.
status_code run(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& dest, vcv_mode mode,
                const char* name = "outer") {
    return convert(test_catalogue(), name, source.data(), dest.data(), 0, 0, mode, vcv_read_mode(mode),
                   vcv_write_mode(mode), 1);
}

// ---- modes --------------------------------------------------------------------------

TEST(VcvModes, DerivedReadAndWriteModes) {
    struct row {
        vcv_mode mode, read, write;
    };
    // The digits name source generation, destination generation and byte order, and 0xF stands for
    // the host side. Thus 0x212 reads generation 2 swapped (0x2F2) and writes generation 1 in host
    // order (0xF11). With 0x1000 set the output is swapped, so the last digit turns round: 0x1222
    // reads unswapped and 0x1221 reads swapped.
    const row rows[] = {
        {0x121, 0x1F1, 0xF21},   {0x122, 0x1F2, 0xF21},   {0x221, 0x2F1, 0xF21},
        {0x212, 0x2F2, 0xF11},   {0x1222, 0x2F1, 0x1F22}, {0x1221, 0x2F2, 0x1F22},
        {0x1112, 0x1F1, 0x1F12},
    };
    for (const row& r : rows) {
        EXPECT_EQ(vcv_read_mode(r.mode), r.read) << std::hex << r.mode;
        EXPECT_EQ(vcv_write_mode(r.mode), r.write) << std::hex << r.mode;
    }
    // The byte orders expected throughout these tests rest on a little-endian host, which this
    // value stands for.
    EXPECT_EQ(host_byte_order(), 0);
}

TEST(VcvModes, StructureRefusesBadModeWords) {
    std::vector<std::uint8_t> b = outer_image(2, false, 1);
    // The words spoil one digit at a time: source generation 0 or 3, destination generation 0 or
    // 3, order digit 0, 3 or 0xF, and a bit above the highest digit. The last, 0xF21, is a valid
    // derived write mode but not a mode a caller may give.
    const vcv_mode bad[] = {0x021, 0x321, 0x201, 0x231, 0x220, 0x223, 0x22F, 0x10221, 0xF21};
    for (vcv_mode m : bad) {
        const auto before = b;
        EXPECT_EQ(structure(test_catalogue(), "outer", b.data(), b.size(), nullptr, 0, m, 1), 0xCC0019u)
            << std::hex << m;
        EXPECT_EQ(b, before);
    }
    // Each good mode on a source in the byte order its read mode expects.
    const std::pair<vcv_mode, bool> good[] = {{0x221, false}, {0x222, true}, {0x1222, false}, {0x1221, true}};
    for (auto [m, big] : good) {
        // A new image is needed for every mode because the call converts in place and leaves the
        // buffer in another byte order.
        auto g = outer_image(2, big, 1);
        EXPECT_EQ(structure(test_catalogue(), "outer", g.data(), g.size(), nullptr, 0, m, 1), 1u) << std::hex << m;
    }
}

// ---- element moves ------------------------------------------------------------------

TEST(VcvElement, CopiesSwapsAndSkipsAbsentOffsets) {
    const std::uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t dst[8] = {};
    // The swap works inside each element and keeps the elements in order: 01 02 03 04 becomes 02
    // 01 04 03 as two 2-byte elements, not 04 03 02 01.
    vcv_element(2, src, dst, 0, 0, 0x222, 2);
    EXPECT_EQ(0, std::memcmp(dst, "\x02\x01\x04\x03", 4));
    std::memset(dst, 0, 8);
    vcv_element(4, src, dst, 0, 0, 0x222, 2);
    EXPECT_EQ(0, std::memcmp(dst, "\x04\x03\x02\x01\x08\x07\x06\x05", 8));
    std::memset(dst, 0, 8);
    vcv_element(1, src, dst, 0, 0, 0x222, 3);  // single bytes never swap
    EXPECT_EQ(0, std::memcmp(dst, "\x01\x02\x03", 3));
    std::memset(dst, 0, 8);
    vcv_element(4, src, dst, 4, 0, 0x121, 1);  // gen 1 source at +4, gen 2 destination at +0
    EXPECT_EQ(0, std::memcmp(dst, "\x05\x06\x07\x08", 4));
    std::memset(dst, 0, 8);
    // Four calls that must write nothing: an absent offset on either side, a count of zero and a
    // negative count. The zeroed dst is compared after the last one, so a write by any of them
    // fails the check.
    vcv_element(4, src, dst, ABSENT, 0, 0x121, 1);
    vcv_element(4, src, dst, 0, ABSENT, 0x221, 1);
    vcv_element(4, src, dst, 0, 0, 0x221, 0);
    vcv_element(4, src, dst, 0, 0, 0x221, -3);
    EXPECT_EQ(0, std::memcmp(dst, "\0\0\0\0\0\0\0\0", 8));
    // A scratch side (generation 0xF) uses the base itself.
    std::uint32_t scratch = 0;
    // The bytes 05 06 07 08 are read as big-endian, so the host value is 0x05060708; without the
    // swap it would be 0x08070605.
    vcv_element(4, src, &scratch, 4, 0, 0x1F2, 1);
    EXPECT_EQ(scratch, 0x05060708u);
}

// ---- the walk over every member kind -------------------------------------------------

TEST(VcvConvert, Generation1ToGeneration2BothOrders) {
    for (bool big : {false, true}) {
        for (int sel : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "big " << big << " selector " << sel);
            const auto src = outer_image(1, big, sel);
            // The destination starts as 0xEE so that a byte the conversion forgets to write cannot
            // pass for a zero.
            std::vector<std::uint8_t> dst(44, 0xEE);
            // Both modes write generation 2 in host order; they differ in the order they read,
            // which is why the expected image below is little-endian in both rounds.
            ASSERT_EQ(run(src, dst, big ? 0x122 : 0x121), 1u);
            // The gen-2-only +18 is zero unless selector 2 moves gen-1 +34 there;
            // bytes no member covers are zero.
            auto want = outer_image(2, false, sel, 0);
            put(want.data(), 18, 2, sel == 2 ? 0x6162 : 0, false);
            put(want.data(), 4, 4, 40, false);  // the byte count is carried, not recomputed
            EXPECT_EQ(dst, want);
            std::int32_t s = 0, d = 0;
            // The kept sizes are those of the last conversion, source first: 40 bytes for
            // generation 1 and 44 for generation 2.
            vcv_kept_sizes(&s, &d);
            EXPECT_EQ(s, 40);
            EXPECT_EQ(d, 44);
        }
    }
}

TEST(VcvConvert, Generation2RoundTripsThroughASwap) {
    // The gaps must be zero in the source, because conversion clears them and noise there would
    // spoil the comparison after the round trip.
    const auto src = outer_image(2, false, 1, 0);
    std::vector<std::uint8_t> swapped(44), back(44);
    ASSERT_EQ(run(src, swapped, 0x1222), 1u);
    EXPECT_EQ(swapped, outer_image(2, true, 1, 0)) << "identical to a big-endian image written field by field";
    // The way back needs 0x222, which reads big-endian and writes host order; 0x1222 again would
    // read the swapped image as if it were little-endian.
    ASSERT_EQ(run(swapped, back, 0x222), 1u);
    EXPECT_EQ(back, src);
}

TEST(VcvConvert, TowardGeneration1DropsAndNarrows) {
    auto src = outer_image(2, false, 1);
    std::vector<std::uint8_t> dst(40, 0xEE);
    // Plain members without a generation 1 place, such as +18, are dropped without an error. The
    // four bytes at +40 narrow to one byte at +36, so 0x77 survives.
    ASSERT_EQ(run(src, dst, 0x211), 1u);
    auto want = outer_image(1, false, 1, 0);
    put(want.data(), 34, 2, 0, false);  // gen-1 +34 is moved only by selector 2
    put(want.data(), 2, 4, 44, false);  // the byte count is carried
    EXPECT_EQ(dst, want);
    EXPECT_EQ(get(dst.data(), 0, 2, false), 5u) << "identifier 25 - 20";
}

TEST(VcvConvert, ChoiceRefusalsAndAbsentDestinations) {
    std::vector<std::uint8_t> dst(44);
    // Selector 3 meets the refusing case, while 9 and 0 match no case and get the fallback status.
    // The big-endian source shows that the selector is put in host order before it is compared.
    EXPECT_EQ(run(outer_image(2, false, 3), dst, 0x221), 0xCC0015u);
    EXPECT_EQ(run(outer_image(2, false, 9), dst, 0x221), 0xCC0016u);
    EXPECT_EQ(run(outer_image(2, true, 0), dst, 0x222), 0xCC0016u);
    // Starting from 7 shows that the call writes both values: a failed conversion leaves kept
    // sizes of 0, not those of an earlier success.
    std::int32_t s = 7, d = 7;
    vcv_kept_sizes(&s, &d);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(d, 0);
    std::vector<std::uint8_t> newer(8, 1), out(8);
    // A nested structure is stricter than a plain element: having no place in the destination
    // generation is an error, whereas an ABSENT element is skipped. An absent source is accepted,
    // as the 0x121 call below shows.
    EXPECT_EQ(run(newer, out, 0x211, "newer"), 0xCC0019u) << "nested member has no place in gen 1";
    EXPECT_EQ(run(newer, out, 0x221, "newer"), 1u);
    EXPECT_EQ(run(newer, out, 0x121, "newer"), 1u);
    EXPECT_EQ(get(out.data(), 4, 4, false), 0u) << "absent in the source: zero";
    EXPECT_EQ(run(newer, out, 0x321, "newer"), 0xCC0019u);
    EXPECT_EQ(run(newer, out, 0x201, "newer"), 0xCC0019u);
}

TEST(VcvConvert, NamesPendingNestedOnlyAndMeasuring) {
    std::vector<std::uint8_t> a(16), b(16);
    // An unknown name and an entry whose rows are pending give the same status, so a caller cannot
    // tell them apart by it.
    EXPECT_EQ(run(a, b, 0x221, "nothing"), 0xCC001Au);
    EXPECT_EQ(run(a, b, 0x221, "pending"), 0xCC001Au);
    EXPECT_EQ(run(a, b, 0x221, "stub"), 0xCC0019u) << "nested only";
    EXPECT_EQ(run(a, b, 0x221, "stub_owner"), 1u) << "inside its owner";
    std::int32_t size = -1;
    // Measuring works for a nested-only structure even though converting it by name is refused.
    EXPECT_EQ(size_of(test_catalogue(), "stub", 2, &size), 1u);
    EXPECT_EQ(size, 2) << "the catalogued size";
    EXPECT_EQ(size_of(test_catalogue(), "inner", 1, &size), 1u);
    EXPECT_EQ(size, 6);
    // A failed lookup sets the size to 0, so the 6 from the call before does not linger.
    EXPECT_EQ(size_of(test_catalogue(), "nothing", 2, &size), 0xCC001Au);
    EXPECT_EQ(size, 0);
    std::int32_t s = 7, d = 7;
    // The stub_owner conversion above succeeded, so zeros here show that measuring a single
    // structure clears the kept sizes.
    vcv_kept_sizes(&s, &d);
    EXPECT_EQ(s + d, 0);
    EXPECT_EQ(size_of(test_catalogue(), "inner", 3, &size), 0xCC0019u);
    // Measuring a conversion keeps both sizes and touches nothing.
    EXPECT_EQ(convert(test_catalogue(), "outer", nullptr, nullptr, 0, 0, 0x121, 0x1F1, 0xF21, 0), 1u);
    vcv_kept_sizes(&s, &d);
    EXPECT_EQ(s, 40);
    EXPECT_EQ(d, 44);
}

// ---- header recognition -----------------------------------------------------------------

TEST(VcvDetect, HeaderTable) {
    struct row {
        std::array<std::uint8_t, 12> bytes;
        status_code status;
        int gen, big;
        vcv_mode mode;
        int native;
    };
    // Byte order comes from which of the first two bytes is set: 22, 0 is little-endian and 0, 22
    // big-endian, while both or neither is refused. Identifiers 2 and 8 pass as generation 1 and
    // 28 as generation 2, but 1, 9 and 29 do not. Only generation 2 in host order counts as
    // native.
    const row rows[] = {
        {{22, 0, 5, 0, 0x34, 0x0A, 0, 0, 0, 0, 1, 0}, 1, 2, 0, 0x221, 1},
        {{0, 22, 0, 5, 0, 0, 0x0A, 0x34, 0, 0, 0, 1}, 1, 2, 1, 0x222, 0},
        {{2, 0, 0x34, 0x0A, 0, 0, 5, 0, 0, 0, 0, 0}, 1, 1, 0, 0x121, 0},
        {{0, 2, 0, 0, 0x0A, 0x34, 0, 5, 0, 0, 0, 0}, 1, 1, 1, 0x122, 0},
        {{28, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 2, 0, 0x221, 1},
        {{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 0, 0x121, 0},
        {{22, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0xCC0017, 0, 0, 0, 0},  // bytes 0 and 1 both set
        {{0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0xCC0017, 0, 0, 0, 0},   // identifier 0
        {{9, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0xCC0017, 0, 0, 0, 0},   // between the generations
        {{29, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0xCC0017, 0, 0, 0, 0},
        {{1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0xCC0017, 0, 0, 0, 0},
        {{22, 0, 5, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 0xCC0017, 0, 0, 0, 0},  // flag bit 1
        {{22, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0xCC0017, 0, 0, 0, 0},  // flag high byte
        {{0, 22, 0, 5, 0, 0, 0, 0, 0, 0, 1, 0}, 0xCC0017, 0, 0, 0, 0},  // big-endian flag high byte
        {{22, 0, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 0xCC0017, 0, 0, 0, 0},  // version high byte
        {{2, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 0}, 0xCC0017, 0, 0, 0, 0},   // gen-1 version high byte at +7
        {{2, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}, 1, 1, 0, 0x121, 0},      // gen-1 +3 may hold anything
        {{22, 0, 5, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 0xCC0017, 0, 0, 0, 0},  // reserved byte 8
        {{22, 0, 5, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0xCC0017, 0, 0, 0, 0},  // reserved byte 9
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "bytes " << int(r.bytes[0]) << "," << int(r.bytes[1]) << " ...");
        // The start values match no expected result, so the zeros in the refused rows show that
        // the outputs are cleared on failure too.
        int gen = -1, big = -1, native = -1;
        vcv_mode mode = 99;
        EXPECT_EQ(vcv_detect_header(r.bytes.data(), 12, &gen, &big), r.status);
        EXPECT_EQ(gen, r.gen);
        EXPECT_EQ(big, r.big);
        EXPECT_EQ(vcv_version(r.bytes.data(), 12, &mode, &native), r.status);
        EXPECT_EQ(mode, r.mode);
        EXPECT_EQ(native, r.native);
    }
}

TEST(VcvDetect, ShortBuffersAreRefusedWithoutReadingPastThem) {
    for (std::size_t n : {0u, 1u, 11u}) {
        std::vector<std::uint8_t> b(n, 0);
        // A believable first byte leaves the length as the reason for the refusal.
        if (n > 0) b[0] = 22;
        vcv_mode mode = 9;
        int native = 9;
        EXPECT_EQ(vcv_version(b.data(), b.size(), &mode, &native), 0xCC0017u) << n;
        EXPECT_EQ(mode, 0u);
        EXPECT_EQ(native, 0);
    }
    // A null buffer is refused whatever length is claimed, and both output pointers may be null.
    EXPECT_EQ(vcv_detect_header(nullptr, 12, nullptr, nullptr), 0xCC0017u);
}

// ---- the checked buffer entry ------------------------------------------------------------------

TEST(VcvStructure, DetectsConvertsInPlaceAndChecksTheIdentifier) {
    auto b = outer_image(1, true, 2);
    b.resize(44, 0x5A);  // room for the larger generation
    const auto src = b;
    // Mode 0 asks for detection from the header. In place, the buffer length must cover the larger
    // generation, hence the resize to 44.
    ASSERT_EQ(structure(test_catalogue(), "outer", b.data(), b.size(), nullptr, 0, 0, 1), 1u);
    std::vector<std::uint8_t> into(44);
    // With a separate destination 40 source bytes are enough. The cast is needed because the
    // source parameter is not const, as it doubles as the destination in place.
    ASSERT_EQ(structure(test_catalogue(), "outer", const_cast<std::uint8_t*>(src.data()), 40, into.data(),
                        into.size(), 0, 1),
              1u);
    EXPECT_EQ(b, into) << "in place and into a destination agree";
    EXPECT_EQ(get(b.data(), 0, 2, false), 25u);
    // Another identifier under detection: refused, nothing touched.
    auto other = outer_image(2, false, 1);
    // The catalogue gives outer the identifier 25, so 24 is a mismatch.
    put(other.data(), 0, 2, 24, false);
    const auto before = other;
    EXPECT_EQ(structure(test_catalogue(), "outer", other.data(), other.size(), nullptr, 0, 0, 1), 0xCC0017u);
    EXPECT_EQ(other, before);
    // An explicit mode trusts the caller.
    EXPECT_EQ(structure(test_catalogue(), "outer", other.data(), other.size(), nullptr, 0, 0x221, 1), 1u);
}

TEST(VcvStructure, LengthsAndCapacitiesAreChecked) {
    auto b = outer_image(2, true, 1);
    const auto before = b;
    std::vector<std::uint8_t> dst(44 * 2, 0xEE);
    const auto dst_before = dst;
    struct row {
        std::size_t length, capacity;
        std::int32_t count;
        vcv_mode mode;
        status_code status;
    };
    // One outer takes 44 bytes in generation 2, so a count of 2 needs 88 on each side. The row
    // with 11 bytes is also too short for the structure, yet it answers 0xCC0017, so detection
    // comes before the length check.
    const row rows[] = {
        {43, 44, 1, 0x222, 0xCC0014},  // source shorter than one structure
        {44, 43, 1, 0x222, 0xCC0014},  // destination with less room
        {44, 88, 2, 0x222, 0xCC0014},  // fewer than count structures
        {11, 44, 1, 0, 0xCC0017},      // detection needs 12 bytes
        {44, 44, -1, 0x222, 0xCC0014}, // a negative count
        {40, 43, 1, 0x221, 0xCC0014},  // plain copy checks the room too
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.length << " " << r.capacity << " " << r.count);
        EXPECT_EQ(structure(test_catalogue(), "outer", b.data(), r.length, dst.data(), r.capacity, r.mode, r.count),
                  r.status);
        EXPECT_EQ(b, before);
        EXPECT_EQ(dst, dst_before);
    }
    // In place into a buffer too small for the larger generation.
    auto g1 = outer_image(1, false, 1);
    const auto g1_before = g1;
    // The 40 source bytes are complete, but the result needs 44 and the buffer is also the
    // destination.
    EXPECT_EQ(structure(test_catalogue(), "outer", g1.data(), g1.size(), nullptr, 0, 0, 1), 0xCC0014u);
    EXPECT_EQ(g1, g1_before);
    // Exactly enough room works; the byte after the destination stays.
    EXPECT_EQ(structure(test_catalogue(), "outer", b.data(), 44, dst.data(), 44, 0, 1), 1u);
    // The vector really holds 88 bytes while the call was told 44, so a write past the stated
    // capacity can be seen here without leaving the memory.
    EXPECT_EQ(dst[44], 0xEE);
}

TEST(VcvStructure, PlainCopyAndCounts) {
    std::vector<std::uint8_t> two = outer_image(2, false, 1, 0);
    // The second structure has another selector, so the choice has to be made anew for each one.
    const auto second = outer_image(2, false, 2, 0);
    two.insert(two.end(), second.begin(), second.end());
    std::vector<std::uint8_t> dst(88, 0);
    EXPECT_EQ(structure(test_catalogue(), "outer", two.data(), two.size(), dst.data(), dst.size(), 0x221, 2), 1u);
    EXPECT_EQ(dst, two);
    std::vector<std::uint8_t> swapped(88), back(88);
    EXPECT_EQ(structure(test_catalogue(), "outer", two.data(), two.size(), swapped.data(), 88, 0x1222, 2), 1u);
    // The second result starts at 44, the generation 2 size, and must match a big-endian image
    // with selector 2.
    EXPECT_EQ(std::vector<std::uint8_t>(swapped.begin() + 44, swapped.end()), outer_image(2, true, 2, 0));
    EXPECT_EQ(structure(test_catalogue(), "outer", swapped.data(), 88, back.data(), 88, 0, 2), 1u);
    EXPECT_EQ(back, two);
    // The plain copy without a destination answers at once.
    EXPECT_EQ(structure(test_catalogue(), "outer", two.data(), two.size(), nullptr, 0, 0x221, 2), 1u);
    // The buffer given as its own destination converts in place.
    EXPECT_EQ(structure(test_catalogue(), "outer", swapped.data(), 88, swapped.data(), 88, 0x222, 2), 1u);
    EXPECT_EQ(swapped, two);
    // The nested-only refusal holds for this entry point as well as for convert.
    EXPECT_EQ(structure(test_catalogue(), "stub", two.data(), 2, nullptr, 0, 0x222, 1), 0xCC0019u);
}

TEST(VcvStructure, FailureLeavesTheBufferAsItWas) {
    // The choice row stands after the header, text and inner rows, so a refusal there tests that
    // members handled earlier do not reach the caller's buffer.
    auto b = outer_image(2, true, 3);  // refused by the choice
    const auto before = b;
    EXPECT_EQ(structure(test_catalogue(), "outer", b.data(), b.size(), nullptr, 0, 0, 1), 0xCC0015u);
    EXPECT_EQ(b, before);
}

TEST(VcvStructure, NoScratchAreaIsAnErrnoStatus) {
    auto b = outer_image(2, true, 1);
    const auto before = b;
    // An allocator that returns null stands in for exhausted memory; the old one is kept for
    // putting back.
    scratch_alloc_fn old = set_scratch_allocator([](std::size_t) -> void* { return nullptr; });
    const status_code s = structure(test_catalogue(), "outer", b.data(), b.size(), nullptr, 0, 0, 1);
    // The allocator is process-wide, so it goes back before the checks and later tests can convert
    // again.
    set_scratch_allocator(old);
    EXPECT_NE(s, 1u);
    EXPECT_EQ(is_errno_status(s, ENOMEM), 1);
    EXPECT_EQ(b, before);
}

}  // namespace
