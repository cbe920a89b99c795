// Antenna library start: roles on new and old segments, the service start,
// the setup check, the history lock call-backs and the small accessors.
// Every scenario that attaches runs in a forked child (one attachment per
// process), so competitors are real processes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>

#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_lib.h"
#include "tests/devices/ant_fixture.h"

namespace {

using ant_test::AntTest;
using ant_test::shared_words;
using nalo_test::fork_child;
using nalo_test::wait_child;

// Runs fn in a child and returns its status_code.
status_code in_child(const std::function<status_code()>& fn) {
    // The result has to travel back through shared_words, because a plain local set by the child
    // after the fork would change only the child's own copy. The child's exit code stays free to
    // say whether the child itself ran to its end.
    shared_words out;
    const int pid = fork_child([&] {
        out[0] = fn();
        return 0;
    });
    EXPECT_EQ(wait_child(pid), 0);
    return out[0];
}

TEST(AntNames, ClientTypesAndMessages) {
    const char* names[] = {"CLI", "XMT0", "RCV0", "XMT1", "RCV1", "SIMX", "SIMR",
                           "QMT", "KVX",  "STOP", "EXP",  "CHAT", "LOG",  "STRT"};
    for (unsigned t = 0; t < 14; ++t) EXPECT_STREQ(AntClientTypeName(t), names[t]);
    EXPECT_STREQ(AntClientTypeName(14), "????");
    EXPECT_STREQ(AntClientTypeName(0xFFFFFFFF), "????");
    EXPECT_STREQ(ant_message_text(0x640033), "Setup has changed, please run qant");
    EXPECT_STREQ(ant_message_text(0x640001), "ANT Internal Error");
    EXPECT_STREQ(ant_message_text(0x64004B), "Extended header dynamic link to %s OK");
    // The slot sits in bits 11 and up: 3 << 11 is 0x1800, so the code looked up is 0x641836.
    // Masking with 0xFF07FF brings back 0x640036, and other tests here use the same mask when they
    // compare statuses that carry an argument.
    EXPECT_STREQ(ant_message_text(0x640036 | (3u << 11)), "Bad arg to AntSet");  // argument slot ignored
    // Both codes give null rather than a default text: 0x640006 has the right upper part but no
    // message of its own, and 0x650001 has a different upper part. Callers must be ready for null.
    EXPECT_EQ(ant_message_text(0x640006), nullptr);
    EXPECT_EQ(ant_message_text(0x650001), nullptr);
}

// The first client creates the segment and so triggers the service start, which reads the setup
// text written here. The value 24 seen through AntGetSetup shows that the start finished before
// AntLibInit returned.
TEST_F(AntTest, PlainClientOnANewSegmentRunsTheServiceAndAttaches) {
    write_setup_text("ant_manual_setup.fazvelmax = 24\n");
    shared_words out;
    // The calls build on each other inside one process. A repeated init with the same type is
    // accepted, one with another type is refused with ANT_TYPE_CHANGE and leaves the attachment
    // usable, and after AntLibExit the setup pointer is null again.
    const int pid = fork_child([&] {
        out[0] = AntLibInit(ANT_CLI);
        const ant_manual_setup* s = AntGetSetup();
        out[1] = s ? static_cast<std::uint32_t>(s->fazvelmax) : 0;
        out[2] = AntLibInit(ANT_CLI);  // same type again
        out[3] = AntLibInit(ANT_QMT);  // another type
        out[4] = AntLibExit();
        out[5] = AntGetSetup() == nullptr;
        return 0;
    });
    ASSERT_EQ(wait_child(pid), 0);
    EXPECT_EQ(out[0], STATUS_OK);
    EXPECT_EQ(out[1], 24u);
    EXPECT_EQ(out[2], STATUS_OK);
    EXPECT_EQ(out[3], ANT_TYPE_CHANGE);
    EXPECT_EQ(out[4], STATUS_OK);
    EXPECT_EQ(out[5], 1u);
    // The service's daemon holds the segment: a second client finds it old
    // and runs the setup check instead.
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_CLI); }), STATUS_OK);
    // Only the file changes; the running segment still holds 24. The check compares the two, so
    // clients that run it are refused until the service is started again with the new file.
    write_setup_text("ant_manual_setup.fazvelmax = 30\n");
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_CLI); }), ANT_SETUP_CHANGED);
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_QMT); }), ANT_SETUP_CHANGED);
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_XMT0); }), STATUS_OK);  // link roles skip the check
}

