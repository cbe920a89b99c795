// Messages of the product and structure library (facility 0xCC).
#include "structures/misc_lib.h"

#include "services/status.h"

namespace {
// Supplies the message texts of one status facility. misc_lib_init binds the text domain and
// registers misc_message_text as the lookup for 0xCC0000; the lookup then searches a constant
// table and passes the match through catalogue_text under the same domain.
constexpr const char* k_domain = "base-misc_lib";

struct misc_text {
    status_code code;
    const char* text;
};
// Texts with % fields are formats, so the arguments packed into a status must agree with them in
// number, order and type. Code 0xCC000A has no entry and yields null.
constexpr misc_text k_texts[] = {
    {0xCC0001, "Requested an invalid number of colors"},
    {0xCC0002, "Invalid color set number"},
    {0xCC0003, "Invalid custom data seam"},
    {0xCC0004, "LEVELIZE called with size (%u) other than 8, 16, or 32"},
    {0xCC0005, "Case Switch on Data type %u, no match (%s)"},
    {0xCC0006, "Duplicate Ingest Summary entry attempted"},
    {0xCC0007, "Ingest Directory full"},
    {0xCC0008, "Problem found in an ingest data file"},
    {0xCC0009, "Internal error: could not decompose vector using given basis"},
    {0xCC000B, "Syntax Error in NORDRAD Area definition file, line %u"},
    {0xCC000C, "NORDRAD routine %s returned %s"},
    {0xCC000D, "iconvert_ingest_param(): Bad pointers found during conversion"},
    {0xCC000E, "iconvert_ingest_param(): Could not convert INGEST data format"},
    {0xCC000F, "Warning: Product contains invalid size (%dx%d)"},
    {0xCC0010, "Warning: Product contains invalid Z size %d"},
    {0xCC0011, "Error Writing RAW product file"},
    {0xCC0012, "Could not create RAW product file"},
    {0xCC0013, "Attempt to insert too big a ray into raw file"},
    {0xCC0014, "File size invalid in vcv routines"},
    {0xCC0015, "Bad product type detected in vcv routines"},
    {0xCC0016, "Bad task scan code detected in vcv routines"},
    {0xCC0017, "Unrecognizable structure header passed to vcv_version()"},
    {0xCC0018, "Inconsistent product file passed to vcv_product()"},
    {0xCC0019, "Bad operation code passed to vcv routines"},
    {0xCC001A, "Unknown structure name passed to vcv routines"},
    {0xCC001B, "Internal error in vcv conversion routines"},
    {0xCC001C, "Region does not overlap available data - No Product Made"},
    {0xCC001D, "Task '%s' data %s has threshold set to 'All Fail'"},
};
// Adding or dropping an entry stops the build until this count is changed too.
static_assert(sizeof k_texts / sizeof k_texts[0] == 28);
}  // namespace

const char* misc_message_text(status_code status) {
    // Keeps the facility byte and the low 11 bits, so other bits set in a status do not hide its
    // text: 0xCC0804 becomes 0xCC0004 and finds the LEVELIZE entry.
    status_code code = status & 0xFF07FF;
    for (const auto& t : k_texts)
        if (t.code == code) return catalogue_text(k_domain, t.text);
    return nullptr;
}

// The domain is bound before the lookup is registered, since lookups depend on it from then on.
void misc_lib_init() {
    bind_library_domain(k_domain);
    register_message_facility(0xCC0000, misc_message_text);
}
