/**
 * @file trl_eloop.h
 * @brief The process's select-based event loop.
 */
#ifndef TRZEP_TRL_ELOOP_H
#define TRZEP_TRL_ELOOP_H

#include <pthread.h>
#include <stdint.h>
#include <sys/select.h>

#include "trl_common.h"
#include "trl_list.h"

TRL_BEGIN_DECLS

/**
 * @defgroup trl_loop Event loop
 * @brief The process's select-based event loop.
 *
 * One loop per process, held in `trl_eloop`. The thread that calls
 * trl_eloop_run waits with select and calls back, on that thread, for ready
 * descriptors, due one-shot timers, posted signal records, posted named
 * events and the completion of a posted named event.
 *
 * Rules shared by every operation below:
 * - Without a loop (none created, or destroyed) an operation does nothing
 *   and returns the value its comment names "without a loop".
 * - The registrations return 0 for success and 1 for failure or nothing
 *   found.
 * - Any thread may register and remove interest while another runs the loop;
 *   each list has its own lock and every change that alters the wait wakes
 *   the loop through its pipe. Create and destroy the loop while no other
 *   thread uses it (destroy may also be called from a callback).
 * - Removal only marks an entry; the loop thread releases it between passes
 *   once no collected work refers to it. A callback may therefore still run
 *   once for an entry removed by another thread while that pass was running.
 * - No lock is held while a callback runs: callbacks may call every
 *   operation here, including trl_eloop_run (runs nest), trl_eloop_stop and
 *   trl_eloop_destroy.
 * - Descriptors are limited to 0..1023 (the range of a select set).
 * @{
 */

/** Loop states (trl_event_loop::state). */
enum {
    TRL_ELOOP_STOPPED = 1, /**< not running, or stopping after this pass */
    TRL_ELOOP_RUNNING = 2, /**< a run is in progress */
    TRL_ELOOP_DESTROY = 3  /**< destroy asked for inside a run */
};

/** Entry states (the `state` field of every entry). */
enum {
    TRL_ENTRY_ACTIVE = 1, /**< live */
    TRL_ENTRY_DELETED = 2 /**< removed, fired or delivered; released later */
};

/** Descriptor flags. */
enum {
    TRL_FD_READ = 1, /**< descriptor flag: wanted / found readable */
    TRL_FD_WRITE = 2 /**< descriptor flag: wanted / found writable */
};

/** Kinds of collected work (trl_work_item::kind). */
enum {
    TRL_WORK_SIGNAL = 1, /**< a posted signal record for a signal handler */
    TRL_WORK_FD = 2,     /**< a ready descriptor for its watcher */
    TRL_WORK_TIMER = 3,  /**< a due timer */
    TRL_WORK_EVENT = 4   /**< a posted named event for one of its handlers */
};

/** Size of a signal record: the system's signal-information record
 * (siginfo_t), whose first field is the signal number as a 32-bit int. */
#define TRL_SIGNAL_RECORD_SIZE 128

/** Wall-clock time; tv_usec in 0..999999. */
typedef struct trl_timeval {
    int64_t tv_sec;  /**< seconds */
    int64_t tv_usec; /**< microseconds, 0..999999 */
} trl_timeval;

/** Called with the ready flags (a combination of TRL_FD_READ and
 * TRL_FD_WRITE), the descriptor and the user data; the result is ignored. */
typedef int (*trl_fd_callback)(uint32_t ready, int32_t fd, void *user_data);
/** Called with the posted signal record (TRL_SIGNAL_RECORD_SIZE bytes, valid
 * only during the call) and the user data. */
typedef void (*trl_signal_callback)(const void *info, void *user_data);
/** Called with the user data when the timer is due. */
typedef void (*trl_timer_callback)(void *user_data);
/** Named-event handler and completion callback: the name, the event's code,
 * payload and extra, and the handler's user data (or the poster's done_data
 * for a completion). `name` is valid only during the call. */
typedef void (*trl_event_callback)(const char *name, uint32_t code, uintptr_t payload,
                                   uintptr_t extra, void *user_data);

/** A watched descriptor; owned by the loop. */
typedef struct trl_fd_watcher {
    int32_t fd;               /**< the descriptor */
    uint32_t flags;           /**< wanted flags; empty until trl_eloop_enable_fd */
    trl_fd_callback callback; /**< called when it is ready as wanted */
    void *user_data;          /**< passed back to the callback */
    uint32_t state;           /**< TRL_ENTRY_ACTIVE or TRL_ENTRY_DELETED */
} trl_fd_watcher;

/** A handler of posted signal records; owned by the loop. */
typedef struct trl_signal_handler {
    int32_t signo;                /**< the signal number it takes */
    trl_signal_callback callback; /**< called for each record */
    void *user_data;              /**< passed back to the callback */
    uint32_t state;               /**< TRL_ENTRY_ACTIVE or TRL_ENTRY_DELETED */
} trl_signal_handler;

