// What the round-trip benchmarks share: a minimal in-process agent on a Unix
// socket of its own, a raw client end that times the bare write/recv round
// trip of the same bytes, and the loop that times two ends alternately.
#ifndef TRZEP_BENCH_BENCH_PEER_H
#define TRZEP_BENCH_BENCH_PEER_H

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace bench {

// Pins the calling thread, and every thread it starts while pinned, to the
// CPU it runs on, for the life of the object; the previous set is restored
// afterwards. Client and peer then share one CPU, so that a round trip costs
// the same whatever else the machine runs. label() says so for the output.
class PinnedToOneCpu {
public:
    PinnedToOneCpu()
    {
        sched_getaffinity(0, sizeof previous_, &previous_);
        cpu_ = sched_getcpu();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_, &one);
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PinnedToOneCpu() { sched_setaffinity(0, sizeof previous_, &previous_); }
    PinnedToOneCpu(const PinnedToOneCpu &) = delete;
    PinnedToOneCpu &operator=(const PinnedToOneCpu &) = delete;

    std::string label() const
    {
        return pinned_ ? "client and peer pinned to CPU " + std::to_string(cpu_)
                       : "not pinned (sched_setaffinity failed)";
    }

private:
    cpu_set_t previous_;
    int cpu_ = -1;
    bool pinned_ = false;
};

inline bool read_exact(int fd, char *p, size_t n)
{
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Listens on "api.sock" in a fresh folder made from `dir_template` (a mkdtemp
// template) and hands the first connection to `serve` on a thread of its own;
// the connection is closed when `serve` returns.
class Peer {
public:
    using Serve = void (*)(int fd);

    Peer(const char *dir_template, Serve serve)
    {
        std::string templ = dir_template;
        dir_ = mkdtemp(templ.data());
        path_ = dir_ + "/api.sock";
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un addr = address();
        if (bind(listen_fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listen_fd_, 4) != 0)
            std::abort();
        thread_ = std::thread([this, serve] {
            const int fd = accept(listen_fd_, nullptr, nullptr);
            serve(fd);
            close(fd);
        });
    }
    ~Peer()
    {
        thread_.join();
        close(listen_fd_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    const std::string &path() const { return path_; }

    // A raw client end.
    int connect_raw() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un addr = address();
        if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
            std::abort();
        return fd;
    }

private:
    sockaddr_un address() const
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        return addr;
    }

    std::string dir_, path_;
    int listen_fd_ = -1;
    std::thread thread_;
};

// The physical limit beside an operation: `request` written in one go to a
// peer of its own, `reply` received whole and compared.
class RawEnd {
public:
    RawEnd(const char *dir_template, Peer::Serve serve, std::string_view request,
           std::string_view reply)
        : peer_(dir_template, serve), fd_(peer_.connect_raw()), request_(request), reply_(reply),
          received_(reply.size(), '\0')
    {
    }
    ~RawEnd() { close(fd_); }
    RawEnd(const RawEnd &) = delete;
    RawEnd &operator=(const RawEnd &) = delete;

    bool round_trip()
    {
        if (write(fd_, request_.data(), request_.size()) != static_cast<ssize_t>(request_.size()))
            return false;
        size_t have = 0;
        while (have < reply_.size()) {
            const ssize_t got = recv(fd_, received_.data() + have, reply_.size() - have, 0);
            if (got <= 0)
                return false;
            have += static_cast<size_t>(got);
        }
        return std::memcmp(received_.data(), reply_.data(), reply_.size()) == 0;
    }

private:
    Peer peer_;
    int fd_;
    std::string_view request_, reply_;
    std::string received_;
};

// Round trips of `raw` and `operation` alternately, each timed on its own, so
// both see the same machine load; their total times, raw first.
template <typename Raw, typename Operation>
std::pair<std::chrono::steady_clock::duration, std::chrono::steady_clock::duration>
time_alternately(benchmark::State &state, Raw &raw, Operation &operation)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration raw_time{}, operation_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool a = raw.round_trip();
        const auto t1 = Clock::now();
        const bool b = operation.round_trip();
        const auto t2 = Clock::now();
        if (!a || !b)
            state.SkipWithError("round trip failed");
        raw_time += t1 - t0;
        operation_time += t2 - t1;
    }
    return {raw_time, operation_time};
}

}  // namespace bench

#endif
