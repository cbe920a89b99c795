// Raster screens, pixels and colormaps; bitmap fonts, text drawing and the
// font table the server sends for "SITE FONTLIST".
//
// A screen is an off-screen image of width x height 32-bit pixels, one of
// ten units (1..10), with a visual description that says where red, green
// and blue sit in a pixel; the top byte of a pixel is an auxiliary byte (a
// colour index or the class of the painted feature). Pixel (x, y) is at
// index x + y * width. Products and overlays are painted into screens and
// taken out as RGB images or as the plane of auxiliary bytes.
//
// The fonts are read once per process, by the first screen creation, from
// "font0.bdf" .. "font9.bdf" under NALO_INIT; a bad file costs only its own
// font.
//
// Process-wide state: the screen table (ten units) and the ten font slots,
// unlocked (one thread). Status facility 0x69.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"

// ---- statuses ---------------------------------------------------------------

constexpr status_code RSG_BAD_SIZE = 0x690001;      // "Attempt to create a screen whose dimensions ..."
constexpr status_code RSG_NO_FONT = 0x690002;       // "Attempt to use an undefined font"
constexpr status_code RSG_OUTSIDE = 0x690003;       // "Requested position out of display window"
constexpr status_code RSG_FONT_SYNTAX = 0x690006;   // "Font file syntax error on line %d"
constexpr status_code RSG_FONT_MISSING = 0x690007;  // "Require Font file #%d missing ..."
constexpr status_code RSG_BAD_FLAG = 0x690008;      // "Invalid flag passed to rsg_create_image"
constexpr status_code RSG_NO_SCREEN = 0x690009;     // "Attempt to use a unit number ... not been created"
constexpr status_code RSG_TOO_MANY = 0x69000A;      // "Attempt to create too many screens simultaneously"
constexpr status_code RSG_COLOR_LIMITS = 0x69000C;  // "Invalid color limits %d to %d"

constexpr int RSG_SCREENS = 10;
constexpr int RSG_FONTS = 10;
constexpr int RSG_MAX_SIZE = 5000;

// ---- visuals ----------------------------------------------------------------

// Given and returned whole.
struct RsgVisual {
    std::uint64_t visual;    // handle, 0
    std::uint64_t visualid;  // 0
    std::uint32_t screen;    // 0
    std::uint32_t depth;
    std::uint32_t c_class;   // 4: true colour
    std::uint64_t red_mask;
    std::uint64_t green_mask;
    std::uint64_t blue_mask;
    std::uint32_t colormap_size;  // 0
    std::uint32_t bits_per_rgb;
};
static_assert(sizeof(RsgVisual) == 64);
static_assert(offsetof(RsgVisual, depth) == 20 && offsetof(RsgVisual, c_class) == 24 &&
              offsetof(RsgVisual, red_mask) == 32 && offsetof(RsgVisual, colormap_size) == 56 &&
              offsetof(RsgVisual, bits_per_rgb) == 60);

// Depth 24, true colour, 0xFF0000 / 0xFF00 / 0xFF, 8 bits per colour.
RsgVisual RsgDefaultVisual();
// For each mask: depth - 8 - (left shifts that bring its highest bit below
// the depth to bit depth - 1; 0 when it has none). Default: 16, 8, 0.
void RsgVisualShifts(const RsgVisual* visual, int shifts[3]);

// ---- screens ----------------------------------------------------------------

struct RsgScreen {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t* pixels;  // in use while set
    std::uint32_t bytes;
    std::uint32_t blocks;   // 512-byte blocks the library allocated; 0 for a caller's buffer
    std::uint32_t color;    // drawing colour, a pixel value
    std::uint32_t font;
    std::uint32_t word_4095;
    std::uint32_t word_1000;
    RsgVisual visual;
    std::int32_t shifts[3];
};

// flag 0: the library allocates (zeroed); flag 1: buffer is the caller's,
// width * height * 4 bytes, kept by the caller. Loads the fonts first.
// *unit gets the unit, 0 on failure.
status_code rsg_create_image(int flag, void* buffer, int width, int height, int* unit);
// Frees an owned buffer; 1 in every case.
status_code RsgDeleteScreen(int unit);
int RsgScreenValid(int unit);              // 1, or 0 after reporting 0x690009
RsgScreen* RsgScreenLookup(int unit);      // null after reporting 0x690009
// Outside the screen: 0x690003 is reported and pixel (0, 0) answered; an
// invalid unit answers null.
std::uint32_t* RsgPixelAddr(int unit, int x, int y);
std::uint32_t* RsgPixelAddrQuiet(int unit, int x, int y);  // null outside, nothing reported
void RsgGetSize(int unit, int* width, int* height);
void RsgGetVisual(int unit, RsgVisual* visual);
void RsgSetVisual(int unit, const RsgVisual* visual);
void RsgCopyVisual(int destination, int source);

