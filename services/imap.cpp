// The mapped-file table (see imap.h for the model).
//
// Written and read only by this file: the 160-entry table, the mmap switch,
// the cache size and budget and the last file status. The process has one
// thread, so nothing here is locked.
//
// Every entry is in one of three states: free (address null), open (held by
// a caller) or cached (a private read-only buffer the caller gave back).
// Cached bytes are counted in g_cache_size, which is exact: every entry that
// leaves the cache subtracts its own size, so eviction loops always end.
#include "services/imap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "services/shmem.h"

namespace {

imap_slot g_slots[IMAP_SLOTS];
std::uint16_t g_use_mmap = 0;
// 64-bit: two cached buffers near 4 GiB each would overflow a u32 count.
std::uint64_t g_cache_size = 0;
std::uint32_t g_cache_budget = 0;
std::int64_t g_last_mtime = 0;

void close_reporting(int fd, const char* what) {
    if (::close(fd) != 0) signal_message0(errno_status(errno, 2, "%s", what));
}

// Releases a private buffer; a failure is reported with the caller's name.
void release_reporting(void* address, const char* what) {
    const status_code st = mvl_free(address);
    if (st != STATUS_OK) signal_message0(status_with_args(st, 1, what));
}

void free_slot(imap_slot* e) {
    e->address = nullptr;
    e->cached = 0;
    e->path[0] = '\0';
}

imap_slot* find_free() {
    for (auto& e : g_slots)
        if (!e.address) return &e;
    return nullptr;
}

bool same_identity(const imap_slot& e, const struct stat& st) {
    return e.device == static_cast<std::uint64_t>(st.st_dev) && e.inode == static_cast<std::uint64_t>(st.st_ino) &&
           e.file_size == static_cast<std::int64_t>(st.st_size) &&
           e.mtime_sec == static_cast<std::int64_t>(st.st_mtim.tv_sec) &&
           e.mtime_nsec == static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

void set_identity(imap_slot* e, const struct stat& st) {
    e->device = static_cast<std::uint64_t>(st.st_dev);
    e->inode = static_cast<std::uint64_t>(st.st_ino);
    e->file_size = static_cast<std::int64_t>(st.st_size);
    e->mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    e->mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

// Evicts the cached entry unused longest; false when none is cached. The
// entry leaves the cache even when its buffer cannot be released (mvl_free
// no longer knows the address, so nothing could ever release it), which is
// what lets the callers loop until the cache fits.
bool evict_one() {
    const std::uint32_t now = msec_clock(nullptr);
    imap_slot* oldest = nullptr;
    std::uint32_t oldest_age = 0;
    for (auto& e : g_slots) {
        if (!e.address || !e.cached) continue;
        const std::uint32_t age = msec_elapsed_guard(now - e.last_use);
        if (!oldest || age > oldest_age) {
            oldest = &e;
            oldest_age = age;
        }
    }
    if (!oldest) return false;
    release_reporting(oldest->address, "kill_cache_buffer");
    g_cache_size -= oldest->size;
    free_slot(oldest);
    return true;
}

imap_slot* claim_slot() {
    imap_slot* slot = find_free();
    if (!slot) {
        evict_one();
        slot = find_free();
    }
    return slot;
}

// Reads length bytes from offset 0; false with errno set on failure. A file
// that ends early counts as an I/O error.
bool read_fully(int fd, void* buffer, std::uint32_t length) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, p + done, static_cast<std::size_t>(length - done), static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Writes length bytes at offset 0, over as many short writes as it takes;
// false with errno set on failure.
bool write_fully(int fd, const void* buffer, std::uint32_t length) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, p + done, static_cast<std::size_t>(length - done), static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool path_fits(const char* path, std::size_t* length) {
    *length = ::strnlen(path, IMAP_PATH_SIZE);
    return *length < IMAP_PATH_SIZE;
}

void fill_slot(imap_slot* e, const char* path, std::size_t path_length, void* address, std::uint32_t size, int fd,
               std::uint32_t requested, std::uint16_t writable, bool descriptor_closed, const struct stat& st) {
    e->address = address;
    e->size = size;
    e->descriptor = fd;
    e->requested_length = requested;
    e->last_use = 0;
    e->writable = writable ? 1 : 0;
    e->mapped = g_use_mmap ? 1 : 0;
    e->cached = 0;
    e->descriptor_closed = descriptor_closed ? 1 : 0;
    set_identity(e, st);
    std::memcpy(e->path, path, path_length + 1);
}

}  // namespace

status_code imap_open(const char* path, std::uint16_t writable, void** address, std::uint32_t* size,
                      int* descriptor) {
    return imap_open_short(path, writable, address, size, descriptor, IMAP_WHOLE_FILE);
}

status_code imap_open_short(const char* path, std::uint16_t writable, void** address, std::uint32_t* size,
                            int* descriptor, std::uint32_t requested_length) {
    std::size_t path_length = 0;
    if (!path_fits(path, &path_length)) return errno_status(ENAMETOOLONG, 2, "%s", path);

    // Cached copies of this path: one still matching the file is handed
    // out, the others are dropped. stat does not open, so a FIFO cannot
    // block here.
    struct stat now {};
    bool looked = false, have_now = false;
    for (auto& e : g_slots) {
        if (!e.address || !e.cached || std::strcmp(e.path, path) != 0) continue;
        if (!looked) {
            looked = true;
            have_now = ::stat(path, &now) == 0;
        }
        g_cache_size -= e.size;
        e.cached = 0;
        if (!writable && !e.writable && e.requested_length == requested_length && have_now &&
            same_identity(e, now)) {
            g_last_mtime = static_cast<std::int64_t>(now.st_mtim.tv_sec);
            *address = e.address;
            *size = e.size;
            *descriptor = e.descriptor;
            return STATUS_OK;
        }
        release_reporting(e.address, "imap_open");
        free_slot(&e);
    }

    imap_slot* slot = claim_slot();
    if (!slot) return IMAP_TABLE_FULL;

    // Non-blocking, so that a FIFO without a writer (or a device that waits
    // for carrier) cannot stall the process in open().
    const int fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK);
    if (fd < 0) return errno_status(errno, 2, "%s", path);

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        close_reporting(fd, path);
        return errno_status(err, 2, "%s", path);
    }
    g_last_mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);

    const bool regular = S_ISREG(st.st_mode);
    std::uint32_t length = requested_length;
    if (!regular) {
        if (requested_length == IMAP_WHOLE_FILE) {
            close_reporting(fd, path);
            return IMAP_SPECIAL_NEEDS_LENGTH;
        }
        if (!g_use_mmap) {
            close_reporting(fd, path);
            return IMAP_SPECIAL_NEEDS_MMAP;
        }
    } else {
        if (st.st_size == 0) {
            close_reporting(fd, path);
            return IMAP_ZERO_LENGTH;
        }
        length = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(requested_length, static_cast<std::uint64_t>(st.st_size)));
    }

    void* p = nullptr;
    if (g_use_mmap) {
        p = ::mmap(nullptr, length, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            const int err = errno;
            close_reporting(fd, path);
            return errno_status(err, 2, "%s", path);
        }
    } else {
        const status_code st_alloc = mvl_malloc(length, &p);
        if (st_alloc != STATUS_OK) {
            close_reporting(fd, path);
            return status_with_args(st_alloc, 1, "imap_open");
        }
        if (!read_fully(fd, p, length)) {
            const int err = errno;
            release_reporting(p, "imap_open");
            close_reporting(fd, path);
            return errno_status(err, 2, "%s", path);
        }
    }

    // A writable private buffer needs its descriptor for the write-back and
    // a mapped special file keeps its own; every other descriptor has done
    // its work. One kept for the caller blocks as descriptors usually do.
    const bool keep = !regular || (!g_use_mmap && writable);
    if (keep) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    } else {
        close_reporting(fd, path);
    }

    fill_slot(slot, path, path_length, p, length, fd, requested_length, writable, !keep, st);
    *address = p;
    *size = length;
    *descriptor = fd;
    return STATUS_OK;
}

