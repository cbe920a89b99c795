// The signal-processor library's process-wide state and its start.
//
// DspInit reads "setup_dsp.conf" (the engine's setup_read with setup_lim,
// defaults first), then the calibration: from "zcalib.conf" for a local
// processor (interfaces 2 and 3), from the processor itself for a
// networked one (interface 4, dsp_link.cpp, which also replaces the setup).
// Only then are the processor type and the setup's values copied into the
// state, and the state is marked initialised last, so a failure at any
// step leaves it all zero and a later call starts again from the file.
//
// Neither interface nor itype is bounded when the setup is read: the lists
// here decide what is accepted (interfaces 2..4, types 5..9), and anything
// else is refused with its own status rather than turned into a valid
// value.
#include "devices/dsp/dsp_lib.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/setup_fields.h"
#include "config/setup_files.h"
#include "devices/dsp/dsp_link.h"

namespace {

dsp_manual_setup g_setup;
dsp_refl_cal g_cal;
DspState g_state;

// Adds a 1-byte type and, when the processor delivers 2-byte data, its
// 2-byte twin.
struct mask_builder {
    dsp_data_mask* mask;
    bool two_byte;
    void add(std::uint32_t one, std::uint32_t two) const {
        dsp_mask_set(mask, one);
        if (two_byte) dsp_mask_set(mask, two);
    }
};

std::uint32_t option_bits(const dsp_manual_setup& s, std::uint32_t type) {
    std::uint32_t bits = 0;
    if (type >= 7 && s.lDualReceiver) bits |= DSP_OPTION_DUAL_RECEIVER;
    if (s.iXmtTubeType == 1)
        bits |= DSP_OPTION_TUBE_TYPE_1;
    else if (s.lXmtPhaseControl)
        bits |= DSP_OPTION_PHASE_CONTROL;
    if (type >= 8)
        for (int i = 0; i < 4; ++i)
            if (s.sUserPModeNames[i][0] != '\0') bits |= DSP_OPTION_USER_MODE_1 << i;
    return bits;
}

// Reading: under type 7 the polarisation flag gates Kdp and every
// availability flag listed after it; SQI stands alone.
void available_data(const dsp_manual_setup& s, std::uint32_t type, dsp_data_mask* mask) {
    std::memset(mask, 0, sizeof *mask);
    const mask_builder m{mask, s.iDataWidths == 2};
    m.add(1, 8);    // dBT
    m.add(2, 9);    // dBZ
    m.add(3, 10);   // V
    m.add(4, 11);   // W
    if (s.lPolarAvailable) m.add(5, 12);  // ZDR
    if (type >= 7) {
        if (s.lSqiAvailable) m.add(18, 23);
        if (s.lPolarAvailable) {
            m.add(14, 15);  // Kdp
            if (s.lPhidpAvailable) m.add(16, 24);
            if (s.lRhohvAvailable) m.add(19, 20);
            if (s.lHClassAvailable) m.add(55, 56);
            if (s.lLdrAvailable) {
                m.add(25, 26);  // LDRH
                m.add(27, 28);  // LDRV
            }
            if (s.lPhiAvailable) {
                m.add(52, 53);  // PhiV
                m.add(50, 51);  // PhiH
            }
            if (s.lRhoAvailable) {
                m.add(46, 47);  // RhoH
                m.add(48, 49);  // RhoV
            }
        }
    }
    if (type >= 8) {
        m.add(29, 30);  // Flags
        if (s.lSnrAvailable) m.add(65, 66);
        if (s.lPolarAvailable) {
            m.add(61, 62);  // dBTv
            m.add(63, 64);  // dBZv
        }
    }
    if (type == 9) {
        m.add(77, 78);  // LOG
        m.add(79, 80);  // CSR
        if (s.lPolarAvailable) {
            m.add(71, 72);  // dBTe
            m.add(73, 74);  // dBZe
            m.add(75, 76);  // PMI
            m.add(81, 82);  // XCOR
            m.add(83, 84);  // Ah
            m.add(85, 86);  // Av
        }
        m.add(87, 88);  // Azdr
    }
}

DspState* fail(status_code* status, status_code s) {
    std::memset(&g_state, 0, sizeof g_state);
    *status = s;
    return nullptr;
}

}  // namespace

DspState* DspInit(status_code* status) {
    status_code ignored;
    if (!status) status = &ignored;
    if (g_state.flags & DSP_STATE_INITIALISED) {
        *status = STATUS_OK;
        return &g_state;
    }
    std::memset(&g_state, 0, sizeof g_state);

    std::memset(&g_setup, 0, sizeof g_setup);
    status_code s = setup_read(DSP_SETUP_FILE, "dsp_manual_setup", &g_setup, setup_lim);
    if (s != STATUS_OK) return fail(status, s);
    if (!g_setup.ldsp_available) return fail(status, DSP_NOT_CONFIGURED);

    g_state.interface = g_setup.interface;
    switch (g_state.interface) {
    case 2:
    case 3:
        s = zcalib_read(&g_cal, nullptr);
        break;
    case 4:
        s = DspOpenSocket(&g_state, &g_cal);
        break;
    default:
        s = DSP_BAD_INTERFACE;
        break;
    }
    if (s != STATUS_OK) return fail(status, s);

    // For interface 4 the type is the processor's own, received over the
    // link.
    g_state.type = g_setup.itype;
    if (g_state.type < 5 || g_state.type > 9) {
        // The link is open by now; a refused processor must not keep it.
        if (g_state.interface == 4) DspCloseLink(&g_state);
        return fail(status, DSP_BAD_TYPE);
    }

    // The signed setup values go in as their two's-complement words.
    g_state.pw_radiate_off_wait = static_cast<std::uint32_t>(g_setup.iPwRadiateOffWait);
    g_state.pw_wait = static_cast<std::uint32_t>(g_setup.ipw_wait);
    g_state.pulse_width_count = static_cast<std::uint32_t>(static_cast<std::int32_t>(g_setup.iwidcnt));
    for (int i = 0; i < 4; ++i) {
        g_state.pulse_widths[i] = static_cast<std::uint32_t>(static_cast<std::int32_t>(g_setup.ipwidths[i]));
        g_state.range_mask_spacing[i] = static_cast<std::uint32_t>(g_setup.iRangeMaskSpacing[i]);
    }
    g_state.aq_clock = static_cast<std::uint32_t>(g_setup.iaqclock);
    g_state.options = option_bits(g_setup, g_state.type);
    available_data(g_setup, g_state.type, &g_state.data_mask);

    g_state.flags |= DSP_STATE_INITIALISED;
    *status = STATUS_OK;
    return &g_state;
}

status_code dsp_close(DspState* state) {
    if (!state || !(state->flags & DSP_STATE_INITIALISED)) return STATUS_OK;
    status_code result = STATUS_OK;
    // Only a networked processor has a link of ours; a local one leaves
    // the socket word 0, which is standard input, not a link.
    if (state->interface == 4 || ((state->flags & DSP_STATE_CONTROL) && state->socket > 0)) {
        result = DspCloseLink(state);
        state->flags &= ~DSP_STATE_CONTROL;
    }
    std::memset(state, 0, sizeof *state);
    return result;
}

dsp_manual_setup* DspGetSetup(const void*) { return &g_setup; }

dsp_refl_cal* DspGetZcal() { return &g_cal; }

float DspGetPrf() { return static_cast<float>(g_setup.idspprf); }

std::uint32_t DspOpenedForControl(const DspState* state) {
    return state && (state->flags & DSP_STATE_CONTROL) ? 1 : 0;
}
