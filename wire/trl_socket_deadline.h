// Bounded sends and receives on a trl_socket: each step ends by a deadline on
// the monotonic clock, whatever signals arrive meanwhile. Internal to the
// library; the plain trl_socket operations stay unbounded.
//
// The bound is the socket's own send and receive timeouts (SO_SNDTIMEO,
// SO_RCVTIMEO), so that a step costs no more system calls than an unbounded
// one: they are set again only when the time they allow would reach more
// than a millisecond beyond the deadline, or after a signal.
#ifndef TRZEP_WIRE_TRL_SOCKET_DEADLINE_H
#define TRZEP_WIRE_TRL_SOCKET_DEADLINE_H

#include <chrono>
#include <cstdint>

#include "trzep/trl_buffer.h"
#include "trzep/trl_socket.h"

using trl_deadline = std::chrono::steady_clock::time_point;

// How a bounded step ended. `failed` leaves the system error number in
// errno (0 when the peer closed the connection).
enum class trl_wait { done, failed, expired };

// `milliseconds` from now.
trl_deadline trl_deadline_after(uint32_t milliseconds);

// Writes all `count` bytes, in as many writes as the socket takes, before
// `deadline`. `*timeout_us` is the timeout now set on the socket (0 for
// none), kept by the caller from one step to the next.
trl_wait trl_socket_send_by(trl_socket *connection, const void *data, uint64_t count,
                            trl_deadline deadline, int64_t *timeout_us);

// One receive (at most 16384 bytes, appended to `buffer`) that waits no
// later than `deadline` for bytes to arrive; `timeout_us` as above.
trl_wait trl_socket_receive_by(trl_socket *connection, trl_buffer *buffer, trl_deadline deadline,
                               int64_t *timeout_us);

// Removes the socket's timeouts, so that unbounded steps wait as long as
// they take; sets *timeout_us to 0. Nothing when it is 0 already.
void trl_socket_unbound(trl_socket *connection, int64_t *timeout_us);

#endif
