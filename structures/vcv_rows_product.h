// Catalogue rows of the product configuration with its product-specific
// parts and colour scale, product_end and product_hdr. One row per member:
// el(width, count, offset in generation 2, offset in generation 1).
// Members that only generation 1 has (ABSENT on the generation-2 side) are
// listed too: they are read and not carried, except where the choice of the
// part moves them into the common part.
// Included only by vcv_catalogue.cpp.
#pragma once

#include "structures/vcv_catalogue.h"

namespace vcv_detail::rows {

// Product_part_choice falls back to this code for a product type no case covers, such as 0 or 41.
constexpr status_code BAD_PRODUCT_TYPE = 0xCC0015;
// Unlike BAD_PRODUCT_TYPE this answers a type that has its own case but no part layout here. Only
// type 39 uses it.
constexpr status_code UNKNOWN_STRUCTURE = 0xCC001A;

// Generation 1 keeps the part at +180; its words moved into generation 2's
// common part at +88 (x pixel size) and +92 (y pixel size).
constexpr std::int32_t PART1 = 180;
// Builds the run that joins one 4-byte word of generation 1's part to a word of generation 2's
// common part. Both resulting offsets count from the start of product_configuration, not from the
// part: part_word_to(88, 2) gives {4, 1, 88, 182}, since 180 + 2 = 182.
constexpr element_run part_word_to(std::int32_t common, std::int32_t part_offset) {
    return {4, 1, common, PART1 + part_offset};
}

// Each case gives the first and last product type it covers, then the part's layout; arm_moving
// adds the words that leave the part. The ranges ascend without gap or overlap from 1 to 40. Types
// may share a layout and still differ in the move: type 10 and type 38 both use vil_psi_struct,
// but only type 10 carries the word at part offset 0 to +88. Each moved word must also have a row
// with ABSENT on the generation-2 side in its part's layout, at the same part offset.
constexpr choice_case product_part_cases[] = {
    arm_moving(1, 1, vcv_index("ppi_psi_struct"), part_word_to(88, 2)),
    arm_moving(2, 2, vcv_index("rhi_psi_struct"), part_word_to(88, 2), part_word_to(92, 6)),
    arm_moving(3, 3, vcv_index("cappi_psi_struct"), part_word_to(88, 0)),
    arm_moving(4, 4, vcv_index("cross_psi_struct"), part_word_to(88, 2), part_word_to(92, 6)),
    arm_moving(5, 5, vcv_index("top_psi_struct"), part_word_to(88, 0)),
    arm(6, 6, vcv_index("track_psi_struct")),
    arm_moving(7, 8, vcv_index("rain_psi_struct"), part_word_to(88, 0)),
    arm(9, 9, vcv_index("vvp_psi_struct")),
    arm_moving(10, 10, vcv_index("vil_psi_struct"), part_word_to(88, 0)),
    arm_moving(11, 11, vcv_index("shear_psi_struct"), part_word_to(88, 0)),
    arm(12, 12, vcv_index("warn_psi_struct")),
    arm(13, 13, vcv_index("catch_psi_struct")),
    arm(14, 14, vcv_index("rti_psi_struct")),
    arm(15, 15, vcv_index("raw_psi_struct")),
    arm_moving(16, 16, vcv_index("maximum_psi_struct"), part_word_to(88, 0)),
    arm_moving(17, 17, vcv_index("user_psi_struct"), part_word_to(88, 0)),
    arm_moving(18, 18, vcv_index("cross_psi_struct"), part_word_to(88, 2), part_word_to(92, 6)),
    arm(19, 20, vcv_index("other_psi_struct")),
    arm(21, 21, vcv_index("sline_psi_struct")),
    arm(22, 22, vcv_index("wind_psi_struct")),
    arm(23, 23, vcv_index("beam_psi_struct")),
    arm(24, 24, vcv_index("other_psi_struct")),
    arm(25, 25, vcv_index("fcast_psi_struct")),
    arm(26, 26, vcv_index("ndop_psi_struct")),
    arm(27, 27, vcv_index("other_psi_struct")),
    arm(28, 28, vcv_index("comp_psi_struct")),
    arm(29, 29, vcv_index("tdwr_psi_struct")),
    arm(30, 30, vcv_index("gage_psi_struct")),
    arm(31, 31, vcv_index("dwell_psi_struct")),
    arm(32, 32, vcv_index("sri_psi_struct")),
    arm(33, 34, vcv_index("top_psi_struct")),
    arm(35, 35, vcv_index("vad_psi_struct")),
    arm(36, 36, vcv_index("top_psi_struct")),
    arm(37, 37, vcv_index("sat_psi_struct")),
    arm(38, 38, vcv_index("vil_psi_struct")),
    refuse(39, 39, UNKNOWN_STRUCTURE),  // SWS: its part is not catalogued
    arm(40, 40, vcv_index("mlhgt_psi_struct")),
};
// The selector is the 2-byte product type at +12 in both generations, the same word
// product_configuration lists there. The part takes 80 bytes on both sides: 164 + 80 = 244 is
// where generation 2's next row begins, so a larger size would run into it.
constexpr choice_rule product_part_choice{2, false, 12, 12, product_part_cases, refuse(0, 0, BAD_PRODUCT_TYPE),
                                          80, 80};

// Row order matters here. The rows for +88 and +92, which generation 1 lacks, stand before the
// pick, so that clearing them cannot wipe the words an arm moves there. The last two rows widen
// single bytes of generation 1, at 143 and 142, into the 4-byte word at 272 and the 2-byte word at
// 286. The rows end at 272 + 48 = 320 bytes, which product_hdr relies on when it places
// product_end.
constexpr member product_configuration[] = {
    nest(vcv_index("structure_header"), 1, 0, 0),
    el(2, 1, 12, 12),   // product type
    el(2, 1, 14, 44),   // schedule word
    el(4, 1, 16, 46),   // schedule time
    nest(vcv_index("ymds_time"), 1, 20, 14),  // analysis time
    nest(vcv_index("ymds_time"), 1, 32, 24),  // ingest time
    nest(vcv_index("ymds_time"), 1, 44, 34),  // schedule time stamp
    el(1, 12, 62, 62),  // configuration name
    el(1, 12, 74, 74),  // task name
    el(2, 1, 86, 98),   // flag word
    el(4, 1, 88, ABSENT),
    el(4, 1, 92, ABSENT),
    el(4, 1, 96, ABSENT),
    el(4, 1, 100, 100),
    el(4, 1, 104, 104),
    el(4, 1, 108, 108),
    el(4, 1, 112, 112),
    el(4, 1, 116, 116),
    el(4, 1, 120, 120),
    el(4, 1, 124, 124),
    el(1, 1, 128, 128),
    el(2, 1, 130, 130),  // data type
    el(1, 12, 132, ABSENT),
    el(2, 1, 144, 144),
    el(1, 1, 146, ABSENT),  // map projection
    el(2, 1, 148, 148),
    el(2, 1, 150, 150),
    el(4, 1, 152, 152),
    el(4, 1, 156, 156),
    el(2, 1, 160, 160),
    el(2, 1, 162, 162),
    pick(product_part_choice, 164, PART1),
    el(1, 16, 244, ABSENT),
    el(1, 12, 260, ABSENT),
    nest(vcv_index("color_scale_def"), 1, 272, ABSENT),
    // Generation 1's shorter colour scale, after color_scale_def so that
    // clearing the absent scale does not wipe it.
    el(4, 1, 276, 132),
    el(4, 1, 280, 136),
    el(2, 1, 284, 140),
    derive_resize(4, 272, 1, 143),
    derive_resize(2, 286, 1, 142),
};

// The rows fill 48 bytes: 16 for the first five members and 16 * 2 for the list. The one nest that
// uses this layout marks generation 1 ABSENT, so product_configuration fills the first five
// members from the shorter scale with its own rows, for example 276 = 272 + 4 for the start level.
// Moving a member here means moving that row too. The level list has no source in generation 1.
constexpr member color_scale_def[] = {
    el(4, 1, 0, 0),    // flags
    el(4, 1, 4, 4),    // start level
    el(4, 1, 8, 8),    // level step
    el(2, 1, 12, 12),  // colour steps
    el(2, 1, 14, 14),
    el(2, 16, 16, 16), // level list
};

// ---- product-specific parts (nested only: several reach past their size) ----

constexpr member ppi_psi_struct[] = {
    el(2, 1, 0, 0), el(4, 1, ABSENT, 2), el(4, 1, 4, ABSENT), el(4, 1, 8, ABSENT),
};
// Only the leading 2-byte word stays in the part. The words at 2 and 6 of generation 1, at 182 and
// 186 of the configuration, go to +88 and +92 through the arm for type 2.
constexpr member rhi_psi_struct[] = {
    el(2, 1, 0, 0), el(4, 1, ABSENT, 2), el(4, 1, ABSENT, 6),
};
// Offset 0 has two rows on purpose, because the two generations keep different members there. A
// single el(4, 1, 0, 0) would carry generation 1's word into generation 2's member, while the arm
// for type 3 already sends it to +88.
constexpr member cappi_psi_struct[] = {
    el(4, 1, 0, ABSENT), el(4, 1, ABSENT, 0), el(4, 1, 4, 4),       el(2, 1, 8, 8),
    el(2, 1, 10, ABSENT), el(1, 12, 12, ABSENT), el(4, 1, 24, ABSENT),
};
// Serves types 4 and 18, which move the same two words, at 2 and 6, to the common part. The two
// words after them shift by two bytes, from 10 to 12 and from 14 to 16. The last run ends at 32 +
// 12 * 4 = 80, the full size of the part.
constexpr member cross_psi_struct[] = {
    el(2, 1, 0, 0),        el(4, 1, 2, ABSENT),   el(4, 1, ABSENT, 2), el(4, 1, ABSENT, 6),
    el(4, 1, 12, 10),      el(4, 1, 16, 14),      el(1, 12, 20, ABSENT), el(4, 12, 32, ABSENT),
};
// Serves types 5, 33, 34 and 36. Generation 1's word at 0 reaches +88 for type 5 alone; the other
// three use plain arms, so it is read and dropped. The 2-byte word at 4 is carried for all four.
constexpr member top_psi_struct[] = {
    el(4, 1, ABSENT, 0), el(4, 1, 0, ABSENT), el(2, 1, 4, 4),
};
// Every row is ABSENT on one side and the arm for type 6 moves nothing, so no value of this part
// passes between the generations.
constexpr member track_psi_struct[] = {
    el(2, 1, ABSENT, 0), el(4, 1, ABSENT, 2), el(2, 1, ABSENT, 6), el(4, 1, 0, ABSENT),
    el(4, 1, 4, ABSENT), el(4, 4, 8, ABSENT), el(4, 1, 24, ABSENT), el(4, 2, 28, ABSENT),
    el(1, 12, 36, ABSENT), el(4, 1, 48, ABSENT),
};
// Of generation 1's two leading words only the one at 0 is moved, to +88; the one at 4 is dropped.
// From offset 8 to 23 both generations agree.
constexpr member rain_psi_struct[] = {
    el(4, 1, ABSENT, 0), el(4, 1, ABSENT, 4), el(4, 1, 0, ABSENT), el(2, 1, 4, ABSENT), el(2, 1, 6, ABSENT),
    el(2, 1, 8, 8),      el(2, 1, 10, 10),    el(1, 12, 12, 12),   el(4, 1, 24, ABSENT),
};
// Generation 2 has an extra 2-byte member at 18, which pushes the next two words from 18 to 20 and
// from 22 to 24.
constexpr member vvp_psi_struct[] = {
    el(4, 1, 0, 0),       el(4, 1, 4, 4),   el(4, 1, 8, 8),   el(4, 1, 12, 12), el(2, 1, 16, 16),
    el(2, 1, 18, ABSENT), el(4, 1, 20, 18), el(4, 1, 24, 22), el(2, 7, 28, ABSENT),
};
// Generation 2 has no row for bytes 0 to 3. Type 10 moves generation 1's word from there to +88,
// type 38 drops it.
constexpr member vil_psi_struct[] = {
    el(4, 1, ABSENT, 0), el(4, 1, 4, 4), el(4, 1, 8, 8),
};
// As in cappi_psi_struct, offset 0 holds a different member in each generation and so needs two
// rows.
constexpr member shear_psi_struct[] = {
    el(4, 1, ABSENT, 0), el(4, 1, 0, ABSENT), el(2, 1, 4, 4), el(4, 1, 8, 8), el(1, 12, 12, 12), el(4, 1, 24, 24),
};
// Generation 1's 2-byte word at 22 is read but not carried, and generation 2 has no row at 22 to
// 23, right after the three words that end at 16 + 6 = 22.
constexpr member warn_psi_struct[] = {
    el(4, 1, 0, 0),   el(4, 3, 4, 4),   el(2, 3, 16, 16),  el(2, 1, ABSENT, 22), el(1, 12, 24, 24),
    el(1, 36, 36, 36), el(1, 3, 72, 72), el(1, 1, 75, ABSENT), el(4, 1, 76, ABSENT),
};
constexpr member catch_psi_struct[] = {
    el(4, 1, 0, ABSENT),   el(4, 1, 4, ABSENT),  el(4, 2, 8, ABSENT), el(1, 12, 16, ABSENT),
    el(1, 16, 28, ABSENT), el(4, 1, 44, ABSENT), el(4, 3, 48, ABSENT),
};
constexpr member rti_psi_struct[] = {
    el(4, 3, 0, ABSENT), el(4, 1, 12, ABSENT), el(4, 1, 16, ABSENT),
};
// Only the first two words exist in both generations; the rows from offset 8 on have no source in
// generation 1.
constexpr member raw_psi_struct[] = {
    el(4, 1, 0, 0),        el(4, 1, 4, 4),       el(4, 1, 8, ABSENT), el(4, 1, 12, ABSENT),
    el(4, 1, 16, ABSENT),  el(4, 5, 20, ABSENT), el(4, 1, 40, ABSENT),
};
// Generation 1's word at 0 goes to +88, and generation 2 has no row for those four bytes.
constexpr member maximum_psi_struct[] = {
    el(4, 1, ABSENT, 0), el(4, 1, 4, 4), el(4, 1, 8, 8), el(4, 1, 12, 12), el(2, 1, 16, 16), el(2, 1, 18, 18),
};
// The 20 words fill all 80 bytes of the part in generation 2. Generation 1 has just the leading
// word, which the arm for type 17 moves out to +88.
constexpr member user_psi_struct[] = {
    el(4, 1, ABSENT, 0), el(4, 20, 0, ABSENT),
};
// Serves types 19, 20, 24 and 27 as 20 plain words, so the whole 80-byte part is covered without
// naming its members.
constexpr member other_psi_struct[] = {
    el(4, 20, 0, ABSENT),
};
constexpr member sline_psi_struct[] = {
    el(4, 10, 0, ABSENT), el(1, 12, 40, ABSENT), el(4, 3, 52, ABSENT),
};
constexpr member wind_psi_struct[] = {
    el(4, 10, 0, ABSENT),
};
constexpr member beam_psi_struct[] = {
    el(4, 12, 0, ABSENT),
};
constexpr member fcast_psi_struct[] = {
    el(4, 9, 0, ABSENT), el(1, 12, 36, ABSENT),
};
// The three ndop_input entries take 16 bytes each and so end at 48, where the next row starts. A
// longer entry would overlap it.
constexpr member ndop_psi_struct[] = {
    nest(vcv_index("ndop_input"), 3, 0, ABSENT), el(4, 1, 48, ABSENT), el(4, 1, 52, ABSENT),
    el(4, 2, 56, ABSENT),  el(4, 1, 64, ABSENT), el(1, 4, 68, ABSENT),
};
constexpr member ndop_input[] = {
    el(1, 12, 0, ABSENT), el(1, 3, 12, ABSENT), el(1, 1, 15, ABSENT),
};
// The last row is the final byte of the 80-byte part; bytes 68 to 78 before it have no row.
constexpr member comp_psi_struct[] = {
    el(1, 1, 0, ABSENT),   el(1, 1, 1, ABSENT),   el(2, 1, 2, ABSENT), el(1, 12, 4, ABSENT),
    el(1, 4, 16, ABSENT),  el(1, 48, 20, ABSENT), el(1, 1, 79, ABSENT),
};
constexpr member tdwr_psi_struct[] = {
    el(4, 1, 0, ABSENT),  el(4, 1, 4, ABSENT),  el(1, 4, 8, ABSENT),  el(1, 3, 12, ABSENT), el(1, 2, 16, ABSENT),
    el(1, 2, 18, ABSENT), el(4, 1, 20, ABSENT), el(4, 1, 24, ABSENT), el(4, 1, 28, ABSENT), el(4, 1, 32, ABSENT),
};
constexpr member gage_psi_struct[] = {
    el(4, 1, 0, ABSENT), el(4, 1, 4, ABSENT),
};
constexpr member dwell_psi_struct[] = {
    el(4, 1, 0, ABSENT),   el(4, 1, 4, ABSENT),  el(2, 3, 8, ABSENT),  el(1, 1, 14, ABSENT),
    el(1, 1, 15, ABSENT),  el(1, 12, 16, ABSENT), el(2, 4, 28, ABSENT), el(4, 1, 36, ABSENT),
    el(1, 12, 40, ABSENT), el(2, 1, 52, ABSENT), el(1, 1, 54, ABSENT), el(4, 1, 56, ABSENT),
    el(4, 1, 60, ABSENT),  el(2, 1, 64, ABSENT), el(2, 1, 66, ABSENT),
};
constexpr member sri_psi_struct[] = {
    el(4, 1, 0, ABSENT), el(4, 3, 4, ABSENT), el(2, 9, 16, ABSENT),
};
constexpr member vad_psi_struct[] = {
    el(4, 4, 0, ABSENT),
};
constexpr member sat_psi_struct[] = {
    el(4, 20, 0, ABSENT),
};
// All offsets agree between the generations, so the 28 bytes are carried member by member with
// nothing moved or dropped.
constexpr member mlhgt_psi_struct[] = {
    el(4, 1, 0, 0), el(2, 4, 4, 4), el(4, 1, 12, 12), el(2, 6, 16, 16),
};

// ---- product_end and product_hdr ----------------------------------------------------

constexpr member product_end[] = {
    el(1, 16, 0, 0),       // name
    el(1, 8, 16, 16),      // release texts
    el(1, 8, 24, 24),
    nest(vcv_index("ymds_time"), 1, 32, 80),  // data time
    el(2, 1, 72, ABSENT),  // minutes west of UTC
    el(1, 16, 74, ABSENT), // hardware name
    el(1, 16, 90, 90),     // site name
    el(2, 1, 106, 106),
    el(4, 1, 108, 108),    // latitude, longitude
    el(4, 1, 112, 112),
    el(2, 1, 116, 116),
    el(2, 1, 118, 118),
    el(4, 1, 120, 122),    // pulse repetition frequency
    el(4, 1, 124, 126),
    el(2, 1, 128, 120),
    el(2, 1, 130, 130),
    el(2, 1, 132, 132),
    el(1, 12, 134, 134),
    el(2, 1, 146, 146),
    el(4, 1, 148, 148),    // wavelength
    el(4, 1, 152, 152),
    el(4, 1, 156, 156),
    el(4, 1, 160, 160),
    el(4, 1, 164, 164),
    el(2, 1, 168, 168),
    el(2, 1, 170, 170),
    el(2, 1, 172, ABSENT), // polarization mode
    el(2, 10, 174, ABSENT),
    el(4, 1, 212, ABSENT), // standard parallels
    el(4, 1, 216, ABSENT),
    el(4, 1, 220, ABSENT), // equatorial radius
    el(4, 1, 224, ABSENT), // inverse flattening
    el(4, 1, 228, ABSENT),
    el(4, 1, 232, ABSENT), // site bit set
    el(2, 1, 236, 236),
    el(2, 1, 238, 238),
    el(4, 1, 240, ABSENT), // projection origin
    el(4, 1, 244, ABSENT),
    el(2, 1, 248, 248),
    el(2, 1, 282, ABSENT),
    el(2, 1, 284, ABSENT),
    el(4, 1, ABSENT, 286),
    el(2, 1, 286, 290),    // result-record count
    el(1, 1, 288, ABSENT),
    el(1, 1, 289, ABSENT),
    el(1, 8, 292, ABSENT), // local time-zone name
    // The container's offset of its first extension section: the whole
    // word, never its first byte alone.
    el(4, 1, 300, ABSENT),
};

// Both generations place the three pieces alike: 12 bytes of header, then 320 of configuration, so
// product_end starts at 12 + 320 = 332. Differences between the generations are confined to the
// nested layouts.
constexpr member product_hdr[] = {
    nest(vcv_index("structure_header"), 1, 0, 0),
    nest(vcv_index("product_configuration"), 1, 12, 12),
    nest(vcv_index("product_end"), 1, 332, 332),
};

}  // namespace vcv_detail::rows
