// ingest_header and ingest_configuration: the head of every ingest file and
// the second 6144-byte record of a RAW product (generation 2, host order;
// the conversion rows are in vcv_rows_ingest.h). A conversion keeps only
// the members: the two unconverted blocks come out zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/times.h"
#include "structures/task_config.h"
#include "structures/vcv.h"

struct ingest_configuration {
    char text0[80];
    std::int16_t file_count;      // data files of the volume
    std::int16_t word82;
    std::int32_t file_bytes;      // size of the volume's data files
    ymds_time volume_time;
    std::uint8_t spare100[12];
    std::int16_t word112;
    std::int16_t word114;
    std::int16_t word116;
    std::int16_t volume_index;    // volumes of one site and time differ by it
    std::uint8_t spare120[4];
    char text124[8];
    char text132[16];
    std::int16_t word148;
    char site_name[16];
    std::int16_t word166;
    std::int32_t word168;
    std::int32_t word172;
    std::int16_t word176[4];
    std::int16_t rays_per_sweep;
    std::int16_t word186;
    std::int32_t word188;
    std::int32_t word192[3];
    std::int32_t word204[3];
    std::int32_t word216;
    std::int16_t word220;
    std::uint8_t spare222[2];
    char text224[8];
    std::int32_t word232;
    char text236[16];
    std::uint8_t spare252[228];
};
static_assert(sizeof(ingest_configuration) == 480);
static_assert(offsetof(ingest_configuration, file_count) == 80 && offsetof(ingest_configuration, word82) == 82 &&
              offsetof(ingest_configuration, file_bytes) == 84 && offsetof(ingest_configuration, volume_time) == 88 &&
              offsetof(ingest_configuration, word112) == 112 && offsetof(ingest_configuration, volume_index) == 118 &&
              offsetof(ingest_configuration, text124) == 124 && offsetof(ingest_configuration, text132) == 132 &&
              offsetof(ingest_configuration, word148) == 148 && offsetof(ingest_configuration, site_name) == 150 &&
              offsetof(ingest_configuration, word166) == 166 && offsetof(ingest_configuration, word168) == 168 &&
              offsetof(ingest_configuration, word176) == 176 &&
              offsetof(ingest_configuration, rays_per_sweep) == 184 && offsetof(ingest_configuration, word186) == 186 &&
              offsetof(ingest_configuration, word188) == 188 && offsetof(ingest_configuration, word192) == 192 &&
              offsetof(ingest_configuration, word204) == 204 && offsetof(ingest_configuration, word216) == 216 &&
              offsetof(ingest_configuration, word220) == 220 && offsetof(ingest_configuration, text224) == 224 &&
              offsetof(ingest_configuration, word232) == 232 && offsetof(ingest_configuration, text236) == 236);

struct ingest_header {
    structure_header hdr;
    ingest_configuration config;
    task_configuration task;
    std::uint8_t spare3104[732];
    std::int16_t gparm[64];
    std::uint8_t spare3964[920];
};
static_assert(sizeof(ingest_header) == 4884);
static_assert(offsetof(ingest_header, config) == 12 && offsetof(ingest_header, task) == 492 &&
              offsetof(ingest_header, spare3104) == 3104 && offsetof(ingest_header, gparm) == 3836 &&
              offsetof(ingest_header, spare3964) == 3964);

// The head of each 6144-byte record of a RAW product from record 2 on.
struct raw_prod_bhdr {
    std::int16_t record;       // within the product
    std::int16_t sweep;        // from 1
    std::int16_t first_item;   // offset of the first item that begins in the record
    std::int16_t rays_before;  // rays of the sweep stored before this record
    std::int16_t word8;
    std::uint8_t spare10[2];
};
static_assert(sizeof(raw_prod_bhdr) == 12 && offsetof(raw_prod_bhdr, first_item) == 4 &&
              offsetof(raw_prod_bhdr, rays_before) == 6);

struct ingest_data_header {
    structure_header hdr;
    ymds_time sweep_time;
    std::int16_t word24[7];
    std::int16_t word38;
    std::uint8_t spare40[36];
};
static_assert(sizeof(ingest_data_header) == 76 && offsetof(ingest_data_header, sweep_time) == 12 &&
              offsetof(ingest_data_header, word38) == 38);
