// Overlay files and the overlay inventory.
//
// Overlays are the map drawings of the displays, written as text files
// NAME".ovr" in NALO_OVERLAY. iloadoverlay reads one file into an overlay
// record and one storage block of binary records. Another program of the
// suite loads up to 20 overlays, collects their layers and icons and writes
// the overlay inventory "OverlayInventory." + name into NALO_TEMP; the
// server maps it once for "SITE ICONLIST" and "SITE OVERLAYS". Nothing read
// from these files is trusted: the inventory is checked whole before use and
// kept as a private copy, so a file rewritten later cannot hurt the reader.
//
// Process-wide state: the remembered inventories, one per name (one thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "maps/mpj_projection.h"
#include "services/status.h"

constexpr int OVERLAY_MAX_TEXTS = 5000;        // texts and icons together
constexpr int OVERLAY_MAX_FILL_POINTS = 4000;
constexpr int OVERLAY_MAX_POINTS = 1000000;
constexpr int OVERLAY_MAX_UNDERLAYS = 10;
constexpr int OVERLAY_LAYERS = 32;
constexpr int OVERLAY_ICONS = 200;
constexpr int OVERLAY_INVENTORY_FILES = 20;
constexpr int OVERLAY_COMMENT_SECTIONS = 6;
constexpr std::size_t OVERLAY_LINE_MAX = 159;  // the rest of a longer line is skipped
constexpr int OVERLAY_WORDS = 6;
constexpr std::size_t OVERLAY_NAME_CHARS = 19;  // layer and icon names compare this far
constexpr std::size_t OVERLAY_TEXT_SIZE = 40;
// Directory, base name and extension of a file of the maps library.
constexpr std::size_t OVERLAY_PATH_SIZE = 256;
constexpr std::size_t OVERLAY_BASE_SIZE = 16;  // 15 characters and a NUL
// NALO_TEMP's field, without the file name.
constexpr std::size_t MAPS_TEMP_DIR_MAX = 130;
constexpr status_code MAPS_FILE_PROBLEM = 0x6B0021;  // "Problem with file '%s'"

// Point and fill-point record.
struct overlay_point {
    double lat;
    double lon;
    std::uint8_t zero[8];
    std::uint8_t flags;   // point: 1 starts a new line; fill point: fill flags
    std::uint8_t layer;
    std::uint8_t colour;  // fill point: fill colour; point: 0
    std::uint8_t zero2[5];
};
static_assert(sizeof(overlay_point) == 32);
static_assert(offsetof(overlay_point, flags) == 24 && offsetof(overlay_point, layer) == 25 &&
              offsetof(overlay_point, colour) == 26);

constexpr std::uint8_t OVERLAY_FILL_SMALL = 0x8;
constexpr std::uint8_t OVERLAY_TEXT_SCREEN = 0x40;
constexpr std::uint8_t OVERLAY_TEXT_HIGHLIGHT = 0x80;
constexpr std::uint8_t OVERLAY_TEXT_ICON = 0x20;
constexpr std::uint8_t OVERLAY_TEXT_ICON_COPY = 0x10;

// Text and icon record.
struct overlay_text {
    double lat;  // with the screen flag: a screen fraction
    double lon;
    std::uint8_t zero[9];
    std::uint8_t layer;
    std::uint8_t zero2[6];
    char text1[OVERLAY_TEXT_SIZE];
    char text2[OVERLAY_TEXT_SIZE];
    std::uint8_t zero3[4];
    std::uint16_t size;
    std::uint8_t icon;   // index in the icon table, 0 for a text
    std::uint8_t flags;  // alignment | screen | highlight | icon | icon copy
    std::uint8_t zero4[8];
};
static_assert(sizeof(overlay_text) == 128);
static_assert(offsetof(overlay_text, layer) == 25 && offsetof(overlay_text, text1) == 32 &&
              offsetof(overlay_text, text2) == 72 && offsetof(overlay_text, size) == 116 &&
              offsetof(overlay_text, icon) == 118 && offsetof(overlay_text, flags) == 119);

// Underlay picture record.
struct overlay_underlay {
    double centre_lat;
    double centre_lon;
    std::uint8_t zero[8];
    mpj_projection projection;
    double scale_x;
    double scale_y;
    char file[24];  // 23 characters and a NUL
    std::uint8_t layer;
    std::uint8_t zero2[7];
};
static_assert(sizeof(overlay_underlay) == 136);
static_assert(offsetof(overlay_underlay, projection) == 24 && offsetof(overlay_underlay, scale_x) == 88 &&
              offsetof(overlay_underlay, scale_y) == 96 && offsetof(overlay_underlay, file) == 104 &&
              offsetof(overlay_underlay, layer) == 128);

struct overlay_part {
    std::uint32_t count;  // records, or bytes of a comment text
    std::uint32_t offset; // in the storage block
};

