// A small scripted update agent for the tool's tests, for what the simulated
// agent cannot be made to report: it accepts every hello, answers the
// statistic requests with the values of a list in turn (the last one
// repeats), and every other request with a status reply of a given status. It keeps every request
// frame it was sent, in order. One thread serves all connections; every wait
// is bounded.
#ifndef TRZEP_TESTS_TOOL_ZP_AGENT_H
#define TRZEP_TESTS_TOOL_ZP_AGENT_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace zpagent {

// Packet types on the agent's API socket.
inline constexpr uint32_t kHello = 10;
inline constexpr uint32_t kCheckNow = 21;
inline constexpr uint32_t kSubscribe = 30;
inline constexpr uint32_t kGetStatisticsInt = 92;
inline constexpr uint32_t kStatusReply = 1000;
inline constexpr uint32_t kStatisticsReply = 1103;
inline constexpr uint32_t kHelloAccepted = 11;

// In a list of statistic answers: close the connection instead of answering.
inline constexpr int64_t kHangUp = INT64_MIN;

using testutil::blob;
using testutil::u32;

// The request frames a client sends, built independently of the library.
inline std::string hello_request(const std::string &app, const std::string &version,
                                 const std::string &description, const std::string &api)
{
    return testutil::frame(kHello, blob("TRZEP-EXTAPI-3") + u32(3) + blob(app) + blob(version) +
                                       blob(description) + blob(api));
}
inline std::string subscribe_request(const std::string &name, uint32_t value)
{
    return testutil::frame(kSubscribe, blob(name) + u32(value));
}
inline std::string check_now_request() { return testutil::frame(kCheckNow, ""); }
inline std::string statistics_request(const std::string &name)
{
    return testutil::frame(kGetStatisticsInt, blob(name));
}

class Agent {
public:
    // `status`: what the status replies carry (0 accepts the request).
    Agent(const std::string &path, std::vector<int64_t> statistics, uint32_t status = 0)
        : path_(path), statistics_(std::move(statistics)), status_(status), listen_fd_(testutil::unix_listen(path))
    {
        if (listen_fd_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~Agent()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const auto &c : clients_)
            close(c.fd);
        if (listen_fd_ >= 0) {
            close(listen_fd_);
            unlink(path_.c_str());
        }
    }
    Agent(const Agent &) = delete;
    Agent &operator=(const Agent &) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    int connections() const { return accepted_.load(); }
    // Every whole request frame received so far, in order.
    std::vector<std::string> requests() const
    {
        std::lock_guard guard(mutex_);
        return requests_;
    }

private:
    struct Client {
        int fd;
        std::string input;
    };

    void serve()
    {
        while (!stop_) {
            std::vector<pollfd> set{{listen_fd_, POLLIN, 0}};
            for (const auto &c : clients_)
                set.push_back({c.fd, POLLIN, 0});
            if (poll(set.data(), set.size(), 20) <= 0)
                continue;
            if (set[0].revents & POLLIN) {
                const int fd = accept(listen_fd_, nullptr, nullptr);
                if (fd >= 0) {
                    clients_.push_back({fd, {}});
                    ++accepted_;
                }
            }
            for (size_t i = set.size() - 1; i > 0; --i)
                if (set[i].revents != 0 && !take_input(clients_[i - 1])) {
                    close(clients_[i - 1].fd);
                    clients_.erase(clients_.begin() + static_cast<long>(i - 1));
                }
        }
    }

    // Reads what arrived and answers each whole frame; false to drop the client.
    bool take_input(Client &c)
    {
        char chunk[4096];
        const ssize_t n = read(c.fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        c.input.append(chunk, static_cast<size_t>(n));
        while (c.input.size() >= 8) {
            const size_t size = 4 + be32(c.input, 0);
            if (c.input.size() < size)
                break;
            const std::string request = c.input.substr(0, size);
            c.input.erase(0, size);
            {
                std::lock_guard guard(mutex_);
                requests_.push_back(request);
            }
            std::string reply;
            if (!answer(be32(request, 4), reply) || !testutil::write_all(c.fd, reply.data(), reply.size()))
                return false;
        }
        return true;
    }

    // The reply to one request type; false to hang up instead.
    bool answer(uint32_t type, std::string &reply)
    {
        switch (type) {
        case kHello:
            reply = testutil::frame(kStatusReply, u32(kHelloAccepted));
            return true;
        case kGetStatisticsInt: {
            const int64_t value = statistics_.empty() ? kHangUp : statistics_[std::min(asked_, statistics_.size() - 1)];
            ++asked_;
            reply = testutil::frame(kStatisticsReply, u32(static_cast<uint32_t>(value)));
            return value != kHangUp;
        }
        default:
            reply = testutil::frame(kStatusReply, u32(status_));
            return true;
        }
    }

    static uint32_t be32(const std::string &bytes, size_t at)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }

    std::string path_;
    std::vector<int64_t> statistics_;
    uint32_t status_;
    size_t asked_ = 0;
    int listen_fd_;
    std::vector<Client> clients_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace zpagent

#endif
