/**
 * @file trzep.h
 * @brief Client library for the local software-update agent (ZEP).
 *
 * Public functions return one of the result codes of @ref trzep_results as a
 * plain int, except the integer getters, which return the value itself and -1
 * on failure. No function throws or ends the process except on out-of-memory.
 *
 * Waiting: every operation sends one request and then waits for the agent's
 * reply, by default without any time limit: an agent that accepts the
 * connection but never answers keeps the calling thread (and the handle's
 * lock) waiting until it answers or closes the connection. A time limit is
 * set with TRZEP_SetRequestTimeout() or the option "request_timeout_ms" (see
 * @ref trzep_limits).
 *
 * Threads: a handle is used by one thread at a time. Once a callback is
 * registered the library reads notifications on a thread of its own and calls
 * the callbacks there (unless the handle was put in external mode, see
 * @ref trzep_notify_mode), while holding the handle's lock: a callback may call
 * operations on the same handle (the lock is recursive), but must not wait for
 * another thread that uses the handle, and must not log the handle off.
 */
#ifndef TRZEP_TRZEP_H
#define TRZEP_TRZEP_H

#include <stddef.h>
#include <stdint.h>

#include "trl_common.h"
#include "trzep_version.h"

TRL_BEGIN_DECLS

/**
 * @defgroup trzep_results Result codes
 * @brief What the TRZEP_ functions, builders and parsers return.
 *
 * Each contract names the codes it gives. Where an operation passes on a
 * refusal by the agent, the agent's status is mapped to one of these.
 * @{
 */
#define TRZEP_OK 0                /**< success */
#define TRZEP_ERROR 1             /**< the update agent reported a failure */
#define TRZEP_NOT_INITIALIZED 2   /**< no handle was given */
#define TRZEP_INTERNAL_ERROR 3    /**< request not built, sent or handled; or an agent fault */
#define TRZEP_NOT_AVAILABLE 4     /**< agent unreachable, or it refused the handshake */
#define TRZEP_LOCK_ERROR 5        /**< a lock could not be taken */
#define TRZEP_INVALID_PARAMETER 6 /**< a required argument is missing or invalid */
#define TRZEP_BUFFER_TOO_SMALL 7  /**< caller's buffer too small; the size needed is returned */
/** @} */

/**
 * @defgroup trzep_setup Options, handles, initialization and logoff
 * @brief Process-wide options, opening a handle on the agent and ending it.
 * @{
 */

/** Opaque client handle, made by TRZEP_Initialize() and ended by TRZEP_Logoff(). */
typedef struct zep_context *TRZEP_HANDLE;

/**
 * Sets a process-wide option.
 *
 * Keys (compared whole and case-sensitively):
 * - "log_file": NUL-terminated path; the library log is appended there.
 * - "log_stdout": the library log goes to standard error (not standard
 *   output); the value is ignored.
 * - "debug_level": NUL-terminated decimal text; its leading number (0 when
 *   there is none) is the threshold of the library log. A line is written
 *   when its level is at least the threshold, so a lower number shows more:
 *   0 shows every line; the default 3 shows transport failures and the
 *   message-queue trace but not the progress, error and success lines of the
 *   operations (levels 1 and 2); 9 shows nothing but one rare line; 10 and
 *   above, and negative numbers, show nothing at all. The log is silent
 *   whatever the level until "log_file" or "log_stdout" picks a destination
 *   (or a TRZEP_Logoff() sends it to standard error).
 * - "trzep_socket" and "api_socket": NUL-terminated paths, copied.
 *   "api_socket" is the agent socket that handles connect to (default
 *   "/var/opt/trevanic/trzep//run/api_socket_simplified"); "trzep_socket" is
 *   only stored. Both are forgotten by TRZEP_Logoff().
 * - "use_transport_trhub": an int32_t in host order, taken only when
 *   @p length is 4: -1 automatic (the default), 1 management agent, 0 Unix
 *   socket. Automatic means that the next TRZEP_Initialize() first tries to
 *   load the management-agent library `libtrhubapi.so` (through the dynamic
 *   loader's search path) and uses it when it loads and answers; only
 *   otherwise does it connect to the "api_socket" path. That first choice
 *   then stays for the process, until this option is set again.
 * - "notify_dir": NUL-terminated path, copied: the folder that holds the
 *   agent's notification pipes (`<folder>/zep_fifo_<application name>`),
 *   for handles opened afterwards; by default the agent's own folder
 *   "/var/opt/trevanic/trzep//run". Name the folder zep-agent-sim's
 *   `--pipe-dir` names. Forgotten by TRZEP_Logoff().
 * - "request_timeout_ms": NUL-terminated decimal text, the time limit of the
 *   exchanges of handles opened afterwards (see @ref trzep_limits).
 *
 * @p length is read for "use_transport_trhub" only.
 *
 * Not thread-safe: call it while no handle is being initialized or logged off.
 *
 * @return 1 for a known key (also when its value was ignored), 0 otherwise.
 */
