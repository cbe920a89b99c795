// The link to a networked signal processor (interface 4): one TCP
// connection for the life of the process, carrying socket packets.
//
// DspOpenSocket connects and holds the opening dialogue: the processor's
// greeting, the client's INFO, then the processor's own setup ("SETU|")
// and calibration ("RCAL|"), which replace the local ones. The processor
// keeps the link alive with TCP urgent bytes, answered from the SIGURG
// handler with the urgent byte "Y". A new calibration goes to the
// processor ("WCAL|") or, for a local processor, to "zcalib.conf".
//
// Nothing the processor sends is trusted: every packet is capped and read
// within one deadline, texts are read through the setup reader into
// scratch records, and counts are clamped by the setup tables.
//
// One thread; the SIGURG handler touches only the remembered socket.
#pragma once

#include <cstdint>

#include "config/dsp_setup.h"
#include "devices/dsp/dsp_state.h"
#include "services/status.h"

// Time allowed for the connect and for each reply packet.
constexpr std::uint32_t DSP_LINK_TIMEOUT_MS = 6000;

// Connects to the active setup's sdevice and iPortNumber and runs the
// opening dialogue; on success the socket stays open in the state and the
// active setup (but for ldsp_available, interface, sdevice and
// iPortNumber) and *cal are the processor's.
status_code DspOpenSocket(DspState* state, dsp_refl_cal* cal);

// Closes the state's link and makes the SIGURG handler forget it. Returns
// 1 or the errno status of the close with "dsp_close()".
status_code DspCloseLink(DspState* state);
