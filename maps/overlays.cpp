// Reading overlay files, the path and layer helpers, and the overlay
// inventory's private copy.
#include "maps/overlays.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "maps/maps_messages.h"
#include "services/shmem.h"
#include "services/strings.h"

namespace {

constexpr status_code ENV_NOT_DEFINED = 0x6B004A;  // "Environment variable '%s' not defined"
constexpr double DEG = GEO_PI / 180;
constexpr double AS_WRITTEN = 1.0;  // centres, underlay origins and parallels are written in radians

// ---- keywords ---------------------------------------------------------------

enum class kw {
    // Several words may share one id: GAP and * both map to gap, COLOR and FILL_COLOR to
    // fill_color, and the five alignment words to align, with the value column telling them apart.
    header, section, projection, scale, radar, reference, draw_center, fill_center, middle, site, point, gap, end,
    layer, layer_color, fill, fill_color, fill_flags, fill_range, text, icon, icon_text, align, scn_align, size,
    highlight, normal, underlay_center, underlay_projection, underlay_reference, underlay_stdpar,
    underlay_ellipsoid, underlay_scale, underlay_file,
};

struct keyword_row {
    const char* word;
    kw id;
    int section;  // comment section the line selects, -1 leaves it
    int value;    // alignment of the alignment keywords
};

constexpr int NO_SECTION = -1;
// This is what section_of gives for an unknown name. The loader drops comment lines whose section
// is outside 0 to OVERLAY_COMMENT_SECTIONS - 1.
constexpr int SECTION_NOT_KEPT = 6;

// One row per keyword, compared exactly with the upper-cased first word.
constexpr keyword_row k_keywords[] = {
    {"HEADER", kw::header, NO_SECTION, 0},
    {"SECTION", kw::section, NO_SECTION, 0},
    {"PROJECTION", kw::projection, 0, 0},
    {"SCALE", kw::scale, 0, 0},
    {"RADAR", kw::radar, 0, 0},
    {"REFERENCE", kw::reference, 0, 0},
    {"DRAW_CENTER", kw::draw_center, 0, 0},
    {"FILL_CENTER", kw::fill_center, NO_SECTION, 0},
    {"MIDDLE", kw::middle, 0, 0},
    {"SITE", kw::site, NO_SECTION, 0},
    {"POINT", kw::point, 4, 0},
    {"GAP", kw::gap, 4, 0},
    {"*", kw::gap, 4, 0},
    {"END", kw::end, NO_SECTION, 0},
    {"LAYER", kw::layer, NO_SECTION, 0},
    {"LAYER_COLOR", kw::layer_color, 1, 0},
    {"FILL", kw::fill, 3, 0},
    {"FILL_COLOR", kw::fill_color, 3, 0},
    {"COLOR", kw::fill_color, 3, 0},
    {"FILL_FLAGS", kw::fill_flags, 3, 0},
    {"FILL_RANGE", kw::fill_range, NO_SECTION, 0},
    {"RANGE", kw::fill_range, NO_SECTION, 0},
    {"TEXT", kw::text, 2, 0},
    {"ICON", kw::icon, 2, 0},
    {"ICON_TEXT", kw::icon_text, 2, 0},
    {"LEFT", kw::align, 2, 1},
    {"CENTER", kw::align, 2, 2},
    {"RIGHT", kw::align, 2, 3},
    {"TOP", kw::align, 2, 4},
    {"BOTTOM", kw::align, 2, 5},
    {"SCN_LEFT", kw::scn_align, 2, 1},
    {"SCN_CENTER", kw::scn_align, 2, 2},
    {"SCN_RIGHT", kw::scn_align, 2, 3},
    {"SCN_TOP", kw::scn_align, 2, 4},
    {"SCN_BOTTOM", kw::scn_align, 2, 5},
    {"SIZE", kw::size, 2, 0},
    {"HIGHLIGHT", kw::highlight, NO_SECTION, 0},
    {"NORMAL", kw::normal, NO_SECTION, 0},
    {"UNDERLAY_CENTER", kw::underlay_center, 5, 0},
    {"UNDERLAY_PROJECTION", kw::underlay_projection, 5, 0},
    {"UNDERLAY_REFERENCE", kw::underlay_reference, 5, 0},
    {"UNDERLAY_STDPAR", kw::underlay_stdpar, 5, 0},
    {"UNDERLAY_ELLIPSOID", kw::underlay_ellipsoid, 5, 0},
    {"UNDERLAY_SCALE", kw::underlay_scale, 5, 0},
    {"UNDERLAY_FILE", kw::underlay_file, 5, 0},
};

// The match is case-sensitive, which is why iloadoverlay upper-cases the first word before
// overlay_line gets here. The result points into the constant table, and null means the line is
// taken as a bare point.
const keyword_row* find_keyword(const char* word) {
    for (const keyword_row& k : k_keywords)
        if (std::strcmp(k.word, word) == 0) return &k;
    return nullptr;
}

// Comment sections by name.
int section_of(const char* name) {
    // The position in this list is the section number and must agree with the section column of
    // k_keywords: TEXT is 2 here and on the rows for texts and icons. Section 5 has no name, so it
    // can be selected by the UNDERLAY_ keywords but not by a SECTION line.
    constexpr const char* names[] = {"HEADER", "LAYER_COLOR", "TEXT", "FILL_POINTS", "POINTS"};
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(names[i], name) == 0) return i;
    return SECTION_NOT_KEPT;
}

