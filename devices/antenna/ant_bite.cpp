// Built-in test state (see ant_bite.h): field check and normalising,
// decoding, evaluation, getters, setup load/install/save, unit packets,
// commands, buttons and the display text of one field.
#include "devices/antenna/ant_bite.h"

#include <libintl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_lib.h"
#include "devices/antenna/ant_status.h"
#include "services/times.h"

namespace {

// Kept per process, not in the shared cluster, so each process learns separately whether it has
// seen the current setup. g_copied_once forces the first copy even while the shared generation is
// still 0.
std::uint32_t g_generation_copied = 0;
bool g_copied_once = false;

AntCluster* seg() { return ant_detail::segment(); }

// Counts of a setup that other processes write, bounded to their tables.
int field_count(const bitex_setup& s) { return std::min<int>(s.ifield_cnt, BITEX_FIELDS); }
int unit_count(const bitex_setup& s) { return std::min<int>(s.iunit_cnt & 0xFF, BITEX_UNITS); }

// The field's unit when it is one of the setup's units, else null.
const bitex_unit_info* unit_of(const bitex_setup& s, const bitex_field_def& f) {
    // Null covers a unit index at or past the bounded count, so callers test the pointer before
    // touching a unit's packet area.
    return f.iunit < unit_count(s) ? &s.units[f.iunit] : nullptr;
}

// Bits are packed 32 to a word, lowest first: field 70 is bit 6 of word 2.
bool get_bit(const std::uint32_t* bits, int i) { return (bits[i >> 5] >> (i & 31)) & 1u; }
void put_bit(std::uint32_t* bits, int i, bool on) {
    if (on)
        bits[i >> 5] |= 1u << (i & 31);
    else
        bits[i >> 5] &= ~(1u << (i & 31));
}

// Reads the four bytes at offset 56 of the record. memcpy avoids an unaligned or wrongly typed
// access. A nonzero word makes a button field latch in AntBiteButton and show as latched in
// AntBiteFieldText.
std::uint32_t word56(const bitex_field_def& f) {
    std::uint32_t w;
    std::memcpy(&w, reinterpret_cast<const std::uint8_t*>(&f) + 56, 4);
    return w;
}
std::uint8_t byte_at(const bitex_field_def& f, int offset) { return reinterpret_cast<const std::uint8_t*>(&f)[offset]; }

// Text that fills its array loses its last character to the terminator; text already terminated is
// untouched.
void terminate_text(char* text, std::size_t size) {
    if (!std::memchr(text, '\0', size)) text[size - 1] = '\0';
}

// The value bit is left alone, because a field that is suppressed itself may still serve as the
// gate of another.
void clear_field_bits(ant_bite_state& b, int i) {
    put_bit(b.warning_bits, i, false);
    put_bit(b.critical_bits, i, false);
    put_bit(b.evaluated_bits, i, false);
}

// Turns received bytes into a value bit or an analog value and leaves the fault bits to evaluate,
// which must run afterwards. Control units are skipped because their value bits come from
// AntBiteButton, not from a packet.
void decode_field(AntCluster* c, int i) {
    const bitex_setup& s = c->bitex;
    const bitex_field_def& f = s.fields[i];
    const bitex_unit_info* u = unit_of(s, f);
    if (f.ldisabled || !u || u->lcontrol_unit) return;
    const std::uint8_t* p = c->bite.units[f.iunit].received;
    // Only bytes of the received packet, below its final byte.
    const int end = std::min<int>(u->iunit_length, 128) - 1;
    // With a unit length of 10, end is 9 and byte 8 is the last one a field may read.
    if (f.ibyte >= end) return;
    if (!u->lQBite) {
        put_bit(c->bite.value_bits, i, (p[f.ibyte] >> std::min<int>(f.ibit, 7)) & 1);
        return;
    }
    // For these units ibit is a count of 7-bit bytes, not a bit number. It is held to 1 to 5 and
    // cut at the packet's end: ibit 3 at byte 7 with end 9 reads two bytes.
    const int n = std::min<int>({std::max<int>(f.ibit, 1), 5, end - f.ibyte});
    const int top = f.ibyte + n - 1;
    std::int64_t value = p[top];
    // The highest byte comes last in the packet and its bit 6 is the sign. Bytes 0x7E, 0x7F give
    // -1 from the top byte, then -1 * 128 + 126 = -2. Multiplying rather than shifting keeps the
    // negative case well defined.
    if (f.cs.Q_Sts.lSigned && (value & 0x40)) value |= ~std::int64_t{0x7F};
    for (int k = top - 1; k >= f.ibyte; --k) value = value * 128 + p[k];
    c->bite.analog[i] =
        static_cast<float>(static_cast<double>(value) * f.cs.Q_Sts.fCalSlope + f.cs.Q_Sts.fCalOffset);
}

// Rebuilds the fault bits of the whole table from value_bits and analog, so it can be repeated
// without new data. The summary is 0 for none, 1 for warning and 2 for critical, with the
// lowest-numbered field at that level. Both are built in locals and stored at the end, so
// half-finished results are not published.
void evaluate(AntCluster* c) {
    ant_bite_state& b = c->bite;
    const bitex_setup& s = c->bitex;
    const int count = field_count(s);
    std::uint32_t summary = 0, index = 0;
    for (int i = 0; i < BITEX_FIELDS; ++i) {
        const bitex_field_def& f = s.fields[i];
        const bitex_unit_info* u = unit_of(s, f);
        // The loop runs past the configured count on purpose: fields dropped from the setup would
        // otherwise keep their old fault bits.
        if (i >= count || f.ldisabled || !u || u->lcontrol_unit) {
            clear_field_bits(b, i);
            continue;
        }
        if (u->lQBite) {
            const qbite_status_info& q = f.cs.Q_Sts;
            const float x = b.analog[i];
            // Bit 4 of the mask picks the direction, and a value equal to the threshold does not
            // trip. With mask 7, warning threshold 5 and critical threshold 2, a value of 3 is a
            // warning but not critical.
            auto crossed = [&](float t) { return (q.iFaultMask & 4) ? x < t : x > t; };
            const bool critical = (q.iFaultMask & 2) && crossed(q.fCriticalThreshold);
            const bool warning = (q.iFaultMask & 1) && crossed(q.fFaultThreshold);
            // A critical field displaces an earlier warning but not an earlier critical. A warning
            // at field 3 and criticals at 9 and 12 give summary 2, field 9.
            if (critical && summary < 2) summary = 2, index = static_cast<std::uint32_t>(i);
            if (warning && summary == 0) summary = 1, index = static_cast<std::uint32_t>(i);
            put_bit(b.critical_bits, i, critical);
            put_bit(b.warning_bits, i, warning);
            put_bit(b.evaluated_bits, i, (q.iFaultMask & 3) != 0);
            continue;
        }
        const bitex_status_info& d = f.cs.sts;
        // Other flag_state values mean the field is shown but not judged, so its evaluated bit
        // stays clear.
        const bool applies = d.flag_state == 1 || d.flag_state == 2;
        const int gate = std::min<int>(d.disable_field, BITEX_FIELDS - 1);
        // A disabled gate field suppresses nothing. The gate's raw value bit is used, not its
        // fault result, so it does not matter whether the gate's index is above or below this
        // field's.
        if (!s.fields[gate].ldisabled) {
            const bool gate_bit = get_bit(b.value_bits, gate);
            // State 1 suppresses the field while the gate bit is low, state 2 while it is high. A
            // suppressed field counts as not evaluated, not as healthy.
            if ((d.disable_state == 1 && !gate_bit) || (d.disable_state == 2 && gate_bit)) {
                clear_field_bits(b, i);
                continue;
            }
        }
        const bool bit = get_bit(b.value_bits, i);
        const bool fault = (d.flag_state == 1 && !bit) || (d.flag_state == 2 && bit);
        // A critical status fault also keeps its warning bit, unlike an analog field, whose two
        // thresholds are tested independently.
        const bool critical = fault && (d.iFlags & 1);
        if (fault && summary == 0) summary = 1, index = static_cast<std::uint32_t>(i);
        if (critical && summary < 2) summary = 2, index = static_cast<std::uint32_t>(i);
        put_bit(b.warning_bits, i, fault);
        put_bit(b.critical_bits, i, critical);
        put_bit(b.evaluated_bits, i, applies);
    }
    if (summary == 0) index = 0;
    b.summary_field = index;
    b.summary = summary;
}

void changed(AntCluster* c) { c->bite.changed = 1; }

}  // namespace