// Each row makes the service start go wrong in another way and then expects the same end state: no
// setup pointer, an exit call that still succeeds, and no key left in the system.
TEST_F(AntTest, FailedServiceStartsLeaveNothingBehind) {
    struct row {
        const char* what;
        const char* mode;  // of the stand-in; null: no program at all
        int wait_ms;
        // The last row's 0 is not compared with anything. A missing program is reported as an
        // errno status, so that row is checked through is_errno_status with ENOENT instead.
        status_code expected;
    };
    const row rows[] = {
        {"exits non-zero", "fail", 10000, ANT_LAUNCH_FAILED},
        {"keeps no segment", "nokeep", 10000, ANT_NOT_STARTED},
        {"outlasts the bound", "slow", 300, ANT_LAUNCH_FAILED},
        {"missing", nullptr, 10000, 0},
    };
    // The row that deletes the program has to stay last, because the rows before it need sant in
    // place to run it in their mode.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.mode)
            set_mode("sant", r.mode);
        else
            ::unlink((bin + "/sant").c_str());
        shared_words out;
        const int pid = fork_child([&] {
            // The bound must be set before AntLibInit, which does the waiting. With 300 ms the
            // slow program is given up as ANT_LAUNCH_FAILED, while the other rows get 10000 ms so
            // that their own failure shows and not the bound.
            AntSetServiceWait(r.wait_ms);
            out[0] = AntLibInit(ANT_CLI);
            out[1] = AntGetSetup() == nullptr;
            // AntLibExit after a failed init must return STATUS_OK, so callers can clean up
            // without first asking whether they attached.
            out[2] = AntLibExit();
            return 0;
        });
        ASSERT_EQ(wait_child(pid), 0);
        if (r.mode)
            EXPECT_EQ(out[0], r.expected);
        else
            EXPECT_TRUE(is_errno_status(out[0], ENOENT)) << std::hex << out[0];
        EXPECT_EQ(out[1], 1u);
        EXPECT_EQ(out[2], STATUS_OK);
        EXPECT_TRUE(keys.leftovers().empty());
    }
}

TEST_F(AntTest, UnsetProgramDirectoryIsNamed) {
    // The variable is removed in the parent before the fork, so the child starts without it.
    unsetenv("NALO_BIN");
    shared_words out;
    ASSERT_EQ(wait_child(fork_child([&] {
        const status_code st = AntLibInit(ANT_CLI);
        out[0] = st;
        // The text is made in the child, the process that received the status, and only the
        // outcome of the search goes back to the parent.
        out[1] = std::string(message_to_text(st, 0, nullptr)).find("NALO_BIN") != std::string::npos;
        return 0;
    })), 0);
    // The mask drops bits 11 to 15, where the status carries its argument slot. Without it the
    // comparison would depend on which slot the variable's name was given.
    EXPECT_EQ(out[0] & 0xFF07FF, 0x6B004Au);
    EXPECT_EQ(out[1], 1u);
    EXPECT_TRUE(keys.leftovers().empty());
}

