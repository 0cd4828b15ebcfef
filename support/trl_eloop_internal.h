// Internals of the event loop shared by its source files (and reached by the
// tests): the four locks, the wake pipe, the phases of a pass and the clock.
#ifndef TRZEP_TRL_ELOOP_INTERNAL_H
#define TRZEP_TRL_ELOOP_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "trzep/trl_eloop.h"

// Lock numbers for trl_eloop_lock / trl_eloop_unlock.
enum : int {
    TRL_LOCK_TIMERS = 1,   // timers, timers_deleted
    TRL_LOCK_WATCHERS = 2, // watchers, master sets, active_watchers, highest_fd, watchers_deleted
    TRL_LOCK_SIGNALS = 3,  // signal_handlers, signal_handlers_deleted
    TRL_LOCK_EVENTS = 4,   // event_handlers, posted_events, event_handlers_deleted
};

// Take or release one of the loop's recursive mutexes; any other number, or
// no loop, does nothing.
void trl_eloop_lock(int which);
void trl_eloop_unlock(int which);

// Holds one loop lock for a scope.
class trl_eloop_guard {
public:
    explicit trl_eloop_guard(int which) : which_(which) { trl_eloop_lock(which_); }
    ~trl_eloop_guard() { trl_eloop_unlock(which_); }
    trl_eloop_guard(const trl_eloop_guard &) = delete;
    trl_eloop_guard &operator=(const trl_eloop_guard &) = delete;

private:
    int which_;
};

// Wake the loop through its pipe; a full pipe is ignored. trl_eloop_wake
// writes a byte only when none is pending since the loop last drained the
// pipe. Signal posts use trl_eloop_wake_always: their records are collected
// before the pipe is drained, so they need a byte of their own. The loop calls
// trl_eloop_wake_drained after draining. All are async-signal-safe.
void trl_eloop_wake(void);
void trl_eloop_wake_always(void);
void trl_eloop_wake_drained(void);

// The phases of one pass, on the loop thread. trl_eloop_prepare returns the
// descriptor count for the wait, taken together with the set copies so that
// the two always agree.
void trl_eloop_collect(void);
void trl_eloop_dispatch(void);
int trl_eloop_prepare(void);
void trl_eloop_wait(int descriptor_count);

// Signal part of the collect phase (every signal blocked meanwhile), and the
// release of undelivered records at destruction.
void trl_eloop_collect_signals(trl_event_loop *loop);
void trl_eloop_drop_signals(trl_event_loop *loop);

// Appends a work item to the loop's queue.
void trl_eloop_push_work(trl_event_loop *loop, uint32_t kind, void *target, uint32_t ready,
                         void *info, trl_posted_event *event);

// Recursive mutexes. lock/unlock return the system result, 1 for a null
// mutex; destroy returns the system result, 0 for a null mutex.
void trl_mutex_init(pthread_mutex_t *mutex);
int trl_mutex_lock(pthread_mutex_t *mutex);
int trl_mutex_unlock(pthread_mutex_t *mutex);
int trl_mutex_destroy(pthread_mutex_t *mutex);

// The loop's clock: the wall clock unless a test installed another. Install
// before the loop is used; null restores the wall clock.
using trl_eloop_clock_fn = void (*)(trl_timeval *now);
void trl_eloop_set_clock(trl_eloop_clock_fn clock);
void trl_eloop_clock(trl_timeval *now);

// The loop state is written by trl_eloop_stop from any thread.
inline std::atomic_ref<int32_t> trl_eloop_state(trl_event_loop *loop)
{
    return std::atomic_ref<int32_t>(loop->state);
}

// Running -> stopped. A pending destroy (or a stopped loop) stays as it is.
inline void trl_eloop_leave_running(trl_event_loop *loop)
{
    int32_t expected = TRL_ELOOP_RUNNING;
    trl_eloop_state(loop).compare_exchange_strong(expected, TRL_ELOOP_STOPPED);
}

// a is at or before b.
inline bool trl_timeval_le(const trl_timeval &a, const trl_timeval &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec <= b.tv_usec);
}

#endif
