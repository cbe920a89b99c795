// Offset tables of the stored structures, transcribed from the layout
// descriptions field by field (not from the engine's rows).
#include "tests/support/layout_fixture.h"

#include <cstdio>
#include <set>

namespace layout_fixture {

void append(fields& out, const fields& sub, std::int32_t base2, std::int32_t base1) {
    for (const field& f : sub)
        out.push_back({f.off2 == NONE ? NONE : f.off2 + base2,
                       f.off1 == NONE || base1 == NONE ? NONE : f.off1 + base1, f.width, f.count});
}

fields structure_header_fields() { return {{2, 6, 2, 1}, {4, 2, 4, 1}, {8, 8, 2, 1}, {10, 10, 2, 1}}; }

fields ymds_time_fields() { return {{0, 6, 4, 1}, {4, NONE, 2, 1}, {6, 0, 2, 1}, {8, 2, 2, 1}, {10, 4, 2, 1}}; }

namespace {

fields scan_part(int scan_mode) {
    switch (scan_mode) {
    case 1: case 2: case 4: case 7:  // PPI and RHI; +198 never carried
        return {{0, 0, 2, 1}, {2, 2, 2, 1}, {4, 4, 2, 40}, {199, NONE, 1, 1}};
    case 3:
        return {{0, 0, 2, 1}, {4, NONE, 4, 1}, {8, NONE, 4, 1}};
    case 5:
        return {{0, 0, 2, 1}, {2, 2, 2, 1}, {4, 4, 1, 12}};
    default:
        return {};
    }
}

}  // namespace

fields task_configuration_fields(int scan_mode, bool batch) {
    fields out;
    append(out, structure_header_fields(), 0, 0);
    // task_sched_info at +12
    append(out, {{0, 0, 4, 3}, {12, 12, 4, 1}, {16, 16, 4, 1}, {20, 20, 4, 1}, {24, 24, 2, 1}}, 12, 12);
    // task_dsp_info at +132
    fields dsp = {{0, NONE, 2, 1}, {2, 2, 2, 1}, {4, 4, 4, 6}, {28, NONE, 4, 6}};
    if (batch)
        dsp.push_back({52, NONE, 2, 7});
    else
        dsp.push_back({52, NONE, 2, 16});
    fields rest = {{136, 136, 4, 1}, {140, 140, 4, 1}, {144, 144, 2, 1}, {146, 146, 2, 1}, {148, 148, 2, 1},
                   {150, 150, 2, 1}, {152, 152, 2, 1}, {154, 154, 1, 12}, {166, 166, 1, 1}, {167, 167, 1, 1},
                   {168, 168, 2, 1}, {170, 170, 2, 1}, {172, 172, 2, 1}, {174, NONE, 2, 1}, {176, NONE, 4, 1},
                   {180, NONE, 2, 1}, {184, NONE, 1, 16}};
    for (const field& f : rest) dsp.push_back(f);
    for (int i = 0; i < 6; ++i) dsp.push_back({200 + 4 * i, NONE, 1, 3});  // enum_convert, +3 not converted
    append(out, dsp, 132, 132);
    // task_calib_info at +452
    append(out,
           {{0, 0, 2, 6}, {18, 18, 2, 1}, {20, 20, 2, 1}, {22, 22, 2, 1}, {24, 24, 2, 1}, {26, 26, 2, 1},
            {28, 28, 2, 1}, {36, 36, 2, 1}, {40, 40, 2, 1}, {42, 42, 2, 1}, {44, NONE, 2, 18}},
           452, 452);
    // task_range_info at +772
    append(out,
           {{0, 0, 4, 1}, {4, 4, 4, 1}, {8, 8, 2, 1}, {10, 10, 2, 1}, {12, 14, 4, 1}, {16, 18, 4, 1},
            {20, 12, 2, 1}, {22, 22, 2, 1}, {24, NONE, 2, 1}},
           772, 772);
    // task_scan_info at +932, its part at +8
    append(out, {{0, 0, 2, 1}, {2, 2, 2, 1}, {4, NONE, 2, 1}, {6, 6, 2, 1}}, 932, 932);
    append(out, scan_part(scan_mode), 940, 940);
    // task_misc_info at +1252
    append(out,
           {{0, 0, 4, 1}, {4, 4, 1, 16}, {20, 20, 4, 1}, {24, 24, 2, 1}, {26, 26, 2, 1}, {28, 58, 4, 1},
            {62, 62, 2, 1}, {64, NONE, 4, 1}, {68, NONE, 4, 1}, {72, NONE, 4, 10}},
           1252, 1252);
    // task_end_info at +1572
    append(out, {{0, 0, 2, 1}, {2, 2, 2, 1}, {4, 4, 1, 12}, {16, 16, 1, 80}, {96, 98, 4, 1}, {100, 96, 2, 1}},
           1572, 1572);
    append(out, ymds_time_fields(), 1572 + 104, 1572 + 104);
    out.push_back({1892, 1892, 1, 720});  // comment text
    return out;
}

void put(std::uint8_t* buffer, std::int32_t offset, int width, std::uint32_t value, bool big) {
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (big ? width - 1 - i : i);
        buffer[offset + i] = static_cast<std::uint8_t>(value >> shift);
    }
}

