#pragma once
// Binds "base-misc_lib" and registers facility 0xCC.
void misc_lib_init();
