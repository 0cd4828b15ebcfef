// Several threads register, enable, disable and remove watchers, add and
// cancel timers, post named events and signal records, and add and remove
// event handlers, while another thread runs the loop. Run under
// ThreadSanitizer (label "threads").
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "eloop_test_util.h"

namespace {

using eloop_test::Pipe;

constexpr int kWorkers = 4;
constexpr int kRounds = 150;

// The state of one worker thread. The loop thread's callbacks raise the counters while the worker
// polls them, hence the atomics.
struct Worker {
    int id = 0;
    Pipe pipe;
    Pipe busy;  // always readable: its watcher is dispatched while it changes
    std::atomic<int> reads{0};
    std::atomic<int> busy_calls{0};
    std::atomic<int> fired{0};
    // Must stay 0, as its timers are cancelled long before they are due.
    std::atomic<int> cancelled_fired{0};
    std::atomic<int> handled{0};
    std::atomic<int> completed{0};
    std::atomic<int> signals{0};
    std::string event_name;
    std::vector<std::string> failures;  // this worker's thread only
};

// Global because on_signal is registered without user data and finds its worker by the index in
// the record.
std::array<Worker, kWorkers> workers;

// Polls until the counter reaches `wanted` or the limit has passed. The counters only rise, so a
// value already beyond `wanted` counts as reached.
bool wait_until(const std::atomic<int> &value, int wanted,
                std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (value.load() < wanted) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

int on_readable(uint32_t ready, int32_t fd, void *user_data)
{
    char bytes[16];
    // Draining the pipe keeps one put from causing several callbacks. The descriptor must be
    // non-blocking, or the read after the last byte would hang the loop thread.
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
    if (ready == TRL_FD_READ)
        static_cast<Worker *>(user_data)->reads++;
    return 0;
}

// Leaves the byte unread on purpose, so the descriptor stays ready.
int on_busy(uint32_t, int32_t, void *user_data)
{
    static_cast<Worker *>(user_data)->busy_calls++;
    return 0;
}

void on_timer(void *user_data) { static_cast<Worker *>(user_data)->fired++; }
void on_cancelled_timer(void *user_data) { static_cast<Worker *>(user_data)->cancelled_fired++; }

void on_event(const char *, uint32_t, uintptr_t, uintptr_t, void *user_data)
{
    static_cast<Worker *>(user_data)->handled++;
}
void on_done(const char *, uint32_t, uintptr_t, uintptr_t, void *done_data)
{
    static_cast<Worker *>(done_data)->completed++;
}
void on_temporary(const char *, uint32_t, uintptr_t, uintptr_t, void *) {}

void on_signal(const void *info, void *)
{
    // The worker's index sits right behind the four-byte signal number, where work() puts it. The
    // bound below protects the array access.
    unsigned char id = static_cast<const unsigned char *>(info)[4];
    if (id < kWorkers)
        workers[id].signals++;
}

int on_never(uint32_t, int32_t, void *) { return 0; }

// Collects a failure and lets the worker carry on. The main thread reports the list after the
// join.
void check(Worker &w, bool ok, const std::string &what, int round)
{
    if (!ok)
        w.failures.push_back(what + " in round " + std::to_string(round));
}

// One round takes a watcher, timers and an event handler through their whole life while the loop
// runs. The exact totals checked at the end hold because each step that must be counted is either
// waited for here or awaited by the main thread before it stops the loop.
void work(Worker &w)
{
    unsigned char record[TRL_SIGNAL_RECORD_SIZE] = {};
    int32_t signo = SIGUSR1;
    std::memcpy(record, &signo, sizeof signo);
    record[4] = static_cast<unsigned char>(w.id);
    w.busy.put();
    for (int round = 0; round < kRounds; ++round) {
        const int busy = w.busy.r;
        check(w, trl_eloop_add_fd(busy, on_busy, &w) == 0, "add_fd busy", round);
        // Read before enabling, so a callback that arrives at once still counts as the one waited
        // for.
        int busy_before = w.busy_calls.load();
        check(w, trl_eloop_enable_fd(busy, TRL_FD_READ) == 0, "enable_fd busy", round);
        // With 150 rounds this waits 15 times, in rounds 0, 10 and so on up to 140. The other
        // rounds go straight on, so the changes can overlap a dispatch.
        if (round % 10 == 0)  // now and then make sure it is dispatched
            check(w, wait_until(w.busy_calls, busy_before + 1), "busy callback", round);
        check(w, trl_eloop_disable_fd(busy, TRL_FD_READ) == 0, "disable_fd busy", round);
        check(w, trl_eloop_enable_fd(busy, TRL_FD_READ | TRL_FD_WRITE) == 0, "enable_fd busy",
              round);
        // Removed while still enabled, so a work item for it may be queued at this moment.
        check(w, trl_eloop_remove_fd(busy) == 0, "remove_fd busy", round);

        const int fd = w.pipe.r;
        check(w, trl_eloop_add_fd(fd, on_readable, &w) == 0, "add_fd", round);
        check(w, trl_eloop_enable_fd(fd, TRL_FD_READ) == 0, "enable_fd", round);
        int before = w.reads.load();
        check(w, w.pipe.put(), "write", round);
        // Without this wait the watcher could be removed before its callback ran, and `reads`
        // would end below kRounds.
        check(w, wait_until(w.reads, before + 1), "callback", round);
        check(w, trl_eloop_disable_fd(fd, TRL_FD_READ) == 0, "disable_fd", round);
        check(w, trl_eloop_remove_fd(fd) == 0, "remove_fd", round);

        // The delay cycles through 0, 100 and 200 microseconds. The worker does not wait for the
        // timer; the main thread does.
        check(w, trl_eloop_add_timer(0, (round % 3) * 100, on_timer, &w) == 0, "add_timer", round);
        check(w, trl_eloop_add_timer(30, 0, on_cancelled_timer, &w) == 0, "add long timer", round);
        check(w, trl_eloop_find_timer(on_cancelled_timer, &w) == 0, "find_timer", round);
        check(w, trl_eloop_cancel_timer(on_cancelled_timer, &w) == 0, "cancel_timer", round);

        trl_event_handler *temporary = trl_eloop_add_event_handler("temporary", on_temporary, &w);
        check(w, temporary != nullptr, "add_event_handler", round);
        check(w, trl_eloop_post_event(w.event_name.c_str(), static_cast<uint32_t>(round), 0, 0,
                                      on_done, &w) == 0,
              "post_event", round);
        // The event posted just before may be under dispatch, so the handler list can change while
        // the loop is using it.
        check(w, trl_eloop_remove_event_handler(temporary) == 0, "remove_event_handler", round);

        // A full set of slots only delays the record.
        while (trl_eloop_post_signal_async(record) != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

TEST(EloopThreads, RegistrationsFromSeveralThreadsWhileTheLoopRuns)
{
    ASSERT_EQ(trl_eloop, nullptr);
    trl_eloop_create();
    Pipe never;  // keeps the loop waiting whatever the workers have removed
    ASSERT_EQ(trl_eloop_add_fd(never.r, on_never, nullptr), 0);
    ASSERT_EQ(trl_eloop_enable_fd(never.r, TRL_FD_READ), 0);
    ASSERT_EQ(trl_eloop_add_signal_handler(SIGUSR1, on_signal, nullptr), 0);
    // Filled in before the threads start, so these plain fields need no lock.
    for (int i = 0; i < kWorkers; ++i) {
        workers[i].id = i;
        workers[i].event_name = "worker " + std::to_string(i);
        ASSERT_NE(trl_eloop_add_event_handler(workers[i].event_name.c_str(), on_event, &workers[i]),
                  nullptr);
    }

    std::thread loop_thread([] { trl_eloop_run(); });
    std::vector<std::thread> threads;
    for (Worker &w : workers)
        threads.emplace_back(work, std::ref(w));
    for (std::thread &t : threads)
        t.join();
    // A stop can leave work undone, so the totals must be reached first. `handled` needs no wait
    // of its own, because an event's completion runs after its handlers.
    for (Worker &w : workers) {
        EXPECT_TRUE(wait_until(w.fired, kRounds)) << w.id;
        EXPECT_TRUE(wait_until(w.completed, kRounds)) << w.id;
        EXPECT_TRUE(wait_until(w.signals, kRounds)) << w.id;
    }
    trl_eloop_stop();
    loop_thread.join();

    for (Worker &w : workers) {
        SCOPED_TRACE(w.id);
        EXPECT_TRUE(w.failures.empty()) << w.failures.front();
        EXPECT_EQ(w.reads.load(), kRounds);
        EXPECT_EQ(w.fired.load(), kRounds);
        EXPECT_EQ(w.cancelled_fired.load(), 0);
        // How often the busy watcher fires depends on timing, so no exact count can be expected.
        EXPECT_GT(w.busy_calls.load(), 0);
        EXPECT_EQ(w.handled.load(), kRounds);
        EXPECT_EQ(w.completed.load(), kRounds);
        EXPECT_EQ(w.signals.load(), kRounds);
    }
    EXPECT_EQ(trl_eloop->depth, 0);
    trl_eloop_destroy();
    EXPECT_EQ(trl_eloop, nullptr);
}

// A stop from another thread ends a run blocked in its wait, every time.
TEST(EloopThreads, StopFromAnotherThreadEndsABlockedRun)
{
    trl_eloop_create();
    Pipe never;
    ASSERT_EQ(trl_eloop_add_fd(never.r, on_never, nullptr), 0);
    ASSERT_EQ(trl_eloop_enable_fd(never.r, TRL_FD_READ), 0);
    // The same loop is reused, so a run must also start properly after the stop that ended the one
    // before.
    for (int i = 0; i < 50; ++i) {
        std::atomic<bool> returned{false};
        std::thread loop_thread([&] {
            trl_eloop_run();
            returned = true;
        });
        // Stop until the run has ended: a stop before the run starts is
        // overridden by the run, so keep asking within a bound.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!returned.load() && std::chrono::steady_clock::now() < end) {
            trl_eloop_stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loop_thread.join();
        ASSERT_TRUE(returned.load()) << i;
    }
    trl_eloop_destroy();
}

}  // namespace
