// Which setup member stands behind which control and status bit; the
// service start and the simulator build their masks from these tables.
#pragma once

#include <cstdint>

#include "config/ant_setup.h"

struct ant_control_member {
    qmt_bit_def ant_manual_setup::*member;
    std::uint32_t bit;
};

// ant_control_bits of the qmt_bit_def members; the always-offered bits
// (0x80000, 0x200000, 0x10000000) have no member.
constexpr ant_control_member k_control_members[] = {
    {&ant_manual_setup::cont_servo_power, 0x10000}, {&ant_manual_setup::cont_radiate, 0x20000},
    {&ant_manual_setup::cont_tr_power, 0x40000},    {&ant_manual_setup::cont_reset, 0x100000},
    {&ant_manual_setup::cont_noise, 0x400000},      {&ant_manual_setup::cont_siggen, 0x800000},
    {&ant_manual_setup::cont_sigcw, 0x1000000},     {&ant_manual_setup::cont_pwbw, 0x2000000},
    {&ant_manual_setup::cont_pw_unset, 0x20000000}, {&ant_manual_setup::cont_nst, 0x4000000},
    {&ant_manual_setup::cont_polar, 0x8000000},
};

struct ant_status_member {
    qmt_status_def ant_manual_setup::*member;
    std::uint32_t bit;
};

// ant_status_bits of the qmt_status_def members, in the setup's order (the
// simulator reads only the first 16).
constexpr ant_status_member k_status_members[] = {
    {&ant_manual_setup::status_low_airflow, 0x4},      {&ant_manual_setup::status_low_wgp, 0x8},
    {&ant_manual_setup::status_interlock_open, 0x10},  {&ant_manual_setup::status_standby, 0x20},
    {&ant_manual_setup::status_radiate, 0x20000},      {&ant_manual_setup::status_mag_current, 0x40},
    {&ant_manual_setup::status_local, 0x1},            {&ant_manual_setup::status_trlocal, 0x2},
    {&ant_manual_setup::status_shutdown, 0x80},        {&ant_manual_setup::status_tr_power, 0x40000},
    {&ant_manual_setup::status_servo_power, 0x10000},  {&ant_manual_setup::status_siggen, 0x800000},
    {&ant_manual_setup::status_sigcw, 0x1000000},      {&ant_manual_setup::status_pwbw, 0x2000000},
    {&ant_manual_setup::status_polar, 0x8000000},      {&ant_manual_setup::status_sigfault, 0x100},
    {&ant_manual_setup::status_calib_az, 0x200},       {&ant_manual_setup::status_calib_el, 0x400},
};
static_assert(sizeof k_status_members / sizeof k_status_members[0] == 18);

namespace ant_detail {
// The bits whose member has the flag set.
std::uint32_t control_bits(const ant_manual_setup& setup, std::uint8_t qmt_bit_def::*flag);
// Over the first `members` status members.
std::uint32_t status_bits(const ant_manual_setup& setup, std::uint8_t qmt_status_def::*flag, int members);
}  // namespace ant_detail