TRZEP_API int TRZEP_SetConfigOption(const char *key, const void *value, size_t length);

/**
 * Opens a handle on the update agent, trying up to three times one second
 * apart.
 *
 * The transport is chosen as the option "use_transport_trhub" says (see
 * TRZEP_SetConfigOption()). All four texts and @p handle are required; an
 * application name of 256 bytes or more is refused like a missing one. The
 * application name also names the handle's notification pipe. Each attempt
 * waits for the agent's answer to its handshake without limit, unless the
 * option "request_timeout_ms" sets one (see @ref trzep_limits).
 *
 * Not thread-safe (process-wide settings).
 *
 * @return TRZEP_OK with the new handle in *handle (the caller ends it with
 *         TRZEP_Logoff()), or TRZEP_NOT_AVAILABLE with *handle null.
 */
TRZEP_API int TRZEP_Initialize(const char *app_name, const char *app_version,
                               const char *app_description, const char *api_version,
                               TRZEP_HANDLE *handle);

/**
 * Ends a handle.
 *
 * With a handle: closes its connection, stops its notification thread,
 * releases the handle and forgets the "api_socket", "trzep_socket" and
 * "notify_dir" options, so the next TRZEP_Initialize() uses the default paths
 * unless they are set again. With or without one (@p handle may be null): the
 * library log then goes to standard error (a log file is closed).
 *
 * Must not be called from a callback or while another thread uses the handle.
 *
 * @return TRZEP_OK, always.
 */
TRZEP_API int TRZEP_Logoff(TRZEP_HANDLE handle);

/** @} */

/**
 * @defgroup trzep_operations Operations
 * @brief Requests to the update agent, each answered by one reply.
 *
 * Each operation sends one request over the handle and waits for its reply,
 * without a time limit unless one is set (see @ref trzep_limits). Unless its
 * contract says otherwise an operation returns TRZEP_NOT_INITIALIZED for a
 * null handle, TRZEP_INVALID_PARAMETER for a missing required argument,
 * TRZEP_INTERNAL_ERROR when the request cannot be sent or its reply is not
 * understood, and for a refusal by the agent the result code of the agent's
 * status. Texts are NUL-terminated and are only read; nothing given to an
 * operation is kept. Operations run on the calling thread, one at a time per
 * handle (see Threads in trzep.h); each holds the handle's lock while it
 * runs, so notifications are dispatched between operations, never in the
 * middle of one.
 * @{
 */

/** An update named by text and version; owned by the caller. */
typedef struct TRZEP_UPDATE_ID {
    const char *name; /**< the update's name */
    int32_t version;  /**< the update's version */
} TRZEP_UPDATE_ID;

/**
 * A lock on an update, made by TRZEP_LockUpdate() and consumed by
 * TRZEP_UnLockUpdate().
 *
 * Its first two fields match TRZEP_UPDATE_ID. `name` is the lock's own copy;
 * both are allocated with malloc.
 */
typedef struct TRZEP_LOCK {
    char *name;      /**< the locked update's name (the lock's own copy) */
    int32_t version; /**< the locked update's version */
    int32_t lock_id; /**< the agent's lock identifier */
} TRZEP_LOCK;

/** Subscribes to the update channel @p name with @p value. */
TRZEP_API int TRZEP_SubscribeForUpdate(TRZEP_HANDLE handle, const char *name, int32_t value);

/** As TRZEP_SubscribeForUpdate(), with subscription flags. */
TRZEP_API int TRZEP_SubscribeForUpdateWithFlags(TRZEP_HANDLE handle, const char *name,
                                                int32_t value, uint32_t flags);

