// Message start-up of the product and structure library.
#include "structures/misc_lib.h"

#include "services/status.h"

namespace {
const char* misc_message_text(status_code) { return nullptr; }
}  // namespace

void misc_lib_init() {
    bind_library_domain("base-misc_lib");
    register_message_facility(0xCC0000, misc_message_text);
}
