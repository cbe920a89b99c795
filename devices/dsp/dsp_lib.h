// Signal-processor library: what a process knows about the radar signal
// processor.
//
// The library owns three process-wide objects for the life of the process:
// the active dsp_manual_setup, the active dsp_refl_cal and the one
// DspState. DspInit fills them once ("setup_dsp.conf", then "zcalib.conf"
// or, for a networked processor, the processor's own copies over the link
// of dsp_link.h); dsp_close empties the state again, so a later DspInit
// starts over from the setup file. The server keeps the state for its
// "SITE", "TCF", "TED" and "TSC" handlers.
//
// One thread; the static objects are not locked.
#pragma once

#include <cstdint>

#include "config/dsp_setup.h"
#include "devices/dsp/dsp_mask.h"
#include "devices/dsp/dsp_state.h"
#include "services/status.h"

constexpr status_code DSP_NOT_INITIALISED = 0x65000F;  // "DSP driver not initialized"
constexpr status_code DSP_NOT_CONFIGURED = 0x650010;   // "This system is configured for no DSP"
constexpr status_code DSP_BAD_INTERFACE = 0x650036;    // "Unknown DSP interface set in setup"
constexpr status_code DSP_BAD_TYPE = 0x650037;         // "Unknown DSP type set in setup"
constexpr status_code DSP_BAD_VERSION = 0x650038;      // "Remote version not compatible"
constexpr status_code DSP_REMOTE_TEXT = 0x650040;      // only its argument text
constexpr status_code DSP_INFO_ONLY = 0x650044;        // "Open for Info only"

constexpr const char* DSP_LIB_DOMAIN = "base-dsp_lib";

// Reads the setup, opens the processor and builds the state. Returns the
// state and status 1, or null with the failure status (nothing reported).
// After a success every call returns the same state at once.
DspState* DspInit(status_code* status);

// 1 at once for a state never initialised. Otherwise closes the link (flag
// bit 1 set or interface 4), clears bit 1 and zeroes the whole block; a
// failed close is returned (with "dsp_close()"), not reported.
status_code dsp_close(DspState* state);

// The active setup and calibration (the argument is ignored).
dsp_manual_setup* DspGetSetup(const void* ignored = nullptr);
dsp_refl_cal* DspGetZcal();
// idspprf of the active setup.
float DspGetPrf();
// Flag bit 1 of the state (0 or 1).
std::uint32_t DspOpenedForControl(const DspState* state);

// Binds "base-dsp_lib" under NALO_ROOT and registers facility 0x65.
void DspLibMessagesInit();
// The text of a 0x65 status (the argument slot masked out), null for a
// number without one.
const char* dsp_message_text(status_code status);
