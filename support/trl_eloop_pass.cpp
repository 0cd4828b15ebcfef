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
            trl_eloop_push_work(loop, TRL_WORK_FD, watcher, wanted, nullptr, nullptr);
    }
}

void collect_events(trl_event_loop *loop)
{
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
                trl_eloop_push_work(loop, TRL_WORK_EVENT, handler, 0, nullptr, event);
        }
        event->state = TRL_ENTRY_DELETED;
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
            trl_eloop_push_work(loop, TRL_WORK_TIMER, timer, 0, nullptr, nullptr);
    }
}

// Each dispatch reads the entry under its list's lock and calls back with
// every lock released.
void dispatch_signal(const trl_work_item *item)
{
    trl_signal_callback callback = nullptr;
    void *user_data = nullptr;
    {
        trl_eloop_guard guard(TRL_LOCK_SIGNALS);
        auto *handler = static_cast<trl_signal_handler *>(item->target);
        if (handler->state == TRL_ENTRY_ACTIVE) {
            callback = handler->callback;
            user_data = handler->user_data;
        }
    }
    if (callback != nullptr)
        callback(item->info, user_data);
    std::free(item->info);
}

void dispatch_descriptor(const trl_work_item *item)
{
    trl_fd_callback callback = nullptr;
    void *user_data = nullptr;
    int32_t fd = -1;
    {
        trl_eloop_guard guard(TRL_LOCK_WATCHERS);
        auto *watcher = static_cast<trl_fd_watcher *>(item->target);
        if (watcher->state == TRL_ENTRY_ACTIVE && (item->ready & watcher->flags) != 0) {
            callback = watcher->callback;
            user_data = watcher->user_data;
            fd = watcher->fd;
        }
    }
    if (callback != nullptr)
        callback(item->ready, fd, user_data);
}

// The timer is marked fired before its callback runs, so that a run nested in
// the callback neither fires it again nor leaves it to be touched afterwards.
void dispatch_timer(trl_event_loop *loop, const trl_work_item *item)
{
    trl_timer_callback callback = nullptr;
    void *user_data = nullptr;
    {
        trl_eloop_guard guard(TRL_LOCK_TIMERS);
        auto *timer = static_cast<trl_timer *>(item->target);
        if (timer->state == TRL_ENTRY_ACTIVE) {
            callback = timer->callback;
            user_data = timer->user_data;
            loop->timers_deleted++;
            timer->state = TRL_ENTRY_DELETED;
        }
    }
    if (callback != nullptr)
        callback(user_data);
}

void dispatch_event(const trl_work_item *item)
{
    trl_event_callback callback = nullptr;
    void *user_data = nullptr;
    const char *name = nullptr;
    {
        trl_eloop_guard guard(TRL_LOCK_EVENTS);
        auto *handler = static_cast<trl_event_handler *>(item->target);
        if (handler->state == TRL_ENTRY_ACTIVE) {
            callback = handler->callback;
            user_data = handler->user_data;
            name = handler->name;
        }
    }
    const trl_posted_event *event = item->event;
    if (callback != nullptr)
        callback(name, event->code, event->payload, event->extra, user_data);
}

// Releases the deleted entries of one list, as many as its counter says.
template <typename Entry>
void purge(trl_list *list, int32_t &deleted, int lock)
{
    trl_eloop_guard guard(lock);
    if (deleted <= 0)
        return;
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
    deleted = 0;
}

// Takes the delivered posted events out of the list; their completions run
// afterwards with no lock held.
std::vector<trl_posted_event *> take_delivered_events(trl_event_loop *loop)
{
    std::vector<trl_posted_event *> delivered;
    trl_eloop_guard guard(TRL_LOCK_EVENTS);
    void *p = trl_list_first(loop->posted_events);
    while (p != nullptr) {
        auto *event = static_cast<trl_posted_event *>(p);
        if (event->state == TRL_ENTRY_DELETED) {
            delivered.push_back(event);
            p = trl_list_remove_next(loop->posted_events);
        } else {
            p = trl_list_next(loop->posted_events);
        }
    }
    return delivered;
}

void complete_events(const std::vector<trl_posted_event *> &delivered)
{
    for (trl_posted_event *event : delivered) {
        if (event->on_done != nullptr)
            event->on_done(event->name, event->code, event->payload, event->extra,
                           event->done_data);
        std::free(event->name);
        std::free(event);
    }
}

