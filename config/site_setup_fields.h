// The setup text form of the site setup record (nalo_setup and its
// members) and of the real-time display, time and gain calibration setups
// (config/site_setup.h). setup_fields hands it every structure name it does
// not hold itself; reach it through setup_lim and the setup-file wrappers.
//
// Structures held: nalo_setup, protect_setup, one_protected_region,
// device_setup, device_def, archive_device, tape_device, mo_device,
// lda_device, dvd_device, network_device, printer_device, window_device,
// site_setup, site_list, input_setup, one_input_setup, rtdisp_setup,
// rtdisp_channel_setup, full_time_spec, dsp_agc_cal, dsp_gain_cal. The
// member misc of nalo_setup and the ymds_time of full_time_spec go back
// through setup_fields.
//
// Unions: a device's part follows idev_type and an archive's medium
// isub_type. Whenever an opcode changes a selector (defaults, minimum,
// maximum, clamp, or a read naming a new type) the part it now selects
// starts from that part's defaults, so no element of it holds the bytes of
// the part that was there before. A part's lines may come in an earlier
// batch of the text than its selector: they are held until the selector is
// read (process-wide, for the one kernel call in progress; one thread).
//
// network_device.sPassword is hidden (LIM_HIDDEN): the record keeps it
// plain for the suite's processes, the text only in the hidden form, so
// files holding it are kept private and reports and comparisons never show
// it.
#pragma once

#include "config/lim_kernel.h"
#include "services/status.h"

// Field function for the structures of the site setup record and the
// real-time display / time / gain calibration setups; answers 0x670003
// ("Unknown structure name") for any other name.
status_code site_setup_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io);

// The installation's default broadcast address of a real-time display
// channel.
constexpr const char* RTDISP_DEFAULT_BROADCAST = "127.255.255.255";
