// The four phases of a pass of the event loop: collect, dispatch, prepare,
// wait. All run on the loop thread; other threads meet them only under the
// list locks (and the atomic loop state).
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/trl_eloop_internal.h"
#include "trzep/trl_alloc.h"

namespace {

// Drained before the pending mark is cleared: a wake that finds the mark set
// has its change read by this pass.
void drain_wake_pipe(const trl_event_loop *loop)
{
    char bytes[256];
    while (read(loop->wake_read_fd, bytes, sizeof bytes) > 0) {
    }
    trl_eloop_wake_drained();
}

void collect_descriptors(trl_event_loop *loop)
{
    if (loop->select_result == -1) {
        if (loop->select_errno != EINTR)
            trl_eloop_leave_running(loop);
        return;
    }
    int32_t remaining = loop->select_result;
    if (remaining == 0)
        return;
    if (loop->wake_read_fd != -1 && FD_ISSET(loop->wake_read_fd, &loop->read_ready)) {
        drain_wake_pipe(loop);
        remaining--;
    }
    if (remaining <= 0)
        return;
    trl_eloop_guard guard(TRL_LOCK_WATCHERS);
    int32_t previous_fd = -1;  // a deleted twin follows its live watcher
    for (void *p = trl_list_first(loop->watchers); p != nullptr && remaining > 0;
         p = trl_list_next(loop->watchers)) {
        auto *watcher = static_cast<trl_fd_watcher *>(p);
        uint32_t ready = 0;
        if (FD_ISSET(watcher->fd, &loop->read_ready))
            ready |= TRL_FD_READ;
        if (FD_ISSET(watcher->fd, &loop->write_ready))
            ready |= TRL_FD_WRITE;
        if (ready == 0)
            continue;
        if (watcher->fd != previous_fd)
            remaining--;
        previous_fd = watcher->fd;
        uint32_t wanted = ready & watcher->flags;
        if (wanted != 0 && watcher->state == TRL_ENTRY_ACTIVE)
            trl_eloop_push_work(loop, trl_work_kind::fd, watcher, wanted, nullptr, nullptr);
    }
}

// Skipped without taking lock 4 when nothing was posted: a post counts its
// event before it wakes the loop, and the loop reads the count after draining
// the wake pipe.
void collect_events(trl_event_loop *loop)
{
    if (trl_eloop_extra.posted_live.load() == 0)
        return;
    trl_eloop_guard guard(TRL_LOCK_EVENTS);
    for (void *p = trl_list_first(loop->posted_events); p != nullptr;
         p = trl_list_next(loop->posted_events)) {
        auto *event = static_cast<trl_posted_event *>(p);
        if (event->state != TRL_ENTRY_ACTIVE)
            continue;
        for (void *h = trl_list_first(loop->event_handlers); h != nullptr;
             h = trl_list_next(loop->event_handlers)) {
            auto *handler = static_cast<trl_event_handler *>(h);
            if (handler->state == TRL_ENTRY_ACTIVE && std::strcmp(handler->name, event->name) == 0)
                trl_eloop_push_work(loop, trl_work_kind::event, handler, 0, nullptr, event);
        }
        event->state = TRL_ENTRY_DELETED;
        trl_eloop_extra.posted_live.fetch_sub(1);
        trl_eloop_extra.delivered_waiting++;
    }
}

void collect_timers(trl_event_loop *loop)
{
    trl_eloop_guard guard(TRL_LOCK_TIMERS);
    // A clock set back moves every due time back by as many whole seconds.
    int64_t shift = loop->now.tv_sec - loop->prev.tv_sec;
    if (shift < 0)
        for (void *p = trl_list_first(loop->timers); p != nullptr; p = trl_list_next(loop->timers))
            static_cast<trl_timer *>(p)->due.tv_sec += shift;
    for (void *p = trl_list_first(loop->timers); p != nullptr; p = trl_list_next(loop->timers)) {
        auto *timer = static_cast<trl_timer *>(p);
        if (!trl_timeval_le(timer->due, loop->now))
            break;
        if (timer->state == TRL_ENTRY_ACTIVE)
            trl_eloop_push_work(loop, trl_work_kind::timer, timer, 0, nullptr, nullptr);
    }
}

// The dispatch takes no lock: an entry's callback, user data, descriptor and
// name never change while a work item points at it, and its state and flags
// are read atomically. A callback may still run once for an entry that
// another thread removed meanwhile.
bool is_live(uint32_t &state)
{
    return trl_entry_state(state).load(std::memory_order_acquire) == TRL_ENTRY_ACTIVE;
}

void dispatch_signal(const trl_work_item *item)
{
    auto *handler = static_cast<trl_signal_handler *>(item->target);
    if (is_live(handler->state))
        handler->callback(item->info, handler->user_data);
    std::free(item->info);
}

void dispatch_descriptor(const trl_work_item *item)
{
    auto *watcher = static_cast<trl_fd_watcher *>(item->target);
    if (is_live(watcher->state) &&
        (item->ready & std::atomic_ref<uint32_t>(watcher->flags).load(std::memory_order_relaxed)) != 0)
        watcher->callback(item->ready, watcher->fd, watcher->user_data);
}

// The timer is marked fired before its callback runs, so that a run nested in
// the callback neither fires it again nor leaves it to be touched afterwards.
void dispatch_timer(trl_event_loop *loop, const trl_work_item *item)
{
    auto *timer = static_cast<trl_timer *>(item->target);
    if (!is_live(timer->state))
        return;
    trl_deleted_count(loop->timers_deleted).fetch_add(1);
    trl_entry_state(timer->state).store(TRL_ENTRY_DELETED, std::memory_order_release);
    timer->callback(timer->user_data);
}

void dispatch_event(const trl_work_item *item)
{
    auto *handler = static_cast<trl_event_handler *>(item->target);
    const trl_posted_event *event = item->event;
    if (is_live(handler->state))
        handler->callback(handler->name, event->code, event->payload, event->extra,
                          handler->user_data);
}

void dispatch_item(trl_event_loop *loop, const trl_work_item *item)
{
    switch (static_cast<trl_work_kind>(item->kind)) {
    case trl_work_kind::signal:
        dispatch_signal(item);
        return;
    case trl_work_kind::fd:
        dispatch_descriptor(item);
        return;
    case trl_work_kind::timer:
        dispatch_timer(loop, item);
        return;
    case trl_work_kind::event:
        dispatch_event(item);
        return;
    }
    assert(!"unknown work item");
}

// Releases the deleted entries of one list, as many as its counter says;
// lock held. The counter was found above 0 before the lock was taken.
template <typename Entry>
void purge(trl_list *list, int32_t &counter)
{
    int32_t deleted = trl_deleted_count(counter).load();
    void *p = trl_list_first(list);
    while (p != nullptr && deleted > 0) {
        if (static_cast<Entry *>(p)->state == TRL_ENTRY_DELETED) {
            std::free(p);
            deleted--;
            p = trl_list_remove_next(list);
        } else {
            p = trl_list_next(list);
        }
    }
    trl_deleted_count(counter).store(0);
}

// The same for timers, whose blocks are kept for reuse; lock 1 held.
void purge_timers(trl_event_loop *loop)
{
    int32_t deleted = trl_deleted_count(loop->timers_deleted).load();
    void *p = trl_list_first(loop->timers);
    while (p != nullptr && deleted > 0) {
        if (static_cast<trl_timer *>(p)->state == TRL_ENTRY_DELETED) {
            trl_list_node *removed = nullptr;
            deleted--;
            p = trl_list_unlink_next(loop->timers, &removed);
            removed->next = reinterpret_cast<trl_list_node *>(trl_eloop_extra.free_timers);
            trl_eloop_extra.free_timers = reinterpret_cast<trl_timer_block *>(removed);
        } else {
            p = trl_list_next(loop->timers);
        }
    }
    trl_deleted_count(loop->timers_deleted).store(0);
}

bool has_deleted(int32_t &counter)
{
    return trl_deleted_count(counter).load(std::memory_order_relaxed) > 0;
}

// Delivered posted events taken out of their list, oldest first; their
// completions run afterwards with no lock held.
struct Delivered {
    trl_posted_event *events[16];
    int count = 0;
    std::vector<trl_posted_event *> more;
    void add(trl_posted_event *event)
    {
        if (count < 16)
            events[count++] = event;
        else
            more.push_back(event);
    }
};

void take_delivered_events(trl_event_loop *loop, Delivered &delivered)
{
    void *p = trl_list_first(loop->posted_events);
    while (p != nullptr) {
        auto *event = static_cast<trl_posted_event *>(p);
        if (event->state == TRL_ENTRY_DELETED) {
            delivered.add(event);
            p = trl_list_remove_next(loop->posted_events);
        } else {
            p = trl_list_next(loop->posted_events);
        }
    }
    trl_eloop_extra.delivered_waiting = 0;
}

void release_deleted_handlers(trl_event_loop *loop)
{
    void *p = trl_list_first(loop->event_handlers);
    while (p != nullptr) {
        auto *handler = static_cast<trl_event_handler *>(p);
        if (handler->state == TRL_ENTRY_DELETED) {
            std::free(handler->name);
            std::free(handler);
            p = trl_list_remove_next(loop->event_handlers);
        } else {
            p = trl_list_next(loop->event_handlers);
        }
    }
    trl_deleted_count(loop->event_handlers_deleted).store(0);
}

// Takes the delivered posted events out of the list (when `release`) and
// releases the deleted named-event handlers (when `release_handlers`), in one
// hold of lock 4, taken only when there is something to do.
void settle_events(trl_event_loop *loop, bool release, bool release_handlers,
                   Delivered &delivered)
{
    const bool take = release && trl_eloop_extra.delivered_waiting > 0;
    release_handlers = release_handlers && has_deleted(loop->event_handlers_deleted);
    if (!take && !release_handlers)
        return;
    trl_eloop_guard guard(TRL_LOCK_EVENTS);
    if (take)
        take_delivered_events(loop, delivered);
    if (release_handlers)
        release_deleted_handlers(loop);
}

void complete_event(trl_posted_event *event)
{
    if (event->on_done != nullptr)
        event->on_done(event->name, event->code, event->payload, event->extra, event->done_data);
    std::free(event->name);
    std::free(event);
}

void complete_events(const Delivered &delivered)
{
    for (int i = 0; i < delivered.count; ++i)
        complete_event(delivered.events[i]);
    for (trl_posted_event *event : delivered.more)
        complete_event(event);
}

// Time from the pass's clock sample to the first live timer, or none; lock 1
// held.
void compute_timeout(trl_event_loop *loop)
{
    loop->timeout_ptr = nullptr;
    for (void *p = trl_list_first(loop->timers); p != nullptr; p = trl_list_next(loop->timers)) {
        auto *timer = static_cast<trl_timer *>(p);
        if (timer->state != TRL_ENTRY_ACTIVE)
            continue;
        int64_t sec = timer->due.tv_sec - loop->now.tv_sec;
        int64_t usec = timer->due.tv_usec - loop->now.tv_usec;
        while (usec < 0) {
            usec += 1000000;
            sec--;
        }
        if (sec < 0) {
            sec = 0;
            usec = 0;
        }
        loop->timeout = trl_timeval{sec, usec};
        loop->timeout_ptr = &loop->timeout;
        return;
    }
}

void settle_timers(trl_event_loop *loop, bool release)
{
    trl_eloop_guard guard(TRL_LOCK_TIMERS);
    if (release && has_deleted(loop->timers_deleted))
        purge_timers(loop);
    compute_timeout(loop);
}

void settle_signal_handlers(trl_event_loop *loop, bool release)
{
    if (!release || !has_deleted(loop->signal_handlers_deleted))
        return;
    trl_eloop_guard guard(TRL_LOCK_SIGNALS);
    purge<trl_signal_handler>(loop->signal_handlers, loop->signal_handlers_deleted);
}

struct WatchState {
    int descriptors;
    int32_t active;
};

// The set copies, the descriptor count and the active count are taken in the
// same hold of lock 2 as the purge, so that they always agree.
WatchState settle_watchers(trl_event_loop *loop, bool release)
{
    trl_eloop_guard guard(TRL_LOCK_WATCHERS);
    if (release && has_deleted(loop->watchers_deleted))
        purge<trl_fd_watcher>(loop->watchers, loop->watchers_deleted);
    loop->read_ready = loop->read_master;
    loop->write_ready = loop->write_master;
    return WatchState{std::max(loop->highest_fd, loop->wake_read_fd) + 1, loop->active_watchers};
}

}  // namespace

