// The product-configuration wire form: descriptor rows walked in both
// directions (see pcf_wire.h).
#include "server/pcf_wire.h"

#include <cstring>
#include <span>

#include "services/byte_fields.h"
#include "services/times.h"
#include "structures/product_config.h"

namespace {

// LOAD (record to wire) and SAVE (wire to record) of one field:
//   w32      unchanged
//   u8, u16  zero-extended; the low 8 or 16 bits
//   i16      sign-extended; the low 16 bits
//   angle    bam16 into the high half; rounded back to the nearest bam16
//   angle_high  as angle, but SAVE takes the high half without rounding
//   x100     i16 times 100; divided by 100, truncated toward zero
//   percent  u8 times 100; (value + 50) / 100
//   text     the record's text up to its first NUL, at most n bytes, the rest
//            zero; the n bytes copied back
//   bytes    n bytes both ways
//   trimmed  12 characters, trailing blanks removed, in a 16-byte field;
//            read back and blank-padded to 12
//   time     ymds_time as a ymd_record of 5 words
enum class kind : std::uint8_t { w32, u8, u16, i16, angle, angle_high, x100, percent, text, bytes, trimmed, time };

// One row ties a place in the wire form to a place in the record, and both directions read the
// same row. Wire offsets are in bytes but must be multiples of 4, because load and save turn them
// into word indexes.
struct field {
    kind k;
    std::uint16_t wire;    // byte offset in the wire form (or the type part)
    std::uint16_t record;  // byte offset in the record (or its product-specific part)
    std::uint8_t n = 0;    // bytes of a text
    // Save skips such a row, so the record keeps the zero put there when it was cleared.
    bool load_only = false;
};

// Lets the tables give plain integers; the length is kept in one byte, so it can't exceed 255.
constexpr field text(int wire, int record, int n) {
    return {kind::text, static_cast<std::uint16_t>(wire), static_cast<std::uint16_t>(record),
            static_cast<std::uint8_t>(n)};
}
// Carries the whole part unchanged at the same offsets. Where a text row follows it in a table,
// that row overwrites its own bytes on loading, which clears whatever stood after the text's NUL.
constexpr field bytes80{kind::bytes, 0, 0, 80};

// A number takes a full word on the wire even if the record keeps only one byte of it. A trimmed
// name grows from 12 bytes to 16, which leaves room for its NUL.
constexpr std::size_t wire_width(const field& f) {
    switch (f.k) {
        case kind::trimmed: return 16;
        case kind::time: return 20;
        case kind::text:
        case kind::bytes: return f.n;
        default: return 4;
    }
}
// The default covers the 16-bit kinds: u16, i16, both angles and x100.
constexpr std::size_t record_width(const field& f) {
    switch (f.k) {
        case kind::w32: return 4;
        case kind::u8:
        case kind::percent: return 1;
        case kind::trimmed: return 12;
        case kind::time: return sizeof(ymds_time);
        case kind::text:
        case kind::bytes: return f.n;
        default: return 2;
    }
}

// The common fields, in wire order.
constexpr field k_common[] = {
    {kind::i16, 0, 0},       // structure identifier
    {kind::w32, 4, 4},       // structure size
    {kind::i16, 8, 2},       // format version
    {kind::i16, 12, 8},
    {kind::i16, 16, 10},     // flags
    {kind::u16, 20, 12},     // product type
    {kind::time, 24, 32},
    {kind::time, 44, 44},
    {kind::u16, 64, 14},
    {kind::w32, 68, 16},
    text(72, 62, 12),        // configuration name
    text(84, 74, 12),        // task name
    {kind::u16, 96, 86},
    {kind::w32, 100, 88},
    {kind::w32, 104, 92},
    {kind::w32, 108, 96},
    {kind::w32, 112, 100},
    {kind::w32, 116, 104},
    {kind::w32, 120, 108},
    {kind::w32, 124, 112},
    {kind::u8, 136, 128},
    {kind::u16, 140, 130},
    text(144, 132, 12),
    {kind::u16, 160, 144},
    {kind::u8, 164, 146},
    {kind::i16, 168, 148},
    {kind::w32, 172, 152},
    {kind::w32, 176, 156},
    {kind::i16, 180, 160},
    {kind::i16, 184, 162},
    text(300, 244, 16),
    text(316, 260, 12),
};

// Type parts; offsets inside the 112-byte type part and the 80-byte part.
constexpr field k_ppi[] = {{kind::angle, 0, 0}, {kind::w32, 4, 4}, {kind::w32, 8, 8}};
constexpr field k_rhi[] = {{kind::angle, 0, 0}};
// The 16-bit value at record byte 10 becomes a full word at wire 12, so the text that follows
// moves from 12 to 16.
constexpr field k_cappi[] = {{kind::w32, 0, 0}, {kind::w32, 4, 4},  {kind::u16, 8, 8},
                             {kind::angle, 12, 10}, text(16, 12, 12), {kind::w32, 28, 24}};
constexpr field k_cross[] = {{kind::angle, 0, 0}, {kind::u16, 4, 2}, {kind::w32, 8, 12}, {kind::w32, 12, 16},
                             {kind::trimmed, 16, 20}};
constexpr field k_top[] = {{kind::i16, 0, 4}};
// The wire order is the reverse of the record order here: record byte 4 goes first and record byte
// 0 second.
constexpr field k_thick[] = {{kind::i16, 0, 4}, {kind::w32, 4, 0}};
// The text row has to come after the raw copy, or the copy would bring back the bytes behind the
// NUL.
constexpr field k_track[] = {bytes80, text(36, 36, 12)};
constexpr field k_rain[] = {{kind::w32, 0, 0}, {kind::u16, 4, 8}, {kind::i16, 8, 10}, text(12, 12, 12),
                            {kind::u16, 24, 6}};
constexpr field k_vvp[] = {{kind::w32, 0, 0},   {kind::w32, 4, 4},   {kind::w32, 8, 8},   {kind::w32, 12, 12},
                           {kind::i16, 16, 16}, {kind::w32, 20, 20}, {kind::w32, 24, 24}, {kind::u16, 28, 18},
                           {kind::u16, 32, 28}, {kind::u16, 36, 30}, {kind::u16, 40, 32}, {kind::u16, 44, 34},
                           {kind::u16, 48, 36}, {kind::u16, 52, 38}};
// The record's first word travels last, at wire 24.
constexpr field k_shear[] = {{kind::angle, 0, 4}, {kind::w32, 4, 8}, text(8, 12, 12), {kind::w32, 20, 24},
                             {kind::w32, 24, 0}};
// Four names 12 bytes apart in the record lie 16 apart on the wire: 24, 36, 48, 60 become 32, 48,
// 64, 80. With the four single bytes widened to words, the last row ends at 112 and fills the type
// part completely.
constexpr field k_warn[] = {{kind::w32, 0, 0},      {kind::w32, 4, 4},      {kind::w32, 8, 8},
                            {kind::w32, 12, 12},    {kind::i16, 16, 16},    {kind::i16, 20, 18},
                            {kind::i16, 24, 20},    {kind::w32, 28, 76},    {kind::trimmed, 32, 24},
                            {kind::trimmed, 48, 36}, {kind::trimmed, 64, 48}, {kind::trimmed, 80, 60},
                            {kind::u8, 96, 72},     {kind::u8, 100, 73},    {kind::u8, 104, 74},
                            {kind::u8, 108, 75}};
constexpr field k_catch[] = {bytes80, text(16, 16, 12), text(28, 28, 16)};
constexpr field k_max[] = {{kind::w32, 0, 4}, {kind::w32, 4, 8}, {kind::w32, 8, 12}, {kind::i16, 12, 16},
                           {kind::i16, 16, 18}};
constexpr field k_sline[] = {bytes80, text(40, 40, 12)};
constexpr field k_plain[] = {bytes80};
// COMP's sixteen 3-character texts (type part 32-95) are hand code.
constexpr field k_comp[] = {{kind::u8, 0, 0}, {kind::u16, 4, 2}, {kind::u8, 8, 1}, {kind::trimmed, 12, 4},
                            text(28, 16, 4), {kind::u8, 96, 79}};
// The fields that both layouts share. The row from record byte 14 to wire 36 carries the layout
// selector, and the rows of the chosen layout continue at wire 40.
constexpr field k_dwell[] = {{kind::w32, 0, 0}, {kind::w32, 4, 4},  {kind::i16, 8, 8}, {kind::i16, 12, 10},
                             {kind::u16, 16, 12}, {kind::u8, 20, 15}, text(24, 16, 12), {kind::u8, 36, 14}};
// The short layout. It uses the same wire bytes from 40 on as the long one with other meanings, so
// the two tables must not be applied together.
constexpr field k_dwell_12[] = {text(40, 28, 4), text(44, 32, 4), {kind::w32, 48, 36}, {kind::w32, 52, 56}};
constexpr field k_dwell_other[] = {{kind::angle, 40, 28}, {kind::angle, 44, 30}, {kind::u16, 48, 32},
                                   {kind::u16, 52, 34},   {kind::w32, 56, 36},   text(60, 40, 12),
                                   {kind::i16, 72, 52},   {kind::w32, 76, 56},   {kind::w32, 80, 60},
                                   {kind::u16, 84, 64},   {kind::angle, 88, 66}, {kind::percent, 92, 54}};
// Values kept in the record as 16-bit numbers travel multiplied by 100: 25 is sent as 2500.
constexpr field k_sri[] = {{kind::w32, 0, 0},        {kind::x100, 4, 16}, {kind::x100, 8, 18},
                           {kind::angle_high, 12, 20}, {kind::x100, 16, 30}, {kind::u16, 20, 32}};
// Wire word 4 has no row and is sent as 0. The two load-only values are sent to the client, but
// nothing it sends back is stored in them.
constexpr field k_mlhgt[] = {{kind::w32, 0, 0},  {kind::i16, 8, 6},   {kind::i16, 12, 8},
                             {kind::u16, 16, 10}, {kind::w32, 20, 12}, {kind::u16, 24, 16, 0, true},
                             {kind::u16, 28, 18, 0, true}, {kind::u16, 32, 20}, {kind::u16, 36, 22}};

constexpr std::uint8_t DWELL_SHORT_LAYOUT = 12;  // the part's byte 14 that selects the short layout
// This offset and the next name the same selector in the record and on the wire, and must agree
// with its row in k_dwell.
constexpr std::size_t DWELL_LAYOUT_BYTE = 14;
constexpr std::size_t DWELL_LAYOUT_WIRE = 36;
constexpr std::size_t COMP_TEXTS = 16;
// The texts are 4 bytes apart on the wire and 3 apart in the record. Text 5 is at wire 32 + 20 =
// 52 and at part byte 20 + 15 = 35.
constexpr std::size_t COMP_TEXT_WIRE = 32;
constexpr std::size_t COMP_TEXT_PART = 20;
// When this byte of the part is 0, loading replaces the three wire bytes from here with part bytes
// 12 to 14.
constexpr std::size_t NDOP_FLAG_BYTE = 68;

// Checks at compile time that no row ends past either side, so the loops below need no bounds
// checks. Only the tables named in the asserts are covered; a new table needs its own entry there.
template <std::size_t N>
constexpr bool fits(const field (&rows)[N], std::size_t wire_size, std::size_t record_size) {
    for (const field& f : rows)
        if (f.wire + wire_width(f) > wire_size || f.record + record_width(f) > record_size) return false;
    return true;
}
static_assert(fits(k_common, PCF_WIRE_FILLED_BYTES, sizeof(product_configuration)));
static_assert(fits(k_ppi, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) && fits(k_rhi, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_cappi, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_cross, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_top, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) && fits(k_thick, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_track, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_rain, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_vvp, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_shear, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_warn, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_catch, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_max, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_sline, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_comp, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_dwell, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_dwell_12, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_dwell_other, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_sri, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE) &&
              fits(k_mlhgt, PCF_TYPE_PART_BYTES, PRODUCT_PART_SIZE));
// The sixteen wire texts end at 32 + 64 = 96, just where the last row of k_comp begins, and the
// record texts end at 20 + 48 = 68, before its byte 79.
static_assert(COMP_TEXT_WIRE + 4 * COMP_TEXTS <= 96 && COMP_TEXT_PART + 3 * COMP_TEXTS <= 79);
// The type part must end exactly where the common rows resume: at byte 244 in the record and at
// byte 300 on the wire.
static_assert(offsetof(product_configuration, part) + PRODUCT_PART_SIZE == 244 && PCF_TYPE_PART_OFFSET == 188 &&
              PCF_TYPE_PART_OFFSET + PCF_TYPE_PART_BYTES == 300);

using rows = std::span<const field>;

// The type part's rows by product type; DWELL adds the rows of its layout.
rows type_rows(product_type type) {
    switch (type) {
        case PROD_PPI: return k_ppi;
        case PROD_RHI: return k_rhi;
        case PROD_CAPPI: return k_cappi;
        case PROD_XSECT:
        case PROD_VUSER: return k_cross;
        case PROD_TOPS:
        case PROD_BASE:
        case PROD_HMAX: return k_top;
        case PROD_THICK: return k_thick;
        case PROD_TRACK:
        case PROD_FCAST: return k_track;
        case PROD_RAIN1:
        case PROD_RAINN: return k_rain;
        case PROD_VVP: return k_vvp;
        case PROD_SHEAR: return k_shear;
        case PROD_WARN: return k_warn;
        case PROD_CATCH: return k_catch;
        case PROD_MAX: return k_max;
        case PROD_SLINE: return k_sline;
        case PROD_COMP: return k_comp;
        case PROD_DWELL: return k_dwell;
        case PROD_SRI: return k_sri;
        case PROD_MLHGT: return k_mlhgt;
        // A type without a table of its own has its 80 bytes carried unchanged, so nothing in the
        // part is lost on the way.
        default: return k_plain;  // NDOP too, with its fallback
    }
}

// Byte k of a run of words in the text rule.
std::uint8_t wire_byte(const std::uint32_t* words, std::size_t k) {
    // Byte 0 is the lowest 8 bits of word 0, so byte 5 is bits 8 to 15 of word 1. Shifting gives
    // this on any host byte order.
    return static_cast<std::uint8_t>(words[k / 4] >> (8 * (k % 4)));
}
void set_wire_byte(std::uint32_t* words, std::size_t k, std::uint8_t v) {
    const unsigned shift = 8 * (k % 4);
    // The old byte is cleared before the new one is put in, which is what lets a text row write
    // over a raw copy. For byte 6 the shift is 16, and the other three bytes of word 1 stay.
    words[k / 4] = (words[k / 4] & ~(std::uint32_t{0xFF} << shift)) | std::uint32_t{v} << shift;
}

using byte_fields::get;
using byte_fields::put;

// Writes only the words its rows name, so the caller clears the wire form first. Rows are applied
// in table order, and a later one may overwrite an earlier one.
void load(rows list, const unsigned char* record, std::uint32_t* wire) {
    for (const field& f : list) {
        const unsigned char* r = record + f.record;
        // The reference is used by the one-word kinds; texts and times compute their own positions
        // from the same offset.
        std::uint32_t& w = wire[f.wire / 4];
        switch (f.k) {
            case kind::w32: w = get<std::uint32_t>(r, 0); break;
            case kind::u8: w = r[0]; break;
            case kind::u16: w = get<std::uint16_t>(r, 0); break;
            // Going through a signed 32-bit value copies the sign upwards: -2 is sent as
            // 0xFFFFFFFE.
            case kind::i16: w = static_cast<std::uint32_t>(std::int32_t{get<std::int16_t>(r, 0)}); break;
            case kind::angle:
            // The 16-bit angle fills the high half: a quarter circle, 0x4000, becomes 0x40000000.
            case kind::angle_high: w = std::uint32_t{get<std::uint16_t>(r, 0)} << 16; break;
            // The product is formed in 32 bits, where 16-bit values times 100 fit: -3 becomes
            // -300.
            case kind::x100: w = static_cast<std::uint32_t>(std::int32_t{get<std::int16_t>(r, 0)} * 100); break;
            case kind::percent: w = std::uint32_t{r[0]} * 100; break;
            case kind::text: {
                // Names are blank-padded, so a full one travels whole.
                const void* nul = std::memchr(r, '\0', f.n);
                const std::size_t len = nul ? static_cast<const unsigned char*>(nul) - r : f.n;
                // All n bytes are written, with zeros from the NUL on, so leftovers behind a short
                // name don't reach the client.
                for (std::size_t k = 0; k < f.n; ++k) set_wire_byte(wire, f.wire + k, k < len ? r[k] : 0);
                break;
            }
            case kind::bytes:
                for (std::size_t k = 0; k < f.n; ++k) set_wire_byte(wire, f.wire + k, r[k]);
                break;
            case kind::trimmed: {
                const void* nul = std::memchr(r, '\0', PRODUCT_NAME_SIZE);
                // The search stops at the 12 bytes of the record's name, then trailing blanks are
                // dropped. RAIN with eight blanks gives 4 characters and 12 zeros, an all-blank
                // name gives 16 zeros, and blanks inside a name stay.
                std::size_t len = nul ? static_cast<const unsigned char*>(nul) - r : PRODUCT_NAME_SIZE;
                while (len > 0 && r[len - 1] == ' ') --len;
                for (std::size_t k = 0; k < 16; ++k) set_wire_byte(wire, f.wire + k, k < len ? r[k] : 0);
                break;
            }
            case kind::time: {
                // The time is copied to a local first, since the record bytes may not be aligned
                // for it.
                ymds_time t;
                std::memcpy(&t, r, sizeof t);
                ymd_record y;
                ymds_to_ymd(&y, &t);
                std::uint32_t* out = wire + f.wire / 4;
                out[0] = static_cast<std::uint32_t>(y.iyear);
                out[1] = static_cast<std::uint32_t>(y.imon);
                out[2] = static_cast<std::uint32_t>(y.iday);
                out[3] = static_cast<std::uint32_t>(y.isec);
                out[4] = y.iusec;
                break;
            }
        }
    }
}

// The reverse of load. Record bytes without a row are left alone, so callers clear the record or
// part beforehand.
void save(rows list, const std::uint32_t* wire, unsigned char* record) {
    for (const field& f : list) {
        if (f.load_only) continue;
        unsigned char* r = record + f.record;
        const std::uint32_t w = wire[f.wire / 4];
        switch (f.k) {
            case kind::w32: put(r, 0, w); break;
            case kind::u8: r[0] = static_cast<unsigned char>(w); break;
            // Both kinds keep the low 16 bits, so the sign needs no separate handling: 0xFFFFFFFE
            // is stored as 0xFFFE, which reads back as -2.
            case kind::u16:
            case kind::i16: put(r, 0, static_cast<std::uint16_t>(w)); break;
            // A value within half a unit of the full circle wraps to 0.
            case kind::angle: put(r, 0, static_cast<std::uint16_t>((w + 0x8000u) >> 16)); break;
            // The low half is simply dropped: 0x4000FFFF is stored as 0x4000, where the rounding
            // kind would store 0x4001.
            case kind::angle_high: put(r, 0, static_cast<std::uint16_t>(w >> 16)); break;
            // The word must become signed before the division: -250 gives -2, while as an unsigned
            // number it would give a huge quotient.
            case kind::x100: put(r, 0, static_cast<std::uint16_t>(static_cast<std::int32_t>(w) / 100)); break;
            // Half a unit is added to round to the nearest: 149 gives 1 and 150 gives 2. The sum
            // is formed in 64 bits so that it can't wrap for words near the top of the range.
            case kind::percent: r[0] = static_cast<unsigned char>((std::uint64_t{w} + 50) / 100); break;
            case kind::text:
            case kind::bytes:
                // All n bytes are taken as they come, zeros included, so a text shorter than its
                // field is stored with zeros and not with blanks.
                for (std::size_t k = 0; k < f.n; ++k) r[k] = wire_byte(wire, f.wire + k);
                break;
            case kind::trimmed: {
                std::size_t k = 0;
                for (; k < PRODUCT_NAME_SIZE; ++k) {
                    const std::uint8_t c = wire_byte(wire, f.wire + k);
                    // The name ends at the first NUL or after 12 characters, and the loop below
                    // fills the rest with blanks, the form that load trims. Wire bytes 12 to 15
                    // are not read.
                    if (c == 0) break;
                    r[k] = c;
                }
                for (; k < PRODUCT_NAME_SIZE; ++k) r[k] = ' ';
                break;
            }
            case kind::time: {
                const std::uint32_t* in = wire + f.wire / 4;
                ymd_record y{static_cast<std::int32_t>(in[0]), static_cast<std::int32_t>(in[1]),
                             static_cast<std::int32_t>(in[2]), static_cast<std::int32_t>(in[3]), in[4]};
                ymds_time t;
                ymd_to_ymds(&t, &y);
                std::memcpy(r, &t, sizeof t);
                break;
            }
        }
    }
}

// The selector comes from the part's own byte when loading and from wire word 9 when saving.
rows dwell_layout(std::uint32_t selector) {
    return selector == DWELL_SHORT_LAYOUT ? rows(k_dwell_12) : rows(k_dwell_other);
}

}  // namespace

