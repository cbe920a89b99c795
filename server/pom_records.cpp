// Record <-> block mappings of the "POM" options sub-commands.
#include "server/pom_records.h"

#include <cstring>

#include "services/byte_fields.h"
#include "structures/product_types.h"

namespace {

// Bit 16 is an instruction to the store and never a stored flag: neither of the two masks below
// lets it through to the block.
constexpr std::uint32_t LAYER_ONLY = 0x10000;
// The record's single flags word is split on a store: bits 0 to 6 go to the type's own entry, bits
// 7 and 8 to the part common to the whole block. Flags of 0x185 store 0x05 in iSepFlags and 0x180
// in iComFlags. The masks must stay disjoint, because a read ORs both halves back into one word.
constexpr std::uint32_t SEP_FLAGS = 0x7F;
constexpr std::uint16_t COM_FLAGS = 0x180;

// One row per product type that has a settings area.
constexpr pso_area k_pso[] = {
    {PROD_CAPPI, offsetof(device_output_options, WindOptions), sizeof(wind_specific_options)},
    {PROD_TRACK, offsetof(device_output_options, WarnOptions), sizeof(warn_specific_options)},
    {PROD_VVP, offsetof(device_output_options, VvpOptions), sizeof(vvp_specific_options)},
    {PROD_WARN, offsetof(device_output_options, WarnOptions), sizeof(warn_specific_options)},
    {PROD_WIND, offsetof(device_output_options, WindOptions), sizeof(wind_specific_options)},
    {PROD_FCAST, offsetof(device_output_options, WindOptions), sizeof(wind_specific_options)},
    {PROD_NDOP, offsetof(device_output_options, WindOptions), sizeof(wind_specific_options)},
    {PROD_TDWR, offsetof(device_output_options, WarnOptions), sizeof(warn_specific_options)},
    {PROD_VAD, offsetof(device_output_options, VadOptions), sizeof(vad_specific_options)},
    {PROD_THICK, offsetof(device_output_options, ThickOptions), sizeof(thick_specific_options)},
    {PROD_SWS, offsetof(device_output_options, SwsOptions), sizeof(sws_specific_options)},
};
// The lookup compares plain numbers, so a renumbered product type would silently pick another
// type's settings area. These checks stop the build instead.
static_assert(PROD_CAPPI == 3 && PROD_TRACK == 6 && PROD_VVP == 9 && PROD_WARN == 12 && PROD_WIND == 22 &&
              PROD_FCAST == 25 && PROD_NDOP == 26 && PROD_TDWR == 29 && PROD_VAD == 35 && PROD_THICK == 36 &&
              PROD_SWS == 39);
// The six areas lie end to end: 3040 + 20 = 3060, 3060 + 88 = 3148, and so on up to 3204 + 12 =
// 3216. A size change in one of them moves all that follow.
static_assert(offsetof(device_output_options, VadOptions) == 3040 && sizeof(vad_specific_options) == 20 &&
              offsetof(device_output_options, VvpOptions) == 3060 && sizeof(vvp_specific_options) == 88 &&
              offsetof(device_output_options, WarnOptions) == 3148 && sizeof(warn_specific_options) == 20 &&
              offsetof(device_output_options, WindOptions) == 3168 && sizeof(wind_specific_options) == 24 &&
              offsetof(device_output_options, ThickOptions) == 3192 && sizeof(thick_specific_options) == 12 &&
              offsetof(device_output_options, SwsOptions) == 3204 && sizeof(sws_specific_options) == 12);
// Fixes the common fields that both mappings below use. The ring centre's 16 bytes end exactly
// where Forecast begins: 6092 + 16 = 6108.
static_assert(offsetof(device_output_options, Common) + offsetof(common_options, iunits) == 6084 &&
              offsetof(device_output_options, Common) + offsetof(common_options, iComFlags) == 6088 &&
              offsetof(device_output_options, Common) + offsetof(common_options, iRingSpacing) == 6090 &&
              offsetof(device_output_options, Common) + offsetof(common_options, sRingCenter) == 6092 &&
              offsetof(device_output_options, Common) + offsetof(common_options, Forecast) == 6108);

// The scale record's words and where the setting keeps them.
struct scale_word {
    // Both members are byte offsets of a 32-bit word, each into its own structure.
    std::size_t record;
    std::size_t setting;
};
// Both directions walk this one table, so a new row is carried both ways at once. The record's
// device, data_type, texts and entries have no row and are left to other code.
constexpr scale_word k_scale_words[] = {
    {offsetof(pom_scale_record, iflags), offsetof(server_color_scale_def, iflags)},
    {offsetof(pom_scale_record, icolcnt), offsetof(server_color_scale_def, icolcnt)},
    {offsetof(pom_scale_record, istart), offsetof(server_color_scale_def, istart)},
    {offsetof(pom_scale_record, istep), offsetof(server_color_scale_def, istep)},
    {offsetof(pom_scale_record, iset_number), offsetof(server_color_scale_def, iset_number)},
    {offsetof(pom_scale_record, iscale_number), offsetof(server_color_scale_def, iscale_number)},
    {offsetof(pom_scale_record, run_time) + 0, 96},
    {offsetof(pom_scale_record, run_time) + 4, 100},
    {offsetof(pom_scale_record, run_time) + 8, 104},
    {offsetof(pom_scale_record, run_time) + 12, 108},
};
// The run_time rows give the setting's offsets as bare numbers. This check ties them to the
// structure: four words from 96 end at 112, its full size.
static_assert(offsetof(server_color_scale_def, reserved96) == 96 && sizeof(server_color_scale_def) == 112);

using byte_fields::get;
using byte_fields::put;

}  // namespace

