// The management-agent transport with other threads: pushed notifications
// through a running event loop while requests go on, and the keep-alive body.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/zep_context.h"
#include "client/zep_dispatch.h"
#include "client/zep_request.h"
#include "trhub/zep_trhub_keepalive.h"
#include "trhub/zep_trhub_msg.h"
#include "trhub/zep_trhub_pump.h"
#include "trhub_test_util.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_eloop.h"
#include "trzep/trl_pack.h"
#include "trzep/trl_thread.h"
#include "trzep/trzep.h"

namespace {

using testutil::frame;
using trhub_test::hello_reply;
using trhub_test::log_text;
using trhub_test::run_scenario;
using trhub_test::u32;

// The expected output of the loop test spells out both counts, so it has to change with them.
constexpr int NOTIFICATIONS = 40;
constexpr int REQUESTS = 40;

// The result of TRZEP_Initialize is not looked at: on failure the handle stays null, and each
// caller checks for that.
TRZEP_HANDLE open_handle()
{
    int32_t choice = 1;
    TRZEP_SetConfigOption("use_transport_trhub", &choice, sizeof choice);
    TRZEP_HANDLE handle = nullptr;
    TRZEP_Initialize("pumptest", "1.00", "test", "1.01", &handle);
    return handle;
}

// What the callbacks saw, written on the thread they run on.
struct seen {
    // Guards all the fields below, which the callbacks write on the loop or keep-alive thread
    // while the scenario waits on its own.
    std::mutex lock;
    std::condition_variable changed;
    int variables = 0;
    int last_variable = 0;
    int updates = 0;
    bool update_text = false;
    int last_update = 0;
};

void on_variable(int32_t value, void *user_data)
{
    auto *s = static_cast<seen *>(user_data);
    // Counter and value change under one lock, so a waiting scenario sees them together and cannot
    // miss the notification between its check and its sleep.
    std::lock_guard lock(s->lock);
    ++s->variables;
    s->last_variable = value;
    s->changed.notify_all();
}

void on_update(const char *text, int32_t value, void *user_data)
{
    auto *s = static_cast<seen *>(user_data);
    std::lock_guard lock(s->lock);
    ++s->updates;
    // Only whether there was a text is kept, not the pointer, so nothing depends on how long the
    // text lives after the call.
    s->update_text = text != nullptr;
    s->last_update = value;
    s->changed.notify_all();
}

void set_callbacks(TRZEP_HANDLE handle, seen &s)
{
    // The context lock keeps a dispatch on another thread from seeing a new callback with the old
    // user data. The seen object must outlive the handle's use of it.
    zep_context_lock guard(handle);
    handle->variable_callback = on_variable;
    handle->variable_user_data = &s;
    handle->update_callback = on_update;
    handle->update_user_data = &s;
}

bool post_control(const std::string &records)
{
    int fd = testutil::unix_connect(std::getenv("TRHUB_STANDIN_CONTROL_SOCKET"));
    if (fd < 0)
        return false;
    const bool written = testutil::write_all(fd, records.data(), records.size());
    close(fd);
    return written;
}

// Requests on this thread while the loop thread dispatches pushed frames
// into the same handle; then a logoff while the loop still runs.
int scenario_loop()
{
    // The first reply answers the hello; the second has to serve every one of the 40 requests that
    // follow.
    trhub_test::scripted_agent agent(std::getenv("TRHUB_STANDIN_AGENT_SOCKET"),
                                     {hello_reply(), frame(1103, u32(9)) + frame(1000, u32(0))});
    // The loop has to exist before the handle is opened, so that the pump can be added to it. It
    // is run only afterwards, because a loop with nothing to watch ends at once.
    trl_eloop_create();
    TRZEP_HANDLE handle = open_handle();
    if (handle == nullptr)
        return 1;
    seen s;
    set_callbacks(handle, s);
    std::thread loop([] { trl_eloop_run(); });

    std::string records;
    // Numbered from 1, so that the last value seen equals the count when the frames arrive
    // complete and in order: 40 calls, last value 40.
    for (int i = 1; i <= NOTIFICATIONS; ++i)
        records += frame(TRZEPM_EXTAPI3_NOTIFICATION, frame(2060, u32(uint32_t(i))));
    if (!post_control(records))
        return 2;
    int answered = 0;
    for (int i = 0; i < REQUESTS; ++i) {
        // Held from the request until its result has been read. Otherwise the loop thread could
        // dispatch a pushed frame into the same handle in between.
        zep_context_lock guard(handle);
        trl_buffer *reply = trl_buffer_new();
        // Set to something other than 0, so that a status of 0 below can only come from the reply.
        handle->status = -1;
        if (zep_request(handle, reply, 92, PACK_BLOB, "zepcommstate", uint32_t(12), PACK_END) &&
            zep_dispatch_reply(handle, reply) == 1 && handle->result_int == 9 && handle->status == 0)
            ++answered;
        trl_buffer_free(reply);
    }
    {
        std::unique_lock lock(s.lock);
        // On a timeout the scenario goes on and prints the smaller count, which the test then
        // shows as a mismatch.
        s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.variables == NOTIFICATIONS; });
        std::printf("answered %d notified %d last %d\n", answered, s.variables, s.last_variable);
    }
    // The teardown takes the pump out of the loop, which then has nothing
    // left to wait for and ends.
    TRZEP_Logoff(handle);
    // Only after the logoff, since the loop runs as long as it watches the pump; the loop is
    // destroyed once its thread has ended.
    loop.join();
    trl_eloop_destroy();
    return 0;
}

