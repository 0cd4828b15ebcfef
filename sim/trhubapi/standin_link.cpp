// Stand-in management agent: a module's connection to the update agent's API
// socket. Replies are matched to requests by order; whatever the agent writes
// between two exchanges is a pushed frame.
#include "standin.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace standin {

namespace {

using clock = std::chrono::steady_clock;

// Waits until `fd` is readable or `deadline` passes; false on time-out.
bool wait_readable(int fd, clock::time_point deadline)
{
    for (;;) {
        // Worked out afresh on each turn, so an interrupted poll does not lengthen the wait. A
        // deadline already past becomes 0, a mere look, because a negative time-out would make
        // poll wait without end.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, left.count() > 0 ? int(left.count()) : 0);
        // A hang-up or socket error also counts as readable; only the following read tells which
        // it was.
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return true;  // let the read report the failure
    }
}

bool readable_now(int fd) { return wait_readable(fd, clock::now()); }

enum class got { data, nothing, closed };

// One read without waiting, appended to `bytes`.
got read_some(int fd, std::string &bytes)
{
    char chunk[16384];
    for (;;) {
        // The socket itself is blocking, so this flag is what keeps a read from stalling past the
        // caller's deadline when no bytes are there after all.
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(chunk, size_t(n));
            return got::data;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return got::nothing;
        // Reached at end of stream (n is 0) and on any other error; callers treat both as a lost
        // connection.
        return got::closed;
    }
}

bool send_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of a SIGPIPE that would end the calling process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Queues each whole frame at the start of `module.pushed` as a notification.
void deliver_pushed(trhub_module &module)
{
    bool broken = false;
    size_t whole = whole_frames(module.pushed, broken);
    size_t at = 0;
    while (at < whole) {
        const auto *p = reinterpret_cast<const unsigned char *>(module.pushed.data() + at);
        // The big-endian length word does not count itself: 00 00 00 05 makes a frame of 9 bytes.
        // Reading through unsigned char keeps bytes from 0x80 up from being sign-extended.
        const size_t size = 4 + (size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3]);
        // Without a pump there is nowhere to queue the frame, yet it is still stepped over and
        // erased below.
        if (module.pump) {
            auto message = std::make_unique<trhub_message>();
            message->id = TRZEPM_EXTAPI3_NOTIFICATION;
            message->sender = config().agent_oid;
            message->data = module.pushed.substr(at, size);
            queue_message(*module.pump, std::move(message));
        }
        at += size;
    }
    // A partial frame stays for the next collection: of 12 bytes with one whole frame of 9, the
    // last 3 remain.
    module.pushed.erase(0, whole);
    if (broken)
        module.pushed.clear();
}

}  // namespace

bool link_connect(trhub_module &module)
{
    if (module.agent_fd >= 0)
        return true;
    const std::string &path = config().agent_socket;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly shorter than sun_path, to leave room for the closing NUL copied below.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    module.agent_fd = fd;
    module.pushed.clear();
    // A pump made later adds the open connection itself in TRHUBInitMessagePump, so either order
    // of connecting and making the pump works.
    if (module.pump)
        watch_fd(*module.pump, fd);
    return true;
}

void link_close(trhub_module &module)
{
    if (module.agent_fd < 0)
        return;
    // Done before the close, while the number still names this socket and cannot have been reused
    // for another file.
    if (module.pump)
        unwatch_fd(*module.pump, module.agent_fd);
    close(module.agent_fd);
    module.agent_fd = -1;
    module.pushed.clear();
}

bool link_collect_pushed(trhub_module &module)
{
    if (module.agent_fd < 0)
        return true;
    while (readable_now(module.agent_fd)) {
        const got r = read_some(module.agent_fd, module.pushed);
        if (r == got::nothing)
            break;
        if (r == got::closed) {
            // Whole frames that came before the end are queued first, since link_close discards
            // `pushed`.
            deliver_pushed(module);
            link_close(module);
            return false;
        }
    }
    deliver_pushed(module);
    return true;
}

int64_t link_post(trhub_module &module, const std::string &request)
{
    if (!link_connect(module))
        return TRHUBS_RECIPIENT_NOT_REGISTERED;
    // Anything already waiting must be moved out before the request goes, or link_exchange would
    // take it for the reply. If this finds the connection closed, the second link_connect makes a
    // new one; otherwise that call does nothing.
    link_collect_pushed(module);
    if (!link_connect(module))
        return TRHUBS_RECIPIENT_NOT_REGISTERED;
    // Part of the request may have gone out, so the connection cannot carry another frame and is
    // dropped.
    if (!send_all(module.agent_fd, request)) {
        link_close(module);
        return TRHUBS_TRANSPORT_ERROR;
    }
    return TRHUBS_OK;
}

int64_t link_exchange(trhub_module &module, const std::string &request, uint32_t timeout_ms,
                      std::string &reply)
{
    if (const int64_t sent = link_post(module, request); sent != TRHUBS_OK)
        return sent;
    // One deadline covers the whole reply, not each read, and starts once the request is written.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    reply.clear();
    for (;;) {
        bool broken = false;
        // Counted from the start on each turn. With 13 bytes gathered and a first frame of 9,
        // `whole` is 9, which differs from the size, so reading goes on until the second frame is
        // complete.
        const size_t whole = whole_frames(reply, broken);
        if (broken) {
            link_close(module);
            return TRHUBS_TRANSPORT_ERROR;
        }
        // Done once the reply ends on a frame boundary and nothing more waits.
        if (whole > 0 && whole == reply.size() && !readable_now(module.agent_fd))
            return TRHUBS_OK;
        if (!wait_readable(module.agent_fd, deadline)) {
            // A late reply would be taken for the next one's: start afresh.
            link_close(module);
            return TRHUBS_TIMEOUT;
        }
        // A read that finds nothing just goes round again under the same deadline. On every
        // failure `reply` may hold partial bytes, so only TRHUBS_OK marks it complete.
        if (read_some(module.agent_fd, reply) == got::closed) {
            link_close(module);
            return TRHUBS_TRANSPORT_ERROR;
        }
    }
}

}  // namespace standin
