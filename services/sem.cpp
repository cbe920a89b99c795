// Semaphore clusters, locks and event flags.
//
// The semaphore sets are shared by every process of the suite; the cluster
// records below are this process's own view (what it attached, which locks it
// took) and are unguarded: one thread, and locks are never taken from signal
// handlers. Lock and flag operations report every failure and return; no
// operation asks the system to undo it at exit.
#include "services/sem.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "services/shmem.h"

namespace {

union semun {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

struct sem_cluster {
    std::uint32_t lock_count;
    std::uint32_t flag_count;
    std::uint16_t held[SEM_MAX_LOCKS];  // 1 while this process holds lock i
    std::uint32_t highest_held;         // 0 also when nothing is held
    int set_id;
    int key;  // 0: record not created
};
sem_cluster clusters[SEM_CLUSTERS];
static_assert(sizeof(clusters) / sizeof(clusters[0]) == 9);

bool defined(const sem_cluster& c) { return c.lock_count != 0 || c.flag_count != 0; }

// The checks every lock and flag operation makes, reported with the sem_id.
enum class sem_kind { lock, flag };
sem_cluster* checked(sem_id id, sem_kind kind) {
    unsigned c = sem_cluster_number(id);
    if (c >= SEM_CLUSTERS) {
        signal_message(SEM_BAD_CLUSTER, 1, id);
        return nullptr;
    }
    sem_cluster& r = clusters[c];
    if (!defined(r)) {
        signal_message(SEM_NOT_DEFINED, 1, id);
        return nullptr;
    }
    if (kind == sem_kind::lock && sem_index(id) >= r.lock_count) {
        signal_message(SEM_BAD_LOCK, 1, id);
        return nullptr;
    }
    if (kind == sem_kind::flag && sem_index(id) >= r.flag_count) {
        signal_message(SEM_BAD_FLAG, 1, id);
        return nullptr;
    }
    return &r;
}

void report_errno(int err, const char* format, sem_id id) { signal_message0(errno_status(err, 2, format, id)); }

int flag_semaphore(const sem_cluster& r, sem_id id) { return static_cast<int>(r.lock_count + sem_index(id)); }

// A semop restarted after signals: the server's timer and signal handler
// may run during a wait, and the wait goes on afterwards.
int semop_restarting(int set_id, sembuf* ops, std::size_t count) {
    int rc;
    while ((rc = ::semop(set_id, ops, count)) != 0 && errno == EINTR) {
    }
    return rc;
}

}  // namespace

status_code create_sem_set(const char* name, std::uint32_t lock_count, std::uint32_t flag_count, sem_id cluster) {
    unsigned c = sem_cluster_number(cluster);
    if (c >= SEM_CLUSTERS) {
        signal_message(SEM_BAD_CLUSTER, 2, c, name);
        return STATUS_SIGNALLED;
    }
    // Locks past the held marks could be taken twice or out of order unseen.
    if (lock_count > SEM_MAX_LOCKS) {
        signal_message(SEM_BAD_LOCK, 1, (c << 16) | SEM_MAX_LOCKS);
        return STATUS_SIGNALLED;
    }
    int key = 0;
    status_code st = mvl_ftok(name, &key);
    if (st != STATUS_OK) return st;

    sem_cluster& r = clusters[c];
    if (r.key != 0 && (r.lock_count != lock_count || r.flag_count != flag_count || r.key != key)) {
        signal_message(SEM_CLUSTER_CHANGE, 1, name);
        return STATUS_SIGNALLED;
    }

    std::uint64_t total = std::uint64_t{lock_count} + flag_count;
    int set_id = total > INT_MAX ? -1 : ::semget(key, static_cast<int>(total), IPC_CREAT | 0660);
    if (set_id < 0) {
        int err = total > INT_MAX ? EINVAL : errno;
        signal_message0(errno_status(err, 2, "create_sem_set(%s)", name));
        signal_message(SEM_SEMGET_FAILED, 1, name);
        return STATUS_SIGNALLED;
    }
    r = sem_cluster{};
    r.lock_count = lock_count;
    r.flag_count = flag_count;
    r.set_id = set_id;
    r.key = key;
    return STATUS_OK;
}

int sem_cluster_defined(sem_id id) {
    unsigned c = sem_cluster_number(id);
    return c < SEM_CLUSTERS && defined(clusters[c]) ? 1 : 0;
}

status_code init_sem_set(sem_id cluster) {
    unsigned c = sem_cluster_number(cluster);
    if (c >= SEM_CLUSTERS) return SEM_BAD_CLUSTER;
    const sem_cluster& r = clusters[c];
    if (!defined(r)) return SEM_NOT_DEFINED;

    status_code result = STATUS_OK;
    auto set = [&](std::uint32_t semaphore, std::uint32_t i, int value) {
        semun arg{};
        arg.val = value;
        if (::semctl(r.set_id, static_cast<int>(semaphore), SETVAL, arg) != 0) {
            result = errno_status(errno, 3, "init_sem_set(%d) #%d", cluster, i);
            signal_message0(result);
        }
    };
    for (std::uint32_t i = 0; i < r.lock_count; ++i) set(i, i, 1);
    for (std::uint32_t i = 0; i < r.flag_count; ++i) set(r.lock_count + i, i, 0);
    return result;
}

status_code kill_sem_set(sem_id cluster) {
    unsigned c = sem_cluster_number(cluster);
    if (c >= SEM_CLUSTERS) return SEM_BAD_CLUSTER;
    sem_cluster& r = clusters[c];
    if (!defined(r)) return SEM_NOT_DEFINED;

    status_code result = STATUS_OK;
    if (::semctl(r.set_id, 0, IPC_RMID) != 0) result = errno_status(errno, 2, "kill_sem_set(%d)", cluster);
    r = sem_cluster{};
    return result;
}

void lock_sem(sem_id id) {
    sem_cluster* r = checked(id, sem_kind::lock);
    if (!r) return;
    std::uint32_t i = sem_index(id);
    if (r->held[i]) {
        signal_message(SEM_ALREADY_LOCKED, 1, id);
        return;
    }
    if (i < r->highest_held) {
        signal_message(SEM_LOCK_ORDER, 2, i, r->highest_held);
        return;
    }
    sembuf op{static_cast<unsigned short>(i), -1, 0};
    if (semop_restarting(r->set_id, &op, 1) != 0) {
        // Not taken: marking it held would let the later unlock raise a
        // semaphore nobody took and admit two holders.
        report_errno(errno, "lock_sem(%d)", id);
        return;
    }
    r->held[i] = 1;
    if (i > r->highest_held) r->highest_held = i;
}

void unlock_sem(sem_id id) {
    sem_cluster* r = checked(id, sem_kind::lock);
    if (!r) return;
    std::uint32_t i = sem_index(id);
    if (!r->held[i]) {
        signal_message(SEM_NOT_LOCKED, 1, id);
        return;
    }
    sembuf op{static_cast<unsigned short>(i), 1, 0};
    if (semop_restarting(r->set_id, &op, 1) != 0) report_errno(errno, "unlock_sem(%d)", id);

    // Cleared even after a failure: the lock is no longer ours to release.
    r->held[i] = 0;
    std::uint32_t highest = 0;
    for (std::uint32_t k = r->highest_held; k >= 1; --k) {
        if (r->held[k]) {
            highest = k;
            break;
        }
    }
    r->highest_held = highest;
}

int read_sem(sem_id id, int* pid) {
    *pid = 0;
    sem_cluster* r = checked(id, sem_kind::lock);
    if (!r) return 0;
    int i = static_cast<int>(sem_index(id));
    int taken = 0;
    int value = ::semctl(r->set_id, i, GETVAL);
    if (value < 0)
        report_errno(errno, "read_sem(%d)", id);
    else
        taken = value == 0 ? 1 : 0;
    int last = ::semctl(r->set_id, i, GETPID);
    if (last < 0)
        report_errno(errno, "read_sem(%d)", id);
    else
        *pid = last;
    return taken;
}

int sem_is_held(sem_id id) {
    sem_cluster* r = checked(id, sem_kind::lock);
    return r ? r->held[sem_index(id)] : 0;
}

namespace {

// Read, then write: not one atomic step (no caller needs it to be).
int exchange_flag(sem_id id, int value, const char* format) {
    sem_cluster* r = checked(id, sem_kind::flag);
    if (!r) return 0;
    int semaphore = flag_semaphore(*r, id);
    int previous = ::semctl(r->set_id, semaphore, GETVAL);
    if (previous < 0) {
        report_errno(errno, format, id);
        return 0;
    }
    semun arg{};
    arg.val = value;
    if (::semctl(r->set_id, semaphore, SETVAL, arg) != 0) {
        report_errno(errno, format, id);
        return 0;
    }
    return previous;
}

}  // namespace

int mvl_setef(sem_id id) { return exchange_flag(id, 1, "mvl_setef(%d)"); }

int mvl_clref(sem_id id) { return exchange_flag(id, 0, "mvl_clref(%d)"); }

int mvl_readef(sem_id id) {
    sem_cluster* r = checked(id, sem_kind::flag);
    if (!r) return 0;
    int value = ::semctl(r->set_id, flag_semaphore(*r, id), GETVAL);
    if (value < 0) {
        report_errno(errno, "mvl_readef(%d)", id);
        return 0;
    }
    return value;
}

void mvl_waitef(sem_id id) {
    sem_cluster* r = checked(id, sem_kind::flag);
    if (!r) return;
    int semaphore = flag_semaphore(*r, id);
    int waiting = ::semctl(r->set_id, semaphore, GETNCNT);
    if (waiting < 0)
        report_errno(errno, "mvl_waitef(%d)", id);
    else if (waiting > 0)
        signal_message(SEM_MULTIPLE_WAIT, 1, id);

    // Take one and give it back in one step: returns once the flag is set
    // and leaves it set.
    sembuf ops[2] = {{static_cast<unsigned short>(semaphore), -1, 0},
                     {static_cast<unsigned short>(semaphore), 1, 0}};
    if (semop_restarting(r->set_id, ops, 2) != 0) report_errno(errno, "mvl_waitef(%d)", id);
}

void release_held_sems_quietly(sem_id cluster) {
    const unsigned c = sem_cluster_number(cluster);
    if (c >= SEM_CLUSTERS || !defined(clusters[c])) return;
    sem_cluster& r = clusters[c];
    for (std::uint32_t i = 0; i < r.lock_count && i < SEM_MAX_LOCKS; ++i) {
        if (!r.held[i]) continue;
        sembuf op{static_cast<unsigned short>(i), 1, 0};
        while (semop(r.set_id, &op, 1) != 0 && errno == EINTR) {
        }
        r.held[i] = 0;
    }
    r.highest_held = 0;
}
