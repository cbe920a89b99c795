// Built-in test state on a heap segment: decoding, evaluation and its
// summary, the field check, unit packets, commands and buttons, the setup
// copy by generation, field texts, and load and save through real files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "devices/antenna/ant_bite.h"
#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_status.h"
#include "tests/devices/ant_fixture.h"

namespace {

using ant_test::AntTest;
using ant_test::shared_words;

// Fields are packed 32 to a word, lowest bit first: field 40 is bit 8 of word 1, since 40 >> 5 is
// 1 and 40 & 31 is 8. The index is not checked, so i has to stay inside the array.
bool bit(const std::uint32_t* bits, int i) { return (bits[i >> 5] >> (i & 31)) & 1u; }

// Tests edit the local setup s, install it into the segment behind c, place raw packet bytes there
// and then decode and evaluate. Changing s after an install has no effect until it is installed
// again.
class AntBite : public AntTest {
protected:
    void SetUp() override {
        AntTest::SetUp();
        c = heap_segment(ANT_CLI);
        // Has to come before the units are filled in, because it clears the whole setup and not
        // just the fields.
        fresh();
        // Unit 0 digital (12 bytes), unit 1 analog (16 bytes), unit 2 control.
        s.iunit_cnt = 3;
        // The first value marks a control unit, the second is the packet length and the third the
        // address that goes into packets and unit commands.
        s.units[0] = {0, 12, 0x10, 0, "DIGITAL"};
        s.units[1] = {0, 16, 0x11, 1, "ANALOG"};
        s.units[2] = {1, 8, 0x12, 0, "PANEL"};
    }
    // Every field disabled: the helpers below turn fields on.
    void fresh() {
        // This also drops the unit table and both counts to zero, so a test that calls fresh()
        // again must set up its units again.
        s = bitex_setup{};
        for (bitex_field_def& f : s.fields) f.ldisabled = 1;
    }
    // Clearing the field also clears ldisabled, which is what enables it. flag_state 0 means never
    // tested, 1 a fault while the bit is clear and 2 a fault while it is set; flags 1 makes the
    // fault critical. The reference lets a caller set further members before the install.
    bitex_field_def& digital(int i, int byte, int bitno, int flag_state, int flags = 0) {
        bitex_field_def& f = s.fields[i];
        f = {};
        f.iunit = 0;
        f.ibyte = static_cast<std::uint8_t>(byte);
        f.ibit = static_cast<std::uint8_t>(bitno);
        f.cs.sts.flag_state = static_cast<std::uint8_t>(flag_state);
        f.cs.sts.iFlags = static_cast<std::uint8_t>(flags);
        std::strcpy(f.cs.sts.low_text, "Off");
        std::strcpy(f.cs.sts.high_text, "On");
        // The count only grows, so refilling a low field keeps the higher ones in range: with
        // fields up to 7 present, writing field 1 leaves it at 8.
        s.ifield_cnt = std::max<std::uint16_t>(s.ifield_cnt, static_cast<std::uint16_t>(i + 1));
        return f;
    }
    // For an analog field ibit holds the number of bytes, not a bit position. In the mask, 1 tests
    // the warning threshold, 2 the critical one, and 4 turns the comparison round so that low
    // values are faults.
    bitex_field_def& analog(int i, int byte, int bytes, int mask, float fault, float critical, int is_signed = 0) {
        bitex_field_def& f = s.fields[i];
        f = {};
        f.iunit = 1;
        f.ibyte = static_cast<std::uint8_t>(byte);
        f.ibit = static_cast<std::uint8_t>(bytes);
        // With the slope left at zero every reading would collapse to the offset.
        f.cs.Q_Sts.fCalSlope = 1;
        f.cs.Q_Sts.iFaultMask = static_cast<std::uint8_t>(mask);
        f.cs.Q_Sts.fFaultThreshold = fault;
        f.cs.Q_Sts.fCriticalThreshold = critical;
        f.cs.Q_Sts.lSigned = static_cast<std::uint8_t>(is_signed);
        s.ifield_cnt = std::max<std::uint16_t>(s.ifield_cnt, static_cast<std::uint16_t>(i + 1));
        return f;
    }
    // Takes pairs of position and value. The buffer is zeroed first so bytes of an earlier packet
    // can't leak into this one. Nothing is decoded here; the test calls AntBiteDecode itself.
    void packet(int unit, std::initializer_list<std::pair<int, int>> bytes) {
        std::memset(c->bite.units[unit].received, 0, 128);
        for (auto [at, v] : bytes) c->bite.units[unit].received[at] = static_cast<std::uint8_t>(v);
    }
    AntCluster* c = nullptr;
    bitex_setup s{};
};

TEST_F(AntBite, DecodingDigitalAndAnalogValues) {
    struct row {
        int bytes, is_signed;
        std::initializer_list<std::pair<int, int>> packet;
        float slope, offset;
        double expected;
    };
    // Each byte carries seven bits, lowest byte first. Signed values use the top bit of the last
    // byte as sign: 0x01, 0x40 is 64 * 128 + 1 = 8193, less 16384 gives -8191. The last row shows
    // the order of calibration: 10 * 0.5 - 2 = 3.
    const row rows[] = {
        {1, 0, {{2, 0x45}}, 1, 0, 0x45},
        {1, 1, {{2, 0x45}}, 1, 0, 0x45 - 128},
        {2, 1, {{2, 0x01}, {3, 0x40}}, 1, 0, -8191},
        {2, 0, {{2, 0x01}, {3, 0x40}}, 1, 0, 0x40 * 128 + 1},
        {3, 0, {{2, 1}, {3, 2}, {4, 3}}, 1, 0, 3 * 16384 + 2 * 128 + 1},
        {5, 0, {{2, 0x7F}, {3, 0x7F}, {4, 0x7F}, {5, 0x7F}, {6, 0x7F}}, 1, 0, 34359738367.0},  // 35 bits
        {5, 1, {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0x7F}}, 1, 0, -268435456.0},
        {2, 0, {{2, 10}, {3, 0}}, 0.5f, -2, 3},
    };
    for (const row& r : rows) {
        fresh();
        // fresh() has emptied the unit table, and the field below sits in unit 1, so the count
        // must reach 2 for that unit to exist.
        s.iunit_cnt = 2;
        s.units[1] = {0, 16, 0x11, 1, "ANALOG"};
        analog(0, 2, r.bytes, 0, 0, 0, r.is_signed);
        s.fields[0].cs.Q_Sts.fCalSlope = r.slope;
        s.fields[0].cs.Q_Sts.fCalOffset = r.offset;
        AntBiteInstallSetup(&s);
        packet(1, r.packet);
        AntBiteDecode(1);
        EXPECT_FLOAT_EQ(c->bite.analog[0], static_cast<float>(r.expected)) << r.bytes << " signed " << r.is_signed;
    }
    // Digital bits, and an analog field cut at the packet's last byte.
    s = bitex_setup{};
    s.iunit_cnt = 2;
    s.units[0] = {0, 12, 0x10, 0, "DIGITAL"};
    // With length 6 the last byte is at index 5, which leaves 3 and 4 for a field that asks for
    // five bytes from 3 on.
    s.units[1] = {0, 6, 0x11, 1, "ANALOG"};
    digital(0, 3, 0, 0);
    digital(1, 3, 6, 0);
    digital(2, 4, 2, 0);
    analog(3, 3, 5, 0, 0, 0);  // bytes 3 and 4 only: 5 is the last byte
    AntBiteInstallSetup(&s);
    // 0x41 has bits 0 and 6 set, so fields 0 and 1 read set, while field 2 looks at the empty byte
    // 4.
    packet(0, {{3, 0x41}, {4, 0x00}});
    // Bytes 3 and 4 give 1 * 128 + 1 = 129. The large values behind them would push the result far
    // higher if the cut were missed.
    packet(1, {{3, 1}, {4, 1}, {5, 0xFF}, {6, 0x7F}});
    // Unit -1 decodes both units in one call.
    AntBiteDecode(-1);
    EXPECT_TRUE(bit(c->bite.value_bits, 0));
    EXPECT_TRUE(bit(c->bite.value_bits, 1));
    EXPECT_FALSE(bit(c->bite.value_bits, 2));
    EXPECT_FLOAT_EQ(c->bite.analog[3], 129.0f);
}

