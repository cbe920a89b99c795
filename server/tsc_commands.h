// The "TSC" sub-commands the "TMO" handler shares.
#pragma once

#include <cstdint>

// The schedule record as the answer (from the reply_buffer).
void tsc_send_update(int slot, char* reply, unsigned char* reply_buffer);
