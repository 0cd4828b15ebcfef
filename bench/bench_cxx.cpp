// client.statistics_int("zepcommstate") of the C++ interface beside
// TRZEP_GetStatisticsInt of the C interface, each on a handle of its own
// against the same minimal agent, timed alternately in one run with client
// and peers pinned to one CPU. "ratio" is the C++ call's time over the C
// call's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench/bench_peer.h"
#include "trzep/trzep.hpp"

namespace {

// The statistics answer, the value 12 (type 1103), and the hello reply
// (type 1010, "TRZEP-EXTAPI-3", version 3, text "b").
const char kReply[] = "\x00\x00\x00\x08\x00\x00\x04\x4f\x00\x00\x00\x0c";
constexpr size_t kReplySize = 12;
const char kHelloReply[] = "\x00\x00\x00\x1f\x00\x00\x03\xf2\x00\x00\x00\x0eTRZEP-EXTAPI-3"
                           "\x00\x00\x00\x03\x00\x00\x00\x01"
                           "b";
constexpr size_t kHelloReplySize = 35;

bool read_frame(int fd, char *frame, size_t capacity)
{
    if (!bench::read_exact(fd, frame, 4))
        return false;
    const uint32_t length = (uint32_t(uint8_t(frame[0])) << 24) | (uint32_t(uint8_t(frame[1])) << 16) |
                            (uint32_t(uint8_t(frame[2])) << 8) | uint32_t(uint8_t(frame[3]));
    return length + 4 <= capacity && bench::read_exact(fd, frame + 4, length);
}

// The hello (type 10) gets the hello reply, every other frame the
// statistics answer, until the client hangs up.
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

constexpr char kDirTemplate[] = "/tmp/trzep-bench-cxx-XXXXXX";

struct CEnd {
    bench::Peer peer{kDirTemplate, serve};
    TRZEP_HANDLE handle = nullptr;
    CEnd()
    {
        const int32_t socket_transport = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_transport, 4);
        TRZEP_SetConfigOption("api_socket", peer.path().c_str(), peer.path().size());
        if (TRZEP_Initialize("bench", "1.00", "bench", "1.01", &handle) != TRZEP_OK)
            std::abort();
    }
    ~CEnd() { TRZEP_Logoff(handle); }
    bool round_trip() { return TRZEP_GetStatisticsInt(handle, "zepcommstate") == 12; }
};

trzep::Options options_for(const std::string &socket)
{
    trzep::Options o;
    o.api_socket = socket;
    o.app_name = "benchcxx";
    o.app_version = "1.00";
    o.app_description = "bench";
    o.transport = trzep::Transport::socket;
    return o;
}

struct CxxEnd {
    bench::Peer peer{kDirTemplate, serve};
    trzep::Client client = trzep::Client::connect(options_for(peer.path()));
    bool round_trip() { return client.statistics_int("zepcommstate") == 12; }
};

// The throwing form and the std::error_code form, each beside the C call.
struct CxxCodeEnd : CxxEnd {
    std::error_code ec;
    bool round_trip() { return client.statistics_int("zepcommstate", ec) == 12 && !ec; }
};

template <class Cxx>
void beside_c(benchmark::State &state)
{
    bench::PinnedToOneCpu pinned;
    state.SetLabel(pinned.label());
    CEnd c;
    Cxx cxx;
    const auto [c_time, cxx_time] = bench::time_alternately(state, c, cxx);
    const double n = static_cast<double>(state.iterations());
    const double c_s = std::chrono::duration<double>(c_time).count();
    const double cxx_s = std::chrono::duration<double>(cxx_time).count();
    state.counters["c_per_s"] = n / c_s;
    state.counters["cxx_per_s"] = n / cxx_s;
    state.counters["ratio"] = cxx_s / c_s;
}

void BM_StatisticsIntBesideC(benchmark::State &state) { beside_c<CxxEnd>(state); }
void BM_StatisticsIntErrorCodeBesideC(benchmark::State &state) { beside_c<CxxCodeEnd>(state); }

}  // namespace

BENCHMARK(BM_StatisticsIntBesideC)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_StatisticsIntErrorCodeBesideC)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
