// TRZEP_GetStatisticsInt calls per second on a real handle against a minimal
// agent, beside raw write/recv round trips of the same request and reply
// bytes over the same kind of socket, in the same run. "ratio" is the
// operation's time over the raw round trip's. Also the peak memory of a
// client process after 10k and after 1M calls.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/bench_peer.h"
#include "bench/bench_stats_agent.h"
#include "trzep/trzep.h"

namespace {

constexpr char kDirTemplate[] = "/tmp/trzep-bench-ops-XXXXXX";

// A handle from TRZEP_Initialize, connected to its own peer.
struct OperationEnd : bench::StatisticsHandle {
    OperationEnd() : bench::StatisticsHandle(kDirTemplate) {}
};

struct RawEnd : bench::RawEnd {
    RawEnd()
        : bench::RawEnd(kDirTemplate, bench::serve_statistics, bench::kStatsRequest,
                        bench::kStatsReply)
    {
    }
};

void BM_RawRoundTrip(benchmark::State &state)
{
    RawEnd raw;
    for (auto _ : state)
        if (!raw.round_trip())
            state.SkipWithError("raw round trip failed");
    state.counters["calls_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GetStatisticsInt(benchmark::State &state)
{
    OperationEnd operation;
    for (auto _ : state)
        if (!operation.round_trip())
            state.SkipWithError("TRZEP_GetStatisticsInt failed");
    state.counters["calls_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Both kinds alternately, with client and peers pinned to one CPU; the
// counters give the rate of each and the time ratio.
void BM_GetStatisticsIntBesideRaw(benchmark::State &state)
{
    bench::PinnedToOneCpu pinned;
    state.SetLabel(pinned.label());
    OperationEnd operation;
    RawEnd raw;
    const auto [raw_time, operation_time] = bench::time_alternately(state, raw, operation);
    const double n = static_cast<double>(state.iterations());
    const double raw_s = std::chrono::duration<double>(raw_time).count();
    const double operation_s = std::chrono::duration<double>(operation_time).count();
    state.counters["raw_per_s"] = n / raw_s;
    state.counters["calls_per_s"] = n / operation_s;
    state.counters["ratio"] = operation_s / raw_s;
}

// Peak resident size in KiB of a child process that opens a handle against
// its own peer thread and makes `calls` calls; -1 when a call failed.
long child_peak_kib(long calls)
{
    const pid_t pid = fork();
    if (pid == 0) {
        bool ok = true;
        {
            OperationEnd operation;
            for (long i = 0; i < calls && ok; ++i)
                ok = operation.round_trip();
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// The peak resident size of a client after 10k and after 1M calls: it must
// not grow with the number of calls ("ratio" is the 1M figure over the 10k
// one).
void BM_ClientPeakMemory(benchmark::State &state)
{
    long small = 0, large = 0;
    for (auto _ : state) {
        small = child_peak_kib(10000);
        large = child_peak_kib(1000000);
    }
    if (small <= 0 || large <= 0) {
        state.SkipWithError("a call failed");
        return;
    }
    state.counters["peak_kib_10k_calls"] = static_cast<double>(small);
    state.counters["peak_kib_1M_calls"] = static_cast<double>(large);
    state.counters["ratio"] = static_cast<double>(large) / static_cast<double>(small);
}

}  // namespace

BENCHMARK(BM_ClientPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RawRoundTrip)->UseRealTime();
BENCHMARK(BM_GetStatisticsInt)->UseRealTime();
BENCHMARK(BM_GetStatisticsIntBesideRaw)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
