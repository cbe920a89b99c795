// The "PCF" handler's common end of SAVE and SAVERAW, for its tests.
#pragma once

#include <cstdint>

// Checks and writes one product configuration record (320 bytes in host
// order, changed in place: its names are upper-cased), refreshes the
// schedule entries made from it and makes sure the product inventory has
// its header. Appends the first refusal's status word to reply; success
// adds none. The reply itself is the caller's.
void pcf_save_configuration(std::uint32_t product_type, const char* name, char* reply, void* record, int length);
