// Notifications in the caller's own event loop: the mode's rules, the one
// descriptor from the mode's choice to logoff, reads that never wait, the
// end of the channel reported once; and, against zep-agent-sim, a plain
// poll() loop and the library's own event loop that run the callbacks on
// their thread and make operations on the same handle from them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "ops_peer.h"
#include "trzep/trl_eloop.h"

using clienttest::Notification;
using clienttest::PipeWriter;
using clienttest::u32;
using testutil::frame;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the callbacks saw, and whether each ran on the thread that made the
// recorder.
struct Calls {
    std::vector<Notification> seen;
    bool foreign_thread = false;
    std::thread::id owner = std::this_thread::get_id();
    TRZEP_HANDLE handle = nullptr;
    std::vector<int32_t> statistics;  // read by the variable callback

    void add(Notification n)
    {
        foreign_thread |= std::this_thread::get_id() != owner;
        seen.push_back(std::move(n));
    }
    size_t count(const std::string &kind) const
    {
        size_t n = 0;
        for (const auto &call : seen)
            n += call.kind == kind;
        return n;
    }
    bool has(const Notification &wanted) const
    {
        for (const auto &call : seen)
            if (call == wanted)
                return true;
        return false;
    }

    static void on_update(const char *name, int32_t value, void *self)
    {
        static_cast<Calls *>(self)->add({"update", value, 0, 0, name ? name : "<null>"});
    }
    // An operation on the same handle, from inside the call.
    static void on_variable(int32_t value, void *self)
    {
        auto *calls = static_cast<Calls *>(self);
        calls->add({"variable", value, 0, 0, "<null>"});
        calls->statistics.push_back(TRZEP_GetStatisticsInt(calls->handle, "zepsubscriptions"));
    }
    static void on_progress(int32_t a, int32_t b, int32_t c, const char *text, void *self)
    {
        static_cast<Calls *>(self)->add({"progress", a, b, c, text ? text : "<null>"});
    }
};

bool readable(int fd, std::chrono::milliseconds wait = 0ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// ---- Against a scripted agent and a pipe written by the test -------------

class External : public ::testing::Test {
protected:
    void SetUp() override
    {
        name = std::string("ext-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string path = dir.file("api.sock");
        peer = std::make_unique<opstest::OpsPeer>(path);
        const std::string ok = clienttest::status_frame(0);
        peer->script({opstest::answer(ok), opstest::answer(ok), opstest::answer(ok)});
        const int32_t socket_only = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_only, sizeof socket_only);
        TRZEP_SetConfigOption("api_socket", path.c_str(), path.size());
        ASSERT_EQ(TRZEP_Initialize(name.c_str(), "1", "d", "1", &handle), TRZEP_OK);
        calls.handle = handle;
    }
    void TearDown() override
    {
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        hlog = nullptr;
        clienttest::reset_settings();
    }
    void register_variable_and_update()
    {
        ASSERT_EQ(TRZEP_RegisterForUpdateNotification(handle, "ch", Calls::on_update, &calls),
                  TRZEP_OK);
        ASSERT_EQ(TRZEP_RegisterForProgressNotification(handle, Calls::on_progress, &calls),
                  TRZEP_OK);
    }
    std::string pipe() const { return fifo.pipe_path(name); }

    testutil::FifoDir fifo;
    testutil::TempDir dir;
    std::string name;
    std::unique_ptr<opstest::OpsPeer> peer;
    TRZEP_HANDLE handle = nullptr;
    Calls calls;
};

TEST_F(External, ModeRules)
{
    EXPECT_EQ(TRZEP_SetNotificationMode(nullptr, TRZEP_NOTIFY_EXTERNAL), TRZEP_NOT_INITIALIZED);
    EXPECT_EQ(TRZEP_GetNotificationFd(nullptr), -TRZEP_NOT_INITIALIZED);
    EXPECT_EQ(TRZEP_ProcessNotifications(nullptr), -TRZEP_NOT_INITIALIZED);
    for (const int unknown : {-1, 2, 100})
        EXPECT_EQ(TRZEP_SetNotificationMode(handle, unknown), TRZEP_INVALID_PARAMETER) << unknown;
    // The default is the thread: nothing to watch, nothing to process.
    EXPECT_EQ(TRZEP_GetNotificationFd(handle), -TRZEP_INVALID_PARAMETER);
    EXPECT_EQ(TRZEP_ProcessNotifications(handle), -TRZEP_INVALID_PARAMETER);

    ASSERT_EQ(TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_EXTERNAL), TRZEP_OK);
    const int fd = TRZEP_GetNotificationFd(handle);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_THREAD), TRZEP_OK);
    EXPECT_EQ(TRZEP_GetNotificationFd(handle), -TRZEP_INVALID_PARAMETER);
    ASSERT_EQ(TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_EXTERNAL), TRZEP_OK);
    EXPECT_EQ(TRZEP_GetNotificationFd(handle), fd) << "one descriptor for the handle's life";

    PipeWriter agent(pipe());
    register_variable_and_update();
    EXPECT_EQ(handle->notify_thread, nullptr) << "external mode starts no thread";
    EXPECT_EQ(TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_THREAD), TRZEP_ERROR);
    EXPECT_EQ(TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_EXTERNAL), TRZEP_ERROR);
    EXPECT_EQ(TRZEP_GetNotificationFd(handle), fd) << "a refused change leaves the mode";
}

