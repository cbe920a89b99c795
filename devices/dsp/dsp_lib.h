// Signal-processor library: the process's one DspState.
#pragma once

#include "services/status.h"

#include "devices/dsp/dsp_state.h"

// Returns the state and status 1, or null with the failure status.
DspState* DspInit(status_code* status);
// Binds "base-dsp_lib" and registers facility 0x65.
void DspLibMessagesInit();
