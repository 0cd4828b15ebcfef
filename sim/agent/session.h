// One client connection, served on a thread of its own: frames in, replies
// out, in order.
#ifndef ZEP_SIM_SESSION_H
#define ZEP_SIM_SESSION_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "handlers.h"

namespace sim {

struct Agent;

class Session {
public:
    // Takes ownership of the connected descriptor `fd`.
    Session(Agent &agent, int fd, uint64_t id);
    ~Session();  // joins the thread, closes the descriptor
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void start();  // may throw std::system_error when no thread can be made
    // Ends the session's wait for input; the thread then finishes.
    void shut();
    bool finished() const { return finished_; }

private:
    void run();
    // Handles the whole frames at the front of `input`; false to end.
    bool serve(std::string &input);

    Agent &agent_;
    const int fd_;
    SessionInfo info_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace sim

#endif
