/**
 * @file trl_socket.h
 * @brief Client end of a Unix-domain stream connection.
 */
#ifndef TRZEP_TRL_SOCKET_H
#define TRZEP_TRL_SOCKET_H

#include <stdint.h>

#include "trl_buffer.h"
#include "trl_common.h"

TRL_BEGIN_DECLS

/**
 * @defgroup trl_stream_socket Unix stream connection
 * @brief Client end of a Unix-domain stream connection.
 *
 * Thin by design: no framing, no retries, no time-outs. Operations report
 * 1/0 (or a record/null) and leave the system error number for the caller's
 * message. A connection has no lock: one thread at a time.
 * @{
 */

/** A connection record, made by trl_socket_connect. */
typedef struct trl_socket {
    int32_t fd;        /**< the connected descriptor */
    trl_buffer *in;    /**< owned, created empty; not used by these operations */
    trl_buffer *out;   /**< owned, created empty; not used by these operations */
    void *user_data;   /**< the connect argument, never interpreted */
    char *unlink_path; /**< owned, may be null: removed by trl_socket_close */
} trl_socket;

/** Connects a stream socket to the Unix-domain socket at `path`, non-blocking
 * when `nonblocking` is nonzero (a connection still in progress counts as a
 * failure). Returns a new record, released with trl_socket_close, or null
 * with errno set, nothing left open: ENAMETOOLONG for a path of 108 bytes or
 * more, ENOENT for an empty one, EINVAL for none. */
TRL_API trl_socket *trl_socket_connect(const char *path, void *user_data, int nonblocking);

/** One write of `count` bytes. 1 when all of them went in that write, else 0
 * (error, interruption, partial write). A peer that has gone gives 0 with
 * errno EPIPE; it never raises SIGPIPE. */
TRL_API int trl_socket_send(trl_socket *connection, const void *data, uint64_t count);

/** One receive of at most 16384 bytes, appended to `buffer`. 1 when bytes
 * arrived; 0 at the end of the stream, on error (errno set) or for an
 * invalid buffer, with the buffer unchanged. A wait interrupted by a signal
 * is resumed. Does not wait for a whole frame: callers loop. */
TRL_API int trl_socket_receive(trl_socket *connection, trl_buffer *buffer);

/** Closes the descriptor, releases both buffers, removes the file named by
 * `unlink_path` if set, and releases the record. A null connection is
 * ignored. */
TRL_API void trl_socket_close(trl_socket *connection);

/** @} */

TRL_END_DECLS

#endif
