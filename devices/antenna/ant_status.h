// Antenna status getters and the built-in-test summary that the system
// status reads.
//
// SEAM: the antenna segment is not attached by this library yet, so these
// answer as a healthy antenna under computer control with no BITE fault
// would. The antenna status issue replaces the bodies with the readers of
// the antenna segment; the names and signatures stay.
#pragma once

#include <cstdint>

// The BITE summary (0 none, 1 warning, 2 fault) and the index of the field
// that set it.
void AntBiteCounters(std::uint32_t* summary, std::uint32_t* field);
// Fills the 16-byte text; 0 antenna not available, 1 normal, 2 dead or
// critical shutdown, 3 shutdown.
std::int32_t AntStatusText(char* text16);
// Reported status AND status mask.
std::uint32_t AntGetStatusBits();
// Critical mask.
std::uint32_t AntGetStatus2();
