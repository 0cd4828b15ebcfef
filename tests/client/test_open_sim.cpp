// The real client library against zep-agent-sim over real sockets and pipes:
// handshakes accepted and refused, a statistics round trip, and
// notifications from registrations through the pipe to the callbacks.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "client/zep_connection.h"
#include "client_fixture.h"

using clienttest::Notification;
using clienttest::Recorder;
using clienttest::blob;
using clienttest::u32;

namespace {

using Clock = std::chrono::steady_clock;

// One running simulator with its socket and pipes in fresh folders; the
// library's pipes are pointed at the same folder.
class Sim {
public:
    // Starts the simulator with the caller's extra arguments behind the fixed ones, and returns
    // only after its socket has taken a connection. Without that wait the first TRZEP_Initialize
    // could run before the simulator listens.
    explicit Sim(std::vector<std::string> args = {})
    {
        std::vector<std::string> argv = {testutil::bin("zep-agent-sim"), "--api", api(),
                                         "--pipe-dir", fifo_.path(), "--step-ms", "5"};
        argv.insert(argv.end(), args.begin(), args.end());
        proc_ = std::make_unique<testutil::Subprocess>(argv);
        // This connection only shows that the simulator listens; it is closed at once and the
        // library opens its own.
        const int probe = testutil::unix_connect_retry(api());
        EXPECT_GE(probe, 0) << proc_->err();
        if (probe >= 0)
            close(probe);
        TRZEP_SetConfigOption("api_socket", api().c_str(), api().size());
    }
    // Every test using Sim also checks that the simulator exits with 0 after SIGTERM. A handle
    // must be logged off before this runs, which holds when the test does so in its body.
    ~Sim()
    {
        proc_->signal(SIGTERM);
        EXPECT_EQ(proc_->wait(), 0) << proc_->err();
        clienttest::reset_settings();
        hlog = nullptr;
    }
    std::string api() const { return dir_.file("api"); }

private:
    // The folders are declared before the process, so they exist when it starts and are removed
    // only after its object is destroyed.
    testutil::TempDir dir_;
    testutil::FifoDir fifo_;
    std::unique_ptr<testutil::Subprocess> proc_;
};

int initialize(TRZEP_HANDLE *handle, const std::string &name = "zepprogress")
{
    return TRZEP_Initialize(name.c_str(), "1.00", "Trevanic Zepline Progress Monitor", "1.01", handle);
}

// A status request under the handle's lock, as the operations make them:
// the agent's status, or -1 when the request or its reply failed.
template <typename... Fields>
int32_t status_request(zep_context *ctx, uint32_t type, Fields... fields)
{
    // The lock is held from clearing the status until the result is read, so no other thread's
    // reply can change it in between. Clearing it first keeps an earlier request's status from
    // being taken for this one's. Fields come as PACK_U32 with a value or PACK_BLOB with a pointer
    // and a length; PACK_END is added here.
    zep_context_lock guard(ctx);
    ctx->status = 0;
    trl_buffer *reply = trl_buffer_new();
    const bool ok = zep_request(ctx, reply, type, fields..., PACK_END) && zep_dispatch_reply(ctx, reply);
    trl_buffer_free(reply);
    return ok ? ctx->status : -1;
}

TEST(AgentSim, HelloAndAStatisticsRoundTrip)
{
    Sim sim;
    TRZEP_HANDLE handle = nullptr;
    ASSERT_EQ(initialize(&handle), TRZEP_OK);
    EXPECT_STREQ(handle->server_text, nullptr);  // the hello reply went to the checker only
    EXPECT_EQ(clienttest::statistics_operation(handle), 14);  // Ready
    EXPECT_EQ(TRZEP_Logoff(handle), 0);
}

TEST(AgentSim, StatusElevenWelcomes)
{
    // Here the simulator welcomes with a status frame instead of its default reply, and
    // TRZEP_Initialize must accept that as well.
    Sim sim({"--accept-hello", "status"});
    TRZEP_HANDLE handle = nullptr;
    ASSERT_EQ(initialize(&handle), TRZEP_OK);
    TRZEP_Logoff(handle);
}

class AgentSimRefusal : public ::testing::TestWithParam<const char *> {};

TEST_P(AgentSimRefusal, ThreeRefusalsGiveNotAvailableAfterTwoPauses)
{
    Sim sim({"--refuse-hello", GetParam()});
    TRZEP_HANDLE handle = nullptr;
    // The clock starts after Sim's constructor, so the simulator's start-up does not count towards
    // the pauses. Three attempts have two pauses between them, which together must take at least
    // 1900 ms.
    const auto start = Clock::now();
    EXPECT_EQ(initialize(&handle), TRZEP_NOT_AVAILABLE);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(handle, nullptr);
}

// The three ways the simulator can refuse a hello; all of them must give the same result and the
// same pauses.
INSTANTIATE_TEST_SUITE_P(Each, AgentSimRefusal, ::testing::Values("status", "protocol", "close"));

TEST(AgentSim, TwoRefusalsThenAWelcome)
{
    // Two refusals are one fewer than the three that make TRZEP_Initialize give up, so the third
    // attempt succeeds. The statistics call then shows that the handle works.
    Sim sim({"--refuse-hello", "protocol", "--refuse-count", "2"});
    TRZEP_HANDLE handle = nullptr;
    ASSERT_EQ(initialize(&handle), TRZEP_OK);
    EXPECT_EQ(clienttest::statistics_operation(handle), 14);
    TRZEP_Logoff(handle);
}

TEST(AgentSim, NotificationsReachTheCallbacks)
{
    Sim sim({"--download-steps", "1"});
    TRZEP_HANDLE handle = nullptr;
    ASSERT_EQ(initialize(&handle, "notified"), TRZEP_OK);
    Recorder recorder;
    // The agent is told of the wanted notifications by raw requests, and register_all then sets
    // the callbacks. Both come before the requests that cause notifications, so none is missed.
    ASSERT_EQ(status_request(handle, 80, PACK_U32, 0), 0);
    ASSERT_EQ(status_request(handle, 40, PACK_BLOB, "alpha", 5), 0);
    ASSERT_EQ(status_request(handle, 62, PACK_U32, 7), 0);
    clienttest::register_all(handle, &recorder);

    // This change on channel 7 gives the first expected notification; the subscription and the
    // check that follow give the other five. That makes the six waited for, in this order.
    ASSERT_EQ(status_request(handle, 61, PACK_U32, 7, PACK_U32, 0, PACK_BLOB, "mode", 4, PACK_BLOB,
                             "fast", 4),
              0);
    ASSERT_EQ(status_request(handle, 30, PACK_BLOB, "alpha", 5, PACK_U32, 0), 0);
    ASSERT_EQ(status_request(handle, 21), 0);
    ASSERT_TRUE(recorder.wait_for(6)) << recorder.seen().size();
    const std::vector<Notification> expected = {
        {"variable", 7, 0, 0, "<null>"},   {"progress", 5, 0, 0, "<null>"},
        {"progress", 6, 100, 1, "<null>"}, {"update", 1, 0, 0, "alpha"},
        {"progress", 7, 4, 0, "alpha"},    {"progress", 12, 100, 0, "<null>"},
    };
    EXPECT_EQ(recorder.seen(), expected);
    TRZEP_Logoff(handle);
    EXPECT_EQ(recorder.seen().size(), 6u);  // a logoff makes no end-of-channel call
}

TEST(AgentSim, TheAgentEndingTheSessionEndsTheChannel)
{
    Sim sim;
    TRZEP_HANDLE handle = nullptr;
    ASSERT_EQ(initialize(&handle, "ended"), TRZEP_OK);
    Recorder recorder;
    ASSERT_EQ(status_request(handle, 40, PACK_BLOB, "alpha", 5), 0);
    clienttest::register_all(handle, &recorder);
    ASSERT_EQ(status_request(handle, 62, PACK_U32, 3), 0);
    ASSERT_EQ(status_request(handle, 61, PACK_U32, 3, PACK_U32, 0, PACK_BLOB, "k", 1, PACK_BLOB, "v", 1), 0);
    // The variable notification must arrive first: it shows that the channel was open, so that the
    // second call can only come from its end.
    ASSERT_TRUE(recorder.wait_for(1));
    {
        // The connection gone, the agent closes its end of the pipe.
        zep_context_lock guard(handle);
        zep_connection_close(handle);
    }
    ASSERT_TRUE(recorder.wait_for(2));
    // The end of the channel reaches the update callback with -1 and no name. The handle itself
    // stays valid: an operation on it fails with -1, and it still has to be logged off.
    EXPECT_EQ(recorder.seen()[1], (Notification{"update", -1, 0, 0, "<null>"}));
    EXPECT_EQ(clienttest::statistics_operation(handle), -1);
    TRZEP_Logoff(handle);
}

// Notifications through the public interface only, with the pipes in a
// folder of the caller's own named by "notify_dir" and the agent's
// --pipe-dir: what any user can run. Returns "" or what went wrong.
std::string notify_dir_round_trip()
{
    testutil::TempDir dir;
    const std::string api = dir.file("api"), pipes = dir.file("pipes");
    // The folder and the agent are made inside the function, so each run, also the one as another
    // user, has its own files.
    testutil::Subprocess agent({testutil::bin("zep-agent-sim"), "--api", api, "--pipe-dir", pipes,
                                "--step-ms", "5", "--download-steps", "1"});
    const int probe = testutil::unix_connect_retry(api);
    if (probe < 0)
        return "no agent: " + agent.err();
    close(probe);
    TRZEP_SetConfigOption("api_socket", api.c_str(), api.size());
    TRZEP_SetConfigOption("notify_dir", pipes.c_str(), pipes.size());
    // Failures are gathered as text instead of by assertions, so the clean-up below runs in each
    // of these cases and the caller gets the reason.
    std::string failure;
    TRZEP_HANDLE handle = nullptr;
    Recorder recorder;
    // The chain stops at the first step that fails, and any result other than zero counts as a
    // failure. Five notifications are expected and not six, as no channel variable is changed
    // here.
    if (initialize(&handle, "notified") != TRZEP_OK)
        failure = "no handle";
    else if (TRZEP_RegisterForUpdateNotification(handle, "alpha", Recorder::on_update, &recorder) ||
             TRZEP_RegisterForProgressNotification(handle, Recorder::on_progress, &recorder) ||
             TRZEP_SubscribeForUpdate(handle, "alpha", 0) || TRZEP_CheckNow(handle))
        failure = "a request failed";
    else if (!recorder.wait_for(5))
        failure = std::to_string(recorder.seen().size()) + " notifications arrived";
    else if (recorder.seen() != std::vector<Notification>{{"progress", 5, 0, 0, "<null>"},
                                                          {"progress", 6, 100, 1, "<null>"},
                                                          {"update", 1, 0, 0, "alpha"},
                                                          {"progress", 7, 4, 0, "alpha"},
                                                          {"progress", 12, 100, 0, "<null>"}})
        failure = "other notifications than the check's";
    if (handle != nullptr)
        TRZEP_Logoff(handle);
    agent.signal(SIGTERM);
    // A bad exit of the agent is added to the text, so it fails the test even when all
    // notifications were right.
    if (agent.wait() != 0)
        failure += "; the agent failed: " + agent.err();
    clienttest::reset_settings();
    hlog = nullptr;
    return failure;
}

TEST(AgentSim, NotificationsThroughAFolderNamedByNotifyDir)
{
    EXPECT_EQ(notify_dir_round_trip(), "") << "as this process's user";
    EXPECT_EQ(testutil::run_unprivileged(notify_dir_round_trip), "") << "as an unprivileged user";
}

// A folder without the handle's pipe: the failed open is logged, so that no
// notification arriving is explained.
TEST(AgentSim, APipeMissingFromTheNotifyDirIsLogged)
{
    Sim sim;
    testutil::TempDir empty;
    // Set after Sim has started, so the simulator keeps its pipes in its own folder while the
    // library looks in the empty one.
    TRZEP_SetConfigOption("notify_dir", empty.path().c_str(), empty.path().size());
    TRZEP_HANDLE handle = nullptr;
    ASSERT_EQ(initialize(&handle, "unheard"), TRZEP_OK);
    clienttest::LogCapture log;
    Recorder recorder;
    // The registration succeeds although the pipe cannot be opened. The failure appears only in
    // the log, possibly after this call has returned, hence the polling below.
    ASSERT_EQ(TRZEP_RegisterForProgressNotification(handle, Recorder::on_progress, &recorder),
              TRZEP_OK);
    const std::string line = "Open unheard notification pipe error\n";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (log.text().find(line) == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    TRZEP_Logoff(handle);
}

}  // namespace
