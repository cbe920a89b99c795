// SEAM (built-in test state): the BITE setup of the segment is not read
// yet, so the summary answers "no fault" and the operator's BITE commands
// change nothing. The built-in test state replaces this file.
#include "devices/antenna/ant_bite.h"
#include "devices/antenna/ant_status.h"

void AntBiteCounters(std::uint32_t* summary, std::uint32_t* field) {
    if (summary) *summary = 0;
    if (field) *field = 0;
}

void AntBiteSystemCommand(std::uint8_t) {}
void AntBiteUnitCommand(std::uint8_t, std::uint8_t) {}
void AntBiteButton(std::uint16_t, std::uint16_t) {}