// Before the agent opens its end there is nothing to read and nothing
// waits; then what it writes is handled on this thread, in order; its close
// is reported once, and the descriptor is quiet afterwards.
TEST_F(External, ReadsWithoutWaitingAndReportsTheEndOnce)
{
    clienttest::LogCapture log;
    ASSERT_EQ(TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_EXTERNAL), TRZEP_OK);
    const int fd = TRZEP_GetNotificationFd(handle);
    PipeWriter agent(pipe());
    register_variable_and_update();
    EXPECT_EQ(TRZEP_GetNotificationFd(handle), fd);
    EXPECT_FALSE(readable(fd, 50ms)) << "no writer yet";
    const auto start = Clock::now();
    EXPECT_EQ(TRZEP_ProcessNotifications(handle), 0);
    EXPECT_LT(Clock::now() - start, 1s);

    ASSERT_TRUE(agent.connect());
    EXPECT_FALSE(readable(fd, 20ms)) << "a writer that wrote nothing";
    EXPECT_EQ(TRZEP_ProcessNotifications(handle), 0);
    ASSERT_TRUE(agent.write(frame(2020, u32(7) + u32(8) + u32(9)) +
                            frame(2010, clienttest::blob("upd") + u32(5))));
    ASSERT_TRUE(readable(fd, 10s));
    EXPECT_TRUE(calls.seen.empty()) << "no callback outside the call";
    EXPECT_EQ(TRZEP_ProcessNotifications(handle), 2);
    EXPECT_EQ(calls.seen, (std::vector<Notification>{{"progress", 8, 7, 9, "<null>"},
                                                     {"update", 5, 0, 0, "upd"}}));
    EXPECT_FALSE(calls.foreign_thread);
    EXPECT_FALSE(readable(fd)) << "all was read";
    EXPECT_EQ(TRZEP_ProcessNotifications(handle), 0);

    agent.hang_up();
    ASSERT_TRUE(readable(fd, 10s));
    EXPECT_EQ(TRZEP_ProcessNotifications(handle), -TRZEP_NOT_AVAILABLE);
    ASSERT_EQ(calls.seen.size(), 3u);
    EXPECT_EQ(calls.seen[2], (Notification{"update", -1, 0, 0, "<null>"}));
    EXPECT_EQ(TRZEP_ProcessNotifications(handle), -TRZEP_NOT_AVAILABLE);
    EXPECT_EQ(calls.seen.size(), 3u) << "the end is reported once";
    EXPECT_FALSE(readable(fd)) << "nothing left to watch";
    EXPECT_EQ(TRZEP_GetNotificationFd(handle), fd);
    EXPECT_NE(log.text().find(name + " notification pipe: 0 bytes received\n"), std::string::npos)
        << log.text();

    TRZEP_Logoff(handle);
    handle = nullptr;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "logoff closes the descriptor";
}

TEST_F(External, AMissingPipeIsLoggedAndNeverReadable)
{
    clienttest::LogCapture log;
    ASSERT_EQ(TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_EXTERNAL), TRZEP_OK);
    register_variable_and_update();
    EXPECT_NE(log.text().find("Open " + name + " notification pipe error\n"), std::string::npos)
        << log.text();
    EXPECT_FALSE(readable(TRZEP_GetNotificationFd(handle), 20ms));
    EXPECT_EQ(TRZEP_ProcessNotifications(handle), 0);
    EXPECT_TRUE(calls.seen.empty());
}

// ---- Against zep-agent-sim ------------------------------------------------

const char kApp[] = "extloop";

