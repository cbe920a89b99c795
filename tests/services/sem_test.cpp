// Locks and event flags of semaphore clusters, within one process and
// across forked processes. Each test has its own key directory; children
// leave through _exit with a result code.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "services/sem.h"
#include "services/shmem.h"
#include "tests/support/ipc_fixture.h"

namespace {

using nalo_test::fork_child;
using nalo_test::ReportCapture;
using nalo_test::wait_child;
using nalo_test::wait_until;

// The same string names the key file and the semaphore set, so add_key has to run before
// create_sem_set can find a key for it.
constexpr const char* CLUSTER = "nalo_sem_cluster";
// Locks take semaphores 0 to 10 of the set and flags follow at 11 to 14, so a raw semaphore number
// for a flag starts at LOCKS.
constexpr std::uint32_t LOCKS = 11;
constexpr std::uint32_t FLAGS = 4;

// The cluster number sits in the upper 16 bits and the index in the lower 16: id_of(1, 200) is
// 65536 + 200 = 65736. The index is not masked, so it must stay at or below 0xFFFF or it would
// change the cluster number.
constexpr sem_id id_of(unsigned cluster, unsigned index) { return (cluster << 16) | index; }

// Gives a test one initialised set as cluster 0 and reads it in two ways: through the service
// calls, and through raw semctl calls that bypass the service's own records. Comparing the two
// shows whether a held mark and the kernel's value agree.
class SemTest : public IpcKeysTest {
protected:
    // The order matters: the key file must exist before the set is created, and the set must be
    // created before init can give its semaphores their starting values. Clearing the reports last
    // lets a test count from zero.
    void SetUp() override {
        keys.add_key(CLUSTER);
        ASSERT_EQ(create_sem_set(CLUSTER, LOCKS, FLAGS, id_of(0, 0)), STATUS_OK);
        ASSERT_EQ(init_sem_set(id_of(0, 0)), STATUS_OK);
        reports.clear();
    }
    // The set is a kernel object that outlives the process, so it is removed here before the base
    // class tears down. The status is ignored because some tests have already removed the set or
    // killed the cluster.
    void TearDown() override {
        kill_sem_set(id_of(0, 0));
        IpcKeysTest::TearDown();
    }
    // A size of 0 without IPC_CREAT looks up an existing set and never makes one; the result is
    // negative once the set is gone.
    int set_id() const { return ::semget(keys.key_of(CLUSTER), 0, 0); }
    // For a lock, 1 means free and 0 means taken. For a flag, 1 means set.
    int value(int semaphore) const { return ::semctl(set_id(), semaphore, GETVAL); }
    // GETNCNT counts the processes asleep until the semaphore rises. Tests poll it to know that a
    // child is really blocked before they take the next step.
    int waiters(int semaphore) const { return ::semctl(set_id(), semaphore, GETNCNT); }
    // Asks for the held mark first, because unlocking a lock that is not held would itself add a
    // SEM_NOT_LOCKED report.
    void release_all() {
        for (unsigned i = 0; i < LOCKS; ++i)
            if (sem_is_held(id_of(0, i))) unlock_sem(id_of(0, i));
    }