// Relies on the unit count and lengths in s, so those must be settled first. A field that cannot
// be read from its unit's packet is disabled rather than moved. One already disabled only has its
// unit and byte bounded; its texts are not checked.
void AntBiteCheckField(bitex_field_def* f, const bitex_setup* s) {
    if (!f || !s) return;
    f->iunit = std::min<std::uint8_t>(f->iunit, 15);
    // Bytes 0 and 1 of a packet are its header and unit id, and the limit of 126 leaves byte 127
    // of a full 128-byte packet for the final byte.
    f->ibyte = std::clamp<std::uint8_t>(f->ibyte, 2, 126);
    if (f->ldisabled) return;
    if (f->iunit >= unit_count(*s) || f->ibyte >= static_cast<int>(s->units[f->iunit].iunit_length) - 1) {
        f->ldisabled = 1;
        return;
    }
    if (s->units[f->iunit].lQBite) {
        // Here ibit is the number of bytes in the value, 1 to 5, as decode_field uses it.
        if (f->ibit >= 6) f->ibit = 5;
        if (f->ibit == 0) f->ibit = 1;
        terminate_text(f->cs.Q_Sts.sUnitsText, sizeof f->cs.Q_Sts.sUnitsText);
        f->cs.Q_Sts.iFormatLeft = std::min<std::uint8_t>(f->cs.Q_Sts.iFormatLeft, 9);
        f->cs.Q_Sts.iFormatRight = std::min<std::uint8_t>(f->cs.Q_Sts.iFormatRight, 9);
    } else {
        // Here ibit is a bit number. Bit 7 is excluded because packet data bytes carry seven bits.
        f->ibit = std::min<std::uint8_t>(f->ibit, 6);
        f->cs.sts.disable_field = std::min<std::uint16_t>(f->cs.sts.disable_field, 255);
        terminate_text(f->cs.sts.low_text, sizeof f->cs.sts.low_text);
        terminate_text(f->cs.sts.high_text, sizeof f->cs.sts.high_text);
    }
}

