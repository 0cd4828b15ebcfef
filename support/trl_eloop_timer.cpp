// One-shot timers of the event loop, kept sorted by due time.
#include <cstdlib>

#include "support/trl_eloop_internal.h"
#include "trzep/trl_alloc.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

trl_timeval due_after(int32_t seconds, int32_t microseconds)
{
    trl_timeval now;
    trl_eloop_clock(&now);
    int64_t usec = now.tv_usec + microseconds;
    int64_t sec = now.tv_sec + seconds + usec / kMicrosPerSecond;
    usec %= kMicrosPerSecond;
    if (usec < 0) {  // a negative delay: keep the microseconds in range
        usec += kMicrosPerSecond;
        sec--;
    }
    return trl_timeval{sec, usec};
}

// Places `timer` after every timer due at or before it: the same place as a
// scan from the front to the first timer due strictly later, found from the
// back so that timers added in increasing order cost one step each. Lock 1
// held.
void insert_sorted(trl_list *timers, trl_timer *timer)
{
    for (void *p = trl_list_last(timers); p != nullptr; p = trl_list_prev(timers))
        if (trl_timeval_le(static_cast<trl_timer *>(p)->due, timer->due)) {
            trl_list_insert_after(timers, timer);
            return;
        }
    trl_list_prepend(timers, timer);
}

bool matches(const trl_timer *timer, trl_timer_callback callback, const void *user_data)
{
    return timer->callback == callback && (user_data == nullptr || timer->user_data == user_data);
}

}  // namespace

extern "C" {

int trl_eloop_add_timer(int32_t seconds, int32_t microseconds, trl_timer_callback callback,
                        void *user_data)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr)
        return 1;
    auto *timer = static_cast<trl_timer *>(trl_malloc(sizeof(trl_timer)));
    timer->due = due_after(seconds, microseconds);
    timer->callback = callback;
    timer->user_data = user_data;
    timer->state = TRL_ENTRY_ACTIVE;
    {
        trl_eloop_guard guard(TRL_LOCK_TIMERS);
        insert_sorted(loop->timers, timer);
    }
    trl_eloop_wake();
    return 0;
}

int trl_eloop_cancel_timer(trl_timer_callback callback, void *user_data)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr)
        return 1;
    bool matched = false;
    {
        trl_eloop_guard guard(TRL_LOCK_TIMERS);
        for (void *p = trl_list_first(loop->timers); p != nullptr; p = trl_list_next(loop->timers)) {
            auto *timer = static_cast<trl_timer *>(p);
            if (matches(timer, callback, user_data)) {
                timer->state = TRL_ENTRY_DELETED;
                loop->timers_deleted++;
                matched = true;
            }
        }
    }
    trl_eloop_wake();
    return matched ? 0 : 1;
}

int trl_eloop_find_timer(trl_timer_callback callback, void *user_data)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr)
        return 1;
    trl_eloop_guard guard(TRL_LOCK_TIMERS);
    for (void *p = trl_list_first(loop->timers); p != nullptr; p = trl_list_next(loop->timers))
        if (matches(static_cast<trl_timer *>(p), callback, user_data))
            return 0;
    return 1;
}

}  // extern "C"
