// The task-configuration wire form: one row per run of words, walked in
// both directions (see tcf_wire.h).
#include "server/tcf_wire.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "config/dsp_setup.h"
#include "services/byte_fields.h"
#include "structures/nalo_rpc.h"
#include "structures/task_config.h"

namespace {

// How a word holds its field. i16 is sign-extended, u16 and u8 are
// zero-extended, and all three narrow back to their low bits. A text row
// carries its bytes four to a word. halves: the u16 at offset in the high
// half, the one at low_offset in the low half. angle: a bam16 widened to a
// bam32, rounded back to the nearest bam16.
enum class kind : std::uint8_t { i16, u16, u8, u32, text, halves, angle };

// Which records carry a row: all, those of processing mode 6, or those
// whose scan mode is in the row's mask.
enum class when : std::uint8_t { always, batch, scan };

struct row {
    int word;     // first word
    int count;    // words; consecutive fields at the field width (texts: 4 bytes a word)
    kind k;
    int offset;   // byte offset in the configuration
    int low_offset;
    when w;
    std::uint8_t scan_modes;  // bit m for scan mode m
};

constexpr row f(int word, int count, kind k, int offset) { return {word, count, k, offset, 0, when::always, 0}; }
constexpr row batch(int word, int count, kind k, int offset, int low_offset = 0) {
    return {word, count, k, offset, low_offset, when::batch, 0};
}
constexpr std::uint8_t modes(std::initializer_list<int> list) {
    std::uint8_t m = 0;
    for (int s : list) m = static_cast<std::uint8_t>(m | 1u << s);
    return m;
}
constexpr row scan(std::uint8_t mask, int word, int count, kind k, int offset) {
    return {word, count, k, offset, 0, when::scan, mask};
}

constexpr std::uint8_t SCAN_NOT_TEXT = modes({1, 2, 3, 4, 5, 7});
constexpr std::uint8_t SCAN_ANGLES = modes({1, 2, 4, 7});

// Words 8-10, 26-35, 80-82 and 174-353 carry nothing and stay zero, as do
// the words of the scan part a scan mode leaves unnamed.
constexpr row k_rows[] = {
    f(0, 1, kind::i16, 0),       // structure identifier
    f(1, 1, kind::u32, 4),       // structure size
    f(2, 1, kind::i16, 2),       // format version
    f(3, 1, kind::i16, 8),
    f(4, 1, kind::i16, 10),      // structure flags
    f(5, 3, kind::u32, 12),      // the three scheduling words
    f(11, 1, kind::u16, 36),     // scheduling flags
    f(12, 1, kind::u16, 132),    // processing mode
    f(13, 1, kind::u16, 134),    // signal-processor type
    f(14, 6, kind::u32, 136),    // data mask
    batch(20, 1, kind::halves, 184, 186),
    batch(21, 5, kind::i16, 188),
    f(36, 1, kind::u32, 268),    // PRF
    f(37, 1, kind::u32, 272),    // pulse-width index
    f(38, 1, kind::u16, 276),    // trigger mode
    f(39, 1, kind::i16, 278),
    f(40, 1, kind::u16, 280),
    f(41, 1, kind::i16, 282),
    f(42, 1, kind::u16, 284),
    f(43, 3, kind::text, 286),
    f(46, 1, kind::u8, 298),
    f(47, 1, kind::u16, 312),
    f(48, 1, kind::i16, 300),
    f(49, 2, kind::u16, 304),
    f(51, 6, kind::i16, 452),
    f(57, 1, kind::i16, 470),
    f(58, 5, kind::u16, 472),    // threshold controls of T, Z, V, W, ZDR
    f(63, 5, kind::u16, 516),
    {68, 1, kind::halves, 514, 488, when::always, 0},  // 488: the calibration flag word
    f(69, 1, kind::i16, 496),
    f(70, 1, kind::u16, 498),
    f(71, 2, kind::u32, 772),
    f(73, 2, kind::i16, 780),
    f(75, 1, kind::u16, 792),
    f(76, 2, kind::u32, 784),
    f(78, 2, kind::i16, 794),
    f(83, 1, kind::u16, 932),    // scan mode
    f(84, 1, kind::i16, 934),
    f(85, 1, kind::angle, 936),  // antenna scan rate
    f(86, 1, kind::i16, 938),    // number of sweeps
    scan(SCAN_NOT_TEXT, 87, 1, kind::u16, 940),
    scan(modes({1, 2, 4, 5, 7}), 88, 1, kind::u16, 942),
    scan(SCAN_ANGLES, 89, 40, kind::u16, 944),  // the 40 angles
    scan(modes({1}), 129, 1, kind::u8, 1138),
    scan(modes({2, 7}), 129, 1, kind::u8, 1139),
    scan(modes({1, 4}), 130, 1, kind::u8, 1139),
    scan(modes({3}), 88, 2, kind::u32, 944),
    scan(modes({5}), 89, 3, kind::text, 944),     // file name
    scan(modes({6}), 87, 40, kind::text, 940),    // the 160 text bytes
    scan(modes({6}), 127, 9, kind::text, 1100),   // and the 36 bytes behind them
    scan(modes({6}), 136, 1, kind::u32, 1136),
    f(137, 1, kind::u32, 1252),
    f(138, 4, kind::text, 1256),
    f(142, 1, kind::u32, 1272),
    f(143, 2, kind::u16, 1276),  // volume flag word and the next
    f(145, 1, kind::u32, 1280),
    f(146, 1, kind::i16, 1314),
    f(147, 1, kind::i16, 1572),  // group
    f(148, 1, kind::i16, 1574),  // position
    f(149, 3, kind::text, 1576), // task name
    f(152, 20, kind::text, 1588),  // description
    f(172, 1, kind::u16, 1672),  // slot state
    f(173, 1, kind::u32, 1668),  // length of the task's chain
};

constexpr int width(kind k) {
    switch (k) {
        case kind::u8: return 1;
        case kind::i16:
        case kind::u16:
        case kind::angle:
        case kind::halves: return 2;
        case kind::u32:
        case kind::text: return 4;
    }
    return 0;
}

constexpr bool rows_fit() {
    for (const row& r : k_rows) {
        if (r.word < 0 || r.count < 1 || r.word + r.count > TCF_WIRE_CARRIED_WORDS) return false;
        if (r.offset < 0 || r.offset + r.count * width(r.k) > static_cast<int>(sizeof(task_configuration)))
            return false;
        if (r.k == kind::halves && r.low_offset + 2 > static_cast<int>(sizeof(task_configuration))) return false;
    }
    return true;
}
static_assert(rows_fit());

// No word is carried by two rows that can apply to the same record.
constexpr bool rows_disjoint() {
    for (const row& a : k_rows)
        for (const row& b : k_rows) {
            if (&a == &b || a.word + a.count <= b.word || b.word + b.count <= a.word) continue;
            if (a.w == when::scan && b.w == when::scan && (a.scan_modes & b.scan_modes) == 0) continue;
            if (a.w != b.w && a.w != when::always && b.w != when::always) continue;
            return false;
        }
    return true;
}
static_assert(rows_disjoint());

// The rows' offsets against the members they stand for.
static_assert(offsetof(task_configuration, sched) == 12 && offsetof(task_configuration, sched.flags) == 36);
static_assert(offsetof(task_configuration, dsp.mode.batch) == 184);
static_assert(offsetof(task_configuration, dsp.word136) == 268 && offsetof(task_configuration, dsp.pulse_width) == 272 &&
              offsetof(task_configuration, dsp.word144) == 276 && offsetof(task_configuration, dsp.text154) == 286 &&
              offsetof(task_configuration, dsp.byte166) == 298 && offsetof(task_configuration, dsp.word180) == 312);
static_assert(offsetof(task_configuration, calib.threshold_t) == 472 && offsetof(task_configuration, calib.flags) == 488);
static_assert(offsetof(task_configuration, range) == 772 && offsetof(task_configuration, range.word20) == 792);
static_assert(offsetof(task_configuration, scan.scan_rate) == 936 && offsetof(task_configuration, scan.part) == 940 &&
              offsetof(task_configuration, scan.part.ppi.angles) == 944 &&
              offsetof(task_configuration, scan.part.ppi.ppi_setting) == 1138 &&
              offsetof(task_configuration, scan.part.file.file_name) == 944);
static_assert(offsetof(task_configuration, misc.text4) == 1256 && offsetof(task_configuration, misc.volume_flags) == 1276 &&
              offsetof(task_configuration, misc.word62) == 1314);
static_assert(offsetof(task_configuration, end.task_name) == 1576 &&
              offsetof(task_configuration, end.description) == 1588 &&
              offsetof(task_configuration, end.chain_length) == 1668 &&
              offsetof(task_configuration, end.slot_state) == 1672);

bool carried(const row& r, std::uint16_t processing_mode, std::uint16_t scan_mode) {
    switch (r.w) {
        case when::always: return true;
        case when::batch: return processing_mode == static_cast<std::uint16_t>(TASK_DSP_MODE_BATCH);
        case when::scan: return scan_mode < 8 && (r.scan_modes >> scan_mode & 1u) != 0;
    }
    return false;
}

using byte_fields::get;
using byte_fields::put;

std::uint32_t load_word(const row& r, int i, const unsigned char* c) {
    const int at = r.offset + i * width(r.k);
    switch (r.k) {
        case kind::i16: return static_cast<std::uint32_t>(static_cast<std::int32_t>(get<std::int16_t>(c, at)));
        case kind::u16: return get<std::uint16_t>(c, at);
        case kind::u8: return c[at];
        case kind::u32: return get<std::uint32_t>(c, at);
        case kind::text:
            return c[at] | c[at + 1] << 8 | c[at + 2] << 16 | static_cast<std::uint32_t>(c[at + 3]) << 24;
        case kind::halves:
            return static_cast<std::uint32_t>(get<std::uint16_t>(c, r.offset)) << 16 | get<std::uint16_t>(c, r.low_offset);
        case kind::angle: return static_cast<std::uint32_t>(get<std::uint16_t>(c, at)) << 16;
    }
    return 0;
}

void save_word(const row& r, int i, std::uint32_t w, unsigned char* c) {
    const int at = r.offset + i * width(r.k);
    switch (r.k) {
        case kind::i16:
        case kind::u16: put(c, at, static_cast<std::uint16_t>(w)); break;
        case kind::u8: c[at] = static_cast<unsigned char>(w); break;
        case kind::u32: put(c, at, w); break;
        case kind::text: words_to_bytes(c + at, &w, 4); break;
        case kind::halves:
            put(c, r.offset, static_cast<std::uint16_t>(w >> 16));
            put(c, r.low_offset, static_cast<std::uint16_t>(w));
            break;
        // Rounded to the nearest bam16; a value within half a unit of the
        // full circle wraps to 0.
        case kind::angle: put(c, at, static_cast<std::uint16_t>((w + 0x8000u) >> 16)); break;
    }
}

// A custom trigger the PRF can be taken from, or null.
const customTrig* usable_trigger(std::uint32_t trigger_mode, const dsp_manual_setup* setup) {
    const customTrig& t = setup->customTrig[trigger_mode - 4];
    return t.iNumPeriods > 0 && t.iPeriods[0] > 0 ? &t : nullptr;
}

bool custom_mode(std::uint32_t trigger_mode) { return trigger_mode >= 4 && trigger_mode <= 7; }

}  // namespace

