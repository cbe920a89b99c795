// Bitmap fonts, text drawing and the font table.
//
// Ten font slots, filled once per process from "font0.bdf" .. "font9.bdf"
// in the directory NALO_INIT names (a subset of the Glyph Bitmap
// Distribution Format). Each loaded font owns one glyph store of 256 places
// of (bytes per row x height) bytes; a glyph gets the next free place and
// never writes or draws outside it. A faulty file empties only its own
// slot. One thread, no lock.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "maps/rsg.h"
#include "maps/rsg_internal.h"
#include "services/shmem.h"
#include "services/strings.h"

namespace rsg_detail {
// Header word FONT_WIDTH is the occupancy mark that font selection and text drawing test, so a
// zeroed slot reads as empty, with null glyph rows and no store. Screens refer to a slot by its
// index, not by pointer.
Font g_fonts[RSG_FONTS];

namespace {
// Raised at the start of the load, not at its end: a load that failed is not repeated by the next
// screen creation, which then gets STATUS_OK and empty slots. RsgResetForTests lowers it again.
bool g_loaded = false;
}

// The store goes back before the memset wipes the pointer to it. The glyphs' rows point into that
// store, so they are cleared in the same step and no slot keeps a pointer to freed bytes.
void clear_fonts() {
    for (Font& f : g_fonts) {
        if (f.store) mvl_free(f.store);
        std::memset(&f, 0, sizeof f);
    }
}

bool fonts_loaded() { return g_loaded; }

}  // namespace rsg_detail

using rsg_detail::Font;
using rsg_detail::g_fonts;
using rsg_detail::Glyph;
namespace fh = rsg_detail;

