/**
 * @file trl_thread.h
 * @brief A function run on its own POSIX thread with every signal blocked.
 */
#ifndef TRZEP_TRL_THREAD_H
#define TRZEP_TRL_THREAD_H

#include <pthread.h>
#include <stdint.h>

#include "trl_common.h"

TRL_BEGIN_DECLS

/**
 * @defgroup trl_threads Threads
 * @brief A function run on its own POSIX thread with every signal blocked.
 *
 * Each record has a started flag and a stop-request flag.
 * Records come from trl_thread_new and go back with trl_thread_free. A record
 * is driven by one controlling thread (start, request stop, cancel, join,
 * free); only `started` is written by the new thread. Both flags are single
 * 32-bit words accessed atomically: a body that polls its stop flag reads it
 * with __atomic_load_n(stop_requested, __ATOMIC_ACQUIRE) (or std::atomic_ref
 * in C++), never through a plain cached read.
 *
 * Cancellation is the deferred POSIX kind: a body blocked in a read is ended
 * at that read. Passing a null record to any function does nothing (returns
 * 0 where a value is returned).
 * @{
 */

/** Thread body: gets the record's argument and the address of its
 * `stop_requested` flag; its result becomes the thread's result. */
typedef void *(*trl_thread_function)(void *argument, uint32_t *stop_requested);

/** A thread record; see the rules above for who writes what. */
typedef struct trl_thread {
    trl_thread_function function; /**< what the thread runs */
    void *argument;               /**< first argument of the body */
    uint32_t started;             /**< set to 1 by the new thread just before the body */
    uint32_t stop_requested;      /**< set to 1 by trl_thread_request_stop */
    pthread_t thread;             /**< 0 while no thread is recorded */
} trl_thread;

/** New record with both flags 0 and no thread; starts nothing. Release it with
 * trl_thread_free. Never returns null. */
TRL_API trl_thread *trl_thread_new(trl_thread_function function, void *argument);

/** Creates the thread with every signal blocked; the calling thread's signal
 * mask is the same afterwards. Returns 1 when the thread was created, 0 when
 * the record has no body, a thread is already recorded, or creation failed
 * (the record then has no thread and can be started again). */
TRL_API int trl_thread_start(trl_thread *thread);

/** Start routine handed to pthread_create (argument: the record). Blocks every
 * signal, sets `started`, runs the body and returns its result. */
TRL_API void *_trl_thread_start(void *thread);

/** Sets `stop_requested` to 1; the body decides when to look at it. */
TRL_API void trl_thread_request_stop(trl_thread *thread);

/** Returns `started` (0 or 1). Any thread may call it. */
TRL_API uint32_t trl_thread_started(const trl_thread *thread);

/** Returns once the new thread has set `started`; at once when no thread is
 * recorded. */
TRL_API void trl_thread_wait_started(const trl_thread *thread);

/** Sends a cancellation request to the recorded thread, if any; the thread
 * stays recorded (join it afterwards). */
TRL_API void trl_thread_cancel(trl_thread *thread);

/** Waits for the recorded thread to end, discards its result and records no
 * thread. Does nothing when none is recorded. */
TRL_API void trl_thread_join(trl_thread *thread);

/** Cancels a thread that is still recorded, then releases the record (null is
 * allowed). It does not wait: such a thread is detached so that it is
 * reclaimed when it ends, and its body must not touch the record (nor its
 * stop flag) after the cancellation point. To stop a body that may still run,
 * request stop, cancel and join first. */
TRL_API void trl_thread_free(trl_thread *thread);

/** @} */

TRL_END_DECLS

#endif