status_code imap_create(const char* path, std::int32_t length, void** address, std::uint32_t* size,
                        int* descriptor) {
    std::size_t path_length = 0;
    if (!path_fits(path, &path_length)) return errno_status(ENAMETOOLONG, 2, "%s", path);

    imap_slot* slot = claim_slot();
    if (!slot) return IMAP_TABLE_FULL;

    // 0664: the creation mask can only take bits away, so the file is never
    // world-writable whatever the mask says.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL, 0664);
    if (fd < 0) return errno_status(errno, 2, "%s", path);

    // From here on the file is ours (O_EXCL): a failure removes it, so that
    // a second attempt is not refused because of a half-made file.
    auto fail = [&](status_code st) {
        close_reporting(fd, path);
        ::unlink(path);
        return st;
    };

    struct stat st {};
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::fstat(fd, &st) != 0)
        return fail(errno_status(errno, 2, "%s", path));
    g_last_mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    const auto file_size = static_cast<std::uint32_t>(st.st_size);

    void* p = nullptr;
    bool closed = false;
    if (g_use_mmap) {
        p = ::mmap(nullptr, file_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return fail(errno_status(errno, 2, "%s", path));
        close_reporting(fd, path);
        closed = true;
    } else {
        const status_code st_alloc = mvl_malloc(file_size, &p);
        if (st_alloc != STATUS_OK) return fail(status_with_args(st_alloc, 1, "imap_create"));
        std::memset(p, 0, file_size);
    }

    fill_slot(slot, path, path_length, p, file_size, fd, IMAP_WHOLE_FILE, 1, closed, st);
    *address = p;
    *size = file_size;
    *descriptor = fd;
    return STATUS_OK;
}

