// The monitor loop in process, with its timeout callback: the loop runs on
// the test's thread while a second thread plays the update agent.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "tool/zp_monitor.h"
#include "zp_records.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// A record of a kind the monitor does not print.
const std::string kSilent = zprec::state_with({}, "x", 99);

bool push_and_wait(const std::string &path, const std::string &record)
{
    const int fd = testutil::unix_connect_retry(path);
    if (fd < 0)
        return false;
    bool ok = testutil::write_all(fd, record.data(), record.size());
    shutdown(fd, SHUT_WR);
    pollfd entry{fd, POLLIN, 0};
    char byte;
    ok = ok && poll(&entry, 1, 10000) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    close(fd);
    return ok;
}

// What the callback saw on each call.
struct Calls {
    std::vector<clock_type::time_point> at;
    std::vector<bool> agent_done;
    std::atomic<bool> done{false};
    size_t stop_after = 1;
    bool stop_when_done = false;  // instead: stop at the first call that finds `done`
    std::function<void()> on_last;
};

int record_call(void *user_data)
{
    auto &calls = *static_cast<Calls *>(user_data);
    calls.at.push_back(clock_type::now());
    calls.agent_done.push_back(calls.done.load());
    const bool last = calls.stop_when_done ? calls.agent_done.back()
                                           : calls.at.size() >= calls.stop_after;
    if (!last)
        return 0;
    if (calls.on_last)
        calls.on_last();
    return 1;
}

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// Connections arriving more often than once a second hold the callback off;
// once they stop it runs on every quiet second, each a full second apart. The
// loop then closes and removes its socket.
TEST(MonitorLoop, CallbackRunsOnlyOnQuietSeconds)
{
    testutil::TempDir dir;
    const std::string path = dir.file("mon");
    Calls calls;
    calls.stop_after = 3;
    std::atomic<int> served{0};
    std::atomic<unsigned> mode{0};
    clock_type::time_point last_push;

    std::thread agent([&] {
        for (int i = 0; i < 8; ++i) {
            if (push_and_wait(path, kSilent))
                ++served;
            struct stat st;
            if (i == 0 && stat(path.c_str(), &st) == 0)
                mode = st.st_mode & 07777;
            last_push = clock_type::now();
            if (i < 7)
                std::this_thread::sleep_for(200ms);
        }
        calls.done = true;
    });
    const auto start = clock_type::now();
    const int result = monitor_loop(path.c_str(), record_call, &calls);
    agent.join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(served.load(), 8);
    EXPECT_EQ(mode.load(), 0666u);
    ASSERT_EQ(calls.at.size(), 3u);
    EXPECT_TRUE(calls.agent_done[0]) << "callback ran while connections kept arriving";
    EXPECT_GE(seconds(calls.at[0] - last_push), 0.95);
    EXPECT_GE(seconds(calls.at[1] - calls.at[0]), 0.95);
    EXPECT_GE(seconds(calls.at[2] - calls.at[1]), 0.95);
    EXPECT_LT(seconds(calls.at[2] - start), 30.0);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "socket file left behind";
}

void on_signal(int) {}

// An interrupted select is reported and the loop goes on with a fresh second.
TEST(MonitorLoop, InterruptedSelectIsReportedAndTheLoopGoesOn)
{
    struct sigaction action {};
    action.sa_handler = on_signal;
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

    testutil::TempDir dir;
    const std::string path = dir.file("mon");
    // The loop ends at the first quiet second after the signal; one that
    // passes before it (a slow agent thread) keeps the loop going.
    Calls calls;
    calls.stop_when_done = true;
    clock_type::time_point interrupted;
    const pthread_t loop_thread = pthread_self();
    std::thread agent([&] {
        testutil::wait_for_path(path);
        std::this_thread::sleep_for(500ms);
        interrupted = clock_type::now();
        pthread_kill(loop_thread, SIGUSR1);
        calls.done = true;
    });
    testing::internal::CaptureStderr();
    const int result = monitor_loop(path.c_str(), record_call, &calls);
    const std::string err = testing::internal::GetCapturedStderr();
    agent.join();
    sigaction(SIGUSR1, &saved, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "select(): Interrupted system call\n");
    ASSERT_FALSE(calls.at.empty());
    EXPECT_GE(seconds(calls.at.back() - interrupted), 0.95);
}

// Removing the socket at the end: a file already gone is no error; one that
// cannot be removed is reported, and the loop still ends with 0.
TEST(MonitorLoop, SocketRemovalAtTheEnd)
{
    testutil::TempDir dir;
    const std::string path = dir.file("mon");
    Calls gone;
    gone.on_last = [&] { unlink(path.c_str()); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(monitor_loop(path.c_str(), record_call, &gone), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    Calls replaced;
    replaced.on_last = [&] {
        unlink(path.c_str());
        mkdir(path.c_str(), 0755);
        std::ofstream(path + "/inside") << "x";
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(monitor_loop(path.c_str(), record_call, &replaced), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to unlink socket\n: Is a directory\n");
    std::filesystem::remove_all(path);

    // Whatever took the socket's place is not the loop's to remove.
    Calls file;
    file.on_last = [&] {
        unlink(path.c_str());
        std::ofstream(path) << "someone else's";
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(monitor_loop(path.c_str(), record_call, &file), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to unlink socket\n: Socket operation on non-socket\n");
    EXPECT_EQ(testutil::read_file(path), "someone else's");
}

// A socket that cannot be set up ends the loop before it starts, with the
// negative error number; the callback never runs.
TEST(MonitorLoop, SetupFailureIsReturnedWithoutLooping)
{
    testutil::TempDir dir;
    Calls calls;
    const std::string long_path = dir.file(std::string(120, 'x'));
    EXPECT_EQ(monitor_loop(long_path.c_str(), record_call, &calls), -36);
    testing::internal::CaptureStdout();
    EXPECT_EQ(monitor_loop(dir.file("none/mon").c_str(), record_call, &calls), -ENOENT);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bind failed\n");
    EXPECT_TRUE(calls.at.empty());
}

}  // namespace