// Names compare over their first 19 characters; a field need not hold a NUL.
bool same_name(const char* field, std::size_t field_size, const char* name) {
    // strnlen keeps the read inside the field when it is filled to the last byte. Both lengths are
    // then cut to OVERLAY_NAME_CHARS, so two long names that differ only after that many
    // characters count as the same name.
    std::size_t a = strnlen(field, field_size), b = std::strlen(name);
    if (a > OVERLAY_NAME_CHARS) a = OVERLAY_NAME_CHARS;
    if (b > OVERLAY_NAME_CHARS) b = OVERLAY_NAME_CHARS;
    return a == b && std::memcmp(field, name, a) == 0;
}

// Cuts text to size - 1 characters and leaves the rest of the field zero, so the result is
// terminated and has no stale bytes. size must be at least 1, or size - 1 wraps round.
void copy_bounded(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memcpy(field, text, n);
}

// Gives drawing a layer when no LAYER line has come yet. The Default layer is entered in the table
// on first need, so a file that names its layers before drawing does not use up a slot for it. The
// slot is kept in the state, so later calls return at once.
int layer_for_drawing(overlay_load_state* state, overlay_tables* tables) {
    if (state->layer < 0) OverlayLayerSlot("Default", tables, &state->layer);
    return state->layer;
}

// ---- the work areas of one load --------------------------------------------------

struct work_areas {
    void* blocks[4] = {};
    ~work_areas() {
        for (void* b : blocks)
            if (b) mvl_free(b);
    }
};

// Rounds up to a multiple of 8: 11 becomes 18 & ~7 = 16, and 16 stays 16.
std::uint64_t round8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

// Reads one line of at most OVERLAY_LINE_MAX characters; the rest of a
// longer line is skipped. false at the end of the file.
bool read_line(std::FILE* f, char* line, std::size_t max) {
    // line must have room for max + 1 bytes because of the terminator. An empty line returns true
    // with an empty string, and a last line without a newline is still delivered; false means that
    // not one character was left.
    std::size_t n = 0;
    int c = 0;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n < max) line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    return any;
}

// One inventory already asked for, by name. data is the malloc'd copy of the file, or null when
// loading it failed.
struct loaded_remember {
    std::string name;
    void* data;
};
std::vector<loaded_remember> g_overlay_inventories;

}  // namespace

// ---- numbers -------------------------------------------------------------------

bool maps_parse_double(const char* word, double* value) {
    if (!word || !*word) return false;
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    const char* p = word;
    if (*p == '+') ++p;
    const char* end = p + std::strlen(p);
    double v = 0;
    const auto r = std::from_chars(p, end, v, std::chars_format::general);
    // The whole word has to be a number: 12km fails because parsing stops before the end.
    // from_chars also reads inf and nan, which isfinite turns away. *value is left alone on
    // failure, so callers can keep or set their own default.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool maps_parse_long(const char* word, long* value) {
    if (!word || !*word) return false;
    const char* p = word;
    if (*p == '+') ++p;
    const char* end = p + std::strlen(p);
    long v = 0;
    const auto r = std::from_chars(p, end, v);
    // Rejects words with trailing characters, such as 3.5 or 3x, and numbers that do not fit a
    // long. *value is written only on success.
    if (r.ec != std::errc() || r.ptr != end) return false;
    *value = v;
    return true;
}

// ---- paths -----------------------------------------------------------------------

status_code OverlayFilePath(const char* name, char* path, char* base, const char* extension) {
    // Builds directory + stem + extension in path and the bare stem in base. With extension .ovr,
    // both maps/county and maps/county.ovr give the path maps/county.ovr and the base county. path
    // must hold OVERLAY_PATH_SIZE bytes and base OVERLAY_BASE_SIZE.
    path[0] = '\0';
    base[0] = '\0';
    std::string directory;
    const char* file = name;
    status_code st = STATUS_OK;
    if (const char* slash = std::strrchr(name, '/')) {
        // The suite's programs name files anywhere; the server only hands
        // over fixed names.
        directory.assign(name, static_cast<std::size_t>(slash - name + 1));
        file = slash + 1;
    } else if (const char* env = std::getenv("NALO_OVERLAY")) {
        // The value is put directly in front of the file name with no separator added, so it has
        // to end in a slash to name a directory.
        directory = env;
    } else {
        signal_message(ENV_NOT_DEFINED, 1, "NALO_OVERLAY");
        // The work goes on with an empty directory, so path and base are still filled in, but the
        // status tells the caller that the directory is unknown.
        st = ENV_NOT_DEFINED;
    }
    std::string stem = file;
    const std::size_t el = std::strlen(extension);
    // The extension is taken off here and put back below, so it is not doubled when the caller
    // already gave it. The strict comparison keeps a name that consists of the extension alone
    // from becoming an empty stem.
    if (stem.size() > el && stem.compare(stem.size() - el, el, extension) == 0) stem.resize(stem.size() - el);
    const std::string whole = directory + stem + extension;
    // Equality is refused as well, since the terminator needs a byte. path and base are both still
    // empty on this return.
    if (whole.size() >= OVERLAY_PATH_SIZE) return errno_status(ENAMETOOLONG, 2, "%s", name);
    std::memcpy(path, whole.c_str(), whole.size() + 1);
    // base is cut silently when the stem is too long for it, unlike path, where a name that does
    // not fit is an error.
    copy_bounded(base, OVERLAY_BASE_SIZE, stem.c_str());
    return st;
}

