// Product summary lines and codes.
//
// Fields of the product-specific part come from shared records and files:
// text fields are copied into terminated buffers before any "%s", and
// lines are formatted into a buffer larger than any format can fill, then
// cut to 27 characters.
#include "shared_state/product_summary.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/dsp/dsp_mask.h"
#include "services/angles.h"
#include "services/byte_fields.h"
#include "services/data_type_names.h"
#include "structures/product_geography.h"
#include "structures/product_types.h"

namespace {

// Turns the binary fields of a product into a short text line or a three-character code for lists.
// The two wrappers pick the same values out of two different record layouts and pass them to
// product_summary_line, which chooses a format by product type and cuts the result to length.
// product_summary_code works from the file record alone and reduces one value of the type to a
// number. Fields are read by byte offset within the product-specific part, so an offset means
// something different for each type. The results stay in the static buffers below, which threads
// share as well.
char g_line[160];
char g_code[16];
// Three codes of four columns each take 12 bytes, and the terminator follows at index 12.
char g_sites[16];

using byte_fields::get;

// Index where the SRI line's " pc" tail begins, after "Mlt:1.5km".
constexpr std::size_t k_sri_tail = 9;

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2.
int round_int(double v) { return static_cast<int>(std::floor(v + 0.5)); }

double km(std::int32_t cm) { return cm / 100000.0; }

double elev16(const std::uint8_t* p, std::size_t o) { return bam16_to_deg_elev(get<std::uint16_t>(p, o)); }
double elev32(const std::uint8_t* p, std::size_t o) { return bam32_to_deg_elev(get<std::uint32_t>(p, o)); }
double azim16(const std::uint8_t* p, std::size_t o) { return bam16_to_deg(get<std::uint16_t>(p, o)); }
double azim32(const std::uint8_t* p, std::size_t o) { return bam32_to_deg(get<std::uint32_t>(p, o)); }

// A text field of the part, at most width bytes, terminated.
struct field_text {
    // Room for 16 characters and the terminator, so width must not exceed 16.
    char text[17];
    // The text ends at a zero byte or at width, whichever comes first, so a field that fills its
    // width needs no terminator. trim also drops trailing blanks, which matters where the format
    // right-aligns the text.
    field_text(const std::uint8_t* p, std::size_t o, std::size_t width, bool trim = false) {
        const std::size_t n0 = strnlen(reinterpret_cast<const char*>(p + o), width);
        std::size_t n = n0;
        if (trim)
            while (n > 0 && p[o + n - 1] == ' ') --n;
        std::memcpy(text, p + o, n);
        text[n] = '\0';
    }
};

// Counts how many of the three bytes are set, 0 to 3; both the WARN line and the WARN code use it.
int nonzero_72_74(const std::uint8_t* p) { return (p[72] != 0) + (p[73] != 0) + (p[74] != 0); }

}  // namespace

// Each code keeps its own columns, so an empty slot leaves a gap instead of moving the later ones.
// With slots 1 and 3 in use the text is "ABC    ,DEF ". The entries are 16 bytes apart, at offsets
// 12, 28 and 44.
const char* site_code_list(const std::uint8_t* p) {
    std::memset(g_sites, ' ', 12);
    g_sites[12] = '\0';
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t* e = p + 12 + 16 * i;
        if (e[0] == 0) continue;
        if (i > 0) g_sites[4 * i - 1] = ',';
        for (int c = 0; c < 3; ++c) {
            const char ch = static_cast<char>(e[c]);
            // Bit 0x2 of the fourth byte keeps the code as stored; without it the code is shown in
            // lower case.
            g_sites[4 * i + c] = (e[3] & 0x2) ? ch : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
    }
    return g_sites;
}

