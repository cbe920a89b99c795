// Task configurations of both generations and byte orders through the
// engine, each checked field by field against the layout fixture's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "structures/task_config.h"
#include "structures/vcv.h"
#include "tests/support/layout_fixture.h"

namespace {

using namespace layout_fixture;
using bytes = std::vector<std::uint8_t>;

// The members tile the image without gaps: 12 bytes of header, 120 to offset 132, then 320 (452),
// 320 (772), 160 (932), 320 (1252), 320 (1572), 320 (1892) and 720 of comment text, which ends at
// 2612. The bare offsets in these tests rest on that sum.
constexpr std::size_t TASK = 2612;
constexpr std::int32_t DSP = 132, SCAN = 932;

// A stored task configuration: noise in every byte no member covers, a
// value of its own in every field, a header the detection accepts.
bytes task_image(int gen, bool big, int scan_mode, bool batch, std::uint32_t seed = 7) {
    bytes b(TASK);
    // The noise has to go in first. The header and mode words below overwrite parts of it, and
    // filling afterwards would destroy the identifier that detection reads.
    fill(b.data(), b.size(), gen, task_configuration_fields(scan_mode, batch), seed);
    put(b.data(), 0, 2, gen == 2 ? 22 : 2, big);
    // The headers differ in order as well as in values. Generation 2 holds identifier 22, version
    // at 2 and size at 4. Generation 1 holds identifier 2, its four-byte size at the unaligned
    // offset 2, and the version at 6.
    put(b.data(), gen == 2 ? 2 : 6, 2, 5, big);
    put(b.data(), gen == 2 ? 4 : 2, 4, static_cast<std::uint32_t>(TASK), big);
    put(b.data(), 8, 2, 0, big);
    put(b.data(), 10, 2, 0, big);
    // Both mode words must agree with the arguments given to task_configuration_fields, since the
    // engine chooses the part layout from the image while the tables choose it from the arguments.
    put(b.data(), DSP, 2, batch ? 6 : 3, big);
    put(b.data(), SCAN, 2, static_cast<std::uint32_t>(scan_mode), big);
    return b;
}

// The destination is taken as generation 2 whatever the source was. The identifier changes value
// on the way (2 becomes 22), so it is checked by itself at the end.
void expect_same_fields(const bytes& src, int src_gen, bool src_big, const bytes& dst, bool dst_big, int scan,
                        bool batch) {
    const auto faults = compare(src.data(), src_gen, src_big, dst.data(), 2, dst_big, TASK,
                                task_configuration_fields(scan, batch), {0, 1});
    // A wrong layout can fault hundreds of fields at once, so the report stops at twenty.
    for (std::size_t i = 0; i < faults.size() && i < 20; ++i) ADD_FAILURE() << faults[i];
    EXPECT_EQ(get(dst.data(), 0, 2, dst_big), 22u) << "identifier";
}

TEST(TaskConfiguration, BothGenerationsAndOrdersToHost) {
    // This makes 48 combinations. Scan modes 0 and 6 are left out because their parts have no
    // table and are tested for refusal further down.
    for (int gen : {1, 2})
        for (bool big : {false, true})
            for (int scan : {1, 2, 3, 4, 5, 7})
                for (bool batch : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "gen " << gen << " big " << big << " scan " << scan
                                                    << " batch " << batch);
                    // The seed follows scan and generation, for example 4 * 31 + 2 = 126, so a
                    // failing combination can be reproduced alone.
                    const bytes src = task_image(gen, big, scan, batch, static_cast<std::uint32_t>(scan * 31 + gen));
                    // Prefilling with 0xEE makes a field that the engine leaves unwritten stand
                    // out, where a zero could pass for a converted value.
                    bytes dst(TASK, 0xEE);
                    ASSERT_EQ(vcv_structure("task_configuration", const_cast<std::uint8_t*>(src.data()), TASK,
                                            dst.data(), TASK, 0, 1),
                              1u);
                    if (gen == 2 && !big)
                        EXPECT_EQ(dst, src) << "the native form is copied byte for byte";
                    else
                        expect_same_fields(src, gen, big, dst, false, scan, batch);
                    // Source and destination sizes agree even from generation 1, because this
                    // structure is 2612 bytes in both.
                    std::int32_t s = 0, d = 0;
                    vcv_kept_sizes(&s, &d);
                    EXPECT_EQ(s, 2612);
                    EXPECT_EQ(d, 2612);
                }
}

TEST(TaskConfiguration, HostToBigEndianAndBack) {
    const bytes src = task_image(2, false, 4, true);
    bytes big(TASK), back(TASK);
    // Mode 0x1222 writes big-endian generation 2 from host order. The return trip passes mode 0
    // and leaves the source's byte order to be found from its header.
    ASSERT_EQ(vcv_structure("task_configuration", const_cast<std::uint8_t*>(src.data()), TASK, big.data(), TASK,
                            0x1222, 1),
              1u);
    expect_same_fields(src, 2, false, big, true, 4, true);
    ASSERT_EQ(vcv_structure("task_configuration", big.data(), TASK, back.data(), TASK, 0, 1), 1u);
    expect_same_fields(src, 2, false, back, false, 4, true);
    // The comment text and char fields keep their bytes under the swap.
    EXPECT_EQ(0, std::memcmp(big.data() + 1892, src.data() + 1892, 720));
    // These 92 bytes start 4 into the member at 1572, so they run from 1576 to 1667.
    EXPECT_EQ(0, std::memcmp(big.data() + 1572 + 4, src.data() + 1572 + 4, 92));
}

