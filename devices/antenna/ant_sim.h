// The antenna simulator's segment "nalo_antsim" and its start.
//
// The simulator programs ("antsim_rcvd", "antsim_xmtd") play the antenna
// for a link of interface type 0 when the setup asks for it; they meet the
// link processes through the simulated queues of the antenna segment. This
// library creates and resets the simulator's segment, widens the setup's
// limits for it and starts the two programs. Host byte order; fields not
// named belong to the simulator programs. One attachment per process; the
// simulated queues need no lock (one writer, one reader each).
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/ant_setup.h"
#include "config/bitex_setup.h"
#include "services/status.h"

constexpr std::uint32_t ANT_SIM_BYTES = 20400;
constexpr const char* ANT_SIM_SEGMENT_NAME = "nalo_antsim";

struct ant_sim_unit {
    std::uint8_t packet[128];
    std::uint32_t count1;
    std::uint32_t count2;
    std::uint8_t changed;
    std::uint8_t spare137[3];
};
static_assert(sizeof(ant_sim_unit) == 140);

struct AntSimCluster {
    std::uint8_t spare0[8];
    std::int32_t xmt_start;  // "antsim_xmtd"
    std::int32_t rcv_start;  // "antsim_rcvd"
    std::uint16_t flag;      // given to AntSimStart
    std::uint16_t words18[6];
    std::uint8_t spare30[2];
    std::uint32_t words32[4];
    std::uint16_t words48[5];
    std::uint8_t spare58[2];
    std::uint32_t words60[3];
    std::uint32_t latitude;   // bam32
    std::uint32_t longitude;  // bam32
    float height;             // ignd_hgt + irad_hgt
    std::uint32_t words84[8];
    std::uint32_t words116[2];
    std::uint32_t words124[2];
    std::uint16_t word132;  // 1 at reset
    std::uint16_t word134;  // 7 at reset
    std::uint16_t word136;  // 0 at reset
    std::uint16_t word138;  // 4 at reset
    std::uint32_t word140;
    std::uint8_t spare144[16];
    std::uint32_t reset_clock;
    std::uint32_t words164[4];
    std::uint32_t controls;  // ant_control_bits the simulated antenna offers
    std::uint32_t status;    // ant_status_bits it reports
    std::uint32_t clock188;
    std::uint32_t clock192;
    std::uint32_t words196[3];
    std::uint8_t spare208[264];
    std::uint32_t format6;  // istatus_format of the copy is 6
    std::uint8_t spare476[72];
    ant_manual_setup setup;  // "setup_ant.conf", limits widened
    std::uint8_t spare1368[4];
    std::uint32_t field_values[256];
    std::uint8_t spare2396[8];
    ant_sim_unit units[16];
    bitex_setup bitex;  // of the simulated units
};
#define ANT_SIM_AT(field, offset) static_assert(offsetof(AntSimCluster, field) == (offset), #field)
ANT_SIM_AT(xmt_start, 8); ANT_SIM_AT(rcv_start, 12); ANT_SIM_AT(flag, 16); ANT_SIM_AT(words18, 18);
ANT_SIM_AT(words32, 32); ANT_SIM_AT(words48, 48); ANT_SIM_AT(words60, 60); ANT_SIM_AT(latitude, 72);
ANT_SIM_AT(longitude, 76); ANT_SIM_AT(height, 80); ANT_SIM_AT(words84, 84); ANT_SIM_AT(words124, 124);
ANT_SIM_AT(word132, 132); ANT_SIM_AT(word134, 134); ANT_SIM_AT(word136, 136); ANT_SIM_AT(word138, 138);
ANT_SIM_AT(word140, 140); ANT_SIM_AT(reset_clock, 160); ANT_SIM_AT(words164, 164); ANT_SIM_AT(controls, 180);
ANT_SIM_AT(status, 184); ANT_SIM_AT(clock188, 188); ANT_SIM_AT(clock192, 192); ANT_SIM_AT(words196, 196);
ANT_SIM_AT(format6, 472); ANT_SIM_AT(setup, 548); ANT_SIM_AT(field_values, 1372); ANT_SIM_AT(units, 2404);
ANT_SIM_AT(bitex, 4644);
#undef ANT_SIM_AT
static_assert(sizeof(AntSimCluster) == ANT_SIM_BYTES);

// Attaches the segment once per process; created (may be null) tells
// whether this attach made it.
status_code AntSimAttach(std::uint16_t* created);
status_code AntSimStart(std::uint16_t flag);
status_code AntSimStartDefault();
status_code AntSimDetach();
// Toggles one bit of a unit's simulated packet; a unit of 16 or more
// rebuilds every simulated packet and clears the field values.
void AntSimBiteToggle(std::uint8_t unit, std::uint8_t byte, std::uint8_t bit);
int AntSimUnitCounters(std::uint32_t first[], std::uint32_t second[], int n);

namespace ant_detail {
// The attached simulator segment, or null.
AntSimCluster* sim_segment();
// Tests: work on a buffer of the caller's (null forgets it).
void use_sim_segment(AntSimCluster* segment);
}  // namespace ant_detail
