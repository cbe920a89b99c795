// Message texts of the system-services library (facility 0x6B).
//
// The English texts below are the message ids of the "base-user_lib" text
// domain: a catalogue under NALO_ROOT/bin/nls/ may translate them, and
// without one they are used as they stand. Read-only data; registered once
// by user_lib_init together with the operating-system facility 0x6A.
#include <libintl.h>

#include <cstddef>

#include "services/status.h"

namespace {

// The domain name has to match between its two uses, the binding in user_lib_init and each lookup
// in user_lib_text, so both take it from here.
constexpr const char* k_domain = "base-user_lib";

// Pairs a full status, facility bits included, with its English text. The text doubles as the
// catalogue key, so rewording a row also detaches it from any translation made for the old
// wording.
struct user_lib_message {
    status_code status;
    const char* text;
};

// One row per message, in ascending order of status.
constexpr user_lib_message k_user_lib_messages[] = {
    {0x6B0001, "Bad semaphore number: 0x%x"},
    {0x6B0002, "Bad event flag number: 0x%x"},
    {0x6B0003, ""},
    {0x6B0004, "UNLEVELIZE called with size %d other than 8, 16, or 32"},
    {0x6B0005, "Could not run with 'operator' UID"},
    {0x6B000A, "Could not run with 'users' GID"},
    {0x6B000B, "Could not run with 'root' UID"},
    {0x6B000C, "getpwnam(): Could not lookup UID for 'operator'"},
    {0x6B000D, "getgrnam(): Could not lookup GID for 'users'"},
    {0x6B000E, "mvl_setpriority(): Could not set process priority"},
    {0x6B000F, "mvl_closedir() called without previous call to mvl_opendir()"},
    {0x6B0014, "Bad Semaphore cluster 0x%x for NALO_KEYS/%s"},
    {0x6B0015, "Previous error returned by semget for NALO_KEYS/%s"},
    {0x6B0016, "Semaphore cluster NALO_KEYS/%s change attempted"},
    {0x6B0017, "Semaphore/Eventflag cluster 0x%x not defined"},
    {0x6B0018, "Could not open daemon STDIO file descriptors"},
    {0x6B0019, "Device allocated to another user"},
    {0x6B001E, "Device Timeout"},
    {0x6B001F, "Error, details already signalled"},
    {0x6B0020, "Exit handler called, PID=%d"},
    {0x6B0021, "Problem with file '%s'"},
    {0x6B0022, "A required hydrometeor class type was not found"},
    {0x6B0023, "DB_HCLASS is corrupt"},
    {0x6B0028, "Hydrometeor class display merger is invalid"},
    {0x6B0029, "Host name cannot be resolved"},
    {0x6B002A, "Remote host is unreachable"},
    {0x6B002B, "Remote host is not listening"},
    {0x6B002C, "Remote host is reachable"},
    {0x6B002D, "imapclose/sync: Address was not previously allocated"},
    {0x6B0032, "imapclose/sync: Channel does not match initial allocation"},
    {0x6B0033, "No room to allocate another mapped file"},
    {0x6B0034, "imapclose/sync: Size does not match initial allocation"},
    {0x6B0035, "Internal Error"},
    {0x6B0036, "Duplicate inventory entry attempted"},
    {0x6B0037, "Inventory full"},
    {0x6B003C, "Bad locking order, locked 0x%x while 0x%x was locked"},
    {0x6B003D, "Attempt to exceed maximum %d network links"},
    {0x6B003E, "Unknown command '%s'"},
    {0x6B003F, "File name missing"},
    {0x6B0040, "Packet missing zero '%s'"},
    {0x6B0041, "Packet overflow '%s'"},
    {0x6B0046, "Port in use for over %u minutes"},
    {0x6B0047, "Invalid network port number %u"},
    {0x6B0048, "Network Server has been stopped on node %s"},
    {0x6B0049, "Network Server has resumed on node %s"},
    {0x6B004A, "Environment variable '%s' not defined"},
    {0x6B004B, "Environment variable not defined"},
    {0x6B004C, "Problem in ftok() on file: '%s'"},
    {0x6B0050, "Device is not a FIFO"},
    {0x6B0051, "Device is not a TTY"},
    {0x6B0052, "Function %s called without locking %s"},
    {0x6B0053, "mvl_opendir() called while previous call still open"},
    {0x6B0054, "Process failed to start properly"},
    {0x6B0055, "Attempt to lock a semaphore (0x%x) that is already locked"},
    {0x6B005A, "Attempt to unlock a semaphore (0x%x) that was not locked"},
    {0x6B005B, "Schedule routine %s called while alarm set"},
    {0x6B005C, "Shared memory unexpectedly already existed"},
    {0x6B005D, "Shared memory unexpectedly did not exist"},
    {0x6B005E, "Could not mvl_free() private memory"},
    {0x6B005F, "Could not mvl_malloc() private memory"},
    {0x6B0064, "Test number: %u"},
    {0x6B0065, "Test string: '%s'"},
    {0x6B0066, "%s"},
    {0x6B0067, "Invalid RAY detected during uncompression (overread)"},
    {0x6B0068, "Invalid RAY detected during uncompression (overwrite)"},
    {0x6B0069, "UNIX Signal: %s"},
    {0x6B006E, "Special file requires OS mapping"},
    {0x6B006F, "Special file must be mapped with imap_open_short()"},
    {0x6B0070, "Multiple wait in progress on event flag 0x%x"},
    {0x6B0071, "File has zero length"},
    {0x6B0072, "Ethernet Device Timeout"},
    {0x6B0073, "FIFO Device Timeout"},
    {0x6B0074, "dspwML: B16:%d iW:%d nBins:%d nRays:%d"},
    {0x6B0075, "dsp_write: iBytesRemain:%d iBytesPut:%d"},
};

// Taken from the array itself, so the search bound in user_lib_text follows the table when rows
// are added or removed.
constexpr std::size_t k_message_count = sizeof k_user_lib_messages / sizeof k_user_lib_messages[0];
// A row dropped or added by accident stops the build; a deliberate change must update this count
// too.
static_assert(k_message_count == 74, "the facility has 74 texts");

// Evaluated only at compile time. It checks what the binary search in user_lib_text relies on:
// each status lies in the range tested there, each text is non-null, and statuses rise strictly.
constexpr bool table_is_sound() {
    for (std::size_t i = 0; i < k_message_count; ++i) {
        const status_code s = k_user_lib_messages[i].status;
        if (s < 0x6B0001 || s > 0x6B0075 || k_user_lib_messages[i].text == nullptr) return false;
        // Using >= rejects equal neighbours as well as descending ones, so a duplicate status
        // fails here too. Row 0 has no predecessor and is skipped.
        if (i > 0 && k_user_lib_messages[i - 1].status >= s) return false;
    }
    return true;
}
static_assert(table_is_sound(), "texts sorted, unique and within 0x6B0001-0x6B0075");

}  // namespace

