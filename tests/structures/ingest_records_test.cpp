// Ingest headers, raw-product records and the signal-processor records
// through the engine, checked against the layout fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "structures/ingest_header.h"
#include "structures/vcv.h"
#include "tests/support/layout_fixture.h"

namespace {

using namespace layout_fixture;
using bytes = std::vector<std::uint8_t>;

// Converts records between the layouts of generations 1 and 2 and between byte orders, and checks
// the members against field tables. An image is filled first, and headers and selecting values are
// written afterwards, because the fill would overwrite them. vcv_structure returns 1 on success
// and another status when it refuses; compare then lists the faults that report prints. Mode 0 has
// the source form taken from the record itself. In 0x121 and 0x212 the first two digits are the
// source and destination generation, and the last is 2 where the byte orders differ.
constexpr std::size_t INGEST = 4884;

void report(const std::vector<std::string>& faults) {
    // Stops after twelve faults, since one wrong offset can upset a long run of members.
    for (std::size_t i = 0; i < faults.size() && i < 12; ++i) ADD_FAILURE() << faults[i];
}

// Generation 1 stores the identifier lower by 20 and puts the size directly behind it, at +2
// instead of +4. Identifier 23 is therefore written as 3.
void put_header(bytes& b, int gen, bool big, int id2, std::uint32_t size, std::int32_t at = 0) {
    put(b.data(), at, 2, static_cast<std::uint32_t>(gen == 2 ? id2 : id2 - 20), big);
    put(b.data(), at + (gen == 2 ? 2 : 6), 2, 1, big);
    put(b.data(), at + (gen == 2 ? 4 : 2), 4, size, big);
    put(b.data(), at + 8, 2, 0, big);
    put(b.data(), at + 10, 2, 0, big);
}

bytes ingest_image(int gen, bool big, int scan, bool batch, std::uint32_t seed = 5) {
    bytes b(INGEST);
    fill(b.data(), b.size(), gen, ingest_header_fields(scan, batch), seed);
    put_header(b, gen, big, 23, INGEST);
    // The task record starts at 492 and its 2612 bytes end at 3104, exactly where the first block
    // without members begins.
    put_header(b, gen, big, 22, 2612, 492);
    put(b.data(), 492 + 132, 2, batch ? 6 : 1, big);
    // The scan mode must match the scan given to ingest_header_fields; otherwise the members would
    // be checked against the wrong table.
    put(b.data(), 492 + 932, 2, static_cast<std::uint32_t>(scan), big);
    return b;
}

bool all_zero(const bytes& b, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST(IngestHeader, ConversionsKeepOnlyTheMembers) {
    struct row {
        int gen;
        bool big;
        vcv_mode mode;
        bool dest_big;
    };
    // The last row is the only one that asks for a big-endian result; the others all end in
    // little-endian generation 2.
    const row rows[] = {{1, false, 0, false}, {1, true, 0, false}, {2, true, 0, false}, {2, false, 0x1222, true}};
    for (const row& r : rows) {
        for (int scan : {1, 3, 5, 7}) {
            SCOPED_TRACE(testing::Message() << "gen " << r.gen << " big " << r.big << " scan " << scan);
            const bytes src = ingest_image(r.gen, r.big, scan, scan == 3, static_cast<std::uint32_t>(scan));
            // The filler exposes any byte that the conversion leaves unwritten.
            bytes dst(INGEST, 0xEE);
            ASSERT_EQ(vcv_structure("ingest_header", const_cast<std::uint8_t*>(src.data()), INGEST, dst.data(),
                                    INGEST, r.mode, 1),
                      1u);
            // Every uncovered byte zero: the blocks at +3104 and +3964 too.
            report(compare(src.data(), r.gen, r.big, dst.data(), 2, r.dest_big, INGEST,
                           ingest_header_fields(scan, scan == 3), {0, 1, 492, 493}));
            EXPECT_TRUE(all_zero(dst, 3104, 732));
            EXPECT_TRUE(all_zero(dst, 3964, 920));
            // Without data in the source, the two zero checks above would also pass for a plain
            // copy.
            EXPECT_FALSE(all_zero(src, 3104, 732)) << "the source held data there";
            // Identifiers are left out of the comparison, as generation 1 holds 3 and 2 for these;
            // here they must come out as 23 and 22.
            EXPECT_EQ(get(dst.data(), 0, 2, r.dest_big), 23u);
            EXPECT_EQ(get(dst.data(), 492, 2, r.dest_big), 22u);
        }
    }
}

TEST(IngestHeader, NamedMembersAfterGeneration1) {
    bytes src = ingest_image(1, true, 1, false);
    // The configuration follows the 12-byte structure header, so its member offsets are shifted by
    // that much.
    const std::int32_t C = 12;
    put(src.data(), C + 120, 2, 0x0123, true);
    put(src.data(), C + 82, 4, 0x00ABCDEF, true);
    put(src.data(), C + 86, 2, 2023, true);  // volume time: year, month, day, seconds
    put(src.data(), C + 88, 2, 12, true);
    put(src.data(), C + 90, 2, 31, true);
    put(src.data(), C + 92, 4, 86399, true);
    put(src.data(), C + 184, 2, 360, true);
    // With no destination the record is converted in place, after which its bytes can be copied
    // straight into the struct.
    ASSERT_EQ(vcv_structure("ingest_header", src.data(), INGEST, nullptr, 0, 0, 1), 1u);
    ingest_header h;
    std::memcpy(&h, src.data(), sizeof h);
    EXPECT_EQ(h.config.word186, 0x0123);
    EXPECT_EQ(h.config.file_bytes, 0x00ABCDEF);
    EXPECT_EQ(h.config.volume_time.iyear, 2023);
    EXPECT_EQ(h.config.volume_time.imon, 12);
    EXPECT_EQ(h.config.volume_time.iday, 31);
    EXPECT_EQ(h.config.volume_time.isec, 86399u);
    // The generation-1 time written above ends with the seconds, so the milliseconds must come out
    // as 0.
    EXPECT_EQ(h.config.volume_time.imills, 0);
    EXPECT_EQ(h.config.rays_per_sweep, 360);
    EXPECT_EQ(h.task.hdr.id, 22);
    EXPECT_EQ(h.task.scan.scan_mode, 1);
}

TEST(IngestHeader, RefusalsAndIdentifiers) {
    bytes src = ingest_image(2, true, 1, false);
    bytes dst(INGEST);
    EXPECT_EQ(vcv_structure("ingest_header", src.data(), INGEST, dst.data(), INGEST, 0x212, 1), 0xCC0019u)
        << "its task has no generation-1 form";
    bytes bad_scan = src;
    put(bad_scan.data(), 492 + 932, 2, 6, true);
    const bytes before = bad_scan;
    EXPECT_EQ(vcv_structure("ingest_header", bad_scan.data(), INGEST, nullptr, 0, 0, 1), 0xCC0016u);
    // The refusal has to come before the first write: an in-place conversion that stopped halfway
    // would leave a record in neither form.
    EXPECT_EQ(bad_scan, before);
    bytes task_as_ingest = src;
    // Identifier 22 belongs to the task record, so it is refused at the start of an ingest header
    // even though the size is right.
    put(task_as_ingest.data(), 0, 2, 22, true);
    EXPECT_EQ(vcv_structure("ingest_header", task_as_ingest.data(), INGEST, nullptr, 0, 0, 1), 0xCC0017u);
    // One byte short of the full record is enough for a refusal.
    std::vector<std::uint8_t> short_src(src.begin(), src.end() - 1);
    EXPECT_EQ(vcv_structure("ingest_header", short_src.data(), short_src.size(), nullptr, 0, 0, 1), 0xCC0014u);
}

// ---- the smaller records ----------------------------------------------------------------

struct record {
    const char* name;
    bool has_header;  // opens with a structure_header (identifier checked apart)
};
const record k_records[] = {
    {"gparm", false},          {"ingest_data_header", true}, {"raw_prod_bhdr", false},
    {"ray_header", false},     {"extended_header_v0", false}, {"extended_header_v1", false},
    {"tape_header_record", true}, {"asc_ray_header", false},  {"asc_stats", false},
    {"dsp_manual_setup722", false}, {"color_scale_def", false}, {"ingest_configuration", false},
    {"product_end", false},
};

// Two of the records have field tables of their own; the rest are looked up by name.
fields fields_of(const char* name) {
    const std::string n(name);
    if (n == "ingest_configuration") return ingest_configuration_fields();
    if (n == "product_end") return product_end_fields();
    return record_fields(name);
}

TEST(Records, EveryRecordBothGenerationsAndOrders) {
    for (const record& r : k_records) {
        std::int32_t size2 = 0, size1 = 0;
        ASSERT_EQ(vcv_size(r.name, 2, &size2), 1u) << r.name;
        ASSERT_EQ(vcv_size(r.name, 1, &size1), 1u) << r.name;
        const fields f = fields_of(r.name);
        for (int gen : {1, 2}) {
            for (bool big : {false, true}) {
                SCOPED_TRACE(testing::Message() << r.name << " gen " << gen << " big " << big);
                bytes src(static_cast<std::size_t>(gen == 2 ? size2 : size1));
                fill(src.data(), src.size(), gen, f, static_cast<std::uint32_t>(size2 + gen));
                // Comes after the fill, which would leave an arbitrary identifier. Only records
                // that open with a structure header get one.
                if (r.has_header) put_header(src, gen, big, 24, static_cast<std::uint32_t>(src.size()));
                bytes dst(static_cast<std::size_t>(size2), 0xEE);
                const vcv_mode m = vcv_make_mode(static_cast<unsigned>(gen), 2, big ? 2 : 1);
                if (gen == 2 && !big) continue;  // the plain copy, byte for byte
                ASSERT_EQ(vcv_structure(r.name, src.data(), src.size(), dst.data(), dst.size(), m, 1), 1u);
                report(compare(src.data(), gen, big, dst.data(), 2, false, dst.size(), f,
                               r.has_header ? std::vector<std::int32_t>{0, 1} : std::vector<std::int32_t>{}));
                // The comparison skips the two identifier bytes, because 24 is stored as 4 in
                // generation 1 and can't match byte for byte.
                if (r.has_header) {
                    EXPECT_EQ(get(dst.data(), 0, 2, false), 24u);
                }
            }
        }
    }
}

TEST(Records, TowardGeneration1) {
    for (const record& r : k_records) {
        std::int32_t size2 = 0, size1 = 0;
        vcv_size(r.name, 2, &size2);
        vcv_size(r.name, 1, &size1);
        const fields f = fields_of(r.name);
        bytes src(static_cast<std::size_t>(size2));
        fill(src.data(), src.size(), 2, f, 3);
        if (r.has_header) put_header(src, 2, true, 24, static_cast<std::uint32_t>(src.size()));
        // Sized for generation 1, whose length is asked for separately because the two generations
        // need not agree.
        bytes dst(static_cast<std::size_t>(size1), 0xEE);
        const status_code s = vcv_structure(r.name, src.data(), src.size(), dst.data(), dst.size(), 0x212, 1);
        if (std::string(r.name) == "asc_stats") {
            EXPECT_EQ(s, 0xCC0019u) << "its threshold levels have no generation-1 place";
            continue;
        }
        ASSERT_EQ(s, 1u) << r.name;
        report(compare(src.data(), 2, true, dst.data(), 1, false, dst.size(), f,
                       r.has_header ? std::vector<std::int32_t>{0, 1} : std::vector<std::int32_t>{}));
    }
}

TEST(Records, ReorderedMembers) {
    // extended_header_v1 from generation 1
    bytes v1(54, 0);
    // Each member gets its own value, so a failure shows which one went astray. Generation 2 puts
    // the 4-byte members first: +30 moves to +28 and +34 to +32, while the 2-byte member from +28
    // goes behind them to +36. The second group follows the same pattern, with +46 moving to +44
    // and +44 to +48.
    put(v1.data(), 28, 2, 0x1111, false);
    put(v1.data(), 30, 4, 0x22222222, false);
    put(v1.data(), 34, 4, 0x33333333, false);
    put(v1.data(), 44, 2, 0x4444, false);
    put(v1.data(), 46, 4, 0x55555555, false);
    bytes out(54);
    ASSERT_EQ(vcv_structure("extended_header_v1", v1.data(), 54, out.data(), 54, 0x121, 1), 1u);
    EXPECT_EQ(get(out.data(), 28, 4, false), 0x22222222u);
    EXPECT_EQ(get(out.data(), 32, 4, false), 0x33333333u);
    EXPECT_EQ(get(out.data(), 36, 2, false), 0x1111u);
    EXPECT_EQ(get(out.data(), 44, 4, false), 0x55555555u);
    EXPECT_EQ(get(out.data(), 48, 2, false), 0x4444u);
    // ingest_data_header +38 from generation-1 +22
    bytes d(76, 0);
    put_header(d, 1, false, 24, 76);
    put(d.data(), 22, 2, 0x0BAD, false);
    bytes dd(76);
    ASSERT_EQ(vcv_structure("ingest_data_header", d.data(), 76, dd.data(), 76, 0x121, 1), 1u);
    // The value must arrive at its new place and also be gone from the old offset, which a copy
    // without reordering would get wrong.
    EXPECT_EQ(get(dd.data(), 38, 2, false), 0x0BADu);
    EXPECT_EQ(get(dd.data(), 22, 2, false), 0u) << "+22 of generation 2 belongs to the sweep time";
}

}  // namespace
