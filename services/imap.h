// The mapped-file table: files read or written whole.
//
// Inventories, overlay and catchment inventories, product files and
// calibration data are opened through one 160-entry table per process. A
// file is either mapped by the operating system or read into a tracked
// private buffer (mvl_malloc), by a process-wide switch that the shared-state
// start-up sets from the site setup. Callers keep the (address, size,
// descriptor) triple that opening hands out and give it back to imapclose.
//
// Read-only private buffers that callers close may stay in a cache (up to a
// byte budget, 0 at start) and are handed out again. A cached copy is keyed
// on the whole path and on the file's identity (device, inode, size,
// modification time), so a caller is never given another file's bytes nor a
// copy older than the file.
//
// Process-wide state: the table, the switch, the cache size and budget and
// the status of the file last opened or created. One thread, no lock.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "services/status.h"
#include "services/times.h"

constexpr std::size_t IMAP_SLOTS = 160;
constexpr std::uint32_t IMAP_WHOLE_FILE = 0xFFFFFFFFu;
// Any path the kernel accepts fits; a longer one is refused (ENAMETOOLONG).
constexpr std::size_t IMAP_PATH_SIZE = PATH_MAX;

constexpr status_code IMAP_NOT_ALLOCATED = 0x6B002D;    // "imapclose/sync: Address was not previously allocated"
constexpr status_code IMAP_CHANNEL_MISMATCH = 0x6B0032; // "imapclose/sync: Channel does not match initial allocation"
constexpr status_code IMAP_TABLE_FULL = 0x6B0033;       // "No room to allocate another mapped file"
constexpr status_code IMAP_SIZE_MISMATCH = 0x6B0034;    // "imapclose/sync: Size does not match initial allocation"
constexpr status_code IMAP_SPECIAL_NEEDS_MMAP = 0x6B006E;   // "Special file requires OS mapping"
constexpr status_code IMAP_SPECIAL_NEEDS_LENGTH = 0x6B006F; // "Special file must be mapped with imap_open_short()"
constexpr status_code IMAP_ZERO_LENGTH = 0x6B0071;      // "File has zero length"

// One entry of the table. Free when address is null.
struct imap_slot {
    void* address;
    std::uint32_t size;               // bytes mapped or read
    std::int32_t descriptor;          // as handed to the caller
    std::uint32_t requested_length;   // IMAP_WHOLE_FILE = the whole file
    std::uint32_t last_use;           // msec_clock when it entered the cache
    std::uint8_t writable;
    std::uint8_t mapped;              // 1 = mmap, 0 = mvl_malloc buffer
    std::uint8_t cached;              // closed by the caller, kept for reuse
    std::uint8_t descriptor_closed;   // closed right after opening
    // Identity of the file as read; a cached copy is reused only while the
    // path still names a file with the same identity.
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t file_size;
    std::int64_t mtime_sec;
    std::int64_t mtime_nsec;
    char path[IMAP_PATH_SIZE];        // the whole path, NUL-terminated
};

// Storage counter of the inventories: whole KiB and the bytes below 1024.
struct size_pair {
    std::uint32_t kib;
    std::uint32_t bytes;
};
static_assert(sizeof(size_pair) == 8);

// imap_open_short for the whole file.
status_code imap_open(const char* path, std::uint16_t writable, void** address, std::uint32_t* size,
                      int* descriptor);

// Opens at most requested_length bytes of path (all of a regular file when
// it is shorter). Special files (devices, FIFOs) are opened without
// blocking and need a length and the mmap switch. A regular file of zero
// length is refused (IMAP_ZERO_LENGTH).
status_code imap_open_short(const char* path, std::uint16_t writable, void** address, std::uint32_t* size,
                            int* descriptor, std::uint32_t requested_length);

// Creates path (it must not exist) with length zero bytes, writable, with
// permissions 0664 less the creation mask: never world-writable. When a step
// after the creation fails, the new file is removed again.
status_code imap_create(const char* path, std::int32_t length, void** address, std::uint32_t* size,
                        int* descriptor);

// Gives an entry back. A writable private buffer is written back whole
// first; when that fails the status is returned and the entry stays open
// with the buffer and descriptor intact, so the edits are not lost and
// imapclose may be called again.
status_code imapclose(void* address, std::int32_t size, int descriptor);

void imap_use_mmap(std::uint16_t on);
// Sets the budget and evicts cached entries until the cache fits.
void imap_cache_budget(std::uint32_t bytes);
// Evicts the cached entry unused longest (none cached: nothing happens).
// An entry whose buffer cannot be released is reported and dropped all the
// same, so that eviction always makes progress.
void kill_cache_buffer();

// Modification time of the file last opened or created, 0 ms.
void imap_last_mtime(ymds_time* out, std::uint32_t utc);

// count may be negative.
void add_to_size_pair(size_pair* pair, std::int32_t count);