// Joins the temporary directory and file without adding a separator, so NALO_TEMP has to end in a
// slash. A missing variable is signalled but is not a failure: /tmp/ is used and the status is
// STATUS_OK. path is not written when the result is too long.
status_code maps_temp_path(char* path, std::size_t size, const char* file) {
    const char* dir = std::getenv("NALO_TEMP");
    if (!dir) {
        signal_message(ENV_NOT_DEFINED, 1, "NALO_TEMP");
        dir = "/tmp/";
    } else if (std::strlen(dir) > MAPS_TEMP_DIR_MAX) {
        return errno_status(ENAMETOOLONG, 2, "%s", "NALO_TEMP");
    }
    const std::string whole = std::string(dir) + file;
    if (whole.size() >= size) return errno_status(ENAMETOOLONG, 2, "%s", file);
    std::memcpy(path, whole.c_str(), whole.size() + 1);
    return STATUS_OK;
}

status_code OverlayInventoryPath(char* path, const char* name) {
    const std::string file = std::string("OverlayInventory.") + name;
    return maps_temp_path(path, OVERLAY_PATH_SIZE, file.c_str());
}

// ---- layers ------------------------------------------------------------------

status_code OverlayLayerSlot(const char* name, overlay_tables* tables, int* slot) {
    // The first free slot is only remembered during the scan. The name may still stand in a later
    // slot, and taking the free one at once would enter the layer twice.
    int free_slot = -1;
    for (int i = 0; i < OVERLAY_LAYERS; ++i) {
        overlay_layer& l = tables->layers[i];
        if (l.name[0] == '\0') {
            if (free_slot < 0) free_slot = i;
        } else if (same_name(l.name, sizeof l.name, name)) {
            *slot = i;
            return STATUS_OK;
        }
    }
    if (free_slot < 0) {
        signal_message0(MAPS_TOO_MANY_LAYERS);
        *slot = 0;
        return STATUS_OK;
    }
    overlay_layer& l = tables->layers[free_slot];
    // Clears what an earlier layer may have left in the slot, such as its colour kind, and
    // supplies the zero bytes after the name.
    std::memset(&l, 0, sizeof l);
    std::size_t n = std::strlen(name);
    if (n > OVERLAY_NAME_CHARS) n = OVERLAY_NAME_CHARS;
    std::memcpy(l.name, name, n);
    *slot = free_slot;
    return STATUS_OK;
}

// ---- pairs and records ----------------------------------------------------------

void ParseCoordPair(char* const* words, int count, int first, double* a, double* b, int* ok) {
    *ok = 0;
    // Both words at first and first + 1 must exist. On any failure *a and *b keep their old values
    // and *ok is 0.
    if (first + 1 >= count) return;
    double x, y;
    if (!maps_parse_double(words[first], &x) || !maps_parse_double(words[first + 1], &y)) return;
    *a = x;
    *b = y;
    *ok = 1;
}

// Turns the two words at first into a position in radians, by the mode the PROJECTION line chose.
// Each line is converted as it is read, so PROJECTION, SCALE, RADAR and REFERENCE lines affect the
// points after them and not those before.
void ParseProjectedPair(char* const* words, int count, int first, double* longitude, double* latitude,
                        const overlay_load_state* state, const overlay_record* reference, int* ok) {
    double a = 0, b = 0;
    ParseCoordPair(words, count, first, &a, &b, ok);
    if (!*ok) return;
    // In this mode the words are degrees, longitude first and latitude second.
    if (reference->coordinate_mode == 0) {
        *latitude = b * DEG;
        *longitude = a * DEG;
        return;
    }
    // Otherwise the words are plane coordinates around the RADAR point. With RADAR 10 20 and SCALE
    // 2, the pair 13 24 gives dx = 6 and dy = 8, hence a distance of 10 at atan2(6, 8) = 0.64
    // radians from the reference position.
    const double dx = (a - state->x0) * state->scale, dy = (b - state->y0) * state->scale;
    // dx comes first in atan2 because a bearing is measured clockwise from north, the y axis, and
    // not anticlockwise from the x axis.
    const double bearing = (dx == 0 && dy == 0) ? 0.0 : std::atan2(dx, dy);
    const geo_point from{reference->reference_lat, reference->reference_lon, 0, 0};
    geo_point to{};
    gc_destination_rb(&from, &to, std::hypot(dx, dy), bearing);
    *latitude = to.lat;
    *longitude = to.lon;
}

