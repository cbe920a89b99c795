// Shared-memory segments, their keys and the tracked-allocation table.
//
// Writers: any process of the suite attaching or detaching a segment. The lock
// file NALO_KEYS "mvl_shmem_unmap" (lockf over the whole file) is held from the
// get of a segment through the "is it new" test and the clearing of a new
// one, and from the detach through the removal of an unattached one. Without
// it two first attachers could both clear, or one could clear after the other
// had written its areas.
//
// Results are returned, not reported, except a missing NALO_KEYS and the
// lock-file lock/unlock/close failures (which don't change the result).
#include "services/shmem.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr status_code SHMEM_ENV_MISSING = 0x6B004A;  // "Environment variable '%s' not defined"
constexpr status_code SHMEM_FTOK_FAILED = 0x6B004C;  // "Problem in ftok() on file: '%s'"
constexpr int SHMEM_PERMS = 0660;
constexpr const char* KEYS_VARIABLE = "NALO_KEYS";

// NALO_KEYS, or null after reporting that it is unset.
const char* keys_dir() {
    const char* keys = std::getenv(KEYS_VARIABLE);
    if (!keys) signal_message(SHMEM_ENV_MISSING, 1, KEYS_VARIABLE);
    return keys;
}

void report_errno(int err) { signal_message0(errno_status0(err)); }

// The lock file, held for the life of the object. Opening failures are the
// caller's result; lock, unlock and close failures are reported only.
class shmem_lock_file {
public:
    // Returns 1 or the errno status carrying the lock file's path.
    status_code open(const char* keys) {
        std::string path = std::string(keys) + SHMEM_LOCK_FILE;
        if (std::strlen(keys) > SHMEM_KEYS_MAX) return errno_status(ENAMETOOLONG, 2, "%s", path.c_str());
        fd_ = ::open(path.c_str(), O_RDWR);
        if (fd_ < 0) return errno_status(errno, 2, "%s", path.c_str());
        // The server's timer signal must not let a second attacher in.
        int rc;
        while ((rc = ::lockf(fd_, F_LOCK, 0)) != 0 && errno == EINTR) {
        }
        if (rc != 0) report_errno(errno);
        return STATUS_OK;
    }
    ~shmem_lock_file() {
        if (fd_ < 0) return;
        if (::lockf(fd_, F_ULOCK, 0) != 0) report_errno(errno);
        if (::close(fd_) != 0) report_errno(errno);
    }
    shmem_lock_file() = default;
    shmem_lock_file(const shmem_lock_file&) = delete;
    shmem_lock_file& operator=(const shmem_lock_file&) = delete;

private:
    int fd_ = -1;
};

bool segment_gone(int err) { return err == EINVAL || err == EIDRM; }

struct tracked_allocation {
    void* address;       // null: entry free
    std::uint64_t size;  // bytes
};
tracked_allocation tracked[MVL_MALLOC_SLOTS];
static_assert(sizeof(tracked) / sizeof(tracked[0]) == 230);

}  // namespace

status_code mvl_ftok(const char* name, int* key) {
    const char* keys = keys_dir();
    if (!keys) {
        *key = 0;
        return STATUS_SIGNALLED;
    }
    std::string path = std::string(keys) + name;
    // Cutting either part could make two names share one key file.
    if (std::strlen(keys) > SHMEM_KEYS_MAX || std::strlen(name) > SHMEM_NAME_MAX) {
        *key = -1;
        signal_message(SHMEM_FTOK_FAILED, 1, path.c_str());
        return errno_status(ENAMETOOLONG, 2, "mvl_ftok(%s)", name);
    }
    key_t k = ::ftok(path.c_str(), 1);
    if (k == static_cast<key_t>(-1)) {
        int err = errno;
        *key = -1;
        signal_message(SHMEM_FTOK_FAILED, 1, path.c_str());
        return errno_status(err, 2, "mvl_ftok(%s)", name);
    }
    *key = static_cast<int>(k);
    return STATUS_OK;
}

