// Client end of a Unix-domain stream connection.
#include "trzep/trl_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "trzep/trl_alloc.h"

namespace {

constexpr size_t kReceiveChunk = 16384;

struct SocketClose {
    void operator()(trl_socket *connection) const
    {
        const int saved = errno;  // the caller reads the failure's own errno
        trl_socket_close(connection);
        errno = saved;
    }
};
using SocketGuard = std::unique_ptr<trl_socket, SocketClose>;

// A path that does not fit whole would name another socket than the one
// asked for; an empty one would name an abstract socket. Both are refused.
bool fill_address(const char *path, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    const size_t length = std::strlen(path);
    if (length == 0) {
        errno = ENOENT;
        return false;
    }
    if (length >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path, length);
    return true;
}

void set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

extern "C" {

trl_socket *trl_socket_connect(const char *path, void *user_data, int nonblocking)
{
    sockaddr_un address;
    if (!fill_address(path, address))
        return nullptr;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return nullptr;
    if (nonblocking != 0)
        set_nonblocking(fd);

    SocketGuard connection(static_cast<trl_socket *>(trl_calloc(1, sizeof(trl_socket))));
    connection->fd = fd;
    connection->user_data = user_data;
    connection->in = trl_buffer_new();
    connection->out = trl_buffer_new();
    connection->unlink_path = nullptr;

    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return nullptr;
    return connection.release();
}

int trl_socket_send(trl_socket *connection, const void *data, uint64_t count)
{
    if (connection == nullptr) {
        errno = EINVAL;
        return 0;
    }
    const ssize_t sent = send(connection->fd, data, count, MSG_NOSIGNAL);
    return sent >= 0 && static_cast<uint64_t>(sent) == count ? 1 : 0;
}

int trl_socket_receive(trl_socket *connection, trl_buffer *buffer)
{
    if (connection == nullptr || !trl_buffer_valid(buffer)) {
        errno = EINVAL;
        return 0;
    }
    uint8_t chunk[kReceiveChunk];
    // A signal caught while waiting is no failure of the connection: giving
    // up would leave the reply behind, to be taken for the next one's.
    ssize_t received;
    do
        received = recv(connection->fd, chunk, sizeof chunk, 0);
    while (received < 0 && errno == EINTR);
    if (received <= 0)
        return 0;
    trl_buffer_append(buffer, chunk, static_cast<uint64_t>(received));
    return 1;
}

void trl_socket_close(trl_socket *connection)
{
    if (connection == nullptr)
        return;
    close(connection->fd);
    trl_buffer_free(connection->in);
    trl_buffer_free(connection->out);
    if (connection->unlink_path != nullptr) {
        unlink(connection->unlink_path);
        std::free(connection->unlink_path);
    }
    std::free(connection);
}

}  // extern "C"