// Counts and units are settled before the field loop because AntBiteCheckField judges each field
// against them.
void AntBiteNormaliseSetup(bitex_setup* s) {
    if (!s) return;
    s->ifield_cnt = static_cast<std::uint16_t>(field_count(*s));
    s->iunit_cnt = static_cast<std::uint8_t>(unit_count(*s));
    for (bitex_unit_info& u : s->units) {
        u.iunit_length = std::min<std::uint8_t>(u.iunit_length, 128);
        // A unit marked as both counts as analog, which is also how AntBiteFieldText decides.
        if (u.lQBite) u.lcontrol_unit = 0;
    }
    int last = -1;
    for (int i = 0; i < BITEX_FIELDS; ++i) {
        AntBiteCheckField(&s->fields[i], s);
        if (!s->fields[i].ldisabled) last = i;
    }
    // The count is the highest enabled index plus one, not the number enabled: fields 0 and 7 give
    // 8, and none gives 0.
    s->ifield_cnt = static_cast<std::uint16_t>(last + 1);
}

// A negative unit decodes the fields of all units. Fault bits and the summary stay as they were
// until AntBiteEvaluate.
void AntBiteDecode(int unit) {
    AntCluster* c = seg();
    if (!c) return;
    const int count = field_count(c->bitex);
    for (int i = 0; i < count; ++i)
        if (unit < 0 || c->bitex.fields[i].iunit == unit) decode_field(c, i);
}

void AntBiteEvaluate() {
    if (AntCluster* c = seg()) evaluate(c);
}

// Field 0 is also a real index, so it names a faulty field only when the summary is nonzero.
void AntBiteCounters(std::uint32_t* summary, std::uint32_t* field) {
    AntCluster* c = seg();
    if (summary) *summary = c ? c->bite.summary : 0;
    if (field) *field = c ? c->bite.summary_field : 0;
}

int AntBiteGetBits(std::uint32_t value[8], std::uint32_t warning[8], std::uint32_t critical[8]) {
    AntCluster* c = seg();
    for (int i = 0; i < 8; ++i) {
        if (value) value[i] = c ? c->bite.value_bits[i] : 0;
        if (warning) warning[i] = c ? c->bite.warning_bits[i] : 0;
        if (critical) critical[i] = c ? c->bite.critical_bits[i] : 0;
    }
    return 8;
}

