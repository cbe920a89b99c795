// Interval timer modes, sleeps and the periodic-sleep grid. Timer cases use
// real short timers and assert on counts and flags; the grid arithmetic is
// driven with an injected "now".
#include "services/timers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <ctime>

#include "tests/support/ipc_fixture.h"

namespace {

std::atomic<int> g_ticks{0};
// Installed as the SIGALRM handler itself, so it runs in signal context and touches nothing but an
// atomic counter.
void count_tick(int) { ++g_ticks; }

bool timer_armed() {
    itimerval now{};
    getitimer(ITIMER_REAL, &now);
    // A timer counts as armed while any time is left. Both parts are checked because a period
    // below one second leaves tv_sec at 0.
    return now.it_value.tv_sec != 0 || now.it_value.tv_usec != 0;
}

double monotonic_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_lib_init();
        g_ticks = 0;
    }
    void TearDown() override {
        // The timer has to be off before the default action returns: with the order reversed, an
        // alarm in between would end the test process, as that is SIGALRM's default.
        cancel_schedule_ef();
        signal(SIGALRM, SIG_DFL);
    }
    nalo_test::ReportCapture reports;
};

// Event-flag cases need a semaphore cluster of their own.
class TimerFlagTest : public nalo_test::IpcKeysTest {
protected:
    static constexpr sem_id CLUSTER = 6u << 16;
    void SetUp() override {
        user_lib_init();
        g_ticks = 0;
        keys.add_key("timer_cluster");
        ASSERT_EQ(create_sem_set("timer_cluster", 1, 4, CLUSTER), STATUS_OK);
        ASSERT_EQ(init_sem_set(CLUSTER), STATUS_OK);
    }
    void TearDown() override {
        cancel_schedule_ef();
        signal(SIGALRM, SIG_DFL);
        // The cluster goes after the timer is cancelled, so a late alarm cannot try to set a flag
        // in a removed cluster. The base class cleans up last.
        kill_sem_set(CLUSTER);
        nalo_test::IpcKeysTest::TearDown();
    }
    const sem_id flag = CLUSTER | 0;
    const sem_id other_flag = CLUSTER | 1;
    nalo_test::ReportCapture reports;
};

}  // namespace

TEST_F(TimerTest, CallbackRunsEveryPeriodUntilCancelled) {
    schedule_cbf(count_tick, 5);
    EXPECT_TRUE(timer_armed());
    ASSERT_TRUE(nalo_test::wait_until([] { return g_ticks >= 3; }));
    cancel_schedule_ef();
    EXPECT_FALSE(timer_armed());
    // Read after the cancel, so a tick just before it does not count. The 30 ms sleep spans six
    // periods of 5 ms.
    const int after_cancel = g_ticks;
    mvl_microSleep(30000);
    EXPECT_EQ(g_ticks, after_cancel);
    EXPECT_TRUE(reports.reports().empty());

    // The action stays installed after the cancel.
    struct sigaction now {};
    sigaction(SIGALRM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, count_tick);
    EXPECT_TRUE(now.sa_flags & SA_RESTART);
}

TEST_F(TimerTest, NonPositivePeriodArmsNothing) {
    for (int period : {0, -5}) {
        schedule_cbf(count_tick, period);
        schedule_ef_kernel(period);
        EXPECT_FALSE(timer_armed());
    }
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(TimerTest, ArmingTwiceIsReportedAndReplaces) {
    schedule_cbf(count_tick, 10000);
    schedule_cbf(count_tick, 5);
    auto twice = reports.of(TIMER_ALREADY_SET);
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].texts, std::vector<std::string>{"SCHEDULE_CBF"});
    // The number is the mode of the timer being replaced, 3 for a callback and 2 for an event flag
    // as the cases below show, while the text names the call that arms the new one.
    EXPECT_EQ(twice[0].numbers, std::vector<long long>{3});
    // The 5 ms timer replaced the 10 s one.
    EXPECT_TRUE(nalo_test::wait_until([] { return g_ticks >= 2; }));
}

TEST_F(TimerTest, ArmingUnblocksAlarm) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // Blocked on purpose: unless schedule_cbf unblocks the signal, the alarms stay pending and
    // g_ticks stays at 0.
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    schedule_cbf(count_tick, 5);
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGALRM));
    EXPECT_TRUE(nalo_test::wait_until([] { return g_ticks >= 1; }));
}

// Interruptions by the timer do not cut the sleep short.
TEST_F(TimerTest, MicroSleepResumesAfterSignals) {
    schedule_cbf(count_tick, 2);
    const double start = monotonic_seconds();
    // Alarms every 2 ms fall into the 50 ms sleep, and one is enough to end a plain sleep early.
    // The checks below set lower bounds alone, since a busy machine may sleep longer.
    mvl_microSleep(50000);
    const double slept = monotonic_seconds() - start;
    cancel_schedule_ef();
    EXPECT_GE(g_ticks, 1);
    EXPECT_GE(slept, 0.050);
}

