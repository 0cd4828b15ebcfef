// Signal handlers and posted signal records of the event loop.
//
// trl_eloop_post_signal queues on the loop thread with every signal blocked,
// which keeps it apart from the collect phase without a lock. The async form
// takes a preallocated slot with atomics and only writes to the wake pipe, so
// it may run in a signal handler on any thread; the collect phase moves its
// records into the queue.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/trl_eloop_internal.h"
#include "trzep/trl_alloc.h"

namespace {

struct AsyncSlot {
    std::atomic<bool> taken{false};
    AsyncSlot *next = nullptr;
    unsigned char info[TRL_SIGNAL_RECORD_SIZE];
};

AsyncSlot async_slots[TRL_ELOOP_ASYNC_SIGNALS];
// Slots posted and not yet collected, newest first.
std::atomic<AsyncSlot *> async_posted{nullptr};
static_assert(std::atomic<AsyncSlot *>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void block_all_signals()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
}

// Leaves the thread's mask empty, whatever it was before.
void unblock_all_signals()
{
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

void enqueue_record(trl_event_loop *loop, const void *info)
{
    auto *record = static_cast<trl_signal_record *>(trl_malloc(sizeof(trl_signal_record)));
    record->next = nullptr;
    record->info = trl_malloc(TRL_SIGNAL_RECORD_SIZE);
    std::memcpy(record->info, info, TRL_SIGNAL_RECORD_SIZE);
    if (loop->signal_queue_tail != nullptr)
        loop->signal_queue_tail->next = record;
    else
        loop->signal_queue_head = record;
    loop->signal_queue_tail = record;
}

// Moves the async records, oldest first, behind the queued ones.
void move_async_records(trl_event_loop *loop)
{
    AsyncSlot *newest = async_posted.exchange(nullptr, std::memory_order_acquire);
    AsyncSlot *oldest = nullptr;
    while (newest != nullptr) {
        AsyncSlot *following = newest->next;
        newest->next = oldest;
        oldest = newest;
        newest = following;
    }
    while (oldest != nullptr) {
        AsyncSlot *following = oldest->next;
        if (loop != nullptr)
            enqueue_record(loop, oldest->info);
        oldest->taken.store(false, std::memory_order_release);
        oldest = following;
    }
}

int32_t signal_number(const void *info)
{
    int32_t signo;
    std::memcpy(&signo, info, sizeof signo);
    return signo;
}

// The first handler of the record's signal, whatever its state. Lock 3 held.
trl_signal_handler *handler_for(trl_list *handlers, int32_t signo)
{
    for (void *p = trl_list_first(handlers); p != nullptr; p = trl_list_next(handlers))
        if (static_cast<trl_signal_handler *>(p)->signo == signo)
            return static_cast<trl_signal_handler *>(p);
    return nullptr;
}

}  // namespace

void trl_eloop_collect_signals(trl_event_loop *loop)
{
    block_all_signals();
    move_async_records(loop);
    if (loop->signal_queue_head != nullptr) {
        trl_eloop_guard guard(TRL_LOCK_SIGNALS);
        trl_signal_record *record = loop->signal_queue_head;
        while (record != nullptr) {
            trl_signal_record *following = record->next;
            if (trl_signal_handler *handler =
                    handler_for(loop->signal_handlers, signal_number(record->info)))
                trl_eloop_push_work(loop, trl_work_kind::signal, handler, 0, record->info, nullptr);
            else
                std::free(record->info);
            std::free(record);
            record = following;
        }
        loop->signal_queue_head = nullptr;
        loop->signal_queue_tail = nullptr;
    }
    unblock_all_signals();
}

void trl_eloop_drop_signals(trl_event_loop *loop)
{
    move_async_records(nullptr);
    trl_signal_record *record = loop->signal_queue_head;
    while (record != nullptr) {
        trl_signal_record *following = record->next;
        std::free(record->info);
        std::free(record);
        record = following;
    }
    loop->signal_queue_head = nullptr;
    loop->signal_queue_tail = nullptr;
}

extern "C" {

int trl_eloop_add_signal_handler(int32_t signo, trl_signal_callback callback, void *user_data)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr)
        return 1;
    auto *handler = static_cast<trl_signal_handler *>(trl_malloc(sizeof(trl_signal_handler)));
    handler->signo = signo;
    handler->callback = callback;
    handler->user_data = user_data;
    handler->state = TRL_ENTRY_ACTIVE;
    trl_eloop_guard guard(TRL_LOCK_SIGNALS);
    trl_list_prepend(loop->signal_handlers, handler);
    return 0;
}

void trl_eloop_post_signal(int32_t signo, const void *info)
{
    (void)signo;  // the record carries its own number
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr || info == nullptr)
        return;
    block_all_signals();
    enqueue_record(loop, info);
    trl_eloop_wake_always();
    unblock_all_signals();
}

int trl_eloop_post_signal_async(const void *info)
{
    if (trl_eloop == nullptr || info == nullptr)
        return 1;
    int saved_errno = errno;
    int result = 1;
    for (AsyncSlot &slot : async_slots) {
        bool expected = false;
        if (!slot.taken.compare_exchange_strong(expected, true, std::memory_order_acquire))
            continue;
        std::memcpy(slot.info, info, TRL_SIGNAL_RECORD_SIZE);
        AsyncSlot *head = async_posted.load(std::memory_order_relaxed);
        do {
            slot.next = head;
        } while (!async_posted.compare_exchange_weak(head, &slot, std::memory_order_release,
                                                     std::memory_order_relaxed));
        trl_eloop_wake_always();
        result = 0;
        break;
    }
    errno = saved_errno;
    return result;
}

}  // extern "C"
