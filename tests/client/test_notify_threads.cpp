// The handle's lock between the caller's operations and the notification
// thread: operations run while pushed frames (reply types among them) arrive
// on the pipe, a callback runs an operation on its own handle, and a logoff
// comes while a notification is being dispatched. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"

using clienttest::blob;
using clienttest::PipeWriter;
using clienttest::u32;
using testutil::frame;
using testutil::PeerStep;
using testutil::ScriptedPeer;

namespace {

using Clock = std::chrono::steady_clock;

// Gives each test a scripted peer, a handle connected to it and a writer for the handle's pipe. A
// test calls start() first, then register_variable(), and only then connects the writer.
class NotifyThreads : public ::testing::Test {
protected:
    void start(std::vector<PeerStep> after_hello)
    {
        // The test's own name goes into the application name, and with it into the hello request
        // and the pipe's path, as in threads-ManyHandlesComeAndGo.
        name = std::string("threads-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        socket_path = dir.file("api.sock");
        std::vector<PeerStep> script{
            {clienttest::hello_request(name, "1", "d", "1"), {clienttest::hello_reply()}}};
        script.insert(script.end(), after_hello.begin(), after_hello.end());
        // The peer is created before TRZEP_Initialize, which needs someone to answer its hello.
        peer = std::make_unique<ScriptedPeer>(socket_path,
                                              std::vector<std::vector<PeerStep>>{script});
        TRZEP_SetConfigOption("api_socket", socket_path.c_str(), socket_path.size());
        ASSERT_EQ(TRZEP_Initialize(name.c_str(), "1", "d", "1", &handle), TRZEP_OK);
        agent = std::make_unique<PipeWriter>(fifo.pipe_path(name));
    }
    void TearDown() override
    {
        // A test that has logged off sets handle to null, which keeps this from logging off the
        // same handle twice.
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        hlog = nullptr;
        clienttest::reset_settings();
    }
    // Stores the callback in the handle directly instead of sending a registration, so the peer's
    // script needs no step for it. Callback and user data change together under the lock, and the
    // notification thread starts only after the lock is released.
    void register_variable(TRZEP_VARIABLE_CALLBACK callback, void *user_data)
    {
        {
            zep_context_lock guard(handle);
            handle->variable_callback = callback;
            handle->variable_user_data = user_data;
        }
        zep_notify_start(handle);
    }

    testutil::FifoDir fifo;
    testutil::TempDir dir;
    std::string name, socket_path;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<PipeWriter> agent;
    TRZEP_HANDLE handle = nullptr;
};

// The same value in every step: whatever order the threads run in, an operation that returns
// anything else has read a slot written by a pushed frame.
std::vector<PeerStep> statistics_steps(int count, uint32_t value)
{
    return std::vector<PeerStep>(static_cast<size_t>(count),
                                 {clienttest::statistics_request(), {clienttest::statistics_reply(value)}});
}

// Atomic because the notification thread counts while the test's thread polls. It outlives a
// single test, so a test that checks it must set it to zero first.
std::atomic<int> variable_calls{0};
void count_variable(int32_t, void *) { ++variable_calls; }

TEST_F(NotifyThreads, OperationsSeeOnlyTheirOwnRepliesWhilePushedFramesArrive)
{
    constexpr int kOperations = 200, kPushes = 300;
    start(statistics_steps(kOperations, 42));
    variable_calls = 0;
    register_variable(count_variable, nullptr);
    ASSERT_TRUE(agent->connect());

    // 64 bytes a push, so any read of the pipe holds whole frames only. The
    // pushed status, statistics and data frames write the very slots the
    // operations read.
    const std::string push = frame(1103, u32(7)) + frame(1000, u32(5)) +
                             frame(1102, blob(std::string(16, 'p'))) + frame(2060, u32(1));
    // Each frame has an 8-byte head: 12 + 12 + 28 + 12 bytes, the 28 being head, blob length and
    // 16 bytes of data.
    ASSERT_EQ(push.size(), 64u);
    std::thread pusher([&] {
        for (int i = 0; i < kPushes; ++i) {
            // A failed write is tried again, so that exactly kPushes variable frames are sent and
            // the count below can be exact.
            while (!agent->write(push))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (i % 16 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int wrong = 0;
    // The pushed statistics frame carries 7 and the scripted answers carry 42, so a mixed-up slot
    // is seen here. The number of operations equals the number of scripted steps.
    for (int i = 0; i < kOperations; ++i)
        if (clienttest::statistics_operation(handle) != 42)
            ++wrong;
    pusher.join();
    EXPECT_EQ(wrong, 0);

    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (variable_calls < kPushes && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(variable_calls.load(), kPushes);
}

// A value of 0 means that the callback has not finished. A failed operation stores -1, which ends
// the wait as well and then fails the comparison with 17.
struct Reentry {
    TRZEP_HANDLE handle;
    std::atomic<int32_t> value{0};
};

void operation_from_callback(int32_t, void *user_data)
{
    auto *r = static_cast<Reentry *>(user_data);
    r->value = clienttest::statistics_operation(r->handle);
}

TEST_F(NotifyThreads, ACallbackMayRunAnOperationOnItsOwnHandle)
{
    start(statistics_steps(1, 17));
    Reentry reentry{handle};
    register_variable(operation_from_callback, &reentry);
    ASSERT_TRUE(agent->connect());
    ASSERT_TRUE(agent->write(frame(2060, u32(1))));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (reentry.value == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(reentry.value.load(), 17);
}

// entered tells the test when to log off, and left shows whether the callback had finished by the
// time the logoff returned.
struct SlowCallback {
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
};

void slow_variable(int32_t, void *user_data)
{
    auto *s = static_cast<SlowCallback *>(user_data);
    s->entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s->left = true;
}

TEST_F(NotifyThreads, LogoffWhileANotificationIsBeingDispatched)
{
    start({});
    SlowCallback slow;
    register_variable(slow_variable, &slow);
    ASSERT_TRUE(agent->connect());
    // The second frame is there so that more work may be waiting while the first callback sleeps.
    ASSERT_TRUE(agent->write(frame(2060, u32(1)) + frame(2060, u32(2))));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!slow.entered && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(slow.entered);
    // slow lives on this stack and the callback writes to it, so the logoff must not return while
    // a callback is still running.
    TRZEP_Logoff(handle);
    handle = nullptr;
    // The logoff waited for the dispatch under way to finish.
    EXPECT_TRUE(slow.left);
}

// Each round has its own name, socket, peer and pipe. The fixture's handle is logged off first, as
// it is not used here.
TEST_F(NotifyThreads, ManyHandlesComeAndGo)
{
    start({});
    TRZEP_Logoff(handle);
    handle = nullptr;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const std::string who = name + "-" + std::to_string(i);
        const std::string path = dir.file("api" + std::to_string(i) + ".sock");
        ScriptedPeer one(path, {{{clienttest::hello_request(who, "1", "d", "1"),
                                  {clienttest::hello_reply()}}}});
        TRZEP_SetConfigOption("api_socket", path.c_str(), path.size());
        TRZEP_HANDLE h = nullptr;
        ASSERT_EQ(TRZEP_Initialize(who.c_str(), "1", "d", "1", &h), TRZEP_OK);
        PipeWriter writer(fifo.pipe_path(who));
        {
            zep_context_lock guard(h);
            h->variable_callback = count_variable;
        }
        zep_notify_start(h);
        // Even rounds log off with a notification just written, odd rounds with no writer
        // connected, so both states of the thread are met. Whether the callback ran is not
        // checked, since the logoff may come first.
        if (i % 2 == 0 && writer.connect())
            writer.write(frame(2060, u32(1)));
        TRZEP_Logoff(h);
        hlog = nullptr;
    }
}

}  // namespace
