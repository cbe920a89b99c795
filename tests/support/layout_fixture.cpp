// Offset tables of the stored structures, transcribed from the layout
// descriptions field by field (not from the engine's rows).
#include "tests/support/layout_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace layout_fixture {

// Describes stored structures as lists of fields, each with its offset in generation 2, its offset
// in generation 1, a width and a count, and uses the lists to fill and check buffers. Small lists
// come from literals or from text read by parse; append then shifts them to their place in a
// larger structure. NONE marks a side on which a field does not exist, and NONE as base1 removes
// the generation 1 side of a whole list. fill writes values at the listed offsets of one
// generation, and compare reads the same list on both sides of a conversion, using get for the
// byte order.
void append(fields& out, const fields& sub, std::int32_t base2, std::int32_t base1) {
    for (const field& f : sub)
        out.push_back({f.off2 == NONE ? NONE : f.off2 + base2,
                       f.off1 == NONE || base1 == NONE ? NONE : f.off1 + base1, f.width, f.count});
}

// The first two fields change places: the 2-byte one is at +2 or +6, the 4-byte one at +4 or +2.
// Bytes 0 and 1 are listed in neither generation, so compare wants them zero unless they are
// skipped.
fields structure_header_fields() { return {{2, 6, 2, 1}, {4, 2, 4, 1}, {8, 8, 2, 1}, {10, 10, 2, 1}}; }

// The 4-byte field comes first in generation 2 but last in generation 1, and the one at +4 has no
// generation 1 source. The record therefore takes 12 bytes in generation 2 and 10 in generation 1,
// which shifts what follows it in several structures.
fields ymds_time_fields() { return {{0, 6, 4, 1}, {4, NONE, 2, 1}, {6, 0, 2, 1}, {8, 2, 2, 1}, {10, 4, 2, 1}}; }