// Appends one point to the fill list or the line list. The limit is tested before anything else
// changes, and the state and counts move on only once the coordinates have parsed, so a bad line
// adds no record.
status_code OverlayAddPoint(char* const* words, int count, int first, overlay_record* record, overlay_work* work,
                            overlay_load_state* state, int fill) {
    if (fill ? work->n_fill_points >= OVERLAY_MAX_FILL_POINTS : work->n_points >= OVERLAY_MAX_POINTS)
        return fill ? MAPS_TOO_MANY_FILL_POINTS : MAPS_TOO_MANY_POINTS;
    if (!fill) layer_for_drawing(state, work->tables);
    double lon = 0, lat = 0;
    int ok = 0;
    ParseProjectedPair(words, count, first, &lon, &lat, state, record, &ok);
    if (!ok) return MAPS_BAD_OVERLAY;
    overlay_point p{};
    p.lat = lat;
    p.lon = lon;
    if (fill) {
        p.flags = static_cast<std::uint8_t>(state->fill_flags);
        // A fill point does not call up the Default layer as a line point does; 255 marks that no
        // layer was chosen.
        p.layer = static_cast<std::uint8_t>(state->layer < 0 ? 255 : state->layer);
        p.colour = static_cast<std::uint8_t>(state->fill_colour);
        work->fill_points[work->n_fill_points++] = p;
    } else {
        p.layer = static_cast<std::uint8_t>(state->layer);
        // Flag 1 marks a point that starts a new line instead of joining the one before. It is
        // used up by the first point: after GAP, three points get the flags 1, 0, 0.
        p.flags = state->pen_up ? 1 : 0;
        state->pen_up = 0;
        work->points[work->n_points++] = p;
    }
    return STATUS_OK;
}

// Appends a text or icon record. The words are the keyword, two coordinates, then the text or the
// icon file, and for a text an optional second line. Size, alignment and highlight come from the
// state, so their keywords must stand before the line they apply to.
status_code iaddoverlaypoint(char* const* words, int count, overlay_record* record, overlay_work* work,
                             overlay_load_state* state, int icon) {
    if (work->n_texts >= OVERLAY_MAX_TEXTS) return MAPS_TOO_MANY_TEXTS;
    if (count < 4) return MAPS_BAD_OVERLAY;  // text1 or the icon file
    const int layer = layer_for_drawing(state, work->tables);
    overlay_text t{};
    int ok = 0;
    // After a SCN_ alignment the coordinates are screen positions in ten-thousandths, with no
    // projection applied: 5000 2500 is stored as lon 0.5 and lat 0.25.
    if (state->screen) {
        double a = 0, b = 0;
        ParseCoordPair(words, count, 1, &a, &b, &ok);
        t.lat = b / 10000;
        t.lon = a / 10000;
    } else {
        ParseProjectedPair(words, count, 1, &t.lon, &t.lat, state, record, &ok);
    }
    if (!ok) return MAPS_BAD_OVERLAY;
    int index = 0;
    if (icon) {
        // An icon is stored as its index in the icon table, so its file must already be listed
        // there. Empty slots are passed over, and an unknown file ends the load after naming it in
        // the message.
        index = -1;
        for (int i = 0; i < OVERLAY_ICONS && index < 0; ++i) {
            const overlay_icon& e = work->tables->icons[i];
            if (e.file[0] && same_name(e.file, sizeof e.file, words[3])) index = i;
        }
        if (index < 0) {
            signal_message(MAPS_BAD_ICON_FILE, 1, words[3]);
            return MAPS_BAD_OVERLAY;
        }
    } else {
        unescape_string(t.text1, words[3], static_cast<int>(OVERLAY_TEXT_SIZE));
        if (count > 4) unescape_string(t.text2, words[4], static_cast<int>(OVERLAY_TEXT_SIZE));
    }
    t.layer = static_cast<std::uint8_t>(layer);
    t.size = static_cast<std::uint16_t>(state->size);
    t.icon = static_cast<std::uint8_t>(index);
    // The alignment is a number from 1 to 5 and takes the low three bits; the other values are
    // flags combined with it.
    t.flags = static_cast<std::uint8_t>(state->alignment | state->screen | state->highlight |
                                        (icon ? OVERLAY_TEXT_ICON : 0));
    // Remembers the index of the record about to be appended, so that a following ICON_TEXT line
    // can find it. It has to be taken before n_texts goes up.
    if (icon) state->last_icon = work->n_texts;
    work->texts[work->n_texts++] = t;
    return STATUS_OK;
}