void pcf_psi_to_wire(product_type type, const void* part, std::uint32_t* type_part) {
    // Words that no row covers are sent as 0 and not as whatever the buffer held before.
    std::memset(type_part, 0, PCF_TYPE_PART_BYTES);
    const auto* p = static_cast<const unsigned char*>(part);
    load(type_rows(type), p, type_part);
    // The layout rows come on top of the shared ones and begin where those end, at wire 40.
    if (type == PROD_DWELL) load(dwell_layout(p[DWELL_LAYOUT_BYTE]), p, type_part);
    if (type == PROD_COMP) {
        // Each a NUL-terminated text of at most 3 characters.
        for (std::size_t k = 0; k < COMP_TEXTS; ++k) {
            const unsigned char* src = p + COMP_TEXT_PART + 3 * k;
            // Once a NUL is seen, the rest of that text is sent as zeros even if the record holds
            // more. The fourth byte of each wire text is never written here, so the clearing above
            // makes it the NUL behind a full three-character text.
            bool ended = false;
            for (std::size_t c = 0; c < 3; ++c) {
                ended = ended || src[c] == 0;
                set_wire_byte(type_part, COMP_TEXT_WIRE + 4 * k + c, ended ? 0 : src[c]);
            }
        }
    }
    // Configurations older than the flag byte keep those bytes at 12.
    if (type == PROD_NDOP && p[NDOP_FLAG_BYTE] == 0)
        for (std::size_t c = 0; c < 3; ++c) set_wire_byte(type_part, NDOP_FLAG_BYTE + c, p[12 + c]);
}

