// SEAM: fault-free answers until the antenna status getters read the
// antenna segment (see ant_status.h).
#include "devices/antenna/ant_status.h"

#include <cstring>

void AntBiteCounters(std::uint32_t* summary, std::uint32_t* field) {
    if (summary) *summary = 0;
    if (field) *field = 0;
}

std::int32_t AntStatusText(char* text16) {
    if (text16) {
        std::memset(text16, 0, 16);
        std::memcpy(text16, "Computer", 8);
    }
    return 1;
}

std::uint32_t AntGetStatusBits() { return 0; }

std::uint32_t AntGetStatus2() { return 0; }
