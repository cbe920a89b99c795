// Built-in test (BITE) state in the antenna segment.
//
// Up to 16 test units report status packets over the antenna link; the
// extended BITE setup in force (bitex_setup, "bitex.conf", at offset 9100
// of the segment) says which unit, byte and bit each of up to 256 fields
// reads, how it is shown and when it is a fault. The link processes fill
// the unit areas and call the decoding and evaluation; clients read the
// bits and the summary, and carry the operator's commands to the units.
//
// No locks: the bits and the summary are single words written by the one
// process that decodes. The segment is written by several processes, so
// every count and index read from it is bounded to its table before use.
// Per process: the setup generation last copied.
#pragma once

#include <cstdint>

#include "config/bitex_setup.h"
#include "services/status.h"

// One field as a display shows it.
struct ant_bite_field_text {
    float analog;             // 0 for fields that are not analog
    std::uint8_t value;       // value bit
    std::uint8_t critical;    // critical bit (0 for control fields)
    std::uint8_t warning;     // warning bit
    std::uint8_t state;       // 0 not evaluated, 1 critical, 2 warning, 3 normal
    std::uint8_t analog_unit;
    std::uint8_t control_unit;
    std::uint8_t button_matches;  // value bit equals lbutton_in_high
    std::uint8_t latched;
    std::uint8_t colour;
    char text[19];  // 18 characters and a NUL
};
static_assert(sizeof(ant_bite_field_text) == 32);

// The summary (0 none, 1 warning, 2 critical) and its field index are in
// ant_status.h (AntBiteCounters).

// Value, warning and critical bits of the 256 fields; returns 8.
int AntBiteGetBits(std::uint32_t value[8], std::uint32_t warning[8], std::uint32_t critical[8]);
// Copies the button latches and clears them; returns 8.
int AntBiteTakeButtons(std::uint32_t latches[8]);
// 0 no enabled field of that name, 1 its value bit clear, 2 set.
int AntBiteFieldState(const char* name);
int AntBiteUnitCounters(std::uint32_t first[], std::uint32_t second[], int n);
int AntBiteUnitAges(std::uint32_t ages[], int n);
// Copies the setup in force when its generation changed since this
// process's last copy, or with force; 1 when it did, else 0.
int AntBiteGetSetup(bitex_setup* buffer, int force);
// The field record (zeroed for an index above 255) and its word at 56.
std::uint32_t AntBiteGetField(bitex_field_def* field, int index);
void AntBitePutField(const bitex_field_def* field, int index);
status_code AntBiteLoadSetup();
void AntBiteInstallSetup(const bitex_setup* setup);
status_code AntBiteSaveSetup();
status_code AntBiteSendUnitPacket(int unit, const std::uint8_t* bytes, int length);
void AntBiteFieldText(ant_bite_field_text* out, int index);

// 'M', 'F', 'D' or 'C' for the whole system ("BITESCMD").
void AntBiteSystemCommand(std::uint8_t letter);
// The letter for every non-control unit with that address ("BITEUCMD").
void AntBiteUnitCommand(std::uint8_t letter, std::uint8_t unit_address);
// Press (non-zero) or release a control field ("BITEBUTN").
void AntBiteButton(std::uint16_t value, std::uint16_t field);

// The text senders of the three commands.
void AntBiteSendSystem(std::uint32_t letter);
void AntBiteSendUnit(std::uint32_t letter, std::uint32_t unit_address);
void AntBiteSendButton(std::uint16_t field, std::uint16_t value);

// The field check against a setup, and the normalising of a whole setup.
void AntBiteCheckField(bitex_field_def* field, const bitex_setup* setup);
void AntBiteNormaliseSetup(bitex_setup* setup);
// Decoding from the units' last packets (unit -1: every unit), and the
// evaluation of every field with its summary.
void AntBiteDecode(int unit);
void AntBiteEvaluate();