void trl_eloop_push_work(trl_event_loop *loop, trl_work_kind kind, void *target, uint32_t ready,
                         void *info, trl_posted_event *event)
{
    trl_work_slot *slot = trl_eloop_extra.free_slots;
    if (slot != nullptr)
        trl_eloop_extra.free_slots = reinterpret_cast<trl_work_slot *>(slot->node.next);
    else
        slot = static_cast<trl_work_slot *>(trl_malloc(sizeof(trl_work_slot)));
    trl_work_item *item = &slot->item;
    item->kind = static_cast<uint32_t>(kind);
    item->info = info;
    item->ready = ready;
    item->target = target;
    item->event = event;
    slot->node.item = item;
    trl_queue_push_node(loop->work, &slot->node);
}

void trl_eloop_collect(void)
{
    trl_event_loop *loop = trl_eloop;
    trl_eloop_collect_signals(loop);
    collect_descriptors(loop);
    collect_events(loop);
    collect_timers(loop);
}

void trl_eloop_dispatch(void)
{
    trl_event_loop *loop = trl_eloop;
    // A callback may stop or destroy the loop: what is left stays queued.
    while (trl_eloop_state(loop).load() == TRL_ELOOP_RUNNING) {
        trl_queue_node *node = trl_queue_pop_node(loop->work);
        if (node == nullptr)
            break;
        auto *slot = reinterpret_cast<trl_work_slot *>(node);
        dispatch_item(loop, &slot->item);
        slot->node.next = reinterpret_cast<trl_queue_node *>(trl_eloop_extra.free_slots);
        trl_eloop_extra.free_slots = slot;
    }
}