// None of these types may bring up a segment by itself. The simulator roles get a status of their
// own, and a number past the last type is refused as ANT_BAD_TYPE. After each refusal the new
// segment must be gone again, or the next row would find an old one.
TEST_F(AntTest, RolesOnANewSegmentAreRefused) {
    struct row {
        ant_client_type type;
        status_code expected;
    };
    const row rows[] = {
        {ANT_XMT0, ANT_NOT_STARTED},    {ANT_XMT1, ANT_NOT_STARTED}, {ANT_RCV0, ANT_NOT_STARTED},
        {ANT_RCV1, ANT_NOT_STARTED},    {ANT_SIMX, ANT_SIM_BEFORE_ANT}, {ANT_SIMR, ANT_SIM_BEFORE_ANT},
        {ANT_STOP, ANT_NOT_STARTED},    {ANT_LOG, ANT_NOT_STARTED},  {static_cast<ant_client_type>(14), ANT_BAD_TYPE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(AntClientTypeName(r.type));
        shared_words out;
        const int pid = fork_child([&] {
            out[0] = AntLibInit(r.type);
            out[1] = AntGetSetup() == nullptr;
            return 0;
        });
        ASSERT_EQ(wait_child(pid), 0);
        EXPECT_EQ(out[0], r.expected);
        EXPECT_EQ(out[1], 1u);
        EXPECT_TRUE(keys.leftovers().empty());
    }
}

// A child that takes a role and holds it until told to go; go = 1 detaches
// first, go = 2 ends without detaching.
struct holder {
    // The constructor returns once the child has reported or 10 seconds have passed, so a test can
    // read status() straight away. There is no destructor that ends the child: a holder that is
    // never released leaves its child polling.
    explicit holder(ant_client_type type) {
        pid = fork_child([this, type] {
            words[0] = AntLibInit(type);
            // The ready word is written after the status. In the other order the parent could wake
            // up and read a status that is not there yet.
            words[1] = 1;
            while (words[2] == 0) usleep(1000);
            if (words[2] == 1) AntLibExit();
            return 0;
        });
        nalo_test::wait_until([this] { return words[1] == 1; }, 10000);
    }
    status_code status() { return words[0]; }
    // The wait is part of the release, so when it returns the child has ended and the slot in the
    // segment shows the final state.
    void release(int how) {
        words[2] = static_cast<std::uint32_t>(how);
        EXPECT_EQ(wait_child(pid), 0);
    }
    // Word 0 is the init status, word 1 the ready mark and word 2 the order to go. Both processes
    // use the same words, so a slot may not be reused for something else.
    shared_words words;
    int pid = -1;
};

TEST_F(AntTest, UniqueRolesOnAnOldSegment) {
    AntCluster* c = make_old_segment();
    struct row {
        ant_client_type type;
        // A plain function pointer is enough here because the lambdas in the table capture
        // nothing. It finds the process id field that belongs to the role, in whatever cluster it
        // is given.
        std::int32_t* (*slot)(AntCluster*);
        status_code second;
    };
    const row rows[] = {
        {ANT_XMT0, [](AntCluster* x) { return &x->channel1.xmt_pid; }, ANT_TWO_XMT},
        {ANT_RCV0, [](AntCluster* x) { return &x->channel1.rcv_pid; }, ANT_TWO_RCV},
        {ANT_XMT1, [](AntCluster* x) { return &x->channel2.xmt_pid; }, ANT_TWO_XMT},
        {ANT_RCV1, [](AntCluster* x) { return &x->channel2.rcv_pid; }, ANT_TWO_RCV},
        {ANT_SIMX, [](AntCluster* x) { return &x->simx_pid; }, ANT_TWO_SIMX},
        {ANT_SIMR, [](AntCluster* x) { return &x->simr_pid; }, ANT_TWO_SIMR},
        {ANT_CHAT, [](AntCluster* x) { return &x->chat_pid; }, ANT_TWO_CHAT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(AntClientTypeName(r.type));
        holder first(r.type);
        ASSERT_EQ(first.status(), STATUS_OK);
        EXPECT_EQ(*r.slot(c), first.pid);
        // The first holder is still alive at this point, which is what makes the second init fail.
        // Releasing it earlier would free the slot and turn the expected refusal into a success.
        EXPECT_EQ(in_child([&] { return AntLibInit(r.type); }), r.second);
        first.release(1);
        EXPECT_EQ(*r.slot(c), 0);
        // A process that ended without detaching leaves its id; it counts
        // as free.
        holder gone(r.type);
        ASSERT_EQ(gone.status(), STATUS_OK);
        gone.release(2);
        EXPECT_EQ(*r.slot(c), gone.pid);
        // The slot still holds the id of the ended process, yet the init succeeds. A role is
        // therefore taken only when its slot names a living process, not merely when it is
        // non-zero.
        EXPECT_EQ(in_child([&] { return AntLibInit(r.type); }), STATUS_OK);
    }
    // Simulator roles set the simulator flag, others do not.
    shared_words out;
    ASSERT_EQ(wait_child(fork_child([&] {
        AntLibInit(ANT_SIMX);
        out[0] = AntIsSimulator();
        return 0;
    })), 0);
    ASSERT_EQ(wait_child(fork_child([&] {
        AntLibInit(ANT_RCV0);
        out[1] = AntIsSimulator();
        return 0;
    })), 0);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 0u);
}

// The log role differs from the others: its slot survives both the detach and the end of the
// process, and a later ANT_LOG is refused even though nobody runs under that id. Only clearing
// log_pid by hand opens the role again.
TEST_F(AntTest, LogSlotIsKeptAfterDetach) {
    AntCluster* c = make_old_segment();
    holder log(ANT_LOG);
    ASSERT_EQ(log.status(), STATUS_OK);
    log.release(1);
    EXPECT_EQ(c->log_pid, log.pid);
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_LOG); }), ANT_TWO_LOG);
    c->log_pid = 0;
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_LOG); }), STATUS_OK);
}