/** Ends the subscription to @p name. */
TRZEP_API int TRZEP_UnSubscribeUpdate(TRZEP_HANDLE handle, const char *name);

/** Asks the agent to check for downloads at once. */
TRZEP_API int TRZEP_CheckNow(TRZEP_HANDLE handle);

/**
 * Sets the variable @p name of @p channel to the @p length bytes at @p value
 * (any bytes; null only with length 0), with @p attribute.
 */
TRZEP_API int TRZEP_SetChannelVariable(TRZEP_HANDLE handle, uint32_t channel, int32_t attribute,
                                       const char *name, const void *value, uint32_t length);

/**
 * Locks the update @p name at @p version; @p option is passed to the agent.
 *
 * On TRZEP_OK *lock (required) holds a new lock that the caller hands back to
 * TRZEP_UnLockUpdate(); on failure *lock is left as it was.
 */
TRZEP_API int TRZEP_LockUpdate(TRZEP_HANDLE handle, const char *name, int32_t version,
                               int32_t option, TRZEP_LOCK **lock);

/**
 * Releases the agent's lock.
 *
 * Consumes @p lock (frees it and its name) on every return except
 * TRZEP_NOT_INITIALIZED and TRZEP_INVALID_PARAMETER (null lock).
 */
TRZEP_API int TRZEP_UnLockUpdate(TRZEP_HANDLE handle, TRZEP_LOCK *lock);

/**
 * Reports the installation state of @p update (required): two status values
 * and a text (null sends an empty text).
 */
TRZEP_API int TRZEP_SetInstallationStatus(TRZEP_HANDLE handle, const TRZEP_UPDATE_ID *update,
                                          int32_t status, int32_t status2, const char *text);

/**
 * Queues the item @p name with @p data for upstream delivery; the two values
 * are passed to the agent.
 *
 * On TRZEP_OK *id (required) holds the agent's identifier of the item.
 */
TRZEP_API int TRZEP_QueueUpstream(TRZEP_HANDLE handle, const char *name, int32_t value1,
                                  int32_t value2, const char *data, int32_t *id);

/**
 * As TRZEP_QueueUpstream() with a wide-character name, sent as 4 bytes per
 * character in host byte order without its terminator.
 */
TRZEP_API int TRZEP_QueueUpstreamWchar(TRZEP_HANDLE handle, const wchar_t *name, int32_t value1,
                                       int32_t value2, const char *data, int32_t *id);

/** Cancels the upstream item @p id. */
TRZEP_API int TRZEP_CancelUpstream(TRZEP_HANDLE handle, uint32_t id);

/**
 * The latest version of update @p name.
 *
 * This and the other integer getters (TRZEP_GetStatisticsInt(),
 * TRZEP_GetConfigurationInt()) return the value itself; -1 for a null handle
 * or a failed request, and the value of TRZEP_INVALID_PARAMETER (6) for a
 * null name. A value of -1 or 6 cannot be told from those.
 */
TRZEP_API int TRZEP_GetLatestUpdateVersion(TRZEP_HANDLE handle, const char *name);

/**
 * The agent's statistic @p name, as an integer getter (see
 * TRZEP_GetLatestUpdateVersion()).
 *
 * The statistic "zepcommstate" is the agent's communication state, numbered
 * as the first number of a progress notification (see
 * TRZEP_PROGRESS_CALLBACK).
 */
TRZEP_API int TRZEP_GetStatisticsInt(TRZEP_HANDLE handle, const char *name);

/**
 * The agent's configuration integer @p name, as an integer getter (see
 * TRZEP_GetLatestUpdateVersion()).
 */
TRZEP_API int TRZEP_GetConfigurationInt(TRZEP_HANDLE handle, const char *name);

/**
 * Sets the agent's debug level (the agent's own, not the library log's
 * "debug_level" option).
 *
 * @return the level the agent reports (at most 99), or -1 for a null handle
 *         or a failed request.
 */
TRZEP_API int TRZEP_SetDebugLevel(TRZEP_HANDLE handle, uint32_t level);

/** @} */

