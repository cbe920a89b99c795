#pragma once
// Binds "base-config_lib" and registers facility 0x67.
void config_lib_init();
