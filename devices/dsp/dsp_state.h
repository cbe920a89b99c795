// DspState: what a process knows about its signal processor, filled once by
// DspInit. The server sends the block byte for byte as the payload of the
// "SITE DSPDRV" reply, so its 92-byte layout (host byte order) is a wire
// format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/dsp/dsp_mask.h"

// flags
constexpr std::uint32_t DSP_STATE_INITIALISED = 0x1;  // set last by DspInit
constexpr std::uint32_t DSP_STATE_CONTROL = 0x2;      // opened for control

// options
constexpr std::uint32_t DSP_OPTION_DUAL_RECEIVER = 0x1;
constexpr std::uint32_t DSP_OPTION_TUBE_TYPE_1 = 0x4;  // iXmtTubeType 1
constexpr std::uint32_t DSP_OPTION_PHASE_CONTROL = 0x8;
constexpr std::uint32_t DSP_OPTION_USER_MODE_1 = 0x10;  // then 0x20, 0x40, 0x80

struct DspState {
    std::uint32_t type;       // 5..9, from itype
    std::uint32_t interface;  // 2, 3 local; 4 the TCP link
    std::int32_t socket;      // the link's descriptor (interface 4)
    std::uint32_t pw_radiate_off_wait;
    std::uint32_t pw_wait;
    std::uint32_t flags;
    std::uint32_t range_mask_spacing[4];
    std::uint32_t aq_clock;
    dsp_data_mask data_mask;  // types the processor delivers
    std::uint32_t options;
    std::uint32_t pulse_width_count;  // sign-extended from the setup's i16
    std::uint32_t pulse_widths[4];    // hundredths of a microsecond
};
static_assert(sizeof(DspState) == 92);
static_assert(offsetof(DspState, type) == 0);
static_assert(offsetof(DspState, interface) == 4);
static_assert(offsetof(DspState, socket) == 8);
static_assert(offsetof(DspState, pw_radiate_off_wait) == 12);
static_assert(offsetof(DspState, pw_wait) == 16);
static_assert(offsetof(DspState, flags) == 20);
static_assert(offsetof(DspState, range_mask_spacing) == 24);
static_assert(offsetof(DspState, aq_clock) == 40);
static_assert(offsetof(DspState, data_mask) == 44);
static_assert(offsetof(DspState, options) == 68);
static_assert(offsetof(DspState, pulse_width_count) == 72);
static_assert(offsetof(DspState, pulse_widths) == 76);