const char* product_summary_line(std::uint32_t type, std::uint32_t x_scale, std::uint32_t x_size,
                                 std::uint32_t y_scale, std::uint32_t y_size, std::uint32_t z_size,
                                 std::uint32_t data_type, const std::uint8_t* p) {
    char* out = g_line;
    constexpr std::size_t n = sizeof g_line;
    // This blank is the answer for a null part and for a type that has no case below.
    std::snprintf(out, n, " ");
    if (!p) return out;
    const char* tname = type_short_name(data_type);
    const int range = round_int(product_range_km(type, static_cast<std::int32_t>(x_size), static_cast<std::int32_t>(x_scale),
                                                 static_cast<std::int32_t>(y_size), static_cast<std::int32_t>(y_scale), p));
    char size[16];
    std::snprintf(size, sizeof size, "%4d", static_cast<int>(x_size));
    const int z = static_cast<int>(z_size);
    switch (type) {
    case PROD_PPI:
        // The 5.5 both pads and cuts the type name, which keeps the columns aligned; with every
        // field within its width the line takes 25 characters.
        std::snprintf(out, n, "%-5.5s%6.1fdg %3dkm  %s", tname, elev16(p, 0), range, size);
        break;
    case PROD_RHI:
        std::snprintf(out, n, "%-5.5s%6.1fdg %3dkm  %s", tname, azim16(p, 0), range, size);
        break;
    case PROD_CAPPI:
        // Several levels give up one blank to make room for the count: a two-digit count fills
        // exactly 27 characters.
        if (z >= 2)
            std::snprintf(out, n, "%-5.5s %5.1fkm %3dkm %sx%d", tname, get<std::uint32_t>(p, 4) / 100000.0, range, size, z);
        else
            std::snprintf(out, n, "%-5.5s %5.1fkm %3dkm  %s", tname, get<std::uint32_t>(p, 4) / 100000.0, range, size);
        break;
    case PROD_XSECT:
    case PROD_VUSER: {
        const double y = km(get<std::int32_t>(p, 12)), x = km(get<std::int32_t>(p, 16));
        int distance = 0, bearing = 0;
        // A point at the origin has no direction, so both numbers stay 0.
        if (x != 0.0 || y != 0.0) {
            distance = round_int(std::sqrt(x * x + y * y));
            // The angle runs from x towards y: x 0 with y 1 gives 90, and x 0 with y -1 gives -90,
            // which becomes 270. It is truncated afterwards, so 359.7 shows as 359 and not 360.
            double b = std::atan2(y, x) * 180.0 / M_PI;
            if (b < 0) b += 360.0;
            bearing = static_cast<int>(b);
        }
        const int angle = static_cast<int>(bam32_to_deg(get<std::uint16_t>(p, 0)));
        std::snprintf(out, n, "%-5.5s%3dkm %3dd %3dd %s", tname, distance, bearing, angle, size);
        break;
    }
    case PROD_TOPS:
    case PROD_BASE:
    case PROD_HMAX:
    case PROD_THICK:
        // The threshold is stored in sixteenths of a dBZ: 296 is 18.5.
        std::snprintf(out, n, "    %5.1fdBZ  %3dkm  %s", get<std::int16_t>(p, 4) * 0.0625, range, size);
        break;
    case PROD_TRACK:
        // The temporary field_text lives until the snprintf call is complete, so its text is valid
        // there but must not be kept.
        std::snprintf(out, n, "%12s %4.1fSqkm %5.2f", field_text(p, 36, 12, true).text,
                      get<std::int32_t>(p, 0) / 1000000.0, get<std::int32_t>(p, 4) / 100.0);
        break;
    case PROD_RAIN1:
        std::snprintf(out, n, "%10s %2d %3dkm  %s", field_text(p, 12, 10, true).text,
                      product_time_span(PROD_RAIN1, p) / 60, range, size);
        break;
    case PROD_RAINN: {
        const std::uint32_t w = get<std::uint32_t>(p, 24);
        // With 0 or 3600 here the count at offset 10 is printed directly as whole hours. Any other
        // value prints the span in fractional hours, so 5400 seconds shows as 1.5. CATCH does the
        // same with its own offsets.
        if (w == 0 || w == 3600)
            std::snprintf(out, n, "  %3d hrs     %3dkm  %s", get<std::int16_t>(p, 10), range, size);
        else
            std::snprintf(out, n, "  %5.1f hrs   %3dkm  %s", product_time_span(PROD_RAINN, p) / 3600.0, range, size);
        break;
    }
    case PROD_VVP:
        std::snprintf(out, n, "%4.1f-%4.1fkm %3d:Hgts %6d", km(get<std::int32_t>(p, 8)), km(get<std::int32_t>(p, 12)),
                      get<std::int16_t>(p, 16), static_cast<int>(get<std::uint32_t>(p, 20)));
        break;
    case PROD_VIL:
    case PROD_MAX:
    case PROD_LAYER:
        std::snprintf(out, n, "%4.1f-%4.1fkm   %3dkm  %s", km(get<std::int32_t>(p, 4)), km(get<std::int32_t>(p, 8)), range,
                      size);
        break;
    case PROD_SHEAR: {
        std::snprintf(out, n, "     %4.1fdeg  %3dkm  %s", elev16(p, 4), range, size);
        const std::uint8_t bits = p[8];
        // The flags overwrite leading blanks of the format, so they have to be set after snprintf.
        // Bits 0x21 give "R-E".
        out[0] = (bits & 0x1) ? 'R' : '-';
        out[1] = (bits & 0x2) ? 'A' : '-';
        out[2] = (bits & 0x20) ? 'E' : '-';
        break;
    }
    case PROD_WARN:
        // Areas are counted as set bits of the word at 76: 0x15 shows 3.
        std::snprintf(out, n, "%3s%4.1fSqkm %2d:In %2d:Areas", field_text(p, 24, 3).text,
                      get<std::int32_t>(p, 0) / 1000000.0, nonzero_72_74(p), std::popcount(get<std::uint32_t>(p, 76)));
        break;
    case PROD_CATCH: {
        const std::uint32_t w = get<std::uint32_t>(p, 52);
        if (w == 0 || w == 3600)
            std::snprintf(out, n, "  %3d hrs     %3dkm  %s", static_cast<int>(get<std::uint32_t>(p, 4)), range, size);
        else
            std::snprintf(out, n, "  %5.1f hrs   %3dkm  %s", product_time_span(PROD_CATCH, p) / 3600.0, range, size);
        break;
    }
    case PROD_RTI:
        std::snprintf(out, n, "%-5.5s%3dA%3dE %3dkm  %s", tname, round_int(azim32(p, 12)), round_int(elev32(p, 16)),
                      range, size);
        break;
    case PROD_RAW: {
        std::uint32_t words[20];
        // Copies the whole 80-byte part into aligned words, from which words_gather6 collects the
        // data type mask.
        std::memcpy(words, p, sizeof words);
        dsp_data_mask mask{};
        words_gather6(mask.word, words);
        std::snprintf(out, n, "%16.16s %3dkm%s", data_mask_names(&mask), range,
                      (get<std::uint32_t>(p, 12) & 1) ? " One" : " All");
        break;
    }
    case PROD_USER:
    case PROD_SAT:
        std::snprintf(out, n, "%-6.6s        %3dkm  %s", tname, range, size);
        break;
    case PROD_SLINE: {
        // Half the width in km serves as the range. The cast comes first so that scale times size
        // is not limited to 32 bits: 100000 cm by 480 pixels gives 240.
        const int half = round_int(static_cast<double>(x_scale) * x_size / 2.0 / 100000.0);
        if (get<std::uint32_t>(p, 24) & 0x100)
            std::snprintf(out, n, "%4.1f %3.1fdeg   %3dkm  %s", elev32(p, 32), elev32(p, 36), half, size);
        else
            std::snprintf(out, n, "%4.1fdeg       %3dkm  %s", elev32(p, 32), half, size);
        break;
    }
    case PROD_WIND:
        // Range and grid size come from the part itself, not from the image sizes used by most
        // other lines.
        std::snprintf(out, n, "%4.1f-%4.1fkm   %3dkm  %2dx%d", km(get<std::int32_t>(p, 0)), km(get<std::int32_t>(p, 4)),
                      round_int(km(get<std::int32_t>(p, 12))), static_cast<int>(get<std::uint32_t>(p, 16)),
                      static_cast<int>(get<std::uint32_t>(p, 20)));
        break;
    case PROD_BEAM:
        std::snprintf(out, n, "Az:%3d-%3d El:%2d-%2d  %s", round_int(azim32(p, 8)), round_int(azim32(p, 12)),
                      round_int(elev32(p, 16)), round_int(elev32(p, 20)), size);
        break;
    case PROD_FCAST: {
        int az = round_int(azim32(p, 12));
        // Rounding can carry 359.6 up to 360, which is shown as 0.
        if (az == 360) az = 0;
        // Dividing by 360000 turns cm per hour into m/s: 3600000 shows as 10.
        std::snprintf(out, n, "%3.0fm/s@%3d%3.0f %3dkm  %s", get<std::int32_t>(p, 8) / 360000.0, az,
                      get<std::int32_t>(p, 4) / 100.0, range, size);
        break;
    }
    case PROD_NDOP: {
        char sites[16];
        // Copies the terminator at index 12 along with the text.
        std::memcpy(sites, site_code_list(p), sizeof sites);
        if (z >= 2)
            std::snprintf(out, n, "%s   %3dkm %sx%d", sites, range, size, z);
        else
            std::snprintf(out, n, "%s   %3dkm  %s", sites, range, size);
        break;
    }
    case PROD_IMAGE:
        std::snprintf(out, n, "              %3dkm  %s", range, size);
        break;
    case PROD_TDWR:
        std::snprintf(out, n, "CF%3.3s %2.2sG%2.2s", field_text(p, 12, 3).text, field_text(p, 16, 2).text,
                      field_text(p, 18, 2).text);
        break;
    case PROD_GAGE: {
        // A value of 2 matches no branch and leaves the single blank.
        const std::uint32_t bits = get<std::uint32_t>(p, 4) & 0x3;
        const int minutes = static_cast<int>(get<std::uint32_t>(p, 0) / 60);
        if (bits == 0x1)
            std::snprintf(out, n, "%3d min  Rain & Disdro", minutes);
        else if (bits == 0)
            std::snprintf(out, n, "%3d min  Rain", minutes);
        else if (bits == 0x3)
            std::snprintf(out, n, "%3d min  Disdro", minutes);
        break;
    }
    case PROD_SRI: {
        const std::uint16_t melt = get<std::uint16_t>(p, 20);
        if (melt != 0) {
            // Zero means no height is known. Other values are metres offset by 32768, removed by
            // 16-bit wraparound: 34268 becomes 1500 and shows as 1.5km.
            const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(melt + 32768u));
            std::snprintf(out, n, "Mlt:%3.1fkm  ", v / 1000.0);
            // The tail is written at a fixed index over the end of the first text, so a wider
            // height loses its last character instead of shifting the flag columns.
            std::snprintf(out + k_sri_tail, n - k_sri_tail, " pc  %3dkm  %s", range, size);
        } else {
            // The blanks after the question marks put 'p' and 'c' at indexes 10 and 11, as in the
            // other branch, so the flags below fit both.
            std::snprintf(out, n, "Mlt:???   pc  %3dkm  %s", range, size);
        }
        // The flags take the places of the 'p' and the 'c' of the tail.
        const std::uint32_t bits = get<std::uint32_t>(p, 0);
        if (bits & 0x1) out[k_sri_tail + 1] = 'P';
        if (bits & 0x20) out[k_sri_tail + 2] = 'C';
        break;
    }
    case PROD_VAD:
        std::snprintf(out, n, "%3.0f-%3.0fkm %3d:Els", km(get<std::int32_t>(p, 0)), km(get<std::int32_t>(p, 4)),
                      static_cast<int>(get<std::uint32_t>(p, 12)));
        break;
    case PROD_MLHGT: {
        const std::int16_t a = get<std::int16_t>(p, 6), b = get<std::int16_t>(p, 8);
        const int az = get<std::uint16_t>(p, 10);
        // A zero divisor has no ratio to show.
        if (b != 0)
            std::snprintf(out, n, "+/-%4.0fm %3dkm Az/Z:%2d/%2d", static_cast<double>(a / 2), range, az, a / b);
        else
            std::snprintf(out, n, "+/-%4.0fm %3dkm Az/Z:%2d/--", static_cast<double>(a / 2), range, az);
        break;
    }
    default:
        break;
    }
    // Cuts whatever was formatted; a shorter line already ended earlier and is not changed.
    out[PRODUCT_SUMMARY_MAX] = '\0';
    return out;
}