// A logoff while the loop thread is still dispatching pushed frames.
int scenario_logoff_while_pushing()
{
    trhub_test::scripted_agent agent(std::getenv("TRHUB_STANDIN_AGENT_SOCKET"), {hello_reply()});
    trl_eloop_create();
    TRZEP_HANDLE handle = open_handle();
    if (handle == nullptr)
        return 1;
    seen s;
    set_callbacks(handle, s);
    std::thread loop([] { trl_eloop_run(); });
    std::string records;
    // Far more frames than the wait below needs, so that the logoff falls while others are still
    // queued.
    for (int i = 1; i <= 2000; ++i)
        records += frame(TRZEPM_EXTAPI3_NOTIFICATION, frame(2060, u32(uint32_t(i))));
    if (!post_control(records))
        return 2;
    {
        std::unique_lock lock(s.lock);
        // One call is enough to know that the loop thread is dispatching.
        s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.variables > 0; });
    }
    TRZEP_Logoff(handle);
    loop.join();
    trl_eloop_destroy();
    std::lock_guard lock(s.lock);
    // How many frames get through before the logoff depends on timing, so only a yes or no is
    // printed.
    std::printf("some seen %d\n", s.variables > 0 ? 1 : 0);
    return 0;
}

// The keep-alive pings until the agent goes, then reports the loss.
int scenario_keepalive_lost()
{
    // Held by pointer so that the agent can be destroyed in the middle of the scenario while the
    // handle stays open.
    auto agent = std::make_unique<trhub_test::scripted_agent>(
        std::getenv("TRHUB_STANDIN_AGENT_SOCKET"), std::vector<std::string>{hello_reply()});
    TRZEP_HANDLE handle = open_handle();
    if (handle == nullptr)
        return 1;
    seen s;
    set_callbacks(handle, s);
    trl_thread *keepalive = trl_thread_new(zep_trhub_keepalive, handle);
    trl_thread_start(keepalive);
    // Gives the keep-alive time to ping a living agent; a report in this phase would raise the
    // counts above the expected 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Takes the agent's socket away, so the next ping fails.
    agent.reset();
    {
        std::unique_lock lock(s.lock);
        s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.updates > 0; });
    }
    // No stop is requested: the thread must end by itself after reporting the loss. Joining before
    // the output makes sure that both callbacks have finished.
    trl_thread_join(keepalive);
    trl_thread_free(keepalive);
    {
        std::lock_guard lock(s.lock);
        std::printf("variables %d (%d) updates %d (%s, %d)\n", s.variables, s.last_variable, s.updates,
                    s.update_text ? "text" : "no text", s.last_update);
    }
    TRZEP_Logoff(handle);
    return 0;
}

