// Creation and removal of the suite's shared set, as the suite's creating
// process does it: key files in NALO_KEYS, NALO_SHARE and the other
// segments from a setup record, the lists initialised, the signal rules
// loaded, the system mode word and the running process slots. Used by
// "nalo_suite run" and by tests that need the shared set in their own
// process.
#pragma once

#include <cstdint>

#include "services/status.h"

struct suite_options {
    long clients = 30;           // client-table size; applied unless a setup file gives one
    bool clients_given = false;  // the client count wins over the setup file's
    long mode = 2;               // system mode word
    const char* setup_file = nullptr;  // nalo_setup text form, else element defaults
};

// Names of the key files made in NALO_KEYS.
const char* const* suite_key_names(int* count);

// Makes the key files, the segments and clusters, and what the server reads
// at start-up. On failure everything made is removed and the status
// returned (also reported).
status_code suite_create(const suite_options& options);

// Loads NALO_CONFIG "SIGNALS.DAT" into the shared rule table and reports
// the result as the creating process does.
status_code suite_load_rules_and_report();

// Marks the segments for removal, detaches and removes the clusters.
void suite_remove();