namespace {

// An unlisted mode gives an empty list instead of an error; compare then wants the whole part to
// be zero.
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

// Each block starts at the same offset in both generations, so append gets equal bases and fields
// move only within their block. scan_mode affects only the part at +940, batch only the length of
// one array.
fields task_configuration_fields(int scan_mode, bool batch) {
    fields out;
    append(out, structure_header_fields(), 0, 0);
    // task_sched_info at +12
    append(out, {{0, 0, 4, 3}, {12, 12, 4, 1}, {16, 16, 4, 1}, {20, 20, 4, 1}, {24, 24, 2, 1}}, 12, 12);
    // task_dsp_info at +132
    fields dsp = {{0, NONE, 2, 1}, {2, 2, 2, 1}, {4, 4, 4, 6}, {28, NONE, 4, 6}};
    // The batch array covers +52 to +65 of the block, the other one +52 to +83. With batch,
    // compare therefore treats +66 to +83 as unlisted bytes that must be zero.
    if (batch)
        dsp.push_back({52, NONE, 2, 7});
    else
        dsp.push_back({52, NONE, 2, 16});
    fields rest = {{136, 136, 4, 1}, {140, 140, 4, 1}, {144, 144, 2, 1}, {146, 146, 2, 1}, {148, 148, 2, 1},
                   {150, 150, 2, 1}, {152, 152, 2, 1}, {154, 154, 1, 12}, {166, 166, 1, 1}, {167, 167, 1, 1},
                   {168, 168, 2, 1}, {170, 170, 2, 1}, {172, 172, 2, 1}, {174, NONE, 2, 1}, {176, NONE, 4, 1},
                   {180, NONE, 2, 1}, {184, NONE, 1, 16}};
    for (const field& f : rest) dsp.push_back(f);
    // For i = 5 the three bytes are +220 to +222 of the block, which is +352 to +354 of the
    // structure.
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

// Reads items of the form "offset type offset", generation 2 first, separated by ';'. "+14 i16
// +44" becomes {14, 44, 2, 1}, and "-" stands for NONE. Signed and unsigned types give the same
// field, since only the width is kept. An empty text gives an empty list; a malformed item throws.
fields parse(const char* spec) {
    fields out;
    std::string text(spec);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        // For the last item this passes the end of the text and stops the loop. A closing ';' adds
        // nothing, but blanks after it would form an item that throws.
        start = end + 1;
        char a[16] = {}, t[24] = {}, b[16] = {};
        // Each width is one less than its buffer, which leaves room for the terminating zero.
        if (std::sscanf(item.c_str(), " %15s %23s %15s", a, t, b) != 3)
            throw std::invalid_argument("bad field: " + item);
        auto offset = [&](const char* o) -> std::int32_t {
            if (std::strcmp(o, "-") == 0) return NONE;
            // The sign is required, so a number that lost its '+' is rejected and not taken as an
            // offset.
            if (o[0] != '+') throw std::invalid_argument("bad offset: " + item);
            return static_cast<std::int32_t>(std::strtol(o + 1, nullptr, 10));
        };
        std::string type(t);
        int count = 1;
        const std::size_t bracket = type.find('[');
        if (bracket != std::string::npos) {
            // atoi stops at the ']', so "i16[16]" gives 16; cutting the text at the bracket leaves
            // "i16" for the comparisons below.
            count = std::atoi(type.c_str() + bracket + 1);
            type.resize(bracket);
        }
        int width = 0;
        if (type == "u8" || type == "char") width = 1;
        else if (type == "i16" || type == "u16") width = 2;
        else if (type == "i32" || type == "u32") width = 4;
        else throw std::invalid_argument("bad type: " + item);
        out.push_back({offset(a), offset(b), width, count});
    }
    return out;
}

namespace {

// Offsets count from the start of the product configuration. The gaps belong to the three times,
// the part at +164 and the colour scale, which are added separately. The fields at +88 and +92
// have no generation 1 source here because set_source1 gives them one for some product types.
const char* const k_common =
    "+12 u16 +12; +14 i16 +44; +16 i32 +46; +62 char[12] +62; +74 char[12] +74; +86 i16 +98; +88 i32 -; "
    "+92 i32 -; +96 i32 -; +100 i32 +100; +104 i32 +104; +108 i32 +108; +112 i32 +112; +116 i32 +116; "
    "+120 i32 +120; +124 i32 +124; +128 u8 +128; +130 i16 +130; +132 char[12] -; +144 i16 +144; +146 u8 -; "
    "+148 i16 +148; +150 i16 +150; +152 i32 +152; +156 i32 +156; +160 i16 +160; +162 i16 +162; "
    "+244 char[16] -; +260 char[12] -";

// The moves are offsets within the generation 1 part. For ppi, "- i32 +2" and move88 = 2 name the
// same four bytes: they leave the part and arrive in the common field at +88.
struct part_row {
    const char* spec;
    int move88;  // part offset generation 1 moves to +88, -1 none
    int move92;
};

// The parts by product type, as the layout description lists them.
part_row part_of(int type) {
    const char* ppi = "+0 i16 +0; - i32 +2; +4 i32 -; +8 i32 -";
    const char* rhi = "+0 i16 +0; - i32 +2; - i32 +6";
    const char* cappi = "+0 i32 -; - i32 +0; +4 i32 +4; +8 i16 +8; +10 i16 -; +12 char[12] -; +24 i32 -";
    // The generation 1 values at +2 and +6 leave the part for +88 and +92, while those at +10 and
    // +14 stay in it, at +12 and +16.
    const char* cross = "+0 i16 +0; +2 i32 -; - i32 +2; - i32 +6; +12 i32 +10; +16 i32 +14; +20 char[12] -; "
                        "+32 i32[12] -";
    const char* top = "- i32 +0; +0 i32 -; +4 i16 +4";
    // The three generation 1 values have no place in generation 2 and no move either. fill writes
    // them into a generation 1 buffer, but nothing is expected of them after conversion to
    // generation 2.
    const char* track = "- i16 +0; - i32 +2; - i16 +6; +0 i32 -; +4 i32 -; +8 i32 -; +12 i32 -; +16 i32 -; "
                        "+20 i32 -; +24 i32 -; +28 i32 -; +32 i32 -; +36 char[12] -; +48 i32 -";
    const char* rain = "- i32 +0; - i32 +4; +0 i32 -; +4 i16 -; +6 i16 -; +8 i16 +8; +10 i16 +10; "
                       "+12 char[12] +12; +24 i32 -";
    // The i16 at +18 exists only in generation 2 and pushes the next two values from +18 and +22
    // to +20 and +24.
    const char* vvp = "+0 i32 +0; +4 i32 +4; +8 i32 +8; +12 i32 +12; +16 i16 +16; +18 i16 -; +20 i32 +18; "
                      "+24 i32 +22; +28 i16 -; +30 i16 -; +32 i16 -; +34 i16 -; +36 i16 -; +38 i16 -; +40 i16 -";
    const char* vil = "- i32 +0; +4 i32 +4; +8 i32 +8";
    const char* shear = "- i32 +0; +0 i32 -; +4 i16 +4; +8 i32 +8; +12 char[12] +12; +24 i32 +24";
    // The i16 at generation 1 +22 has no counterpart, so in generation 2 the bytes +22 and +23 are
    // unlisted and must be zero.
    const char* warn = "+0 i32 +0; +4 i32[3] +4; +16 i16[3] +16; - i16 +22; +24 char[12] +24; "
                       "+36 char[36] +36; +72 char[3] +72; +75 u8 -; +76 i32 -";
    const char* catch_ = "+0 i32 -; +4 i32 -; +8 i32 -; +12 i32 -; +16 char[12] -; +28 char[16] -; +44 i32 -; "
                         "+48 i32 -; +52 i32 -; +56 i32 -";
    const char* rti = "+0 i32 -; +4 i32 -; +8 i32 -; +12 i32 -; +16 i32 -";
    const char* raw = "+0 i32 +0; +4 i32 +4; +8 i32 -; +12 i32 -; +16 i32 -; +20 i32 -; +24 i32 -; +28 i32 -; "
                      "+32 i32 -; +36 i32 -; +40 i32 -";
    const char* maximum = "- i32 +0; +4 i32 +4; +8 i32 +8; +12 i32 +12; +16 i16 +16; +18 i16 +18";
    const char* user = "- i32 +0; +0 i32[20] -";
    const char* other = "+0 i32[20] -";
    const char* sline = "+0 i32[10] -; +40 char[12] -; +52 i32 -; +56 i32 -; +60 i32 -";
    const char* wind = "+0 i32[10] -";
    const char* beam = "+0 i32[12] -";
    const char* fcast = "+0 i32[9] -; +36 char[12] -";
    // A group of 16 bytes, char[12], char[3] and u8, repeats at +0, +16 and +32.
    const char* ndop = "+0 char[12] -; +12 char[3] -; +15 u8 -; +16 char[12] -; +28 char[3] -; +31 u8 -; "
                       "+32 char[12] -; +44 char[3] -; +47 u8 -; +48 i32 -; +52 i32 -; +56 i32 -; +60 i32 -; "
                       "+64 i32 -; +68 char[4] -";
    const char* comp = "+0 u8 -; +1 u8 -; +2 i16 -; +4 char[12] -; +16 char[4] -; +20 char[48] -; +79 u8 -";
    const char* tdwr = "+0 i32 -; +4 i32 -; +8 char[4] -; +12 char[3] -; +16 char[2] -; +18 char[2] -; "
                       "+20 i32 -; +24 i32 -; +28 i32 -; +32 i32 -";
    const char* gage = "+0 i32 -; +4 i32 -";
    const char* dwell = "+0 i32 -; +4 i32 -; +8 i16 -; +10 i16 -; +12 i16 -; +14 u8 -; +15 u8 -; "
                        "+16 char[12] -; +28 i16 -; +30 i16 -; +32 i16 -; +34 i16 -; +36 i32 -; +40 char[12] -; "
                        "+52 i16 -; +54 u8 -; +56 i32 -; +60 i32 -; +64 i16 -; +66 i16 -";
    const char* sri = "+0 i32 -; +4 i32 -; +8 i32 -; +12 i32 -; +16 i16[9] -";
    const char* vad = "+0 i32[4] -";
    const char* sat = "+0 i32[20] -";
    const char* mlhgt = "+0 i32 +0; +4 i16 +4; +6 i16 +6; +8 i16 +8; +10 i16 +10; +12 i32 +12; +16 i16 +16; "
                        "+18 i16 +18; +20 i16 +20; +22 i16 +22; +24 i16 +24; +26 i16 +26";
    switch (type) {
    case 1: return {ppi, 2, -1};
    case 2: return {rhi, 2, 6};
    // A move of 0 is real: it takes the value at the start of the part. Only a negative move means
    // none, which is why the caller tests for >= 0.
    case 3: return {cappi, 0, -1};
    case 4: case 18: return {cross, 2, 6};
    case 5: return {top, 0, -1};
    // Same fields as type 5 but without the move, so +88 keeps no source and must be zero after
    // conversion from generation 1.
    case 33: case 34: case 36: return {top, -1, -1};
    case 6: return {track, -1, -1};
    case 7: case 8: return {rain, 0, -1};
    case 9: return {vvp, -1, -1};
    case 10: return {vil, 0, -1};
    case 38: return {vil, -1, -1};
    case 11: return {shear, 0, -1};
    case 12: return {warn, -1, -1};
    case 13: return {catch_, -1, -1};
    case 14: return {rti, -1, -1};
    case 15: return {raw, -1, -1};
    case 16: return {maximum, 0, -1};
    case 17: return {user, 0, -1};
    case 19: case 20: case 24: case 27: return {other, -1, -1};
    case 21: return {sline, -1, -1};
    case 22: return {wind, -1, -1};
    case 23: return {beam, -1, -1};
    case 25: return {fcast, -1, -1};
    case 26: return {ndop, -1, -1};
    case 28: return {comp, -1, -1};
    case 29: return {tdwr, -1, -1};
    case 30: return {gage, -1, -1};
    case 31: return {dwell, -1, -1};
    case 32: return {sri, -1, -1};
    case 35: return {vad, -1, -1};
    case 37: return {sat, -1, -1};
    case 40: return {mlhgt, -1, -1};
    // Type 39 ends here too. Throwing keeps a type without a row from being tested against an
    // empty part.
    default: throw std::invalid_argument("no part for product type " + std::to_string(type));
    }
}

// Matches absolute generation 2 offsets, so the common fields must already be in the list; if no
// field matches, nothing changes and nothing is reported.
void set_source1(fields& f, std::int32_t off2, std::int32_t off1) {
    for (field& x : f)
        if (x.off2 == off2) x.off1 = off1;
}

}  // namespace

fields product_configuration_fields(int product_type, bool from_gen1) {
    fields out;
    append(out, structure_header_fields(), 0, 0);
    append(out, parse(k_common), 0, 0);
    // The three times stand 12 bytes apart in generation 2 and 10 apart in generation 1, following
    // the two sizes of the record.
    append(out, ymds_time_fields(), 20, 14);
    append(out, ymds_time_fields(), 32, 24);
    append(out, ymds_time_fields(), 44, 34);
    const part_row part = part_of(product_type);
    // The part starts 16 bytes later in generation 1, so its first field is read at +180 and
    // expected at +164.
    append(out, parse(part.spec), 164, 180);
    // For type 2 the field at +88 gets the source 180 + 2 = 182, and the one at +92 gets 180 + 6 =
    // 186.
    if (part.move88 >= 0) set_source1(out, 88, 180 + part.move88);
    if (part.move92 >= 0) set_source1(out, 92, 180 + part.move92);
    // colour scale: generation 1 keeps start, step and steps at +132, +136,
    // +140 and the flags and word +14 in the bytes +143 and +142
    append(out, parse("+276 i32 +132; +280 i32 +136; +284 i16 +140; +288 i16[16] -"), 0, 0);
    // Listed without a source, these fields would have to be zero, and skip could not exempt them
    // because it works only on unlisted bytes. Leaving them out for a generation 1 source lets the
    // caller skip +272 to +275, +286 and +287.
    if (!from_gen1) append(out, parse("+272 i32 -; +286 i16 -"), 0, 0);
    return out;
}

// The i16 at generation 1 +120 moves behind the two i32 that follow it, to +128, which puts those
// on multiples of four. The same happens near the end, where the i16 at +290 becomes +286.
fields product_end_fields() {
    fields out = parse(
        "+0 char[16] +0; +16 char[8] +16; +24 char[8] +24; +72 i16 -; +74 char[16] -; +90 char[16] +90; "
        "+106 i16 +106; +108 i32 +108; +112 i32 +112; +116 i16 +116; +118 i16 +118; +120 i32 +122; "
        "+124 i32 +126; +128 i16 +120; +130 i16 +130; +132 i16 +132; +134 char[12] +134; +146 i16 +146; "
        "+148 i32 +148; +152 i32 +152; +156 i32 +156; +160 i32 +160; +164 i32 +164; +168 i16 +168; "
        "+170 i16 +170; +172 i16 -; +174 i16[10] -; +212 i32 -; +216 i32 -; +220 i32 -; +224 i32 -; "
        "+228 i32 -; +232 i32 -; +236 i16 +236; +238 i16 +238; +240 i32 -; +244 i32 -; +248 i16 +248; "
        "+282 i16 -; +284 i16 -; - i32 +286; +286 i16 +290; +288 u8 -; +289 u8 -; +292 char[8] -; +300 u32 -");
    // In generation 1 the ten bytes of the time end just before the text at +90.
    append(out, ymds_time_fields(), 32, 80);
    return out;
}

// The structure header occurs twice, at +0 for the whole and at +12 inside the configuration.
// Configuration offsets grow by 12 here, so its field at +88 is found at +100.
fields product_hdr_fields(int product_type, bool from_gen1) {
    fields out;
    append(out, structure_header_fields(), 0, 0);
    fields config = product_configuration_fields(product_type, from_gen1);
    append(out, config, 12, 12);
    append(out, product_end_fields(), 332, 332);
    return out;
}

// In generation 1 the i32 at +82 and those from +186 on lie off multiples of four. In generation 2
// they are two bytes higher; the i16 from +120 takes the freed place at +186.
fields ingest_configuration_fields() {
    fields out = parse(
        "+0 char[80] +0; +80 i16 +80; +82 i16 -; +84 i32 +82; +112 i16 +112; +114 i16 +114; +116 i16 +116; "
        "+118 i16 -; +124 char[8] +124; +132 char[16] -; +148 i16 -; +150 char[16] +150; +166 i16 +166; "
        "+168 i32 +168; +172 i32 +172; +176 i16 +176; +178 i16 +178; +180 i16 +180; +182 i16 +182; "
        "+184 i16 +184; +186 i16 +120; +188 i32 +186; +192 i32[3] +190; +204 i32[3] +202; +216 i32 -; "
        "+220 i16 -; +224 char[8] -; +232 i32 -; +236 char[16] -");
    append(out, ymds_time_fields(), 88, 86);
    return out;
}

// The task configuration ends at 492 + 1892 + 720 = 3104. Nothing is listed from there to +3836,
// so compare wants zeros in between unless told to skip them.
fields ingest_header_fields(int scan_mode, bool batch) {
    fields out;
    append(out, structure_header_fields(), 0, 0);
    append(out, ingest_configuration_fields(), 12, 12);
    append(out, task_configuration_fields(scan_mode, batch), 492, 492);
    append(out, parse("+0 i16[64] +0"), 3836, 3836);
    return out;
}

// Offsets count from the start of the named record. Nested records are fetched by calling this
// function again and shifting the result, so a change to an inner record reaches its users. An
// unknown name throws.
fields record_fields(const char* name) {
    const std::string n(name);
    fields out;
    if (n == "gparm") return parse("+0 i16[64] +0");
    if (n == "color_scale_def")
        return parse("+0 i32 +0; +4 i32 +4; +8 i32 +8; +12 i16 +12; +14 i16 +14; +16 i16[16] +16");
    if (n == "ingest_data_header") {
        append(out, structure_header_fields(), 0, 0);
        append(out, ymds_time_fields(), 12, 12);
        // The shorter generation 1 time ends at +21, and the word right behind it, at +22, goes to
        // +38 in generation 2.
        append(out, parse("+24 i16 +24; +26 i16 +26; +28 i16 +28; +30 i16 +30; +32 i16 +32; +34 i16 +34; "
                          "+36 i16 +36; +38 i16 +22"),
               0, 0);
        return out;
    }
    if (n == "raw_prod_bhdr") return parse("+0 i16 +0; +2 i16 +2; +4 i16 +4; +6 i16 +6; +8 i16 +8");
    if (n == "ray_header") return parse("+0 i16[6] +0");
    if (n == "extended_header_v0") return parse("+0 i32 +0; +4 i16 +4");
    // Twice an i16 that precedes i32 values in generation 1 goes behind them, from +28 to +36 and
    // from +44 to +48, so that the i32 fall on multiples of four.
    if (n == "extended_header_v1")
        return parse("+0 i32 +0; +4 i16[12] +4; +28 i32 +30; +32 i32 +34; +36 i16 +28; +38 i16 +38; "
                     "+40 i16 +40; +42 i16 +42; +44 i32 +46; +48 i16 +44; +50 i16 +50; +52 i16 +52");
    if (n == "tape_header_record") {
        append(out, structure_header_fields(), 0, 0);
        // The time at +44 ends at +56 in generation 2 and at +54 in generation 1, which is where
        // the next i16 starts.
        append(out, parse("+12 char[16] +12; +28 char[16] +28; +56 i16 +54; +60 char[8] -"), 0, 0);
        append(out, ymds_time_fields(), 44, 44);
        return out;
    }
    if (n == "asc_ray_header") {
        out = parse("+0 i16 +0; +2 i16 +2; +4 i16 +4; +6 i16 +6; +20 i16[64] +20");
        // In generation 2 the time fills the gap up to +20; in generation 1 the bytes +18 and +19
        // stay unlisted.
        append(out, ymds_time_fields(), 8, 8);
        return out;
    }
    if (n == "dsp_manual_setup722")
        return parse(
            "+0 u8 +0; +1 u8 +1; +2 i16 +2; +4 i16[4] +4; +12 i16[4] +12; +20 i32 +20; +24 i16 +24; +26 u8 +26; "
            "+27 u8 +27; +28 i32 +28; +32 i32[4] +32; +48 i32[4] +48; +64 i32 +64; +68 i32 +68; +72 i16 +72; "
            "+74 i16 +74; +76 i16 +76; +78 i16 +78; +80 i16 +80; +82 i16 +82; +86 i16 +86; +88 i16 +88; "
            "+90 i16 +90; +92 u8 +92; +93 u8 +93; +94 char[40] +94; +134 i16 +134; +136 i32[4] +136; "
            "+152 i32 +152; +156 u8 +156; +157 u8 +157; +158 u8 +158; +159 u8 +159; +160 i32 +160; "
            "+164 char[40] +164; +204 u8 +204; +205 u8 +205; +206 u8 +206; +208 char[8] -; +216 i32 -");
    if (n == "asc_stats") {
        out = parse(
            "+0 i32 +0; +4 char[8] +4; +12 char[8] +12; +20 i16 +20; +522 i16 +522; +524 i16 +524; "
            "+526 i16 +526; +528 i16 +528; +530 u8 +530; +580 i32 +580; +584 i32 +584; +588 i32 +588; "
            "+592 i16 +592; +594 i16 +594; +612 i32 +612; +616 i32 +616; +620 char[16] +620; +636 i32 +636; "
            "+640 i32 +640; +644 i32 +644; +648 i32 +648; +680 i32[8] +680; +712 i16[6] +712; +724 i16 -; "
            "+726 i16 -; +728 u8[4] -; +732 u8[4] -; +736 u8[4] -; +740 u8[4] -; +744 u8[4] -; "
            "+748 i32[6] +748; +772 i16 +772; +774 i16 +774; +776 i16 +776; +778 i16 +778; +780 i16[6] +780; "
            "+792 i32 +792; +796 i32 +796; +800 i32 +800; +804 u8 +804; +805 u8 +805; +812 i32 +812; "
            "+816 i32[5] -; +836 i16[5] -; +856 i32[2] +856; +864 i32[2] +864; +872 i32[2] +872; "
            "+880 i32[2] +880; +888 i32[2] +888; +896 i32 +896; +900 i32 +900; +904 i16 +904; +906 i16 +906; "
            "+908 i16 +908; +940 char[160] +940; +1100 i32 +1100; +1104 i32 +1104; +1108 i32 +1108; "
            "+1112 i32 +1112; +1124 i32 +1124; +1128 i32 +1128; +1276 i32 +1276");
        // The nested setup record fills the gap in the list above: its last field ends at +259,
        // well before +522.
        append(out, record_fields("dsp_manual_setup722"), 40, 40);
        // The four groups start at +1132, +1152, +1172 and +1192. Each lists 13 of its 20 bytes;
        // the others must be zero.
        for (int i = 0; i < 4; ++i)
            append(out, parse("+0 u8 -; +2 i16[6] -"), 1132 + 20 * i, 1132 + 20 * i);
        return out;
    }
    // The text starts at +20 or +18, which makes the region 32 bytes long in generation 2 and 30
    // in generation 1.
    if (n == "one_protected_region") return parse("+0 i32[4] +0; +16 i16 +16; +20 char[12] +18");
    // Region 15 is at +480 in generation 2 and +450 in generation 1. From region 16 on the base
    // NONE removes the generation 1 side, so those regions must be zero after conversion from
    // generation 1.
    if (n == "protect_setup") {
        // 32 regions of 32 bytes in generation 2, 16 of 30 in generation 1
        for (int i = 0; i < 32; ++i)
            append(out, record_fields("one_protected_region"), 32 * i, i < 16 ? 30 * i : NONE);
        return out;
    }
    // The text at +68 is taken as 16 characters: the words at +84 and +88 follow it.
    if (n == "track_results") {
        out = parse("+0 i32[10] -; +48 i32 -; +60 i32 -; +64 i32 -; +68 char[16] -; +84 i32 -; +88 i32 -; "
                    "+112 i32[32] -; +240 i32[3] -; +252 i32 -; +256 i32 -; +260 i32 -; +264 i32 -");
        // The time brings generation 1 offsets of its own; NONE as the base drops them, as no
        // other field of this record has one.
        append(out, ymds_time_fields(), 100, NONE);
        return out;
    }
    // The generation 1 i32 at +64 has no target, so +64 to +67 must be zero in generation 2.
    if (n == "warning_results")
        return parse("+0 i32[9] +0; +36 i32[3] +36; +48 i32[3] +48; +60 i32 +60; - i32 +64; +68 char[16] +68; "
                     "+240 i32[3] -; +252 i32 -; +256 i32 -");
    if (n == "tdwr_results")
        return parse("+0 char[16] -; +16 char[8] -; +24 char[3] -; +28 char[3] -; +32 char[2] -; +36 i32 -; "
                     "+40 i32 -; +44 i32 -");
    if (n == "sline_results")
        return parse("+0 i32[5] -; +20 i32[6] -; +44 i32[7] -; +72 i32[32] -; +200 i32 -");
    if (n == "catch_results")
        return parse("+0 char[16] -; +16 i32[7] -; +44 i16 -; +46 i16 -; +100 i16[96] -");
    if (n == "gage_results")
        return parse("+0 char[16] -; +16 i32 -; +20 i32 -; +24 i16 -; +26 i16 -; +28 u8 -; +29 u8 -; +30 i16 -; "
                     "+32 i16 -; +34 i16 -");
    if (n == "ndop_results") return parse("+0 i16 -; +2 i16 -; +4 i16 -; +6 u8 -");
    if (n == "vvp_results")
        return parse("+0 i32 +0; +4 i32 +4; +8 i32 -; +12 i32 -; +20 i16[9] +20; +38 i16[10] -");
    if (n == "wind_results") return parse("+0 i32 -; +4 i32 -; +8 i32 -; +12 i16[5] -");
    if (n == "status_one_message") return parse("+0 char[320] +0");
    if (n == "status_results") {
        // +116 is listed twice on purpose of the layout: the value there in generation 1 and the
        // one in generation 2 are separate fields, and neither is the source of the other.
        fields misc = parse("+0 char[16] +0; +16 char[16] +16; +32 char[16] +32; +48 char[16] +48; "
                            "+64 char[16] +64; +80 char[16] +80; +96 i32 +96; +100 i32 +100; +104 i32 +104; "
                            "+112 i32 +112; - i32 +108; - i32 +116; +116 i32 -; +120 char[4] -");
        append(misc, ymds_time_fields(), 124, 124);
        append(out, misc, 0, 0);
        for (int i = 0; i < 12; ++i) append(out, parse("+0 i32 +0; +4 i32 +4"), 200 + 20 * i, 200 + 20 * i);
        // Twenty entries of 40 bytes run from +600 up to the block at +1400. Within an entry, +12
        // to +15 and +36 to +39 are unlisted.
        for (int i = 0; i < 20; ++i)
            append(out, parse("+0 i32 +0; +4 i32 +4; +8 i32 +8; +16 i32 +16; +20 char[16] +20"), 600 + 40 * i,
                   600 + 40 * i);
        append(out, parse("+0 i32[10] +0; +40 i32 -; +44 i32[3] -; +56 i32[3] -"), 1400, 1400);
        append(out, parse("+0 i32 +0; +4 i32 +4; +8 i32 +8; +12 char[16] +12; +28 char[80] +28; "
                          "+108 char[32] +108; +140 i32[5] +140; +160 i32 +160"),
               1500, 1500);
        return out;
    }
    throw std::invalid_argument("no fields for " + n);
}

// The value 0x1234 with width 2 is stored as 12 34 when big and as 34 12 otherwise. Bits above the
// width are dropped. The width must not exceed 4, and the caller must make sure the bytes lie
// inside the buffer.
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
        // The cast comes before the shift: a byte promoted to int and shifted by 24 could run into
        // the sign bit.
        v |= static_cast<std::uint32_t>(buffer[offset + i]) << shift;
    }
    return v;
}

