// The "OVR" packets. Not answered yet: every sub-command gets no reply.
#include "server/handlers.h"

NALO_HANDLER(handle_ovr_packet) {}
