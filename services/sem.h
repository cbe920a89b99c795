// Semaphore clusters: numbered locks and event flags shared by the suite.
//
// A cluster is one System V semaphore set found by name through its key file
// under NALO_KEYS (see shmem.h): its first semaphores are the locks (free 1,
// taken 0), the rest the event flags (clear 0, set 1). A sem_id is
// cluster number (0-8) << 16 | index; the operation says whether the index
// names a lock or a flag.
//
// Each process keeps one record per cluster number (counts, set id, key, the
// locks it holds and the highest of them); the records are private and
// unguarded (one thread). Locks of a cluster are taken in ascending index
// order, never twice, and released only by their holder; misuse is reported
// and refused. Nothing asks the system to undo on exit: the exit handler
// releases what the process still holds. Locks are never taken from signal
// handlers.
#pragma once

#include <cstdint>

#include "services/status.h"

using sem_id = std::uint32_t;

constexpr unsigned SEM_CLUSTERS = 9;
constexpr unsigned SEM_MAX_LOCKS = 32;  // held marks per cluster record

constexpr unsigned sem_cluster_number(sem_id id) { return (id >> 16) & 0xFF; }
constexpr unsigned sem_index(sem_id id) { return id & 0xFFFF; }

constexpr status_code SEM_BAD_LOCK = 0x6B0001;        // "Bad semaphore number: 0x%x"
constexpr status_code SEM_BAD_FLAG = 0x6B0002;        // "Bad event flag number: 0x%x"
constexpr status_code SEM_BAD_CLUSTER = 0x6B0014;     // "Bad Semaphore cluster 0x%x for NALO_KEYS/%s"
constexpr status_code SEM_SEMGET_FAILED = 0x6B0015;   // "Previous error returned by semget for NALO_KEYS/%s"
constexpr status_code SEM_CLUSTER_CHANGE = 0x6B0016;  // "Semaphore cluster NALO_KEYS/%s change attempted"
constexpr status_code SEM_NOT_DEFINED = 0x6B0017;     // "Semaphore/Eventflag cluster 0x%x not defined"
constexpr status_code SEM_LOCK_ORDER = 0x6B003C;      // "Bad locking order, locked 0x%x while 0x%x was locked"
constexpr status_code SEM_NOT_LOCKED_BY = 0x6B0052;   // "Function %s called without locking %s"
constexpr status_code SEM_ALREADY_LOCKED = 0x6B0055;  // "Attempt to lock a semaphore (0x%x) that is already locked"
constexpr status_code SEM_NOT_LOCKED = 0x6B005A;      // "Attempt to unlock a semaphore (0x%x) that was not locked"
constexpr status_code SEM_MULTIPLE_WAIT = 0x6B0070;   // "Multiple wait in progress on event flag 0x%x"

// Creates (0660, when absent) or attaches the set of lock_count + flag_count
// semaphores and records it under the cluster number of `cluster`. Does not
// initialise the values. More than SEM_MAX_LOCKS locks is refused.
status_code create_sem_set(const char* name, std::uint32_t lock_count, std::uint32_t flag_count, sem_id cluster);
int sem_cluster_defined(sem_id id);
// Locks free, flags clear. Only the creator of the shared state calls it.
status_code init_sem_set(sem_id cluster);
// Removes the set from the system and forgets the record.
status_code kill_sem_set(sem_id cluster);

void lock_sem(sem_id id);
void unlock_sem(sem_id id);
// 1 when the lock is taken by any process; pid = last process that operated on it.
int read_sem(sem_id id, int* pid);
// This process's held mark.
int sem_is_held(sem_id id);
// Releases every lock of the cluster this process holds, without reports:
// async-signal-safe, for the clean-up of a process ended by a fault.
void release_held_sems_quietly(sem_id cluster);

// Set and clear return the previous value; waiting returns once the flag is
// set and leaves it set.
int mvl_setef(sem_id id);
int mvl_clref(sem_id id);
int mvl_readef(sem_id id);
void mvl_waitef(sem_id id);
