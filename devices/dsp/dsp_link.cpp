// Seam: the link to a networked signal processor is not built yet, so
// opening one fails with ENOSYS.
#include "devices/dsp/dsp_link.h"

#include <unistd.h>

#include <cerrno>

status_code DspOpenSocket(DspState*, dsp_refl_cal*) { return errno_status(ENOSYS, 1, "DspOpenSocket()"); }

status_code DspCloseLink(DspState* state) {
    if (::close(state->socket) != 0) return errno_status(errno, 1, "dsp_close()");
    return STATUS_OK;
}
