// External notification mode with operations from another thread: one
// thread runs a poll() loop and processes notifications, another makes
// requests on the same handle meanwhile. Every notification reaches its
// callback on the loop's thread, in order, and every request gets its own
// answer. Run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "ops_peer.h"

using clienttest::PipeWriter;
using clienttest::u32;
using testutil::frame;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The peer's script holds one statistics answer for each of these requests, so the count of
// scripted steps and the count of calls must change together.
constexpr int kRequests = 200;
constexpr int kPushes = 200;

// What the callback leaves for the test. It has no lock: the callback and the loop that reads
// values run on one thread, and foreign records any call that broke this.
struct Seen {
    std::vector<int32_t> values;
    std::thread::id thread;
    bool foreign = false;
};

void on_variable(int32_t value, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    // The or-assignment keeps the mark once it is set, so a single call from another thread among
    // many good ones still fails the test.
    seen->foreign |= std::this_thread::get_id() != seen->thread;
    seen->values.push_back(value);
}

TEST(ExternalThreads, OperationsFromAnotherThreadWhileTheLoopProcesses)
{
    testutil::FifoDir fifo;
    testutil::TempDir dir;
    const std::string path = dir.file("api.sock");
    opstest::OpsPeer peer(path);
    // The registration takes the status answer, and request i then takes the answer carrying i.
    // Since the values differ, an answer that reached the wrong request shows as a mismatch in the
    // requests thread.
    std::vector<opstest::Step> steps{opstest::answer(clienttest::status_frame(0))};
    for (int i = 0; i < kRequests; ++i)
        steps.push_back(opstest::answer(clienttest::statistics_reply(static_cast<uint32_t>(i))));
    peer.script(steps);
    const int32_t socket_only = 0;
    TRZEP_SetConfigOption("use_transport_trhub", &socket_only, sizeof socket_only);
    TRZEP_SetConfigOption("api_socket", path.c_str(), path.size());
    const char name[] = "extthreads";
    TRZEP_HANDLE handle = nullptr;
    ASSERT_EQ(TRZEP_Initialize(name, "1", "d", "1", &handle), TRZEP_OK);
    ASSERT_EQ(TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_EXTERNAL), TRZEP_OK);
    const int fd = TRZEP_GetNotificationFd(handle);
    PipeWriter agent(fifo.pipe_path(name));
    Seen seen;
    // Set before the registration, because on_variable compares every call with it.
    seen.thread = std::this_thread::get_id();
    ASSERT_EQ(TRZEP_RegisterForChannelVariableChange(handle, 1, &seen, on_variable), TRZEP_OK);
    ASSERT_TRUE(agent.connect());

    std::atomic<int> wrong{0};
    std::atomic<int> fd_changes{0};
    std::thread requests([&] {
        for (int i = 0; i < kRequests; ++i) {
            if (TRZEP_GetStatisticsInt(handle, "zepcommstate") != i)
                ++wrong;
            if (TRZEP_GetNotificationFd(handle) != fd)
                ++fd_changes;
        }
    });
    std::thread pushes([&] {
        for (int i = 0; i < kPushes; ++i)
            while (!agent.write(frame(2060, u32(static_cast<uint32_t>(i)))))
                std::this_thread::sleep_for(1ms);  // the pipe is full: the loop is behind
    });
    int processed = 0;
    const auto deadline = Clock::now() + 20s;
    // The size is read without a lock because on_variable runs inside TRZEP_ProcessNotifications,
    // on this thread. The poll timeout of 100 ms lets the deadline be looked at even when nothing
    // arrives.
    while (seen.values.size() < static_cast<size_t>(kPushes) && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            // One call may handle several frames, so the results are summed; the sum must equal
            // the pushes, whatever way they were grouped.
            const int handled = TRZEP_ProcessNotifications(handle);
            ASSERT_GE(handled, 0);
            processed += handled;
        }
    }
    requests.join();
    pushes.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(fd_changes.load(), 0);
    EXPECT_FALSE(seen.foreign);
    EXPECT_EQ(processed, kPushes);
    std::vector<int32_t> expected;
    for (int i = 0; i < kPushes; ++i)
        expected.push_back(i);
    EXPECT_EQ(seen.values, expected);
    TRZEP_Logoff(handle);
    hlog = nullptr;
    clienttest::reset_settings();
}

}  // namespace