struct overlay_record {
    double fill_centre_lat;
    double fill_centre_lon;
    std::uint8_t zero1[8];
    double draw_centre_lat;
    double draw_centre_lon;
    std::uint8_t zero2[8];
    double reference_lat;
    double reference_lon;
    std::uint8_t zero3[8];
    char name[12];  // blank-padded
    float fill_range;
    overlay_part texts;
    overlay_part fill_points;
    overlay_part points;
    overlay_part underlays;
    overlay_part comments[OVERLAY_COMMENT_SECTIONS];  // length and offset
    std::uint32_t coordinate_mode;  // 1 projected, 0 degrees
    std::uint8_t zero4[4];
};
static_assert(sizeof(overlay_record) == 176);
static_assert(offsetof(overlay_record, draw_centre_lat) == 24 && offsetof(overlay_record, reference_lat) == 48 &&
              offsetof(overlay_record, name) == 72 && offsetof(overlay_record, fill_range) == 84 &&
              offsetof(overlay_record, texts) == 88 && offsetof(overlay_record, fill_points) == 96 &&
              offsetof(overlay_record, points) == 104 && offsetof(overlay_record, underlays) == 112 &&
              offsetof(overlay_record, comments) == 120 && offsetof(overlay_record, coordinate_mode) == 168);

struct overlay_layer {
    char name[20];  // at most 19 characters; empty = free
    std::uint8_t colour_kind;
    std::uint8_t zero[3];
};
static_assert(sizeof(overlay_layer) == 24);

struct overlay_icon {
    char file[48];  // icon file name; empty = unused
};
static_assert(sizeof(overlay_icon) == 48);

// The layer table and, directly after it, the icon table.
struct overlay_tables {
    overlay_layer layers[OVERLAY_LAYERS];
    overlay_icon icons[OVERLAY_ICONS];
};
static_assert(sizeof(overlay_tables) == 768 + 9600);

constexpr std::size_t OVERLAY_BUILDER_BYTES = 20008;

// "OverlayInventory." + name.
struct OverlayInventory {
    overlay_record records[OVERLAY_INVENTORY_FILES];
    overlay_tables tables;
    std::uint8_t builder[OVERLAY_BUILDER_BYTES];  // filled by the building program
    std::uint8_t zero[4];
    std::int32_t count;  // overlays
};
static_assert(sizeof(OverlayInventory) == 33904);
static_assert(offsetof(OverlayInventory, tables) == 3520 && offsetof(OverlayInventory, builder) == 13888 &&
              offsetof(OverlayInventory, count) == 33900);

// State kept while one file is read.
struct overlay_load_state {
    double scale;
    double x0, y0;
    int pen_up;
    int fill_colour;
    int layer;    // -1 while none is set
    int section;  // comment section, 6 = not kept
    int fill_flags;
    int last_icon;  // record index, -1 while none
    int alignment;
    int screen;
    int highlight;
    int size;
    geo_point underlay_centre;
    mpj_projection underlay_projection;
    double underlay_scale_x, underlay_scale_y;
};
void overlay_reset_state(overlay_load_state* state);

// Loads NAME".ovr". On success and after a failing line the storage block
// (mvl_malloc; give it back with mvl_free) holds what was read, and the
// record its counts and offsets. line receives the number of lines read.
status_code iloadoverlay(const char* name, overlay_tables* tables, overlay_record* record, void** storage,
                         std::uint32_t* storage_size, int* line);

// path (OVERLAY_PATH_SIZE) = directory + base name + extension: a name
// with '/' keeps its directory, others go to NALO_OVERLAY (which ends in
// '/'). base (OVERLAY_BASE_SIZE) gets the base name's first 15 characters.
// A path that would not fit is refused.
status_code OverlayFilePath(const char* name, char* path, char* base, const char* extension);

// The lowest used slot of the name (first 19 characters), else the lowest
// free one; with no free slot 0x72000C is reported and slot 0 given.
status_code OverlayLayerSlot(const char* name, overlay_tables* tables, int* slot);

// Work areas of one load; words[0] is the keyword (or the first number of a
// coordinate line, with first = 0).
struct overlay_work {
    overlay_text* texts;
    overlay_point* fill_points;
    overlay_point* points;
    overlay_underlay* underlays;
    int n_texts, n_fill_points, n_points, n_underlays;
    overlay_tables* tables;
};

// One text (icon = 0) or icon (icon = 1) record from "KEY a b text1 [text2]".
status_code iaddoverlaypoint(char* const* words, int count, overlay_record* record, overlay_work* work,
                             overlay_load_state* state, int icon);
// One point (fill = 0) or fill point from the pair at words[first].
status_code OverlayAddPoint(char* const* words, int count, int first, overlay_record* record, overlay_work* work,
                            overlay_load_state* state, int fill);
// The decimal numbers of words[first] and words[first + 1] in the "C" form.
void ParseCoordPair(char* const* words, int count, int first, double* a, double* b, int* ok);
// The geographic point of a pair in the record's coordinate mode.
void ParseProjectedPair(char* const* words, int count, int first, double* longitude, double* latitude,
                        const overlay_load_state* state, const overlay_record* reference, int* ok);

// A decimal number in the "C" form, whatever the process's locale; the
// whole word must be the number and it must be finite.
bool maps_parse_double(const char* word, double* value);
bool maps_parse_long(const char* word, long* value);

// NALO_TEMP (at most 130 characters; "/tmp/" with a report when unset)
// followed by file; a longer NALO_TEMP is refused.
status_code maps_temp_path(char* path, std::size_t size, const char* file);
status_code OverlayInventoryPath(char* path, const char* name);
// The inventory of the name, read once as a private copy and checked; null
// when missing or unsound (reported once). Remembered per name.
const OverlayInventory* OverlayInventoryMap(const char* name);
bool overlay_inventory_sound(const void* data, std::size_t size);

// Reads the whole file into a fresh malloc buffer (free with std::free);
// size is what was really read. A plain read, never a mapping: a file cut
// or rewritten later cannot fault the reader.
status_code maps_read_private_copy(const char* path, void** data, std::size_t* size);