TEST_F(AntTest, StopStartAndChatRules) {
    AntCluster* c = make_old_segment();
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_STRT); }), ANT_ALREADY_RUNNING);
    // CHAT clears the chat value and follows the chat rules of the setup.
    c->chat_value = 77;
    c->setup.lControllingHost = 1;
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_CHAT); }), STATUS_OK);
    EXPECT_EQ(c->chat_value, 0u);
    // The chat rules have an order. With lControllingHost at 0 the answer is ANT_NOT_CONTROLLING,
    // but once the interface type is 2 as well, the answer becomes ANT_NO_CHAT_EXPORT although
    // lControllingHost is still 0, so the interface type is looked at first.
    c->setup.lControllingHost = 0;
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_CHAT); }), ANT_NOT_CONTROLLING);
    c->setup.iInterfaceType = 2;
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_CHAT); }), ANT_NO_CHAT_EXPORT);
    EXPECT_EQ(c->chat_pid, 0);  // refused after registering: the slot is free again
    // STOP sets the shut-down flag and removes the cluster when it detaches.
    EXPECT_EQ(in_child([] {
                  status_code st = AntLibInit(ANT_STOP);
                  if (st == STATUS_OK) st = AntLibExit();
                  return st;
              }),
              STATUS_OK);
    // The parent still has the segment mapped, so the flag can be read after the stopping client
    // has removed the cluster's name.
    EXPECT_EQ(c->shut_down, 1);
    bool cluster_left = false;
    // Only entries that carry the cluster's name count here. Other keys may remain at this point,
    // so the test does not ask for an empty list as others do.
    for (const std::string& l : keys.leftovers())
        if (l.find(ANT_CLUSTER_NAME) != std::string::npos) cluster_left = true;
    EXPECT_FALSE(cluster_left);
}

TEST_F(AntTest, SetupCheckOfExpectedProcesses) {
    AntCluster* c = make_old_segment();
    struct row {
        std::uint16_t rcv0, xmt0, rcv1, xmt1;
        status_code expected;
    };
    // Receive 0, transmit 0, receive 1, transmit 1 in that order.
    const row rows[] = {
        {1, 0, 0, 0, ANT_RCV_ERROR}, {0, 1, 0, 0, ANT_XMT_ERROR}, {0, 0, 1, 0, ANT_RCV_ERROR},
        {0, 0, 0, 1, ANT_XMT_ERROR}, {1, 1, 0, 0, ANT_RCV_ERROR}, {0, 1, 1, 0, ANT_XMT_ERROR},
        {0, 0, 1, 1, ANT_RCV_ERROR}, {0, 0, 0, 0, STATUS_OK},
    };
    // With two processes absent, the first in the order above decides. {1,1,0,0} reports the
    // receiver and {0,1,1,0} the transmitter, because channel 1 is finished before channel 2 is
    // looked at.
    for (const row& r : rows) {
        c->channel1.rcv_expected = r.rcv0;
        c->channel1.xmt_expected = r.xmt0;
        c->channel2.rcv_expected = r.rcv1;
        c->channel2.xmt_expected = r.xmt1;
        EXPECT_EQ(in_child([] { return AntLibInit(ANT_CLI); }), r.expected)
            << r.rcv0 << r.xmt0 << r.rcv1 << r.xmt1;
    }
    // An expected process that registered satisfies the check.
    c->channel1.rcv_expected = 1;
    // The test's own process id is used because it certainly belongs to a living process while the
    // child runs its check.
    c->channel1.rcv_pid = static_cast<std::int32_t>(getpid());
    EXPECT_EQ(in_child([] { return AntLibInit(ANT_KVX); }), STATUS_OK);
    // A missing setup file gives the reader's status.
    ::unlink((config + "/" + ANT_SETUP_FILE).c_str());
    EXPECT_TRUE(is_errno_status(in_child([] { return AntLibInit(ANT_EXP); }), ENOENT));
}