TEST(TaskConfiguration, NamedFieldsAfterGeneration1) {
    bytes src = task_image(1, true, 5, false);
    // In generation 1 the two-byte word sits at +12 and the four-byte one follows at +14. They
    // change order as well as place, so a plain swap at fixed offsets would mix them.
    put(src.data(), 772 + 14, 4, 0x01020304, true);  // range +12 in generation 2
    put(src.data(), 772 + 12, 2, 0x0506, true);      // range +20 in generation 2
    // The part starts 8 bytes into the scan member, so the name lands at 932 + 8 + 4 = 944.
    // Characters are written raw because they have no byte order.
    std::memcpy(src.data() + SCAN + 8 + 4, "VOLUME_FILE1", 12);
    put(src.data(), 1572 + 104, 2, 2024, true);      // gen-1 ymds_time: year, month, day, seconds
    put(src.data(), 1572 + 106, 2, 3, true);
    put(src.data(), 1572 + 108, 2, 17, true);
    // 45296 seconds is 12:34:56 into the day (43200 + 2040 + 56). It needs four bytes, as the
    // value can exceed 65535.
    put(src.data(), 1572 + 110, 4, 45296, true);
    // A null destination with size 0 asks for conversion in place, so the result is read back from
    // src.
    ASSERT_EQ(vcv_structure("task_configuration", src.data(), TASK, nullptr, 0, 0, 1), 1u);
    task_configuration t;
    std::memcpy(&t, src.data(), sizeof t);
    EXPECT_EQ(t.hdr.id, 22);
    EXPECT_EQ(t.hdr.version, 5);
    EXPECT_EQ(t.hdr.bytes, 2612);
    EXPECT_EQ(t.range.word12, 0x01020304);
    EXPECT_EQ(t.range.word20, 0x0506);
    EXPECT_EQ(t.scan.scan_mode, TASK_SCAN_FILE);
    EXPECT_EQ(0, std::memcmp(t.scan.part.file.file_name, "VOLUME_FILE1", 12));
    EXPECT_EQ(t.end.time.iyear, 2024);
    EXPECT_EQ(t.end.time.imon, 3);
    EXPECT_EQ(t.end.time.iday, 17);
    EXPECT_EQ(t.end.time.isec, 45296u);
    EXPECT_EQ(t.end.time.imills, 0) << "generation 1 has no milliseconds";
    // The image did hold 3 in this word, because task_image writes it for a non-batch task, so the
    // zero shows that the engine dropped it.
    EXPECT_EQ(t.dsp.processing_mode, 0) << "not carried from generation 1";
}

TEST(TaskConfiguration, ScanPartsBeyondTheTablesAreRefused) {
    for (int scan : {0, 6, 8, -1, 0x7FFF}) {
        for (bool big : {false, true}) {
            bytes src = task_image(2, big, 1, false);
            // The mask turns -1 into 0xFFFF, which fits the two-byte field.
            put(src.data(), SCAN, 2, static_cast<std::uint32_t>(scan) & 0xFFFF, big);
            const bytes before = src;
            bytes dst(TASK);
            if (!big && scan == 6) {
                // The native plain copy passes a text task as it stands.
                EXPECT_EQ(vcv_structure("task_configuration", src.data(), TASK, dst.data(), TASK, 0, 1), 1u);
                EXPECT_EQ(dst, src);
                continue;
            }
            // Both modes force a byte swap, so the engine has to know the scan part's layout and
            // cannot fall back on the plain copy allowed above.
            const vcv_mode m = big ? 0 : 0x1222;
            EXPECT_EQ(vcv_structure("task_configuration", src.data(), TASK, nullptr, 0, m, 1), 0xCC0016u)
                << scan << " big " << big;
            // The mode word lies well inside the structure, so an engine that converted fields as
            // it went would already have altered the header before meeting the bad value.
            EXPECT_EQ(src, before) << "in place: unchanged on failure";
        }
    }
}

