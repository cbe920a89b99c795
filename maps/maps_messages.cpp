// Message texts of the maps library (facility 0x72).
//
// The English texts are the message ids of the "base-maps_lib" text
// domain; a catalogue under NALO_ROOT/bin/nls/ may translate them. Numbers
// between the rows have no text. Registered once by MapsMessagesInit.
#include "maps/maps_messages.h"

#include <cstddef>

namespace {

constexpr const char* k_domain = "base-maps_lib";

struct maps_message {
    status_code status;
    const char* text;
};

// One row per message, in ascending order of status.
constexpr maps_message k_maps_messages[] = {
    {0x720001, "Problem opening overlay file"},
    {0x720002, "Problem reading overlay file"},
    {0x720003, "Duplicate catchment %d defined"},
    {0x720004, "Catchment file is empty"},
    {0x720005, "No label point for catchment %d defined"},
    {0x720006, "Requested catchment file missing"},
    {0x720007, "Overlay file contains too many filling points"},
    {0x720008, "File not found"},
    {0x720009, "Overlay file contains too many different icons"},
    {0x72000A, "Error reading icon file '%s'"},
    {0x72000B, "Storage space for overlay icons full"},
    {0x72000C, "Overlay file contains too many layers"},
    {0x72000E, "Beam block file error in block command"},
    {0x72000F, "Beam block file is empty"},
    {0x720010, "Beam block file error in site command"},
    {0x720011, "Beam block file error in sweep command"},
    {0x720014, "NALO total overlay storage is full"},
    {0x720015, "Overlay heap not on 8-byte boundary"},
    {0x720016, "Overlay file contains too many points"},
    {0x720017, "Overlay file contains too many text strings or icons"},
    {0x720018, "Overlay file contains too many Gif Files"},
    {0x72001E, "Surface height file is empty"},
    {0x72001F, "Surface height file missing AZ_RESOLUTION"},
    {0x720020, "Surface height file missing RANGE_RESOLUTION"},
    {0x720021, "Surface height file missing SITE"},
    {0x720022, "Surface height file has more bins than expected"},
    {0x720023, "Surface height file error in site command"},
    {0x720024, "Surface height file syntax error"},
};

constexpr std::size_t k_count = sizeof k_maps_messages / sizeof k_maps_messages[0];
static_assert(k_count == 28);

constexpr bool table_is_sound() {
    for (std::size_t i = 0; i < k_count; ++i) {
        const status_code s = k_maps_messages[i].status;
        if (s < 0x720001 || s > 0x720024 || !k_maps_messages[i].text) return false;
        if (i > 0 && k_maps_messages[i - 1].status >= s) return false;
    }
    return true;
}
static_assert(table_is_sound(), "texts sorted, unique and within 0x720001-0x720024");

}  // namespace

const char* MapsMessageText(status_code status) {
    if (status_facility(status) != 0x72) return nullptr;
    const status_code s = status & 0xFF07FF;
    if (s < 0x720001 || s > 0x720024) return nullptr;
    for (const maps_message& m : k_maps_messages)
        if (m.status == s) return catalogue_text(k_domain, m.text);
    return nullptr;
}

void MapsMessagesInit() {
    bind_library_domain(k_domain);
    // A second call is refused as a duplicate, silently.
    register_message_facility(0x720000, MapsMessageText);
}