// Reading consumes the latches: they are cleared even when the caller passes null.
int AntBiteTakeButtons(std::uint32_t latches[8]) {
    AntCluster* c = seg();
    for (int i = 0; i < 8; ++i) {
        if (latches) latches[i] = c ? c->bite.latches[i] : 0;
        if (c) c->bite.latches[i] = 0;
    }
    return 8;
}

// Answers 0 when no enabled field has the name, 1 for a low bit and 2 for a high one. The first
// match wins, and disabled fields of the same name are passed over.
int AntBiteFieldState(const char* name) {
    AntCluster* c = seg();
    if (!c || !name) return 0;
    const int count = field_count(c->bitex);
    for (int i = 0; i < count; ++i) {
        const bitex_field_def& f = c->bitex.fields[i];
        if (!f.ldisabled && std::strncmp(f.name_text, name, sizeof f.name_text) == 0)
            return get_bit(c->bite.value_bits, i) ? 2 : 1;
    }
    return 0;
}

// Fills up to n entries, but the answer is limited to the configured units, so it can be less than
// the number written.
int AntBiteUnitCounters(std::uint32_t first[], std::uint32_t second[], int n) {
    AntCluster* c = seg();
    if (!c || n <= 0) return 0;
    const int m = std::min(n, BITEX_UNITS);
    for (int u = 0; u < m; ++u) {
        if (first) first[u] = c->bite.units[u].count1;
        if (second) second[u] = c->bite.units[u].count2;
    }
    return std::min(m, unit_count(c->bitex));
}

int AntBiteUnitAges(std::uint32_t ages[], int n) {
    AntCluster* c = seg();
    if (!c || !ages || n <= 0) return 0;
    const int m = std::min(n, BITEX_UNITS);
    const std::uint32_t now = msec_clock(nullptr);
    for (int u = 0; u < m; ++u) ages[u] = msec_elapsed_guard(now - c->bite.units[u].clock);
    return m;
}

// Answers 1 when the setup is new to this process or force is set. A null buffer still marks the
// generation as seen, so the next unforced call answers 0 until the setup changes.
int AntBiteGetSetup(bitex_setup* buffer, int force) {
    AntCluster* c = seg();
    if (!c) return 0;
    // Taken before the copy: a change made during the copy then leaves a newer generation behind,
    // and the next call copies again.
    const std::uint32_t generation = c->bite.generation;
    if (!force && g_copied_once && generation == g_generation_copied) return 0;
    if (buffer) std::memcpy(buffer, &c->bitex, sizeof *buffer);
    g_generation_copied = generation;
    g_copied_once = true;
    return 1;
}

std::uint32_t AntBiteGetField(bitex_field_def* field, int index) {
    AntCluster* c = seg();
    if (!field) return 0;
    if (!c || index < 0 || index > 255) {
        std::memset(field, 0, sizeof *field);
        return 0;
    }
    *field = c->bitex.fields[index];
    return word56(*field);
}

// The check works on a local copy, so the shared table receives the field already bounded. The
// unit is decoded before evaluating, so faults are judged on the value the new definition reads.
void AntBitePutField(const bitex_field_def* field, int index) {
    AntCluster* c = seg();
    if (!c || !field || index < 0 || index > 255) return;
    bitex_field_def f = *field;
    AntBiteCheckField(&f, &c->bitex);
    c->bitex.fields[index] = f;
    // The count only grows here; disabling the last field leaves it, and AntBiteSaveSetup trims it
    // in the saved copy.
    if (!f.ldisabled && index >= c->bitex.ifield_cnt) c->bitex.ifield_cnt = static_cast<std::uint16_t>(index + 1);
    ++c->bite.generation;
    changed(c);
    AntBiteDecode(f.iunit);
    evaluate(c);
}

// Copies the setup as it stands without checking fields, so callers normalise it first, as
// AntBiteLoadSetup does. memmove permits passing the shared setup itself.
void AntBiteInstallSetup(const bitex_setup* setup) {
    AntCluster* c = seg();
    if (!c || !setup) return;
    std::memmove(&c->bitex, setup, sizeof c->bitex);
    ++c->bite.generation;
    changed(c);
    AntBiteDecode(-1);
    evaluate(c);
}

