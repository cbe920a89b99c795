// The product-configuration wire form against a second description of it,
// written from the form's field list: for every product type a patterned
// record goes to the wire and back, and every wire byte and every record
// byte is compared with what the list says (carried, trimmed, or zero).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server/pcf_wire.h"
#include "services/times.h"
#include "structures/product_config.h"

namespace {

// Builds the expected result as data: a row gives a field's kind and its two offsets, and apply()
// turns rows into the bytes a load should put on the wire and the bytes a save should bring back.
// expected_for() runs the common rows and then the rows for the record's type over zeroed buffers,
// so a byte that no row names is expected to be zero. Rows run in order, and a later one may
// overwrite an earlier one. The first test compares whole images with these; the others send
// chosen words to pin down rounding, truncation and which type field decides the layout.
enum class K { w32, u8, u16, i16, ang, angh, x100, pct, txt, byt, trim, time };

// wire and rec are byte offsets from whatever bases apply() is given, so common rows count from
// the start and type rows from the type part. n is read for byt and txt alone; the other kinds
// have fixed widths. load_only marks a value that goes out but comes back as zero.
struct F {
    K k;
    int wire;
    int rec;
    int n = 0;
    bool load_only = false;
};

using Fs = std::vector<F>;

const Fs& common() {
    // A hole in the wire offsets is itself a claim: no row covers bytes 128 to 135, so they must
    // be zero. A time row takes 20 wire bytes for 12 record bytes, which is why 24 is followed by
    // 44 on the wire but 32 by 44 in the record.
    static const Fs f = {
        {K::i16, 0, 0},     {K::w32, 4, 4},      {K::i16, 8, 2},      {K::i16, 12, 8},    {K::i16, 16, 10},
        {K::u16, 20, 12},   {K::time, 24, 32},   {K::time, 44, 44},   {K::u16, 64, 14},   {K::w32, 68, 16},
        {K::txt, 72, 62, 12}, {K::txt, 84, 74, 12}, {K::u16, 96, 86}, {K::w32, 100, 88},  {K::w32, 104, 92},
        {K::w32, 108, 96},  {K::w32, 112, 100},  {K::w32, 116, 104},  {K::w32, 120, 108}, {K::w32, 124, 112},
        {K::u8, 136, 128},  {K::u16, 140, 130},  {K::txt, 144, 132, 12}, {K::u16, 160, 144}, {K::u8, 164, 146},
        {K::i16, 168, 148}, {K::w32, 172, 152},  {K::w32, 176, 156},  {K::i16, 180, 160}, {K::i16, 184, 162},
        {K::txt, 300, 244, 16}, {K::txt, 316, 260, 12},
    };
    return f;
}

// Type parts: wire offsets inside the type part, record offsets inside the
// product-specific part. dwell_12 picks DWELL's short layout.
Fs type_part(int type, bool dwell_12) {
    // Copies 80 bytes unchanged. Where a txt row follows it, that row must come second: for type 6
    // it rewrites bytes 36 to 47 and clears what stands after the first NUL, which the plain copy
    // had let through.
    const F plain{K::byt, 0, 0, 80};
    switch (type) {
        case 1: return {{K::ang, 0, 0}, {K::w32, 4, 4}, {K::w32, 8, 8}};
        case 2: return {{K::ang, 0, 0}};
        case 3: return {{K::w32, 0, 0}, {K::w32, 4, 4}, {K::u16, 8, 8}, {K::ang, 12, 10}, {K::txt, 16, 12, 12},
                        {K::w32, 28, 24}};
        case 4:
        case 18: return {{K::ang, 0, 0}, {K::u16, 4, 2}, {K::w32, 8, 12}, {K::w32, 12, 16}, {K::trim, 16, 20}};
        case 5:
        case 33:
        case 34: return {{K::i16, 0, 4}};
        case 36: return {{K::i16, 0, 4}, {K::w32, 4, 0}};
        case 6:
        case 25: return {plain, {K::txt, 36, 36, 12}};
        case 7:
        case 8: return {{K::w32, 0, 0}, {K::u16, 4, 8}, {K::i16, 8, 10}, {K::txt, 12, 12, 12}, {K::u16, 24, 6}};
        case 9: return {{K::w32, 0, 0},   {K::w32, 4, 4},   {K::w32, 8, 8},   {K::w32, 12, 12}, {K::i16, 16, 16},
                        {K::w32, 20, 20}, {K::w32, 24, 24}, {K::u16, 28, 18}, {K::u16, 32, 28}, {K::u16, 36, 30},
                        {K::u16, 40, 32}, {K::u16, 44, 34}, {K::u16, 48, 36}, {K::u16, 52, 38}};
        case 11: return {{K::ang, 0, 4}, {K::w32, 4, 8}, {K::txt, 8, 12, 12}, {K::w32, 20, 24}, {K::w32, 24, 0}};
        // The record order differs from the wire order here: the word at wire 28 lives at record
        // 76, behind the texts. Each trim row uses 16 wire bytes for 12 record bytes, hence the
        // steps of 16 and 12.
        case 12: return {{K::w32, 0, 0},   {K::w32, 4, 4},   {K::w32, 8, 8},   {K::w32, 12, 12},
                         {K::i16, 16, 16}, {K::i16, 20, 18}, {K::i16, 24, 20}, {K::w32, 28, 76},
                         {K::trim, 32, 24}, {K::trim, 48, 36}, {K::trim, 64, 48}, {K::trim, 80, 60},
                         {K::u8, 96, 72},  {K::u8, 100, 73}, {K::u8, 104, 74}, {K::u8, 108, 75}};
        case 13: return {plain, {K::txt, 16, 16, 12}, {K::txt, 28, 28, 16}};
        case 16: return {{K::w32, 0, 4}, {K::w32, 4, 8}, {K::w32, 8, 12}, {K::i16, 12, 16}, {K::i16, 16, 18}};
        case 21: return {plain, {K::txt, 40, 40, 12}};
        case 28: {
            Fs f = {{K::u8, 0, 0}, {K::u16, 4, 2}, {K::u8, 8, 1}, {K::trim, 12, 4}, {K::txt, 28, 16, 4}};
            // Sixteen 3-byte texts lie packed in the record but get a word each on the wire. The
            // last one, k = 15, goes from record 65 to wire 92, and the fourth byte of each word
            // stays zero.
            for (int k = 0; k < 16; ++k) f.push_back({K::txt, 32 + 4 * k, 20 + 3 * k, 3});
            f.push_back({K::u8, 96, 79});
            return f;
        }
        case 31: {
            Fs f = {{K::w32, 0, 0}, {K::w32, 4, 4}, {K::i16, 8, 8}, {K::i16, 12, 10}, {K::u16, 16, 12},
                    {K::u8, 20, 15}, {K::txt, 24, 16, 12}, {K::u8, 36, 14}};
            // Both layouts start at wire 40, after the shared rows. Record byte 14, which selects
            // between them, travels in the shared word at 36, so it is available on the wire
            // whichever layout follows.
            const Fs short_layout = {{K::txt, 40, 28, 4}, {K::txt, 44, 32, 4}, {K::w32, 48, 36}, {K::w32, 52, 56}};
            const Fs long_layout = {{K::ang, 40, 28}, {K::ang, 44, 30}, {K::u16, 48, 32}, {K::u16, 52, 34},
                                    {K::w32, 56, 36}, {K::txt, 60, 40, 12}, {K::i16, 72, 52}, {K::w32, 76, 56},
                                    {K::w32, 80, 60}, {K::u16, 84, 64}, {K::ang, 88, 66}, {K::pct, 92, 54}};
            const Fs& more = dwell_12 ? short_layout : long_layout;
            f.insert(f.end(), more.begin(), more.end());
            return f;
        }
        case 32: return {{K::w32, 0, 0}, {K::x100, 4, 16}, {K::x100, 8, 18}, {K::angh, 12, 20}, {K::x100, 16, 30},
                         {K::u16, 20, 32}};
        // Wire bytes 4 to 7 have no row and must be zero. The two load_only fields reach the wire,
        // yet a save leaves zeros at record 16 and 18.
        case 40: return {{K::w32, 0, 0},   {K::i16, 8, 6},   {K::i16, 12, 8},       {K::u16, 16, 10},
                         {K::w32, 20, 12}, {K::u16, 24, 16, 0, true}, {K::u16, 28, 18, 0, true},
                         {K::u16, 32, 20}, {K::u16, 36, 22}};
        default: return {plain};
    }
}

// Low byte first whatever the host order, to match wire_bytes().
void put32(unsigned char* w, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w[i] = static_cast<unsigned char>(v >> (8 * i));
}
// The cast back to 16 bits restores the sign: bytes FE FF give -2, where u16_at() gives 65534.
std::int16_t i16_at(const unsigned char* r) { return static_cast<std::int16_t>(r[0] | r[1] << 8); }
std::uint16_t u16_at(const unsigned char* r) { return static_cast<std::uint16_t>(r[0] | r[1] << 8); }

// Applies fields in order: wire gets the LOAD image (bytes in the text
// rule), back the record bytes a SAVE of that image gives.
void apply(const Fs& fields, const unsigned char* rec, unsigned char* wire, unsigned char* back) {
    for (const F& f : fields) {
        const unsigned char* r = rec + f.rec;
        unsigned char* w = wire + f.wire;
        unsigned char* b = back + f.rec;
        switch (f.k) {
            case K::w32: std::memcpy(w, r, 4); std::memcpy(b, r, 4); break;
            case K::u8: put32(w, r[0]); b[0] = r[0]; break;
            // A byte of 37 goes out as 3700 and returns as (3700 + 50) / 100 = 37, so the stored
            // byte survives the trip.
            case K::pct: put32(w, r[0] * 100u); b[0] = r[0]; break;
            case K::u16: put32(w, u16_at(r)); std::memcpy(b, r, 2); break;
            case K::i16: put32(w, static_cast<std::uint32_t>(std::int32_t{i16_at(r)})); std::memcpy(b, r, 2); break;
            // The sign is kept through the scaling: -2 becomes -200, which is 0xFFFFFF38 on the
            // wire.
            case K::x100: put32(w, static_cast<std::uint32_t>(i16_at(r) * 100)); std::memcpy(b, r, 2); break;
            case K::ang:
            // Both angle kinds load alike, into the high half with a zero low half. Rounding on
            // save therefore changes nothing here; the two kinds part only for sent words with low
            // bits set.
            case K::angh: put32(w, static_cast<std::uint32_t>(u16_at(r)) << 16); std::memcpy(b, r, 2); break;
            case K::byt: std::memcpy(w, r, f.n); std::memcpy(b, r, f.n); break;
            case K::txt: {
                int len = 0;
                while (len < f.n && r[len]) ++len;
                // A text that fills all n bytes has no terminator in either image.
                for (int i = 0; i < f.n; ++i) w[i] = b[i] = i < len ? r[i] : 0;
                break;
            }
            case K::trim: {
                int len = 0;
                while (len < 12 && r[len]) ++len;
                while (len > 0 && r[len - 1] == ' ') --len;
                // The two sides pad differently: "AB CD" followed by blanks and NULs becomes five
                // characters and eleven zeros on the wire, but five characters and seven blanks in
                // the record. A trimmed text need not return byte for byte.
                for (int i = 0; i < 16; ++i) w[i] = i < len ? r[i] : 0;
                for (int i = 0; i < 12; ++i) b[i] = i < len ? r[i] : ' ';
                break;
            }
            case K::time: {
                ymds_time t;
                // Copied out because rec points into raw bytes with no alignment promise. The
                // record side expects the same stamp back unchanged, so the input must be one that
                // survives conversion both ways.
                std::memcpy(&t, r, sizeof t);
                ymd_record y;
                ymds_to_ymd(&y, &t);
                put32(w, y.iyear);
                put32(w + 4, y.imon);
                put32(w + 8, y.iday);
                put32(w + 12, y.isec);
                put32(w + 16, y.iusec);
                std::memcpy(b, r, sizeof t);
                break;
            }
        }
        // Has to follow the switch, which has just copied the value into b. The widths cover a
        // word or a 16-bit field, so a load_only row of another size would need more here.
        if (f.load_only) std::memset(b, 0, f.k == K::w32 ? 4 : 2);
    }
}

// Distinct bytes with many high bits, blanks and NULs inside some texts,
// valid time stamps, the type and DWELL's layout byte as asked.
product_configuration patterned(int type, int seed, bool dwell_12) {
    product_configuration c;
    auto* b = reinterpret_cast<unsigned char*>(&c);
    // Fills the whole object first, because the assignments below must win over the pattern. For i
    // = 8 and seed 0 the sum is 1285, XOR 1 gives 1284, and the byte is 4.
    for (std::size_t i = 0; i < sizeof c; ++i) b[i] = static_cast<unsigned char>((i * 151 + 77 + seed * 13) ^ (i >> 3));
    c.product_type = static_cast<std::uint16_t>(type);
    const ymds_time t1{43200, static_cast<std::uint16_t>(YMDS_UTC | 500), 2026, 12, 19};
    const ymds_time t2{86399, 999, 2026, 1, 31};
    c.ingest_time = t1;
    c.schedule_stamp = t2;
    std::memcpy(c.name, "CFG NAME    ", 12);
    if (seed == 1) std::memcpy(c.task_name, "TASK\0XYZ    ", 12);  // a NUL inside
    if (seed == 2) {
        // Type 4 trims these bytes to "AB CD". Type 12 has its first text four bytes further on,
        // so it sees "D", three blanks and a NUL, and must keep just "D".
        std::memcpy(c.part + 20, "AB CD   \0\0\0\0", 12);  // trimmed texts of XSECT and WARN
        std::memcpy(c.part + 4, "X           ", 12);    // COMP
        std::memcpy(c.part + 20 + 3 * 5, "A\0B", 3);      // a COMP text with its NUL inside
    }
    if (type == 31) c.part[14] = dwell_12 ? 12 : 3;
    return c;
}

struct Expected {
    unsigned char wire[PCF_WIRE_BYTES];
    unsigned char back[sizeof(product_configuration)];
};

Expected expected_for(const product_configuration& c, bool dwell_12) {
    // The zero fill is what makes an unlisted byte an expectation rather than a gap.
    Expected e{};
    const auto* r = reinterpret_cast<const unsigned char*>(&c);
    apply(common(), r, e.wire, e.back);
    apply(type_part(c.product_type, dwell_12), r + offsetof(product_configuration, part),
          e.wire + PCF_TYPE_PART_OFFSET, e.back + offsetof(product_configuration, part));
    // Type 26 has no case of its own and gets the plain copy, so this must come after apply() or
    // that copy would overwrite it.
    if (c.product_type == 26 && c.part[68] == 0) std::memcpy(e.wire + PCF_TYPE_PART_OFFSET + 68, c.part + 12, 3);
    return e;
}

void wire_bytes(const std::uint32_t* words, unsigned char* out) {
    for (std::size_t i = 0; i < PCF_WIRE_WORDS; ++i) put32(out + 4 * i, words[i]);
}

TEST(PcfWire, EveryTypeToTheWireAndBack) {
    // The range takes in types without a case, such as 0, 41 and 42, which must travel as plain
    // bytes. Three seeds and the extra layout of type 31 make 43 * 3 + 3 = 132 round trips.
    for (int type = 0; type <= 42; ++type) {
        for (int seed = 0; seed < 3; ++seed) {
            for (bool dwell_12 : {false, true}) {
                if (dwell_12 && type != 31) continue;
                const product_configuration c = patterned(type, seed, dwell_12);
                const Expected e = expected_for(c, dwell_12);
                std::uint32_t wire[PCF_WIRE_WORDS];
                // With 0xEE in the buffer, a word the conversion forgets to write shows up instead
                // of passing as zero. The record below is filled for the same reason.
                std::memset(wire, 0xEE, sizeof wire);
                pcf_record_to_wire(&c, wire);
                unsigned char got[PCF_WIRE_BYTES];
                wire_bytes(wire, got);
                for (std::size_t i = 0; i < PCF_WIRE_BYTES; ++i)
                    ASSERT_EQ(got[i], e.wire[i]) << "wire byte " << i << " type " << type << " seed " << seed;

                product_configuration back;
                std::memset(&back, 0xEE, sizeof back);
                pcf_wire_to_record(wire, &back);
                const auto* b = reinterpret_cast<const unsigned char*>(&back);
                for (std::size_t i = 0; i < sizeof back; ++i)
                    ASSERT_EQ(b[i], e.back[i]) << "record byte " << i << " type " << type << " seed " << seed;
            }
        }
    }
}

TEST(PcfWire, NdopFallbackOnlyOnLoad) {
    product_configuration c = patterned(26, 0, false);
    c.part[68] = 0;
    std::memcpy(c.part + 12, "\x11\x22\x33", 3);
    std::uint32_t wire[PCF_WIRE_WORDS];
    pcf_record_to_wire(&c, wire);
    const std::uint32_t w68 = wire[(PCF_TYPE_PART_OFFSET + 68) / 4];
    EXPECT_EQ(w68 & 0xFFFFFF, 0x332211u);
    // The fallback replaces three bytes; the top byte of the word still comes from the record's
    // own byte 71.
    EXPECT_EQ(w68 >> 24, c.part[71]);
    product_configuration back;
    pcf_wire_to_record(wire, &back);
    EXPECT_EQ(std::memcmp(back.part + 68, "\x11\x22\x33", 3), 0);  // saved as the fallback gave them
}

TEST(PcfWire, SaveConversionsOfSentValues) {
    struct Case {
        int type;
        int wire;     // offset in the type part
        std::uint32_t value;
        int rec;      // offset in the product-specific part
        int bytes;
        std::uint32_t stored;
    };
    // These words have low bits or sizes a load would not produce. Angles add 0x8000 before taking
    // the high half, so 0xC000 gives 1 and 0x7FFF gives 0. The percent case needs more than 32
    // bits: 4294967295 + 50 divided by 100 is 42949673, whose low byte is 0x29, where a wrapped
    // sum would store 0. The last row shows a 16-bit field keeping the low half without clamping.
    const Case cases[] = {
        {1, 0, 0x0000C000, 0, 2, 1},          // angle rounded
        {1, 0, 0xFFFF8000, 0, 2, 0},          // wraps to 0
        {1, 0, 0x00007FFF, 0, 2, 0},
        {32, 12, 0x0001FFFF, 20, 2, 1},       // SRI's angle: the high half, no rounding
        {32, 4, static_cast<std::uint32_t>(-250), 16, 2, 0xFFFE},  // -2.5 truncates to -2
        {32, 8, 199, 18, 2, 1},
        {31, 92, 149, 54, 1, 1},              // percent: (149 + 50) / 100
        {31, 92, 150, 54, 1, 2},
        {31, 92, 0xFFFFFFFF, 54, 1, 0x29},    // no wrap before the division
        {5, 0, 0x12345678, 4, 2, 0x5678},
    };
    for (const Case& c : cases) {
        std::uint32_t wire[PCF_WIRE_WORDS] = {};
        wire[20 / 4] = static_cast<std::uint32_t>(c.type);
        wire[(PCF_TYPE_PART_OFFSET + c.wire) / 4] = c.value;
        product_configuration r;
        pcf_wire_to_record(wire, &r);
        // Cleared first since one or two bytes are copied in; on a little-endian host they land at
        // the low end, so stored holds the field's raw bits, 0xFFFE for -2.
        std::uint32_t got = 0;
        std::memcpy(&got, r.part + c.rec, c.bytes);
        EXPECT_EQ(got, c.stored) << "type " << c.type << " wire " << c.wire;
    }
}

TEST(PcfWire, TypePartFollowsTheRecordTypeOnLoadAndTheWireTypeOnSave) {
    product_configuration c = patterned(1, 0, false);
    std::uint32_t wire[PCF_WIRE_WORDS];
    pcf_record_to_wire(&c, wire);
    wire[20 / 4] = 2;  // a RHI now: only the angle comes back
    product_configuration back;
    pcf_wire_to_record(wire, &back);
    EXPECT_EQ(back.product_type, 2);
    EXPECT_EQ(std::memcmp(back.part, c.part, 2), 0);
    // The words for record bytes 4 to 11 are still on the wire from type 1. Zeros here show that
    // the save went by the changed type and also cleared the rest of the part.
    for (std::size_t i = 2; i < PRODUCT_PART_SIZE; ++i) ASSERT_EQ(back.part[i], 0) << i;
}

}  // namespace
