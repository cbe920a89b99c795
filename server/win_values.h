// The "WIN" point queries: the time series of the gauge or catchment
// nearest a point (GRAPH), the gauge with the radar rain at it (RAIN) and
// the report of the nearest weather station (SWS_INFO).
//
// Product files come from other processes and may be broken: every count
// and size is checked against the mapped file, and every raised in-use
// count is lowered again on every path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/geometry.h"

// The 424-byte answer of GRAPH and RAIN.
struct win_graph_record {
    char name[16];
    std::uint32_t word16;
    std::int32_t latitude;   // binary angle
    std::int32_t longitude;
    std::uint32_t word28;
    std::uint32_t word32;
    std::uint32_t word36;
    std::uint32_t values[96];
};
static_assert(sizeof(win_graph_record) == 424);
static_assert(offsetof(win_graph_record, word16) == 16 && offsetof(win_graph_record, latitude) == 20 &&
              offsetof(win_graph_record, longitude) == 24 && offsetof(win_graph_record, word28) == 28 &&
              offsetof(win_graph_record, word32) == 32 && offsetof(win_graph_record, word36) == 36 &&
              offsetof(win_graph_record, values) == 40);

// A mapped product file: the 640-byte header and its body.
struct win_product {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
};

constexpr double WIN_NEAREST_LIMIT = 100000.0;  // km

void win_graph(int slot, char* reply, const std::uint32_t* request, int length, unsigned char* reply_buffer);
void win_rain(int slot, char* reply, const std::uint32_t* request, int length, unsigned char* reply_buffer);
void win_sws_info(int slot, char* reply, const std::uint32_t* request, int length, unsigned char* reply_buffer);

// Fills the gauge fields from the gauge nearest the point; a rain product
// (may be null) gives the radar value of word 0 when (flag & 6) < 6.
void win_nearest_gauge(const win_product& gage, const win_product* rain, const geo_point& point,
                       win_graph_record* record);
// Word k from the record's gauge (by name) in an older GAGE product.
void win_gauge_value(const win_product& gage, win_graph_record* record, int k);
// The radar value at the record's position into the high half of word k.
void win_radar_value(win_graph_record* record, const win_product& product, int k);