// The part starts at byte 48 of the record. A null record passes a null part, which yields the
// blank line.
const char* product_summary_line_wrapper(const void* r) {
    if (!r) return product_summary_line(0, 0, 0, 0, 0, 0, 0, nullptr);
    return product_summary_line(get<std::uint32_t>(r, 4), get<std::uint32_t>(r, 396), get<std::uint16_t>(r, 404),
                                get<std::uint32_t>(r, 400), get<std::uint16_t>(r, 406), get<std::uint16_t>(r, 408),
                                get<std::uint16_t>(r, 410), static_cast<const std::uint8_t*>(r) + 48);
}

// The archive entry packs the same values differently: the y size is at offset 6, away from the x
// size at 56, the data type is a single byte and the part starts at 60.
const char* product_summary_line_wrapper2(const void* e) {
    if (!e) return product_summary_line(0, 0, 0, 0, 0, 0, 0, nullptr);
    const auto* b = static_cast<const std::uint8_t*>(e);
    return product_summary_line(get<std::uint16_t>(e, 44), get<std::uint32_t>(e, 48), get<std::uint16_t>(e, 56),
                                get<std::uint32_t>(e, 52), get<std::uint16_t>(e, 6), get<std::uint16_t>(e, 58), b[5],
                                b + 60);
}