// ---- pixels -------------------------------------------------------------------

std::uint32_t RsgPackPixel(const std::uint8_t rgb[3], std::uint8_t aux, const RsgVisual* visual, int red_shift,
                           int green_shift, int blue_shift);
std::uint32_t RsgPackPixelVisual(const std::uint8_t rgb[3], std::uint8_t aux, const RsgVisual* visual);
std::uint32_t RsgPackPixelUnit(int unit, const std::uint8_t rgb[3], std::uint8_t aux);  // 0: invalid unit
// count 4-byte RGB records (the fourth byte unread) to pixel values.
void RsgPackPixelsVisual(std::uint32_t* out, const std::uint8_t* rgb4, std::uint8_t aux, const RsgVisual* visual,
                         std::size_t count);
// out: red, green, blue, aux; answers aux (0 and nothing written for an
// invalid unit).
std::uint8_t RsgUnpackPixel(int unit, std::uint8_t out[4], std::uint32_t pixel);

// Every pixel := palette[index] packed with aux 251; one index per pixel,
// 256 palette records of red, green, blue and an unread byte.
void RsgFillFromIndexed(int unit, const std::uint8_t* indices, const std::uint8_t palette[256][4]);
// New buffers the caller frees with std::free; null for an invalid unit or
// a failed allocation (reported).
std::uint8_t* RsgExtractPic24Image(int unit);
// Red, green, blue, 255; with flag set, pixels of aux 14..19 get the fill
// word's bytes, least significant first.
std::uint8_t* RsgExtractPic32Image(int unit, int flag, std::uint32_t fill);
std::uint8_t* RsgExtractAux8Image(int unit);

void RsgDimRgb(std::uint8_t out[4], const std::uint8_t rgb[3]);  // x 180 / 256, fourth byte 0
std::uint32_t RsgDimPixel(std::uint32_t pixel, const RsgVisual* visual);

// ---- colormaps -------------------------------------------------------------------
// Entries are 4 bytes: red, green, blue and a fourth byte.

// Entry i moves to new_index[i] when used[i]; every other entry becomes 0.
void RsgReorderColormap(std::uint8_t (*colormap)[4], int count, const int* new_index, const std::uint8_t* used);
// Reduces the colours the count pixel indices use to at most maximum
// entries, keeping the entries below first; remaps the pixels and rewrites
// the colormap. Answers the new colour count, or the highest used index when
// every used index already lies below the maximum (then nothing changes).
int RsgCompactColormap(std::uint16_t* pixels, std::size_t count, std::uint8_t (*colormap)[4], int size, int first,
                       int maximum);

// ---- fonts and text ----------------------------------------------------------------

// Wire format of "SITE FONTLIST", host byte order: the number of fonts
// loaded in consecutive slots from font 0, then header words 0..12 of each
// slot (width, height, y offset, x offset, point size, bytes per row, bytes
// per glyph, digit height, store size, four zero words).
struct RsgFontTable {
    std::int32_t count;              // fonts loaded
    unsigned char headers[10][52];   // one header per font
};
static_assert(sizeof(RsgFontTable) == 524);
static_assert(offsetof(RsgFontTable, headers) == 4);

// Loads the ten fonts once per process; later calls answer 1 at once.
status_code RsgLoadFonts();
void RsgGetFontTable(int unit, RsgFontTable* table);  // all zero for an invalid unit
status_code RsgSetFont(int unit, int font);          // 0x690002 for a font above 9 or not loaded
int RsgGetFont(int unit);                            // 0 for an invalid unit
int RsgSetFontByHeight(int unit, int height);        // nearest digit height
void RsgGetFontInfo(int unit, std::uint32_t info[13]);
void RsgSetColor(int unit, std::uint32_t pixel);
std::uint32_t RsgGetColor(int unit);
// Writes the drawing colour; a pixel outside the screen is skipped.
void RsgSetPixel(int unit, int x, int y);
int RsgTextWidth(int unit, const char* text);
void RsgDrawText(int unit, int x, int y, const char* text, int length);
void RsgDrawTextZ(int unit, int x, int y, const char* text);
void RsgDrawTextUp(int unit, int x, int y, const char* text, int length);
void RsgDrawTextUpZ(int unit, int x, int y, const char* text);

// Test hook: frees every screen and font and forgets that the fonts were
// loaded, so the next creation loads them again.
void RsgResetForTests();

const char* RsgMessageText(status_code status);
// Binds the library's (empty) text domain and registers facility 0x69.
void RsgMessagesInit();
