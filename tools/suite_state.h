// Creation and removal of the suite's shared set, as the suite's creating
// process does it: key files in NALO_KEYS, NALO_SHARE and the other
// segments from a setup record, the lists initialised, the signal rules
// loaded, the system mode word and the running process slots. Used by
// "nalo_suite run" and by tests that need the shared set in their own
// process.
#pragma once

#include <cstdint>

#include "services/status.h"
#include "services/times.h"

struct nalo_setup;

struct suite_options {
    long clients = 30;           // client-table size; applied unless a setup file gives one
    bool clients_given = false;  // the client count wins over the setup file's
    long mode = 2;               // system mode word
    const char* setup_file = nullptr;  // nalo_setup text form, else element defaults
    int archive_device = -1;     // device table entry made an archive device (from 0), -1 none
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

// ---- archive devices (the archive process's side, stood in) -------------------

// One archive_entry's fields.
struct suite_archive_entry {
    std::uint32_t size = 0;
    std::uint8_t site = 0;
    std::uint8_t byte5 = 0;
    const char* name = "";  // configuration name, blank-padded to 12
    ymds_time time{};
    const char* task = "";  // task name, blank-padded to 12
    std::uint16_t type = 0;
    std::uint16_t flags = 0;
};

// Device n of the setup record's table (from 0) becomes an archive device;
// the device count grows to cover it. Only before the set is created: the
// segments are sized from the device table.
void suite_make_archive_device(nalo_setup& record, int device);
// The archive_list of archive device n (from 0), or null.
unsigned char* suite_archive_list(int device);
// Marks the list searchable (word 40) under the name (16 characters at 48).
status_code suite_archive_open(int device, const char* name);
// Appends an entry in sorted order; false when the list is full.
bool suite_archive_append(int device, const suite_archive_entry& entry);
// Fills the list with count generated entries (types, names, times and
// sites in the list's order), replacing what it held.
status_code suite_archive_fill(int device, int count);
