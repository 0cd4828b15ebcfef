// Helpers for the event-loop tests: owned pipes, a watchdog that stops a run
// that would otherwise never end, logging callbacks and a fixture that gives
// each test a fresh loop.
#ifndef TRZEP_ELOOP_TEST_UTIL_H
#define TRZEP_ELOOP_TEST_UTIL_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/trl_eloop_internal.h"
#include "trzep/trl_eloop.h"

namespace eloop_test {

struct Pipe {
    int r = -1, w = -1;
    Pipe()
    {
        int ends[2];
        if (pipe(ends) == 0) {
            r = ends[0];
            w = ends[1];
        }
    }
    ~Pipe()
    {
        if (r >= 0)
            close(r);
        if (w >= 0)
            close(w);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    bool put(char c = 'x') const { return write(w, &c, 1) == 1; }
};

inline bool nonblocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Stops the loop from its own thread if the scope has not ended within the
// limit; fired() tells the test it hung.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit = std::chrono::seconds(10))
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  fired_ = true;
                  trl_eloop_stop();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool fired()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// Runs the loop under a watchdog; false when the watchdog had to stop it.
inline bool run_bounded(std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    Watchdog dog(limit);
    trl_eloop_run();
    return !dog.fired();
}

// Everything the callbacks saw, in order (loop thread only).
inline std::vector<std::string> seen;

inline int log_fd(uint32_t ready, int32_t fd, void *user_data)
{
    seen.push_back("fd " + std::to_string(fd) + " ready " + std::to_string(ready) + " " +
                   static_cast<const char *>(user_data));
    return 0;
}

inline void log_timer(void *user_data) { seen.push_back(static_cast<const char *>(user_data)); }
inline void stop_timer(void *user_data)
{
    log_timer(user_data);
    trl_eloop_stop();
}

struct Loop : ::testing::Test {
    void SetUp() override
    {
        seen.clear();
        ASSERT_EQ(trl_eloop, nullptr);
        trl_eloop_create();
        ASSERT_NE(trl_eloop, nullptr);
    }
    void TearDown() override
    {
        trl_eloop_destroy();
        EXPECT_EQ(trl_eloop, nullptr);
        trl_eloop_set_clock(nullptr);
    }
    static std::vector<std::pair<int32_t, uint32_t>> watchers()
    {
        std::vector<std::pair<int32_t, uint32_t>> out;
        for (trl_list_node *n = trl_eloop->watchers->first; n != nullptr; n = n->next) {
            auto *w = static_cast<trl_fd_watcher *>(n->item);
            out.emplace_back(w->fd, w->state);
        }
        return out;
    }
};


inline int log_and_stop(uint32_t ready, int32_t fd, void *user_data)
{
    log_fd(ready, fd, user_data);
    trl_eloop_stop();
    return 0;
}


struct EventLog {
    static void handler(const char *name, uint32_t code, uintptr_t payload, uintptr_t extra,
                        void *user_data)
    {
        seen.push_back(std::string(static_cast<const char *>(user_data)) + " " + name + " " +
                       std::to_string(code) + " " + std::to_string(payload) + " " +
                       std::to_string(extra));
    }
    static void done_and_stop(const char *name, uint32_t code, uintptr_t payload, uintptr_t extra,
                              void *done_data)
    {
        handler(name, code, payload, extra, done_data);
        trl_eloop_stop();
    }
};


}  // namespace eloop_test

#endif
