// Colour scales: legends, level codes and hydrometeor class names.
#include "structures/color_scale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Turns a colour scale definition into a legend: numeric bounds, raw data codes and short texts.
// color_scale_params reduces the definition to a first value and step, or to a level list, and
// color_scale_bound computes each edge from that, so both must be given the same definition. The
// texts are written twice: the first pass shows which decimals matter, and the second uses one
// format chosen from that survey. The below and above marks go on last, since rewriting the texts
// would remove them.
struct TypeFlagsRow {
    data_type type;
    std::uint32_t flags;
};

// Legend flags by data type; every type not listed has 0.
constexpr TypeFlagsRow kTypeFlags[] = {
    {13, 0x2}, {14, 0x2}, {15, 0x2}, {18, 0x2}, {19, 0x2}, {20, 0x2}, {23, 0x2},
    {31, 0x2}, {33, 0x2}, {37, 0x2}, {46, 0x2}, {47, 0x2}, {48, 0x2}, {49, 0x2},
    {55, 0x41}, {56, 0x41},
    {67, 0x2}, {68, 0x2}, {69, 0x2}, {75, 0x2}, {76, 0x2}, {81, 0x2}, {82, 0x2},
};

struct ClassNameRow {
    int hclass;
    const char* short_name;
    const char* long_name;
};

// Looked up by number, not by index, so the order of rows is free. Classes 18 to 25 get their
// names from class_name instead.
constexpr ClassNameRow kClassNames[] = {
    {1, "NoMet", "Non-Meteorological"},
    {2, "Rain", "Rain"},
    {3, "WSnow", "Wet Snow"},
    {4, "Snow", "Snow"},
    {5, "Graup", "Grauple"},
    {6, "Hail", "Hail"},
    {7, "GC/AP", "Ground-Clutter"},
    {8, "Bio", "Biological"},
    {9, "Prec.", "Precipitation"},
    {10, "Large", "Large-Drops"},
    {11, "Light", "Light-Precip"},
    {12, "Mod.", "Moderate-Precip"},
    {13, "Heavy", "Heavy-Precip"},
    {14, "Strat", "Stratiform"},
    {15, "CnvRa", "Convective"},
    {16, "Melt", "Melting-Precip"},
    {17, "NoMelt", "Not-Melting-Precip"},
};

constexpr int kHeightType = 32;  // its last step is shown empty

