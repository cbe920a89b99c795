// Raster screens, their visuals, pixel packing, extraction and colormaps.
//
// The screen table holds ten records, unit u in slot u - 1, all zero while
// free. Creation loads the fonts first (once per process), which clears the
// table. Buffers the library allocates are tracked allocations; a caller's
// buffer is never freed here. One thread, no lock.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "maps/rsg.h"
#include "maps/rsg_internal.h"
#include "services/shmem.h"
#include "services/strings.h"

namespace rsg_detail {
// A record is taken while its pixels pointer is set; lookup, creation and deletion go by that
// pointer.
RsgScreen g_screens[RSG_SCREENS];

void clear_screens() {
    for (RsgScreen& s : g_screens) {
        // blocks is nonzero just for pixels allocated here. A caller's buffer has 0 and is merely
        // forgotten.
        if (s.pixels && s.blocks) mvl_free(s.pixels);
        s = RsgScreen{};
    }
}
}  // namespace rsg_detail

using rsg_detail::g_screens;

namespace {

// Answers null without a report, for callers that treat a missing screen as normal or report it
// themselves.
RsgScreen* screen_quiet(int unit) {
    if (unit < 1 || unit > RSG_SCREENS) return nullptr;
    RsgScreen* s = &g_screens[unit - 1];
    return s->pixels ? s : nullptr;
}

// A component moved by a shift; shifts of 64 or more move everything out.
std::uint64_t shifted(std::uint64_t value, int shift) {
    // C++ leaves a shift of a 64-bit value by 64 or more undefined, hence the explicit zero.
    if (shift >= 64 || shift <= -64) return 0;
    return shift >= 0 ? value << shift : value >> -shift;
}

std::uint64_t unshifted(std::uint64_t value, int shift) { return shifted(value, -shift); }

// The image is a plain malloc block, not a tracked allocation, and the caller must release it with
// std::free. At least one byte is asked for, since malloc(0) may return null and look like a
// failure.
std::uint8_t* new_image(std::size_t bytes, const char* what) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!p) signal_message0(errno_status(ENOMEM, 1, what));
    return p;
}

}  // namespace

// ---- visuals ------------------------------------------------------------------

RsgVisual RsgDefaultVisual() {
    RsgVisual v{};
    v.depth = 24;
    v.c_class = 4;
    v.red_mask = 0xFF0000;
    v.green_mask = 0xFF00;
    v.blue_mask = 0xFF;
    v.bits_per_rgb = 8;
    return v;
}

// Gives for each colour the shift that puts the top bit of an 8-bit component on the top bit of
// its mask. The default visual yields 16, 8 and 0. A blue mask of 0x1F at depth 16 yields -3: the
// component moves right and loses its low three bits.
void RsgVisualShifts(const RsgVisual* visual, int shifts[3]) {
    const std::uint64_t masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    const int depth = static_cast<int>(visual->depth > 64 ? 64 : visual->depth);
    // Mask bits at or above the depth are ignored. Depth 64 needs its own case because a shift by
    // 64 is undefined.
    const std::uint64_t below = depth >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << depth) - 1;
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t m = masks[i] & below;
        const int n = m ? depth - 1 - highest_bit_index(m) : 0;
        shifts[i] = depth - 8 - n;
    }
}

// ---- screens ------------------------------------------------------------------

