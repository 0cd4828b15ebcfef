// A fake agent that takes its time: it answers the n-th frame of a
// connection (the hello first) with timed pieces, stays silent once its
// script is used up, and records every frame and every hang-up of the
// client. One connection at a time; every wait is bounded.
#ifndef TRZEP_TESTS_CLIENT_LATE_PEER_H
#define TRZEP_TESTS_CLIENT_LATE_PEER_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace latepeer {

// `bytes` written `after` the frame, or the piece before, was received.
struct Piece {
    std::chrono::milliseconds after;
    std::string bytes;
};
using Answer = std::vector<Piece>;  // empty: no answer at all
using Script = std::vector<Answer>;  // one answer per frame, in order

class LatePeer {
public:
    // Connection i runs scripts[i]; connections beyond the last run the last.
    LatePeer(const std::string &path, std::vector<Script> scripts)
        : path_(path), scripts_(std::move(scripts))
    {
        listen_fd_ = testutil::unix_listen(path_);
        if (listen_fd_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~LatePeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_fd_ >= 0) {
            close(listen_fd_);
            unlink(path_.c_str());
        }
    }
    LatePeer(const LatePeer &) = delete;
    LatePeer &operator=(const LatePeer &) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    int connections() const { return accepted_.load(); }
    int hangups() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return hangups_;
    }
    // Waits until the client has hung up `count` connections; false after
    // `limit`.
    bool wait_hangups(int count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return hangups_ >= count; });
    }
    // Every frame received, over all connections, in order.
    std::vector<std::string> frames() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }

private:
    static constexpr std::chrono::milliseconds kWait{10000};

    void serve()
    {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0)
                continue;
            const size_t index = static_cast<size_t>(accepted_++);
            converse(fd, scripts_.empty() ? Script{} : scripts_[std::min(index, scripts_.size() - 1)]);
            close(fd);
            std::lock_guard<std::mutex> guard(mutex_);
            ++hangups_;
            changed_.notify_all();
        }
    }

    // Until the client hangs up (or the peer's own bound passes).
    void converse(int fd, const Script &script)
    {
        for (size_t n = 0; !stop_; ++n) {
            std::string frame;
            if (!read_frame(fd, &frame))
                return;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                frames_.push_back(frame);
            }
            if (n >= script.size())
                continue;
            for (const Piece &piece : script[n]) {
                std::this_thread::sleep_for(piece.after);
                testutil::write_all(fd, piece.bytes.data(), piece.bytes.size());
            }
        }
    }

    // Exactly `length` bytes; false at the client's hang-up, on error, at
    // the peer's own bound or once the peer is being destroyed.
    bool read_exact(int fd, char *data, size_t length) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (length > 0) {
            if (stop_ || std::chrono::steady_clock::now() >= deadline)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t got = read(fd, data, length);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            data += got;
            length -= static_cast<size_t>(got);
        }
        return true;
    }

    bool read_frame(int fd, std::string *frame) const
    {
        char word[4];
        if (!read_exact(fd, word, 4))
            return false;
        const uint32_t length = (uint32_t(uint8_t(word[0])) << 24) |
                                (uint32_t(uint8_t(word[1])) << 16) |
                                (uint32_t(uint8_t(word[2])) << 8) | uint32_t(uint8_t(word[3]));
        if (length > (1u << 20))
            return false;
        std::string body(length, '\0');
        if (!read_exact(fd, body.data(), length))
            return false;
        *frame = std::string(word, 4) + body;
        return true;
    }

    std::string path_;
    std::vector<Script> scripts_;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> frames_;
    int hangups_ = 0;
    std::thread thread_;
};

}  // namespace latepeer

#endif