namespace {

// Puts a label on the latest icon. On the icon's own layer the icon record itself is changed; on
// another layer a copy is appended to carry the text. last_icon stays on the original, so several
// LAYER and ICON_TEXT pairs each copy that icon and not the previous copy.
status_code icon_text(char* const* words, int count, overlay_work* work, overlay_load_state* state) {
    if (state->last_icon < 0 || count < 2) return MAPS_BAD_OVERLAY;
    const int layer = layer_for_drawing(state, work->tables);
    overlay_text* target = &work->texts[state->last_icon];
    if (target->layer != layer) {
        // The copies are records like any other and count against the limit.
        if (work->n_texts >= OVERLAY_MAX_TEXTS) return MAPS_TOO_MANY_TEXTS;
        // The copy keeps the position, icon, size and alignment of the original; the current SIZE
        // and alignment are applied only when the record is changed in place.
        overlay_text copy = *target;
        copy.layer = static_cast<std::uint8_t>(layer);
        copy.flags |= OVERLAY_TEXT_ICON_COPY;
        work->texts[work->n_texts] = copy;
        target = &work->texts[work->n_texts++];
    } else {
        target->size = static_cast<std::uint16_t>(state->size);
        target->flags = static_cast<std::uint8_t>(state->alignment | state->screen | state->highlight |
                                                  OVERLAY_TEXT_ICON);
    }
    // Removes any earlier label, whether copied from the original or set by a previous ICON_TEXT,
    // so that a line with one text does not keep an old second one.
    std::memset(target->text1, 0, sizeof target->text1);
    std::memset(target->text2, 0, sizeof target->text2);
    unescape_string(target->text1, words[1], static_cast<int>(OVERLAY_TEXT_SIZE));
    if (count > 2) unescape_string(target->text2, words[2], static_cast<int>(OVERLAY_TEXT_SIZE));
    return STATUS_OK;
}

// Reads words 1 and 2, multiplies both by factor, and stores them in the order written. Nothing is
// stored when either word is missing or not a number.
status_code pair_into(char* const* words, int count, double* first, double* second, double factor) {
    double a = 0, b = 0;
    int ok = 0;
    ParseCoordPair(words, count, 1, &a, &b, &ok);
    if (!ok) return MAPS_BAD_OVERLAY;
    *first = a * factor;
    *second = b * factor;
    return STATUS_OK;
}

// One line of words; *done is set by END.
status_code overlay_line(char* const* words, int count, overlay_record* record, overlay_work* work,
                         overlay_load_state* state, bool* done) {
    const keyword_row* k = find_keyword(words[0]);
    // A line that starts with no known keyword is read as a bare coordinate pair from word 0. A
    // misspelt keyword therefore fails as a bad number, with MAPS_BAD_OVERLAY.
    if (!k) {
        state->section = 4;
        return OverlayAddPoint(words, count, 0, record, work, state, 0);
    }
    // Comments after this line are filed under the section of its keyword. HEADER and SECTION have
    // no section in the table because they set it from their argument below.
    if (k->section != NO_SECTION) state->section = k->section;
    overlay_load_state& s = *state;
    switch (k->id) {
    case kw::header:
        s.section = count > 1 ? section_of(words[1]) : 0;
        return STATUS_OK;
    case kw::section:
        s.section = count > 1 ? section_of(words[1]) : SECTION_NOT_KEPT;
        return STATUS_OK;
    case kw::projection:
        if (count > 1 && std::strcmp(words[1], "AED") == 0) {
            record->coordinate_mode = 1;
            return STATUS_OK;
        }
        if (count > 1 && std::strcmp(words[1], "LATLON") == 0) {
            record->coordinate_mode = 0;
            return STATUS_OK;
        }
        return MAPS_BAD_OVERLAY;
    case kw::scale:
        if (count > 1 && maps_parse_double(words[1], &s.scale)) return STATUS_OK;
        // A failed parse leaves the old scale in place, so it is set to 0 explicitly.
        s.scale = 0;
        return MAPS_BAD_OVERLAY;
    case kw::radar:
        return pair_into(words, count, &s.x0, &s.y0, 1.0);
    case kw::reference:
        return pair_into(words, count, &record->reference_lat, &record->reference_lon, DEG);
    case kw::draw_center:
        return pair_into(words, count, &record->draw_centre_lat, &record->draw_centre_lon, AS_WRITTEN);
    case kw::fill_center:
        return pair_into(words, count, &record->fill_centre_lat, &record->fill_centre_lon, AS_WRITTEN);
    // Sets the fill and the draw centre from one pair; the draw centre is copied only when the
    // pair was good.
    case kw::middle: {
        const status_code st =
            pair_into(words, count, &record->fill_centre_lat, &record->fill_centre_lon, AS_WRITTEN);
        if (st == STATUS_OK) {
            record->draw_centre_lat = record->fill_centre_lat;
            record->draw_centre_lon = record->fill_centre_lon;
        }
        return st;
    }
    // The line is accepted and its words are ignored.
    case kw::site:
        return STATUS_OK;
    case kw::point:
        return OverlayAddPoint(words, count, 1, record, work, state, 0);
    case kw::gap:
        s.pen_up = 1;
        return STATUS_OK;
    case kw::end:
        *done = true;
        return STATUS_OK;
    case kw::layer:
        if (count < 2) return MAPS_BAD_OVERLAY;
        OverlayLayerSlot(words[1], work->tables, &s.layer);
        // Lifts the pen so that the first point on the new layer is not joined to the last point
        // of the old one.
        s.pen_up = 1;
        return STATUS_OK;
    case kw::layer_color: {
        if (count < 3) return MAPS_BAD_OVERLAY;
        int slot = 0;
        // Uses a slot variable of its own, so colouring a layer may create it but does not make it
        // the current one.
        OverlayLayerSlot(words[1], work->tables, &slot);
        const char* kind = words[2];
        work->tables->layers[slot].colour_kind =
            std::strcmp(kind, "overlay3") == 0 ? 2 : (std::strcmp(kind, "overlay2") == 0 ? 1 : 0);
        return STATUS_OK;
    }
    case kw::fill:
        return OverlayAddPoint(words, count, 1, record, work, state, 1);
    case kw::fill_color: {
        if (count < 2) return MAPS_BAD_OVERLAY;
        long n = 0;
        // The argument may be the number 3 or the word underlay3; any other text selects 15
        // without an error.
        const bool three = (maps_parse_long(words[1], &n) && n == 3) || std::strcmp(words[1], "underlay3") == 0;
        s.fill_colour = three ? 16 : 15;
        return STATUS_OK;
    }
    case kw::fill_flags:
        if (count > 1 && std::strcmp(words[1], "SMALL") == 0) {
            s.fill_flags |= OVERLAY_FILL_SMALL;
            return STATUS_OK;
        }
        if (count > 1 && std::strcmp(words[1], "NO_SMALL") == 0) {
            s.fill_flags &= ~OVERLAY_FILL_SMALL;
            return STATUS_OK;
        }
        return MAPS_BAD_OVERLAY;
    case kw::fill_range: {
        double r = 0;
        if (count > 1 && maps_parse_double(words[1], &r)) {
            record->fill_range = static_cast<float>(r);
            return STATUS_OK;
        }
        record->fill_range = 0;
        return MAPS_BAD_OVERLAY;
    }
    case kw::text:
        return iaddoverlaypoint(words, count, record, work, state, 0);
    case kw::icon:
        return iaddoverlaypoint(words, count, record, work, state, 1);
    case kw::icon_text:
        return icon_text(words, count, work, state);
    case kw::align:
        // A plain alignment word also switches later texts back to map coordinates, just as the
        // SCN_ words switch them to screen positions.
        s.alignment = k->value;
        s.screen = 0;
        return STATUS_OK;
    case kw::scn_align:
        s.alignment = k->value;
        s.screen = OVERLAY_TEXT_SCREEN;
        return STATUS_OK;
    case kw::size: {
        long n = 0;
        // The range check matches the 16-bit size field of the text record, into which the value
        // is later cast.
        if (count > 1 && maps_parse_long(words[1], &n) && n >= 0 && n <= 0xFFFF) {
            s.size = static_cast<int>(n);
            return STATUS_OK;
        }
        s.size = 0;
        return MAPS_BAD_OVERLAY;
    }
    case kw::highlight:
        s.highlight = OVERLAY_TEXT_HIGHLIGHT;
        return STATUS_OK;
    case kw::normal:
        s.highlight = 0;
        return STATUS_OK;
    case kw::underlay_center:
        return pair_into(words, count, &s.underlay_centre.lat, &s.underlay_centre.lon, DEG);
    case kw::underlay_projection: {
        if (count < 2) return MAPS_BAD_OVERLAY;
        const int n = projection_from_keyword(words[1]);
        if (n < 0 || n > 8) return MAPS_BAD_OVERLAY;
        s.underlay_projection.type = static_cast<std::uint8_t>(n);
        // The origin latitude is forced to 0 for this projection both here and under
        // UNDERLAY_REFERENCE, so the two lines may come in either order.
        if (n == PROJ_EDC) s.underlay_projection.origin.lat = 0;
        return STATUS_OK;
    }
    case kw::underlay_reference: {
        const status_code st = pair_into(words, count, &s.underlay_projection.origin.lat,
                                         &s.underlay_projection.origin.lon, AS_WRITTEN);
        if (s.underlay_projection.type == PROJ_EDC) s.underlay_projection.origin.lat = 0;
        return st;
    }
    case kw::underlay_stdpar:
        return pair_into(words, count, &s.underlay_projection.std_parallel2, &s.underlay_projection.std_parallel1,
                         AS_WRITTEN);
    case kw::underlay_ellipsoid:
        return pair_into(words, count, &s.underlay_projection.radius_km, &s.underlay_projection.inverse_flattening,
                         1.0);
    case kw::underlay_scale:
        return pair_into(words, count, &s.underlay_scale_x, &s.underlay_scale_y, 1.0);
    // This is the line that creates the underlay, from the settings gathered by the other
    // UNDERLAY_ lines, which must therefore stand before it. The settings are kept, so a second
    // UNDERLAY_FILE reuses whatever was not changed in between.
    case kw::underlay_file: {
        if (work->n_underlays >= OVERLAY_MAX_UNDERLAYS) return MAPS_TOO_MANY_UNDERLAYS;
        if (count < 2) return MAPS_BAD_OVERLAY;
        overlay_underlay u{};
        u.centre_lat = s.underlay_centre.lat;
        u.centre_lon = s.underlay_centre.lon;
        u.projection = s.underlay_projection;
        u.scale_x = s.underlay_scale_x;
        u.scale_y = s.underlay_scale_y;
        copy_bounded(u.file, sizeof u.file, words[1]);
        u.layer = static_cast<std::uint8_t>(layer_for_drawing(state, work->tables));
        work->underlays[work->n_underlays++] = u;
        return STATUS_OK;
    }
    }
    return STATUS_OK;
}

}  // namespace