// Types can share an area: 3, 22, 25 and 26 all find WindOptions, and 6, 12 and 29 find
// WarnOptions, so a change made for one shows in the others. A type without a row gives null,
// which the caller must expect. The result points into the constant table.
const pso_area* pso_area_of(std::uint32_t product_type) {
    for (const pso_area& a : k_pso)
        if (a.product_type == product_type) return &a;
    return nullptr;
}

void pom_record_from_block(pom_options_record* out, const device_output_options& block, std::uint32_t type) {
    // Types count from 1 while the entries count from 0, so type 40 reads ptype[39]. A type out of
    // range leaves the record untouched, with whatever the caller had put there.
    if (type < 1 || type > static_cast<std::uint32_t>(POM_PRODUCT_TYPES)) return;
    const output_options& e = block.ptype[type - 1];
    std::memcpy(out->apo, e.apo, sizeof out->apo);
    out->irangering = e.irangering;
    // Merges the entry's flags with the block's common ones. The stored words are not masked here,
    // only when a record is written back.
    out->flags = static_cast<std::uint32_t>(e.iSepFlags) | block.Common.iComFlags;
    out->ilayer_mask_index = e.ilayer_mask_index;
    out->iunits = block.Common.iunits;
    out->iRingSpacing = block.Common.iRingSpacing;
    std::memcpy(out->sRingCenter, block.Common.sRingCenter, sizeof out->sRingCenter);
}

void pom_record_to_block(const pom_options_record& rec, device_output_options* block, bool all) {
    // The range check also applies when all entries are stored, although the type then selects
    // none: a record with type 0 changes nothing in either mode.
    if (rec.product_type < 1 || rec.product_type > static_cast<std::uint32_t>(POM_PRODUCT_TYPES)) return;
    auto store = [&](output_options& e) {
        std::memcpy(e.apo, rec.apo, sizeof e.apo);
        // The record's words are wider than the stored fields, so only the low byte is kept here
        // and for the layer mask: 0x105 becomes 5.
        e.irangering = static_cast<std::uint8_t>(rec.irangering);
        e.iSepFlags = static_cast<std::uint16_t>(rec.flags & SEP_FLAGS);
        e.ilayer_mask_index = static_cast<std::uint8_t>(rec.ilayer_mask_index);
    };
    if (all) {
        for (output_options& e : block->ptype) store(e);
    } else {
        output_options& e = block->ptype[rec.product_type - 1];
        // The layer mask is stored before the test of bit 16, since it is the one field that a
        // layer-only record changes. The return then skips the rest of the entry and the common
        // part too.
        e.ilayer_mask_index = static_cast<std::uint8_t>(rec.ilayer_mask_index);
        if (rec.flags & LAYER_ONLY) return;
        store(e);
    }
    // Units, ring spacing, ring centre and bits 7 and 8 exist once per block, so even a store for
    // a single type changes them for every type of that block.
    block->Common.iunits = rec.iunits;
    block->Common.iRingSpacing = static_cast<std::uint16_t>(rec.iRingSpacing);
    block->Common.iComFlags = static_cast<std::uint16_t>(rec.flags & COM_FLAGS);
    std::memcpy(block->Common.sRingCenter, rec.sRingCenter, sizeof rec.sRingCenter);
}

// Fills only the ten words of the table. The caller sets or clears the rest of the record.
void pom_scale_from_setting(pom_scale_record* out, const server_color_scale_def& setting) {
    for (const scale_word& w : k_scale_words)
        put<std::uint32_t>(out, w.record, get<std::uint32_t>(&setting, w.setting));
}

void pom_scale_to_setting(const pom_scale_record& rec, server_color_scale_def* setting) {
    // The table covers 40 of the setting's 112 bytes. Clearing first keeps old content from
    // surviving in the others.
    std::memset(setting, 0, sizeof *setting);
    for (const scale_word& w : k_scale_words)
        put<std::uint32_t>(setting, w.setting, get<std::uint32_t>(&rec, w.record));
}

// Fills the parts of the record that come from the shared area rather than from a setting. Nothing
// is cleared here, so fields that are skipped keep the caller's bytes.
void pom_scale_from_scales_area(pom_scale_record* out, const unsigned char* area, int c) {
    namespace sl = scales_area_layout;
    if (!area) return;
    for (int k = 0; k < 8; ++k) {
        // Exactly 20 characters are copied, and a text that uses all of them has no NUL in the
        // record. Text 7 starts at 76 + 7 x 212 = 1560.
        char text[21] = {};
        std::memcpy(text, area + sl::TEXTS + sl::TEXT_STEP * static_cast<std::size_t>(k), 20);
        std::memcpy(out->texts[k], text, 20);
    }
    // The eight texts are already filled at this point, so an index outside 0 to 21 leaves out
    // only the entries.
    if (c < 0 || c >= sl::SHARED_SCALES) return;
    // Scale 21, the last, starts at 1772 + 21 x 1920 = 42092 and ends at 44012, within the area's
    // 44376 bytes.
    const unsigned char* scale = area + sl::SCALES + sl::SCALE_STEP * static_cast<std::size_t>(c);
    for (int i = 0; i < 32; ++i) {
        const unsigned char* e = scale + sl::ENTRY_STEP * static_cast<std::size_t>(i);
        std::memcpy(out->entries[i].text, e, 20);
        // The two single bytes widen to full words in the record, while word52 is copied as a
        // word.
        out->entries[i].byte56 = e[sl::ENTRY_BYTE56];
        out->entries[i].byte57 = e[sl::ENTRY_BYTE57];
        out->entries[i].word52 = get<std::uint32_t>(e, sl::ENTRY_WORD52);
    }
}
