// Message texts of the configuration library (facility 0x67).
//
// The English texts below are the message ids of the "base-config_lib" text
// domain: a catalogue under NALO_ROOT/bin/nls/ may translate them, and
// without one they are used as they stand. Read-only data; registered once
// by config_lib_init (config_lib.cpp).
#include <cstddef>

#include "config/config_lib.h"
#include "services/status.h"

namespace {

struct config_message {
    status_code status;
    const char* text;
};

// One row per message, in ascending order of status. The last four belong
// to other programs of the suite; this library never raises them.
constexpr config_message k_config_messages[] = {
    {0x670001, "lim_kernel(): Unknown structure element"},
    {0x670002, "lim_kernel(): Bad operation code"},
    {0x670003, "lim_kernel(): Unknown structure name"},
    {0x670004, "lim_kernel(): Can not modify element"},
    {0x670005, "lim_kernel(): Bad input text"},
    {0x670006, "lim_kernel(): NULL input file"},
    {0x670007, "lim_kernel(): Element out-of-range"},
    {0x670008, "Stub function called unexpectedly"},
    {0x670009, "Setup_change passed bad file of '%s'"},
    {0x67000A, "Setup_change passed bad name of '%s'"},
    {0x67000B, "Setup_change passed bad value of '%s'"},
};

constexpr std::size_t k_message_count = sizeof k_config_messages / sizeof k_config_messages[0];
static_assert(k_message_count == 11, "the facility has 11 texts");

// The numbers run 1 to 11 without a gap, so a number indexes its row.
constexpr bool table_is_dense() {
    for (std::size_t i = 0; i < k_message_count; ++i)
        if (k_config_messages[i].status != 0x670001 + i || !k_config_messages[i].text) return false;
    return true;
}
static_assert(table_is_dense(), "texts 0x670001-0x67000B in order");

}  // namespace

const char* config_message_text(status_code status) {
    const status_code s = status & 0xFF07FF;  // without the argument slot
    if (s < 0x670001 || s > 0x670000 + k_message_count) return nullptr;
    return catalogue_text(CONFIG_LIB_DOMAIN, k_config_messages[s - 0x670001].text);
}