status_code rsg_create_image(int flag, void* buffer, int width, int height, int* unit) {
    *unit = 0;
    // Has to come before a slot is chosen: the first load clears the screen table and would wipe a
    // record filled earlier.
    const status_code fonts = RsgLoadFonts();
    if (fonts != STATUS_OK) return fonts;
    if (width < 1 || width > RSG_MAX_SIZE || height < 1 || height > RSG_MAX_SIZE) return RSG_BAD_SIZE;
    int u = 0;
    for (int i = 1; i <= RSG_SCREENS && !u; ++i)
        if (!g_screens[i - 1].pixels) u = i;
    // From here on *unit is set, also when the flag is refused or the allocation fails, so callers
    // must go by the status.
    if (!u) return RSG_TOO_MANY;
    *unit = u;
    // A caller's buffer that is not there would leave a screen without pixels.
    if (flag > 1 || flag < 0 || (flag == 1 && !buffer)) return RSG_BAD_FLAG;

    RsgScreen& s = g_screens[u - 1];
    s = RsgScreen{};
    // At most 5000 * 5000 * 4 = 100,000,000 bytes: fits 32 bits.
    const std::uint32_t bytes = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 4u;
    if (flag == 1) {
        // The buffer must hold width * height 32-bit pixels and outlive the screen. Its contents
        // are kept, while an own allocation starts zeroed.
        s.pixels = static_cast<std::uint32_t*>(buffer);
        s.bytes = bytes;
        s.blocks = 0;
    } else {
        void* p = nullptr;
        const status_code st = mvl_malloc(bytes, &p);
        if (st != STATUS_OK) {
            s = RsgScreen{};
            return st;
        }
        std::memset(p, 0, bytes);
        s.pixels = static_cast<std::uint32_t*>(p);
        s.bytes = bytes;
        // Rounded up to 512-byte units: 10 x 10 pixels are 400 bytes and 1 block. As the smallest
        // screen has 4 bytes, the result is at least 1 and marks the pixels as the library's own.
        s.blocks = (bytes + 511) / 512;
    }
    s.width = static_cast<std::uint32_t>(width);
    s.height = static_cast<std::uint32_t>(height);
    s.color = 0;
    s.font = 0;
    s.word_4095 = 4095;
    s.word_1000 = 1000;
    s.visual = RsgDefaultVisual();
    RsgVisualShifts(&s.visual, s.shifts);
    return STATUS_OK;
}

// A unit out of range or already deleted is accepted quietly. Clearing pixels frees the slot and
// keeps a second call from freeing the buffer again; the other fields stay until creation resets
// the record.
status_code RsgDeleteScreen(int unit) {
    if (unit < 1 || unit > RSG_SCREENS) return STATUS_OK;
    RsgScreen& s = g_screens[unit - 1];
    if (s.pixels && s.blocks) mvl_free(s.pixels);
    s.pixels = nullptr;
    s.bytes = 0;
    s.blocks = 0;
    return STATUS_OK;
}

int RsgScreenValid(int unit) {
    if (screen_quiet(unit)) return 1;
    signal_message0(RSG_NO_SCREEN);
    return 0;
}

RsgScreen* RsgScreenLookup(int unit) {
    RsgScreen* s = screen_quiet(unit);
    if (!s) signal_message0(RSG_NO_SCREEN);
    return s;
}

// Null just for a missing screen. A position outside is reported and answered with the address of
// the first pixel, so the caller must not take a non-null result as proof that x and y were
// inside.
std::uint32_t* RsgPixelAddr(int unit, int x, int y) {
    RsgScreen* s = RsgScreenLookup(unit);
    if (!s) return nullptr;
    if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= s->width || static_cast<std::uint32_t>(y) >= s->height) {
        signal_message0(RSG_OUTSIDE);
        return s->pixels;
    }
    return s->pixels + static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * s->width;
}

// Outside positions give null here, which lets RsgSetPixel clip without a report for each pixel.
std::uint32_t* RsgPixelAddrQuiet(int unit, int x, int y) {
    RsgScreen* s = screen_quiet(unit);
    if (!s || x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= s->width || static_cast<std::uint32_t>(y) >= s->height)
        return nullptr;
    return s->pixels + static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * s->width;
}

void RsgGetSize(int unit, int* width, int* height) {
    const RsgScreen* s = RsgScreenLookup(unit);
    if (width) *width = s ? static_cast<int>(s->width) : 0;
    if (height) *height = s ? static_cast<int>(s->height) : 0;
}

