// Races through the stand-in management agent, with the event loop running
// on its own thread: real operations while pushed frames (notifications,
// and replies nobody asked for) are dispatched into the same handle, and a
// logoff while a notification's callback is running. Each scenario runs in
// a child with the stand-in on the loader path; ThreadSanitizer checks them
// in the "threads" run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/zep_context.h"
#include "trhub/zep_trhub_api.h"
#include "trhub_test_util.h"
#include "trzep/trl_eloop.h"
#include "trzep/trzep.h"

namespace {

using namespace std::chrono_literals;
using testutil::frame;
using trhub_test::hello_reply;
using trhub_test::u32;

struct counter {
    std::atomic<int> calls{0};
    std::atomic<bool> slow{false};
};

void on_variable(int32_t, void *user_data)
{
    auto *c = static_cast<counter *>(user_data);
    if (c->slow)
        std::this_thread::sleep_for(2ms);
    ++c->calls;
}

bool post_control(const std::string &records)
{
    const int fd = testutil::unix_connect(std::getenv("TRHUB_STANDIN_CONTROL_SOCKET"));
    if (fd < 0)
        return false;
    const bool written = testutil::write_all(fd, records.data(), records.size());
    close(fd);
    return written;
}

std::string pushed(const std::string &frames)
{
    return frame(TRZEPM_EXTAPI3_NOTIFICATION, frames);
}

TRZEP_HANDLE open_handle(counter &c)
{
    const int32_t trhub = 1;
    TRZEP_SetConfigOption("use_transport_trhub", &trhub, sizeof trhub);
    TRZEP_HANDLE handle = nullptr;
    if (TRZEP_Initialize("races", "1.00", "test", "1.01", &handle) != TRZEP_OK)
        return nullptr;
    if (TRZEP_RegisterForChannelVariableChange(handle, 1, &c, on_variable) != TRZEP_OK) {
        TRZEP_Logoff(handle);
        return nullptr;
    }
    return handle;
}

// Operations on this thread while the loop thread dispatches pushed
// notifications and stray replies (a statistic of 777, a refusing status)
// into the same handle: every operation gets the agent's own answer.
int scenario_operations()
{
    const std::string stats = frame(1103, u32(9)) + frame(1000, u32(0));
    trhub_test::scripted_agent agent(std::getenv("TRHUB_STANDIN_AGENT_SOCKET"),
                                     {hello_reply(), frame(1000, u32(0)), stats});
    trl_eloop_create();
    counter c;
    TRZEP_HANDLE handle = open_handle(c);
    if (handle == nullptr)
        return 1;
    std::thread loop([] { trl_eloop_run(); });
    constexpr int kPushed = 200, kOperations = 200;
    std::string records;
    for (int i = 0; i < kPushed; ++i)
        records += pushed(frame(2060, u32(uint32_t(i))) + frame(1103, u32(777)) + frame(1000, u32(5)));
    if (!post_control(records))
        return 2;
    int right = 0;
    for (int i = 0; i < kOperations; ++i)
        right += TRZEP_GetStatisticsInt(handle, "zepcommstate") == 9;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (c.calls < kPushed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::printf("right %d of %d, notified %d of %d\n", right, kOperations, c.calls.load(), kPushed);
    TRZEP_Logoff(handle);
    loop.join();  // the pump was the loop's last watcher
    trl_eloop_destroy();
    return 0;
}

// A logoff while the loop thread is inside a notification's callback: it
// waits for that dispatch, no callback runs after it has returned, and the
// loop ends with nothing left to watch.
int scenario_logoff()
{
    trhub_test::scripted_agent agent(std::getenv("TRHUB_STANDIN_AGENT_SOCKET"),
                                     {hello_reply(), frame(1000, u32(0))});
    trl_eloop_create();
    counter c;
    c.slow = true;
    TRZEP_HANDLE handle = open_handle(c);
    if (handle == nullptr)
        return 1;
    std::thread loop([] { trl_eloop_run(); });
    std::string records;
    for (int i = 0; i < 500; ++i)
        records += pushed(frame(2060, u32(uint32_t(i))));
    if (!post_control(records))
        return 2;
    while (c.calls < 5)
        std::this_thread::sleep_for(100us);
    TRZEP_Logoff(handle);
    const int at_logoff = c.calls;
    std::this_thread::sleep_for(100ms);
    loop.join();
    trl_eloop_destroy();
    std::printf("after logoff %d, all %s\n", c.calls.load() - at_logoff,
                at_logoff < 500 ? "not delivered" : "delivered");
    return 0;
}

const int scenario_dispatch = trhub_test::run_scenario_if_asked({
    {"operations", scenario_operations},
    {"logoff", scenario_logoff},
});

std::vector<std::string> standin_env(const testutil::TempDir &dir)
{
    return {"TRHUB_STANDIN_AGENT_SOCKET=" + dir.file("api"),
            "TRHUB_STANDIN_CONTROL_SOCKET=" + dir.file("control"), "TRZEP_TRHUB_LOG_LEVEL=4"};
}

TEST(TrhubRaces, OperationsWhilePushedFramesAreDispatched)
{
    testutil::TempDir dir;
    auto r = trhub_test::run_scenario("operations", trhub_test::standin_dir(), standin_env(dir));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "right 200 of 200, notified 200 of 200\n") << r.err;
}

TEST(TrhubRaces, LogoffWhileANotificationIsBeingDispatched)
{
    testutil::TempDir dir;
    auto r = trhub_test::run_scenario("logoff", trhub_test::standin_dir(), standin_env(dir));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "after logoff 0, all not delivered\n") << r.err;
}

}  // namespace
