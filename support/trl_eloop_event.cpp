// Named-event handlers and posted named events of the event loop.
#include <cstdlib>

#include "support/trl_eloop_internal.h"
#include "trzep/trl_alloc.h"

extern "C" {

trl_event_handler *trl_eloop_add_event_handler(const char *name, trl_event_callback callback,
                                               void *user_data)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr || name == nullptr || callback == nullptr)
        return nullptr;
    auto *handler = static_cast<trl_event_handler *>(trl_malloc(sizeof(trl_event_handler)));
    // The name is copied, so the caller may release its own. `user_data` is kept as the bare
    // pointer.
    handler->name = xstrdup(name);
    handler->callback = callback;
    handler->user_data = user_data;
    handler->state = TRL_ENTRY_ACTIVE;
    trl_eloop_guard guard(TRL_LOCK_EVENTS);
    trl_list_append(loop->event_handlers, handler);
    // Counted under the same lock as the append, so the count and the list change together for
    // others that take the lock.
    trl_eloop_extra.handlers_live.fetch_add(1);
    return handler;
}

// The handle is only compared, never followed, until it is found in the list.
int trl_eloop_remove_event_handler(trl_event_handler *handle)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr)
        return 1;
    bool found = false;
    bool live_left = false;
    {
        trl_eloop_guard guard(TRL_LOCK_EVENTS);
        // The walk does not stop at the match, because it also has to learn whether another active
        // handler remains.
        for (void *p = trl_list_first(loop->event_handlers); p != nullptr;
             p = trl_list_next(loop->event_handlers)) {
            auto *handler = static_cast<trl_event_handler *>(p);
            if (handler == handle) {
                trl_deleted_count(loop->event_handlers_deleted).fetch_add(1);
                // An entry already marked deleted is not subtracted from the live count again.
                if (handler->state == TRL_ENTRY_ACTIVE)
                    trl_eloop_extra.handlers_live.fetch_sub(1);
                // The entry is only marked and stays in the list with its memory, so this function
                // never frees a handler. The release order lets a thread that reads the mark with
                // acquire also see the counts changed above.
                trl_entry_state(handler->state).store(TRL_ENTRY_DELETED, std::memory_order_release);
                found = true;
            } else if (handler->state == TRL_ENTRY_ACTIVE) {
                live_left = true;
            }
        }
    }
    if (!live_left)
        trl_eloop_wake();  // the loop may have nothing left to wait for
    return found ? 0 : 1;
}

int trl_eloop_post_event(const char *name, uint32_t code, uintptr_t payload, uintptr_t extra,
                         trl_event_callback on_done, void *done_data)
{
    trl_event_loop *loop = trl_eloop;
    if (loop == nullptr || name == nullptr)
        return 1;
    auto *event = static_cast<trl_posted_event *>(trl_malloc(sizeof(trl_posted_event)));
    event->name = xstrdup(name);
    event->code = code;
    event->payload = payload;
    event->extra = extra;
    // A null `on_done` is accepted here. The payload, `extra` and `done_data` are stored as given,
    // so whatever they refer to must outlive the event.
    event->on_done = on_done;
    event->done_data = done_data;
    event->state = TRL_ENTRY_ACTIVE;
    {
        trl_eloop_guard guard(TRL_LOCK_EVENTS);
        trl_list_append(loop->posted_events, event);
        trl_eloop_extra.posted_live.fetch_add(1);
    }
    // Comes after the append, so the loop finds the event once it wakes. If an earlier wake is
    // still pending, no further byte is written to the pipe.
    trl_eloop_wake();
    return 0;
}

}  // extern "C"
