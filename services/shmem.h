// Shared-memory segments by name, their keys, and tracked private allocations.
//
// Every segment and semaphore cluster of the suite is found through a key
// file: NALO_KEYS (a directory written with its trailing '/') followed by the
// object's name; the System V key is ftok(that path, 1). The suite's
// installation creates the key files and the lock file
// NALO_KEYS "mvl_shmem_unmap"; this library only reads them.
//
// Segments belong to their owners (the shared-state library, the antenna
// library); this file only attaches, tells whether a segment is new, and
// detaches. The lock file (lockf over the whole file) serialises, across all
// processes of the suite, attaching with the "is it new" test and the
// clearing of a new segment, and detaching with the removal of a segment
// nobody holds any more.
//
// The tracked-allocation table (230 entries) is process-wide and unguarded:
// the process has one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"

// Longest NALO_KEYS value and longest key name taken; longer ones are
// refused rather than cut, so two names never share one key file.
constexpr std::size_t SHMEM_KEYS_MAX = 80;
constexpr std::size_t SHMEM_NAME_MAX = 80;

// Lock file under NALO_KEYS around attach/clear and detach/remove.
constexpr const char SHMEM_LOCK_FILE[] = "mvl_shmem_unmap";

constexpr std::size_t MVL_MALLOC_SLOTS = 230;

constexpr status_code SHMEM_FREE_UNKNOWN = 0x6B005E;   // "Could not mvl_free() private memory"
constexpr status_code SHMEM_MALLOC_FULL = 0x6B005F;    // "Could not mvl_malloc() private memory"

// Key of NALO_KEYS + name (project number 1). Reports a missing NALO_KEYS
// (key 0, returns 0x6B001F) and a failed path (0x6B004C, then the errno
// status with "mvl_ftok(name)").
status_code mvl_ftok(const char* name, int* key);

// Creates (0660, when absent) or attaches the named segment of at least size
// bytes; read-only when writable is 0. created is 1 when no other process had
// it attached; a new writable segment is then all zero bytes. Failures are
// returned, not reported.
status_code mvl_shmem_map(std::uint32_t size, const char* name, std::uint16_t writable, void** address,
                          std::uint32_t* actual_size, int* segment_id, std::uint16_t* created);

// Detaches; the last process to detach removes the segment. size is unused.
status_code mvl_shmem_unmap(void* address, std::uint32_t size, int segment_id);
status_code shmem_unmap_removed(void* address, std::uint32_t size, int segment_id, std::uint8_t* removed);

// 1 when another process has the named segment attached. Attaching to find
// out removes a segment that nobody else holds.
int shmem_in_use(const char* name, std::uint16_t verbose);

// Private allocations recorded in the 230-entry table.
status_code mvl_malloc(std::uint32_t size, void** address);
status_code mvl_free(void* address);
