// The task-configuration wire form against a second description of it: a
// table of every carried word written from the form's own word list, so a
// slip in either shows up as a word or a record byte that disagrees.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "config/dsp_setup.h"
#include "server/tcf_wire.h"
#include "structures/task_config.h"

namespace {

// Each kind fixes how record bytes become one 32-bit word: i16 is sign-extended, u16 and u8 are
// zero-extended, u32 and txt take four bytes low byte first, halves packs two 16-bit fields, and
// angle sits in the high half.
enum class K { i16, u16, u8, u32, txt, halves, angle };

// One wire word and where its bytes lie in the record. For halves, offset is the field that fills
// the high half of the word.
struct Word {
    int word;
    K k;
    int offset;
    int low = 0;  // halves: the low half's offset
};

// Record bytes taken at offset alone. For halves that is 2, not 4, because carried_bytes adds the
// low field separately.
int width(K k) {
    switch (k) {
        case K::u8: return 1;
        case K::u32:
        case K::txt: return 4;
        default: return 2;
    }
}

// Lists consecutive words over consecutive fields. For example (5, 3, u32, 12) gives words 5, 6
// and 7 at offsets 12, 16 and 20.
void add_run(std::vector<Word>& out, int word, int count, K k, int offset) {
    for (int i = 0; i < count; ++i) out.push_back({word + i, k, offset + i * width(k)});
}

// Every word that carries something, for one processing and scan mode.
std::vector<Word> expected_words(bool batch, int scan_mode) {
    // A word left out of the list is expected to be zero on the wire, as words 8 to 10 and 80 to
    // 82 are in every mode.
    std::vector<Word> w;
    add_run(w, 0, 1, K::i16, 0);
    add_run(w, 1, 1, K::u32, 4);
    // Wire order is not record order: word 2 comes from offset 2, ahead of word 1 at offset 4.
    add_run(w, 2, 1, K::i16, 2);
    add_run(w, 3, 1, K::i16, 8);
    add_run(w, 4, 1, K::i16, 10);
    add_run(w, 5, 3, K::u32, 12);
    add_run(w, 11, 1, K::u16, 36);
    add_run(w, 12, 1, K::u16, 132);
    add_run(w, 13, 1, K::u16, 134);
    add_run(w, 14, 6, K::u32, 136);
    // Words 20 to 25 carry bytes 184 to 197 in batch mode only. In another mode the words must be
    // zero and the bytes must come back as zero.
    if (batch) {
        w.push_back({20, K::halves, 184, 186});
        add_run(w, 21, 5, K::i16, 188);
    }
    add_run(w, 36, 1, K::u32, 268);
    add_run(w, 37, 1, K::u32, 272);
    add_run(w, 38, 1, K::u16, 276);
    add_run(w, 39, 1, K::i16, 278);
    add_run(w, 40, 1, K::u16, 280);
    add_run(w, 41, 1, K::i16, 282);
    add_run(w, 42, 1, K::u16, 284);
    add_run(w, 43, 3, K::txt, 286);
    add_run(w, 46, 1, K::u8, 298);
    add_run(w, 47, 1, K::u16, 312);
    add_run(w, 48, 1, K::i16, 300);
    add_run(w, 49, 1, K::u16, 304);
    add_run(w, 50, 1, K::u16, 306);
    for (int i = 0; i < 6; ++i) add_run(w, 51 + i, 1, K::i16, 452 + 2 * i);
    add_run(w, 57, 1, K::i16, 470);
    add_run(w, 58, 5, K::u16, 472);
    add_run(w, 63, 5, K::u16, 516);
    // The two halves are far apart in the record, and the high one has the later offset.
    w.push_back({68, K::halves, 514, 488});
    add_run(w, 69, 1, K::i16, 496);
    add_run(w, 70, 1, K::u16, 498);
    add_run(w, 71, 1, K::u32, 772);
    add_run(w, 72, 1, K::u32, 776);
    add_run(w, 73, 1, K::i16, 780);
    add_run(w, 74, 1, K::i16, 782);
    add_run(w, 75, 1, K::u16, 792);
    add_run(w, 76, 1, K::u32, 784);
    add_run(w, 77, 1, K::u32, 788);
    add_run(w, 78, 1, K::i16, 794);
    add_run(w, 79, 1, K::i16, 796);
    add_run(w, 83, 1, K::u16, 932);
    add_run(w, 84, 1, K::i16, 934);
    add_run(w, 85, 1, K::angle, 936);
    add_run(w, 86, 1, K::i16, 938);
    // Words 87 to 136 change meaning with the scan mode, so the same word reads other offsets and
    // widths. Modes 0 and 8 match no case, which leaves the whole range expected as zero.
    switch (scan_mode) {
        case 1:
        case 2:
        case 4:
        case 7:
            add_run(w, 87, 1, K::u16, 940);
            add_run(w, 88, 1, K::u16, 942);
            add_run(w, 89, 40, K::u16, 944);
            // Byte 1139 moves between words: modes 2 and 7 send it in word 129, modes 1 and 4 in
            // word 130. Only mode 1 also sends byte 1138, and in mode 4 word 129 stays zero.
            if (scan_mode == 1) add_run(w, 129, 1, K::u8, 1138);
            if (scan_mode == 2 || scan_mode == 7) add_run(w, 129, 1, K::u8, 1139);
            if (scan_mode == 1 || scan_mode == 4) add_run(w, 130, 1, K::u8, 1139);
            break;
        case 3:
            add_run(w, 87, 1, K::u16, 940);
            add_run(w, 88, 1, K::u32, 944);
            add_run(w, 89, 1, K::u32, 948);
            break;
        case 5:
            add_run(w, 87, 1, K::u16, 940);
            add_run(w, 88, 1, K::u16, 942);
            add_run(w, 89, 3, K::txt, 944);
            break;
        case 6:
            // 49 words of four bytes cover 940 to 1135, so word 136 follows on directly at 1136.
            add_run(w, 87, 49, K::txt, 940);
            add_run(w, 136, 1, K::u32, 1136);
            break;
    }
    add_run(w, 137, 1, K::u32, 1252);
    add_run(w, 138, 4, K::txt, 1256);
    add_run(w, 142, 1, K::u32, 1272);
    add_run(w, 143, 1, K::u16, 1276);
    add_run(w, 144, 1, K::u16, 1278);
    add_run(w, 145, 1, K::u32, 1280);
    add_run(w, 146, 1, K::i16, 1314);
    add_run(w, 147, 1, K::i16, 1572);
    add_run(w, 148, 1, K::i16, 1574);
    add_run(w, 149, 3, K::txt, 1576);
    add_run(w, 152, 20, K::txt, 1588);
    // The last two words are crossed: 172 takes the later offset, 173 the earlier one.
    add_run(w, 172, 1, K::u16, 1672);
    add_run(w, 173, 1, K::u32, 1668);
    return w;
}

std::uint16_t u16_at(const unsigned char* c, int at) { return static_cast<std::uint16_t>(c[at] | c[at + 1] << 8); }
std::uint32_t u32_at(const unsigned char* c, int at) {
    // The top byte is made unsigned before its shift, since a byte of 0x80 or more would otherwise
    // be shifted into the sign bit of an int.
    return c[at] | c[at + 1] << 8 | c[at + 2] << 16 | static_cast<std::uint32_t>(c[at + 3]) << 24;
}

std::uint32_t expected_value(const Word& w, const unsigned char* c) {
    switch (w.k) {
        // The signed steps do the sign extension: bytes FE FF read as 0xFFFE, become -2 and then
        // 0xFFFFFFFE.
        case K::i16: return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(u16_at(c, w.offset))));
        case K::u16: return u16_at(c, w.offset);
        case K::u8: return c[w.offset];
        case K::u32:
        case K::txt: return u32_at(c, w.offset);
        case K::halves: return static_cast<std::uint32_t>(u16_at(c, w.offset)) << 16 | u16_at(c, w.low);
        // The low half is always zero on the way out, so a field of 1 gives 0x00010000.
        case K::angle: return static_cast<std::uint32_t>(u16_at(c, w.offset)) << 16;
    }
    return 0;
}