// floor(v + 0.5) as an int for "%d": saturated at the int range, NaN as 0,
// so no bound reaches an undefined conversion.
int rounded_int(double v) {
    // Must come first: comparisons with NaN are false, so it would pass both range tests and reach
    // the cast.
    if (std::isnan(v)) {
        return 0;
    }
    // Halves round upwards: 2.5 gives 3 and -2.5 gives -2.
    const double r = std::floor(v + 0.5);
    if (r >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (r <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(r);
}

// Seven characters are kept from the left, so a longer number loses its last digits: -12345678
// shows as -123456.
void put_int(char* destination, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    std::snprintf(destination, COLOR_SCALE_TEXT_SIZE, "%.7s", text);
}

void put_fixed(char* destination, const char* format, double value) {
    // A float needs at most 39 digits before the point; the field keeps 7.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    std::snprintf(destination, COLOR_SCALE_TEXT_SIZE, "%.7s", text);
}

// text must not overlap destination, as snprintf does not allow that; mark_text builds its result
// in a separate buffer for this reason.
void put_text(char* destination, const char* text) {
    std::snprintf(destination, COLOR_SCALE_TEXT_SIZE, "%.7s", text);
}

void class_name(char* destination, std::size_t size, int hclass, bool long_name) {
    for (const auto& row : kClassNames) {
        if (row.hclass == hclass) {
            std::snprintf(destination, size, "%s", long_name ? row.long_name : row.short_name);
            return;
        }
    }
    // The numbers continue inside each family: 18 to 20 give AUX3 to AUX5, and 21 to 25 give USER1
    // to USER5. Others, such as 0 or 26, give question marks.
    if (hclass >= 18 && hclass <= 20) {
        std::snprintf(destination, size, "AUX%d", hclass - 15);
    } else if (hclass >= 21 && hclass <= 25) {
        std::snprintf(destination, size, "USER%d", hclass - 20);
    } else {
        std::snprintf(destination, size, "?????");
    }
}

// Code of x where a step begins: the first code whose value is not below x
// (less a margin for rounding).
std::uint16_t first_code(data_type type, const convert_params* p, double x) {
    // Without the margin, a bound computed a hair above a code's exact value would skip to the
    // next code.
    const double edge = x - 0.0001;
    std::uint32_t c = value_to_raw(type, p, edge);
    // value_to_raw may give a code whose value lies below the edge; the next one then begins the
    // step. If codes stood for halves, an x of 1.2 could give the code of 1.0 and move on to that
    // of 1.5.
    if (raw_to_value(c, type, p) < edge) {
        ++c;
    }
    return static_cast<std::uint16_t>(c);
}

}  // namespace

std::uint32_t color_scale_type_flags(data_type type) {
    for (const auto& row : kTypeFlags) {
        if (row.type == type) {
            return row.flags;
        }
    }
    return 0;
}

// Fills either out->levels or out->linear, depending on SCALE_EXPLICIT_LEVELS. color_scale_bound
// tests the same flag to know which one to read.
void color_scale_params(data_type type, const color_scale_def* def, color_scale_parameters* out,
                        const convert_params* p) {
    if (def->flags & SCALE_EXPLICIT_LEVELS) {
        out->levels.code_type = COLOR_SCALE_OWN_TYPE;
        out->levels.bits = static_cast<std::uint32_t>(type_bits(type));
        // The level list holds 16-bit codes.
        if (type_bits(type) == 8 && type_partner(type) >= 0) {
            out->levels.code_type = static_cast<std::uint32_t>(type_partner(type));
        }
        return;
    }
    // Steps and starts are stored in tenths, so a step of 50 means 5.0.
    out->linear.step = def->step / 10.0;
    if (type == DB_W) {
        out->linear.first = 0.0;
    } else if (type == DB_V || type == DB_VC) {
        if (def->step >= 1) {
            // Centres the scale on zero: 16 steps of 10 (1.0 each) start at -8.0 and end at 8.0.
            // The stored start is not used.
            out->linear.first = -(static_cast<double>(def->steps) * def->step) / 20.0;
        } else {
            // A step below 1 asks for the whole velocity interval instead, or -1 to 1 when no
            // parameters are given. With n = 16 and 16 steps, the scale starts at -16 with a step
            // of 2.
            double n = p ? p->unfolded_nyquist : 1.0;
            if (type == DB_VC) {
                n *= 3.0;
            }
            // The count comes from the file; 0 is the legend's lower bound 2.
            const int count = def->steps == 0 ? 2 : def->steps;
            out->linear.first = -n;
            out->linear.step = 2.0 * n / count;
        }
    } else {
        // Begins one step before the stored start, so bound 1 falls on it: start 100 and step 50
        // give a first bound of 5.0 and a second of 10.0.
        out->linear.first = def->start / 10.0 - out->linear.step;
    }
}

float color_scale_bound(data_type type, const color_scale_def* def, const color_scale_parameters* scale,
                        const convert_params* p, int i, std::uint16_t codes[2]) {
    // An index outside the range gets the nearest end's bound rather than an error.
    i = std::clamp(i, 0, COLOR_SCALE_BOUNDS - 1);
    double lo;
    double mid;
    if (def->flags & SCALE_EXPLICIT_LEVELS) {
        // The listed levels may be codes of the partner type, while the codes returned below are
        // worked out for type itself.
        const data_type t = scale->levels.code_type == COLOR_SCALE_OWN_TYPE ? type : scale->levels.code_type;
        auto level = [&](int k) {
            return raw_to_value(static_cast<std::uint16_t>(def->levels[k]), t, p);
        };
        double hi;
        if (i <= 14) {
            lo = level(i);
            hi = level(i + 1);
        } else {
            // Past the list the last step's width repeats.
            const double a = level(15);
            const double b = level(14);
            // With levels 14 and 15 at 40 and 45, bound 15 spans 45 to 50 and bound 16 spans 50 to
            // 55.
            lo = i == 15 ? a : 2 * a - b;
            hi = i == 15 ? 2 * a - b : 3 * a - 2 * b;
        }
        mid = (lo + hi) / 2;
    } else {
        // Multiplied out from the first value rather than added up, so rounding errors do not grow
        // along the scale.
        lo = scale->linear.first + i * scale->linear.step;
        mid = scale->linear.first + (i + 0.5) * scale->linear.step;
    }
    if (codes) {
        // codes[0] starts the step and codes[1] belongs to its middle. Both use the double values,
        // before the result is narrowed to float.
        codes[0] = first_code(type, p, lo);
        codes[1] = first_code(type, p, mid);
    }
    return static_cast<float>(lo);
}

// Folds one text into the running result. whole and one_decimal can only drop to 0 and decimals
// can only rise, so the order of texts does not matter. A text without a point, such as a class
// name without one, changes nothing.
void color_scale_decimals(const char* text, int* whole, int* one_decimal, int* decimals) {
    const char* dot = std::strchr(text, '.');
    if (!dot) {
        return;
    }
    const std::size_t count = std::strlen(dot + 1);
    if (count == 1) {
        // "2.0" could be written as "2", so it changes nothing; "2.5" rules out whole numbers.
        if (dot[1] != '0') {
            *whole = 0;
            *decimals = std::max(*decimals, 1);
        }
    } else if (count == 2) {
        const bool last_zero = dot[2] == '0';
        // "0.05" needs two decimals but does not clear one_decimal, because values below 0.095 get
        // two decimals whatever that flag says. "0.25" does clear it.
        if (std::strncmp(text, "0.0", 3) != 0) {
            if (!last_zero) {
                *decimals = 2;
                *one_decimal = 0;
            } else {
                *decimals = std::max(*decimals, 1);
            }
        } else if (!last_zero) {
            *decimals = 2;
        }
    }
}

void color_scale_number_text(char* destination, std::uint32_t flags, float v) {
    const double a = std::fabs(static_cast<double>(v));
    // CSFMT_WHOLE overrides the other format flags, and CSFMT_WHOLE_TENS has an effect only
    // without CSFMT_ADAPTIVE.
    if (flags & CSFMT_WHOLE) {
        put_int(destination, rounded_int(v));
    } else if (flags & CSFMT_ADAPTIVE) {
        // The limits lie where rounding would add a digit: 9.95 belongs with 10 and shows as "10",
        // and 0.995 belongs with 1 and shows as "1.0".
        if (a >= 9.95) {
            put_int(destination, rounded_int(v));
        } else if (a >= 0.995) {
            if (flags & CSFMT_WHOLE_ONES) {
                put_int(destination, rounded_int(v));
            } else {
                put_fixed(destination, "%3.1f", v);
            }
        } else if (a >= 0.095) {
            put_fixed(destination, (flags & CSFMT_ONE_DECIMAL) ? "%3.1f" : "%4.2f", v);
        } else if (a >= 0.005) {
            // Anything smaller would round to zero. It gets a fixed zero text matching the other
            // entries' decimals, which also avoids "-0.00".
            put_fixed(destination, "%4.2f", v);
        } else if (flags & CSFMT_ZERO_WHOLE) {
            put_text(destination, "0");
        } else if (flags & CSFMT_ZERO_ONE) {
            put_text(destination, "0.0");
        } else {
            put_text(destination, "0.00");
        }
    } else if ((flags & CSFMT_WHOLE_TENS) && a >= 9.95) {
        put_int(destination, rounded_int(v));
    } else {
        put_fixed(destination, "%3.1f", v);
    }
}

void hclass_short_name(char* destination, int hclass) {
    class_name(destination, HCLASS_SHORT_NAME_SIZE, hclass, false);
}

void hclass_long_name(char* destination, int hclass) {
    class_name(destination, HCLASS_LONG_NAME_SIZE, hclass, true);
}

// bounds must hold one value more than there are steps, as the upper text reads bounds[i + 1].
// Calling it again for the same entry replaces both texts.
void color_scale_entry_text(color_scale_entry* legend, const float bounds[COLOR_SCALE_BOUNDS], int i,
                            std::uint32_t flags, const color_scale_labels* labels) {
    if (i < 0 || i >= COLOR_SCALE_STEPS) {
        return;
    }
    color_scale_entry& entry = legend[i];
    color_scale_number_text(entry.lower_text, flags, bounds[i]);
    if (!(flags & CSFMT_CLASS_NAMES)) {
        color_scale_number_text(entry.upper_text, flags, bounds[i + 1]);
        return;
    }
    // For class scales the lower bound is the class number, and the upper text carries the name
    // instead of a number.
    const int hclass = rounded_int(bounds[i]);
    // The built-in name goes in first and stays if no label matches.
    hclass_short_name(entry.upper_text, hclass);
    if (!labels) {
        return;
    }
    const int count = std::clamp(labels->count, 0, COLOR_SCALE_LABELS_MAX);
    for (int k = 0; k < count; ++k) {
        const color_scale_label& label = labels->entries[k];
        if (label.hclass != 0 && label.hclass == hclass && label.label[0] != '\0') {
            // The label may fill its field without a terminator, so the length is limited and the
            // end is written explicitly. The first matching label wins.
            const std::size_t n = strnlen(label.label, COLOR_SCALE_TEXT_SIZE - 1);
            std::memcpy(entry.upper_text, label.label, n);
            entry.upper_text[n] = '\0';
            return;
        }
    }
}

namespace {

// What the texts of the first pass say about the final format.
struct TextSurvey {
    // Starts as true and is cleared by the first text that contradicts it; an int because
    // color_scale_decimals works through int pointers.
    int whole = 1;
    int one_decimal = 1;
    int decimals = 0;
    bool all_end_in_zero = true;
    bool three_characters = false;
    std::size_t longest = 0;

    void look(const char* text, std::uint32_t flags) {
        if (flags & CSFMT_ADAPTIVE) {
            color_scale_decimals(text, &whole, &one_decimal, &decimals);
            return;
        }
        const std::size_t length = std::strlen(text);
        // With one decimal, a last "0" means nothing is lost by dropping the fraction: "5.0"
        // qualifies, "2.5" does not.
        if (length == 0 || text[length - 1] != '0') {
            all_end_in_zero = false;
            // The sign is left out, so "-2.5" counts as three characters just like "2.5".
            const std::size_t digits = text[0] == '-' ? length - 1 : length;
            if (digits == 3) {
                three_characters = true;
            }
        }
        longest = std::max(longest, length);
    }

    std::uint32_t final_flags(std::uint32_t flags) const {
        if (flags & CSFMT_ADAPTIVE) {
            if (whole) {
                flags |= CSFMT_WHOLE_ONES;
            }
            if (one_decimal) {
                flags |= CSFMT_ONE_DECIMAL;
            }
            // With 2 decimals neither zero flag is set, and zero is written as "0.00".
            if (decimals == 0) {
                flags |= CSFMT_ZERO_WHOLE;
            } else if (decimals == 1) {
                flags |= CSFMT_ZERO_ONE;
            }
        } else if (all_end_in_zero) {
            // "5.0" and "10.0" become "5" and "10".
            flags |= CSFMT_WHOLE;
        } else if (longest > 4) {
            // A text such as "-12.5" is too long. If a short one like "2.5" also occurs, only
            // values from 9.95 up lose their decimal; otherwise all do.
            flags |= three_characters ? CSFMT_WHOLE_TENS : CSFMT_WHOLE;
        }
        return flags;
    }
};

// mark followed by text, cut to the field; a long "<-0" loses its "0" first
// (so -0.25 shows as <-.25).
void mark_text(char* text, char mark) {
    char joined[COLOR_SCALE_TEXT_SIZE + 1];
    const std::size_t length = strnlen(text, COLOR_SCALE_TEXT_SIZE - 1);
    joined[0] = mark;
    std::memcpy(joined + 1, text, length);
    joined[length + 1] = '\0';
    // "-0.5" fits with its mark as "<-0.5" and stays; "-0.25" would make six characters.
    if (mark == '<' && length + 1 > 5 && std::strncmp(joined, "<-0", 3) == 0) {
        // length - 1 characters include the terminator, so the text stays closed after the shift.
        std::memmove(joined + 2, joined + 3, length - 1);
    }
    put_text(text, joined);
}

}  // namespace

// codes may be null; otherwise it needs room for COLOR_SCALE_BOUNDS values, one more than the
// legend has steps. labels may be null too.
void color_scale_legend(data_type type, const color_scale_def* def, const convert_params* p,
                        color_scale_entry legend[COLOR_SCALE_STEPS], std::uint16_t* codes,
                        const color_scale_labels* labels) {
    color_scale_parameters scale;
    color_scale_params(type, def, &scale, p);
    float bounds[COLOR_SCALE_BOUNDS];
    for (int i = 0; i < COLOR_SCALE_BOUNDS; ++i) {
        std::uint16_t pair[2];
        bounds[i] = color_scale_bound(type, def, &scale, p, i, pair);
        if (codes) {
            codes[i] = pair[0];
        }
    }

    int n = std::clamp<int>(def->steps, 2, COLOR_SCALE_STEPS);
    int last = n - 1;
    const std::uint32_t flags = color_scale_type_flags(type);
    // All entries get numeric bounds, but those past the used steps keep the question marks as
    // their text.
    for (int i = 0; i < COLOR_SCALE_STEPS; ++i) {
        legend[i].lower = bounds[i];
        legend[i].upper = bounds[i + 1];
        put_text(legend[i].lower_text, "????");
        put_text(legend[i].upper_text, "????");
    }
    if (type == kHeightType) {
        put_text(legend[n - 1].lower_text, "???");
        put_text(legend[n - 1].upper_text, "???");
        // The last step leaves the count, so the passes below don't overwrite its text and the
        // above mark moves to the step before it.
        n -= 1;
        last = n - 1;
    }

    const bool mark_below = def->flags & SCALE_MARK_BELOW;
    const bool mark_above = def->flags & SCALE_MARK_ABOVE;
    TextSurvey survey;
    for (int i = 0; i < n; ++i) {
        color_scale_entry_text(legend, bounds, i, flags, labels);
        // A marked text does not say how the others are written.
        if (!(i == 0 && mark_below)) {
            survey.look(legend[i].lower_text, flags);
        }
        if (!(i == last && mark_above)) {
            survey.look(legend[i].upper_text, flags);
        }
    }
    // One set of flags for the whole legend, so neighbouring entries are written alike.
    const std::uint32_t final_flags = survey.final_flags(flags);
    for (int i = 0; i < n; ++i) {
        color_scale_entry_text(legend, bounds, i, final_flags, labels);
    }

    if (mark_below) {
        mark_text(legend[0].lower_text, '<');
    }
    if (mark_above) {
        mark_text(legend[last].upper_text, '>');
    }
}

// Uses the same two steps as the legend, so the result equals the lower bound of entry i there.
// Parameters are worked out anew on each call.
float color_scale_level(data_type type, const color_scale_def* def, const convert_params* p, int i) {
    color_scale_parameters scale;
    color_scale_params(type, def, &scale, p);
    return color_scale_bound(type, def, &scale, p, i, nullptr);
}
