// The "TMO" packets. Not answered yet: every sub-command gets no reply.
#include "server/handlers.h"

void handle_tmo_packet(int, const char* const*, char*, unsigned char*) {}
