// Bounded sends and receives: poll for readiness with the time left until the
// deadline, then move bytes without blocking. An interrupted call is made
// again with the time then left, so a signal neither ends the wait early nor
// extends it.
#include "wire/trl_socket_deadline.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace {

constexpr size_t kReceiveChunk = 16384;

// Milliseconds left, rounded up so that poll never wakes before the deadline;
// -1 once it has passed.
int milliseconds_left(trl_deadline deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits until `fd` is ready for `events` or has an error or hang-up to
// report: `expired` when the deadline passed first, `failed` when poll
// itself failed.
trl_wait wait_ready(int fd, short events, trl_deadline deadline)
{
    for (;;) {
        const int left = milliseconds_left(deadline);
        if (left < 0)
            return trl_wait::expired;
        pollfd watch{fd, events, 0};
        const int ready = poll(&watch, 1, left);
        if (ready > 0)
            return trl_wait::done;
        if (ready < 0 && errno != EINTR)
            return trl_wait::failed;
        // Nothing yet, or a signal: look at the clock again.
    }
}

}  // namespace

trl_deadline trl_deadline_after(uint32_t milliseconds)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

trl_wait trl_socket_send_by(trl_socket *connection, const void *data, uint64_t count,
                            trl_deadline deadline)
{
    if (connection == nullptr) {
        errno = EINVAL;
        return trl_wait::failed;
    }
    const auto *next = static_cast<const uint8_t *>(data);
    uint64_t left = count;
    do {
        const ssize_t sent = send(connection->fd, next, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            next += sent;
            left -= static_cast<uint64_t>(sent);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return trl_wait::failed;
        const trl_wait ready = wait_ready(connection->fd, POLLOUT, deadline);
        if (ready != trl_wait::done)
            return ready;
    } while (left > 0);
    return trl_wait::done;
}

trl_wait trl_socket_receive_by(trl_socket *connection, trl_buffer *buffer, trl_deadline deadline)
{
    if (connection == nullptr || !trl_buffer_valid(buffer)) {
        errno = EINVAL;
        return trl_wait::failed;
    }
    uint8_t chunk[kReceiveChunk];
    for (;;) {
        const ssize_t received = recv(connection->fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (received > 0) {
            trl_buffer_append(buffer, chunk, static_cast<uint64_t>(received));
            return trl_wait::done;
        }
        if (received == 0) {
            errno = 0;
            return trl_wait::failed;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return trl_wait::failed;
        const trl_wait ready = wait_ready(connection->fd, POLLIN, deadline);
        if (ready != trl_wait::done)
            return ready;
    }
}
