// A thread that keeps sending SIGUSR1 to one target thread, with a no-op
// handler installed without SA_RESTART, so every blocking call the target
// makes meanwhile can be interrupted. The previous handler is restored on
// destruction.
#ifndef TRZEP_TEST_SIGNAL_STORM_H
#define TRZEP_TEST_SIGNAL_STORM_H

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace testutil {

class SignalStorm {
public:
    explicit SignalStorm(std::chrono::microseconds interval = std::chrono::microseconds(500))
        : interval_(interval)
    {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &saved_);
    }
    ~SignalStorm()
    {
        stop();
        sigaction(SIGUSR1, &saved_, nullptr);
    }
    SignalStorm(const SignalStorm &) = delete;
    SignalStorm &operator=(const SignalStorm &) = delete;

    void storm(pthread_t target)
    {
        thread_ = std::thread([this, target] {
            while (!stop_) {
                pthread_kill(target, SIGUSR1);
                ++sent_;
                std::this_thread::sleep_for(interval_);
            }
        });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int sent() const { return sent_; }

private:
    std::chrono::microseconds interval_;
    struct sigaction saved_ {};
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

}  // namespace testutil

#endif
