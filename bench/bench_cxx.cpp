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
#include "bench/bench_stats_agent.h"
#include "trzep/trzep.hpp"

namespace {

constexpr char kDirTemplate[] = "/tmp/trzep-bench-cxx-XXXXXX";

struct CEnd : bench::StatisticsHandle {
    CEnd() : bench::StatisticsHandle(kDirTemplate) {}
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
    bench::Peer peer{kDirTemplate, bench::serve_statistics};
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
