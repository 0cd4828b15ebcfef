// Registrations against a real notification pipe: the callbacks they store
// run on the notification thread, keep running after an unregistration, and
// share the handle with operations on the caller's thread. Run under
// ThreadSanitizer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ops_table.h"

using namespace opstest;
using testutil::frame;

namespace {

// The script holds this many numbered answers and the test makes this many calls, so one constant
// must drive both loops.
constexpr int kStatistics = 300;
constexpr int kPushes = 300;

// Shared by the notification thread and the test threads, so fields are touched only with the
// mutex held. The fixture owns it and registers its address as callback data.
struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<int32_t>> progress;
    int variables = 0;
    std::thread::id thread;

    // The predicate runs with the mutex held, so it may read the fields directly but must not lock
    // again, and the caller must not hold the mutex either. Returns false if the condition still
    // fails after ten seconds.
    bool wait(std::function<bool()> done)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return cv.wait_for(guard, std::chrono::seconds(10), done);
    }
};

void on_progress(int32_t a, int32_t b, int32_t c, const char *, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    std::lock_guard<std::mutex> guard(seen->mutex);
    seen->progress.push_back({a, b, c});
    seen->thread = std::this_thread::get_id();
    seen->cv.notify_all();
}

void on_variable(int32_t, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    std::lock_guard<std::mutex> guard(seen->mutex);
    ++seen->variables;
    seen->cv.notify_all();
}

class OpsNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.listening());
        ASSERT_EQ(mkfifo(fifo.pipe_path(kApp).c_str(), 0600), 0);
    }
    // Runs even when SetUp or the test fails early, hence the checks on handle and writer. Logoff
    // happens while the peer and the Seen record still exist, because members are destroyed only
    // after this returns.
    void TearDown() override
    {
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        hlog = nullptr;
        if (writer >= 0)
            close(writer);
        // These settings are process-wide, so they are released and reset to keep one test's
        // socket path from reaching the next.
        std::free(config_api_socket);
        std::free(config_zep_socket);
        config_api_socket = nullptr;
        config_zep_socket = nullptr;
        use_trhub_transport = -1;
    }

    // The steps hold one answer for each operation the test makes afterwards; Initialize has no
    // entry among them. The options are set first because Initialize takes no socket argument.
    void connect(std::vector<Step> steps)
    {
        peer.script(std::move(steps));
        TRZEP_SetConfigOption("api_socket", socket.c_str(), socket.size());
        const int32_t socket_transport = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_transport, 4);
        ASSERT_EQ(TRZEP_Initialize(kApp, "1.0", "ops test", "1.01", &handle), TRZEP_OK);
    }

    // The agent's end of the pipe; the open waits for the notification thread.
    void open_writer()
    {
        // Opening a FIFO for writing blocks until a reader has it open, so call this only after a
        // registration has succeeded.
        writer = open(fifo.pipe_path(kApp).c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
    }

    void push(const std::string &bytes)
    {
        ASSERT_TRUE(testutil::write_all(writer, bytes.data(), bytes.size()));
    }

    testutil::TempDir dir;
    testutil::FifoDir fifo;
    // Declaration order matters: the path needs dir, and the peer below needs the path.
    std::string socket = dir.file("api.sock");
    OpsPeer peer{socket};
    TRZEP_HANDLE handle = nullptr;
    int writer = -1;
    Seen seen;
};

