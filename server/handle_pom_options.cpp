// SEAM: the options, overlay, scale and options-file sub-commands of the
// "POM" packets answer nothing yet; their work replaces this file.
#include "server/handle_pom.h"

void pom_options_command(const char*, int, const char* const*, char*, const std::uint32_t*, int, unsigned char*) {}