/** A one-shot timer; owned by the loop. */
typedef struct trl_timer {
    trl_timeval due;             /**< when it fires */
    trl_timer_callback callback; /**< called once it is due */
    void *user_data;             /**< passed back to the callback */
    uint32_t state;              /**< TRL_ENTRY_ACTIVE or TRL_ENTRY_DELETED */
} trl_timer;

/** A named-event handler; owned by the loop, its address is the caller's
 * handle for trl_eloop_remove_event_handler. */
typedef struct trl_event_handler {
    char *name;                  /**< owned copy */
    trl_event_callback callback; /**< called for each event of that name */
    void *user_data;             /**< passed back to the callback */
    uint32_t state;              /**< TRL_ENTRY_ACTIVE or TRL_ENTRY_DELETED */
} trl_event_handler;

/** A posted named event; owned by the loop. */
typedef struct trl_posted_event {
    char *name;                 /**< owned copy */
    uint32_t code;              /**< passed to the handlers */
    uintptr_t payload;          /**< passed to the handlers */
    uintptr_t extra;            /**< passed to the handlers */
    trl_event_callback on_done; /**< may be null */
    void *done_data;            /**< passed to on_done */
    uint32_t state;             /**< active until collected, then deleted (delivered) */
} trl_posted_event;

/** A queued signal record; owned by the loop. */
typedef struct trl_signal_record {
    struct trl_signal_record *next; /**< the next newer record, or null */
    void *info;                     /**< owned copy of TRL_SIGNAL_RECORD_SIZE bytes */
} trl_signal_record;

/** One piece of collected work, dispatched in order; owned by the loop. */
typedef struct trl_work_item {
    uint32_t kind;             /**< a TRL_WORK_ value */
    void *info;                /**< TRL_WORK_SIGNAL: owned signal record copy */
    uint32_t ready;            /**< TRL_WORK_FD: the ready flags */
    void *target;              /**< the watcher, handler or timer concerned */
    trl_posted_event *event;   /**< TRL_WORK_EVENT: the posted event */
} trl_work_item;

/** The loop record. Its fields belong to the loop: read them for diagnosis
 * only, never write them. */
typedef struct trl_event_loop {
    int32_t state; /**< TRL_ELOOP_ value */
    int32_t depth; /**< runs in progress */
    trl_timeval now;  /**< clock sampled at the start of the current pass */
    trl_timeval prev; /**< sample of the previous pass; zero before the first */
    trl_list *watchers;        /**< trl_fd_watcher, by descriptor, highest first */
    trl_list *signal_handlers; /**< trl_signal_handler, newest first */
    trl_list *timers;          /**< trl_timer, by due time; ties in order added */
    trl_list *event_handlers;  /**< trl_event_handler, in order added */
    trl_list *posted_events;   /**< trl_posted_event, in order posted */
    int32_t watchers_deleted;  /**< entries marked deleted since the last purge */
    int32_t signal_handlers_deleted; /**< the same for signal handlers */
    int32_t timers_deleted;          /**< the same for timers */
    int32_t event_handlers_deleted;  /**< the same for named-event handlers */
    trl_queue *work;           /**< trl_work_item, FIFO; loop thread only */
    trl_timeval timeout;       /**< limit of the next wait */
    trl_timeval *timeout_ptr;  /**< &timeout, or null to wait without limit */
    int32_t select_result;     /**< result of the last wait (0 at the start of a run) */
    int32_t select_errno;      /**< error number of the last failed wait, else 0 */
    fd_set read_master;  /**< wanted for reading; holds the wake pipe's end */
    fd_set write_master; /**< wanted for writing */
    fd_set read_ready;   /**< working copy handed to select (reading) */
    fd_set write_ready;  /**< working copy handed to select (writing) */
    int32_t active_watchers; /**< live watchers with non-empty flags */
    int32_t highest_fd;      /**< descriptor of the first watcher, 0 when none */
    trl_signal_record *signal_queue_head; /**< posted records, oldest first */
    trl_signal_record *signal_queue_tail; /**< the newest posted record */
    int32_t wake_read_fd;  /**< wake pipe, both ends non-blocking; -1 without */
    int32_t wake_write_fd; /**< the wake pipe's write end; -1 without */
    pthread_mutex_t *timers_lock;   /**< lock 1, recursive */
    pthread_mutex_t *watchers_lock; /**< lock 2: watchers, master sets, counts */
    pthread_mutex_t *signals_lock;  /**< lock 3 */
    pthread_mutex_t *events_lock;   /**< lock 4: event handlers, posted events */
} trl_event_loop;

/** The process's loop, or null. Test it, never assign it. */
TRL_API extern trl_event_loop *trl_eloop;

/** Makes the loop unless one exists (then does nothing). Without a wake pipe
 * (pipe() failed) the loop still works, but changes made by other threads
 * take effect only when the wait ends for another reason. */
TRL_API void trl_eloop_create(void);

/** Releases the loop and everything registered with it; pending completion
 * callbacks are not called. From a callback (a run in progress) it only asks
 * for destruction and returns: the outermost run destroys the loop as it
 * ends. Without a loop: nothing. */