// The record bytes a set of words carries.
std::set<int> carried_bytes(const std::vector<Word>& words) {
    std::set<int> out;
    for (const Word& w : words) {
        // For halves at 514 and 488 this loop adds 514 and 515, and the next one adds 488 and 489.
        for (int i = 0; i < width(w.k); ++i) out.insert(w.offset + i);
        if (w.k == K::halves)
            for (int i = 0; i < 2; ++i) out.insert(w.low + i);
    }
    return out;
}

// A record with no two neighbouring bytes alike and the high bit set in
// many, so sign and zero extension differ; the modes set as asked.
task_configuration patterned(int processing_mode, int scan_mode) {
    task_configuration c;
    auto* b = reinterpret_cast<unsigned char*>(&c);
    // Multiplying by 151 repeats every 256 bytes. The XOR with i >> 8 makes bytes 256 apart
    // differ, so an offset wrong by that much still shows.
    for (std::size_t i = 0; i < sizeof c; ++i) b[i] = static_cast<unsigned char>((i * 151 + 77) ^ (i >> 8));
    // The modes go in after the fill, which would otherwise overwrite them.
    c.dsp.processing_mode = static_cast<std::int16_t>(processing_mode);
    c.scan.scan_mode = static_cast<std::int16_t>(scan_mode);
    return c;
}

