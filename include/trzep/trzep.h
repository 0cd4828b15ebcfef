/*
 * trzep.h - client library for the local software-update agent (ZEP).
 *
 * Public functions return one of the TRZEP_* result codes below as a plain
 * int, except the integer getters, which return the value itself and -1 on
 * failure. No function throws or ends the process except on out-of-memory.
 *
 * Threads: a handle is used by one thread at a time. Once a callback is
 * registered the library reads notifications on a thread of its own and calls
 * the callbacks there, while holding the handle's lock: a callback may call
 * operations on the same handle (the lock is recursive), but must not wait for
 * another thread that uses the handle, and must not log the handle off.
 */
#ifndef TRZEP_TRZEP_H
#define TRZEP_TRZEP_H

#include <stddef.h>
#include <stdint.h>

#include "trl_common.h"

TRL_BEGIN_DECLS

/* Result codes. */
#define TRZEP_OK 0                /* success */
#define TRZEP_ERROR 1             /* the update agent reported a failure */
#define TRZEP_NOT_INITIALIZED 2   /* no handle was given */
#define TRZEP_INTERNAL_ERROR 3    /* request not built, sent or handled; or an agent fault */
#define TRZEP_NOT_AVAILABLE 4     /* agent unreachable, or it refused the handshake */
#define TRZEP_LOCK_ERROR 5        /* a lock could not be taken */
#define TRZEP_INVALID_PARAMETER 6 /* a required argument is missing or invalid */
#define TRZEP_BUFFER_TOO_SMALL 7  /* caller's buffer too small; the size needed is returned */

/* Opaque client handle, made by TRZEP_Initialize and ended by TRZEP_Logoff. */
typedef struct zep_context *TRZEP_HANDLE;

/* Update notification: (update name, value, user data). After the agent
 * closes the notification channel it is called once more with a null name and
 * -1. The name is valid only during the call. */
typedef void (*TRZEP_UPDATE_CALLBACK)(const char *name, int32_t value, void *user_data);

/* Channel-variable change notification: (value, user data). */
typedef void (*TRZEP_VARIABLE_CALLBACK)(int32_t value, void *user_data);

/* Progress notification: (three numbers, text or null, user data). The text
 * is valid only during the call. */
typedef void (*TRZEP_PROGRESS_CALLBACK)(int32_t first, int32_t second, int32_t third,
                                        const char *text, void *user_data);

/* Sets a process-wide option; returns 1 for a known key, 0 otherwise. Keys:
 * "log_file" (NUL-terminated path, log appended there), "log_stdout" (log to
 * standard error; value ignored), "debug_level" (decimal text), "trzep_socket"
 * and "api_socket" (NUL-terminated paths, copied), "use_transport_trhub" (an
 * int32_t in host order, taken only when `length` is 4: -1 automatic, 1
 * management agent, 0 Unix socket). `length` is read for that key only.
 * Not thread-safe: call it while no handle is being initialized or logged off. */
TRZEP_API int TRZEP_SetConfigOption(const char *key, const void *value, size_t length);

/* Opens a handle on the update agent, trying up to three times one second
 * apart. All four texts and `handle` are required; an application name of 256
 * bytes or more is refused like a missing one. Returns TRZEP_OK with the new
 * handle in *handle (the caller ends it with TRZEP_Logoff), or
 * TRZEP_NOT_AVAILABLE with *handle null. Not thread-safe (process-wide
 * settings). */
TRZEP_API int TRZEP_Initialize(const char *app_name, const char *app_version,
                               const char *app_description, const char *api_version,
                               TRZEP_HANDLE *handle);

/* Closes the handle's connection, stops its notification thread, releases the
 * handle (which may be null) and forgets the "api_socket" and "trzep_socket"
 * options; the library log then goes to standard error. Returns 0. Must not be
 * called from a callback or while another thread uses the handle. */
TRZEP_API int TRZEP_Logoff(TRZEP_HANDLE handle);

TRL_END_DECLS

#endif