void RsgGetVisual(int unit, RsgVisual* visual) {
    const RsgScreen* s = RsgScreenLookup(unit);
    if (s) *visual = s->visual;
}

// The shifts are derived from the masks and must change with them, or packing would place
// components wrongly. Pixels already on the screen are not converted.
void RsgSetVisual(int unit, const RsgVisual* visual) {
    RsgScreen* s = RsgScreenLookup(unit);
    if (!s) return;
    s->visual = *visual;
    RsgVisualShifts(&s->visual, s->shifts);
}

void RsgCopyVisual(int destination, int source) {
    const RsgScreen* from = RsgScreenLookup(source);
    if (from) RsgSetVisual(destination, &from->visual);
}

// ---- pixels -------------------------------------------------------------------

std::uint32_t RsgPackPixel(const std::uint8_t rgb[3], std::uint8_t aux, const RsgVisual* visual, int red_shift,
                           int green_shift, int blue_shift) {
    // The masks cut off bits that a shift moved outside a component's field, so one colour cannot
    // spill into another.
    const std::uint64_t v = (shifted(rgb[0], red_shift) & visual->red_mask) |
                            (shifted(rgb[1], green_shift) & visual->green_mask) |
                            (shifted(rgb[2], blue_shift) & visual->blue_mask);
    // The auxiliary byte takes bits 24 to 31. With the default visual, colour 12 34 56
    // (hexadecimal) and aux 0xFB give 0xFB123456.
    return (std::uint32_t{aux} << 24) | static_cast<std::uint32_t>(v);
}

std::uint32_t RsgPackPixelVisual(const std::uint8_t rgb[3], std::uint8_t aux, const RsgVisual* visual) {
    int s[3];
    RsgVisualShifts(visual, s);
    return RsgPackPixel(rgb, aux, visual, s[0], s[1], s[2]);
}

std::uint32_t RsgPackPixelUnit(int unit, const std::uint8_t rgb[3], std::uint8_t aux) {
    const RsgScreen* s = RsgScreenLookup(unit);
    return s ? RsgPackPixel(rgb, aux, &s->visual, s->shifts[0], s->shifts[1], s->shifts[2]) : 0;
}

// Works out the shifts once for the whole run. Input entries are four bytes apart and their fourth
// byte is not used; aux goes into each pixel instead.
void RsgPackPixelsVisual(std::uint32_t* out, const std::uint8_t* rgb4, std::uint8_t aux, const RsgVisual* visual,
                         std::size_t count) {
    int s[3];
    RsgVisualShifts(visual, s);
    for (std::size_t i = 0; i < count; ++i) out[i] = RsgPackPixel(rgb4 + 4 * i, aux, visual, s[0], s[1], s[2]);
}

std::uint8_t RsgUnpackPixel(int unit, std::uint8_t out[4], std::uint32_t pixel) {
    const RsgScreen* s = RsgScreenLookup(unit);
    if (!s) return 0;
    const std::uint64_t masks[3] = {s->visual.red_mask, s->visual.green_mask, s->visual.blue_mask};
    // Undoes the packing. Bits lost to a narrow mask come back as 0: a full 5-bit component
    // returns as 248, not 255.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(unshifted(pixel & masks[i], s->shifts[i]));
    out[3] = static_cast<std::uint8_t>(pixel >> 24);
    return out[3];
}

// Packs the 256 palette entries first, so that each pixel costs one table look-up. indices must
// hold width * height bytes in the order of the screen's pixels.
void RsgFillFromIndexed(int unit, const std::uint8_t* indices, const std::uint8_t palette[256][4]) {
    RsgScreen* s = RsgScreenLookup(unit);
    if (!s) return;
    std::uint32_t packed[256];
    for (int i = 0; i < 256; ++i)
        packed[i] = RsgPackPixel(palette[i], 0xFB, &s->visual, s->shifts[0], s->shifts[1], s->shifts[2]);
    const std::size_t n = std::size_t{s->width} * s->height;
    for (std::size_t i = 0; i < n; ++i) s->pixels[i] = packed[indices[i]];
}

