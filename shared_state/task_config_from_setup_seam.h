// SEAM: bringing a task configuration read from a ".TCO" file up to date
// from the live setup and the signal processor (task_config_from_setup).
//
// That function is not in the libraries yet. Until it is, this seam leaves
// the task as the file gave it; its issue makes the body call
// task_config_from_setup(task, setup, dsp) and keeps this entry.
#pragma once

struct DspState;
struct task_configuration;

// task: generation 2, host order; setup: the shared setup record or null.
void task_config_from_setup_seam(task_configuration* task, const void* setup, DspState* dsp);
