/*
 * Serves one client on a thread of its own: bytes read from the socket gather in a buffer,
 * complete frames are cut from it and handled in order, and each reply is sent before the next
 * frame is looked at. Other threads may only shut the socket down or ask whether the session has
 * finished. The descriptor stays open until the destructor has joined the thread.
 */
#include "session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "agent.h"
#include "codec.h"
#include "log.h"
#include "net.h"

namespace sim {
namespace {

// No request of the client library comes near this; a larger length word
// is taken for garbage.
constexpr uint32_t kMaxFrame = 1u << 20;
constexpr size_t kChunk = 16384;

}  // namespace

Session::Session(Agent &agent, int fd, uint64_t id) : agent_(agent), fd_(fd)
{
    info_.id = id;
}

// Joining first matters: were the descriptor closed while the thread still used it, its number
// could be given to another client.
Session::~Session()
{
    if (thread_.joinable())
        thread_.join();
    close(fd_);
}

void Session::start()
{
    thread_ = std::thread([this] { run(); });
}

// Wakes a thread blocked in read() without closing the descriptor it is using.
void Session::shut()
{
    shutdown(fd_, SHUT_RDWR);
}

bool Session::serve(std::string &input)
{
    const auto id = static_cast<unsigned long long>(info_.id);
    size_t used = 0;
    for (;;) {
        const std::string_view rest = std::string_view(input).substr(used);
        size_t size = 0;
        switch (scan_frame(rest, kMaxFrame, size)) {
        case FrameScan::incomplete:
            // Handled frames are removed in one go and an unfinished tail stays for the next read.
            input.erase(0, used);
            return true;
        case FrameScan::malformed:
            warn("client %llu: malformed frame (length word %u), closing it", id, load_be32(rest.data()));
            return false;
        case FrameScan::whole:
            break;
        }
        const uint32_t type = load_be32(rest.data() + 4);
        trace("client %llu: request %u %.*s, length %zu", id, type, int(request_name(type).size()),
              request_name(type).data(), size - 4);
        // The frame's size includes the length and type words, 4 bytes each, so a 20-byte frame
        // carries 12 bytes of payload.
        const std::string reply = handle_request(agent_, info_, type, rest.substr(8, size - 8));
        if (!reply.empty() && !send_all(fd_, reply))
            return false;
        // Tested after sending, so the client still gets the reply to its last request.
        if (info_.close_after)
            return false;
        used += size;
    }
}

void Session::run()
{
    const auto id = static_cast<unsigned long long>(info_.id);
    agent_.state.session_opened(info_.id);
    trace("client %llu connected", id);
    std::string input;
    char chunk[kChunk];
    for (;;) {
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        input.append(chunk, size_t(n));
        if (!serve(input))
            break;
    }
    agent_.state.session_closed(info_.id);
    // Gives back the use of the notification pipe, if this client had one.
    if (!info_.pipe_app.empty())
        agent_.notifier.release(info_.pipe_app);
    // The client sees the end of the connection now, though the descriptor is closed only when the
    // session is destroyed.
    shutdown(fd_, SHUT_RDWR);
    trace("client %llu gone", id);
    // Must stay last: once it is set, the server may destroy this session.
    finished_ = true;
}

}  // namespace sim