namespace {
// Red, green and blue of a pixel in the screen's visual.
void colours_of(const RsgScreen& s, std::uint32_t pixel, std::uint8_t* out) {
    const std::uint64_t masks[3] = {s.visual.red_mask, s.visual.green_mask, s.visual.blue_mask};
    for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(unshifted(pixel & masks[i], s.shifts[i]));
}
}  // namespace

std::uint8_t* RsgExtractPic24Image(int unit) {
    const RsgScreen* s = screen_quiet(unit);
    if (!s) return nullptr;
    const std::size_t n = std::size_t{s->width} * s->height;
    std::uint8_t* out = new_image(n * 3, "RsgExtractPic24Image()");
    if (!out) return nullptr;
    for (std::size_t i = 0; i < n; ++i) colours_of(*s, s->pixels[i], out + 3 * i);
    return out;
}

std::uint8_t* RsgExtractPic32Image(int unit, int flag, std::uint32_t fill) {
    const RsgScreen* s = screen_quiet(unit);
    if (!s) return nullptr;
    const std::size_t n = std::size_t{s->width} * s->height;
    std::uint8_t* out = new_image(n * 4, "RsgExtractPic32Image()");
    if (!out) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* o = out + 4 * i;
        const std::uint32_t aux = s->pixels[i] >> 24;
        // With the flag set, pixels whose auxiliary byte is 14 to 19 take the fill value in place
        // of their colour.
        if (flag && aux >= 14 && aux <= 19) {
            // fill is written low byte first, so its lowest byte lands where red would and its
            // highest replaces the 255.
            for (int k = 0; k < 4; ++k) o[k] = static_cast<std::uint8_t>(fill >> (8 * k));
        } else {
            colours_of(*s, s->pixels[i], o);
            o[3] = 255;
        }
    }
    return out;
}

std::uint8_t* RsgExtractAux8Image(int unit) {
    const RsgScreen* s = screen_quiet(unit);
    if (!s) return nullptr;
    const std::size_t n = std::size_t{s->width} * s->height;
    std::uint8_t* out = new_image(n, "RsgExtractAux8Image()");
    if (!out) return nullptr;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(s->pixels[i] >> 24);
    return out;
}

void RsgDimRgb(std::uint8_t out[4], const std::uint8_t rgb[3]) {
    // Rounds down: 255 becomes 179.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(rgb[i] * 180 / 256);
    out[3] = 0;
}

// Dims each component inside its mask and keeps the top byte. With the default visual 0xFBFF8000
// becomes 0xFBB35A00: 255 goes to 179 and 128 to 90.
std::uint32_t RsgDimPixel(std::uint32_t pixel, const RsgVisual* visual) {
    std::uint64_t v = pixel & 0xFF000000u;
    for (std::uint64_t mask : {visual->red_mask, visual->green_mask, visual->blue_mask}) {
        // __builtin_ctzll is undefined for 0, so an empty mask must be skipped.
        if (!mask) continue;
        const int low = __builtin_ctzll(mask);
        v |= ((((pixel & mask) >> low) * 180 / 256) << low) & mask;
    }
    return static_cast<std::uint32_t>(v);
}

// ---- colormaps ------------------------------------------------------------------

void RsgReorderColormap(std::uint8_t (*colormap)[4], int count, const int* new_index, const std::uint8_t* used) {
    if (count < 1) return;
    // Built aside, because a direct move could overwrite an entry not yet read. Places that no
    // used entry moves to end as zeros.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 4, 0);
    for (int i = 0; i < count; ++i) {
        const int to = new_index[i];
        // Where several used entries share a target, the one with the highest index is copied last
        // and stays. After a merge they agree in red, green and blue but may differ in the fourth
        // byte.
        if (used[i] && to >= 0 && to < count) std::memcpy(&out[4 * static_cast<std::size_t>(to)], colormap[i], 4);
    }
    std::memcpy(colormap, out.data(), out.size());
}

