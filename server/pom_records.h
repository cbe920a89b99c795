// The packet records of the "POM" options sub-commands and their mappings
// onto the device_output_options blocks of "nalo_products" and the
// scales_area of NALO_SHARE. The caller holds lock 4 for the blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared_state/pom_options.h"

// The 116-byte options record of GETOPTIONS, SETOPTIONS, SETOPTALL,
// LOADOPT and SAVEOPT.
struct pom_options_record {
    std::uint32_t product_type;   // 1..40
    std::uint32_t device;         // 0..199, 0xFFFFFFFF the web display
    apo_spec apo[3];              // spname packed in the packet
    std::uint32_t irangering;
    std::uint32_t flags;          // iSepFlags | iComFlags; bit 16: layer only
    std::uint32_t ilayer_mask_index;
    std::uint32_t iunits;
    std::uint32_t iRingSpacing;
    char sRingCenter[16];         // as it lies, not packed
};
static_assert(sizeof(pom_options_record) == 116);
static_assert(offsetof(pom_options_record, apo) == 8 && offsetof(pom_options_record, irangering) == 80 &&
              offsetof(pom_options_record, flags) == 84 && offsetof(pom_options_record, ilayer_mask_index) == 88 &&
              offsetof(pom_options_record, iunits) == 92 && offsetof(pom_options_record, iRingSpacing) == 96 &&
              offsetof(pom_options_record, sRingCenter) == 100);

// The 1,232-byte scale record of GETSCALE and SETSCALE.
struct pom_scale_record {
    std::uint32_t device;
    std::uint32_t data_type;
    std::uint32_t iflags;
    std::uint32_t icolcnt;
    std::uint32_t istart;
    std::uint32_t istep;
    std::uint32_t iset_number;
    std::uint32_t iscale_number;
    char texts[8][20];            // GETSCALE only
    struct entry {
        char text[20];
        std::uint32_t byte56;
        std::uint32_t byte57;
        std::uint32_t word52;
    } entries[32];                // GETSCALE only, for a shared scale
    std::uint32_t run_time[4];    // the setting's words at 96..108
};
static_assert(sizeof(pom_scale_record::entry) == 32);
static_assert(sizeof(pom_scale_record) == 1232);
static_assert(offsetof(pom_scale_record, iflags) == 8 && offsetof(pom_scale_record, icolcnt) == 12 &&
              offsetof(pom_scale_record, istart) == 16 && offsetof(pom_scale_record, istep) == 20 &&
              offsetof(pom_scale_record, iset_number) == 24 && offsetof(pom_scale_record, iscale_number) == 28 &&
              offsetof(pom_scale_record, texts) == 32 && offsetof(pom_scale_record, entries) == 192 &&
              offsetof(pom_scale_record, run_time) == 1216);

// scales_area of NALO_SHARE: the parts GETSCALE reads.
namespace scales_area_layout {
constexpr std::size_t TEXTS = 76;          // text k at 76 + 212 x k, 20 characters
constexpr std::size_t TEXT_STEP = 212;
constexpr std::size_t SCALES = 1772;       // scale c at 1,772 + 1,920 x c
constexpr std::size_t SCALE_STEP = 1920;
constexpr int SHARED_SCALES = 22;
constexpr std::size_t ENTRY_STEP = 60;     // 32 entries
constexpr std::size_t ENTRY_WORD52 = 52;
constexpr std::size_t ENTRY_BYTE56 = 56;
constexpr std::size_t ENTRY_BYTE57 = 57;
constexpr std::size_t SIZE = 44376;
static_assert(TEXTS + TEXT_STEP * 7 + 20 <= SCALES);
static_assert(SCALES + SCALE_STEP * SHARED_SCALES <= SIZE);
static_assert(ENTRY_STEP * 32 == SCALE_STEP);
}  // namespace scales_area_layout

// A product type's product-specific settings area within a block.
struct pso_area {
    std::uint32_t product_type;
    std::size_t offset;
    std::size_t size;
};
// The area of the type, or null.
const pso_area* pso_area_of(std::uint32_t product_type);

// The record's fields from the block and its entry of the type (names as
// characters; the caller packs them).
void pom_record_from_block(pom_options_record* out, const device_output_options& block, std::uint32_t type);
// SETOPTIONS (all false: the type's entry, bit 16 honoured) and SETOPTALL
// (every entry; bit 16 has no meaning). Names as characters.
void pom_record_to_block(const pom_options_record& rec, device_output_options* block, bool all);

void pom_scale_from_setting(pom_scale_record* out, const server_color_scale_def& setting);
// Zeroes the setting, then stores the record's words.
void pom_scale_to_setting(const pom_scale_record& rec, server_color_scale_def* setting);
// The eight texts and, for shared scale c (-1: none), its 32 entries.
void pom_scale_from_scales_area(pom_scale_record* out, const unsigned char* scales_area, int c);