TEST_F(OpsNotify, ProgressCallbackRunsOnTheNotificationThreadAndOutlivesUnregistering)
{
    connect({answer(frame(1000, U(0))), answer(frame(1000, U(0)))});
    ASSERT_EQ(TRZEP_RegisterForProgressNotification(handle, on_progress, &seen), TRZEP_OK);
    open_writer();
    push(frame(2020, U(7) + U(8) + U(9)));
    // Waiting here ensures the first callback ran before the unregistration, so the second one can
    // only come from the push after it.
    ASSERT_TRUE(seen.wait([&] { return seen.progress.size() == 1; }));

    ASSERT_EQ(TRZEP_UnRegisterProgressNotification(handle), TRZEP_OK);
    push(frame(2020, U(1) + U(2) + U(3)));
    ASSERT_TRUE(seen.wait([&] { return seen.progress.size() == 2; }));

    std::lock_guard<std::mutex> guard(seen.mutex);
    // The callback receives the first two payload values swapped: 7, 8, 9 arrives as 8, 7, 9.
    EXPECT_EQ(seen.progress, (std::vector<std::vector<int32_t>>{{8, 7, 9}, {2, 1, 3}}));
    EXPECT_NE(seen.thread, std::this_thread::get_id());
}

TEST_F(OpsNotify, RegistrationsOfTwoKindsShareOneThread)
{
    connect({answer(frame(1000, U(0))), answer(frame(1000, U(0)))});
    ASSERT_EQ(TRZEP_RegisterForProgressNotification(handle, on_progress, &seen), TRZEP_OK);
    trl_thread *first = handle->notify_thread;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(TRZEP_RegisterForChannelVariableChange(handle, 3, &seen, on_variable), TRZEP_OK);
    EXPECT_EQ(handle->notify_thread, first);
    open_writer();
    // Both frames go out in one write, so the reader has to separate them. The 2021 frame yields
    // 50, then 4, which equals the length of "half", then 0.
    push(frame(2060, U(1)) + frame(2021, U(50) + B("half")));
    ASSERT_TRUE(seen.wait([&] { return seen.variables == 1 && seen.progress.size() == 1; }));
    std::lock_guard<std::mutex> guard(seen.mutex);
    EXPECT_EQ(seen.progress[0], (std::vector<int32_t>{50, 4, 0}));
}

// The handle's lock keeps the two threads apart: every operation sees its
// own answer while notifications (and a stray status frame) are dispatched.
TEST_F(OpsNotify, OperationsRunWhileNotificationsArrive)
{
    std::vector<Step> steps{answer(frame(1000, U(0)))};
    // Answer i carries the value i, so a lost, repeated or misrouted answer shows up as a mismatch
    // in the loop below.
    for (int i = 0; i < kStatistics; ++i)
        steps.push_back(answer(frame(1103, U(static_cast<uint32_t>(i)))));
    connect(steps);
    ASSERT_EQ(TRZEP_RegisterForChannelVariableChange(handle, 3, &seen, on_variable), TRZEP_OK);
    open_writer();

    // One chunk at a time, so no chunk ever splits a frame; every tenth
    // chunk carries a status frame ahead of its notification.
    int pushed = 0;
    // The agent thread alone touches the counter until the join, so it needs no lock. Chunks 9, 19
    // and so on up to 299 carry the extra status frame, 30 in all.
    std::thread agent([&] {
        while (pushed < kPushes) {
            const std::string bytes = (pushed % 10 == 9 ? frame(1000, U(5)) : std::string()) +
                                      frame(2060, U(static_cast<uint32_t>(pushed)));
            if (!testutil::write_all(writer, bytes.data(), bytes.size()))
                break;
            ++pushed;
            // Status frames must not raise the count: after the tenth chunk both numbers are 10,
            // although eleven frames were sent.
            if (!seen.wait([&] { return seen.variables == pushed; }))
                break;
        }
    });
    int wrong = 0;
    // Mismatches are counted instead of asserted, so control always reaches the join; destroying a
    // thread that is still joinable would terminate the process.
    for (int i = 0; i < kStatistics; ++i)
        if (TRZEP_GetStatisticsInt(handle, "zepcommstate") != i)
            ++wrong;
    agent.join();
    EXPECT_EQ(wrong, 0);
    std::lock_guard<std::mutex> guard(seen.mutex);
    EXPECT_EQ(pushed, kPushes);
    EXPECT_EQ(seen.variables, kPushes);
}

}  // namespace