TEST_F(AntBite, EvaluationSummaryAndIndex) {
    digital(0, 2, 0, 1);     // fault while clear: warning
    digital(1, 2, 1, 2);     // fault while set (bit is clear): none
    digital(2, 2, 2, 2, 1);  // fault while set, critical
    digital(3, 2, 3, 0);     // never tested
    analog(4, 2, 1, 3, 50, 100);     // 70: warning only
    analog(5, 4, 1, 3, 50, 60);      // 70: critical and warning
    analog(6, 6, 1, 5, 10, 0);       // below: 7 < 10 warning
    analog(7, 8, 1, 4, 0, 0);        // inverted but nothing tested
    AntBiteInstallSetup(&s);
    // 0x04 sets bit 2 alone, so fields 0, 1 and 3 all read clear.
    packet(0, {{2, 0x04}});
    packet(1, {{2, 70}, {4, 70}, {6, 7}, {8, 1}});
    AntBiteDecode(-1);
    AntBiteEvaluate();
    // A reference into the segment, so the checks after the later installs see the current bits
    // and not a snapshot.
    const ant_bite_state& b = c->bite;
    EXPECT_TRUE(bit(b.warning_bits, 0));
    EXPECT_FALSE(bit(b.critical_bits, 0));
    EXPECT_FALSE(bit(b.warning_bits, 1));
    // The evaluated bit separates a field that was tested and found good from one that was never
    // tested, such as field 3; both have no warning.
    EXPECT_TRUE(bit(b.evaluated_bits, 1));
    EXPECT_TRUE(bit(b.critical_bits, 2));
    // A critical fault sets the warning bit as well, so code that looks at warnings alone still
    // sees it.
    EXPECT_TRUE(bit(b.warning_bits, 2));
    EXPECT_FALSE(bit(b.evaluated_bits, 3));
    EXPECT_TRUE(bit(b.warning_bits, 4));
    EXPECT_FALSE(bit(b.critical_bits, 4));
    EXPECT_TRUE(bit(b.critical_bits, 5));
    EXPECT_TRUE(bit(b.warning_bits, 6));
    EXPECT_FALSE(bit(b.evaluated_bits, 7));
    // The first critical field names the summary, though field 0 warned first.
    std::uint32_t summary = 0, index = 0;
    // The summary is 2 for a critical fault, 1 for warnings only and 0 for none; the index then
    // names the first field of that level.
    AntBiteCounters(&summary, &index);
    EXPECT_EQ(summary, 2u);
    EXPECT_EQ(index, 2u);
    // Warnings only: the first warning.
    s.fields[2].cs.sts.iFlags = 0;
    // Only the warning test is left on field 5, so with field 2 no longer critical either, nothing
    // critical remains.
    s.fields[5].cs.Q_Sts.iFaultMask = 1;
    AntBiteInstallSetup(&s);
    // The test neither decodes nor evaluates again after the install, yet the counters must
    // already follow the new setup with the packets received earlier.
    AntBiteCounters(&summary, &index);
    EXPECT_EQ(summary, 1u);
    // Index 0 is a real field here but also the value for no fault, so a caller has to read the
    // summary first.
    EXPECT_EQ(index, 0u);
    // No fault: index 0.
    for (int i = 0; i < 8; ++i) s.fields[i].ldisabled = 1;
    AntBiteInstallSetup(&s);
    AntBiteCounters(&summary, &index);
    EXPECT_EQ(summary, 0u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(b.warning_bits[0], 0u);
}

TEST_F(AntBite, GateFieldsIgnoreTheirFields) {
    digital(0, 2, 0, 0);  // the gate
    for (int state : {1, 2}) {
        for (int gate : {0, 1}) {
            // digital() is called on each pass to rebuild field 1 from scratch; state 1 ignores it
            // while the gate is clear, state 2 while the gate is set.
            digital(1, 2, 1, 1).cs.sts.disable_state = static_cast<std::uint8_t>(state);
            s.fields[1].cs.sts.disable_field = 0;
            AntBiteInstallSetup(&s);
            packet(0, {{2, gate}});  // bit 1 clear: a fault unless ignored
            AntBiteDecode(0);
            AntBiteEvaluate();
            const bool ignored = (state == 1 && !gate) || (state == 2 && gate);
            EXPECT_EQ(bit(c->bite.warning_bits, 1), !ignored) << state << " " << gate;
            EXPECT_EQ(bit(c->bite.evaluated_bits, 1), !ignored);
        }
    }
    // A disabled gate gates nothing.
    s.fields[0].ldisabled = 1;
    // The gate bit will be clear, which in state 1 would normally silence field 1. Its warning
    // therefore shows that the disabled gate was passed over.
    s.fields[1].cs.sts.disable_state = 1;
    AntBiteInstallSetup(&s);
    packet(0, {});
    AntBiteDecode(0);
    AntBiteEvaluate();
    EXPECT_TRUE(bit(c->bite.warning_bits, 1));
}

TEST_F(AntBite, FieldCheckAndNormalising) {
    struct row {
        int unit, byte, bitno;
        int disabled;        // after the check
        int byte_after, bit_after;
    };
    // Unit 0 has length 12, so bytes 2 to 10 are usable. Byte 0 is raised to 2, byte 11 disables
    // the field, and bit 7 is lowered to 6. In analog unit 1 the last number is a byte count, held
    // between 1 and 5.
    const row rows[] = {
        {0, 2, 3, 0, 2, 3},   {0, 10, 7, 0, 10, 6}, {0, 11, 0, 1, 11, 0},  // byte = length - 1
        {0, 0, 0, 0, 2, 0},   {0, 200, 0, 1, 126, 0}, {9, 3, 0, 1, 3, 0},  // unit past the count
        {1, 2, 0, 0, 2, 1},   {1, 2, 6, 0, 2, 5},   {1, 2, 9, 0, 2, 5},
    };
    for (const row& r : rows) {
        bitex_field_def f{};
        f.iunit = static_cast<std::uint8_t>(r.unit);
        f.ibyte = static_cast<std::uint8_t>(r.byte);
        f.ibit = static_cast<std::uint8_t>(r.bitno);
        std::memset(f.cs.sts.low_text, 'x', sizeof f.cs.sts.low_text);
        AntBiteCheckField(&f, &s);
        EXPECT_EQ(f.ldisabled, r.disabled) << r.unit << " " << r.byte << " " << r.bitno;
        EXPECT_EQ(f.ibyte, r.byte_after);
        // The bit position is only compared for fields that stay enabled.
        if (!r.disabled) {
            EXPECT_EQ(f.ibit, r.bit_after);
        }
    }
    bitex_field_def d{};
    d.iunit = 0;
    d.ibyte = 3;
    d.cs.sts.disable_field = 999;
    // Fills the text with no terminator, so the zero expected at index 9 can only come from the
    // check.
    std::memset(d.cs.sts.high_text, 'y', sizeof d.cs.sts.high_text);
    AntBiteCheckField(&d, &s);
    EXPECT_EQ(d.cs.sts.disable_field, 255);
    EXPECT_EQ(d.cs.sts.high_text[9], '\0');
    bitex_field_def a{};
    a.iunit = 1;
    a.ibyte = 3;
    a.ibit = 2;
    std::memset(a.cs.Q_Sts.sUnitsText, 'u', 8);
    a.cs.Q_Sts.iFormatLeft = 30;
    AntBiteCheckField(&a, &s);
    EXPECT_EQ(a.cs.Q_Sts.sUnitsText[7], '\0');
    EXPECT_EQ(a.cs.Q_Sts.iFormatLeft, 9);
    // Normalising a setup with counts out of range.
    bitex_setup n = s;
    // The given count is discarded and worked out from the highest enabled field: 3 and 40 are
    // enabled, so 9999 becomes 41, not 2.
    n.ifield_cnt = 9999;
    n.iunit_cnt = 200;
    n.units[1].lcontrol_unit = 1;
    n.units[0].iunit_length = 250;
    n.fields[3].iunit = 0;
    n.fields[3].ibyte = 5;
    n.fields[40].iunit = 0;
    n.fields[40].ibyte = 5;
    n.fields[3].ldisabled = 0;
    n.fields[40].ldisabled = 0;
    AntBiteNormaliseSetup(&n);
    EXPECT_EQ(n.iunit_cnt, 16);
    EXPECT_EQ(n.units[0].iunit_length, 128);
    EXPECT_EQ(n.units[1].lcontrol_unit, 0);
    EXPECT_EQ(n.ifield_cnt, 41);
}

TEST_F(AntBite, CountsAndIndexesFromTheSegmentAreBounded) {
    digital(0, 2, 0, 1);
    AntBiteInstallSetup(&s);
    // Another process wrote nonsense straight into the segment.
    c->bitex.ifield_cnt = 60000;
    c->bitex.iunit_cnt = 255;
    c->bitex.fields[5].iunit = 200;
    c->bitex.fields[5].ibyte = 250;
    c->bitex.fields[6].cs.sts.disable_field = 40000;
    c->bitex.fields[6].iunit = 0;
    c->bitex.fields[6].ibyte = 200;
    c->bitex.fields[6].ibit = 99;
    c->bitex.fields[7].iunit = 1;
    c->bitex.fields[7].ibyte = 120;
    c->bitex.fields[7].ibit = 200;
    c->bitex.units[1].iunit_length = 255;
    AntBiteDecode(-1);
    AntBiteEvaluate();
    ant_bite_field_text t;
    for (int i : {-5, 5, 6, 7, 300}) AntBiteFieldText(&t, i);
    AntBiteButton(1, 60000);
    AntBiteUnitCommand('M', 0x10);
    std::uint32_t first[20], second[20];
    // The segment claims 255 units and the arrays hold 20 entries, but the result stops at the 16
    // units a setup can have.
    EXPECT_EQ(AntBiteUnitCounters(first, second, 20), 16);
}

TEST_F(AntBite, UnitPacketsAndTheirRefusals) {
    AntBiteInstallSetup(&s);
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(0x80 + i);
    EXPECT_EQ(AntBiteSendUnitPacket(3, bytes, 12), ANT_BITE_BAD_UNIT);
    EXPECT_EQ(AntBiteSendUnitPacket(-1, bytes, 12), ANT_BITE_BAD_UNIT);
    // The size matches this unit's length of 8, so the refusal can only come from its being a
    // control unit.
    EXPECT_EQ(AntBiteSendUnitPacket(2, bytes, 8), ANT_BITE_BAD_UNIT);  // control unit
    EXPECT_EQ(AntBiteSendUnitPacket(0, bytes, 11), ANT_BITE_BAD_SIZE);
    EXPECT_EQ(AntBiteSendUnitPacket(1, bytes, 16), STATUS_OK);
    const std::uint8_t* out = c->bite.units[1].send;
    // The first two bytes and the last are written by the sender, whatever the caller had there: a
    // start byte (0xAF for the analog unit, 0xC0 for the digital one), the unit's address and
    // 0xFF.
    EXPECT_EQ(out[0], 0xAF);
    EXPECT_EQ(out[1], 0x11);
    for (int i = 2; i <= 14; ++i) EXPECT_EQ(out[i], i);  // modulo 128
    EXPECT_EQ(out[15], 0xFF);
    EXPECT_EQ(c->bite.units[1].send_pending, 1);
    // The packet before is still pending, and a second one would overwrite it. Pending is kept per
    // unit, so unit 0 still accepts its packet.
    EXPECT_EQ(AntBiteSendUnitPacket(1, bytes, 16), ANT_BITE_BUSY);
    EXPECT_EQ(AntBiteSendUnitPacket(0, bytes, 12), STATUS_OK);
    EXPECT_EQ(c->bite.units[0].send[0], 0xC0);
}

TEST_F(AntBite, CommandsButtonsAndLatches) {
    s.iunit_cnt = 4;
    s.units[3] = {0, 12, 0x10, 0, "SECOND"};  // same address as unit 0
    bitex_field_def& b = s.fields[10];
    b.iunit = 2;
    b.ibyte = 2;
    b.cs.cnt.lbutton_in_high = 1;
    std::uint32_t latch = 1;
    // A nonzero word at byte 56 of the field makes the button latch. Field 11 leaves it zero and
    // so must not latch.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&b) + 56, &latch, 4);
    bitex_field_def& plain = s.fields[11];
    b.ldisabled = 0;
    plain.ldisabled = 0;
    plain.iunit = 2;
    plain.ibyte = 3;
    digital(12, 2, 0, 1);
    s.ifield_cnt = 13;
    AntBiteInstallSetup(&s);
    // Through the keywords, as the senders send them.
    AntBiteSendSystem('M');
    EXPECT_EQ(c->bite.sys_m, 1);
    EXPECT_EQ(c->bite.sys_m2, 1);
    // Only the low byte of the command counts, so 0x100 + 'F' acts as 'F'.
    AntBiteSendSystem(0x100 + 'F');
    EXPECT_EQ(c->bite.sys_f, 1);
    AntBiteSendSystem('X');
    AntBiteSendUnit('D', 0x10);
    EXPECT_EQ(c->bite.units[0].cmd_d, 1);
    EXPECT_EQ(c->bite.units[3].cmd_d, 1);
    EXPECT_EQ(c->bite.units[1].cmd_d, 0);
    AntBiteSendUnit('C', 0x12);  // a control unit: nothing
    EXPECT_EQ(c->bite.units[2].cmd_c, 0);
    // Address and command travel as decimal numbers, 0x12 as 18 and 'C' as 67, making 14
    // characters. The keyword is recorded even though the control unit ignored the command.
    EXPECT_EQ(c->keyword_commands[27].length, static_cast<std::int32_t>(std::strlen("BITEUCMD 18 67")));
    // Cleared so that the 1 expected below can only come from the button.
    c->bite.changed = 0;
    AntBiteSendButton(10, 1);
    EXPECT_TRUE(bit(c->bite.value_bits, 10));
    EXPECT_TRUE(bit(c->bite.latches, 10));
    EXPECT_EQ(c->bite.changed, 1);
    // The arguments are state then field, the reverse of AntBiteSendButton. Releasing clears the
    // value but not the latch, which is still there when the latches are taken below.
    AntBiteButton(0, 10);
    EXPECT_FALSE(bit(c->bite.value_bits, 10));
    AntBiteButton(1, 11);  // no latch on this one
    EXPECT_FALSE(bit(c->bite.value_bits, 11));  // lbutton_in_high 0: pressed reads clear
    EXPECT_FALSE(bit(c->bite.latches, 11));
    AntBiteButton(1, 12);  // not a control field
    EXPECT_FALSE(bit(c->bite.value_bits, 12));
    std::uint32_t latches[8];
    // Returns the number of words, 8 for 256 fields, and clears the latches in the segment, so
    // each press is handed out once.
    EXPECT_EQ(AntBiteTakeButtons(latches), 8);
    EXPECT_TRUE(bit(latches, 10));
    EXPECT_EQ(c->bite.latches[0], 0u);
}

TEST_F(AntBite, SetupCopyFollowsTheGeneration) {
    bitex_setup copy{};
    EXPECT_EQ(AntBiteGetSetup(&copy, 0), 1);  // first copy
    EXPECT_EQ(AntBiteGetSetup(&copy, 0), 0);
    // With a null destination and 1 as second argument the call reports 1, although no install has
    // happened since the last copy.
    EXPECT_EQ(AntBiteGetSetup(nullptr, 1), 1);
    digital(0, 2, 0, 1);
    AntBiteInstallSetup(&s);
    EXPECT_EQ(AntBiteGetSetup(&copy, 0), 1);
    EXPECT_EQ(copy.ifield_cnt, 1);
    bitex_field_def f = s.fields[0];
    f.ibyte = 4;
    // Writing a field past the end raises the count to 21 and moves the generation, so the next
    // AntBiteGetSetup copies again.
    AntBitePutField(&f, 20);
    EXPECT_EQ(c->bitex.ifield_cnt, 21);
    EXPECT_EQ(AntBiteGetSetup(&copy, 0), 1);
    EXPECT_EQ(copy.fields[20].ibyte, 4);
    bitex_field_def got{};
    std::uint32_t w = 7;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&f) + 56, &w, 4);
    AntBitePutField(&f, 30);
    EXPECT_EQ(AntBiteGetField(&got, 30), 7u);
    // 256 is one past the last field. The result is 0 and got is cleared, where it held byte 4
    // from the call before.
    EXPECT_EQ(AntBiteGetField(&got, 256), 0u);
    EXPECT_EQ(got.ibyte, 0);
    AntBitePutField(&f, 300);  // ignored
    EXPECT_EQ(AntBiteFieldState("nothing"), 0);
    std::strcpy(f.name_text, "PUMP");
    AntBitePutField(&f, 31);
    packet(0, {{4, 1}});
    AntBiteDecode(0);
    // Byte 4 bit 0 is set, which gives state 2; a name that no field carries gives 0.
    EXPECT_EQ(AntBiteFieldState("PUMP"), 2);
}