TEST(TcfWire, EveryWordOfEveryModeAgainstTheWordList) {
    // 6 is the batch mode and 1 stands for the others. Scan modes 0 and 8 lie just outside the
    // listed ones.
    for (int processing : {6, 1}) {
        for (int scan_mode = 0; scan_mode <= 8; ++scan_mode) {
            const task_configuration c = patterned(processing, scan_mode);
            const auto* b = reinterpret_cast<const unsigned char*>(&c);
            std::uint32_t wire[TCF_WIRE_WORDS];
            // A non-zero fill exposes a word that the conversion leaves unwritten, since unlisted
            // words are compared with zero.
            std::memset(wire, 0xA5, sizeof wire);
            tcf_config_to_wire(&c, wire);
            const auto words = expected_words(processing == 6, scan_mode);
            std::vector<std::uint32_t> expected(TCF_WIRE_WORDS, 0);
            for (const Word& w : words) expected[w.word] = expected_value(w, b);
            for (int i = 0; i < TCF_WIRE_WORDS; ++i)
                ASSERT_EQ(wire[i], expected[i]) << "word " << i << " processing " << processing << " scan " << scan_mode;

            // Back: the carried bytes come home, every other byte is zero.
            task_configuration back;
            // The fill plays the same part for the way back: a byte the conversion skips stays
            // 0x5A and fails the comparison.
            std::memset(&back, 0x5A, sizeof back);
            tcf_wire_to_config(wire, &back);
            const auto* r = reinterpret_cast<const unsigned char*>(&back);
            const std::set<int> carried = carried_bytes(words);
            for (int i = 0; i < static_cast<int>(sizeof back); ++i)
                ASSERT_EQ(r[i], carried.count(i) ? b[i] : 0)
                    << "byte " << i << " processing " << processing << " scan " << scan_mode;
        }
    }
}

