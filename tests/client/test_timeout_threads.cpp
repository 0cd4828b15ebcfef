// Signals (a handler without SA_RESTART) hitting the thread that waits, with
// a time limit, for the agent's reply: the wait ends at its limit, neither
// before (an interrupted wait is no failure) nor later (each wait resumed
// after a signal gets only the time left).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "client_fixture.h"
#include "late_peer.h"
#include "signal_storm.h"

using clienttest::hello_reply;
using clienttest::statistics_reply;
using latepeer::Answer;
using latepeer::LatePeer;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kName[] = "timeouts";

class TimeoutSignals : public ::testing::Test {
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
        clienttest::reset_settings();
    }

    // One statistics request with `limit` from a thread under a storm of
    // signals; false when it has not returned within 5 s.
    bool request_under_signals(uint32_t limit)
    {
        if (TRZEP_Initialize(kName, "1", "d", "1", &handle) != TRZEP_OK)
            return false;
        TRZEP_SetRequestTimeout(handle, limit);
        testutil::SignalStorm signals;
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread caller([&] {
            const auto start = Clock::now();
            value = TRZEP_GetStatisticsInt(handle, "zepcommstate");
            took = Clock::now() - start;
            done.set_value();
        });
        signals.storm(caller.native_handle());
        const bool in_time = finished.wait_for(5s) == std::future_status::ready;
        signals.stop();
        caller.join();
        sent = signals.sent();
        return in_time;
    }

    testutil::TempDir dir;
    std::string path;
    TRZEP_HANDLE handle = nullptr;
    int32_t value = 0;
    Clock::duration took{};
    int sent = 0;
};

TEST_F(TimeoutSignals, SilentAgentExpiresAtTheLimitDespiteSignals)
{
    LatePeer peer(path, {{{{0ms, hello_reply()}}, {}}});
    clienttest::LogCapture log;
    EXPECT_TRUE(request_under_signals(300)) << "the signals extended the wait";
    EXPECT_GT(sent, 50);
    EXPECT_EQ(value, -1);
    EXPECT_GE(took, 300ms);
    EXPECT_NE(log.text().find("Failed to read ZEP reply (110)\n"
                              "ZEP did not answer within 300 ms: connection closed\n"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(TRZEP_HasTimedOut(handle), 1);
}

TEST_F(TimeoutSignals, AnswerWithinTheLimitArrivesDespiteSignals)
{
    LatePeer peer(path, {{{{0ms, hello_reply()}}, {{200ms, statistics_reply(12)}}}});
    clienttest::LogCapture log;
    EXPECT_TRUE(request_under_signals(2000));
    EXPECT_GT(sent, 50);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(TRZEP_HasTimedOut(handle), 0);
    EXPECT_EQ(log.text().find("Failed to"), std::string::npos) << log.text();
}

}  // namespace