/**
 * @defgroup trzep_notifications Notifications
 * @brief Callbacks for what the agent pushes: updates, progress, channel variables.
 *
 * A successful registration stores its callback for the handle, replacing
 * the one of the same kind registered before (one callback per kind, for
 * every name or channel), and starts the handle's notification thread, on
 * which callbacks then run (see Threads in trzep.h); in external mode it
 * starts no thread (see @ref trzep_notify_mode). A failed one changes
 * nothing. The unregistrations only tell the agent: the stored callbacks stay
 * and keep being called for notifications that still arrive.
 *
 * With the Unix-socket transport notifications arrive over a named pipe that
 * the agent writes: "/var/opt/trevanic/trzep//run/zep_fifo_<name>", with the
 * handle's application name in place of `<name>`, or `<folder>/zep_fifo_<name>`
 * when the option "notify_dir" named a folder before the handle was opened. The notification thread
 * opens it and waits for the agent to open its end; when it cannot be
 * opened, the handle goes on without notifications and the failure shows
 * only as a level-1 line of the library log ("debug_level" 1 or lower). With
 * the management-agent transport no thread is started: notifications arrive
 * through the management agent.
 * @{
 */

/**
 * Update notification: (update name, value, user data).
 *
 * After the agent closes the notification channel it is called once more
 * with a null name and -1. The name is valid only during the call.
 */
typedef void (*TRZEP_UPDATE_CALLBACK)(const char *name, int32_t value, void *user_data);

/** Channel-variable change notification: (value, user data). */
typedef void (*TRZEP_VARIABLE_CALLBACK)(int32_t value, void *user_data);

/**
 * Progress notification: (three numbers, text or null, user data).
 *
 * - `first`: the agent's communication state, numbered as its statistic
 *   "zepcommstate": 0 unknown, 1 suspended, 2 suspended by scheduler, 3 no
 *   network connection, 5 connecting, 6 downloading, 7 download completed,
 *   9 waiting, 11 checked with nothing to download, 12 checked and
 *   downloaded, 13 check failed, 14 ready (4, 8 and 10 are separators of the
 *   agent's table).
 * - `second`: the percentage of the running download.
 * - `third`: a further number, passed on as the agent sends it (zep-agent-sim
 *   sends the 1-based position of the channel being downloaded, 0 outside a
 *   download).
 * - `text`: null for a plain progress notification. A text notification (the
 *   agent sends one for each completed download, with the item's name) comes
 *   with its text and always with 4 and 0 as second and third numbers, which
 *   the library sets and which mean nothing there.
 *
 * So a check is typically seen as (5, 0, 0, null) while connecting,
 * (6, 25, 1, null) while the first channel is at 25 %, (7, 4, 0,
 * "base-system") when "base-system" is downloaded, and (12, 100, 0, null)
 * once the check has ended with downloads. The text is valid only during the
 * call.
 */
typedef void (*TRZEP_PROGRESS_CALLBACK)(int32_t first, int32_t second, int32_t third,
                                        const char *text, void *user_data);

/** Registers @p callback (required) for update notifications of @p name. */
TRZEP_API int TRZEP_RegisterForUpdateNotification(TRZEP_HANDLE handle, const char *name,
                                                  TRZEP_UPDATE_CALLBACK callback, void *user_data);

/** Tells the agent to stop update notifications of @p name. */
TRZEP_API int TRZEP_UnRegisterUpdateNotification(TRZEP_HANDLE handle, const char *name);

/**
 * Registers @p callback (required; note it comes after @p user_data) for
 * changes of the variables of @p channel.
 */
TRZEP_API int TRZEP_RegisterForChannelVariableChange(TRZEP_HANDLE handle, uint32_t channel,
                                                     void *user_data,
                                                     TRZEP_VARIABLE_CALLBACK callback);

/** Tells the agent to stop variable-change notifications of @p channel. */
TRZEP_API int TRZEP_UnRegisterForChannelVariableChange(TRZEP_HANDLE handle, uint32_t channel);

/** Registers @p callback (required) for progress notifications. */
TRZEP_API int TRZEP_RegisterForProgressNotification(TRZEP_HANDLE handle,
                                                    TRZEP_PROGRESS_CALLBACK callback,
                                                    void *user_data);

/** Tells the agent to stop progress notifications. */
TRZEP_API int TRZEP_UnRegisterProgressNotification(TRZEP_HANDLE handle);

/** @} */