TEST(TcfWire, NarrowingSplittingAndTheAngleWord) {
    std::uint32_t wire[TCF_WIRE_WORDS] = {};
    wire[0] = 0xFFFFFFFE;  // i16 -2
    // Processing mode 6 is what brings words 20 and 21 into mode.batch. The other words left at
    // zero keep the scan mode at 0.
    wire[12] = 6;
    wire[20] = 0x12345678;
    wire[21] = 0x0001FFFF;  // the high half is dropped
    wire[46] = 0x1FF;
    wire[68] = 0xABCD1234;
    wire[85] = 0x0000C000;
    task_configuration c;
    tcf_wire_to_config(wire, &c);
    EXPECT_EQ(c.hdr.id, -2);
    EXPECT_EQ(c.dsp.mode.batch.word[0], 0x1234);
    EXPECT_EQ(c.dsp.mode.batch.word[1], 0x5678);
    EXPECT_EQ(c.dsp.mode.batch.word[2], -1);
    EXPECT_EQ(c.dsp.byte166, 0xFF);
    std::uint16_t hi, lo;
    // Both fields are read by raw offset, the same 514 and 488 that the word list gives for word
    // 68.
    std::memcpy(&hi, reinterpret_cast<const unsigned char*>(&c) + 514, 2);
    std::memcpy(&lo, reinterpret_cast<const unsigned char*>(&c) + 488, 2);
    EXPECT_EQ(hi, 0xABCD);
    EXPECT_EQ(lo, 0x1234);
    EXPECT_EQ(c.scan.scan_rate, 1);  // rounded to the nearest bam16
    std::uint32_t out[TCF_WIRE_WORDS];
    tcf_config_to_wire(&c, out);
    // The trip is not exact for angles: 0xC000 was rounded up to one whole step, and the step
    // returns as 0x00010000.
    EXPECT_EQ(out[85], 0x00010000u);

    struct Angle {
        std::uint32_t word;
        std::uint16_t bam16;
    };
    // The pairs sit on either side of the half step: 0x7FFF rounds down and 0x8000 rounds up. At
    // the top, 0xFFFF8000 rounds up past 0xFFFF and wraps to 0, as an angle does after a full
    // turn.
    for (const Angle& a : {Angle{0x00007FFF, 0}, Angle{0x00008000, 1}, Angle{0x40000000, 0x4000},
                           Angle{0xFFFF7FFF, 0xFFFF}, Angle{0xFFFF8000, 0}}) {
        wire[85] = a.word;
        tcf_wire_to_config(wire, &c);
        EXPECT_EQ(static_cast<std::uint16_t>(c.scan.scan_rate), a.bam16) << std::hex << a.word;
    }
}

