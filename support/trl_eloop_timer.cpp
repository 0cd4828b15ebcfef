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

// Places the block's timer after every timer due at or before it: the same
// place as a scan from the front to the first timer due strictly later, found
// from the back so that timers added in increasing order cost one step each.
// Lock 1 held.
void insert_sorted(trl_list *timers, trl_timer_block *block)
{
    block->node.owner = timers;
    block->node.item = &block->timer;
    for (void *p = trl_list_last(timers); p != nullptr; p = trl_list_prev(timers))
        if (trl_timeval_le(static_cast<trl_timer *>(p)->due, block->timer.due)) {
            trl_list_link_after(timers, &block->node);
            return;
        }
    trl_list_link_first(timers, &block->node);
}

// A purged block when there is one; lock 1 held.
trl_timer_block *take_block()
{
    trl_timer_block *block = trl_eloop_extra.free_timers;
    if (block == nullptr)
        return static_cast<trl_timer_block *>(trl_malloc(sizeof(trl_timer_block)));
    trl_eloop_extra.free_timers = reinterpret_cast<trl_timer_block *>(block->node.next);
    return block;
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
    const trl_timeval due = due_after(seconds, microseconds);
    {
        trl_eloop_guard guard(TRL_LOCK_TIMERS);
        trl_timer_block *block = take_block();
        block->timer.due = due;
        block->timer.callback = callback;
        block->timer.user_data = user_data;
        block->timer.state = TRL_ENTRY_ACTIVE;
        insert_sorted(loop->timers, block);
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
                trl_entry_state(timer->state).store(TRL_ENTRY_DELETED, std::memory_order_release);
                trl_deleted_count(loop->timers_deleted).fetch_add(1);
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
