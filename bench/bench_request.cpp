// One statistics request round trip through the request engine and the
// dispatcher (zep_request + zep_dispatch_reply), beside a raw write/recv round
// trip of the same bytes over the same kind of socket, in the same run.
// "ratio" is engine time over raw time.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "client/zep_connection.h"
#include "client/zep_request.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_pack.h"

namespace {

const char kRequest[] = "\x00\x00\x00\x14\x00\x00\x00\x5c\x00\x00\x00\x0czepcommstate";
constexpr size_t kRequestSize = 24;
// Statistics value 12 (type 1103), then status 0 (type 1000).
const char kReply[] = "\x00\x00\x00\x08\x00\x00\x04\x4f\x00\x00\x00\x0c"
                      "\x00\x00\x00\x08\x00\x00\x03\xe8\x00\x00\x00\x00";
constexpr size_t kReplySize = 24;

bool read_exact(int fd, char *p, size_t n)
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

// A minimal agent: one connection, each 24-byte request answered at once
// with the 24 reply bytes, until the client hangs up.
class Peer {
public:
    Peer()
    {
        char templ[] = "/tmp/trzep-bench-XXXXXX";
        dir_ = mkdtemp(templ);
        path_ = dir_ + "/api.sock";
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listen_fd_, 4) != 0)
            std::abort();
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer()
    {
        thread_.join();
        close(listen_fd_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string &path() const { return path_; }

    // A raw client end.
    int connect_raw() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            std::abort();
        return fd;
    }

private:
    void serve()
    {
        const int fd = accept(listen_fd_, nullptr, nullptr);
        char request[kRequestSize];
        while (read_exact(fd, request, kRequestSize))
            if (write(fd, kReply, kReplySize) != static_cast<ssize_t>(kReplySize))
                break;
        close(fd);
    }

    std::string dir_, path_;
    int listen_fd_ = -1;
    std::thread thread_;
};

// A handle whose connection goes to its own peer.
struct EngineEnd {
    Peer peer;
    zep_context *ctx = zep_context_new();
    EngineEnd()
    {
        if (!zep_connection_open(ctx, 0, ZEP_MODULE_OID, peer.path().c_str()))
            std::abort();
    }
    ~EngineEnd()
    {
        zep_connection_close(ctx);
        zep_context_free(ctx);
    }
    // One round trip; false when the reply was not handled as expected.
    bool round_trip()
    {
        trl_buffer *reply = trl_buffer_new();
        ctx->status = 0;
        const bool ok = zep_request(ctx, reply, 92, PACK_BLOB, "zepcommstate", 12, PACK_END) &&
                        zep_dispatch_reply(ctx, reply) && ctx->result_int == 12;
        trl_buffer_free(reply);
        return ok;
    }
};

struct RawEnd {
    Peer peer;
    int fd = peer.connect_raw();
    ~RawEnd() { close(fd); }
    bool round_trip()
    {
        char reply[kReplySize];
        if (write(fd, kRequest, kRequestSize) != static_cast<ssize_t>(kRequestSize))
            return false;
        size_t have = 0;
        while (have < kReplySize) {
            const ssize_t got = recv(fd, reply + have, kReplySize - have, 0);
            if (got <= 0)
                return false;
            have += static_cast<size_t>(got);
        }
        return std::memcmp(reply, kReply, kReplySize) == 0;
    }
};

void BM_RawRoundTrip(benchmark::State &state)
{
    RawEnd raw;
    for (auto _ : state)
        if (!raw.round_trip())
            state.SkipWithError("raw round trip failed");
}

void BM_EngineRoundTrip(benchmark::State &state)
{
    EngineEnd engine;
    for (auto _ : state)
        if (!engine.round_trip())
            state.SkipWithError("engine round trip failed");
}

// Both kinds alternately, each timed on its own, so both see the same
// machine load; the counters give the mean time of each and their ratio.
void BM_EngineBesideRaw(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    EngineEnd engine;
    RawEnd raw;
    Clock::duration engine_time{}, raw_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool a = raw.round_trip();
        const auto t1 = Clock::now();
        const bool b = engine.round_trip();
        const auto t2 = Clock::now();
        if (!a || !b)
            state.SkipWithError("round trip failed");
        raw_time += t1 - t0;
        engine_time += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double raw_ns = std::chrono::duration<double, std::nano>(raw_time).count() / n;
    const double engine_ns = std::chrono::duration<double, std::nano>(engine_time).count() / n;
    state.counters["raw_ns"] = raw_ns;
    state.counters["engine_ns"] = engine_ns;
    state.counters["ratio"] = engine_ns / raw_ns;
}

}  // namespace

BENCHMARK(BM_RawRoundTrip);
BENCHMARK(BM_EngineRoundTrip);
BENCHMARK(BM_EngineBesideRaw)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
