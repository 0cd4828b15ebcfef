// Internals of the event loop shared by its source files (and reached by the
// tests): the four locks, the wake pipe, the phases of a pass and the clock.
#ifndef TRZEP_TRL_ELOOP_INTERNAL_H
#define TRZEP_TRL_ELOOP_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "support/trl_list_internal.h"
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

// The kinds of work item, as a type: a switch over it without a default
// lets the compiler name a missing case.
enum class trl_work_kind : uint32_t {
    signal = TRL_WORK_SIGNAL,
    fd = TRL_WORK_FD,
    timer = TRL_WORK_TIMER,
    event = TRL_WORK_EVENT,
};

// A work item with its queue node in one block, node first: the queue's own
// release frees the whole block. Dispatched slots are kept for reuse.
struct trl_work_slot {
    trl_queue_node node;
    trl_work_item item;
};

// A timer with its list node in one block, node first, so that releasing the
// list releases the timers too. Purged blocks are kept for reuse.
struct trl_timer_block {
    trl_list_node node;
    trl_timer timer;
};

// What the loop keeps beside its record (one loop per process).
struct trl_eloop_private {
    trl_work_slot *free_slots = nullptr;      // linked by node.next; loop thread only
    trl_timer_block *free_timers = nullptr;   // linked by node.next; lock 1
    std::atomic<int32_t> posted_live{0};      // posted events not yet collected; lock 4 writes
    std::atomic<int32_t> handlers_live{0};    // live named-event handlers; lock 4 writes
    int32_t delivered_waiting = 0;            // collected events not yet completed; loop thread
};
extern trl_eloop_private trl_eloop_extra;

// Releases the kept blocks (at destruction).
void trl_eloop_release_spares(void);

// Appends a work item to the loop's queue, reusing a dispatched slot.
void trl_eloop_push_work(trl_event_loop *loop, trl_work_kind kind, void *target, uint32_t ready,
                         void *info, trl_posted_event *event);
inline void trl_eloop_push_work(trl_event_loop *loop, uint32_t kind, void *target, uint32_t ready,
                                void *info, trl_posted_event *event)
{
    trl_eloop_push_work(loop, static_cast<trl_work_kind>(kind), target, ready, info, event);
}

// Entry states and deletion counters are written under their list's lock and
// read by the dispatch without it (and by a purge before taking it).
inline std::atomic_ref<uint32_t> trl_entry_state(uint32_t &state)
{
    return std::atomic_ref<uint32_t>(state);
}
inline std::atomic_ref<int32_t> trl_deleted_count(int32_t &counter)
{
    return std::atomic_ref<int32_t>(counter);
}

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
