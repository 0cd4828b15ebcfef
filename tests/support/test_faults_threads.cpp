// Signals (a handler without SA_RESTART) delivered to the support library's
// waits: the event loop's select goes on with its next pass, its timers
// keep their times and its watchers their data; a read of a named pipe
// reports the interruption to its caller, who decides (the notification
// thread, which runs with every signal blocked, never sees one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "eloop_test_util.h"
#include "signal_storm.h"
#include "test_util.h"
#include "trzep/trl_fifo.h"
#include "trzep/trl_thread.h"

namespace {

using namespace std::chrono_literals;
using eloop_test::Loop;
using eloop_test::Pipe;
using eloop_test::seen;
using clock_type = std::chrono::steady_clock;



struct Timed {
    clock_type::time_point start;
    std::vector<std::pair<std::string, double>> fired;  // loop thread only
};
Timed timed;

void note(const char *what)
{
    timed.fired.emplace_back(what, std::chrono::duration<double>(clock_type::now() - timed.start).count());
}
void on_first(void *) { note("first"); }
void on_second(void *) { note("second"); }
void on_last(void *)
{
    note("last");
    trl_eloop_stop();
}

int on_readable(uint32_t ready, int32_t fd, void *)
{
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0)
        seen.push_back("read " + std::to_string(ready));
    return 0;
}

// A storm at the loop's thread while it waits: every timer fires once, in
// order and not early, the watcher gets its data, and the loop ends only when
// it is told to.
TEST_F(Loop, InterruptedWaitsGoOnWithTheNextPass)
{
    Pipe data;
    ASSERT_EQ(trl_eloop_add_fd(data.r, on_readable, nullptr), 0);
    ASSERT_EQ(trl_eloop_enable_fd(data.r, TRL_FD_READ), 0);
    timed = Timed{clock_type::now(), {}};
    ASSERT_EQ(trl_eloop_add_timer(0, 200000, on_first, nullptr), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 400000, on_second, nullptr), 0);
    ASSERT_EQ(trl_eloop_add_timer(0, 600000, on_last, nullptr), 0);
    testutil::SignalStorm storm(300us);
    bool finished = false;
    std::thread loop([&] { finished = eloop_test::run_bounded(10s); });
    storm.storm(loop.native_handle());
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(data.put('a'));
    loop.join();
    storm.stop();
    EXPECT_TRUE(finished);
    EXPECT_GT(storm.sent(), 100);
    ASSERT_EQ(timed.fired.size(), 3u);
    EXPECT_EQ(timed.fired[0].first, "first");
    EXPECT_EQ(timed.fired[1].first, "second");
    EXPECT_EQ(timed.fired[2].first, "last");
    EXPECT_GE(timed.fired[0].second, 0.19);
    EXPECT_GE(timed.fired[1].second, 0.39);
    EXPECT_GE(timed.fired[2].second, 0.59);
    EXPECT_EQ(seen, std::vector<std::string>{"read 1"});
}

// One read of a named pipe, interrupted: -1 with EINTR, nothing taken as
// data; the bytes are read by the next call.
TEST(FifoFaults, AnInterruptedReadReportsItself)
{
    testutil::FifoDir dir;
    trl_fifo *writer = trl_fifo_create("faults");  // read and write: the reader's open does not wait
    ASSERT_NE(writer, nullptr);
    trl_fifo *reader = trl_fifo_open_read("faults");
    ASSERT_NE(reader, nullptr);
    testutil::SignalStorm storm(300us);
    std::atomic<bool> in_read{false};
    ssize_t first = 0;
    int first_errno = 0;
    char byte = 0;
    std::thread waiter([&] {
        in_read = true;
        first = trl_fifo_read(reader, &byte, 1);
        first_errno = errno;
    });
    while (!in_read)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    storm.storm(waiter.native_handle());
    waiter.join();
    storm.stop();
    EXPECT_EQ(first, -1);
    EXPECT_EQ(first_errno, EINTR);
    ASSERT_EQ(trl_fifo_write(writer, "z", 1), 1);
    EXPECT_EQ(trl_fifo_read(reader, &byte, 1), 1);
    EXPECT_EQ(byte, 'z');
    trl_fifo_close(reader);
    trl_fifo_close(writer);
}

// A thread of the library has every signal blocked: signals aimed at it
// stay pending and never interrupt its reads.
void *read_one(void *argument, uint32_t *)
{
    char byte = 0;
    const ssize_t got = trl_fifo_read(static_cast<trl_fifo *>(argument), &byte, 1);
    return reinterpret_cast<void *>(got == 1 && byte == 'q' ? 1 : 0);
}

TEST(FifoFaults, ALibraryThreadIsNotInterrupted)
{
    testutil::FifoDir dir;
    trl_fifo *writer = trl_fifo_create("blocked");
    ASSERT_NE(writer, nullptr);
    trl_fifo *reader = trl_fifo_open_read("blocked");
    ASSERT_NE(reader, nullptr);
    trl_thread *thread = trl_thread_new(read_one, reader);
    ASSERT_EQ(trl_thread_start(thread), 1);
    trl_thread_wait_started(thread);
    {
        testutil::SignalStorm storm(300us);
        storm.storm(thread->thread);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(trl_fifo_write(writer, "q", 1), 1);
    void *result = nullptr;
    ASSERT_EQ(pthread_join(thread->thread, &result), 0);
    thread->thread = 0;
    EXPECT_EQ(result, reinterpret_cast<void *>(1));
    trl_thread_free(thread);
    trl_fifo_close(reader);
    trl_fifo_close(writer);
}

}  // namespace