class ExternalSim : public ::testing::Test {
public:
    void SetUp() override
    {
        const std::string api = dir.file("api");
        sim = std::make_unique<testutil::Subprocess>(std::vector<std::string>{
            testutil::bin("zep-agent-sim"), "--api", api, "--pipe-dir", fifo.path(),
            "--step-ms", "5"});
        const int probe = testutil::unix_connect_retry(api);
        ASSERT_GE(probe, 0) << sim->err();
        // The simulator counts its clients: the probe's session must be gone
        // before the handle's opens.
        shutdown(probe, SHUT_WR);
        EXPECT_EQ(testutil::read_all(probe), "");
        close(probe);
        TRZEP_SetConfigOption("api_socket", api.c_str(), api.size());
        const int32_t socket_only = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_only, sizeof socket_only);
        ASSERT_EQ(TRZEP_Initialize(kApp, "1.0", "event loop", "1.01", &handle), TRZEP_OK);
        calls.handle = handle;
        ASSERT_EQ(TRZEP_SetNotificationMode(handle, TRZEP_NOTIFY_EXTERNAL), TRZEP_OK);
        fd = TRZEP_GetNotificationFd(handle);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(TRZEP_RegisterForChannelVariableChange(handle, 3, &calls, Calls::on_variable),
                  TRZEP_OK);
        ASSERT_EQ(TRZEP_RegisterForUpdateNotification(handle, "alpha", Calls::on_update, &calls),
                  TRZEP_OK);
        ASSERT_EQ(TRZEP_RegisterForProgressNotification(handle, Calls::on_progress, &calls),
                  TRZEP_OK);
        ASSERT_EQ(TRZEP_GetNotificationFd(handle), fd);
        ASSERT_EQ(TRZEP_SubscribeForUpdate(handle, "alpha", 0), TRZEP_OK);
        // A variable change notifies the registered client.
        ASSERT_EQ(TRZEP_SetChannelVariable(handle, 3, 0, "color", "red", 3), TRZEP_OK);
    }
    void TearDown() override
    {
        TRZEP_Logoff(handle);
        hlog = nullptr;
        sim->signal(SIGTERM);
        EXPECT_EQ(sim->wait(), 0) << sim->err();
        clienttest::reset_settings();
    }

    // One turn of the loop: processes what is there and, once the variable's
    // change has come, asks for an update check (an operation from the loop).
    // True when the check's last notification has come.
    bool turn()
    {
        const int handled = TRZEP_ProcessNotifications(handle);
        EXPECT_GE(handled, 0);
        if (handled > 0)
            processed += handled;
        if (!checking && calls.count("variable") > 0) {
            checking = true;
            EXPECT_EQ(TRZEP_CheckNow(handle), TRZEP_OK);
        }
        return calls.has(kDownloaded);
    }

    // What a handle that saw the whole check has seen.
    void expect_the_whole_check()
    {
        EXPECT_FALSE(calls.foreign_thread) << "callbacks run on the loop's thread";
        EXPECT_EQ(processed, static_cast<int>(calls.seen.size())) << "one call per notification";
        ASSERT_FALSE(calls.seen.empty());
        EXPECT_EQ(calls.seen.front(), (Notification{"variable", 3, 0, 0, "<null>"}));
        EXPECT_EQ(calls.statistics, std::vector<int32_t>{1}) << "the operation in the callback";
        EXPECT_EQ(calls.count("update"), 1u);
        EXPECT_GT(calls.count("progress"), 1u);
        // The check's end may share a read with the download's completion, so
        // the final state can follow it; nothing else may.
        const auto done = std::find(calls.seen.begin(), calls.seen.end(), kDownloaded);
        ASSERT_NE(done, calls.seen.end());
        ASSERT_NE(done, calls.seen.begin());
        EXPECT_EQ(std::prev(done)->kind, "update");
        EXPECT_EQ(std::prev(done)->text, "alpha");
        const auto after = std::next(done);
        EXPECT_LE(calls.seen.end() - after, 1);
        if (after != calls.seen.end()) {
            EXPECT_EQ(*after, kCheckDone);
        }
        EXPECT_EQ(TRZEP_GetNotificationFd(handle), fd);
    }

    // The check's last notification: download of alpha completed (state 7).
    const Notification kDownloaded{"progress", 7, 4, 0, "alpha"};
    // The check's end: downloads done (state 12, 100%).
    const Notification kCheckDone{"progress", 12, 100, 0, "<null>"};
    testutil::TempDir dir;
    testutil::FifoDir fifo;
    std::unique_ptr<testutil::Subprocess> sim;
    TRZEP_HANDLE handle = nullptr;
    Calls calls;
    int fd = -1;
    int processed = 0;
    bool checking = false;
};

TEST_F(ExternalSim, PollLoop)
{
    const auto deadline = Clock::now() + 10s;
    bool done = false;
    while (!done && Clock::now() < deadline) {
        if (readable(fd, 100ms))
            done = turn();
    }
    EXPECT_TRUE(done) << "the check's notifications did not all come";
    expect_the_whole_check();
}

struct LoopRun {
    ExternalSim *test;
    bool done = false;
};

TEST_F(ExternalSim, LibraryEventLoop)
{
    trl_eloop_create();
    LoopRun run{this};
    auto on_readable = [](uint32_t, int32_t, void *data) -> int {
        auto *r = static_cast<LoopRun *>(data);
        if (r->test->turn()) {
            r->done = true;
            trl_eloop_stop();
        }
        return 0;
    };
    ASSERT_EQ(trl_eloop_add_fd(fd, on_readable, &run), 0);
    ASSERT_EQ(trl_eloop_enable_fd(fd, TRL_FD_READ), 0);
    ASSERT_EQ(trl_eloop_add_timer(10, 0, [](void *) { trl_eloop_stop(); }, nullptr), 0);
    EXPECT_EQ(trl_eloop_run(), 0);
    trl_eloop_remove_fd(fd);
    trl_eloop_destroy();
    EXPECT_TRUE(run.done) << "the check's notifications did not all come";
    expect_the_whole_check();
}

}  // namespace