TEST(TaskConfiguration, TowardGeneration1IsRefused) {
    struct row {
        const char* name;
        std::size_t size;
        vcv_mode mode;
    };
    const row rows[] = {
        {"task_configuration", TASK, 0x212}, {"task_configuration", TASK, 0x211},
        {"task_configuration", TASK, 0x112}, {"task_dsp_info", 320, 0x212},
    };
    for (const row& r : rows) {
        bytes src = task_image(2, false, 1, false);
        // The third column of this test is the cause of refusal, so sizes are kept valid: 320
        // bytes for the dsp member and a destination of 2612 for each row.
        src.resize(r.size);
        bytes dst(TASK, 0);
        EXPECT_EQ(vcv_structure(r.name, src.data(), r.size, dst.data(), dst.size(), r.mode, 1), 0xCC0019u)
            << r.name << " " << std::hex << r.mode;
    }
    // The other task members have their generation-1 places.
    bytes calib(320, 3), out(320);
    // The same mode 0x212 that refused task_dsp_info succeeds here, so the refusal belongs to the
    // structure and not to the direction as such.
    EXPECT_EQ(vcv_structure("task_calib_info", calib.data(), 320, out.data(), 320, 0x212, 1), 1u);
}

TEST(TaskConfiguration, InPlaceAgreesWithADestination) {
    const bytes src = task_image(1, true, 2, false);
    bytes in_place = src, into(TASK);
    ASSERT_EQ(vcv_structure("task_configuration", const_cast<std::uint8_t*>(src.data()), TASK, into.data(), TASK,
                            0, 1),
              1u);
    ASSERT_EQ(vcv_structure("task_configuration", in_place.data(), TASK, nullptr, 0, 0, 1), 1u);
    // The whole images are compared, including bytes that no member covers, so both paths must
    // treat those bytes alike.
    EXPECT_EQ(in_place, into);
}

TEST(TaskConfiguration, SeveralInOneBuffer) {
    bytes src;
    for (int i = 0; i < 3; ++i) {
        // The elements differ in scan mode (1, 2, 3), batch setting and seed. A part choice
        // carried over from the first element, or a wrong stride, would show in the second.
        const bytes one = task_image(2, true, 1 + i, i == 1, static_cast<std::uint32_t>(100 + i));
        src.insert(src.end(), one.begin(), one.end());
    }
    bytes dst(3 * TASK);
    ASSERT_EQ(vcv_structure("task_configuration", src.data(), src.size(), dst.data(), dst.size(), 0x222, 3), 1u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expect_same_fields(bytes(src.begin() + i * TASK, src.begin() + (i + 1) * TASK), 2, true,
                           bytes(dst.begin() + i * TASK, dst.begin() + (i + 1) * TASK), false, 1 + i, i == 1);
    }
}

TEST(TaskConfiguration, ShortBuffersSmallDestinationsAndWrongIdentifiers) {
    bytes src = task_image(2, true, 1, false);
    const bytes before = src;
    // Exactly sized heap copies: the sanitizer build sees any read or write past them.
    std::vector<std::uint8_t> short_src(src.begin(), src.end() - 1);
    std::vector<std::uint8_t> small(TASK - 1, 0xEE);
    EXPECT_EQ(vcv_structure("task_configuration", short_src.data(), short_src.size(), nullptr, 0, 0, 1), 0xCC0014u);
    EXPECT_EQ(vcv_structure("task_configuration", src.data(), TASK, small.data(), small.size(), 0, 1), 0xCC0014u);
    // The refusal must come before the first write, so the 2611 bytes keep their fill.
    EXPECT_EQ(small, std::vector<std::uint8_t>(TASK - 1, 0xEE));
    // Eleven bytes cannot hold the 12-byte header, so this counts as an unrecognised header
    // (0xCC0017) and not as a short buffer (0xCC0014).
    std::vector<std::uint8_t> tiny(src.begin(), src.begin() + 11);
    EXPECT_EQ(vcv_structure("task_configuration", tiny.data(), tiny.size(), nullptr, 0, 0, 1), 0xCC0017u);
    // A product header (identifier 27) or an ingest header is not a task.
    for (std::uint32_t id : {27u, 23u, 3u, 26u}) {
        bytes other = src;
        put(other.data(), 0, 2, id, true);
        const bytes other_before = other;
        EXPECT_EQ(vcv_structure("task_configuration", other.data(), TASK, nullptr, 0, 0, 1), 0xCC0017u) << id;
        EXPECT_EQ(other, other_before);
    }
    EXPECT_EQ(src, before);
}

TEST(TaskConfiguration, ModeParts) {
    for (bool batch : {false, true}) {
        bytes src = task_image(2, true, 1, batch);
        // The destination starts zeroed, so word 7 of a batch part reads zero whether the engine
        // clears it or skips it.
        bytes dst(TASK);
        ASSERT_EQ(vcv_structure("task_configuration", src.data(), TASK, dst.data(), TASK, 0, 1), 1u);
        task_configuration t;
        std::memcpy(&t, dst.data(), sizeof t);
        EXPECT_EQ(t.dsp.processing_mode, batch ? TASK_DSP_MODE_BATCH : 3);
        // A batch part carries seven words, the other part sixteen.
        EXPECT_EQ(t.dsp.mode.other.word[7] != 0, !batch);
        // Word 0 is common to both parts, at 132 + 52 = 184. The cast restores the sign that get()
        // drops by returning an unsigned value.
        EXPECT_EQ(t.dsp.mode.batch.word[0], static_cast<std::int16_t>(get(src.data(), DSP + 52, 2, true)));
    }
}

}  // namespace
