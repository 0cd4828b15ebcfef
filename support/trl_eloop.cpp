// The event loop's record: creation, destruction, runs, stop, wake pipe,
// locks and clock.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "support/trl_eloop_internal.h"
#include "trzep/trl_alloc.h"

trl_event_loop *trl_eloop = nullptr;
trl_eloop_private trl_eloop_extra;

namespace {

void wall_clock(trl_timeval *now)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    now->tv_sec = tv.tv_sec;
    now->tv_usec = tv.tv_usec;
}

std::atomic<trl_eloop_clock_fn> loop_clock{wall_clock};

// Set by the wake that wrote the byte still unread; cleared by the loop after
// it drained the pipe. Registrations made while it is set need no byte of
// their own: the loop has not yet drained the pending one, so its next wait
// ends at once and the pass after the drain reads their change.
std::atomic<bool> wake_pending{false};

pthread_mutex_t *new_mutex()
{
    auto *mutex = static_cast<pthread_mutex_t *>(trl_malloc(sizeof(pthread_mutex_t)));
    trl_mutex_init(mutex);
    return mutex;
}

void free_mutex(pthread_mutex_t *mutex)
{
    trl_mutex_destroy(mutex);
    std::free(mutex);
}

void set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Without a pipe (or with one whose read end cannot go into a select set) the
// loop runs without wake-ups.
void open_wake_pipe(trl_event_loop *loop)
{
    loop->wake_read_fd = -1;
    loop->wake_write_fd = -1;
    int ends[2];
    if (pipe(ends) != 0)
        return;
    if (ends[0] >= FD_SETSIZE) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    loop->wake_read_fd = ends[0];
    loop->wake_write_fd = ends[1];
    FD_SET(ends[0], &loop->read_master);
    set_nonblocking(ends[0]);
    set_nonblocking(ends[1]);
}

pthread_mutex_t *lock_of(const trl_event_loop *loop, int which)
{
    switch (which) {
    case TRL_LOCK_TIMERS:
        return loop->timers_lock;
    case TRL_LOCK_WATCHERS:
        return loop->watchers_lock;
    case TRL_LOCK_SIGNALS:
        return loop->signals_lock;
    case TRL_LOCK_EVENTS:
        return loop->events_lock;
    default:
        return nullptr;
    }
}

// Empties `list` releasing each entry with `release`, then the list.
template <typename Entry>
void free_entries(trl_list *list, void (*release)(Entry *))
{
    for (void *p = trl_list_first(list); p != nullptr; p = trl_list_remove_next(list))
        release(static_cast<Entry *>(p));
    trl_list_free(list);
}

void free_plain(void *entry) { std::free(entry); }
void free_handler(trl_event_handler *handler)
{
    std::free(handler->name);
    std::free(handler);
}
void free_event(trl_posted_event *event)
{
    std::free(event->name);
    std::free(event);
}

// Every queued item sits in a slot whose first member is its queue node.
void free_work(trl_queue *work)
{
    while (trl_queue_node *node = trl_queue_pop_node(work)) {
        auto *slot = reinterpret_cast<trl_work_slot *>(node);
        if (slot->item.kind == TRL_WORK_SIGNAL)
            std::free(slot->item.info);
        std::free(slot);
    }
    trl_queue_free(work);
}

void release_loop(trl_event_loop *loop)
{
    free_work(loop->work);
    trl_list_free(loop->timers);  // each node starts its timer's block
    trl_eloop_release_spares();
    free_entries<void>(loop->signal_handlers, free_plain);
    free_entries<void>(loop->watchers, free_plain);
    free_mutex(loop->timers_lock);
    free_mutex(loop->watchers_lock);
    free_mutex(loop->signals_lock);
    free_mutex(loop->events_lock);
    free_entries(loop->event_handlers, free_handler);
    free_entries(loop->posted_events, free_event);
    trl_eloop_drop_signals(loop);
    if (loop->wake_read_fd != -1)
        close(loop->wake_read_fd);
    if (loop->wake_write_fd != -1)
        close(loop->wake_write_fd);
    std::free(loop);
}

}  // namespace