// A stop request ends the keep-alive within its pause.
int scenario_keepalive_stop()
{
    trhub_test::scripted_agent agent(std::getenv("TRHUB_STANDIN_AGENT_SOCKET"), {hello_reply()});
    TRZEP_HANDLE handle = open_handle();
    if (handle == nullptr)
        return 1;
    seen s;
    set_callbacks(handle, s);
    trl_thread *keepalive = trl_thread_new(zep_trhub_keepalive, handle);
    trl_thread_start(keepalive);
    // Lets the thread reach its pause, so the stop request has to interrupt a wait that is under
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = std::chrono::steady_clock::now();
    trl_thread_request_stop(keepalive);
    trl_thread_join(keepalive);
    const auto waited = std::chrono::steady_clock::now() - asked;
    trl_thread_free(keepalive);
    // Read without the lock, as the keep-alive thread has been joined and no event loop runs in
    // this scenario.
    std::printf("stopped within a second %d callbacks %d\n", waited < std::chrono::seconds(1) ? 1 : 0,
                s.variables + s.updates);
    TRZEP_Logoff(handle);
    return 0;
}

// The initializer runs before main; the names are those the tests below pass to run_scenario.
const int scenario_dispatch = trhub_test::run_scenario_if_asked({
    {"loop", scenario_loop},
    {"logoff_while_pushing", scenario_logoff_while_pushing},
    {"keepalive_lost", scenario_keepalive_lost},
    {"keepalive_stop", scenario_keepalive_stop},
});

// The agent's socket lies in the test's directory, but the child creates it: each scenario starts
// its own scripted agent on this path.
std::vector<std::string> standin_env(const testutil::TempDir &dir)
{
    return {"TRHUB_STANDIN_AGENT_SOCKET=" + dir.file("api"),
            "TRHUB_STANDIN_CONTROL_SOCKET=" + dir.file("control"), "TRZEP_TRHUB_LOG_LEVEL=1"};
}

TEST(TrhubPumpThreads, PushedNotificationsReachTheCallbackThroughARunningLoop)
{
    testutil::TempDir dir;
    auto r = run_scenario("loop", trhub_test::standin_dir(), standin_env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "answered 40 notified 40 last 40\n");
    // Exactly one line with result 1 for each notification; a frame that was lost, dispatched
    // twice or refused would change the list.
    const std::vector<std::string> dispatched(
        NOTIFICATIONS, "TRZEPM_EXTAPI3_NOTIFICATION: handle_reply(ret = 1);");
    EXPECT_EQ(trhub_test::lines_starting(log_text(r.err), {"TRZEPM_EXTAPI3_NOTIFICATION:"}), dispatched);
}

TEST(TrhubPumpThreads, ALogoffWhilePushedFramesAreDispatchedEndsCleanly)
{
    testutil::TempDir dir;
    auto r = run_scenario("logoff_while_pushing", trhub_test::standin_dir(), standin_env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "some seen 1\n");
}

TEST(TrhubPumpThreads, TheKeepAliveReportsALostAgentToTheCallbacks)
{
    testutil::TempDir dir;
    auto r = run_scenario("keepalive_lost", trhub_test::standin_dir(), standin_env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    // Each callback is called once with -1, the update callback with a null text.
    EXPECT_EQ(r.out, "variables 1 (-1) updates 1 (no text, -1)\n");
    // The three lines must follow each other directly: the failed ping's status, the failed send
    // and the end of the thread.
    EXPECT_NE(log_text(r.err).find("TRHUBS_RECIPIENT_NOT_REGISTERED\n"
                                   "could not send trhub message (ping) to 1.3.6.1.4.1.32473.42.20\n"
                                   "Exiting ping thread because of shutdown\n"),
              std::string::npos)
        << r.err;
}

TEST(TrhubPumpThreads, AStopRequestEndsTheKeepAlive)
{
    testutil::TempDir dir;
    auto r = run_scenario("keepalive_stop", trhub_test::standin_dir(), standin_env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    // A requested stop is not a loss, so no callback may run, although the thread logs the same
    // last line in both cases.
    EXPECT_EQ(r.out, "stopped within a second 1 callbacks 0\n");
    EXPECT_NE(log_text(r.err).find("Exiting ping thread because of shutdown\n"), std::string::npos);
}

}  // namespace