TEST_F(AntBite, FieldTexts) {
    struct row {
        float value;
        int left, right;
        const char* units;
        const char* text;
    };
    // The number is padded to left + right + 1 characters: 3 and 2 give a width of 6, so 3.14 gets
    // two blanks. A longer number is not cut to that width, as -12.5 shows, and a space follows
    // even when the units are empty.
    const row rows[] = {
        {3.14159f, 3, 2, "V", "  3.14 V"},
        {-12.5f, 2, 1, "", "-12.5 "},
        {1e30f, 9, 9, "kW", "1000000015047466219"},  // cut at 18 characters
        {7.0f, 0, 0, "LONGUNIT", "7 LONGUNI"},        // units text is at most 7 characters
    };
    for (const row& r : rows) {
        analog(0, 2, 1, 0, 0, 0);
        s.fields[0].cs.Q_Sts.iFormatLeft = static_cast<std::uint8_t>(r.left);
        s.fields[0].cs.Q_Sts.iFormatRight = static_cast<std::uint8_t>(r.right);
        // LONGUNIT fills all eight bytes and leaves no terminator. Normalising, which must come
        // before the install, puts a zero in the last byte and so drops the T.
        std::memcpy(s.fields[0].cs.Q_Sts.sUnitsText, r.units, std::min<std::size_t>(std::strlen(r.units), 8));
        bitex_setup n = s;
        AntBiteNormaliseSetup(&n);
        AntBiteInstallSetup(&n);
        // Written directly, since a one-byte field with slope 1 could not decode to values such as
        // 3.14159.
        c->bite.analog[0] = r.value;
        ant_bite_field_text t;
        AntBiteFieldText(&t, 0);
        EXPECT_EQ(std::string(t.text), std::string(r.text).substr(0, 18)) << r.value;
        EXPECT_EQ(t.text[18], '\0');
        EXPECT_EQ(t.analog, r.value);
        EXPECT_EQ(t.analog_unit, 1);
    }
    // Digital: the second text while set.
    s = bitex_setup{};
    s.iunit_cnt = 3;
    s.units[0] = {0, 12, 0x10, 0, "DIGITAL"};
    s.units[2] = {1, 8, 0x12, 0, "PANEL"};
    digital(0, 2, 0, 1);
    bitex_field_def& k = s.fields[1];
    k.ldisabled = 0;
    k.iunit = 2;
    k.ibyte = 2;
    std::strcpy(k.cs.cnt.out_text, "Released");
    std::strcpy(k.cs.cnt.in_text, "Pressed");
    k.cs.cnt.lbutton_in_high = 1;
    // While field 0 is in state 2, set, colour 9 replaces the button's own colours 4 and 5.
    k.cs.cnt.fcolor_fieldnum = 0;
    k.cs.cnt.fcolor_state = 2;
    k.cs.cnt.fcolor_color = 9;
    k.cs.cnt.button_in_color = 4;
    k.cs.cnt.button_out_color = 5;
    s.ifield_cnt = 2;
    AntBiteInstallSetup(&s);
    packet(0, {{2, 1}});
    AntBiteDecode(0);
    AntBiteEvaluate();
    ant_bite_field_text t;
    AntBiteFieldText(&t, 0);
    EXPECT_STREQ(t.text, "On");
    EXPECT_EQ(t.state, 3);  // evaluated, no fault
    AntBiteFieldText(&t, 1);
    EXPECT_STREQ(t.text, "Released");
    EXPECT_EQ(t.state, 5);
    EXPECT_EQ(t.colour, 9);  // field 0 is set
    EXPECT_EQ(t.control_unit, 1);
    AntBiteButton(1, 1);
    // The text is a copy filled by each call, so it has to be fetched again after the button
    // changes.
    AntBiteFieldText(&t, 1);
    EXPECT_STREQ(t.text, "Pressed");
    EXPECT_EQ(t.state, 4);
    EXPECT_EQ(t.button_matches, 1);
    EXPECT_EQ(t.critical, 0);
}

