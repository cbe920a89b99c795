// Signal-processor library start. The processor link is not built yet:
// DspInit fails with ENOSYS.
#include "devices/dsp/dsp_lib.h"

#include <cerrno>

namespace {
const char* dsp_message_text(status_code) { return nullptr; }
}  // namespace

DspState* DspInit(status_code* status) {
    if (status) *status = errno_status(ENOSYS, 1, "DspInit()");
    return nullptr;
}

void DspLibMessagesInit() {
    bind_library_domain("base-dsp_lib");
    register_message_facility(0x650000, dsp_message_text);
}