TEST(TcfWire, WordsPastTheCarriedOnesAreNeverRead) {
    std::uint32_t wire[TCF_WIRE_WORDS];
    std::memset(wire, 0, sizeof wire);
    std::uint32_t noisy[TCF_WIRE_WORDS];
    std::memset(noisy, 0xFF, sizeof noisy);
    // Both arrays agree in the carried words and differ in every word after them. The factor 4
    // turns words into bytes.
    std::memcpy(noisy, wire, TCF_WIRE_CARRIED_WORDS * 4);
    task_configuration a, b;
    tcf_wire_to_config(wire, &a);
    tcf_wire_to_config(noisy, &b);
    // Neither record is initialised, so equality of the whole memory also needs the conversion to
    // write every byte, padding included.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// Each customTrig entry is a count and its periods in nanoseconds. The four minimum PRFs all
// differ, so a result shows which index was used.
dsp_manual_setup trigger_setup() {
    dsp_manual_setup s{};
    s.iminprf[0] = 250;
    s.iminprf[1] = 300;
    s.iminprf[2] = 350;
    s.iminprf[3] = 400;
    s.customTrig[0] = {1, {1000000}};  // 1,000 Hz
    s.customTrig[1] = {0, {}};         // no periods
    s.customTrig[2] = {2, {0, 5000}};  // a first period that can't give a PRF
    s.customTrig[3] = {3, {3000, 1, 1}};
    return s;
}

TEST(TcfWire, TriggerModeRuleOnLoadAndSave) {
    const dsp_manual_setup setup = trigger_setup();
    struct Case {
        std::uint32_t mode;
        std::uint32_t pulse_width;
        std::uint32_t prf;
        std::uint32_t load_mode, load_prf;  // the answer of LOAD
        std::uint32_t save_mode, save_prf;  // what SAVE stores
    };
    // Two indexes are at work: the mode less 4 picks the customTrig entry, and the pulse width AND
    // 3 picks the minimum PRF. Mode 5 with width 6 finds entry 1 empty and falls back to
    // iminprf[2], 350. In mode 7 only the first period counts, as the sum 3,002 would give
    // 333,111. Modes 3 and 8 border the range where the rule applies.
    const Case cases[] = {
        {4, 0, 777, 4, 777, 4, 1000},       // periods: LOAD keeps, SAVE computes
        {5, 1, 777, 0, 300, 0, 300},        // no periods: mode 0 and the pulse width's minimum
        {5, 6, 777, 0, 350, 0, 350},        // the index AND 3
        {6, 3, 777, 0, 400, 0, 400},        // a zero first period counts as none
        {7, 0, 777, 7, 777, 7, 333333},     // 1e9 / 3,000 = 333,333.3
        {3, 1, 777, 3, 777, 3, 777},        // other modes keep the PRF as sent
        {0, 1, 777, 0, 777, 0, 777},
        {8, 1, 777, 8, 777, 8, 777},
    };
    for (const Case& c : cases) {
        std::uint32_t wire[TCF_WIRE_WORDS] = {};
        wire[TCF_WORD_TRIGGER_MODE] = c.mode;
        wire[TCF_WORD_PULSE_WIDTH] = c.pulse_width;
        wire[TCF_WORD_PRF] = c.prf;
        std::uint32_t loaded[TCF_WIRE_WORDS];
        // LOAD changes the words in place, so it gets a copy and SAVE below starts from the values
        // as sent.
        std::memcpy(loaded, wire, sizeof wire);
        tcf_trigger_on_load(loaded, &setup);
        EXPECT_EQ(loaded[TCF_WORD_TRIGGER_MODE], c.load_mode) << c.mode;
        EXPECT_EQ(loaded[TCF_WORD_PRF], c.load_prf) << c.mode;

        // SAVE works on the record instead of the words, with the mode in word144 and the PRF in
        // word136.
        task_configuration cfg;
        tcf_wire_to_config(wire, &cfg);
        tcf_trigger_on_save(&cfg, &setup);
        EXPECT_EQ(static_cast<std::uint32_t>(cfg.dsp.word144), c.save_mode) << c.mode;
        EXPECT_EQ(static_cast<std::uint32_t>(cfg.dsp.word136), c.save_prf) << c.mode;
    }
    // Rounding to the nearest: 1e9 / 1,500 = 666,666.67; 1e9 / 400,000,000 = 2.5.
    dsp_manual_setup s = setup;
    std::uint32_t wire[TCF_WIRE_WORDS] = {};
    wire[TCF_WORD_TRIGGER_MODE] = 4;
    task_configuration cfg;
    s.customTrig[0] = {1, {1500}};
    tcf_wire_to_config(wire, &cfg);
    tcf_trigger_on_save(&cfg, &s);
    EXPECT_EQ(cfg.dsp.word136, 666667);
    s.customTrig[0] = {1, {400000000}};
    // The record is reused: the save before left mode 4 in place, so the PRF is computed again.
    // The exact half, 2.5, goes up to 3.
    tcf_trigger_on_save(&cfg, &s);
    EXPECT_EQ(cfg.dsp.word136, 3);
    // A negative period counts as none. Pulse width 0 then gives iminprf[0], 250. This case has to
    // come last, because it leaves the record in mode 0, where a further save would keep the PRF.
    s.customTrig[0] = {1, {-5}};
    tcf_trigger_on_save(&cfg, &s);
    EXPECT_EQ(cfg.dsp.word144, 0);
    EXPECT_EQ(cfg.dsp.word136, 250);
}

}  // namespace