TEST_F(AntBite, LoadAndSaveThroughFiles) {
    // Missing file: the reader's status, every field disabled.
    const status_code missing = AntBiteLoadSetup();
    EXPECT_TRUE(is_errno_status(missing, ENOENT)) << std::hex << missing;
    EXPECT_EQ(c->bitex.ifield_cnt, 0);
    // A setup saved from the segment reads back as it was.
    digital(0, 2, 0, 1);
    std::strcpy(s.fields[0].name_text, "AIRFLOW");
    analog(3, 4, 2, 3, 1.5f, 2.5f);
    AntBiteNormaliseSetup(&s);
    AntBiteInstallSetup(&s);
    ASSERT_EQ(AntBiteSaveSetup(), STATUS_OK);
    // Taken after the install and the save, so the step of one below belongs to the load alone. A
    // load that works counts as an install, and holders of a copy will fetch it anew.
    const std::uint32_t generation = c->bite.generation;
    ASSERT_EQ(AntBiteLoadSetup(), STATUS_OK);
    EXPECT_EQ(c->bite.generation, generation + 1);
    EXPECT_EQ(c->bitex.ifield_cnt, 4);
    EXPECT_STREQ(c->bitex.fields[0].name_text, "AIRFLOW");
    EXPECT_EQ(c->bitex.fields[3].cs.Q_Sts.fCriticalThreshold, 2.5f);
    EXPECT_EQ(c->bitex.fields[3].ibit, 2);
    EXPECT_EQ(c->bitex.units[1].iunit_id, 0x11);
    // A file the reader refuses gives its status, never a crash.
    write_file(config + "/bitex.conf", "bitex_setup.iunit_cnt = banana\n");
    EXPECT_NE(AntBiteLoadSetup(), STATUS_OK);
}

