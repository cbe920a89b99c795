// The "PSC" packets. Not answered yet: every sub-command gets no reply.
#include "server/handlers.h"

NALO_HANDLER(handle_psc_packet) {}
