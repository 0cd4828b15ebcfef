// Monitor socket and its select loop.
#include "tool/zp_monitor.h"

#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tool/zp_console.h"
#include "tool/zp_record.h"

namespace {

using clock_type = std::chrono::steady_clock;

class unique_fd {
public:
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

static_assert(sizeof(sockaddr_un) == 110);
constexpr size_t max_path_length = sizeof(sockaddr_un::sun_path) - 1;
constexpr int listen_backlog = 10;
constexpr mode_t socket_mode = 0666;

// Prints the console message of a failed set-up step; returns -errno.
int setup_failed(const char *message)
{
    const int error = errno;
    console_print(0, "%s", message);
    return -error;
}

// Removes the socket at `path`, if there is one. Anything else there is
// someone's data: it is kept and reported as a removal that failed (a
// directory as unlink itself would report it).
int remove_socket_file(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno == ENOENT)
            return 0;
    } else if (!S_ISSOCK(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTSOCK;
    } else if (unlink(path) == 0 || errno == ENOENT) {
        return 0;
    }
    const int error = errno;
    std::perror("Unable to unlink socket\n");
    return -error;
}

struct connection_source {
    int fd;
    clock_type::time_point deadline;
};

// Waits until the connection has bytes or is closed; false with errno set
// once the deadline has passed or poll fails.
bool wait_readable(const connection_source &from)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(from.deadline - clock_type::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd entry{from.fd, POLLIN, 0};
        const int result = poll(&entry, 1, static_cast<int>(left.count()));
        if (result > 0)
            return true;
        if (result == 0)
            errno = ETIMEDOUT;
        else if (errno == EINTR)
            continue;
        return false;
    }
}

// zp_read_fn over an accepted connection, bounded by its deadline.
ssize_t read_connection(void *source, void *into, size_t size)
{
    const auto &from = *static_cast<connection_source *>(source);
    auto *bytes = static_cast<unsigned char *>(into);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = recv(from.fd, bytes + done, size - done, MSG_DONTWAIT);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_readable(from))
                return -1;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

int open_monitor_socket(const char *path)
{
    const size_t length = std::strlen(path);
    if (length > max_path_length)
        return -ENAMETOOLONG;
    // A file left by an earlier run that was killed would make bind fail.
    if (const int error = remove_socket_file(path); error != 0)
        return error;

    unique_fd listener(socket(AF_UNIX, SOCK_STREAM, 0));
    if (listener.get() < 0)
        return setup_failed("Unable to allocate socket\n");
    // The loop waits with select, whose set ends at FD_SETSIZE; a process
    // holding that many descriptors gets EMFILE, as if none were left.
    if (listener.get() >= FD_SETSIZE) {
        errno = EMFILE;
        return setup_failed("Unable to allocate socket\n");
    }

    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, length);
    if (bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return setup_failed("Bind failed\n");
    if (listen(listener.get(), listen_backlog) != 0) {
        const int error = errno;
        console_print(0, "Listen failed: %s\n", std::strerror(error));
        return -error;
    }
    // The agent may run as another user.
    if (chmod(path, socket_mode) != 0) {
        const int error = errno;
        console_print(0, "Permission setting failed (%s)", std::strerror(error));
        return -error;
    }
    return listener.release();
}

int handle_monitor_connection(int listen_fd)
{
    unique_fd connection(accept(listen_fd, nullptr, nullptr));
    if (connection.get() < 0) {
        const int error = errno;
        std::perror("Len reading failed");
        return error;
    }
    connection_source source{connection.get(),
                             clock_type::now() + std::chrono::milliseconds(zp_connection_timeout_ms)};
    return zp_take_record(read_connection, &source);
}

int monitor_loop(const char *path, zp_timeout_callback callback, void *user_data)
{
    const int listener = open_monitor_socket(path);
    if (listener < 0)
        return listener;
    assert(listener < FD_SETSIZE);

    int stop = 0;
    while (stop == 0) {
        // select rewrites both the set and the timeout: build them afresh.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval timeout{1, 0};
        const int ready = select(listener + 1, &readable, nullptr, nullptr, &timeout);
        if (ready < 0)
            std::perror("select()");
        else if (ready == 0 && callback != nullptr)
            stop = callback(user_data);
        else if (ready > 0 && FD_ISSET(listener, &readable))
            handle_monitor_connection(listener);
    }
    close(listener);
    remove_socket_file(path);
    return 0;
}
