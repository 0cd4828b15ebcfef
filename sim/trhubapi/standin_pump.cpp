// Stand-in management agent: message pumps. A pump's descriptor is an epoll
// set over its queue's event counter, its module's agent connection, the
// control socket and the control connections; it is readable while messages
// wait. Handlers are called with no lock of ours held.
#include "standin.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace standin {

namespace {

// Collects control records and agent frames into one queue per pump and passes them to the handler
// on the thread that calls TRHUBProcessMessagePump. Each such call runs gather for the control
// sockets, then gather_pushed for the agent connection, then empties the queue and calls the
// handler for each message. The pump's lock guards its queue and control connections, the module's
// link_lock its agent connection. Where both are needed link_lock comes first, which is why gather
// lets go of the pump's lock before gather_pushed starts.
int listen_control(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so that the loop in accept_control ends when no connection is waiting instead
    // of hanging with the pump's lock held.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A path in use (another pump listens there) is left alone.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void read_control(pump_state &pump, int fd);

// Takes new control connections, and what they have written already.
void accept_control(pump_state &pump)
{
    for (;;) {
        int fd = accept4(pump.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Creates an empty buffer; its presence in the map is how gather recognizes a control
        // connection.
        pump.control[fd];
        watch_fd(pump, fd);
        // Read at once, because gather's list of events was taken before this descriptor was added
        // and would not show it in this round.
        read_control(pump, fd);
    }
}

// Queues every whole record of `bytes`; false when a length cannot be right.
bool parse_records(pump_state &pump, std::string &bytes)
{
    bool broken = false;
    const size_t whole = whole_frames(bytes, broken);
    size_t at = 0;
    while (at < whole) {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        // The length counts the id and the data: a length of 7 means 4 bytes of id and 3 of data,
        // 11 bytes in all with the length word. Unlike a pushed frame, the message keeps only the
        // data.
        const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        auto message = std::make_unique<trhub_message>();
        message->id = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
        message->sender = config().agent_oid;
        message->data = bytes.substr(at + 8, length - 4);
        // Pushed directly, since gather already holds the lock that queue_message would take. The
        // event counter need not be raised, as the same TRHUBProcessMessagePump call goes on to
        // empty the queue.
        pump.queue.push_back(std::move(message));
        at += 4 + length;
    }
    bytes.erase(0, whole);
    return !broken;
}

// Reads one control connection; closes it at its end or on a bad record.
void read_control(pump_state &pump, int fd)
{
    std::string &bytes = pump.control[fd];
    bool open = true;
    for (;;) {
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(chunk, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Stays true only when the loop stopped for want of bytes; end of stream or another error
        // ends the connection.
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    // Parsing comes first in the test, so whole records written just before the peer closed are
    // still queued. `bytes` refers into the map and must not be used after the erase below.
    if (!parse_records(pump, bytes) || !open) {
        unwatch_fd(pump, fd);
        close(fd);
        pump.control.erase(fd);
    }
}

// Moves what waits on the pump's sources into its queue.
void gather(pump_state &pump)
{
    std::lock_guard lock(pump.lock);
    // close_pump sets this to -1, and a caller may still hold the pump after that.
    if (pump.epoll_fd < 0)
        return;
    epoll_event events[32];
    // Returns at once with what is ready. Sources beyond 32 stay ready and are picked up by a
    // later call.
    const int n = epoll_wait(pump.epoll_fd, events, 32, 0);
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        // The event counter and the agent connection match neither branch; take_queue and
        // gather_pushed deal with them.
        if (fd == pump.listen_fd)
            accept_control(pump);
        else if (pump.control.count(fd) != 0)
            read_control(pump, fd);
    }
}

void gather_pushed(pump_state &pump)
{
    std::shared_ptr<trhub_module> module = find_module(pump.module);
    if (!module)
        return;
    // Waits out an exchange on another thread, whose reply bytes would otherwise be taken here for
    // pushed frames.
    std::lock_guard link(module->link_lock);
    link_collect_pushed(*module);
}

std::deque<std::unique_ptr<trhub_message>> take_queue(pump_state &pump)
{
    std::lock_guard lock(pump.lock);
    uint64_t count;
    // One read sets the counter back to 0 however many messages raised it, and fails harmlessly
    // when it is 0 already. Sharing the lock with the swap means a message queued afterwards
    // raises it again and is not missed.
    ssize_t ignored = read(pump.event_fd, &count, sizeof count);
    (void)ignored;
    std::deque<std::unique_ptr<trhub_message>> taken;
    taken.swap(pump.queue);
    return taken;
}

}  // namespace

std::shared_ptr<pump_state> make_pump(trhub_module *module)
{
    auto pump = std::make_shared<pump_state>();
    pump->head.library_data = pump.get();
    pump->module = module;
    pump->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    pump->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watch_fd(*pump, pump->event_fd);
    // A result of -1 leaves the pump working without a control socket.
    pump->listen_fd = listen_control(config().control_socket);
    if (pump->listen_fd >= 0) {
        pump->listen_path = config().control_socket;
        watch_fd(*pump, pump->listen_fd);
    }
    return pump;
}

void close_pump(pump_state &pump)
{
    std::lock_guard lock(pump.lock);
    for (auto &[fd, bytes] : pump.control)
        close(fd);
    pump.control.clear();
    if (pump.listen_fd >= 0) {
        close(pump.listen_fd);
        // Bind fails while the socket file exists, so it is removed to let a later pump listen
        // there. Only the pump that bound the path gets here.
        unlink(pump.listen_path.c_str());
        pump.listen_fd = -1;
    }
    // The -1 left in both is what gather, queue_message and watch_fd test to leave a closed pump
    // alone. The agent connection is not closed here, as it belongs to the module.
    for (int *fd : {&pump.event_fd, &pump.epoll_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    pump.queue.clear();
}

void queue_message(pump_state &pump, std::unique_ptr<trhub_message> message)
{
    std::lock_guard lock(pump.lock);
    if (pump.event_fd < 0)
        return;
    pump.queue.push_back(std::move(message));
    const uint64_t one = 1;
    // Raises the counter, which makes the pump's descriptor readable for a caller waiting on it.
    ssize_t ignored = write(pump.event_fd, &one, sizeof one);
    (void)ignored;
}

void watch_fd(pump_state &pump, int fd)
{
    // Takes no lock, because accept_control calls it with the pump's lock held. Negative
    // descriptors are skipped, so an unopened source can be passed in.
    if (pump.epoll_fd < 0 || fd < 0)
        return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(pump.epoll_fd, EPOLL_CTL_ADD, fd, &event);
}

void unwatch_fd(pump_state &pump, int fd)
{
    if (pump.epoll_fd >= 0 && fd >= 0)
        epoll_ctl(pump.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace standin

using namespace standin;

int64_t TRHUBInitMessagePump(trhub_module *module, trhub_pump **pump)
{
    trace("TRHUBInitMessagePump");
    if (config().pump_status)
        return *config().pump_status;
    std::shared_ptr<trhub_module> owner = find_module(module);
    if (!owner)
        return TRHUBS_SENDER_NOT_REGISTERED;
    if (pump == nullptr)
        return TRHUBS_INVALID_PARAMETER;
    std::lock_guard link(owner->link_lock);
    // A module has one pump; later calls hand out the same record. link_lock is needed because
    // link_connect and link_close look at this pointer too.
    if (!owner->pump) {
        owner->pump = make_pump(module);
        // Covers a connection opened by an earlier send; with none, agent_fd is -1 and nothing is
        // added.
        watch_fd(*owner->pump, owner->agent_fd);
        add_pump(owner->pump);
    }
    *pump = &owner->pump->head;
    return TRHUBS_OK;
}

// Hands out a descriptor of the caller's own (a duplicate), closed by it.
int64_t TRHUBGetMessagePump(trhub_pump *pump, int32_t *fd)
{
    trace("TRHUBGetMessagePump");
    std::shared_ptr<pump_state> state = find_pump(pump);
    if (!state || fd == nullptr)
        return TRHUBS_INVALID_PARAMETER;
    // Keeps close_pump from closing the epoll set during the copy. The duplicate shares that set,
    // so sources added later show on it as well.
    std::lock_guard lock(state->lock);
    *fd = fcntl(state->epoll_fd, F_DUPFD_CLOEXEC, 0);
    return *fd >= 0 ? TRHUBS_OK : TRHUBS_UNKNOWN_ERROR;
}

int64_t TRHUBProcessMessagePump(uint32_t flags, trhub_pump *pump)
{
    (void)flags;
    trace("TRHUBProcessMessagePump");
    std::shared_ptr<pump_state> state = find_pump(pump);
    if (!state)
        return TRHUBS_INVALID_PARAMETER;
    gather(*state);
    gather_pushed(*state);
    // The loop owns these messages and frees them when it ends, so a handler must copy what it
    // wants to keep. `state` keeps the pump alive even if a handler unregisters the module.
    for (auto &message : take_queue(*state)) {
        // Looked up for each message, so a change made by one handler call applies to the next;
        // with no handler set the message is dropped.
        trhub_event_handler handler = state->head.handler;
        if (handler != nullptr) {
            // The id is traced in decimal here, but in hex by the create, send and post calls: 255
            // against ff.
            trace("handler", std::to_string(message->id));
            handler(nullptr, message.get(), state->head.user_data);
        }
    }
    return TRHUBS_OK;
}