void pcf_wire_to_psi(product_type type, const std::uint32_t* type_part, void* part) {
    // Saving starts from an all-zero part, so bytes without a row and load-only fields have a
    // known value.
    std::memset(part, 0, PRODUCT_PART_SIZE);
    auto* p = static_cast<unsigned char*>(part);
    save(type_rows(type), type_part, p);
    // The layout is chosen from the incoming words, and its rows fill the part from byte 28 on.
    if (type == PROD_DWELL) save(dwell_layout(type_part[DWELL_LAYOUT_WIRE / 4]), type_part, p);
    // Three bytes of each wire text go back next to each other; the fourth, the NUL on the wire,
    // has no place in the record.
    if (type == PROD_COMP)
        for (std::size_t k = 0; k < COMP_TEXTS; ++k)
            for (std::size_t c = 0; c < 3; ++c)
                p[COMP_TEXT_PART + 3 * k + c] = wire_byte(type_part, COMP_TEXT_WIRE + 4 * k + c);
}

void pcf_record_to_wire(const product_configuration* record, std::uint32_t* wire) {
    // Clears the complete wire form, so gaps between the common rows, such as bytes 128 to 135,
    // are sent as zeros.
    std::memset(wire, 0, PCF_WIRE_BYTES);
    load(k_common, reinterpret_cast<const unsigned char*>(record), wire);
    // The offset is in bytes and the pointer counts words: 188 / 4 makes the type part start at
    // word 47.
    pcf_psi_to_wire(record->product_type, record->part, wire + PCF_TYPE_PART_OFFSET / 4);
}

void pcf_wire_to_record(const std::uint32_t* wire, product_configuration* record) {
    std::memset(record, 0, sizeof *record);
    // The common fields must be saved first, because the product type that selects the rows of the
    // type part is then read from the record.
    save(k_common, wire, reinterpret_cast<unsigned char*>(record));
    // By the narrowed type the record keeps, so the saved part loads back
    // through the same rows.
    pcf_wire_to_psi(record->product_type, wire + PCF_TYPE_PART_OFFSET / 4, record->part);
}
