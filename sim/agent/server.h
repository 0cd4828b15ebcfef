// The API socket: accepts clients and gives each a session.
#ifndef ZEP_SIM_SERVER_H
#define ZEP_SIM_SERVER_H

#include <signal.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "session.h"

namespace sim {

struct Agent;

class Server {
public:
    explicit Server(Agent &agent) : agent_(agent) {}
    ~Server() { close(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Makes the listening socket at `path`, replacing a stale socket file
    // but nothing else. False with the reason in `error`.
    bool listen(const std::string &path, std::string &error);
    // Accepts clients until `stop` is set; signals are let through only
    // while waiting, with the mask `wait_mask`.
    void run(const volatile sig_atomic_t &stop, const sigset_t &wait_mask);
    // Ends every session, waits for them and removes the socket.
    void close();

private:
    void accept_one();
    void reap();

    Agent &agent_;
    int fd_ = -1;
    std::string path_;
    uint64_t next_id_ = 1;
    std::list<std::unique_ptr<Session>> sessions_;
};

}  // namespace sim

#endif
