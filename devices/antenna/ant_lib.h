// Antenna library start: a process declares its role once.
#pragma once

#include "services/status.h"

enum ant_client_type : int {
    ANT_CLI = 0, ANT_XMT0, ANT_RCV0, ANT_XMT1, ANT_RCV1, ANT_SIMX, ANT_SIMR,
    ANT_QMT, ANT_KVX, ANT_STOP, ANT_EXP, ANT_CHAT, ANT_LOG, ANT_STRT,
};

status_code AntLibInit(ant_client_type type);
// Binds "base-antenna_lib" and registers facility 0x64.
void AntLibMessagesInit();