// Four processes compete for the receiver slot of channel 1 in each round. Exactly one may win,
// the slot must hold the winner's id, and the others must see ANT_TWO_RCV.
TEST_F(AntTest, TwoProcessesRaceForOneRole) {
    AntCluster* c = make_old_segment();
    for (int round = 0; round < 20; ++round) {
        shared_words w;
        int pids[4];
        for (int k = 0; k < 4; ++k) {
            pids[k] = fork_child([&w, k] {
                // The children spin without sleeping, so they leave the loop nearly together when
                // word 0 is set. Sleeping here would spread them out and make the race rarer.
                while (w[0] == 0) {
                }
                w[1 + k] = AntLibInit(ANT_RCV0);
                // Words 1 to 4 hold the statuses, 10 to 13 the done marks, and word 20 lets the
                // children go. They must stay alive until then: the id of an ended winner counts
                // as free, so a late child could win as well.
                w[10 + k] = 1;
                while (w[20] == 0) usleep(500);
                return 0;
            });
        }
        w[0] = 1;
        nalo_test::wait_until([&] { return w[10] && w[11] && w[12] && w[13]; }, 10000);
        int winners = 0;
        for (int k = 0; k < 4; ++k) {
            if (w[1 + k] == STATUS_OK) {
                ++winners;
                EXPECT_EQ(c->channel1.rcv_pid, pids[k]);
            } else {
                EXPECT_EQ(w[1 + k], ANT_TWO_RCV);
            }
        }
        EXPECT_EQ(winners, 1) << "round " << round;
        w[20] = 1;
        for (int pid : pids) wait_child(pid);
        // The children end without detaching, so the last winner's id is still in the slot and is
        // cleared for the next round.
        c->channel1.rcv_pid = 0;
    }
}

TEST_F(AntTest, HistoryUnlockReleasesALockTakenBeforeStop) {
    AntCluster* c = make_old_segment();
    shared_words out;
    ASSERT_EQ(wait_child(fork_child([&] {
        if (AntLibInit(ANT_CLI) != STATUS_OK) return 1;
        tseries_handle* h = ant_detail::angle_history();
        // The before call takes the lock and after gives it back. The flag is raised between the
        // two, which is the case under test: after must release what was taken even when the
        // cluster has been shut down meanwhile, or the lock would stay held.
        h->before(h, 0);
        out[0] = sem_is_held(ANT_LOCK_ANGLES);
        c->shut_down = 1;  // a "STOP" client arrives
        h->after();
        out[1] = sem_is_held(ANT_LOCK_ANGLES);
        h->before(h, 0);  // shut down: nothing taken
        out[2] = sem_is_held(ANT_LOCK_ANGLES);
        h->after();
        tseries_handle* i = ant_detail::inu_history();
        // The flag has to be cleared before the second history is tried, since before takes
        // nothing while it is set.
        c->shut_down = 0;
        i->before(i, 0);
        out[3] = sem_is_held(ANT_LOCK_INU);
        i->after();
        out[4] = sem_is_held(ANT_LOCK_INU);
        return 0;
    })), 0);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(out[3], 1u);
    EXPECT_EQ(out[4], 0u);
    int pid = 0;
    EXPECT_EQ(read_sem(ANT_LOCK_ANGLES, &pid), 0);  // free for everyone else
}

TEST_F(AntTest, AngleSourceByTypeAndSetup) {
    AntCluster* c = heap_segment();
    struct row {
        std::uint8_t source;
        ant_client_type type;
        int expected;
    };
    const row rows[] = {
        {0, ANT_RCV0, 1}, {0, ANT_RCV1, 1}, {0, ANT_QMT, 0}, {0, ANT_CLI, 0}, {1, ANT_QMT, 1}, {1, ANT_RCV0, 0},
        {2, ANT_KVX, 1},  {2, ANT_QMT, 0},  {3, ANT_RCV0, 0}, {3, ANT_KVX, 0},
    };
    for (const row& r : rows) {
        c->setup.iAngleSource = r.source;
        // The library is pointed at a heap segment instead of attaching, so the type can change
        // from row to row in one process without a fork and without ANT_TYPE_CHANGE. Source 0
        // picks the receivers, 1 picks QMT, 2 picks KVX, and 3 matches neither type tried with it.
        ant_detail::use_segment(c, r.type);
        EXPECT_EQ(AntIsAngleSource(), r.expected) << int(r.source) << " " << AntClientTypeName(r.type);
    }
    // Without a segment the accessors answer 0 and null instead of reading through a null pointer.
    ant_detail::use_segment(nullptr, ANT_CLI);
    EXPECT_EQ(AntIsAngleSource(), 0);
    EXPECT_EQ(AntGetSetup(), nullptr);
}

}  // namespace
