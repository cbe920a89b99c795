// Colour scales: legends, level codes and hydrometeor class names.
//
// A product configuration's color_scale_def divides the product's values
// into at most 16 colour steps, either linearly (a start and a step in
// tenths of the data unit) or by an explicit list of stored codes. This file
// turns it into a legend: each step's lower and upper bound as values and as
// short texts, optionally the stored code where each step begins, and the
// names of the hydrometeor classes. Programs of the suite that draw legends
// or colour tables call it; the server does not.
//
// Pure functions over the data-type catalogue (services/data_types.h); no
// process-wide state, no lock. Every text written is at most 7 characters
// and a terminator and never passes its field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/data_types.h"
#include "structures/product_config.h"

constexpr int COLOR_SCALE_STEPS = 16;            // legend entries
constexpr int COLOR_SCALE_BOUNDS = 17;           // bounds (and level codes) of the 16 steps
constexpr std::size_t COLOR_SCALE_TEXT_SIZE = 8; // one legend text with its terminator
constexpr std::size_t HCLASS_SHORT_NAME_SIZE = 7;
constexpr std::size_t HCLASS_LONG_NAME_SIZE = 19;

// Text format flags: the per-type legend flags plus those the legend adds.
constexpr std::uint32_t CSFMT_WHOLE = 0x1;           // whole numbers
constexpr std::uint32_t CSFMT_ADAPTIVE = 0x2;        // decimals by magnitude
constexpr std::uint32_t CSFMT_WHOLE_ONES = 0x4;      // whole numbers from 0.995 to 9.95
constexpr std::uint32_t CSFMT_ONE_DECIMAL = 0x8;     // one decimal below 0.995
constexpr std::uint32_t CSFMT_ZERO_ONE = 0x10;       // "0.0" below 0.005
constexpr std::uint32_t CSFMT_ZERO_WHOLE = 0x20;     // "0" below 0.005
constexpr std::uint32_t CSFMT_CLASS_NAMES = 0x40;    // class names as upper texts
constexpr std::uint32_t CSFMT_WHOLE_TENS = 0x100;    // whole numbers from 9.95 up

struct color_scale_entry {
    float lower;
    float upper;
    char lower_text[COLOR_SCALE_TEXT_SIZE];
    char upper_text[COLOR_SCALE_TEXT_SIZE];
};
static_assert(sizeof(color_scale_entry) == 24);
static_assert(offsetof(color_scale_entry, upper) == 4 && offsetof(color_scale_entry, lower_text) == 8 &&
              offsetof(color_scale_entry, upper_text) == 16);

// The result of color_scale_params: the linear half for a linear scale, the
// levels half for explicit levels (the def's flags say which).
struct color_scale_linear {
    double first;  // lower bound of step 0
    double step;
};
struct color_scale_codes {
    std::uint32_t code_type;  // data type of the level codes; COLOR_SCALE_OWN_TYPE: the product's
    std::uint32_t bits;
};
struct color_scale_parameters {
    union {
        color_scale_linear linear;
        color_scale_codes levels;
    };
};
static_assert(sizeof(color_scale_parameters) == 16);
constexpr std::uint32_t COLOR_SCALE_OWN_TYPE = 0xFFFFFFFF;

// User class labels: a count followed by entries. Entries past the record's
// capacity are never read, whatever the count says.
constexpr int COLOR_SCALE_LABELS_MAX = 32;
struct color_scale_label {
    std::int32_t hclass;  // 0: empty entry
    char label[8];        // at most 7 characters are used
};
static_assert(sizeof(color_scale_label) == 12);
struct color_scale_labels {
    std::int32_t count;
    color_scale_label entries[COLOR_SCALE_LABELS_MAX];
};
static_assert(offsetof(color_scale_labels, entries) == 4 && sizeof(color_scale_labels) == 4 + 12 * 32);

// Legend flags of a data type (0 outside 13..82 and for unlisted types).
std::uint32_t color_scale_type_flags(data_type type);

// Linear first bound and step, or the code type and width of explicit
// levels. p may be null (a Nyquist of 1.0 is then assumed).
void color_scale_params(data_type type, const color_scale_def* def, color_scale_parameters* out,
                        const convert_params* p);

// Lower bound of step i (0..16; others are taken as the nearest), and in
// codes (when not null) the stored codes of the lower bound and of the
// step's middle.
float color_scale_bound(data_type type, const color_scale_def* def, const color_scale_parameters* scale,
                        const convert_params* p, int i, std::uint16_t codes[2]);

// Adjusts what a text with decimals says about the decimals a legend needs:
// *whole stays 1 while whole numbers suffice, *one_decimal while one decimal
// does, and *decimals is raised to the count needed.
void color_scale_decimals(const char* text, int* whole, int* one_decimal, int* decimals);

// The text of v by the format flags, into COLOR_SCALE_TEXT_SIZE bytes.
void color_scale_number_text(char* destination, std::uint32_t flags, float v);

// Texts of legend entry i (0..15) from bounds i and i + 1; labels may be null.
void color_scale_entry_text(color_scale_entry* legend, const float bounds[COLOR_SCALE_BOUNDS], int i,
                            std::uint32_t flags, const color_scale_labels* labels);

// The whole legend; codes (17 values) and labels may be null.
void color_scale_legend(data_type type, const color_scale_def* def, const convert_params* p,
                        color_scale_entry legend[COLOR_SCALE_STEPS], std::uint16_t* codes,
                        const color_scale_labels* labels);

// Lower bound of step i alone.
float color_scale_level(data_type type, const color_scale_def* def, const convert_params* p, int i);

// Class names; destination holds at least HCLASS_SHORT_NAME_SIZE or
// HCLASS_LONG_NAME_SIZE bytes. Unknown classes are "?????".
void hclass_short_name(char* destination, int hclass);
void hclass_long_name(char* destination, int hclass);
