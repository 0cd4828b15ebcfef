// One statistics request round trip through the request engine and the
// dispatcher (zep_request + zep_dispatch_reply), beside a raw write/recv round
// trip of the same bytes over the same kind of socket, in the same run.
// "ratio" is engine time over raw time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "bench/bench_peer.h"
#include "client/zep_connection.h"
#include "client/zep_dispatch.h"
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

// A minimal agent's connection: each 24-byte request answered at once with
// the 24 reply bytes, until the client hangs up.
void serve(int fd)
{
    char request[kRequestSize];
    while (bench::read_exact(fd, request, kRequestSize))
        if (write(fd, kReply, kReplySize) != static_cast<ssize_t>(kReplySize))
            break;
}

constexpr char kDirTemplate[] = "/tmp/trzep-bench-XXXXXX";

// A handle whose connection goes to its own peer.
struct EngineEnd {
    bench::Peer peer{kDirTemplate, serve};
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

struct RawEnd : bench::RawEnd {
    RawEnd()
        : bench::RawEnd(kDirTemplate, serve, std::string_view(kRequest, kRequestSize),
                        std::string_view(kReply, kReplySize))
    {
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

// Both kinds alternately; the counters give the mean time of each and their
// ratio.
void BM_EngineBesideRaw(benchmark::State &state)
{
    EngineEnd engine;
    RawEnd raw;
    const auto [raw_time, engine_time] = bench::time_alternately(state, raw, engine);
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