    // The tests get no status back from lock_sem and unlock_sem, so a refusal shows up only in
    // these captured reports.
    ReportCapture reports;
};

// One scenario: take the locks in the given order, release some of them, then ask for one more
// lock.
struct OrderCase {
    std::vector<unsigned> take;
    std::vector<unsigned> release;
    unsigned ask;
    bool refused;
    // Read only when refused is true; accepted cases leave it at 0.
    long long highest;  // second value of the refusal
};

TEST_F(SemTest, LocksAreTakenInAscendingOrderOnly) {
    // The limit is the highest lock still held, not the last one taken. After taking 3 and 5,
    // releasing 3 leaves 5, so asking for 4 is refused with the numbers 4 and 5; releasing 5
    // instead leaves 3, so 4 is accepted. The cases with lock 0 check that holding index 0 does
    // not block a higher lock.
    const OrderCase cases[] = {
        {{3}, {}, 1, true, 3},
        {{3}, {}, 5, false, 0},
        {{3, 5}, {5, 3}, 1, false, 0},
        {{3, 5}, {3}, 4, true, 5},
        {{3, 5}, {5}, 4, false, 0},
        {{3, 5}, {5}, 1, true, 3},
        {{0}, {}, 1, false, 0},
        {{0, 2}, {2}, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ask " + std::to_string(c.ask));
        for (unsigned i : c.take) lock_sem(id_of(0, i));
        for (unsigned i : c.release) unlock_sem(id_of(0, i));
        // Leaves just the reports of the lock request that follows.
        reports.clear();
        lock_sem(id_of(0, c.ask));
        auto order = reports.of(SEM_LOCK_ORDER);
        if (c.refused) {
            ASSERT_EQ(order.size(), 1u);
            EXPECT_EQ(order[0].numbers, (std::vector<long long>{c.ask, c.highest}));
            EXPECT_EQ(sem_is_held(id_of(0, c.ask)), 0);
            EXPECT_EQ(value(c.ask), 1) << "a refused lock is not taken";
        } else {
            EXPECT_TRUE(reports.reports().empty());
            EXPECT_EQ(sem_is_held(id_of(0, c.ask)), 1);
            EXPECT_EQ(value(c.ask), 0);
        }
        // The cases share one cluster, so a lock left over here would change the highest held lock
        // of the next case.
        release_all();
        EXPECT_TRUE(reports.of(SEM_NOT_LOCKED).empty());
    }
}

TEST_F(SemTest, QuietReleaseFreesEveryHeldLockWithoutReports) {
    lock_sem(id_of(0, 1));
    lock_sem(id_of(0, 3));
    ASSERT_EQ(value(1), 0);
    ASSERT_EQ(value(3), 0);
    // The identifier's index is 0, yet locks 1 and 3 are freed: the call works on the whole
    // cluster, not on the lock named.
    release_held_sems_quietly(id_of(0, 0));
    EXPECT_EQ(value(1), 1);
    EXPECT_EQ(value(3), 1);
    EXPECT_EQ(value(0), 1) << "a lock not held is not raised";
    EXPECT_EQ(sem_is_held(id_of(0, 1)), 0);
    EXPECT_TRUE(reports.reports().empty());
    // With a stale mark for lock 1 or 3, asking for lock 0 would be refused as out of order.
    lock_sem(id_of(0, 0));  // nothing is held any more, so the order starts afresh
    EXPECT_EQ(sem_is_held(id_of(0, 0)), 1);
    unlock_sem(id_of(0, 0));
}

TEST_F(SemTest, DoubleLockAndUnlockOfAFreeLockAreRefused) {
    lock_sem(id_of(0, 0));
    // The semaphore is already 0, so a real wait here would never end. The call has to be refused
    // from the held mark before it reaches the semaphore.
    lock_sem(id_of(0, 0));
    auto twice = reports.of(SEM_ALREADY_LOCKED);
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].numbers, std::vector<long long>{0});
    int pid = 0;
    // read_sem answers 1 for a taken lock, the inverse of the raw semaphore value, and also hands
    // back the process that last operated on it.
    EXPECT_EQ(read_sem(id_of(0, 0), &pid), 1);
    EXPECT_EQ(pid, ::getpid());

    unlock_sem(id_of(0, 0));
    unlock_sem(id_of(0, 0));
    auto free_unlock = reports.of(SEM_NOT_LOCKED);
    ASSERT_EQ(free_unlock.size(), 1u);
    EXPECT_EQ(free_unlock[0].numbers, std::vector<long long>{0});
    EXPECT_EQ(value(0), 1) << "the second unlock must not raise the semaphore again";
    EXPECT_EQ(read_sem(id_of(0, 0), &pid), 0);
}

enum class op { lock, unlock, read, held, setef, clref, readef, waitef };

// Folds the different call shapes into one int, so that a refused operation can be checked as 0
// whichever it was. Calls without a result count as 0 here and are judged by their report alone.
int run(op o, sem_id id) {
    int pid = -1;
    switch (o) {
    case op::lock: lock_sem(id); return 0;
    case op::unlock: unlock_sem(id); return 0;
    // A refused read must return 0 and also set pid to 0. Since pid starts at -1, a call that
    // leaves it untouched adds 0x100 and fails the comparison.
    case op::read: {
        int r = read_sem(id, &pid);
        return r | (pid != 0 ? 0x100 : 0);
    }
    case op::held: return sem_is_held(id);
    case op::setef: return mvl_setef(id);
    case op::clref: return mvl_clref(id);
    case op::readef: return mvl_readef(id);
    case op::waitef: mvl_waitef(id); return 0;
    }
    return -1;
}

