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

#include <cstddef>
#include <cstdint>

#include "config/dsp_setup.h"
#include "devices/dsp/dsp_state.h"
#include "services/status.h"

// Time allowed for the connect and for each reply packet.
constexpr std::uint32_t DSP_LINK_TIMEOUT_MS = 6000;
// Largest packet the link takes from the processor: its setup and
// calibration texts are some tens of kilobytes.
constexpr std::int32_t DSP_LINK_PACKET_LIMIT = 512 * 1024;
// Room for the temporary calibration file's path, its terminating NUL
// included.
constexpr std::size_t DSP_TEMP_PATH_SIZE = 200;

// Connects to the active setup's sdevice and iPortNumber and runs the
// opening dialogue; on success the socket stays open in the state and the
// active setup (but for ldsp_available, interface, sdevice and
// iPortNumber) and *cal are the processor's.
status_code DspOpenSocket(DspState* state, dsp_refl_cal* cal);

// Reads one reply within DSP_LINK_TIMEOUT_MS: "Ack" with the text after
// its bar copied (at most capacity bytes), "AkC" with the text after its
// bar inflated into the buffer (capacity the output limit). Returns the
// bytes placed in the buffer (0 without a bar), or -1 with the status:
// 0x6B001E for nothing, a time-out or a short reply, 0x650040 with the
// processor's refusal text or "uncompress() returned %d".
std::int32_t DspReadReply(int socket, void* buffer, std::int32_t capacity, status_code* status);

// The SIGURG handler: takes the processor's urgent byte and answers with
// the urgent byte "Y". Async-signal-safe; a failure is kept and reported
// by the next call of the link.
void DspUrgentPing(int signal);

// Installs a new calibration: sent to a networked processor ("WCAL|") and
// acknowledged, or saved as "zcalib.conf" for a local one. Only then does
// it become the active calibration; a failure leaves the active one as it
// was. A state not opened for control gives 0x650044.
status_code DspSetZcal(DspState* state, const dsp_refl_cal* cal);

// Saves the active calibration as "zcalib.conf" (version "9.0").
status_code DspWriteZcal();

// Sends command followed by the setup text of cal as one packet. The text
// goes through a temporary file in NALO_TEMP, made exclusively with the
// name "dsp_zcal." + tag + process id and a unique suffix, and removed on
// every path. NALO_TEMP unset gives 0x6B004B, a path beyond
// DSP_TEMP_PATH_SIZE ENAMETOOLONG.
status_code DspSendSetupText(DspState* state, const char* command, const dsp_refl_cal* cal, const char* tag,
                             int socket);

// Closes the state's link and makes the SIGURG handler forget it. Returns
// 1 or the errno status of the close with "dsp_close()".
status_code DspCloseLink(DspState* state);
