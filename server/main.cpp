// The server process NALO_SERVER. It takes no arguments; its directories
// come from the environment and the shared state from the suite.
#include "server/server.h"

int main() { server_main(); }