// Returns the text with its printf conversions still unfilled, or null for a status that has no
// row. The numbering has gaps, so being in range is not enough.
const char* user_lib_text(status_code status) {
    // Keeps bits 16-23 (the facility) and bits 0-10 (the message number) and drops the rest, so
    // 0x6B9001 finds the row of 0x6B0001.
    const status_code s = status & 0xFF07FF;
    // Since the facility bits survive the mask, this also turns away other facilities: 0x6A0001
    // lies below the range.
    if (s < 0x6B0001 || s > 0x6B0075) return nullptr;
    // Binary search over 74 sorted rows.
    std::size_t lo = 0, hi = k_message_count;
    // Finds the first row whose status is not below s. Rows before lo are below s, and rows from
    // hi on are not. For 0x6B0006, which has no row, it stops at index 5, the row of 0x6B000A.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // mid is already ruled out here, so lo moves past it; with lo = mid a range of one row
        // would never shrink.
        if (k_user_lib_messages[mid].status < s)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The count is tested first, so the row is read only when lo is a valid index. The inequality
    // catches the gaps, such as 0x6B0006 landing on 0x6B000A.
    if (lo == k_message_count || k_user_lib_messages[lo].status != s) return nullptr;
    const char* text = k_user_lib_messages[lo].text;
    // The empty text would fetch the catalogue header, and "%s" has nothing
    // to translate.
    if (s == 0x6B0003 || s == 0x6B0066) return text;
    return catalogue_text(k_domain, text);
}

// Makes both facilities' texts available to the status services; until it has run, nothing here
// connects user_lib_text to its facility.
void user_lib_init() {
    // Bound before the registration, so the domain is in place by the time user_lib_text can be
    // called through the facility.
    bind_library_domain(k_domain);
    // A second call is refused as duplicates, silently.
    register_message_facility(0x6B0000, user_lib_text);
    // The operating-system facility brings its own text function; its statuses never reach the
    // table above.
    register_message_facility(0x6A0000, errno_text);
}
