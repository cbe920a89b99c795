// Interval timer and sleeps.
//
// A process has one real-time interval timer (SIGALRM). It runs in one mode
// at a time: a periodic call-back (the server's tick) or a one-shot timer
// that sets an event flag after a delay. Arming replaces whatever was armed
// (and says so); cancel_schedule_ef stops either.
//
// Process-wide state: the timer mode (0 idle, 2 one-shot event flag,
// 3 periodic call-back) and the pending event flag (TIMER_NO_FLAG when none).
// Written by the arming calls and by the SIGALRM handler, read by both; one
// thread, no lock. The call-back runs in signal context: it must do only
// async-signal-safe work (the server's marks a tick due and writes a wake
// byte; the tick itself runs in its main loop).
#pragma once

#include <cstdint>

#include "services/sem.h"

constexpr sem_id TIMER_NO_FLAG = 0xFFFF00;

constexpr status_code TIMER_ALREADY_SET = 0x6B005B;  // "Schedule routine %s called while alarm set"

// Calls callback (installed directly as the SIGALRM handler) every period,
// the first time one period from now. Nothing when period_ms <= 0.
void schedule_cbf(void (*callback)(int), int period_ms);
// Sets flag after delay_ms; a delay below 1 sets it at once and arms nothing.
void schedule_ef(sem_id flag, int delay_ms);
// Arms the one-shot timer for the pending flag. Nothing when delay_ms <= 0.
void schedule_ef_kernel(int delay_ms);
// Stops the timer of either mode and forgets the pending flag. The SIGALRM
// action stays installed.
void cancel_schedule_ef();

// Sleeps that long, resuming after signals. Nothing when below 1.
void mvl_microSleep(int microseconds);
// Phase-locked sleep: sleeps to the next instant of a grid of period_us
// (rounded to whole ms) and advances *next_wakeup (seconds since 1970,
// 0 to start) to it. A caller more than half a period late, or a clock that
// stepped back, resumes on the next grid instant after now without catching
// up missed ones.
void mvl_periodicSleep(std::uint32_t period_us, double* next_wakeup);

namespace timer_detail {
// The arithmetic of mvl_periodicSleep for a given "now": advances *next
// (rounded to whole ms) and returns the microseconds to sleep (>= 0, 64-bit:
// a period near the u32 limit asks for more than an int holds).
std::int64_t periodic_sleep_plan(std::uint32_t period_us, double* next, double now);
}  // namespace timer_detail