TEST_F(SemTest, BadIdentifiersAreReportedForEveryOperation) {
    keys.add_key("nalo_outef_cluster");
    // With no locks and 200 flags, index 0 is already a bad lock in this cluster and 200 is the
    // first bad flag.
    ASSERT_EQ(create_sem_set("nalo_outef_cluster", 0, 200, id_of(1, 0)), STATUS_OK);
    ASSERT_EQ(init_sem_set(id_of(1, 0)), STATUS_OK);
    // Flags are set so that a wrongly accepted waitef returns instead of hanging.
    for (unsigned i = 0; i < FLAGS; ++i) mvl_setef(id_of(0, i));
    reports.clear();

    const op lock_ops[] = {op::lock, op::unlock, op::read, op::held};
    const op flag_ops[] = {op::setef, op::clref, op::readef, op::waitef};
    struct Case {
        sem_id id;
        bool lock;
        status_code expected;
    };
    // Covers three stages: a cluster number out of range (9, 0xFF), one in range but never created
    // (3), and an index just past the end. Index 4 in cluster 0 is a valid lock but a bad flag, so
    // the bound must depend on the kind of operation.
    const Case cases[] = {
        {id_of(9, 0), true, SEM_BAD_CLUSTER},    {id_of(9, 0), false, SEM_BAD_CLUSTER},
        {id_of(3, 0), true, SEM_NOT_DEFINED},    {id_of(3, 0), false, SEM_NOT_DEFINED},
        {id_of(1, 0), true, SEM_BAD_LOCK},       {id_of(1, 200), false, SEM_BAD_FLAG},
        {id_of(0, LOCKS), true, SEM_BAD_LOCK},   {id_of(0, FLAGS), false, SEM_BAD_FLAG},
        {id_of(0, 0xFFFF), true, SEM_BAD_LOCK},  {id_of(0xFF, 1), false, SEM_BAD_CLUSTER},
    };
    for (const auto& c : cases) {
        // Both arrays have four entries, which lets the conditional yield one array type. Adding
        // an operation to just one of them would stop this loop from compiling.
        for (op o : c.lock ? lock_ops : flag_ops) {
            SCOPED_TRACE("id " + std::to_string(c.id) + " op " + std::to_string(static_cast<int>(o)));
            reports.clear();
            EXPECT_EQ(run(o, c.id), 0);
            ASSERT_EQ(reports.reports().size(), 1u);
            EXPECT_EQ(reports.reports()[0].status, c.expected);
            // The report carries the whole identifier, not the index alone: flag 200 of cluster 1
            // appears as 65736.
            EXPECT_EQ(reports.reports()[0].numbers, std::vector<long long>{c.id});
        }
    }
    // TearDown kills cluster 0 only, so this second set has to be removed here.
    EXPECT_EQ(kill_sem_set(id_of(1, 0)), STATUS_OK);
}

