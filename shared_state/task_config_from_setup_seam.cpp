// SEAM: the task is left as read (see task_config_from_setup_seam.h).
#include "shared_state/task_config_from_setup_seam.h"

void task_config_from_setup_seam(task_configuration*, const void*, DspState*) {}
