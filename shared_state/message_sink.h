// The server's report sink and the exit bookkeeping of a process attached
// to the shared state.
#pragma once

#include "services/status.h"

// The message_hook the server installs; returns 1.
int server_message_hook(status_code status, report_flags flags, const message_value* values);
// Report, release the locks still held, clear this process's id after a
// fatal signal, raise change bit 128.
void nalo_exit_handler();
// Binds "nalo-share_lib" and registers facility 0xD7.
void share_lib_init();
const char* share_message_text(status_code status);