TEST_F(SemTest, EventFlagsSetClearAndWait) {
    const sem_id flag = id_of(0, 2);
    EXPECT_EQ(mvl_readef(flag), 0);
    EXPECT_EQ(mvl_setef(flag), 0);
    // Setting and clearing return the flag's previous state: the first set gives 0 and a repeated
    // one gives 1.
    EXPECT_EQ(mvl_setef(flag), 1);
    EXPECT_EQ(mvl_readef(flag), 1);
    // Flag i is semaphore lock count + i; the locks are untouched.
    EXPECT_EQ(value(LOCKS + 2), 1);
    EXPECT_EQ(value(2), 1);
    mvl_waitef(flag);  // set: returns at once
    EXPECT_EQ(mvl_readef(flag), 1);
    EXPECT_EQ(mvl_clref(flag), 1);
    EXPECT_EQ(mvl_readef(flag), 0);
    EXPECT_EQ(mvl_clref(flag), 0);
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(SemTest, CreatingAndAttachingClusters) {
    // Same name and counts again: accepted, and this process's held marks clear.
    lock_sem(id_of(0, 2));
    // Attaching again resets this process's view only. The semaphore stays at 0 until init_sem_set
    // below raises it, although nobody unlocked it.
    EXPECT_EQ(create_sem_set(CLUSTER, LOCKS, FLAGS, id_of(0, 0)), STATUS_OK);
    EXPECT_EQ(sem_is_held(id_of(0, 2)), 0);
    EXPECT_EQ(value(2), 0) << "the set itself keeps its values";
    EXPECT_EQ(init_sem_set(id_of(0, 0)), STATUS_OK);
    EXPECT_EQ(value(2), 1);

    // One lock fewer than the recorded 11 is refused, and the existing record of cluster 0 has to
    // survive the failed attempt.
    EXPECT_EQ(create_sem_set(CLUSTER, 10, FLAGS, id_of(0, 0)), STATUS_SIGNALLED);
    auto change = reports.of(SEM_CLUSTER_CHANGE);
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0].texts, std::vector<std::string>{CLUSTER});
    EXPECT_EQ(sem_cluster_defined(id_of(0, 5)), 1);

    reports.clear();
    EXPECT_EQ(create_sem_set(CLUSTER, LOCKS, FLAGS, id_of(9, 0)), STATUS_SIGNALLED);
    auto bad = reports.of(SEM_BAD_CLUSTER);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].numbers, std::vector<long long>{9});
    EXPECT_EQ(bad[0].texts, std::vector<std::string>{CLUSTER});
    EXPECT_EQ(sem_cluster_defined(id_of(9, 0)), 0);

    reports.clear();
    // No key file was added for this name, so the failure comes from the key lookup, before any
    // set is involved.
    status_code st = create_sem_set("no_such_cluster", 2, 0, id_of(2, 0));
    EXPECT_TRUE(is_errno_status(st, ENOENT)) << std::hex << st;
    EXPECT_EQ(reports.of(0x6B004C).size(), 1u);
    EXPECT_EQ(sem_cluster_defined(id_of(2, 0)), 0);

    // An existing set with fewer semaphores than asked for.
    keys.add_key("small_cluster");
    // Made directly with semget so that the service has no record of it. Asking for 5 semaphores
    // where 3 exist makes semget fail with EINVAL.
    int small = ::semget(keys.key_of("small_cluster"), 3, IPC_CREAT | 0660);
    ASSERT_GE(small, 0);
    reports.clear();
    EXPECT_EQ(create_sem_set("small_cluster", 5, 0, id_of(2, 0)), STATUS_SIGNALLED);
    // Two reports are expected in this order: the errno cause, then the service's own message
    // naming the cluster.
    ASSERT_EQ(reports.reports().size(), 2u);
    EXPECT_TRUE(is_errno_status(reports.reports()[0].status, EINVAL));
    EXPECT_NE(status_slot(reports.reports()[0].status), 0u);
    EXPECT_EQ(reports.reports()[1].status, SEM_SEMGET_FAILED);
    EXPECT_EQ(reports.reports()[1].texts, std::vector<std::string>{"small_cluster"});
    EXPECT_EQ(sem_cluster_defined(id_of(2, 0)), 0);
    ::semctl(small, 0, IPC_RMID);

    // Reports are not cleared here on purpose: the count must still be the two from small_cluster
    // after these four calls.
    EXPECT_EQ(init_sem_set(id_of(9, 0)), SEM_BAD_CLUSTER);
    EXPECT_EQ(init_sem_set(id_of(3, 0)), SEM_NOT_DEFINED);
    EXPECT_EQ(kill_sem_set(id_of(9, 0)), SEM_BAD_CLUSTER);
    EXPECT_EQ(kill_sem_set(id_of(3, 0)), SEM_NOT_DEFINED);
    EXPECT_EQ(reports.reports().size(), 2u) << "init and kill of bad clusters report nothing";
}

