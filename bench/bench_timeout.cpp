// What a time limit costs a request: TRZEP_GetStatisticsInt on a handle
// with a limit, on one without, and the raw write/recv round trip of the
// same bytes, alternately in the same run against minimal agents of their
// own. "limit_cost" is the limited call's time over the unlimited one's,
// minus 1; "ratio" and "limited_ratio" are each call's time over the raw
// round trip's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/bench_peer.h"
#include "trzep/trzep.h"

namespace {

// "zepcommstate" (type 92), and its answer: the value 12 (type 1103).
const char kRequest[] = "\x00\x00\x00\x14\x00\x00\x00\x5c\x00\x00\x00\x0czepcommstate";
constexpr size_t kRequestSize = 24;
const char kReply[] = "\x00\x00\x00\x08\x00\x00\x04\x4f\x00\x00\x00\x0c";
constexpr size_t kReplySize = 12;
const char kHelloReply[] = "\x00\x00\x00\x1f\x00\x00\x03\xf2\x00\x00\x00\x0eTRZEP-EXTAPI-3"
                           "\x00\x00\x00\x03\x00\x00\x00\x01"
                           "b";
constexpr size_t kHelloReplySize = 35;
constexpr char kDirTemplate[] = "/tmp/trzep-bench-timeout-XXXXXX";

bool read_frame(int fd, char *frame, size_t capacity)
{
    if (!bench::read_exact(fd, frame, 4))
        return false;
    const uint32_t length = (uint32_t(uint8_t(frame[0])) << 24) | (uint32_t(uint8_t(frame[1])) << 16) |
                            (uint32_t(uint8_t(frame[2])) << 8) | uint32_t(uint8_t(frame[3]));
    return length + 4 <= capacity && bench::read_exact(fd, frame + 4, length);
}

// A hello gets the hello reply, every other frame the statistics reply.
void serve(int fd)
{
    char frame[512];
    while (read_frame(fd, frame, sizeof frame)) {
        const bool hello = std::memcmp(frame + 4, "\x00\x00\x00\x0a", 4) == 0;
        const char *reply = hello ? kHelloReply : kReply;
        const size_t size = hello ? kHelloReplySize : kReplySize;
        if (write(fd, reply, size) != static_cast<ssize_t>(size))
            break;
    }
}

struct OperationEnd {
    bench::Peer peer{kDirTemplate, serve};
    TRZEP_HANDLE handle = nullptr;
    explicit OperationEnd(uint32_t limit)
    {
        const int32_t socket_transport = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_transport, 4);
        TRZEP_SetConfigOption("api_socket", peer.path().c_str(), peer.path().size());
        if (TRZEP_Initialize("bench", "1.00", "bench", "1.01", &handle) != TRZEP_OK ||
            TRZEP_SetRequestTimeout(handle, limit) != TRZEP_OK)
            std::abort();
    }
    ~OperationEnd() { TRZEP_Logoff(handle); }
    bool round_trip() { return TRZEP_GetStatisticsInt(handle, "zepcommstate") == 12; }
};

void BM_LimitBesideNoLimitBesideRaw(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    bench::PinnedToOneCpu pinned;
    state.SetLabel(pinned.label());
    OperationEnd plain(0);
    OperationEnd limited(5000);
    bench::RawEnd raw(kDirTemplate, serve, std::string_view(kRequest, kRequestSize),
                      std::string_view(kReply, kReplySize));
    Clock::duration raw_time{}, plain_time{}, limited_time{};
    // The raw round trip first; the two handles take turns at the second and
    // third place, which do not cost the same.
    bool limited_first = false;
    const auto timed = [](auto &end, Clock::duration &total) {
        const auto start = Clock::now();
        const bool ok = end.round_trip();
        total += Clock::now() - start;
        return ok;
    };
    for (auto _ : state) {
        bool ok = timed(raw, raw_time);
        if (limited_first) {
            ok = timed(limited, limited_time) && ok;
            ok = timed(plain, plain_time) && ok;
        } else {
            ok = timed(plain, plain_time) && ok;
            ok = timed(limited, limited_time) && ok;
        }
        limited_first = !limited_first;
        if (!ok)
            state.SkipWithError("round trip failed");
    }
    const double n = static_cast<double>(state.iterations());
    const auto ns = [n](Clock::duration d) {
        return std::chrono::duration<double, std::nano>(d).count() / n;
    };
    state.counters["raw_ns"] = ns(raw_time);
    state.counters["plain_ns"] = ns(plain_time);
    state.counters["limited_ns"] = ns(limited_time);
    state.counters["ratio"] = ns(plain_time) / ns(raw_time);
    state.counters["limited_ratio"] = ns(limited_time) / ns(raw_time);
    state.counters["limit_cost"] = ns(limited_time) / ns(plain_time) - 1.0;
}

}  // namespace

BENCHMARK(BM_LimitBesideNoLimitBesideRaw)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