TRL_API void trl_eloop_destroy(void);

/** Runs passes on the calling thread until stopped, until a wait fails (other
 * than by a signal), or until nothing can end a wait any more (no timer, no
 * named-event handler, no watcher with flags). Returns 0; 1 without a loop.
 * Work collected but not yet dispatched when a run ends stays queued for the
 * next run. Each pass leaves the thread's signal mask empty. */
TRL_API int trl_eloop_run(void);

/** Ends every run in progress after its current pass; the dispatch stops
 * before its next callback. Any thread. Without a loop: nothing. */
TRL_API void trl_eloop_stop(void);

/** Watches `fd` (0..1023) and switches it to non-blocking, even when the call
 * then fails. The new watcher watches nothing until trl_eloop_enable_fd.
 * Returns 0; 1 when a live watcher exists for `fd` or `fd` is outside
 * 0..1023 (left untouched). Without a loop: 1. Do not close a watched
 * descriptor before the pass after its removal (from a callback, say): a
 * wait on a closed descriptor fails and stops the loop. */
TRL_API int trl_eloop_add_fd(int32_t fd, trl_fd_callback callback, void *user_data);

/** Removes the live watcher of `fd`. Returns 0, also when none matched.
 * Without a loop: 1. */
TRL_API int trl_eloop_remove_fd(int32_t fd);

/** Adds the low two bits of `flags` to the wanted flags of the live watcher
 * of `fd`. Returns 0 when one matched, else 1. Without a loop: 1. */
TRL_API int trl_eloop_enable_fd(int32_t fd, uint32_t flags);
/** Removes the low two bits of `flags` from the wanted flags of the live
 * watcher of `fd`. Returns 0 when one matched, else 1. Without a loop: 1. */
TRL_API int trl_eloop_disable_fd(int32_t fd, uint32_t flags);

/** One-shot timer due `seconds` + `microseconds` from now (wall clock; a clock
 * set back is compensated in whole seconds). Timers due at the same time fire
 * in the order added. Returns 0; without a loop: 1. */
TRL_API int trl_eloop_add_timer(int32_t seconds, int32_t microseconds,
                                trl_timer_callback callback, void *user_data);

/** Cancels every timer with this callback and, when `user_data` is not null,
 * this user data. Returns 0 when at least one matched (fired but not yet
 * released ones match too), else 1. Without a loop: 1. */
TRL_API int trl_eloop_cancel_timer(trl_timer_callback callback, void *user_data);

/** The same matching, without cancelling: 0 when a timer matches (also a
 * cancelled or fired one not yet released), else 1. Without a loop: 1. */
TRL_API int trl_eloop_find_timer(trl_timer_callback callback, void *user_data);

/** Calls `callback` for each posted signal record of `signo`; the handler
 * added last for a signal number takes all its records. Handlers cannot be
 * removed. Returns 0; without a loop: 1. */
TRL_API int trl_eloop_add_signal_handler(int32_t signo, trl_signal_callback callback,
                                         void *user_data);

/** Queues a copy of the TRL_SIGNAL_RECORD_SIZE bytes at `info` for the
 * handler of its signal number (`signo` is not used). A record no handler
 * takes is dropped. Only on the thread that runs the loop, and not from an
 * asynchronous signal handler: it allocates, and it is not async-signal-safe
 * (use trl_eloop_post_signal_async there). Without a loop, or with a null
 * `info`: nothing. */
TRL_API void trl_eloop_post_signal(int32_t signo, const void *info);

/** Number of preallocated slots of trl_eloop_post_signal_async. */
#define TRL_ELOOP_ASYNC_SIGNALS 64
/** Async-signal-safe and callable from any thread, including a signal handler:
 * copies the record into one of TRL_ELOOP_ASYNC_SIGNALS preallocated slots and
 * wakes the loop; the next pass queues it after the records posted with
 * trl_eloop_post_signal. Returns 0; 1 when every slot is taken (the record is
 * dropped), `info` is null, or without a loop. Keep it from running while the
 * loop is created or destroyed. */
TRL_API int trl_eloop_post_signal_async(const void *info);

/** Registers `callback` for events posted under `name` (a copy is kept). The
 * result is the handle for trl_eloop_remove_event_handler; null when `name`
 * or `callback` is null, or without a loop. */
TRL_API trl_event_handler *trl_eloop_add_event_handler(const char *name,
                                                       trl_event_callback callback,
                                                       void *user_data);

/** Removes the handler `handle`. Returns 0 when found, else 1. Without a loop:
 * 1. */
TRL_API int trl_eloop_remove_event_handler(trl_event_handler *handle);

/** Posts an event (the name is copied). The next pass calls every live handler
 * of that name, in the order they were added, then `on_done` (when not null)
 * with `done_data`. Returns 0; 1 when `name` is null. Without a loop: 1. */
TRL_API int trl_eloop_post_event(const char *name, uint32_t code, uintptr_t payload,
                                 uintptr_t extra, trl_event_callback on_done,
                                 void *done_data);

/** @} */

TRL_END_DECLS

#endif
