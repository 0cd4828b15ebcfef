// The simulated update check: runs in the background after a check-now,
// moves the communication state along, pushes progress records to the
// monitor socket and progress and update notifications to the clients that
// registered for them.
#ifndef ZEP_SIM_CHECK_RUNNER_H
#define ZEP_SIM_CHECK_RUNNER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct Agent;

class CheckRunner {
public:
    explicit CheckRunner(Agent &agent) : agent_(agent) {}
    ~CheckRunner() { stop(); }
    CheckRunner(const CheckRunner &) = delete;
    CheckRunner &operator=(const CheckRunner &) = delete;

    // Starts a check of the channels subscribed now; false while one runs.
    bool start();
    // Interrupts a running check and waits for it.
    void stop();

private:
    struct Run {
        std::vector<std::string> channels;
        int32_t sequence = 0;
        std::chrono::milliseconds monitor_wait{0};
    };

    void run(Run r);
    void download(Run &r, size_t position);
    void emit_state(Run &r, int32_t comm_state, int32_t percent, size_t position, const std::string &name);
    void push(Run &r, const std::string &record);
    bool pause(std::chrono::milliseconds span);

    Agent &agent_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace sim

#endif
