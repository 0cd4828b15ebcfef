/*
 * Fills in Unix socket addresses and sends whole buffers through connected sockets, keeping no
 * state between calls.
 */
#include "net.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace sim {

bool fill_address(const std::string &path, sockaddr_un &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit as well, hence >= and the size() + 1 copied below.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool send_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // send() may take only part: if 4 of 10 bytes went, the next round sends 6 from offset 4.
        done += size_t(n);
    }
    return true;
}

}  // namespace sim
