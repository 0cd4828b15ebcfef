// Faults from the system under the client library: signals (a handler
// without SA_RESTART) hitting the thread that waits for the agent's reply or
// hello, and the notification thread; an agent gone before a send with
// SIGPIPE at its default action; a log file that cannot be opened.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "signal_storm.h"
#include "ops_peer.h"

using clienttest::Notification;
using clienttest::PipeWriter;
using clienttest::Recorder;
using clienttest::statistics_reply;
using clienttest::statistics_request;
using clienttest::u32;
using testutil::frame;
using testutil::PeerStep;
using testutil::ScriptedPeer;

namespace {

using namespace std::chrono_literals;
using testutil::SignalStorm;


// SIGUSR1 with a handler that does nothing and no SA_RESTART, for the life
// of the object; storm() sends it to a thread until the object ends.

const char kName[] = "faults";

std::string our_hello() { return clienttest::hello_request(kName, "1", "d", "1"); }

// `reply` after about `delay` (empty pieces are the peer's pauses).
std::vector<std::string> late(const std::string &reply, std::chrono::milliseconds delay = 300ms)
{
    std::vector<std::string> pieces(static_cast<size_t>(delay / 20ms), std::string());
    pieces.push_back(reply);
    return pieces;
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("api.sock");
        const int32_t socket_only = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_only, sizeof socket_only);
        TRZEP_SetConfigOption("api_socket", path.c_str(), path.size());
    }
    void TearDown() override
    {
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        hlog = nullptr;
        clienttest::reset_settings();
    }
    testutil::TempDir dir;
    std::string path;
    TRZEP_HANDLE handle = nullptr;
};

// Signals while the caller waits for the hello's answer and for a reply: the
// waits go on, the answers are the agent's, and the exchange after them is
// still in step with the agent.
TEST_F(Faults, SignalsWhileWaitingForTheAgent)
{
    ScriptedPeer peer(path, {{PeerStep{our_hello(), late(clienttest::hello_reply())},
                              PeerStep{statistics_request(), late(statistics_reply(12))},
                              PeerStep{statistics_request(), {statistics_reply(34)}}}});
    clienttest::LogCapture log;
    SignalStorm signals;
    int initialized = -1;
    int32_t first = 0, second = 0;
    std::thread caller([&] {
        initialized = TRZEP_Initialize(kName, "1", "d", "1", &handle);
        if (initialized == TRZEP_OK) {
            first = TRZEP_GetStatisticsInt(handle, "zepcommstate");
            second = TRZEP_GetStatisticsInt(handle, "zepcommstate");
        }
    });
    signals.storm(caller.native_handle());
    caller.join();
    signals.stop();
    EXPECT_GT(signals.sent(), 100);
    EXPECT_EQ(initialized, TRZEP_OK);
    EXPECT_EQ(first, 12);
    EXPECT_EQ(second, 34);
    EXPECT_EQ(log.text().find("Failed to"), std::string::npos) << log.text();
}

// The pause between two refused attempts lasts its second even when signals
// keep arriving: three refusals still take two whole pauses.
TEST_F(Faults, SignalsDuringThePausesBetweenAttempts)
{
    const PeerStep refuse{our_hello(), {clienttest::status_frame(0)}};
    ScriptedPeer peer(path, {{refuse}, {refuse}, {refuse}});
    SignalStorm signals;
    int result = -1;
    std::chrono::steady_clock::duration took{};
    std::thread caller([&] {
        const auto start = std::chrono::steady_clock::now();
        result = TRZEP_Initialize(kName, "1", "d", "1", &handle);
        took = std::chrono::steady_clock::now() - start;
    });
    signals.storm(caller.native_handle());
    caller.join();
    signals.stop();
    EXPECT_EQ(result, TRZEP_NOT_AVAILABLE);
    EXPECT_EQ(peer.connections(), 3);
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 2900ms);
}

// The notification thread runs with every signal blocked: a storm aimed at
// it, and one aimed at the process, change nothing in what it delivers.
TEST_F(Faults, SignalsWhileNotificationsArrive)
{
    opstest::OpsPeer peer(path);
    peer.script({opstest::answer(clienttest::status_frame(0))});
    testutil::FifoDir fifo;
    ASSERT_EQ(TRZEP_Initialize(kName, "1", "d", "1", &handle), TRZEP_OK);
    PipeWriter agent(fifo.pipe_path(kName));
    Recorder recorder;
    ASSERT_EQ(TRZEP_RegisterForChannelVariableChange(handle, 1, &recorder, Recorder::on_variable),
              TRZEP_OK);
    ASSERT_TRUE(agent.connect());
    SignalStorm at_thread;
    at_thread.storm(handle->notify_thread->thread);
    std::atomic<bool> stop{false};
    std::thread process_storm([&] {
        while (!stop) {
            kill(getpid(), SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<Notification> expected;
    for (int32_t i = 0; i < 200; ++i) {
        ASSERT_TRUE(agent.write(frame(2060, u32(static_cast<uint32_t>(i)))));
        expected.push_back({"variable", i, 0, 0, "<null>"});
        ASSERT_TRUE(recorder.wait_for(expected.size()));
    }
    stop = true;
    process_storm.join();
    at_thread.stop();
    EXPECT_EQ(recorder.seen(), expected);
    TRZEP_Logoff(handle);  // while the agent is still there
    handle = nullptr;
}

// An agent gone before the next request: the send fails (EPIPE) and the
// request with it, and SIGPIPE at its default action does not end us.
TEST_F(Faults, AgentGoneBeforeASend)
{
    ScriptedPeer peer(path, {{PeerStep{our_hello(), {clienttest::hello_reply()}, true}}});
    ASSERT_EQ(TRZEP_Initialize(kName, "1", "d", "1", &handle), TRZEP_OK);
    ASSERT_TRUE(peer.wait_done());
    // The agent's close has arrived once our end reads as ended (the peer
    // reports its script done just before it closes).
    pollfd ended{handle->connection->socket->fd, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 10000), 1);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGPIPE, &dfl, &saved), 0);
    clienttest::LogCapture log;
    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), -1);
    EXPECT_EQ(TRZEP_CheckNow(handle), TRZEP_INTERNAL_ERROR);
    sigaction(SIGPIPE, &saved, nullptr);
    EXPECT_NE(log.text().find("Failed to send ZEP message (32)\n"), std::string::npos) << log.text();
}

// A log file that cannot be opened leaves the library log on standard
// error; the handle works as ever.
TEST_F(Faults, LogFileThatCannotBeOpened)
{
    opstest::OpsPeer peer(path);
    peer.script({opstest::answer(statistics_reply(12))});
    const std::string unopenable = dir.file("no-such-folder/trzep.log");
    TRZEP_SetConfigOption("log_file", unopenable.c_str(), unopenable.size());
    TRZEP_SetConfigOption("debug_level", "2", 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(TRZEP_Initialize(kName, "1", "d", "1", &handle), TRZEP_OK);
    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), 12);
    const std::string err = testing::internal::GetCapturedStderr();
    log_level = 3;
    EXPECT_TRUE(std::regex_search(err, std::regex(": faults statistics int of zepcommstate: 12\n")))
        << err;
    TRZEP_Logoff(handle);
    handle = nullptr;
}

}  // namespace
