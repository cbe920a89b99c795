// Message texts of the projection library (facility 0x73).
//
// The English texts are the message ids of the "base-himath_lib" text
// domain; a catalogue under NALO_ROOT/bin/nls/ may translate them. Codes
// between the rows have no text. Registered once by mpj_lib_init.
#include <cstddef>

#include "maps/mpj_projection.h"

namespace {

constexpr const char* k_domain = "base-himath_lib";

struct mpj_message {
    status_code status;
    const char* text;
};

// One row per message, in ascending order of status.
constexpr mpj_message k_mpj_messages[] = {
    {0x730011, "No (or insufficient) memory allocated for FFT routines"},
    {0x730012, "Bad size requested for FFT routines"},
    {0x730019, "Bad order specified for least squares fit"},
    {0x73001A, "Could not fit a polynomial to the specified data"},
    {0x73001B, "Invalid argument to mpj_pin_region"},
    {0x73001C, "Invalid map projection"},
    {0x73001D, "Region specified runs off the edge of the map"},
    {0x73001E, "mpj_pin_region() failed to converge on a solution"},
    {0x73001F, "Insufficient fixed points passed to mpj_rescale_region()"},
    {0x730020, "Underspecified map region passed to mpj_pin_region()"},
    {0x730021, "Zero map-unit X size encountered in MPJ routines"},
    {0x730022, "Zero Pixel X size encountered in MPJ routines"},
    {0x730026, "Bad polynomial order"},
    {0x730027, "Attempt to divide by a zero polynomial"},
};

constexpr std::size_t k_count = sizeof k_mpj_messages / sizeof k_mpj_messages[0];
static_assert(k_count == 14);

constexpr bool table_is_sound() {
    for (std::size_t i = 0; i < k_count; ++i) {
        if (k_mpj_messages[i].status >> 16 != 0x73 || !k_mpj_messages[i].text) return false;
        if (i > 0 && k_mpj_messages[i - 1].status >= k_mpj_messages[i].status) return false;
    }
    return true;
}
static_assert(table_is_sound(), "texts sorted, unique and of facility 0x73");

}  // namespace

const char* mpj_message_text(status_code status) {
    if (status_facility(status) != 0x73) return nullptr;
    const status_code s = status & 0xFF07FF;
    for (const mpj_message& m : k_mpj_messages)
        if (m.status == s) return catalogue_text(k_domain, m.text);
    return nullptr;
}

void mpj_lib_init() {
    bind_library_domain(k_domain);
    // A second call is refused as a duplicate, silently.
    register_message_facility(0x730000, mpj_message_text);
}