// Entries are released only while no work item is queued (a stopped dispatch
// leaves items that still point at them); named-event handlers only in the
// outermost run, since an outer callback may be holding its handler's name.
// Completion callbacks run with no lock held, before the lists that they may
// change are settled for the wait.
int trl_eloop_prepare(void)
{
    trl_event_loop *loop = trl_eloop;
    Delivered delivered;
    bool release = trl_queue_count(loop->work) == 0;
    settle_events(loop, release, release && loop->depth <= 1, delivered);
    complete_events(delivered);
    release = release && trl_queue_count(loop->work) == 0;
    settle_timers(loop, release);
    settle_signal_handlers(loop, release);
    const WatchState watch = settle_watchers(loop, release);
    if (trl_eloop_extra.posted_live.load() > 0) {
        loop->timeout = trl_timeval{0, 0};
        loop->timeout_ptr = &loop->timeout;
    }
    // Nothing can end a wait any more; signal handlers do not count.
    if (loop->timeout_ptr == nullptr && trl_eloop_extra.handlers_live.load() == 0 &&
        watch.active == 0)
        trl_eloop_leave_running(loop);
    return watch.descriptors;
}
void trl_eloop_wait(int descriptor_count)
{
    trl_event_loop *loop = trl_eloop;
    if (trl_eloop_state(loop).load() != TRL_ELOOP_RUNNING)
        return;
    timeval limit{};
    timeval *limit_ptr = nullptr;
    if (loop->timeout_ptr != nullptr) {
        limit.tv_sec = static_cast<time_t>(loop->timeout_ptr->tv_sec);
        limit.tv_usec = static_cast<suseconds_t>(loop->timeout_ptr->tv_usec);
        limit_ptr = &limit;
    }
    int result = select(descriptor_count, &loop->read_ready, &loop->write_ready, nullptr, limit_ptr);
    loop->select_result = result;
    loop->select_errno = result == -1 ? errno : 0;
}