void trl_mutex_init(pthread_mutex_t *mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

int trl_mutex_lock(pthread_mutex_t *mutex)
{
    return mutex != nullptr ? pthread_mutex_lock(mutex) : 1;
}

int trl_mutex_unlock(pthread_mutex_t *mutex)
{
    return mutex != nullptr ? pthread_mutex_unlock(mutex) : 1;
}

int trl_mutex_destroy(pthread_mutex_t *mutex)
{
    return mutex != nullptr ? pthread_mutex_destroy(mutex) : 0;
}

void trl_eloop_lock(int which)
{
    if (trl_eloop != nullptr)
        trl_mutex_lock(lock_of(trl_eloop, which));
}

void trl_eloop_unlock(int which)
{
    if (trl_eloop != nullptr)
        trl_mutex_unlock(lock_of(trl_eloop, which));
}

void trl_eloop_wake_always(void)
{
    const trl_event_loop *loop = trl_eloop;
    if (loop == nullptr || loop->wake_write_fd == -1)
        return;
    wake_pending.store(true);
    ssize_t written = write(loop->wake_write_fd, ".", 1);
    (void)written;  // a full pipe already holds bytes that will wake the loop
}

// A set mark is read first so that a burst of registrations does not write
// the shared mark for each one.
void trl_eloop_wake(void)
{
    const trl_event_loop *loop = trl_eloop;
    if (loop == nullptr || loop->wake_write_fd == -1 || wake_pending.load() ||
        wake_pending.exchange(true))
        return;
    ssize_t written = write(loop->wake_write_fd, ".", 1);
    (void)written;
}

void trl_eloop_wake_drained(void)
{
    wake_pending.store(false);
}

void trl_eloop_release_spares(void)
{
    while (trl_work_slot *slot = trl_eloop_extra.free_slots) {
        trl_eloop_extra.free_slots = reinterpret_cast<trl_work_slot *>(slot->node.next);
        std::free(slot);
    }
    while (trl_timer_block *block = trl_eloop_extra.free_timers) {
        trl_eloop_extra.free_timers = reinterpret_cast<trl_timer_block *>(block->node.next);
        std::free(block);
    }
}

void trl_eloop_set_clock(trl_eloop_clock_fn clock)
{
    loop_clock.store(clock != nullptr ? clock : wall_clock);
}

void trl_eloop_clock(trl_timeval *now)
{
    loop_clock.load(std::memory_order_relaxed)(now);
}

extern "C" {

void trl_eloop_create(void)
{
    if (trl_eloop != nullptr)
        return;
    // Zero-filled: counters, times, select results and sets start empty.
    auto *loop = static_cast<trl_event_loop *>(trl_calloc(1, sizeof(trl_event_loop)));
    loop->state = TRL_ELOOP_STOPPED;
    loop->watchers = trl_list_new();
    loop->signal_handlers = trl_list_new();
    loop->timers = trl_list_new();
    loop->event_handlers = trl_list_new();
    loop->posted_events = trl_list_new();
    loop->work = trl_queue_new(TRL_QUEUE_FIFO);
    loop->timeout_ptr = nullptr;
    FD_ZERO(&loop->read_master);
    FD_ZERO(&loop->write_master);
    FD_ZERO(&loop->read_ready);
    FD_ZERO(&loop->write_ready);
    loop->signal_queue_head = nullptr;
    loop->signal_queue_tail = nullptr;
    trl_eloop = loop;
    loop->timers_lock = new_mutex();
    loop->watchers_lock = new_mutex();
    loop->signals_lock = new_mutex();
    loop->events_lock = new_mutex();
    wake_pending.store(false);
    trl_eloop_extra.posted_live.store(0);
    trl_eloop_extra.handlers_live.store(0);
    trl_eloop_extra.delivered_waiting = 0;
    open_wake_pipe(loop);
}

void trl_eloop_destroy(void)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr)
        return;
    if (loop->depth > 0) {
        trl_eloop_state(loop).store(TRL_ELOOP_DESTROY);
        return;
    }
    trl_eloop = nullptr;
    release_loop(loop);
}

int trl_eloop_run(void)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr)
        return 1;
    loop->depth++;
    // A nested run keeps a running state, and a pending destroy stays pending.
    int32_t expected = TRL_ELOOP_STOPPED;
    trl_eloop_state(loop).compare_exchange_strong(expected, TRL_ELOOP_RUNNING);
    loop->select_result = 0;
    int32_t state;
    do {
        trl_eloop_clock(&loop->now);
        trl_eloop_collect();
        trl_eloop_dispatch();
        int descriptors = trl_eloop_prepare();
        trl_eloop_wait(descriptors);
        state = trl_eloop_state(loop).load();
        loop->prev = loop->now;
    } while (state == TRL_ELOOP_RUNNING);
    loop->depth--;
    if (state == TRL_ELOOP_DESTROY)
        trl_eloop_destroy();
    return 0;
}

void trl_eloop_stop(void)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr)
        return;
    trl_eloop_leave_running(loop);
    trl_eloop_wake();
}

}  // extern "C"
