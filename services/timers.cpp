// Interval timer (ITIMER_REAL / SIGALRM) and sleeps.
//
// Owns the timer mode and the pending event flag of the process. The arming
// calls write them in normal context; the event-flag handler clears them in
// signal context. Both are lock-free atomics so the handler may touch them.
#include "services/timers.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <climits>
#include <ctime>

namespace {

enum timer_mode : int { MODE_IDLE = 0, MODE_EVENT_FLAG = 2, MODE_CALLBACK = 3 };

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<sem_id>::is_always_lock_free,
              "the SIGALRM handler writes the timer state");

std::atomic<int> g_mode{MODE_IDLE};
std::atomic<sem_id> g_pending{TIMER_NO_FLAG};

// Runs in signal context when the one-shot timer expires. mvl_setef is one
// semop; errno is kept for the interrupted code.
void event_flag_handler(int) {
    const int saved = errno;
    const sem_id flag = g_pending.exchange(TIMER_NO_FLAG);
    if (flag != TIMER_NO_FLAG) mvl_setef(flag);
    g_mode = MODE_IDLE;
    errno = saved;
}

timeval ms_to_timeval(int ms) {
    timeval t{};
    t.tv_sec = ms / 1000;
    t.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return t;
}

void report_errno(const char* where) { signal_message0(errno_status(errno, 1, where)); }

// Steps 1-6 of arming, shared by both modes.
void arm(int mode, void (*handler)(int), int ms, bool repeat, const char* routine, const char* where) {
    const int old = g_mode.load();
    if (old != MODE_IDLE) signal_message(TIMER_ALREADY_SET, 2, routine, old);
    g_mode = mode;

    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, nullptr) != 0) {
        report_errno(where);
        return;
    }
    itimerval value{};
    value.it_value = ms_to_timeval(ms);
    if (repeat) value.it_interval = value.it_value;
    if (setitimer(ITIMER_REAL, &value, nullptr) != 0) {
        report_errno(where);
        return;
    }
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    if (sigprocmask(SIG_UNBLOCK, &alarm, nullptr) != 0) report_errno(where);
}

}  // namespace

void schedule_cbf(void (*callback)(int), int period_ms) {
    if (period_ms <= 0) return;
    arm(MODE_CALLBACK, callback, period_ms, true, "SCHEDULE_CBF", "schedule_cbf()");
}

void schedule_ef(sem_id flag, int delay_ms) {
    if (delay_ms < 1) {
        mvl_setef(flag);
        return;
    }
    g_pending = flag;
    schedule_ef_kernel(delay_ms);
}

void schedule_ef_kernel(int delay_ms) {
    if (delay_ms <= 0) return;
    arm(MODE_EVENT_FLAG, event_flag_handler, delay_ms, false, "SCHEDULE_EF", "schedule_ef_kernel()");
}

void cancel_schedule_ef() {
    itimerval zero{};
    if (setitimer(ITIMER_REAL, &zero, nullptr) != 0) report_errno("cancel_schedule_ef()");
    g_pending = TIMER_NO_FLAG;
    g_mode = MODE_IDLE;
}

void mvl_microSleep(int microseconds) {
    if (microseconds < 1) return;
    timespec want{microseconds / 1000000, static_cast<long>(microseconds % 1000000) * 1000};
    timespec left{};
    while (nanosleep(&want, &left) != 0) {
        if (errno != EINTR) {
            report_errno("mvl_microSleep()");
            return;
        }
        want = left;
    }
}

std::int64_t timer_detail::periodic_sleep_plan(std::uint32_t period_us, double* next, double now) {
    // 64-bit: period_us + 500 overflows a u32 near its limit.
    const std::uint64_t period_ms = (static_cast<std::uint64_t>(period_us) + 500) / 1000;
    std::int64_t sleep_us = 0;
    if (period_ms >= 1) {
        const double p = static_cast<double>(period_ms) * 0.001;
        const double candidate = *next + p;
        double d = candidate - now;
        if (d >= -0.5 * p && d <= 1.5 * p) {
            *next = candidate;
        } else {
            // More than half a period late or the clock stepped back: back on
            // the grid of next, at the first instant not before now.
            *next = *next + std::ceil((now - *next) / p) * p;
            d = *next - now;
        }
        const double us = std::floor(d * 1000000.0 + 0.5);
        sleep_us = us < 1 ? 0 : static_cast<std::int64_t>(us);
    }
    *next = std::floor(1000.0 * *next + 0.5) * 0.001;
    return sleep_us;
}

void mvl_periodicSleep(std::uint32_t period_us, double* next_wakeup) {
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0) {
        report_errno("mvl_periodicSleep()");
        return;
    }
    const double now = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    std::int64_t left = timer_detail::periodic_sleep_plan(period_us, next_wakeup, now);
    // Periods above ~1431 s ask for more than one int of microseconds.
    while (left > 0) {
        const std::int64_t piece = left > INT_MAX ? INT_MAX : left;
        mvl_microSleep(static_cast<int>(piece));
        left -= piece;
    }
}