/**
 * @defgroup trzep_data_answers Data answers
 * @brief Operations that copy the agent's answer into the caller's buffer.
 *
 * These copy the agent's answer into `buffer` and take `size` (required) as
 * the buffer's capacity in bytes on entry. On TRZEP_OK *size holds the number
 * of bytes copied; on TRZEP_BUFFER_TOO_SMALL it holds the number needed and
 * the buffer holds no part of the answer. On other failures *size is left as
 * it was.
 *
 * Zero-filled answers (locations, configuration texts, available updates):
 * the buffer (required) is zeroed before the request, so an answer shorter
 * than the buffer ends in zeros; one of exactly the buffer's size is copied
 * without a terminator. A refusal by the agent gives TRZEP_INTERNAL_ERROR.
 * A null handle gives TRZEP_INVALID_PARAMETER.
 *
 * Terminated answers (channel variables, installation status text): a NUL is
 * written behind the copied bytes and counts toward the capacity: an answer
 * of n bytes needs a capacity of n + 1. When the capacity is below n, *size
 * gets n; when it is exactly n, *size gets n + 1. The buffer is not zeroed.
 * @{
 */

/**
 * The attribute and value of the variable @p name of @p channel: the
 * attribute into *attribute (optional; written also with
 * TRZEP_BUFFER_TOO_SMALL), the value as a terminated answer.
 */
TRZEP_API int TRZEP_GetChannelVariable(TRZEP_HANDLE handle, uint32_t channel, const char *name,
                                       int32_t *attribute, char *buffer, uint64_t *size);

/**
 * The installation state of update @p name at @p version: the two status
 * values into *status and *status2 (each optional; written also with
 * TRZEP_BUFFER_TOO_SMALL) and, when @p text is given, the text as a
 * terminated answer (@p size is then required; without @p text it is not
 * touched).
 */
TRZEP_API int TRZEP_GetInstallationStatus(TRZEP_HANDLE handle, const char *name, int32_t version,
                                          int32_t *status, int32_t *status2, char *text,
                                          uint64_t *size);

/**
 * Where @p update (required, else TRZEP_INVALID_PARAMETER) is stored, as a
 * zero-filled answer.
 */
TRZEP_API int TRZEP_GetUpdateLocation(TRZEP_HANDLE handle, const TRZEP_UPDATE_ID *update,
                                      char *buffer, uint64_t *size);

/**
 * As TRZEP_GetUpdateLocation(), as wide characters (4 bytes each, host byte
 * order).
 *
 * Here *size counts wide characters, in and out: on entry the buffer's
 * capacity (all 4 * *size bytes are zeroed before the request); on TRZEP_OK
 * the number of characters copied; on TRZEP_BUFFER_TOO_SMALL the number
 * needed. A location shorter than the capacity is followed by a wide NUL; one
 * of exactly the capacity is copied without one. Nothing is written beyond
 * 4 * *size bytes.
 */
TRZEP_API int TRZEP_GetUpdateLocationWchar(TRZEP_HANDLE handle, const TRZEP_UPDATE_ID *update,
                                           wchar_t *buffer, uint64_t *size);

/** The agent's configuration text @p name (required), as a zero-filled answer. */
TRZEP_API int TRZEP_GetConfigurationString(TRZEP_HANDLE handle, const char *name, char *buffer,
                                           uint64_t *size);

/** The agent's second configuration text table: as TRZEP_GetConfigurationString(). */
TRZEP_API int TRZEP_GetConfigurationString2(TRZEP_HANDLE handle, const char *name, char *buffer,
                                            uint64_t *size);

/** The list of available updates, as a zero-filled answer. */
TRZEP_API int TRZEP_GetAvailableUpdates(TRZEP_HANDLE handle, char *buffer, uint64_t *size);

/** @} */

/**
 * @defgroup trzep_message_queue Message queue
 * @brief The agent's queue of messages for an application.
 *
 * A null handle gives TRZEP_NOT_INITIALIZED, once the checks of the other
 * arguments (which need no handle) have passed. Other failures are reported
 * only as TRZEP_INTERNAL_ERROR: the agent's status is not mapped. Message
 * copies: on TRZEP_OK the buffer's first *size bytes (its capacity on entry)
 * are zeroed and the message copied, without a terminator of its own; *size
 * gets the message's length, also with TRZEP_BUFFER_TOO_SMALL.
 * @{
 */