const char* product_summary_code(const void* r) {
    std::snprintf(g_code, sizeof g_code, "000");
    if (!r) return g_code;
    const auto* p = static_cast<const std::uint8_t*>(r) + 48;
    const std::uint32_t type = get<std::uint32_t>(r, 4);
    if (type == PROD_SAT) {
        // The trailing blanks must go before the last three characters are taken: "CLOUDTOP"
        // padded to 12 gives "TOP". A name shorter than three falls through to the numeric path
        // and gives 000.
        field_text name(static_cast<const std::uint8_t*>(r), 10, 12, true);
        const std::size_t len = std::strlen(name.text);
        if (len >= 3) {
            std::memcpy(g_code, name.text + len - 3, 3);
            g_code[3] = '\0';
            return g_code;
        }
    }
    long long v = 0;
    switch (type) {
    // Elevation codes count tenths of a degree, so 1.5 degrees gives 015.
    case PROD_PPI: v = round_int(elev16(p, 0) * 10); break;
    case PROD_RHI: v = round_int(azim16(p, 0)); break;
    case PROD_CAPPI:
    // Centimetres become tenths of a km, rounded: 150000 gives 15. The ll constant makes the sum
    // 64-bit, so a value near the 32-bit limit does not overflow.
    case PROD_WIND: v = (get<std::int32_t>(p, 4) + 5000ll) / 10000; break;
    case PROD_XSECT:
    case PROD_VUSER: v = round_int(bam32_to_deg(get<std::uint16_t>(p, 0))); break;
    case PROD_TOPS:
    case PROD_BASE:
    case PROD_HMAX:
    // Adding 8 rounds sixteenths to whole dBZ: 296, which is 18.5, gives 19.
    case PROD_THICK: v = (get<std::int16_t>(p, 4) + 8) / 16; break;
    case PROD_TRACK: v = (get<std::int32_t>(p, 4) + 50ll) / 100; break;
    case PROD_RAINN: v = get<std::int16_t>(p, 10); break;
    case PROD_VVP: v = (get<std::int32_t>(p, 12) + 5000ll) / 10000; break;
    case PROD_VIL:
    case PROD_MAX:
    case PROD_LAYER: v = (get<std::int32_t>(p, 8) + 5000ll) / 10000; break;
    case PROD_SHEAR: v = round_int(elev16(p, 4) * 10); break;
    case PROD_WARN: v = nonzero_72_74(p); break;
    case PROD_CATCH: v = get<std::int32_t>(p, 4); break;
    case PROD_RTI: v = round_int(elev32(p, 16) * 10); break;
    case PROD_SLINE: v = round_int(elev32(p, 32) * 10); break;
    case PROD_BEAM: {
        const double a = azim32(p, 8);
        double b = azim32(p, 12);
        // A sector across north has its end before its start, so the end is moved up a full turn
        // before averaging. From 350 to 20 the mean is (350 + 380) / 2 = 365, brought back to 5.
        if (a > b) b += 360.0;
        v = round_int((a + b) / 2);
        if (v >= 360) v -= 360;
        break;
    }
    case PROD_FCAST: v = round_int(azim32(p, 12)); break;
    // Dividing the sum by 200000 averages the two distances and converts cm to km at once: 1000000
    // and 3000000 give 20.
    case PROD_VAD: v = (0ll + get<std::int32_t>(p, 0) + get<std::int32_t>(p, 4)) / 200000; break;
    case PROD_MLHGT: v = get<std::uint32_t>(p, 12) / 3600; break;
    default: v = 0; break;
    }
    if (v < 0 && type != PROD_MLHGT) v = 0;
    // Larger values are held at 999 to keep the code at three digits, so 999 can also mean more.
    if (v >= 1000) v = 999;
    std::snprintf(g_code, sizeof g_code, "%03d", static_cast<int>(v));
    return g_code;
}
