// The notification channel: a thread per handle reading the handle's named
// pipe and feeding what it reads to the dispatcher.
#ifndef TRZEP_CLIENT_ZEP_NOTIFY_H
#define TRZEP_CLIENT_ZEP_NOTIFY_H

#include <cstdint>

#include "client/zep_context.h"

// Starts the handle's notification thread unless it has one or its
// transport is not the Unix socket; in external mode opens the pipe instead.
// Takes the handle's lock.
void zep_notify_start(zep_context *ctx);

// Tells the notification thread that the handle is being ended, so that the
// end of the pipe which follows the connection's close makes no
// end-of-channel call. Nothing without a thread.
void zep_notify_request_stop(zep_context *ctx);

// Stops the notification thread (stop request, cancel, join, release) and
// closes its pipe; in external mode closes the pipe and the watched set. Call without holding the handle's lock, and never from
// the notification thread itself.
void zep_notify_stop(zep_context *ctx);

// External mode: opens the handle's pipe without waiting and adds it to the
// handle's watched set, once; a failure is logged. Under the handle's lock.
void zep_notify_open_external(zep_context *ctx);

// External mode: closes the pipe and the watched set.
void zep_notify_close_external(zep_context *ctx);

// The notification thread's body; `arg` is the zep_context.
extern "C" void *notification_thread_callback(void *arg, uint32_t *stop_requested);

#endif
