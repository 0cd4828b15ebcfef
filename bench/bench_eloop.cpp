// Event loop costs beside their limits, measured in the same iterations:
// - timers added in increasing order and fired: per timer, beside a bare
//   timer array (clock sample, sorted insertion into an array of due times
//   with a callback, call in order, array emptied); 10k to 1M timers, so
//   that the figure per timer shows whether it stays flat; both after one
//   untimed round;
// - one pass with 1 or 500 ready descriptors: beside a bare pass that makes
//   the same two signal-mask calls as the loop, a select on the same set and
//   a scan of the ready bits that calls the same callback. "extra_ns" is the
//   time over the bare pass; its growth from 1 to 500 descriptors, divided by
//   499, is the extra cost per ready descriptor.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "support/trl_eloop_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

int64_t fired = 0;
void count_timer(void *) { ++fired; }

struct BareTimer {
    timeval due;
    void (*callback)(void *);
    void *user_data;
};

bool before(const timeval &a, const timeval &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

// Sorted insertion after every timer due at or before the new one, searched
// from the back: one step for timers added in increasing order.
void bare_add(std::vector<BareTimer> &timers, void (*callback)(void *), void *user_data)
{
    BareTimer t{};
    gettimeofday(&t.due, nullptr);
    t.callback = callback;
    t.user_data = user_data;
    timers.push_back(t);
    for (size_t i = timers.size() - 1; i > 0 && before(timers[i].due, timers[i - 1].due); --i)
        std::swap(timers[i], timers[i - 1]);
}

void bare_fire_due(std::vector<BareTimer> &timers)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    size_t i = 0;
    for (; i < timers.size() && !before(now, timers[i].due); ++i)
        timers[i].callback(timers[i].user_data);
    timers.erase(timers.begin(), timers.begin() + static_cast<std::ptrdiff_t>(i));
}

void BM_TimersAddAndFire(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    trl_eloop_create();
    double ours = 0, bare = 0;
    std::vector<BareTimer> bare_timers;
    bare_timers.reserve(count);
    // One untimed round each: the steady state is measured, where the loop
    // reuses the blocks of the timers and work items of the round before.
    for (int i = 0; i < count; ++i)
        trl_eloop_add_timer(0, 0, count_timer, nullptr);
    trl_eloop_run();
    for (int i = 0; i < count; ++i)
        bare_add(bare_timers, count_timer, nullptr);
    bare_fire_due(bare_timers);
    for (auto _ : state) {
        fired = 0;
        auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            trl_eloop_add_timer(0, 0, count_timer, nullptr);
        trl_eloop_run();  // fires them all in one pass, then has nothing left
        ours += ns_since(start);
        if (fired != count)
            state.SkipWithError("not every timer fired");

        fired = 0;
        start = Clock::now();
        for (int i = 0; i < count; ++i)
            bare_add(bare_timers, count_timer, nullptr);
        bare_fire_due(bare_timers);
        bare += ns_since(start);
        if (fired != count || !bare_timers.empty())
            state.SkipWithError("not every bare timer fired");
        benchmark::DoNotOptimize(fired);
    }
    trl_eloop_destroy();
    const double timers = static_cast<double>(state.iterations()) * count;
    state.counters["ns_per_timer"] = ours / timers;
    state.counters["bare_ns_per_timer"] = bare / timers;
    state.counters["ratio"] = ours / bare;
    state.SetItemsProcessed(static_cast<int64_t>(timers));
}
BENCHMARK(BM_TimersAddAndFire)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int64_t calls = 0;
int count_ready(uint32_t, int32_t, void *user_data)
{
    ++*static_cast<int64_t *>(user_data);
    return 0;
}

// One pass of the loop exactly as trl_eloop_run makes it.
void one_pass(trl_event_loop *loop)
{
    trl_eloop_clock(&loop->now);
    trl_eloop_collect();
    trl_eloop_dispatch();
    int descriptors = trl_eloop_prepare();
    trl_eloop_wait(descriptors);
    loop->prev = loop->now;
}

// The least a pass must do: the loop blocks every signal while it collects
// and leaves the mask empty, then waits and calls back for each ready bit.
void bare_pass(const fd_set &master, int nfds, int64_t *bare_calls)
{
    sigset_t mask;
    sigfillset(&mask);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigemptyset(&mask);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    fd_set r = master;
    int n = select(nfds, &r, nullptr, nullptr, nullptr);
    for (int fd = 0; fd < nfds && n > 0; ++fd) {
        if (FD_ISSET(fd, &r)) {
            --n;
            count_ready(TRL_FD_READ, fd, bare_calls);
        }
    }
}

void BM_DispatchReadyDescriptors(benchmark::State &state)
{
    const int ready = static_cast<int>(state.range(0));
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], "x", 1) != 1) {
        state.SkipWithError("pipe");
        return;
    }
    std::vector<int> fds;  // copies of one readable end: each is ready
    for (int i = 0; i < ready; ++i)
        fds.push_back(dup(ends[0]));
    trl_eloop_create();
    trl_event_loop *loop = trl_eloop;
    for (int fd : fds) {
        trl_eloop_add_fd(fd, count_ready, &calls);
        trl_eloop_enable_fd(fd, TRL_FD_READ);
    }
    loop->depth = 1;
    trl_eloop_state(loop).store(TRL_ELOOP_RUNNING);
    one_pass(loop);  // the first wait: from here on every pass dispatches
    one_pass(loop);  // and work items are recycled
    fd_set master = loop->read_master;
    const int nfds = std::max(loop->highest_fd, loop->wake_read_fd) + 1;

    double ours = 0, bare = 0;
    int64_t bare_calls = 0;
    calls = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        one_pass(loop);
        ours += ns_since(start);

        start = Clock::now();
        bare_pass(master, nfds, &bare_calls);
        bare += ns_since(start);
    }
    const int64_t expected = static_cast<int64_t>(state.iterations()) * ready;
    if (calls != expected || bare_calls != expected)
        state.SkipWithError("a ready descriptor was not dispatched");
    loop->depth = 0;
    trl_eloop_state(loop).store(TRL_ELOOP_STOPPED);
    trl_eloop_destroy();
    for (int fd : fds)
        close(fd);
    close(ends[0]);
    close(ends[1]);
    const double passes = static_cast<double>(state.iterations());
    state.counters["ns_per_pass"] = ours / passes;
    state.counters["bare_pass_ns"] = bare / passes;
    state.counters["extra_ns"] = (ours - bare) / passes;
    state.counters["ratio"] = ours / bare;
}
BENCHMARK(BM_DispatchReadyDescriptors)
    ->Arg(1)
    ->Arg(500)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
