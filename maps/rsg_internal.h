// The raster library's process-wide tables, shared by its screen and font
// sources only: the ten screen records and the ten font slots.
#pragma once

#include <cstdint>

#include "maps/rsg.h"

namespace rsg_detail {

struct Glyph {
    std::uint32_t width;   // BBX, at most 32
    std::uint32_t height;
    std::int32_t x_offset;
    std::int32_t y_offset;
    std::uint32_t advance;  // DWIDTH, 0..64
    std::uint32_t bytes_per_row;
    std::uint8_t* rows;     // its place in the font's store; null: code not defined
    std::uint32_t rows_stored;  // rows that fit its place; only these are drawn
};

enum : int {
    FONT_WIDTH = 0,
    FONT_HEIGHT = 1,
    FONT_Y_OFFSET = 2,
    FONT_X_OFFSET = 3,
    FONT_POINT_SIZE = 4,
    FONT_BYTES_PER_ROW = 5,
    FONT_BYTES_PER_GLYPH = 6,
    FONT_DIGIT_HEIGHT = 7,
    FONT_STORE_SIZE = 8,
    FONT_HEADER_WORDS = 14,
};

struct Font {
    std::uint32_t header[FONT_HEADER_WORDS];  // word 0 is 0 while the slot is empty
    Glyph glyph[256];
    std::uint8_t* store;  // tracked allocation of header[FONT_STORE_SIZE] bytes
};

extern RsgScreen g_screens[RSG_SCREENS];  // unit u is g_screens[u - 1]
extern Font g_fonts[RSG_FONTS];

// Frees owned buffers and clears every record.
void clear_screens();
void clear_fonts();
bool fonts_loaded();

}  // namespace rsg_detail