status_code AntBiteLoadSetup() {
    bitex_setup s;
    const status_code st = bitex_setup_read(&s);
    AntBiteNormaliseSetup(&s);
    AntBiteInstallSetup(&s);
    return st;
}

status_code AntBiteSaveSetup() {
    AntCluster* c = seg();
    if (!c) return ANT_NOT_STARTED;
    bitex_setup s = c->bitex;
    int last = -1;
    for (int i = 0; i < BITEX_FIELDS; ++i)
        if (!s.fields[i].ldisabled) last = i;
    s.ifield_cnt = static_cast<std::uint16_t>(last + 1);
    return bitex_setup_write(&s);
}

// Each unit has a single send buffer, so a second packet is refused while one is pending. The
// length must equal the configured one, and the caller's first two bytes and last byte are
// replaced.
status_code AntBiteSendUnitPacket(int unit, const std::uint8_t* bytes, int length) {
    AntCluster* c = seg();
    if (!c) return ANT_NOT_STARTED;
    const bitex_setup& s = c->bitex;
    if (unit < 0 || unit >= unit_count(s) || s.units[unit].lcontrol_unit) return ANT_BITE_BAD_UNIT;
    const bitex_unit_info& u = s.units[unit];
    if (length != u.iunit_length || length > 128 || length < 2 || !bytes) return ANT_BITE_BAD_SIZE;
    ant_bite_unit& area = c->bite.units[unit];
    if (area.send_pending) return ANT_BITE_BUSY;
    std::memcpy(area.send, bytes, static_cast<std::size_t>(length));
    area.send[0] = u.lQBite ? 0xAF : 0xC0;
    area.send[1] = u.iunit_id;
    // Clearing bit 7 keeps data from looking like a header or the final 0xFF: 0xC1 becomes 0x41.
    // For length 10 this covers bytes 2 to 8.
    for (int i = 2; i <= length - 2; ++i) area.send[i] &= 0x7F;
    area.send[length - 1] = 0xFF;
    // Set last, because the flag declares the buffer complete.
    area.send_pending = 1;
    return STATUS_OK;
}

// The output is zeroed first, so with no cluster the caller gets empty text and zero states. The
// index is clamped, so 300 shows field 255.
void AntBiteFieldText(ant_bite_field_text* out, int index) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    AntCluster* c = seg();
    if (!c) return;
    const int i = std::clamp(index, 0, 255);
    const bitex_setup& s = c->bitex;
    const bitex_field_def& f = s.fields[i];
    const ant_bite_state& b = c->bite;
    const bitex_unit_info* u = unit_of(s, f);
    const bool analog = u && u->lQBite;
    const bool control = u && u->lcontrol_unit && !analog;
    out->value = get_bit(b.value_bits, i);
    out->critical = get_bit(b.critical_bits, i);
    out->warning = get_bit(b.warning_bits, i);
    // State is 0 not evaluated, 1 critical, 2 warning, 3 no fault. Critical is tested first
    // because both bits may be set.
    out->state = !get_bit(b.evaluated_bits, i) ? 0 : out->critical ? 1 : out->warning ? 2 : 3;
    out->analog_unit = u ? u->lQBite : 0;
    out->control_unit = u ? u->lcontrol_unit : 0;
    out->colour = out->state;
    char text[64] = {};
    if (analog) {
        const qbite_status_info& q = f.cs.Q_Sts;
        out->analog = b.analog[i];
        // One byte longer than the stored text, so units that fill their array are still
        // terminated.
        char units[sizeof q.sUnitsText + 1] = {};
        std::memcpy(units, q.sUnitsText, sizeof q.sUnitsText);
        // gettext of an empty string returns the catalogue header, so empty units bypass it.
        const char* shown = units[0] ? gettext(units) : units;
        const int right = std::min<int>(q.iFormatRight, 9);
        // The extra 1 is the decimal point: left 3 and right 2 give width 6, so 12.5 prints as "
        // 12.50". A minus sign uses one of the left places.
        const int width = std::min<int>(q.iFormatLeft, 9) + right + 1;
        std::snprintf(text, sizeof text, "%*.*f %s", width, right, static_cast<double>(out->analog), shown);
    } else if (control) {
        const bitex_control_info& k = f.cs.cnt;
        // Undoes the mapping in AntBiteButton. With lbutton_in_high 0, a pressed button stores bit
        // 0, and 0 matches 0, so in_text is shown.
        out->button_matches = out->value == (k.lbutton_in_high != 0);
        out->latched = out->value && word56(f) != 0;
        out->critical = 0;
        // Control fields are not evaluated, so their state comes from the record's bytes 54 and 55
        // instead of the fault bits.
        out->state = out->button_matches ? byte_at(f, 54) : byte_at(f, 55);
        const int other = std::min<int>(k.fcolor_fieldnum, 255);
        const bool other_bit = get_bit(b.value_bits, other);
        // The configured colour applies only while the other field's bit has the chosen level,
        // otherwise it is 0.
        out->colour = (k.fcolor_state == 1 && !other_bit) || (k.fcolor_state == 2 && other_bit) ? k.fcolor_color : 0;
        const char* t = out->button_matches ? k.in_text : k.out_text;
        std::memcpy(text, t, strnlen(t, sizeof k.in_text));
    } else {
        const char* t = out->value ? f.cs.sts.high_text : f.cs.sts.low_text;
        std::memcpy(text, t, strnlen(t, sizeof f.cs.sts.high_text));
    }
    // A huge value or a long translation is cut, never overruns.
    std::memcpy(out->text, text, std::min<std::size_t>(std::strlen(text), sizeof out->text - 1));
}