status_code mvl_shmem_map(std::uint32_t size, const char* name, std::uint16_t writable, void** address,
                          std::uint32_t* actual_size, int* segment_id, std::uint16_t* created) {
    *created = 0;
    int key = 0;
    status_code st = mvl_ftok(name, &key);
    if (st != STATUS_OK) return st;

    shmem_lock_file lock;
    st = lock.open(std::getenv(KEYS_VARIABLE));
    if (st != STATUS_OK) return st;

    // Exclusive first, only to learn whether this call made the segment (an
    // existing one is attached all the same). A size of 0 never creates one.
    bool made_here = true;
    int id = ::shmget(key, size, IPC_CREAT | IPC_EXCL | SHMEM_PERMS);
    if (id < 0 && errno == EEXIST) {
        made_here = false;
        id = ::shmget(key, size, SHMEM_PERMS);
    }
    if (id < 0) return errno_status(errno, 3, "shmget %s (%d bytes)", name, size);

    void* at = ::shmat(id, nullptr, writable ? 0 : SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) {
        int err = errno;
        // Nobody else can have attached a segment made under our lock.
        if (made_here) ::shmctl(id, IPC_RMID, nullptr);
        return errno_status(err, 2, "mvl_shmem_map(%s)", name);
    }
    shmid_ds ds{};
    if (::shmctl(id, IPC_STAT, &ds) != 0) {
        int err = errno;
        ::shmdt(at);
        if (made_here) ::shmctl(id, IPC_RMID, nullptr);
        return errno_status(err, 2, "mvl_shmem_map(%s)", name);
    }

    *address = at;
    // Segments of the suite are made with u32 sizes.
    *actual_size = static_cast<std::uint32_t>(ds.shm_segsz);
    *segment_id = id;
    if (ds.shm_nattch > 1) return STATUS_OK;

    // Alone on it: new to the suite, whether just made or left behind.
    *created = 1;
    if (writable) std::memset(at, 0, ds.shm_segsz);
    return STATUS_OK;
}

status_code shmem_unmap_removed(void* address, std::uint32_t size, int segment_id, std::uint8_t* removed) {
    *removed = 0;
    const char* keys = keys_dir();
    if (!keys) return STATUS_SIGNALLED;

    shmem_lock_file lock;
    status_code st = lock.open(keys);
    if (st != STATUS_OK) return st;

    shmid_ds before{};
    if (::shmctl(segment_id, IPC_STAT, &before) != 0 || ::shmdt(address) != 0)
        return errno_status(errno, 1, "mvl_shmem_unmap()");

    shmid_ds after{};
    if (::shmctl(segment_id, IPC_STAT, &after) != 0) {
        if (!segment_gone(errno)) return errno_status(errno, 1, "mvl_shmem_unmap()");
        // Destroyed by our detach (already marked for removal): the count
        // read before still holds us, so nothing is removed here.
        after = before;
    }
    if (after.shm_nattch == 0) {
        *removed = 1;
        if (::shmctl(segment_id, IPC_RMID, nullptr) != 0 && !segment_gone(errno))
            return errno_status(errno, 1, "mvl_shmem_unmap()");
    }
    return STATUS_OK;
}

status_code mvl_shmem_unmap(void* address, std::uint32_t size, int segment_id) {
    std::uint8_t removed = 0;
    return shmem_unmap_removed(address, size, segment_id, &removed);
}

int shmem_in_use(const char* name, std::uint16_t verbose) {
    void* address = nullptr;
    std::uint32_t actual = 0;
    int id = -1;
    std::uint16_t created = 0;
    status_code st = mvl_shmem_map(0, name, 0, &address, &actual, &id, &created);
    if (st != STATUS_OK) {
        // No such segment: a size of 0 is refused rather than created.
        if (is_errno_status(st, EINVAL)) return 0;
        if (verbose) std::printf("Problem checking shared memory '%s'\n", name);
        if (st != STATUS_SIGNALLED) signal_message0(st);
        return 0;
    }
    int in_use = created ? 0 : 1;
    if (in_use && verbose)
        std::printf("ERROR: shared memory '%s' (ID=%d, size=%d) is still in use...\n", name, id,
                    static_cast<int>(actual));
    std::uint8_t removed = 0;
    st = shmem_unmap_removed(address, 0, id, &removed);
    if (st != STATUS_OK && st != STATUS_SIGNALLED) signal_message0(st);
    return in_use;
}

status_code mvl_malloc(std::uint32_t size, void** address) {
    tracked_allocation* slot = nullptr;
    for (auto& t : tracked) {
        if (!t.address) {
            slot = &t;
            break;
        }
    }
    if (!slot) return SHMEM_MALLOC_FULL;
    errno = 0;
    void* p = std::malloc(size);
    *address = p;
    if (!p) return errno_status(errno ? errno : ENOMEM, 2, "mvl_malloc(%d)", size);
    slot->address = p;
    slot->size = size;
    return STATUS_OK;
}

status_code mvl_free(void* address) {
    // A null address would otherwise match the first free entry.
    if (!address) return SHMEM_FREE_UNKNOWN;
    for (auto& t : tracked) {
        if (t.address == address) {
            std::free(address);
            t.address = nullptr;
            t.size = 0;
            return STATUS_OK;
        }
    }
    return SHMEM_FREE_UNKNOWN;
}
