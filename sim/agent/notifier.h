// Writes notification frames into the clients' named pipes, one pipe per
// application name, on a thread of its own so that no request waits for a
// reader. A pipe without a reader, or a full one, never blocks the agent:
// its frames are dropped.
#ifndef ZEP_SIM_NOTIFIER_H
#define ZEP_SIM_NOTIFIER_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class Notifier {
public:
    explicit Notifier(std::string pipe_dir) : dir_(std::move(pipe_dir)) {}
    ~Notifier() { stop(); }
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    void start();
    // Drops what is still queued, closes the pipes and removes those it made.
    void stop();

    // Makes the application's pipe unless it exists, so the client can open
    // it for reading. False when the name cannot name a pipe or it cannot be
    // made. Each successful call is paired with one release().
    bool acquire(const std::string &app);
    // The last release of a name closes the agent's end of its pipe (after
    // the frames queued before it).
    void release(const std::string &app);
    void send(const std::string &app, std::string frame);

    // <dir>/zep_fifo_<app>, cut to 255 characters as the client cuts it.
    static std::string pipe_path(const std::string &dir, const std::string &app);

private:
    struct Item {
        std::string app, frame;
        bool close = false;
    };
    struct Writer {
        int fd = -1;
        bool gave_up = false;  // the last open found no reader in time
    };

    void run();
    void deliver(const Item &item);
    bool open_writer(const std::string &app, Writer &w);
    bool pause(std::chrono::milliseconds span);
    bool still_used(const std::string &app);

    const std::string dir_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    std::map<std::string, int> users_;
    std::vector<std::string> made_;
    bool stopping_ = false;
    std::map<std::string, Writer> writers_;  // notifier thread only
    std::thread thread_;
};

}  // namespace sim

#endif
