// A fake agent for the operation tests: a thread with a raw Unix listening
// socket that serves one connection at a time, answers the hello, and then
// meets each request frame with the next scripted step. Every request frame
// is recorded byte for byte. Every wait is bounded.
#ifndef TRZEP_TESTS_CLIENT_OPS_PEER_H
#define TRZEP_TESTS_CLIENT_OPS_PEER_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace opstest {

// Short names of testutil::u32 and testutil::blob for the case tables.
inline std::string U(uint32_t value) { return testutil::u32(value); }
inline std::string B(const std::string &bytes) { return testutil::blob(bytes); }

// What the peer does with one request: write `reply`, or hang up unanswered.
struct Step {
    std::string reply;
    bool hang_up = false;
};

inline Step answer(const std::string &reply) { return {reply, false}; }
inline Step hang_up() { return {std::string(), true}; }

class OpsPeer {
public:
    explicit OpsPeer(const std::string &path) : path_(path)
    {
        listen_fd_ = testutil::unix_listen(path_);
        if (listen_fd_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~OpsPeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_fd_ >= 0) {
            close(listen_fd_);
            unlink(path_.c_str());
        }
    }
    OpsPeer(const OpsPeer &) = delete;
    OpsPeer &operator=(const OpsPeer &) = delete;

    bool listening() const { return listen_fd_ >= 0; }

    // The steps for the requests of the next connection (after its hello).
    void script(std::vector<Step> steps)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        steps_.assign(steps.begin(), steps.end());
        requests_.clear();
    }

    // Waits until `count` connections have ended; false after the limit.
    bool wait_connections(int count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return ended_cv_.wait_for(guard, limit, [&] { return ended_ >= count; });
    }
    int ended() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return ended_;
    }

    // Request frames received on the last connection after its hello.
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

private:
    static constexpr std::chrono::milliseconds kWait{10000};

    // One whole frame; false at end of connection or time-out.
    static bool read_frame(int fd, std::string *frame)
    {
        char word[4];
        if (!testutil::read_exact(fd, word, 4, kWait))
            return false;
        const uint32_t length = (uint32_t(uint8_t(word[0])) << 24) |
                                (uint32_t(uint8_t(word[1])) << 16) |
                                (uint32_t(uint8_t(word[2])) << 8) | uint32_t(uint8_t(word[3]));
        if (length > (1u << 20))
            return false;
        std::string body(length, '\0');
        if (!testutil::read_exact(fd, body.data(), length, kWait))
            return false;
        *frame = std::string(word, 4) + body;
        return true;
    }

    void serve()
    {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0)
                continue;
            converse(fd);
            close(fd);
            std::lock_guard<std::mutex> guard(mutex_);
            ++ended_;
            ended_cv_.notify_all();
        }
    }

    void converse(int fd)
    {
        std::string frame;
        if (!read_frame(fd, &frame))
            return;
        const std::string hello = testutil::frame(1010, B("TRZEP-EXTAPI-3") + U(3) + B("peer"));
        testutil::write_all(fd, hello.data(), hello.size());
        while (read_frame(fd, &frame)) {
            Step step;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                requests_.push_back(frame);
                if (steps_.empty())
                    return;  // not scripted: hang up, the test sees the extra frame
                step = steps_.front();
                steps_.pop_front();
            }
            if (step.hang_up)
                return;
            testutil::write_all(fd, step.reply.data(), step.reply.size());
        }
    }

    std::string path_;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable ended_cv_;
    std::deque<Step> steps_;
    std::vector<std::string> requests_;
    int ended_ = 0;
    std::thread thread_;
};

}  // namespace opstest

#endif
