// Bounded sends and receives. Before each blocking call the socket's timeout
// is checked against the time left: when it would let the call wait more
// than a millisecond past the deadline it is set to the time left (rounded
// up, so a call never ends before the deadline). A call that returns early
// (a signal, or a timeout that the kernel rounded) is made again with the
// time then left, so a signal neither ends the wait early nor extends it.
#include "wire/trl_socket_deadline.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace {

constexpr size_t kReceiveChunk = 16384;
constexpr int64_t kSlackUs = 1000;

bool set_timeouts(int fd, int64_t us)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Makes the socket's timeout end no later than a millisecond past the
// deadline; `expired` once the deadline has passed, `failed` when the
// timeout cannot be set.
trl_wait fit_timeout(int fd, trl_deadline deadline, int64_t *timeout_us)
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
        return trl_wait::expired;
    const int64_t left = std::chrono::ceil<std::chrono::microseconds>(deadline - now).count();
    if (*timeout_us > 0 && *timeout_us <= left + kSlackUs)
        return trl_wait::done;
    if (!set_timeouts(fd, left))
        return trl_wait::failed;
    *timeout_us = left;
    return trl_wait::done;
}

// After a call that ended without bytes: true when it is to be made again
// (a signal, or a timeout that came before the deadline).
bool again(int error, int64_t *timeout_us)
{
    if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK)
        return false;
    *timeout_us = -1;  // forces the next fit to set the time then left
    return true;
}

}  // namespace

trl_deadline trl_deadline_after(uint32_t milliseconds)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

trl_wait trl_socket_send_by(trl_socket *connection, const void *data, uint64_t count,
                            trl_deadline deadline, int64_t *timeout_us)
{
    if (connection == nullptr) {
        errno = EINVAL;
        return trl_wait::failed;
    }
    const auto *next = static_cast<const uint8_t *>(data);
    uint64_t left = count;
    do {
        const trl_wait fit = fit_timeout(connection->fd, deadline, timeout_us);
        if (fit != trl_wait::done)
            return fit;
        const ssize_t sent = send(connection->fd, next, left, MSG_NOSIGNAL);
        if (sent >= 0) {
            next += sent;
            left -= static_cast<uint64_t>(sent);
        } else if (!again(errno, timeout_us)) {
            return trl_wait::failed;
        }
    } while (left > 0);
    return trl_wait::done;
}

trl_wait trl_socket_receive_by(trl_socket *connection, trl_buffer *buffer, trl_deadline deadline,
                               int64_t *timeout_us)
{
    if (connection == nullptr || !trl_buffer_valid(buffer)) {
        errno = EINVAL;
        return trl_wait::failed;
    }
    uint8_t chunk[kReceiveChunk];
    for (;;) {
        const trl_wait fit = fit_timeout(connection->fd, deadline, timeout_us);
        if (fit != trl_wait::done)
            return fit;
        const ssize_t received = recv(connection->fd, chunk, sizeof chunk, 0);
        if (received > 0) {
            trl_buffer_append(buffer, chunk, static_cast<uint64_t>(received));
            return trl_wait::done;
        }
        if (received == 0) {
            errno = 0;
            return trl_wait::failed;
        }
        if (!again(errno, timeout_us))
            return trl_wait::failed;
    }
}

void trl_socket_unbound(trl_socket *connection, int64_t *timeout_us)
{
    if (connection == nullptr || *timeout_us == 0)
        return;
    set_timeouts(connection->fd, 0);
    *timeout_us = 0;
}