// Sets the defaults at the start of a load. The pen is up so that the first point starts a line,
// layer -1 means that none has been chosen, and last_icon -1 makes an ICON_TEXT without an icon an
// error.
void overlay_reset_state(overlay_load_state* state) {
    *state = overlay_load_state{};
    state->scale = 1.0;
    state->pen_up = 1;
    state->fill_colour = 15;
    state->layer = -1;
    state->section = 0;
    state->last_icon = -1;
    state->alignment = 1;
    state->size = 7;
    state->underlay_projection.radius_km = 6371.0;
    state->underlay_scale_x = 1.0;
    state->underlay_scale_y = 1.0;
}

// Reads a file into scratch arrays of the largest allowed size, then packs what was used into one
// block and records each part's count and offset. *storage may be set even when the status reports
// a bad line, so the caller has to release it in both cases. *line is the last line read, which is
// the failing one after a bad line, or 0 if none was read.
status_code iloadoverlay(const char* name, overlay_tables* tables, overlay_record* record, void** storage,
                         std::uint32_t* storage_size, int* line) {
    *storage = nullptr;
    *storage_size = 0;
    *line = 0;
    work_areas areas;
    constexpr std::uint32_t sizes[4] = {OVERLAY_MAX_TEXTS * sizeof(overlay_text),
                                        OVERLAY_MAX_FILL_POINTS * sizeof(overlay_point),
                                        OVERLAY_MAX_POINTS * sizeof(overlay_point),
                                        OVERLAY_MAX_UNDERLAYS * sizeof(overlay_underlay)};
    for (int i = 0; i < 4; ++i) {
        const status_code st = mvl_malloc(sizes[i], &areas.blocks[i]);
        if (st != STATUS_OK) return st;
    }
    overlay_work work{static_cast<overlay_text*>(areas.blocks[0]),
                      static_cast<overlay_point*>(areas.blocks[1]),
                      static_cast<overlay_point*>(areas.blocks[2]),
                      static_cast<overlay_underlay*>(areas.blocks[3]),
                      0, 0, 0, 0, tables};

    char path[OVERLAY_PATH_SIZE];
    char base[OVERLAY_BASE_SIZE];
    status_code st = OverlayFilePath(name, path, base, ".ovr");
    *record = overlay_record{};
    pad_copy(record->name, base, static_cast<int>(sizeof record->name));
    record->coordinate_mode = 1;
    overlay_load_state state;
    overlay_reset_state(&state);
    if (st != STATUS_OK) return st;

    std::FILE* f = std::fopen(path, "re");
    if (!f) return errno_status(errno, 2, "%s", path);

    std::string comments[OVERLAY_COMMENT_SECTIONS];
    char text[OVERLAY_LINE_MAX + 1];
    bool done = false;
    while (!done && read_line(f, text, OVERLAY_LINE_MAX)) {
        ++*line;
        // Comments count only with the semicolon in the first column. They are collected under the
        // current section without the semicolon, and they do not lift the pen as a blank line
        // does.
        if (text[0] == ';') {
            if (state.section >= 0 && state.section < OVERLAY_COMMENT_SECTIONS) {
                comments[state.section] += text + 1;
                comments[state.section] += '\n';
            }
            continue;
        }
        // Words beyond OVERLAY_WORDS are ignored.
        char* words[OVERLAY_WORDS];
        int count = 0, offset = 0;
        while (count < OVERLAY_WORDS) {
            char* w = next_token(text, &offset);
            if (!w) break;
            words[count++] = w;
        }
        if (count == 0) {
            // A blank line separates lines of points just as GAP does.
            state.pen_up = 1;
            continue;
        }
        // Only the first word is folded, so keywords may be in any case, while arguments such as
        // AED, SMALL or overlay2 must match exactly. File names and texts keep their case.
        for (char* c = words[0]; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        st = overlay_line(words, count, record, &work, &state, &done);
        if (st != STATUS_OK) break;
    }
    // An error on closing is reported only if no line failed, so the more useful status is kept.
    if (std::fclose(f) != 0 && st == STATUS_OK) st = errno_status(errno, 1, " fclose");

    // The block is made also after a failing line, from what was read.
    std::uint64_t offset = 0;
    // The order of the calls below is the layout of the block: texts, fill points, points,
    // underlays, comments. The offset is summed in 64 bits so that an overflow can be seen
    // afterwards, although each part stores 32 bits.
    auto part = [&](overlay_part& p, std::uint64_t n, std::uint64_t bytes) {
        p.count = static_cast<std::uint32_t>(n);
        p.offset = static_cast<std::uint32_t>(offset);
        offset += bytes;
    };
    part(record->texts, work.n_texts, std::uint64_t(work.n_texts) * sizeof(overlay_text));
    part(record->fill_points, work.n_fill_points, std::uint64_t(work.n_fill_points) * sizeof(overlay_point));
    part(record->points, work.n_points, std::uint64_t(work.n_points) * sizeof(overlay_point));
    part(record->underlays, work.n_underlays, std::uint64_t(work.n_underlays) * sizeof(overlay_underlay));
    for (int i = 0; i < OVERLAY_COMMENT_SECTIONS; ++i) {
        const std::uint64_t len = comments[i].size();
        // The count leaves out the terminator but the space includes it: 10 characters take
        // round8(11) = 16 bytes. An empty section takes no space at all.
        part(record->comments[i], len, len ? round8(len + 1) : 0);
    }
    // Tested before any offset is used, because the 32-bit values stored above may have been cut.
    // The comment parts are cleared, as their lengths are what the file's size can drive up.
    if (offset > 0xFFFFFFF0u) {
        for (overlay_part& p : record->comments) p = {};
        return errno_status(EFBIG, 2, "%s", path);
    }
    void* block = nullptr;
    // An overlay with no content still gets an 8-byte block, so *storage is not null although
    // *storage_size is 0.
    const status_code ast = mvl_malloc(offset ? static_cast<std::uint32_t>(offset) : 8, &block);
    if (ast != STATUS_OK) return ast;
    auto* out = static_cast<unsigned char*>(block);
    // The zeros supply the terminators of the comments and the padding after them, since only the
    // characters themselves are copied in.
    std::memset(out, 0, offset ? offset : 8);
    std::memcpy(out + record->texts.offset, work.texts, std::size_t(work.n_texts) * sizeof(overlay_text));
    std::memcpy(out + record->fill_points.offset, work.fill_points,
                std::size_t(work.n_fill_points) * sizeof(overlay_point));
    std::memcpy(out + record->points.offset, work.points, std::size_t(work.n_points) * sizeof(overlay_point));
    std::memcpy(out + record->underlays.offset, work.underlays,
                std::size_t(work.n_underlays) * sizeof(overlay_underlay));
    for (int i = 0; i < OVERLAY_COMMENT_SECTIONS; ++i)
        std::memcpy(out + record->comments[i].offset, comments[i].data(), comments[i].size());
    *storage = block;
    *storage_size = static_cast<std::uint32_t>(offset);
    // This is still the status of the line that stopped the reading, if there was one.
    return st;
}

// ---- the inventory ------------------------------------------------------------

status_code maps_read_private_copy(const char* path, void** data, std::size_t* size) {
    *data = nullptr;
    *size = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_status(errno, 2, "%s", path);
    struct stat sb {};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        const int err = S_ISREG(sb.st_mode) ? errno : EINVAL;
        ::close(fd);
        return errno_status(err, 2, "%s", path);
    }
    // Inventories are tens of kilobytes to some megabytes; far more is no
    // inventory.
    constexpr std::uint64_t limit = 1ULL << 31;
    const std::uint64_t want = static_cast<std::uint64_t>(sb.st_size);
    if (want > limit) {
        ::close(fd);
        return errno_status(EFBIG, 2, "%s", path);
    }
    auto* buffer = static_cast<unsigned char*>(std::malloc(want ? want : 1));
    if (!buffer) {
        ::close(fd);
        return errno_status(ENOMEM, 1, " malloc()");
    }
    std::size_t got = 0;
    // read may deliver less than was asked for, so the loop goes on until the size found by fstat
    // is reached. An interrupted call is repeated. Bytes added to the file after the fstat are not
    // read.
    while (got < want) {
        const ssize_t n = ::read(fd, buffer + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            std::free(buffer);
            ::close(fd);
            return errno_status(err, 2, "%s", path);
        }
        // *size is then smaller than the file's size at the start, so callers have to check the
        // size they get back.
        if (n == 0) break;  // cut while we read: keep what is there
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    *data = buffer;
    *size = got;
    return STATUS_OK;
}

// Checks that the data covers the whole structure and that count lies within its table, so that a
// loop up to count stays inside the entries. The entries themselves are not examined, and extra
// bytes at the end are accepted.
bool overlay_inventory_sound(const void* data, std::size_t size) {
    if (!data || size < sizeof(OverlayInventory)) return false;
    std::int32_t count = 0;
    // Copied out byte by byte, so the data needs no particular alignment.
    std::memcpy(&count, static_cast<const unsigned char*>(data) + offsetof(OverlayInventory, count), sizeof count);
    return count >= 0 && count <= OVERLAY_INVENTORY_FILES;
}

// Returns the inventory of that name, reading the file on the first request only. The result is
// null if it could not be loaded. The list keeps ownership, so callers must not free the pointer.
const OverlayInventory* OverlayInventoryMap(const char* name) {
    for (const loaded_remember& r : g_overlay_inventories)
        if (r.name == name) return static_cast<const OverlayInventory*>(r.data);
    char path[OVERLAY_PATH_SIZE];
    void* data = nullptr;
    status_code st = OverlayInventoryPath(path, name);
    if (st == STATUS_OK) {
        std::size_t size = 0;
        st = maps_read_private_copy(path, &data, &size);
        if (st == STATUS_OK && !overlay_inventory_sound(data, size)) {
            std::free(data);
            data = nullptr;
            st = status_with_args(MAPS_FILE_PROBLEM, 2, "%s", path);
        }
    }
    if (st != STATUS_OK) signal_message0(st);
    // A failure is remembered too, as null: later requests for the same name return null without
    // trying the file or signalling again.
    g_overlay_inventories.push_back({name, data});
    return static_cast<const OverlayInventory*>(data);
}