// Only raises request flags in the shared state; unknown letters are ignored. M raises two flags.
void AntBiteSystemCommand(std::uint8_t letter) {
    AntCluster* c = seg();
    if (!c) return;
    switch (letter) {
        case 'M': c->bite.sys_m = 1; c->bite.sys_m2 = 1; break;
        case 'F': c->bite.sys_f = 1; break;
        case 'D': c->bite.sys_d = 1; break;
        case 'C': c->bite.sys_c = 1; break;
        default: break;
    }
}

// The address is compared with iunit_id, not with the table index, so units sharing an id are all
// flagged.
void AntBiteUnitCommand(std::uint8_t letter, std::uint8_t unit_address) {
    AntCluster* c = seg();
    if (!c) return;
    const int count = unit_count(c->bitex);
    for (int u = 0; u < count; ++u) {
        const bitex_unit_info& info = c->bitex.units[u];
        if (info.lcontrol_unit || info.iunit_id != unit_address) continue;
        ant_bite_unit& a = c->bite.units[u];
        switch (letter) {
            case 'C': a.cmd_c = 1; break;
            case 'D': a.cmd_d = 1; break;
            case 'F': a.cmd_f = 1; break;
            case 'M': a.cmd_m = 1; break;
            default: break;
        }
    }
}

void AntBiteButton(std::uint16_t value, std::uint16_t field) {
    AntCluster* c = seg();
    if (!c) return;
    const int i = std::min<int>(field, 255);
    const bitex_field_def& f = c->bitex.fields[i];
    const bitex_unit_info* u = unit_of(c->bitex, f);
    if (!u || !u->lcontrol_unit) return;
    // Stores the electrical level, not the press: value 1 gives bit 1 when lbutton_in_high is set
    // and bit 0 when it is not.
    put_bit(c->bite.value_bits, i, (value != 0) == (f.cs.cnt.lbutton_in_high != 0));
    // The latch is set on any accepted button message, press or release, and stays until
    // AntBiteTakeButtons.
    if (word56(f) != 0) put_bit(c->bite.latches, i, true);
    changed(c);
    // A button's bit may be the gate of status fields, so their faults are judged again at once.
    evaluate(c);
}

void AntBiteSendSystem(std::uint32_t letter) { AntSendValue("BITESCMD", letter & 255); }

// The address goes out before the letter, the reverse of this function's parameters.
void AntBiteSendUnit(std::uint32_t letter, std::uint32_t unit_address) {
    AntSendValues2("BITEUCMD", unit_address & 255, letter & 255);
}

// The field goes out before the value, while AntBiteButton takes the value first.
void AntBiteSendButton(std::uint16_t field, std::uint16_t value) { AntSendValues2("BITEBUTN", field, value); }
