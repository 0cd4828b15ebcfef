/*
 * Builds binary progress records and delivers each over its own short-lived Unix socket
 * connection. The encoders lay down fixed integer fields with a zero where the length belongs, and
 * a shared last step adds the name and fills the length in. The push step sends the finished bytes
 * as they are.
 */
#include "monitor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net.h"
#include "protocol.h"

namespace sim {
namespace {

constexpr std::chrono::milliseconds kRetry{10};

void put_host32(std::string &out, int32_t value)
{
    char b[4];
    std::memcpy(b, &value, 4);
    out.append(b, 4);
}

// Expects the record to start with a 4-byte placeholder. The length counts itself and the closing
// NUL: a completed record named "abc" has 5 * 4 + 3 + 1 = 24 bytes, a state record 10 * 4 + 3 + 1
// = 44.
std::string finish(std::string record, const std::string &name)
{
    record += name;
    record += '\0';
    const int32_t length = static_cast<int32_t>(record.size());
    std::memcpy(record.data(), &length, 4);
    return record;
}

// A connected descriptor, -1 to retry, -2 for an error retrying cannot mend.
int connect_once(const std::string &path)
{
    sockaddr_un addr;
    if (!fill_address(path, addr))
        return -2;
    // Non-blocking, so a monitor whose backlog is full makes us retry, not hang.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -2;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return fd;
    // close() may change errno, so it is saved first.
    const int err = errno;
    close(fd);
    return err == ENOENT || err == ECONNREFUSED || err == EAGAIN || err == EINTR ? -1 : -2;
}

}  // namespace

std::string encode_state_record(const StateRecord &r)
{
    std::string out;
    for (int32_t v : {0, 0, kRecordState, r.aux1, r.percent, r.app_state, r.comm_state, r.aux2, r.aux3, r.aux4})
        put_host32(out, v);
    return finish(std::move(out), r.name);
}

std::string encode_completed_record(const std::string &name)
{
    std::string out;
    for (int32_t v : {0, 0, kRecordCompleted, 0, 0})
        put_host32(out, v);
    return finish(std::move(out), name);
}

bool push_record(const std::string &path, const std::string &record, std::chrono::milliseconds wait,
                 const std::function<bool(std::chrono::milliseconds)> &keep_on)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int fd;
    while ((fd = connect_once(path)) == -1) {
        // Looked at only after a failed attempt, so a zero wait still gets one try. Nothing here
        // sleeps: the pause between attempts is left to keep_on.
        if (std::chrono::steady_clock::now() >= deadline || !keep_on(kRetry))
            return false;
    }
    if (fd < 0)
        return false;
    const bool ok = send_all(fd, record);
    close(fd);
    return ok;
}

}  // namespace sim