/**
 * Registers the application @p name (required) for messages.
 *
 * @p hook and @p hook_data are opaque values kept for the caller: a non-null
 * @p hook is stored with @p hook_data on success (a null one leaves the
 * stored pair as it was). The library never calls, reads or frees them, and
 * no function gives them back: pass null unless another part of the program
 * needs the pair kept with the handle.
 */
TRZEP_API int TRZEP_RegisterForMessages(TRZEP_HANDLE handle, const char *name, void *hook,
                                        void *hook_data);

/**
 * The pending messages, as a message copy. @p buffer and a nonzero *size are
 * required (else TRZEP_INVALID_PARAMETER).
 */
TRZEP_API int TRZEP_GetPendingMessages(TRZEP_HANDLE handle, void *buffer, uint64_t *size);

/**
 * The message @p id (required, as is @p buffer), as a message copy.
 *
 * A *size of 0 gives TRZEP_BUFFER_TOO_SMALL with *size unchanged. An answer
 * the library cannot read counts as an empty message.
 */
TRZEP_API int TRZEP_GetMessageById(TRZEP_HANDLE handle, const char *id, void *buffer,
                                   uint64_t *size);

/**
 * Acknowledges the message @p id (required).
 *
 * @return TRZEP_OK when the agent accepts it, TRZEP_ERROR when it answers 0.
 */
TRZEP_API int TRZEP_AckMessageById(TRZEP_HANDLE handle, const char *id);

/**
 * Ends the registration for messages.
 *
 * @return TRZEP_OK, even when nothing could be sent; TRZEP_NOT_INITIALIZED
 *         for a null handle.
 */
TRZEP_API int TRZEP_UnRegisterForMessages(TRZEP_HANDLE handle);

/** @} */

/**
 * @defgroup trzep_limits Time limits
 * @brief Bounding each exchange with the agent.
 *
 * By default an exchange with the agent waits as long as the agent takes. A
 * time limit bounds each exchange on the Unix-socket transport: the send of
 * the request and the wait for the whole first reply frame together, measured
 * on the monotonic clock (the wait may end up to a few milliseconds after the
 * limit, never before it); signals arriving meanwhile neither end the wait
 * early nor extend it.
 *
 * The process-wide default for handles opened afterwards (their hello
 * included) is the option "request_timeout_ms":
 * TRZEP_SetConfigOption("request_timeout_ms", "250", 3), NUL-terminated
 * decimal text read as for "debug_level" (its leading number; none or a
 * negative one gives 0, one above UINT32_MAX gives UINT32_MAX). 0, the
 * default, means no limit. TRZEP_Logoff does not reset the option.
 *
 * When an exchange runs out of its limit, the operation fails as when the
 * agent closes the connection before answering: the same result and log
 * lines, with "Failed to send ZEP message (110)" or "Failed to read ZEP reply
 * (110)" (ETIMEDOUT) at level 3, followed by one more line at level 3, "ZEP
 * did not answer within <limit> ms: connection closed". The handle's
 * connection is then closed, so that a late reply is never read as the answer
 * to a later request: every later request on the handle fails at once
 * without being sent (as without a connection), TRZEP_HasTimedOut() gives 1,
 * and TRZEP_Logoff() still releases everything. A new handle can be opened.
 * An expired hello counts as a failed attempt of TRZEP_Initialize(), which
 * still makes its three attempts one second apart.
 *
 * The management-agent transport is not bounded by this limit: there each
 * request is one message whose send the management agent itself bounds by
 * 8000 ms, whatever the limit is. The limit may be set on such a handle but
 * has no effect, and TRZEP_HasTimedOut() stays 0. The connection to the
 * agent's socket (made before the hello) is not bounded either.
 * @{
 */

/**
 * Sets the time limit of each exchange on @p handle to @p milliseconds; 0
 * means none. Takes effect from the next request. May be called from any
 * thread, also while another thread's request is waiting (that request keeps
 * the limit it started with).
 *
 * @return TRZEP_OK, or TRZEP_NOT_INITIALIZED when @p handle is null.
 */
TRZEP_API int TRZEP_SetRequestTimeout(TRZEP_HANDLE handle, uint32_t milliseconds);

