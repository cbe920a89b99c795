// Task configuration from the live setup.
//
// A task read from a ".TCO" file or sent by an operator is brought into line
// with the radar as it is set up now before it is used: the header is made
// current, the parts a task may not carry are cleared, the signal-processor
// values come from the processor's live setup (DspGetSetup), the recorded
// data types are cut to those the processor delivers, and the estimated
// duration of one run is computed. The TCF handler and the menu-file
// readers call it on every task.
//
// Works in place on the caller's generation-2 host-order task; reads the
// setup record and the signal-processor library's static setup without a
// lock (callers hold the shared-state lock that guards nalo_setup when they
// pass the shared copy). Reports only the 0xCC001D warnings.
#pragma once

#include "config/site_setup.h"
#include "devices/dsp/dsp_state.h"
#include "services/status.h"
#include "structures/task_config.h"

constexpr status_code TASK_THRESHOLD_ALL_FAIL = 0xCC001D;  // "Task '%s' data %s has threshold set to 'All Fail'"

constexpr std::int16_t TASK_CONFIGURATION_ID = 22;

// setup and state may be null. Without a state (analysis mode) the
// processor's values are left as the task carried them.
void task_config_from_setup(task_configuration* task, const nalo_setup* setup, const DspState* state);
