// Built-in test (BITE) state in the antenna segment: decoded field values,
// warning and critical bits and one summary; operator commands to the
// units ("BITESCMD", "BITEUCMD", "BITEBUTN").
#pragma once

#include <cstdint>

// 'M', 'F', 'D' or 'C' for the whole system.
void AntBiteSystemCommand(std::uint8_t letter);
// The letter for every non-control unit with that address.
void AntBiteUnitCommand(std::uint8_t letter, std::uint8_t unit_address);
// Press (non-zero) or release a control field.
void AntBiteButton(std::uint16_t value, std::uint16_t field);
