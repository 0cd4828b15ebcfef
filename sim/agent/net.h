// Small Unix-socket helpers shared by the API server and the monitor pushes.
#ifndef ZEP_SIM_NET_H
#define ZEP_SIM_NET_H

#include <sys/un.h>

#include <string>

namespace sim {

// False when `path` does not fit a socket address (107 bytes at most).
bool fill_address(const std::string &path, sockaddr_un &addr);
// Writes every byte (no SIGPIPE); false when the peer is gone or on error.
bool send_all(int fd, const std::string &bytes);

}  // namespace sim

#endif
