// The suite's catalogue checked against itself: every member inside its
// structure, every width one the engine moves, every name found once.
#include <gtest/gtest.h>

#include <string>

#include "structures/vcv.h"
#include "structures/vcv_catalogue.h"

namespace {

using namespace vcv_detail;

// An entry has its own size per generation, and offsets below follow the same rule, so a check
// must take both from one generation.
std::int32_t size_in(const entry& e, int gen) { return gen == 1 ? e.size1 : e.size2; }
std::int32_t at(std::int32_t off1, std::int32_t off2, int gen) { return gen == 1 ? off1 : off2; }

// Every member of e in generation gen lies inside limit bytes; a nested-only
// member structure is held to the room its owner gives it.
void check_members(const catalogue& cat, const entry& e, int gen, std::int32_t limit, const std::string& path) {
    // Offsets count from the start of e, and limit is the room left from there. The function calls
    // itself for nested structures and choice parts, so a structure that contained itself would
    // never finish.
    for (std::size_t i = 0; i < e.members.size(); ++i) {
        const member& m = e.members[i];
        const std::string where = path + " member " + std::to_string(i) + " gen " + std::to_string(gen);
        const std::int32_t off = at(m.offset1, m.offset2, gen);
        switch (m.kind) {
        case member_kind::element:
            EXPECT_TRUE(m.width == 1 || m.width == 2 || m.width == 4) << where;
            EXPECT_GT(m.count, 0) << where;
            // An absent offset means that the generation lacks the member. It has no place to
            // measure, but its width and count must still be valid.
            if (off != ABSENT) {
                EXPECT_LE(off + m.width * m.count, limit) << where;
            }
            break;
        case member_kind::nested: {
            ASSERT_GE(m.entry, 0) << where;
            // The two assertions guard the indexing below. On failure they leave just this call,
            // so the caller goes on with its other members.
            ASSERT_LT(static_cast<std::size_t>(m.entry), cat.entries.size()) << where;
            const entry& c = cat.entries[static_cast<std::size_t>(m.entry)];
            // Checked ahead of the absent test, so a pending entry is reported even where this
            // generation has no place for it.
            EXPECT_FALSE(c.flags & ROWS_PENDING) << where << " nests a pending entry " << c.name;
            if (off == ABSENT) break;
            // All repetitions must fit. A generation-1 ymds_time of 10 bytes at offset 104 ends at
            // 114, inside a 320-byte owner.
            EXPECT_LE(off + size_in(c, gen) * m.count, limit) << where;
            // A nested-only structure is measured against what remains of its owner after the
            // offset, other structures against their own size. One pass suffices for an array, as
            // its elements share a layout.
            check_members(cat, c, gen, (c.flags & NESTED_ONLY) ? limit - off : size_in(c, gen),
                          path + "/" + std::string(c.name));
            break;
        }
        case member_kind::choice: {
            const choice_rule& r = *m.choice;
            // The value that selects the case is found relative to the owner, not to the part, and
            // may itself be absent in one generation.
            const std::int32_t v = at(r.value_offset1, r.value_offset2, gen);
            if (v != ABSENT) {
                EXPECT_LE(v + r.value_width, limit) << where;
            }
            std::vector<const choice_case*> arms;
            for (const auto& c : r.cases) arms.push_back(&c);
            // The fallback is checked with the same rules as the listed cases.
            arms.push_back(&r.otherwise);
            for (const choice_case* c : arms) {
                for (const auto& mv : c->moves) {
                    // A count of zero marks an unused move slot, whose offsets carry no meaning.
                    if (mv.count == 0) continue;
                    const std::int32_t mo = at(mv.offset1, mv.offset2, gen);
                    if (mo != ABSENT) {
                        // Moves are held to the owner's limit and not to the part's place, because
                        // their offsets count from the owner's start.
                        EXPECT_LE(mo + mv.width * mv.count, limit) << where << " move";
                    }
                }
                // A case without a structure must give a status to refuse with. Zero would leave
                // the caller with no reason for the failure.
                if (c->entry == ABSENT) {
                    EXPECT_NE(c->refusal, 0u) << where;
                    continue;
                }
                const entry& p = cat.entries[static_cast<std::size_t>(c->entry)];
                if (off == ABSENT) continue;
                const std::int32_t place = gen == 1 ? r.place1 : r.place2;
                // The place is the room reserved for the largest part in this generation. It must
                // fit the owner, and each part must then fit the place.
                EXPECT_LE(off + place, limit) << where;
                EXPECT_LE(size_in(p, gen), place) << where << " " << p.name;
                check_members(cat, p, gen, (p.flags & NESTED_ONLY) ? place : size_in(p, gen),
                              path + "/" + std::string(p.name));
            }
            break;
        }
        case member_kind::derived: {
            // A derived member may have a different width in each generation, unlike an element,
            // whose single width serves both.
            const int w = gen == 1 ? m.width1 : m.width;
            EXPECT_TRUE(w == 1 || w == 2 || w == 4) << where;
            if (off != ABSENT) {
                EXPECT_LE(off + w, limit) << where;
            }
            break;
        }
        }
    }
}

TEST(VcvCatalogue, EveryMemberLiesInsideItsStructure) {
    const catalogue& cat = suite_catalogue();
    for (const entry& e : cat.entries) {
        // Pending entries have no rows to check yet. Nested-only ones are reached through their
        // owners, which supply the limit they need.
        if (e.flags & (ROWS_PENDING | NESTED_ONLY)) continue;
        for (int gen : {1, 2}) check_members(cat, e, gen, size_in(e, gen), std::string(e.name));
    }
}

TEST(VcvCatalogue, EveryNameIsFoundAndMeasured) {
    const catalogue& cat = suite_catalogue();
    // The fixed count has to be raised when an entry is added, which also keeps an accidental loss
    // from passing unnoticed.
    ASSERT_EQ(cat.entries.size(), 88u);
    for (std::size_t i = 0; i < cat.entries.size(); ++i) {
        const entry& e = cat.entries[i];
        const std::string name(e.name);
        // The lookup must return the entry's own index. With a duplicate name, one of the two
        // would get the other's index and fail here.
        EXPECT_EQ(find_entry(cat, e.name), static_cast<std::int32_t>(i)) << name;
        std::int32_t s2 = -1, s1 = -1;
        // A pending name answers with the same status as an unknown one, so callers cannot tell
        // the two apart.
        const status_code want = (e.flags & ROWS_PENDING) ? 0xCC001A : 1;
        EXPECT_EQ(vcv_size(name.c_str(), 2, &s2), want) << name;
        EXPECT_EQ(vcv_size(name.c_str(), 1, &s1), want) << name;
        if (want == 1) {
            EXPECT_EQ(s2, e.size2) << name;
            EXPECT_EQ(s1, e.size1) << name;
        }
    }
    // Case, a trailing blank and an empty name must each miss, so the lookup neither folds nor
    // trims.
    EXPECT_EQ(find_entry(cat, "Task_configuration"), ABSENT) << "names match exactly";
    EXPECT_EQ(find_entry(cat, "task_configuration "), ABSENT);
    EXPECT_EQ(find_entry(cat, ""), ABSENT);
}

TEST(VcvCatalogue, IndexSizes) {
    struct row {
        const char* name;
        std::int32_t size2, size1;
    };
    // Of these rows ymds_time alone differs between generations, 12 bytes against 10, so it is the
    // one that would reveal swapped sizes.
    const row rows[] = {
        {"structure_header", 12, 12}, {"ymds_time", 12, 10},        {"serv_ymds_time", 20, 20},
        {"task_configuration", 2612, 2612}, {"task_sched_info", 120, 120}, {"task_dsp_info", 320, 320},
        {"task_misc_info", 320, 320}, {"task_end_info", 320, 320},  {"task_scan_info", 320, 320},
        {"task_calib_info", 320, 320}, {"task_range_info", 160, 160}, {"task_ppi_scan_info", 200, 200},
        {"task_rhi_scan_info", 200, 200}, {"task_manual_scan_info", 200, 200},
        {"task_file_scan_info", 200, 200}, {"task_dsp_mode_batch", 32, 32}, {"task_dsp_mode_other", 32, 32},
        {"dsp_data_mask", 24, 24},    {"enum_convert", 4, 4},
    };
    for (const row& r : rows) {
        std::int32_t s2 = 0, s1 = 0;
        ASSERT_EQ(vcv_size(r.name, 2, &s2), 1u) << r.name;
        ASSERT_EQ(vcv_size(r.name, 1, &s1), 1u) << r.name;
        EXPECT_EQ(s2, r.size2) << r.name;
        EXPECT_EQ(s1, r.size1) << r.name;
    }
    // The starting 5 shows that a failed lookup writes 0 and does not leave the caller's old value
    // in place.
    std::int32_t s = 5;
    EXPECT_EQ(vcv_size("no_such_structure", 2, &s), 0xCC001Au);
    EXPECT_EQ(s, 0);
    std::int32_t a = 1, b = 1;
    // This has to follow the failed lookup directly. The kept sizes must read 0 then, not the
    // sizes of an earlier successful call.
    vcv_kept_sizes(&a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

}  // namespace