/**
 * Tells whether the connection of @p handle was closed because a request ran
 * out of its time limit; every later request on the handle then fails at
 * once without being sent. May be called from any thread.
 *
 * @return 1 when it was, 0 otherwise, -TRZEP_NOT_INITIALIZED when @p handle
 *         is null.
 */
TRZEP_API int TRZEP_HasTimedOut(TRZEP_HANDLE handle);

/** @} */

/**
 * @defgroup trzep_notify_mode Notifications in the caller's event loop
 * @brief Reading notifications without a thread of the library's own.
 *
 * By default (TRZEP_NOTIFY_THREAD) the first registration for notifications
 * starts a thread that reads the notification pipe and runs the callbacks.
 * In external mode (TRZEP_NOTIFY_EXTERNAL) a registration starts no thread:
 * the caller watches the descriptor of TRZEP_GetNotificationFd() for reading
 * in its own event loop (poll, epoll, GLib, libuv, ...) and calls
 * TRZEP_ProcessNotifications() when it is readable; the callbacks then run on
 * the caller's thread, inside that call, holding the handle's lock (a
 * callback may call operations on the same handle, but must not log it off).
 * The descriptor is an epoll set that holds the pipe from the first
 * successful registration on; it becomes readable when the agent has written
 * or has closed its end, and stays readable until what is there was
 * processed.
 *
 * The pipe is opened at the first successful registration, without waiting
 * for the agent to open its end. When it cannot be opened (or is not a named
 * pipe) "Open <name> notification pipe error" is logged at level 1 and the
 * descriptor never becomes readable. With the management-agent transport
 * notifications do not use the pipe and the descriptor never becomes
 * readable either. TRZEP_Logoff() closes the descriptor and the pipe.
 * @{
 */
#define TRZEP_NOTIFY_THREAD 0   /**< the library's own notification thread (default) */
#define TRZEP_NOTIFY_EXTERNAL 1 /**< the caller watches a descriptor, see TRZEP_ProcessNotifications() */

/**
 * Chooses how notifications of @p handle reach its callbacks: @p mode is
 * TRZEP_NOTIFY_THREAD or TRZEP_NOTIFY_EXTERNAL. Only before the first
 * successful registration for notifications.
 *
 * @return TRZEP_OK; TRZEP_NOT_INITIALIZED when @p handle is null;
 *         TRZEP_INVALID_PARAMETER for an unknown mode; TRZEP_ERROR when a
 *         registration was already made (the mode is then unchanged);
 *         TRZEP_INTERNAL_ERROR when the descriptor to watch cannot be made
 *         (the process has no descriptor left; the mode is unchanged).
 */
TRZEP_API int TRZEP_SetNotificationMode(TRZEP_HANDLE handle, int mode);

/**
 * The descriptor to watch for reading in external mode. It is valid from a
 * successful TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_EXTERNAL) until
 * TRZEP_Logoff(), and the same descriptor all that time, whether or not the
 * agent has opened its end of the pipe yet. Owned by the library: the caller
 * must not close it, read it or change it. Never blocks; may be called from
 * any thread.
 *
 * @return the descriptor (0 or more); -TRZEP_NOT_INITIALIZED when @p handle
 *         is null; -TRZEP_INVALID_PARAMETER when the handle is not in
 *         external mode.
 */
TRZEP_API int TRZEP_GetNotificationFd(TRZEP_HANDLE handle);

/**
 * In external mode, reads what the agent has written to the notification
 * pipe, without waiting for more, and runs the callbacks of the whole
 * notifications read, in order, on the calling thread. Reads at most 64 KiB
 * per call (the descriptor then stays readable). Waits for an operation that
 * another thread is running on the handle to end.
 *
 * @return the number of notifications handled (0 when nothing was there), or
 *         a negative result code: -TRZEP_NOT_AVAILABLE once the agent has
 *         closed the channel (on the call that finds the end, the
 *         notifications before it are handled and then the update callback
 *         is called once with a null name and -1; later calls make no call);
 *         -TRZEP_INTERNAL_ERROR when reading the pipe failed (the channel
 *         then ends as when the agent closes it); -TRZEP_NOT_INITIALIZED
 *         when @p handle is null; -TRZEP_INVALID_PARAMETER when the handle is
 *         not in external mode.
 */
TRZEP_API int TRZEP_ProcessNotifications(TRZEP_HANDLE handle);

/** @} */

TRL_END_DECLS

#endif