TEST_F(SemTest, MoreLocksThanTheHeldMarksIsRefused) {
    keys.add_key("wide_cluster");
    // One lock more than the 32 a process can mark as held. The refusal has to come before semget,
    // which the lookup below confirms.
    EXPECT_EQ(create_sem_set("wide_cluster", 33, 0, id_of(2, 0)), STATUS_SIGNALLED);
    EXPECT_EQ(reports.reports().size(), 1u);
    EXPECT_EQ(sem_cluster_defined(id_of(2, 0)), 0);
    EXPECT_LT(::semget(keys.key_of("wide_cluster"), 0, 0), 0) << "no set made for a refused cluster";

    reports.clear();
    // The limit applies to locks alone: 32 locks plus a flag make 33 semaphores and are accepted.
    // Index 31 then uses the last held mark.
    ASSERT_EQ(create_sem_set("wide_cluster", 32, 1, id_of(2, 0)), STATUS_OK);
    ASSERT_EQ(init_sem_set(id_of(2, 0)), STATUS_OK);
    lock_sem(id_of(2, 31));
    EXPECT_EQ(sem_is_held(id_of(2, 31)), 1);
    unlock_sem(id_of(2, 31));
    EXPECT_TRUE(reports.reports().empty());
    EXPECT_EQ(kill_sem_set(id_of(2, 0)), STATUS_OK);
}

TEST_F(SemTest, KillForgetsTheClusterAlsoWhenTheSetIsGone) {
    // Removes the set behind the service's back, leaving it with a record of a set that no longer
    // exists.
    ASSERT_EQ(::semctl(set_id(), 0, IPC_RMID), 0);
    // The errno is returned, not reported, and the record is dropped all the same. Otherwise the
    // cluster number could not be given up after an outside removal.
    status_code st = kill_sem_set(id_of(0, 0));
    EXPECT_TRUE(is_errno_status(st, EINVAL)) << std::hex << st;
    EXPECT_TRUE(reports.reports().empty());
    EXPECT_EQ(sem_cluster_defined(id_of(0, 0)), 0);
    EXPECT_EQ(kill_sem_set(id_of(0, 0)), SEM_NOT_DEFINED);
}

// A lock whose wait failed is not held: unlocking it is a reported no-op,
// and it does not count for the locking order.
TEST_F(SemTest, FailedLockIsNotHeld) {
    // With the set gone before the call, the semaphore operation fails at once with EINVAL instead
    // of waiting.
    ASSERT_EQ(::semctl(set_id(), 0, IPC_RMID), 0);
    lock_sem(id_of(0, 4));
    ASSERT_EQ(reports.reports().size(), 1u);
    EXPECT_TRUE(is_errno_status(reports.reports()[0].status, EINVAL));
    EXPECT_EQ(sem_is_held(id_of(0, 4)), 0);

    reports.clear();
    // Lock 2 is below 4, so a mark wrongly left by the failed lock would show up as an order
    // refusal. This request fails too, for lack of a set, so only that one kind of report is
    // checked.
    lock_sem(id_of(0, 2));
    EXPECT_TRUE(reports.of(SEM_LOCK_ORDER).empty());

    reports.clear();
    unlock_sem(id_of(0, 4));
    auto r = reports.of(SEM_NOT_LOCKED);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].numbers, std::vector<long long>{id_of(0, 4)});
    EXPECT_EQ(reports.reports().size(), 1u) << "no semaphore operation on a lock never taken";
}

TEST_F(SemTest, WaitThatFailsInAnotherProcessLeavesTheLockFree) {
    lock_sem(id_of(0, 1));
    int child = fork_child([] {
        ReportCapture child_reports;
        // The fork copied the parent's held mark for lock 1. Without clearing it by attaching
        // again, the child would be refused as already holding the lock instead of waiting.
        if (create_sem_set(CLUSTER, LOCKS, FLAGS, id_of(0, 0)) != STATUS_OK) return 1;
        lock_sem(id_of(0, 1));  // waits until the set is removed under it
        if (sem_is_held(id_of(0, 1))) return 2;
        // EIDRM means that the set vanished while the child slept; a set already gone at the call
        // would give EINVAL.
        if (child_reports.of_number(0x6A0000 | EIDRM).size() != 1) return 3;
        unlock_sem(id_of(0, 1));
        return child_reports.of(SEM_NOT_LOCKED).size() == 1 ? 0 : 4;
    });
    ASSERT_GT(child, 0);
    // Removing the set before the child is asleep would test the wrong failure, so the parent
    // waits for one queued process.
    ASSERT_TRUE(wait_until([&] { return waiters(1) == 1; }));
    ASSERT_EQ(::semctl(set_id(), 0, IPC_RMID), 0);
    EXPECT_EQ(wait_child(child), 0);
}

