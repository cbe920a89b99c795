// The product output sends list (pom_save_sends_list): per product
// configuration, to which output devices its header and product are sent.
// It lives in the menu directory (NALO_MENU) as the setup text file NAME
// followed by ".pom_headers", NAME being the name of the set of product
// defaults; the product-defaults files read and write it with the output
// options file.
//
// Entries whose iPType is 0 are free: opcodes 3, 4 and 6 pass them by
// whole, so a file holds only the entries in use. The list is 1.6 MB: keep
// it on the heap. No state, no lock.
#pragma once

#include <cstdint>

#include "config/lim_kernel.h"
#include "services/status.h"

// One output device of one entry; iOutputMask is a 128-bit mask.
struct pom_save_sends_device {
    std::uint32_t iOutputMask[4];
    std::uint8_t iHeadFlags;  // send the header
    std::uint8_t reserved17[3];
};
static_assert(sizeof(pom_save_sends_device) == 20);

constexpr int POM_SENDS_DEVICES = 200;
constexpr int POM_SENDS_ENTRIES = 400;

// One product configuration's sends; iPType is the product type number
// (1 to 40), 0 for a free entry.
struct pom_save_sends {
    std::uint32_t iPType;
    char sPName[16];
    pom_save_sends_device Device[POM_SENDS_DEVICES];
};
static_assert(sizeof(pom_save_sends) == 4020);

struct pom_save_sends_list {
    pom_save_sends Sends[POM_SENDS_ENTRIES];
};
static_assert(sizeof(pom_save_sends_list) == 1608000);

constexpr const char* POM_SENDS_SUFFIX = ".pom_headers";
constexpr std::size_t POM_SENDS_NAME_MAX = 60;  // characters of the name in the file name

// Devices of the older layout the aliases iOutput[k] and iHeadFlags[0]
// stand for.
constexpr int POM_SENDS_OLD_DEVICES = 24;

// The field function of pom_save_sends_list, pom_save_sends and
// pom_save_sends_device; any other name gives LIM_UNKNOWN_STRUCTURE. The
// aliases of the older layout (iOutput[0] to iOutput[23]: the first mask
// word of devices 0 to 23; iHeadFlags[0]: the header flag of devices 0 to
// 23) are read after the devices, so within one batch they win, and are
// never written.
status_code pom_sends_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io);

// lim_kernel bound to pom_sends_fields.
status_code pom_sends_lim(const char* structure, void* data, lim_opcode op, void* io);

// Clears the list, then reads NAME".pom_headers" (NAME cut to 60
// characters) from NALO_MENU over the defaults (every entry free). A name
// holding '/' is refused with EINVAL and no file is opened; an unset
// NALO_MENU gives SETUP_ENV_UNDEFINED; a missing file the open's
// errno_status with the path. The list then holds its defaults.
status_code pom_sends_read(const char* name, pom_save_sends_list* list);

// Writes the entries in use to NAME".pom_headers" in NALO_MENU, replacing
// the file atomically; the same refusals, and nothing is written.
status_code pom_sends_write(const char* name, const pom_save_sends_list* list);