namespace {

// Length of the fixed arrays in RsgCompactColormap; the limits step brings size and maximum down
// to it before they are indexed.
constexpr int k_colormap_limit = 1024;
// Covers the highest cell number. At level 63 the factors are 47, 63 and 31, so white gives (46 *
// 63 + 62) * 31 + 30 = 91,790, below the 98,304 cells here.
constexpr std::size_t k_cells = 0x18000;

// Numbers the colour box an entry falls in, with most steps for green and fewest for blue. Levels
// 0 and 1 put every colour into cell 0.
int cell_of(const std::uint8_t* c, int q) {
    const int lr = (q * 3 / 4) & 255, lg = q & 255, lb = (q / 2) & 255;
    return ((c[0] * lr / 256) * lg + c[1] * lg / 256) * lb + c[2] * lb / 256;
}

void remap(std::uint16_t* pixels, std::size_t count, int size, const int* number) {
    for (std::size_t i = 0; i < count; ++i) {
        // Sends an index past the colormap to entry 0, the same rule by which the used table was
        // filled.
        const int p = pixels[i] < size ? pixels[i] : 0;
        pixels[i] = static_cast<std::uint16_t>(number[p]);
    }
}

}  // namespace

// Reduces the colormap to at most maximum entries and rewrites the pixels to match, trying the
// cheapest way first: leave as is, close gaps, merge equal colours, quantise. Entries below first
// are reserved and keep their index and colour throughout. Pixels and colormap are changed in
// place.
int RsgCompactColormap(std::uint16_t* pixels, std::size_t count, std::uint8_t (*colormap)[4], int size, int first,
                       int maximum) {
    // 1. Limits.
    if (maximum > k_colormap_limit || maximum < 1) {
        signal_message(RSG_COLOR_LIMITS, 2, first, maximum);
        maximum = maximum < 1 ? 1 : k_colormap_limit;
    }
    if (maximum > size) {
        std::fputs("Insufficient colormap\n", stderr);
        maximum = size;
        if (size <= 0) return 0;
    }
    if (size > k_colormap_limit) {
        std::fputs("Colormap overflow\n", stderr);
        size = k_colormap_limit;
    }
    // Together with the next test this leaves 0 <= first < maximum <= size, on which the
    // quantising budget and the loops below depend.
    if (first >= maximum) {
        signal_message(RSG_COLOR_LIMITS, 2, first, maximum);
        first = maximum - 1;
    }
    if (first < 0) {
        signal_message(RSG_COLOR_LIMITS, 2, first, maximum);
        first = 0;
    }

    // 2. Used indices; one at or past the colormap's end counts as 0, so
    // nothing past the colormap is read or remapped.
    std::uint8_t used[k_colormap_limit] = {};
    for (std::size_t i = 0; i < count; ++i) used[pixels[i] < size ? pixels[i] : 0] = 1;
    // Reserved entries count as used even when no pixel has them, so they are numbered 0 to first
    // - 1 and stay put.
    for (int i = 0; i < first; ++i) used[i] = 1;

    // 3. Number the used indices in order.
    int number[k_colormap_limit];
    int used_count = 0, highest = -1;
    for (int i = 0; i < size; ++i) {
        if (used[i]) {
            number[i] = used_count++;
            highest = i;
        } else {
            number[i] = first;
        }
    }
    // The used indices already lie below maximum, so pixels and colormap are left alone. highest
    // is -1 when there are no pixels and nothing is reserved.
    if (maximum > highest) return highest < 0 ? 0 : highest;

    // 7. Fits already: pack the used entries together.
    if (used_count <= maximum) {
        remap(pixels, count, size, number);
        RsgReorderColormap(colormap, size, number, used);
        return used_count;
    }

    // 4. Merge entries of the same colour into the lowest used index that
    // holds it, which is itself never merged.
    int merges = 0;
    int merged[k_colormap_limit];
    std::memcpy(merged, number, sizeof number);
    // Runs downwards and stops above first, so reserved entries are neither merged nor merged
    // into.
    for (int j = size - 1; j > first; --j) {
        if (!used[j]) continue;
        for (int i = first; i < j; ++i) {
            if (!used[i] || std::memcmp(colormap[i], colormap[j], 3) != 0) continue;
            const int old = merged[j];
            merged[j] = merged[i];
            // The number old is free now; closing the gap keeps the numbering dense. If indices 0
            // to 3 have numbers 0 to 3 and index 2 has the colour of index 1, the numbers become
            // 0, 1, 1, 2.
            for (int k = 0; k < size; ++k)
                if (used[k] && merged[k] > old) --merged[k];
            ++merges;
            break;
        }
    }
    if (used_count - merges <= maximum) {
        remap(pixels, count, size, merged);
        RsgReorderColormap(colormap, size, merged, used);
        return used_count - merges;
    }

    // 5. Quantise the used colours from first on: the largest level (six
    // halving steps) whose distinct cells fit. The cell table is stamped
    // per pass, so it is cleared once for all seven passes.
    std::vector<std::uint8_t> stamp(k_cells, 0);
    // At least 1, as first is below maximum. Level 0 needs a single cell, so the search has a
    // level that fits to fall back on.
    const int budget = maximum - first;
    auto distinct = [&](int q, std::uint8_t pass) {
        int n = 0;
        for (int i = first; i < size; ++i) {
            if (!used[i]) continue;
            const int c = cell_of(colormap[i], q);
            if (stamp[c] != pass) {
                stamp[c] = pass;
                ++n;
            }
        }
        return n;
    };
    int q = 0;
    std::uint8_t pass = 0;
    // A step is kept just when its level fits. If 32 needs too many cells and 16 does not, 24 is
    // tried next, and q ends between 0 and 63. Passes count from 1 because 0 in the stamp table
    // means not seen.
    for (int step = 32; step >= 1; step /= 2)
        if (distinct(q + step, ++pass) <= budget) q += step;

    // 6. Number the cells by first appearance and average each cell.
    std::vector<int> cell_number(k_cells, -1);
    struct sum {
        unsigned r, g, b, n;
    };
    std::vector<sum> sums;
    int map[k_colormap_limit];
    // Reserved entries map to themselves; the others start at first and get their cell's number
    // below if they are used.
    for (int i = 0; i < size; ++i) map[i] = i < first ? i : first;
    for (int i = first; i < size; ++i) {
        if (!used[i]) continue;
        const int c = cell_of(colormap[i], q);
        if (cell_number[c] < 0) {
            cell_number[c] = static_cast<int>(sums.size());
            sums.push_back({0, 0, 0, 0});
        }
        sum& s = sums[static_cast<std::size_t>(cell_number[c])];
        s.r += colormap[i][0];
        s.g += colormap[i][1];
        s.b += colormap[i][2];
        ++s.n;
        map[i] = first + cell_number[c];
    }
    // The sums are complete before the first entry is overwritten, so the averages come from the
    // old colours. Each used entry weighs the same, however many pixels have it. Fourth bytes keep
    // their old values.
    for (std::size_t k = 0; k < sums.size(); ++k) {
        const sum& s = sums[k];
        std::uint8_t* e = colormap[static_cast<std::size_t>(first) + k];
        // Adding half the count rounds to the nearest: reds 10 and 13 give (23 + 1) / 2 = 12. n is
        // at least 1, since a cell is created by its first entry.
        e[0] = static_cast<std::uint8_t>((s.r + s.n / 2) / s.n);
        e[1] = static_cast<std::uint8_t>((s.g + s.n / 2) / s.n);
        e[2] = static_cast<std::uint8_t>((s.b + s.n / 2) / s.n);
    }
    remap(pixels, count, size, map);
    // Not above maximum, because the chosen level has at most maximum - first cells.
    return first + static_cast<int>(sums.size());
}