std::uint32_t get(const std::uint8_t* buffer, std::int32_t offset, int width, bool big) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (big ? width - 1 - i : i);
        v |= static_cast<std::uint32_t>(buffer[offset + i]) << shift;
    }
    return v;
}

namespace {
std::uint32_t next(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}
}  // namespace

void fill(std::uint8_t* buffer, std::size_t size, int gen, const fields& f, std::uint32_t seed) {
    std::uint32_t s = seed;
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(next(s) | 1);
    for (const field& x : f) {
        const std::int32_t off = gen == 1 ? x.off1 : x.off2;
        if (off == NONE) continue;
        for (int k = 0; k < x.count; ++k)
            for (int b = 0; b < x.width; ++b) buffer[off + k * x.width + b] = static_cast<std::uint8_t>(next(s));
    }
}

std::vector<std::string> compare(const std::uint8_t* source, int source_gen, bool source_big,
                                 const std::uint8_t* dest, int dest_gen, bool dest_big, std::size_t dest_size,
                                 const fields& f, const std::vector<std::int32_t>& skip) {
    std::vector<std::string> faults;
    std::vector<bool> covered(dest_size, false);
    std::set<std::int32_t> skipped(skip.begin(), skip.end());
    char line[160];
    for (const field& x : f) {
        const std::int32_t so = source_gen == 1 ? x.off1 : x.off2;
        const std::int32_t d = dest_gen == 1 ? x.off1 : x.off2;
        if (d == NONE) continue;
        for (int k = 0; k < x.count; ++k) {
            const std::int32_t at = d + k * x.width;
            for (int b = 0; b < x.width; ++b) covered[static_cast<std::size_t>(at + b)] = true;
            const std::uint32_t got = get(dest, at, x.width, x.width > 1 && dest_big);
            const std::uint32_t want = so == NONE ? 0 : get(source, so + k * x.width, x.width, x.width > 1 && source_big);
            if (got != want) {
                std::snprintf(line, sizeof line, "+%d (from +%d, width %d): 0x%X, expected 0x%X", at,
                              so == NONE ? -1 : so + k * x.width, x.width, got, want);
                faults.emplace_back(line);
            }
        }
    }
    for (std::size_t i = 0; i < dest_size; ++i) {
        if (covered[i] || skipped.count(static_cast<std::int32_t>(i))) continue;
        if (dest[i] != 0) {
            std::snprintf(line, sizeof line, "uncovered byte +%zu is 0x%02X", i, dest[i]);
            faults.emplace_back(line);
        }
    }
    return faults;
}

}  // namespace layout_fixture