struct EventCounts {
    int32_t live_events = 0;
    int32_t live_handlers = 0;
};

EventCounts settle_event_handlers(trl_event_loop *loop, bool release)
{
    EventCounts counts;
    trl_eloop_guard guard(TRL_LOCK_EVENTS);
    for (void *p = trl_list_first(loop->posted_events); p != nullptr;
         p = trl_list_next(loop->posted_events))
        if (static_cast<trl_posted_event *>(p)->state == TRL_ENTRY_ACTIVE)
            counts.live_events++;
    release = release && loop->event_handlers_deleted != 0;
    void *p = trl_list_first(loop->event_handlers);
    while (p != nullptr) {
        auto *handler = static_cast<trl_event_handler *>(p);
        if (handler->state == TRL_ENTRY_DELETED && release) {
            std::free(handler->name);
            std::free(handler);
            p = trl_list_remove_next(loop->event_handlers);
            continue;
        }
        if (handler->state == TRL_ENTRY_ACTIVE)
            counts.live_handlers++;
        p = trl_list_next(loop->event_handlers);
    }
    if (release)
        loop->event_handlers_deleted = 0;
    return counts;
}

// Time from the pass's clock sample to the first live timer, or none.
void compute_timeout(trl_event_loop *loop)
{
    trl_eloop_guard guard(TRL_LOCK_TIMERS);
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

}  // namespace

void trl_eloop_push_work(trl_event_loop *loop, uint32_t kind, void *target, uint32_t ready,
                         void *info, trl_posted_event *event)
{
    auto *item = static_cast<trl_work_item *>(trl_malloc(sizeof(trl_work_item)));
    item->kind = kind;
    item->info = info;
    item->ready = ready;
    item->target = target;
    item->event = event;
    trl_queue_push(loop->work, item);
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
    while (trl_eloop_state(loop).load() == TRL_ELOOP_RUNNING && trl_queue_count(loop->work) > 0) {
        auto *item = static_cast<trl_work_item *>(trl_queue_pop(loop->work));
        switch (item->kind) {
        case TRL_WORK_SIGNAL:
            dispatch_signal(item);
            break;
        case TRL_WORK_FD:
            dispatch_descriptor(item);
            break;
        case TRL_WORK_TIMER:
            dispatch_timer(loop, item);
            break;
        case TRL_WORK_EVENT:
            dispatch_event(item);
            break;
        default:
            assert(!"unknown work item");
        }
        std::free(item);
    }
}

// Entries are released only while no work item is queued (a stopped dispatch
// leaves items that still point at them); named-event handlers only in the
// outermost run, since an outer callback may be holding its handler's name.
int trl_eloop_prepare(void)
{
    trl_event_loop *loop = trl_eloop;
    int descriptors;
    {
        trl_eloop_guard guard(TRL_LOCK_WATCHERS);
        loop->read_ready = loop->read_master;
        loop->write_ready = loop->write_master;
        descriptors = std::max(loop->highest_fd, loop->wake_read_fd) + 1;
    }
    bool release = trl_queue_count(loop->work) == 0;
    if (release) {
        purge<trl_fd_watcher>(loop->watchers, loop->watchers_deleted, TRL_LOCK_WATCHERS);
        purge<trl_signal_handler>(loop->signal_handlers, loop->signal_handlers_deleted,
                                  TRL_LOCK_SIGNALS);
        purge<trl_timer>(loop->timers, loop->timers_deleted, TRL_LOCK_TIMERS);
        complete_events(take_delivered_events(loop));
    }
    EventCounts events = settle_event_handlers(loop, release && loop->depth <= 1);
    compute_timeout(loop);
    if (events.live_events > 0) {
        loop->timeout = trl_timeval{0, 0};
        loop->timeout_ptr = &loop->timeout;
    }
    int32_t active;
    {
        trl_eloop_guard guard(TRL_LOCK_WATCHERS);
        active = loop->active_watchers;
    }
    // Nothing can end a wait any more; signal handlers do not count.
    if (loop->timeout_ptr == nullptr && events.live_handlers == 0 && active == 0)
        trl_eloop_leave_running(loop);
    return descriptors;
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