namespace {

// The path buffer in RsgLoadFonts is 16 bytes longer than this, enough for "font9.bdf" (9
// characters) and the NUL.
constexpr std::size_t k_init_size = 80;  // NALO_INIT characters kept
constexpr std::size_t k_line_size = 80;  // 79 characters and the NUL
// The keyword and up to five arguments. The longest records used here, FONTBOUNDINGBOX and BBX,
// need four; further words on a line are ignored.
constexpr int k_max_tokens = 6;
// One row must fit the 32-bit value that hex_row delivers.
constexpr long k_max_box_width = 32;
constexpr long k_max_box_height = 256;

// A whole decimal integer of int range, or false.
bool decimal(const char* text, long* value) {
    // A missing argument arrives here as null, because the token array starts zeroed; a short line
    // is thus a syntax error and not a null pointer in strtol.
    if (!text || !*text) return false;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The end test refuses words such as "12x". The int range lets the callers narrow the value to
    // 32 bits without changing it.
    if (errno || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    *value = v;
    return true;
}

// Up to 8 leading hexadecimal digits; false when there is none.
bool hex_row(const char* text, std::uint32_t* value) {
    // Eight digits fill the 32 bits, so the loop ends before a shift could push the first digit
    // out. "1F0G" gives 0x1F0: reading stops at the G without an error.
    std::uint32_t v = 0;
    int n = 0;
    for (; n < 8 && text[n]; ++n) {
        const char c = text[n];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    *value = v;
    return n > 0;
}

// The part of the file the parser is in. header and properties alternate until the first
// STARTCHAR; from then on it moves between character and bitmap, so a later box or property is no
// longer read. After ENDCHAR the next character is picked up by its ENCODING line, as STARTCHAR
// has no effect in that state.
enum class state { header, properties, character, bitmap };

// Reads one file into slot f; answers 0 or the line of a syntax error.
int parse_font(std::FILE* file, Font& f) {
    char line[k_line_size];
    int line_number = 0;
    state st = state::header;
    Glyph* glyph = nullptr;       // the chosen glyph
    std::uint32_t next_place = 0;  // places handed out
    bool is_digit_zero = false;
    while (std::fgets(line, sizeof line, file)) {
        ++line_number;
        const std::size_t len = std::strlen(line);
        if (len > 0 && line[len - 1] == '\n') {
            line[len - 1] = '\0';
        } else if (len == sizeof line - 1) {
            // Left in the stream, the tail would be taken for a line of its own, its first word
            // for a keyword, and line_number would no longer match the file.
            int c;  // skip the rest of a longer line
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
        }
        char* tok[k_max_tokens] = {};
        int count = 0, offset = 0;
        while (count < k_max_tokens) {
            char* t = next_token(line, &offset);
            if (!t) break;
            tok[count++] = t;
        }
        if (count == 0) continue;
        const char* key = tok[0];
        long n[4];
        // Converts the first k arguments into n; a missing or malformed one fails the whole line.
        // With six token places k may be at most 5, and n holds 4.
        auto numbers = [&](int k) {
            for (int i = 0; i < k; ++i)
                if (!decimal(tok[1 + i], &n[i])) return false;
            return true;
        };
        switch (st) {
        case state::header:
            if (std::strcmp(key, "FONTBOUNDINGBOX") == 0) {
                if (f.store) break;  // a second box is ignored: the glyphs keep their store
                if (!numbers(4)) return line_number;
                if (n[0] < 1 || n[0] > k_max_box_width || n[1] < 1 || n[1] > k_max_box_height) return line_number;
                f.header[fh::FONT_WIDTH] = static_cast<std::uint32_t>(n[0]);
                f.header[fh::FONT_HEIGHT] = static_cast<std::uint32_t>(n[1]);
                // Offsets may be negative and are stored as the two's complement bits of the word.
                // The file gives x before y, the header keeps y before x.
                f.header[fh::FONT_Y_OFFSET] = static_cast<std::uint32_t>(static_cast<std::int32_t>(n[3]));
                f.header[fh::FONT_X_OFFSET] = static_cast<std::uint32_t>(static_cast<std::int32_t>(n[2]));
                // Rows are rounded up to whole bytes. A 9 x 15 box takes 2 bytes per row, 30 per
                // glyph and 7,680 for the store; the largest box, 32 x 256, takes 4, 1,024 and
                // 262,144.
                const std::uint32_t bpr = (f.header[fh::FONT_WIDTH] + 7) / 8;
                f.header[fh::FONT_BYTES_PER_ROW] = bpr;
                f.header[fh::FONT_BYTES_PER_GLYPH] = bpr * f.header[fh::FONT_HEIGHT];  // at most 1,024
                f.header[fh::FONT_STORE_SIZE] = f.header[fh::FONT_BYTES_PER_GLYPH] * 256;
                void* p = nullptr;
                if (mvl_malloc(f.header[fh::FONT_STORE_SIZE], &p) != STATUS_OK) return line_number;
                std::memset(p, 0, f.header[fh::FONT_STORE_SIZE]);
                f.store = static_cast<std::uint8_t*>(p);
            } else if (std::strcmp(key, "STARTPROPERTIES") == 0) {
                st = state::properties;
            } else if (std::strcmp(key, "STARTCHAR") == 0) {
                st = state::character;
                glyph = nullptr;
            }
            break;
        case state::properties:
            if (std::strcmp(key, "ENDPROPERTIES") == 0) {
                st = state::header;
            } else if (std::strcmp(key, "POINT_SIZE") == 0) {
                if (!numbers(1)) return line_number;
                f.header[fh::FONT_POINT_SIZE] = static_cast<std::uint32_t>(static_cast<std::int32_t>(n[0]));
            }
            break;
        case state::character:
            if (std::strcmp(key, "ENCODING") == 0) {
                if (!numbers(1)) return line_number;
                // A code above 255 has no entry, so its character is read past. A negative code
                // leaves the choice as it was, which is null after STARTCHAR or ENDCHAR.
                if (n[0] > 255) {
                    glyph = nullptr;
                } else if (n[0] >= 0) {
                    Glyph& g = f.glyph[static_cast<unsigned char>(n[0])];
                    // Without a box there is no store, so no place to give.
                    if (g.rows || !f.store || next_place >= 256) {
                        // The first definition of a code stays in force; the rows of a repeated
                        // one are skipped.
                        glyph = nullptr;
                    } else {
                        // Places are dealt in the order of the file, not by code. With 30 bytes
                        // per glyph the third accepted glyph gets bytes 60 to 89 of the store.
                        g.rows = f.store + std::size_t{next_place++} * f.header[fh::FONT_BYTES_PER_GLYPH];
                        glyph = &g;
                        // Code 48 is '0'. The count of its rows that are not blank becomes the
                        // font's digit height, by which RsgSetFontByHeight chooses.
                        is_digit_zero = n[0] == 48;
                        if (is_digit_zero) f.header[fh::FONT_DIGIT_HEIGHT] = 0;
                    }
                }
            } else if (std::strcmp(key, "DWIDTH") == 0) {
                if (!numbers(1)) return line_number;
                // An advance of 0 also hides the glyph, because both drawing loops pass over it.
                if (glyph) glyph->advance = static_cast<std::uint32_t>(n[0] < 0 ? 0 : (n[0] > 64 ? 64 : n[0]));
            } else if (std::strcmp(key, "BBX") == 0) {
                if (!numbers(4)) return line_number;
                if (glyph) {
                    // The width is held to the bits of one row value but may still exceed the
                    // font's box, which is why the bitmap state checks each row against the
                    // glyph's place in bytes.
                    glyph->width = static_cast<std::uint32_t>(n[0] < 0 ? 0 : (n[0] > 32 ? 32 : n[0]));
                    glyph->height = static_cast<std::uint32_t>(n[1] < 0 ? 0 : n[1]);
                    glyph->x_offset = static_cast<std::int32_t>(n[2]);
                    glyph->y_offset = static_cast<std::int32_t>(n[3]);
                    // BBX has to come before BITMAP: while bytes_per_row is 0 the rows are
                    // dropped.
                    glyph->bytes_per_row = (glyph->width + 7) / 8;
                    glyph->rows_stored = 0;
                }
            } else if (std::strcmp(key, "BITMAP") == 0) {
                st = state::bitmap;
            }
            break;
        case state::bitmap:
            if (std::strcmp(key, "ENDCHAR") == 0) {
                st = state::character;
                glyph = nullptr;
            } else if (glyph) {
                std::uint32_t v = 0;
                if (!hex_row(key, &v)) return line_number;
                // Only rows that lie within the glyph's height and its own
                // place are kept; the rest of an oversized glyph is dropped.
                const std::uint32_t bpr = glyph->bytes_per_row;
                const std::uint32_t place = f.header[fh::FONT_BYTES_PER_GLYPH];
                // This break leaves the switch: the row is dropped and reading goes on. In an 8 x
                // 15 font a place has 15 bytes, so a glyph 16 pixels wide, at 2 bytes per row,
                // keeps seven rows; the eighth would need byte 16.
                if (bpr == 0 || glyph->rows_stored >= glyph->height || (glyph->rows_stored + 1) * bpr > place) break;
                std::uint8_t* row = glyph->rows + std::size_t{glyph->rows_stored} * bpr;
                // Low byte first, which glyph_bit relies on. For a glyph 10 pixels wide the row
                // "FFC0" is stored as C0, FF.
                for (std::uint32_t b = 0; b < bpr; ++b) row[b] = static_cast<std::uint8_t>(v >> (8 * b));
                ++glyph->rows_stored;
                if (is_digit_zero && v != 0) ++f.header[fh::FONT_DIGIT_HEIGHT];
            }
            break;
        }
    }
    // The end of the file is accepted in any state, so a file that stops early keeps the glyphs
    // read so far. Line numbers start at 1, which leaves 0 free for success.
    return 0;
}

// Null for a missing screen and for an empty slot alike, so the text functions need one test
// before they touch a glyph.
const Font* screen_font(const RsgScreen* s) {
    if (!s || s->font >= RSG_FONTS) return nullptr;
    const Font* f = &g_fonts[s->font];
    return f->header[fh::FONT_WIDTH] ? f : nullptr;
}

// Looks the unit up without a report, for calls made per pixel or per text; a record without
// pixels counts as free.
RsgScreen* screen_quiet(int unit) {
    if (unit < 1 || unit > RSG_SCREENS) return nullptr;
    RsgScreen* s = &rsg_detail::g_screens[unit - 1];
    return s->pixels ? s : nullptr;
}

// The leftmost pixel is bit 8 * bytes per row - 1 of the row's value.
bool glyph_bit(const Glyph& g, std::uint32_t r, std::uint32_t c) {
    const std::uint8_t* row = g.rows + std::size_t{r} * g.bytes_per_row;
    // With 2 bytes per row, column 0 is bit 15, the top bit of row[1], and column 9 is bit 6 of
    // row[0]. The column must be below the glyph's width.
    const std::uint32_t bit = 8 * g.bytes_per_row - 1 - c;
    return (row[bit / 8] >> (bit % 8)) & 1;
}

}  // namespace

// Fills the slots on the first call. A missing or faulty font file is reported but does not fail
// the load; a missing or overlong NALO_INIT does.
status_code RsgLoadFonts() {
    if (rsg_detail::fonts_loaded()) return STATUS_OK;
    rsg_detail::g_loaded = true;
    rsg_detail::clear_screens();
    rsg_detail::clear_fonts();

    const char* init = std::getenv("NALO_INIT");
    if (!init) {
        signal_message(0x6B004A, 1, "NALO_INIT");  // "Environment variable '%s' not defined"
        // The name rides with the status, so a caller's second report still says which.
        return status_with_args(0x6B004A, 2, "%s", "NALO_INIT");
    }
    // A cut prefix would name another directory: refuse it whole.
    if (std::strlen(init) > k_init_size) {
        const status_code st = errno_status(ENAMETOOLONG, 2, "%s", "NALO_INIT");
        signal_message0(st);
        return st;
    }
    for (int n = 0; n < RSG_FONTS; ++n) {
        char path[k_init_size + 16];
        // The prefix is joined as it stands, with no '/' put in between, so NALO_INIT has to end
        // in one to name a directory.
        std::snprintf(path, sizeof path, "%sfont%d.bdf", init, n);
        std::FILE* file = std::fopen(path, "r");
        if (!file) continue;
        Font& f = g_fonts[n];
        const int bad_line = parse_font(file, f);
        if (bad_line) signal_message(RSG_FONT_SYNTAX, 1, bad_line);
        if (bad_line || !f.header[fh::FONT_WIDTH]) {  // a file without a box holds no font
            if (f.store) mvl_free(f.store);
            std::memset(&f, 0, sizeof f);
        }
        if (std::fclose(file) != 0) signal_message0(errno_status(errno, 2, "%s", path));
    }
    // New screens start with font 0. Without it the load still succeeds, but text on such a screen
    // draws nothing until another font is chosen.
    if (!g_fonts[0].header[fh::FONT_WIDTH]) signal_message(RSG_FONT_MISSING, 1, 0);
    return STATUS_OK;
}

// Screens go as well, as they do in a first load; units handed out before are no longer valid. The
// next RsgLoadFonts reads the environment and the files again.
void RsgResetForTests() {
    rsg_detail::clear_screens();
    rsg_detail::clear_fonts();
    rsg_detail::g_loaded = false;
}

void RsgGetFontTable(int unit, RsgFontTable* table) {
    std::memset(table, 0, sizeof *table);
    if (!RsgScreenValid(unit)) return;
    // Stops at the first empty slot, so the table has no gaps: with fonts 0, 1 and 3 loaded the
    // count is 2 and font 3 is not listed.
    for (int i = 0; i < RSG_FONTS && g_fonts[i].header[fh::FONT_WIDTH] != 0; ++i) {
        table->count = i + 1;
        std::memcpy(table->headers[i], g_fonts[i].header, sizeof table->headers[i]);
    }
}

// A refused font is reported and the screen keeps the one it had.
status_code RsgSetFont(int unit, int font) {
    RsgScreen* s = RsgScreenLookup(unit);
    if (!s) return RSG_NO_SCREEN;
    if (font < 0 || font >= RSG_FONTS || !g_fonts[font].header[fh::FONT_WIDTH]) {
        signal_message0(RSG_NO_FONT);
        return RSG_NO_FONT;
    }
    s->font = static_cast<std::uint32_t>(font);
    return STATUS_OK;
}

int RsgGetFont(int unit) {
    const RsgScreen* s = screen_quiet(unit);
    return s ? static_cast<int>(s->font) : 0;
}

// Picks the loaded font whose digit height is nearest. The strict comparison gives a tie to the
// lower slot: for height 11, digit heights 9 and 13 yield the 9. The slot is returned even when
// the unit has no screen; it is 0 when no font is loaded.
int RsgSetFontByHeight(int unit, int height) {
    int best = 0;
    long best_distance = 10000;
    for (int i = 0; i < RSG_FONTS; ++i) {
        if (!g_fonts[i].header[fh::FONT_WIDTH]) continue;
        const long d = std::labs(static_cast<long>(g_fonts[i].header[fh::FONT_DIGIT_HEIGHT]) - height);
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    if (RsgScreen* s = RsgScreenLookup(unit)) s->font = static_cast<std::uint32_t>(best);
    return best;
}

// Without a screen info is left untouched, so the caller should set it beforehand.
void RsgGetFontInfo(int unit, std::uint32_t info[13]) {
    const RsgScreen* s = RsgScreenLookup(unit);
    if (!s || s->font >= RSG_FONTS) return;
    std::memcpy(info, g_fonts[s->font].header, 13 * sizeof info[0]);
}

void RsgSetColor(int unit, std::uint32_t pixel) {
    if (RsgScreen* s = RsgScreenLookup(unit)) s->color = pixel;
}

std::uint32_t RsgGetColor(int unit) {
    const RsgScreen* s = RsgScreenLookup(unit);
    return s ? s->color : 0;
}

void RsgSetPixel(int unit, int x, int y) {
    // Outside the screen the pixel is skipped: moving it to row or column 0
    // would paint a wrong image.
    const RsgScreen* s = screen_quiet(unit);
    // The address is null whenever the screen is, so s is not read for a bad unit.
    if (std::uint32_t* p = RsgPixelAddrQuiet(unit, x, y)) *p = s->color;
}

int RsgTextWidth(int unit, const char* text) {
    const Font* f = screen_font(screen_quiet(unit));
    if (!f || !text) return 0;
    long width = 0;
    // Codes without a glyph add 0. A newline adds the advance of code 10 here and does not start a
    // line, unlike in RsgDrawText.
    for (const char* c = text; *c; ++c) width += f->glyph[static_cast<unsigned char>(*c)].advance;
    return width > INT_MAX ? INT_MAX : static_cast<int>(width);
}

void RsgDrawText(int unit, int x, int y, const char* text, int length) {
    const RsgScreen* s = screen_quiet(unit);
    const Font* f = screen_font(s);
    if (!f || !text || length < 1) return;
    long pen_x = x, pen_y = y;
    for (int i = 0; i < length; ++i) {
        const unsigned char code = static_cast<unsigned char>(text[i]);
        // Before the advance test: fonts seldom define code 10.
        if (code == '\n') {
            pen_x = x;
            // y grows upwards for text, so the next line lies lower by the height of the font's
            // box.
            pen_y -= f->header[fh::FONT_HEIGHT];
            continue;
        }
        const Glyph& g = f->glyph[code];
        if (g.advance == 0 || !g.rows) continue;
        for (std::uint32_t r = 0; r < g.rows_stored; ++r) {
            for (std::uint32_t c = 0; c < g.width; ++c) {
                if (!glyph_bit(g, r, c)) continue;
                const long px = pen_x + g.x_offset + c;
                // Row 0 is the top of the glyph and y is the baseline. At y 100, a glyph 10 high
                // with y offset -2 fills rows 107 down to 98, two of them below the baseline.
                const long py = pen_y + static_cast<long>(g.height) + g.y_offset - 1 - r;
                // The sums are made in long; one outside int would wrap to a wrong place in the
                // cast. RsgSetPixel then drops what lies off the screen.
                if (px >= INT_MIN && px <= INT_MAX && py >= INT_MIN && py <= INT_MAX)
                    RsgSetPixel(unit, static_cast<int>(px), static_cast<int>(py));
            }
        }
        pen_x += g.advance;
    }
}

void RsgDrawTextZ(int unit, int x, int y, const char* text) {
    if (text) RsgDrawText(unit, x, y, text, static_cast<int>(strnlen(text, INT_MAX)));
}

// Draws the text turned a quarter to the left: the pen climbs along y and the glyph tops point to
// smaller x. A newline is looked up like any other code.
void RsgDrawTextUp(int unit, int x, int y, const char* text, int length) {
    const RsgScreen* s = screen_quiet(unit);
    const Font* f = screen_font(s);
    if (!f || !text || length < 1) return;
    long pen = y;
    for (int i = 0; i < length; ++i) {
        const Glyph& g = f->glyph[static_cast<unsigned char>(text[i])];
        if (g.advance == 0 || !g.rows) continue;
        for (std::uint32_t r = 0; r < g.rows_stored; ++r) {
            for (std::uint32_t c = 0; c < g.width; ++c) {
                if (!glyph_bit(g, r, c)) continue;
                // Glyph rows become screen columns. At x 100, a glyph 10 high with y offset -2
                // covers columns 93 to 102, the last two beyond the baseline.
                const long px = x + 1L - (g.y_offset + static_cast<long>(g.height)) + r;
                const long py = pen + g.x_offset + c;
                if (px >= INT_MIN && px <= INT_MAX && py >= INT_MIN && py <= INT_MAX)
                    RsgSetPixel(unit, static_cast<int>(px), static_cast<int>(py));
            }
        }
        pen += g.advance;
    }
}

void RsgDrawTextUpZ(int unit, int x, int y, const char* text) {
    if (text) RsgDrawTextUp(unit, x, y, text, static_cast<int>(strnlen(text, INT_MAX)));
}