TEST_F(TimerFlagTest, ZeroDelaySetsFlagAtOnce) {
    schedule_ef(flag, 0);
    EXPECT_EQ(mvl_readef(flag), 1);
    EXPECT_FALSE(timer_armed());
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(TimerFlagTest, OneShotSetsFlagAndReturnsToIdle) {
    schedule_ef(flag, 10);
    EXPECT_EQ(mvl_readef(flag), 0);
    ASSERT_TRUE(nalo_test::wait_until([this] { return mvl_readef(flag) == 1; }));
    EXPECT_FALSE(timer_armed());
    // Mode back at 0: arming again reports nothing.
    schedule_ef(other_flag, 10);
    ASSERT_TRUE(nalo_test::wait_until([this] { return mvl_readef(other_flag) == 1; }));
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(TimerFlagTest, CallbackReplacingEventFlagTimerIsReported) {
    schedule_ef(flag, 10000);
    schedule_cbf(count_tick, 5);
    auto twice = reports.of(TIMER_ALREADY_SET);
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].texts, std::vector<std::string>{"SCHEDULE_CBF"});
    EXPECT_EQ(twice[0].numbers, std::vector<long long>{2});
    ASSERT_TRUE(nalo_test::wait_until([] { return g_ticks >= 3; }));
    EXPECT_EQ(mvl_readef(flag), 0);
}

TEST_F(TimerFlagTest, EventFlagTimerReplacingCallbackIsReported) {
    schedule_cbf(count_tick, 10000);
    schedule_ef(flag, 5);
    auto twice = reports.of(TIMER_ALREADY_SET);
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].texts, std::vector<std::string>{"SCHEDULE_EF"});
    EXPECT_EQ(twice[0].numbers, std::vector<long long>{3});
    ASSERT_TRUE(nalo_test::wait_until([this] { return mvl_readef(flag) == 1; }));
    EXPECT_EQ(g_ticks, 0);
}

TEST_F(TimerFlagTest, CancelForgetsPendingFlag) {
    schedule_ef(flag, 20);
    cancel_schedule_ef();
    EXPECT_FALSE(timer_armed());
    mvl_microSleep(60000);
    EXPECT_EQ(mvl_readef(flag), 0);
    // The handler stays: a bare kernel arm now has no flag to set.
    schedule_ef_kernel(5);
    mvl_microSleep(40000);
    EXPECT_EQ(mvl_readef(flag), 0);
    EXPECT_TRUE(reports.reports().empty());
}

// next is input and output: it holds the last deadline and is moved on to the grid instant to
// sleep until. "On time" moves 1000.0 to 1000.1 and sleeps 1000.1 - 999.98 = 0.12 s. After a stall
// until 1000.73 the missed instants are dropped and 1000.8 is taken. The period is rounded to
// whole milliseconds first, so 2499 us counts as 2 ms and 499 us as none.
TEST(PeriodicSleepPlan, Grid) {
    struct {
        const char* what;
        std::uint32_t period_us;
        double next;
        double now;
        double next_after;
        std::int64_t sleep_us;
    } cases[] = {
        {"start on the grid from 1970", 2500000, 0.0, 1000000001.3, 1000000002.5, 1200000},
        {"on time", 100000, 1000.0, 999.98, 1000.1, 120000},
        {"late by less than half a period", 100000, 1000.0, 1000.14, 1000.1, 0},
        {"stalled several periods: no catching up", 100000, 1000.0, 1000.73, 1000.8, 70000},
        {"clock stepped back", 100000, 1000.0, 990.05, 990.1, 50000},
        {"period rounded to whole ms", 2499, 1.0, 1.0005, 1.002, 1500},
        {"period below 500 us only rounds", 499, 12.3456, 50.0, 12.346, 0},
        {"no period at all", 0, 7.0004, 50.0, 7.0, 0},
        {"longest period: no u32 wrap, no int overflow", 4294967295u, 1000.0, 1000.0, 5294.967, 4294967000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        double next = c.next;
        const std::int64_t sleep_us = timer_detail::periodic_sleep_plan(c.period_us, &next, c.now);
        // At 1e9 seconds neighbouring doubles are about 1.2e-7 apart, so instants and sleeps are
        // compared with a microsecond of tolerance.
        EXPECT_NEAR(next, c.next_after, 1e-6);
        EXPECT_NEAR(static_cast<double>(sleep_us), static_cast<double>(c.sleep_us), 1.0);
    }
}

TEST(PeriodicSleepPlan, NextStaysOnWholeMilliseconds) {
    double next = 0;
    double now = 1700000000.123456;
    for (int i = 0; i < 5; ++i) {
        timer_detail::periodic_sleep_plan(20000, &next, now);
        EXPECT_NEAR(next * 1000.0, std::round(next * 1000.0), 1e-3);
        // Pretends that the sleeper woke exactly on time. Errors from adding the period would
        // build up over the five rounds if next were not kept on whole milliseconds.
        now = next;
    }
}

// Real sleeping on a 20 ms grid: lands on grid instants, one period apart.
TEST(PeriodicSleep, WakesOnGridInstants) {
    // A start value of 0 puts the first wake-up on a multiple of 20 ms since 1970, so next / 0.02
    // has to be whole.
    double next = 0;
    mvl_periodicSleep(20000, &next);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const double now = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    const double ticks = next / 0.02;
    EXPECT_NEAR(ticks, std::round(ticks), 1e-3);
    EXPECT_GE(now, next - 0.001);

    // One period on, or more when this process was held up between calls.
    const double first = next;
    mvl_periodicSleep(20000, &next);
    const double periods = (next - first) / 0.02;
    EXPECT_GE(periods, 0.999);
    EXPECT_NEAR(periods, std::round(periods), 1e-3);
}
