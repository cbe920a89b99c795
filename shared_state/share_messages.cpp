// The message texts of facility 0xD7, the shared-state library.
//
// One row per message number; numbers without a row have no text and get
// the report path's "missing" text. Texts are translated in the domain
// "nalo-share_lib", except the two that are pure placeholders.
#include <cstdint>
#include <iterator>

#include "services/status.h"
#include "shared_state/message_sink.h"

namespace {

// The number is the low part of a status code, without the facility. Text with translated false is
// handed out as it stands, without a catalogue lookup.
struct share_text {
    std::uint16_t number;
    const char* text;
    bool translated;
};

// Rows stay in ascending order. The texts are format strings: the %d and %s in a row must match,
// in number and type, the arguments given where the status is raised. Row 0x40, for example, takes
// the one integer that input_flag_id passes. A changed text is also a changed catalogue key.
constexpr share_text k_texts[] = {
    {0x01, "Global address mismatch; Did you link with NALO options?", true},
    {0x02, "Product inventory index is invalid", true},
    {0x03, "Product type is invalid", true},
    {0x04, "Invalid time passed to file name routine", true},
    {0x05, "Could not open dBZ/T sweep #%d of clutter map for task '%s'", true},
    {0x06, "Clutter map angle resolution does not match task '%s'", true},
    {0x07, "Clutter map file data for task '%s' does not match dBZ/T", true},
    {0x08, "Clutter map request ignored in task '%s': dBZ/T not recorded", true},
    {0x09, "No INGEST clutter map found for task '%s'", true},
    {0x0A, "Clutter map bin spacing does not match task '%s'", true},
    {0x0B, "Must have PPI or CON scan for clutter map with task '%s'", true},
    {0x0C, "Could not open clutter map summary file for task '%s'", true},
    {0x0F, "Error when deleting file '%s'", true},
    {0x10, "Shared Global Section already there", true},
    {0x11, "Correction internal error", true},
    {0x12, "Keep space is full.  Please remove other products tagged as keep.", true},
    {0x14, "I/O error with menu file", true},
    {0x15, "Error opening menu file", true},
    {0x16, "Shared Global Section not found", true},
    {0x17, "Fall speed correction not applied because melting layer unknown", true},
    {0x18, "Correction cancelled: %s", true},
    {0x19, "Entry is header, not file", true},
    {0x1A, "Entry is file, not header", true},
    {0x1B, "No valid MLHGT product available for dsp. Schedule a MLHGT product.", true},
    {0x1C, "POM header saves exceed the maximum of %d headers", true},
    {0x1D, "", false},
    {0x1E, "Maximum  Product Configurations exceeded", true},
    {0x1F, "Duplicate Product entry attempted", true},
    {0x20, "Maximum Products on Disk exceeded", true},
    {0x21, "Attempt to insert Product with invalid name", true},
    {0x22, "Attempt to overwrite product file '%s' that was in use", true},
    {0x23, "Attempt to overwrite kept product file '%s'", true},
    {0x24, "Attempt to insert Product with invalid size", true},
    {0x25, "Attempt to load an invalid site into the PSC", true},
    {0x26, "Requested product is already in the PSC", true},
    {0x27, "Product schedule list is full", true},
    {0x28, "Product process failed to stop for PSC load", true},
    {0x2A, "%s", false},
    {0x2B, "SIGNALS.DAT Error: %s", true},
    {0x2C, "SIGNALS.DAT missing, no ruleset loaded ", true},
    {0x2D, "Loaded %d signal handler rules from SIGNALS.DAT", true},
    {0x2E, "Attempt to set and clear same bit in PRODUCT_FILE_SETCLR_FLAG", true},
    {0x2F, "Problem encountered in PRODUCT_FILE_SETCLR_FLAG", true},
    {0x32, "Problem encountered in INGEST_DIR_SETCLR_FLAG", true},
    {0x33, "Attempt to set and clear same bit in INGEST_SETCLR_FLAG", true},
    {0x34, "Status product from %s shows critical fault", true},
    {0x35, "Status product from %s shows OK", true},
    {0x36, "Task #%d deleted from Task schedule", true},
    {0x3C, "Test values:%d,%d", true},
    {0x3D, "Task '%s' is configured for %s, but has fixed polarization", true},
    {0x3E, "Ingest process failed to stop for TSC load", true},
    {0x3F, "Output device number out of range", true},
    {0x40, "Input number %d out of range", true},
    {0x46, "Network child number out of range", true},
    {0x47, "Fallspeed correction requires Z for task '%s', correction cancelled", true},
    {0x48, "Could not locate 'STORM' FCAST for task '%s', correction cancelled", true},
    {0x49, "Could not locate 'UNFOLD' VVP for task '%s', unfolding cancelled", true},
    {0x4A, "Beam blockage table missing", true},
    {0x4B, "Site missing from beam blockage table", true},
    {0x4C, "Z/R fallback to Setup", true},
    {0x4D, "No valid MLHGT product available for dsp. Muted OFF from now on", true},
};

constexpr std::uint16_t k_first = 0x01;
// Raise this along with a new highest row. Otherwise the order check fails to compile, and the
// lookup would refuse the number before it reached the table.
constexpr std::uint16_t k_last = 0x4D;

// Starting from 0 and asking for strictly greater numbers also rules out duplicates, of which the
// lookup would only ever find the first.
constexpr bool ascending_in_range() {
    std::uint16_t previous = 0;
    for (const auto& t : k_texts) {
        if (t.number <= previous || t.number < k_first || t.number > k_last) return false;
        previous = t.number;
    }
    return true;
}
// Checked at compile time, so a misplaced row stops the build instead of surfacing as a wrong or
// absent message.
static_assert(ascending_in_range());
// 0x4D numbers, of which 0x0D, 0x0E, 0x13, 0x29, 0x30, 0x31, 0x37-0x3B and
// 0x41-0x45 have no text.
static_assert(std::size(k_texts) == k_last - 16);

// Used both to bind the domain and to look texts up; the two must agree.
constexpr const char* k_domain = "nalo-share_lib";

}  // namespace

// Returns the unformatted text, its placeholders still in it, or null when there is none.
const char* share_message_text(status_code status) {
    // Bits 11 to 15 are dropped, so they don't affect which text is found: 0xD70840 becomes
    // 0xD70040 and finds row 0x40. The bits above stay in, so the range check also turns away
    // other facilities.
    const status_code code = status & ~static_cast<status_code>(0xF800);
    if (code < 0xD70000u + k_first || code > 0xD70000u + k_last) return nullptr;
    // After the range check the number lies within 0x01..0x4D, but it may still fall in a gap:
    // 0xD70013 passes the check, matches no row and ends at the null below.
    const auto number = static_cast<std::uint16_t>(code & 0x7FF);
    // Each call asks the catalogue anew; no translation is kept here.
    for (const auto& t : k_texts)
        if (t.number == number) return t.translated ? catalogue_text(k_domain, t.text) : t.text;
    return nullptr;
}

// The domain is bound first, so that a lookup made as soon as the facility is registered can
// already use its catalogue. Until this has run, share_message_text is not registered for
// 0xD70000.
void share_lib_init() {
    bind_library_domain(k_domain);
    register_message_facility(0xD70000, share_message_text);
}