void tcf_config_to_wire(const task_configuration* config, std::uint32_t* wire) {
    std::memset(wire, 0, TCF_WIRE_BYTES);
    const auto* c = reinterpret_cast<const unsigned char*>(config);
    const auto processing = get<std::uint16_t>(c, 132);
    const auto scan_mode = get<std::uint16_t>(c, 932);
    for (const row& r : k_rows) {
        if (!carried(r, processing, scan_mode)) continue;
        for (int i = 0; i < r.count; ++i) wire[r.word + i] = load_word(r, i, c);
    }
}

void tcf_wire_to_config(const std::uint32_t* wire, task_configuration* config) {
    std::memset(config, 0, sizeof *config);
    auto* c = reinterpret_cast<unsigned char*>(config);
    // The record's own narrowed modes choose the rows, so what is stored
    // loads back through the same rows.
    const auto processing = static_cast<std::uint16_t>(wire[TCF_WORD_PROCESSING_MODE]);
    const auto scan_mode = static_cast<std::uint16_t>(wire[TCF_WORD_SCAN_MODE]);
    for (const row& r : k_rows) {
        if (!carried(r, processing, scan_mode)) continue;
        for (int i = 0; i < r.count; ++i) save_word(r, i, wire[r.word + i], c);
    }
}

void tcf_trigger_on_load(std::uint32_t* wire, const dsp_manual_setup* setup) {
    if (!setup || !custom_mode(wire[TCF_WORD_TRIGGER_MODE])) return;
    if (usable_trigger(wire[TCF_WORD_TRIGGER_MODE], setup)) return;
    wire[TCF_WORD_TRIGGER_MODE] = 0;
    wire[TCF_WORD_PRF] = static_cast<std::uint32_t>(setup->iminprf[wire[TCF_WORD_PULSE_WIDTH] & 3]);
}

void tcf_trigger_on_save(task_configuration* config, const dsp_manual_setup* setup) {
    auto* c = reinterpret_cast<unsigned char*>(config);
    const std::uint32_t mode = get<std::uint16_t>(c, 276);
    if (!setup || !custom_mode(mode)) return;
    if (const customTrig* t = usable_trigger(mode, setup)) {
        // round(1e9 / p) in integers: floor((2e9 + p) / 2p), at most 1e9.
        const std::int64_t p = t->iPeriods[0];
        config->dsp.word136 = static_cast<std::int32_t>((std::int64_t{2'000'000'000} + p) / (2 * p));
        return;
    }
    config->dsp.word144 = 0;
    config->dsp.word136 = setup->iminprf[static_cast<std::uint32_t>(config->dsp.pulse_width) & 3];
}