namespace {
// Unsigned arithmetic wraps, which the generator relies on. The low 8 bits are dropped because in
// a generator of this kind they repeat after short periods.
std::uint32_t next(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}
}  // namespace

// The first pass gives every byte an odd, hence nonzero, value; the second overwrites the listed
// fields with arbitrary bytes. Unlisted bytes thus stay nonzero, and a conversion that copies one
// where zero belongs shows up in compare. Equal arguments give equal buffers.
void fill(std::uint8_t* buffer, std::size_t size, int gen, const fields& f, std::uint32_t seed) {
    std::uint32_t s = seed;
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(next(s) | 1);
    for (const field& x : f) {
        const std::int32_t off = gen == 1 ? x.off1 : x.off2;
        // An absent field draws no numbers, so the same seed can give a field different values in
        // the two generations.
        if (off == NONE) continue;
        for (int k = 0; k < x.count; ++k)
            for (int b = 0; b < x.width; ++b) buffer[off + k * x.width + b] = static_cast<std::uint8_t>(next(s));
    }
}

// Returns one line per difference, and an empty list when all agrees. Listed fields must hold the
// source value, or zero if the source generation lacks them; all other bytes must be zero unless
// named in skip. dest_size has to cover each listed field, since covered is indexed without a
// check.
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
        // A field without a place in the destination is not checked, and its value is lost in the
        // conversion.
        if (d == NONE) continue;
        for (int k = 0; k < x.count; ++k) {
            const std::int32_t at = d + k * x.width;
            // Bytes are marked before the values are compared, so a wrong field is not reported a
            // second time as uncovered bytes.
            for (int b = 0; b < x.width; ++b) covered[static_cast<std::size_t>(at + b)] = true;
            const std::uint32_t got = get(dest, at, x.width, x.width > 1 && dest_big);
            // With "+192 i32[3] +190" and a generation 1 source, element 1 is read at +194 and
            // expected at +196. The byte orders may differ, as values are compared and not bytes.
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