TEST_F(AntTest, InstallInOneProcessReadInAnother) {
    AntCluster* c = make_old_segment();
    // Memory shared with the forked children; a plain local written in a child would never reach
    // the parent's checks.
    shared_words out;
    // The parent waits for this child before starting the next, so the setup is installed before
    // anyone reads it. The child reports failure through its exit code.
    ASSERT_EQ(nalo_test::wait_child(nalo_test::fork_child([&] {
        if (AntLibInit(ANT_RCV0) != STATUS_OK) return 1;
        bitex_setup s{};
        // A zeroed field counts as enabled, so each one has to be switched off before field 4 is
        // turned on.
        for (bitex_field_def& f : s.fields) f.ldisabled = 1;
        s.fields[4].ldisabled = 0;
        s.iunit_cnt = 1;
        s.units[0] = {0, 12, 0x10, 0, "DIGITAL"};
        s.fields[4].ibyte = 2;
        s.fields[4].cs.sts.flag_state = 1;
        s.fields[4].cs.sts.iFlags = 1;  // critical while the bit is clear
        // The field count is never set by hand here; normalising derives 5 from field 4.
        AntBiteNormaliseSetup(&s);
        AntBiteInstallSetup(&s);
        return 0;
    })), 0);
    ASSERT_EQ(nalo_test::wait_child(nalo_test::fork_child([&] {
        if (AntLibInit(ANT_CLI) != STATUS_OK) return 1;
        bitex_setup copy{};
        out[0] = static_cast<std::uint32_t>(AntBiteGetSetup(&copy, 0));
        out[1] = copy.ifield_cnt;
        // No packet has been placed, so the bit of field 4 reads clear, which is its critical
        // state: summary 2, index 4.
        AntBiteCounters(&out[2], &out[3]);
        return 0;
    })), 0);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 5u);
    EXPECT_EQ(out[2], 2u);
    EXPECT_EQ(out[3], 4u);
    // Attaching, copying and counting in the second process leave the generation alone; only the
    // one install moved it.
    EXPECT_EQ(c->bite.generation, 1u);
}

}  // namespace
