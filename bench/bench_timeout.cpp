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
#include "bench/bench_stats_agent.h"
#include "trzep/trzep.h"

namespace {

constexpr char kDirTemplate[] = "/tmp/trzep-bench-timeout-XXXXXX";

struct OperationEnd : bench::StatisticsHandle {
    explicit OperationEnd(uint32_t limit) : bench::StatisticsHandle(kDirTemplate, limit) {}
};

void BM_LimitBesideNoLimitBesideRaw(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    bench::PinnedToOneCpu pinned;
    state.SetLabel(pinned.label());
    OperationEnd plain(0);
    OperationEnd limited(5000);
    bench::RawEnd raw(kDirTemplate, bench::serve_statistics, bench::kStatsRequest,
                      bench::kStatsReply);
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