TEST_F(SemTest, SecondProcessWaitsUntilTheHolderUnlocks) {
    const sem_id lock = id_of(0, 2);
    const sem_id holds = id_of(0, 1);
    // The same number as the lock above, but used as a flag: the lock is semaphore 2 and this flag
    // is semaphore 11 + 2 = 13, so they do not interfere.
    const sem_id release = id_of(0, 2);
    lock_sem(lock);
    int child = fork_child([&] {
        ReportCapture child_reports;
        // The records came with the fork; attaching again clears the held marks.
        if (create_sem_set(CLUSTER, LOCKS, FLAGS, id_of(0, 0)) != STATUS_OK) return 1;
        lock_sem(lock);
        mvl_setef(holds);
        mvl_waitef(release);
        unlock_sem(lock);
        return child_reports.reports().empty() ? 0 : 2;
    });
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_until([&] { return waiters(2) == 1; })) << "child never queued on the lock";
    // The child raises this flag only after its lock_sem returns, so a clear flag shows that it is
    // still waiting.
    EXPECT_EQ(mvl_readef(holds), 0) << "child got the lock while this process held it";
    int pid = 0;
    EXPECT_EQ(read_sem(lock, &pid), 1);
    EXPECT_EQ(pid, ::getpid());

    unlock_sem(lock);
    // Waits until the child says it has the lock; reading the owner any earlier could race with
    // the handover.
    mvl_waitef(holds);
    EXPECT_EQ(read_sem(lock, &pid), 1);
    EXPECT_EQ(pid, child);
    // The child keeps the lock until this flag is set, which keeps the two owner checks above
    // stable.
    mvl_setef(release);
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_EQ(read_sem(lock, &pid), 0);
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(SemTest, FlagSetInOneProcessWakesEveryWaiterAndStaysSet) {
    const sem_id flag = id_of(0, 3);
    int first = fork_child([&] {
        mvl_waitef(flag);
        return mvl_readef(flag) == 1 ? 0 : 1;
    });
    ASSERT_GT(first, 0);
    // The second child starts only once the first is asleep on semaphore 11 + 3 = 14. That fixes
    // which of them finds another waiter and reports SEM_MULTIPLE_WAIT.
    ASSERT_TRUE(wait_until([&] { return waiters(LOCKS + 3) == 1; }));
    int second = fork_child([&] {
        ReportCapture child_reports;
        mvl_waitef(flag);
        auto multiple = child_reports.of(SEM_MULTIPLE_WAIT);
        if (multiple.size() != 1 || multiple[0].numbers != std::vector<long long>{flag}) return 2;
        return mvl_readef(flag) == 1 ? 0 : 1;
    });
    ASSERT_GT(second, 0);
    // Both must be asleep before the flag is set, or a late one would pass straight through and
    // prove nothing about waking.
    ASSERT_TRUE(wait_until([&] { return waiters(LOCKS + 3) == 2; }));
    EXPECT_EQ(mvl_setef(flag), 0);
    EXPECT_EQ(wait_child(first), 0);
    EXPECT_EQ(wait_child(second), 0);
    EXPECT_EQ(mvl_readef(flag), 1);
}

// Nothing is undone at exit: a holder that dies leaves its lock taken until
// the cluster is initialised again.
TEST_F(SemTest, LockOfAnEndedProcessStaysTakenUntilInit) {
    int child = fork_child([] {
        if (create_sem_set(CLUSTER, LOCKS, FLAGS, id_of(0, 0)) != STATUS_OK) return 1;
        lock_sem(id_of(0, 6));
        return sem_is_held(id_of(0, 6)) ? 0 : 2;
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(wait_child(child), 0);
    int pid = 0;
    // The process number is kept with the semaphore, so it still names the child after its exit.
    EXPECT_EQ(read_sem(id_of(0, 6), &pid), 1);
    EXPECT_EQ(pid, child);
    // Held marks belong to a process: the lock is taken, but not by this one, so unlock_sem here
    // could not free it.
    EXPECT_EQ(sem_is_held(id_of(0, 6)), 0);
    EXPECT_EQ(init_sem_set(id_of(0, 0)), STATUS_OK);
    EXPECT_EQ(read_sem(id_of(0, 6), &pid), 0);
}

}  // namespace