status_code imapclose(void* address, std::int32_t size, int descriptor) {
    imap_slot* e = nullptr;
    if (address) {
        for (auto& s : g_slots) {
            if (s.address == address && !s.cached) {
                e = &s;
                break;
            }
        }
    }
    if (!e) return IMAP_NOT_ALLOCATED;
    if (e->size != static_cast<std::uint32_t>(size)) return IMAP_SIZE_MISMATCH;
    if (e->descriptor != descriptor) return IMAP_CHANNEL_MISMATCH;

    if (e->mapped) {
        if (::munmap(address, e->size) != 0) return errno_status(errno, 1, "imapclose()");
        if (!e->descriptor_closed && ::close(e->descriptor) != 0)
            signal_message0(errno_status(errno, 1, "imapclose()"));
        free_slot(e);
        return STATUS_OK;
    }

    if (!e->writable) {
        e->cached = 1;
        e->last_use = msec_clock(nullptr);
        g_cache_size += e->size;
        while (g_cache_size > g_cache_budget && evict_one()) {
        }
        return STATUS_OK;
    }

    // The buffer holds the only copy of the caller's edits: when they cannot
    // be written the entry stays open, descriptor and all, for another try.
    if (!write_fully(e->descriptor, address, e->size)) return errno_status(errno, 1, "imapclose()");
    status_code result = STATUS_OK;
    // Linux releases the descriptor even when close fails, so the entry
    // cannot be kept for a retry after this point.
    if (::close(e->descriptor) != 0) result = errno_status(errno, 1, "imapclose()");
    release_reporting(address, "imapclose");
    free_slot(e);
    return result;
}

void imap_use_mmap(std::uint16_t on) { g_use_mmap = on; }

void imap_cache_budget(std::uint32_t bytes) {
    g_cache_budget = bytes;
    while (g_cache_size > g_cache_budget && evict_one()) {
    }
}

void kill_cache_buffer() { evict_one(); }

void imap_last_mtime(ymds_time* out, std::uint32_t utc) { time_t_to_ymds(out, g_last_mtime, 0, utc ? 1 : 0); }

void add_to_size_pair(size_pair* pair, std::int32_t count) {
    std::uint32_t bytes = pair->bytes % 1024 + (static_cast<std::uint32_t>(count) & 0x3FFu);
    // Arithmetic shift: a negative count borrows whole KiB, which the carry
    // out of the low bytes pays back.
    pair->kib += static_cast<std::uint32_t>(count >> 10);
    if (bytes & 0x400u) pair->kib += 1;
    pair->bytes = bytes % 1024;
}
