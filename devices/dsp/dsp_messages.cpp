// Message texts of the signal-processor library (facility 0x65).
//
// The English texts are the message ids of the "base-dsp_lib" text domain;
// a catalogue under NALO_ROOT/bin/nls/ may translate them. Read-only data,
// registered once by DspLibMessagesInit.
#include <cstddef>

#include "devices/dsp/dsp_lib.h"

namespace {

// A row pairs a status with the text returned for it. The lookup clears bits 11..15 of the status
// it is given before comparing, so a row whose status had one of those bits set could never be
// found.
struct dsp_message {
    status_code status;
    const char* text;
};

// One row per message, in ascending order of status.
constexpr dsp_message k_dsp_messages[] = {
    {0x650002, "Error loading ROM file"},
    {0x650003, "The byte ordering of the DSP is swapped"},
    {0x650004, "Could not determine the byte ordering of the DSP"},
    {0x650005, "Data requested is not available from this DSP"},
    {0x65000A, "Could not run custom trigger sequence on this DSP"},
    {0x65000B, "CASE DSP_switch on DSP interface had no match"},
    {0x65000C, "Range-Mask-Resolution inconsistent with AQ-Clock"},
    {0x65000D, "DSP device file does not exist"},
    {0x65000E, "Feature not available on this processor"},
    {0x65000F, "DSP driver not initialized"},
    {0x650010, "This system is configured for no DSP"},
    {0x650014, "DSP does not support the requested major mode"},
    {0x650015, "New code installed in DSP"},
    {0x650016, "Could not install new DSP code"},
    {0x650017, "Interference in noise calculations"},
    {0x650018, "No trigger during noise measurement"},
    {0x650019, "Range bins pass second bang during noise measurement"},
    {0x65001A, "Error in linear noise calculations"},
    {0x65001D, "Radiate control not responding"},
    {0x65001E, "Polarization switch indicates invalid"},
    {0x65001F, "Polarization control not responding"},
    {0x650020, "Impossible mix of parameters was requested"},
    {0x650021, "SCSI Check Condition Status"},
    {0x650022, "SCSI Condition Met Status"},
    {0x650023, "SCSI Busy Status"},
    {0x650028, "SCSI Intermediate Status"},
    {0x650029, "SCSI Intermediate Condition Met Status"},
    {0x65002A, "SCSI Reservation Conflict Status"},
    {0x65002B, "SCSI Command Terminated Status"},
    {0x65002C, "SCSI Queue Full Status"},
    {0x65002D, "SCSI QIO Received Undefined Status"},
    {0x650032, "Syntax error in Threshold-Control-Flag string"},
    {0x650033, "DSP type does not match setup"},
    {0x650034, "Attempt to read into unaligned memory"},
    {0x650035, "Attempt to write from unaligned memory"},
    {0x650036, "Unknown DSP interface set in setup"},
    {0x650037, "Unknown DSP type set in setup"},
    {0x650038, "Remote version not compatible"},
    {0x65003C, "Pulse width control not responding"},
    {0x65003D, "Inconsistent range masks"},
    {0x65003E, "Inconsistent maximum PRFs"},
    {0x65003F, "Inconsistent pulse width control bits"},
    {0x650040, ""},  // the report shows only its argument text
    {0x650041, "Export channel is busy"},
    {0x650042, "Attempt to use a custom opcode in the wrong Major Mode"},
    {0x650043, "Socket read packet size mismatch"},
    {0x650044, "Open for Info only"},
    {0x650045, "Attempt to write too many Angle Sync Table words"},
};

// Derived from the array, so the search bound follows the table. The literal below must be changed
// together with the rows, or the build stops.
constexpr std::size_t k_message_count = sizeof k_dsp_messages / sizeof k_dsp_messages[0];
static_assert(k_message_count == 48, "the facility has 48 texts");

// Compares each row with the one before it. The test rejects equal neighbours too, so a duplicate
// status fails the build just as a misplaced row does; the binary search below relies on this
// order.
constexpr bool table_is_sorted() {
    for (std::size_t i = 1; i < k_message_count; ++i)
        if (k_dsp_messages[i - 1].status >= k_dsp_messages[i].status) return false;
    return true;
}
static_assert(table_is_sorted(), "texts in ascending order of status");

}  // namespace

// Binary search for the first row whose status is not below the wanted one, then a test for
// equality. A status without a row gives a null pointer, which is distinct from the empty text of
// 0x650040.
const char* dsp_message_text(status_code status) {
    // Bits 11..15 are dropped, so 0x65080D becomes 0x65000D and finds the device file text.
    const status_code s = status & 0xFF07FF;  // without the argument slot
    // The candidates are the half-open range lo..hi-1. Since mid stays below hi, the loop reads
    // existing rows only.
    std::size_t lo = 0, hi = k_message_count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (k_dsp_messages[mid].status < s)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The end test must come first: 0x650046 lies above the last row and leaves lo at 48, one past
    // the table. 0x650006 stops at the row of 0x65000A and fails the comparison instead.
    if (lo == k_message_count || k_dsp_messages[lo].status != s) return nullptr;
    // catalogue_text leaves the empty text alone (it would fetch the
    // catalogue's header).
    return catalogue_text(DSP_LIB_DOMAIN, k_dsp_messages[lo].text);
}

// The text domain is bound before the lookup function is registered, so a text fetched through the
// registration finds its domain already bound.
void DspLibMessagesInit() {
    bind_library_domain(DSP_LIB_DOMAIN);
    // A second call is refused as a duplicate, silently.
    register_message_facility(0x650000, dsp_message_text);
}
