// The notification channel over a real named pipe: chunks with several
// frames, frames split across reads, the 1024-byte reads, the end of the channel, and logoff
// while the thread waits (in the pipe's open or in a read).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_fixture.h"

using clienttest::Notification;
using clienttest::PipeWriter;
using clienttest::Recorder;
using clienttest::u32;
using testutil::frame;
using testutil::ScriptedPeer;

namespace {

using Clock = std::chrono::steady_clock;

// Runs a client handle against a scripted peer on a socket, with the test itself playing the agent
// on the notification pipe. A test makes the pipe, registers the callbacks, connects and writes
// frames, then waits on the recorder before comparing, because the callbacks arrive on the
// library's thread.
class Notify : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pipe path is derived from this name, so taking it from the running test gives each
        // test its own pipe.
        name = std::string("notify-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        socket_path = dir.file("api.sock");
        // The peer is set up before TRZEP_Initialize, whose hello it answers; the script holds
        // that one exchange and nothing more.
        peer = std::make_unique<ScriptedPeer>(
            socket_path, std::vector<std::vector<testutil::PeerStep>>{
                             {{clienttest::hello_request(name, "1", "d", "1"), {clienttest::hello_reply()}}}});
        TRZEP_SetConfigOption("api_socket", socket_path.c_str(), socket_path.size());
        ASSERT_EQ(TRZEP_Initialize(name.c_str(), "1", "d", "1", &handle), TRZEP_OK);
    }
    void TearDown() override
    {
        // Null here means the test has already logged off through logoff(), and the handle must
        // not be used again.
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        // The log handle and the settings outlive the fixture, so they are put back for the next
        // test.
        hlog = nullptr;
        clienttest::reset_settings();
    }
    // Logs off, which must not wait for the agent; returns how long it took.
    std::chrono::milliseconds logoff()
    {
        const auto start = Clock::now();
        TRZEP_Logoff(handle);
        handle = nullptr;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    std::string pipe() const { return fifo.pipe_path(name); }

    testutil::FifoDir fifo;
    testutil::TempDir dir;
    std::string name, socket_path;
    std::unique_ptr<ScriptedPeer> peer;
    TRZEP_HANDLE handle = nullptr;
    // The registered callbacks hold its address; TearDown logs off before the members are
    // destroyed.
    Recorder recorder;
};

// The notification expected from frame(2060, u32(v)): the value comes first, and the unused places
// hold 0 and "<null>".
Notification variable(int32_t v) { return {"variable", v, 0, 0, "<null>"}; }

TEST_F(Notify, AChunkWithTwoFramesRunsBothHandlers)
{
    // The pipe has to exist before the registration starts the thread that opens it; without it
    // the open fails and is logged.
    PipeWriter agent(pipe());
    clienttest::register_all(handle, &recorder);
    ASSERT_TRUE(agent.connect());
    ASSERT_TRUE(agent.write(frame(2060, u32(1)) + frame(2020, u32(7) + u32(8) + u32(9))));
    ASSERT_TRUE(recorder.wait_for(2));
    // The 2020 frame carries 7, 8, 9, but the callback gets the second number first: 8, 7, 9.
    EXPECT_EQ(recorder.seen(),
              (std::vector<Notification>{variable(1), {"progress", 8, 7, 9, "<null>"}}));
}

TEST_F(Notify, APartialFrameAtTheEndOfAReadIsCompletedByTheNext)
{
    PipeWriter agent(pipe());
    clienttest::register_all(handle, &recorder);
    ASSERT_TRUE(agent.connect());
    const std::string second = frame(2060, u32(2));
    // Sends 18 bytes: one whole 12-byte frame and the first 6 bytes of the next. Waiting for one
    // notification before sending the rest makes the reader meet the cut.
    ASSERT_TRUE(agent.write(frame(2060, u32(1)) + second.substr(0, 6)));
    ASSERT_TRUE(recorder.wait_for(1));
    ASSERT_TRUE(agent.write(second.substr(6) + frame(2060, u32(3))));
    ASSERT_TRUE(recorder.wait_for(3));
    EXPECT_EQ(recorder.seen(), (std::vector<Notification>{variable(1), variable(2), variable(3)}));
}

TEST_F(Notify, ReadsAreAtMost1024Bytes)
{
    clienttest::LogCapture log;
    PipeWriter agent(pipe());
    clienttest::register_all(handle, &recorder);
    ASSERT_TRUE(agent.connect());
    // Fifteen frames of 102 bytes in one write: the first read holds ten
    // whole frames and 4 bytes of the eleventh, which the second read
    // completes.
    const std::string one = frame(2021, u32(1) + clienttest::blob(std::string(86, 'x')));
    // The byte counts below rest on this size: 15 frames make 1530 bytes, so 1024 in the first
    // read leave 506 for the second.
    ASSERT_EQ(one.size(), 102u);
    std::string burst;
    for (int i = 0; i < 15; ++i)
        burst += one;
    ASSERT_TRUE(agent.write(burst));
    ASSERT_TRUE(recorder.wait_for(15));
    const std::string text = log.text();
    const auto first_at = text.find(name + " notification pipe: 1024 bytes received\n");
    ASSERT_NE(first_at, std::string::npos) << text;
    EXPECT_GT(text.find(name + " notification pipe: 506 bytes received\n"), first_at);
    EXPECT_EQ(recorder.seen().size(), 15u);
    // The frame carries just the 1 and the text; the 4 and the 0 are supplied by the client.
    for (const Notification &n : recorder.seen())
        EXPECT_EQ(n, (Notification{"progress", 1, 4, 0, std::string(86, 'x')}));
}

TEST_F(Notify, TheAgentClosingThePipeEndsTheChannel)
{
    clienttest::LogCapture log;
    PipeWriter agent(pipe());
    clienttest::register_all(handle, &recorder);
    ASSERT_TRUE(agent.connect());
    ASSERT_TRUE(agent.write(frame(2060, u32(4))));
    ASSERT_TRUE(recorder.wait_for(1));
    agent.hang_up();
    ASSERT_TRUE(recorder.wait_for(2));
    // The end of the channel reaches the update callback as value -1 with no name.
    EXPECT_EQ(recorder.seen(),
              (std::vector<Notification>{variable(4), {"update", -1, 0, 0, "<null>"}}));
    // Searched as one unbroken string, so the order counts too: the read, the handling of its
    // frame, then the read of 0 bytes.
    EXPECT_NE(log.text().find(name + " notification pipe: 12 bytes received\n"
                                     "handle_reply for packet_type: 2060 (12 8 8)\n" +
                              name + " notification pipe: 0 bytes received\n"),
              std::string::npos)
        << log.text();
    EXPECT_LT(logoff(), std::chrono::seconds(2));
    // Logging off after the channel has ended must not report the end a second time.
    EXPECT_EQ(recorder.seen().size(), 2u);
}

TEST_F(Notify, LogoffWhileTheThreadWaitsInARead)
{
    PipeWriter agent(pipe());
    clienttest::register_all(handle, &recorder);
    ASSERT_TRUE(agent.connect());
    ASSERT_TRUE(agent.write(frame(2060, u32(5))));
    ASSERT_TRUE(recorder.wait_for(1));
    // The agent still holds its end open and sends nothing, so neither data nor an end of file can
    // wake the read; logoff has to.
    EXPECT_LT(logoff(), std::chrono::seconds(2));
    EXPECT_EQ(recorder.seen(), (std::vector<Notification>{variable(5)}));  // no end-of-channel call
}

TEST_F(Notify, LogoffWhileTheThreadWaitsForTheAgentToOpenThePipe)
{
    clienttest::LogCapture log;
    PipeWriter agent(pipe());  // made, never opened for writing
    clienttest::register_all(handle, &recorder);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach the open
    EXPECT_LT(logoff(), std::chrono::seconds(2));
    EXPECT_TRUE(recorder.seen().empty());
    EXPECT_EQ(log.text().find("notification pipe error"), std::string::npos) << log.text();
}

TEST_F(Notify, LogoffRightAfterTheStart)
{
    PipeWriter agent(pipe());
    clienttest::register_all(handle, &recorder);
    // With no pause after the registration, logoff may come before the thread has reached its
    // open.
    EXPECT_LT(logoff(), std::chrono::seconds(2));
    EXPECT_TRUE(recorder.seen().empty());
}

TEST_F(Notify, AMissingPipeIsLoggedAndMakesNoEndOfChannelCall)
{
    clienttest::LogCapture log;
    clienttest::register_all(handle, &recorder);
    const std::string line = "Open " + name + " notification pipe error\n";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // No callback will come to wait for, so the log is polled, for up to ten seconds.
    while (log.text().find(line) == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Compares the whole log, so a further line, such as one for a read, would fail the test.
    EXPECT_EQ(log.text(), line);
    EXPECT_LT(logoff(), std::chrono::seconds(2));
    EXPECT_TRUE(recorder.seen().empty());
}

TEST_F(Notify, TwoStartsMakeOneThread)
{
    PipeWriter agent(pipe());
    clienttest::register_all(handle, &recorder);
    trl_thread *first = handle->notify_thread;
    ASSERT_NE(first, nullptr);
    clienttest::register_all(handle, &recorder);
    EXPECT_EQ(handle->notify_thread, first);
    ASSERT_TRUE(agent.connect());
    ASSERT_TRUE(agent.write(frame(2060, u32(6))));
    ASSERT_TRUE(recorder.wait_for(1));
    // Leaves time for a duplicate call to show up before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.seen(), (std::vector<Notification>{variable(6)}));
}

TEST_F(Notify, NoThreadForTheManagementAgentTransportOrWithoutConnection)
{
    handle->connection->transport = ZEP_TRANSPORT_TRHUB;
    zep_notify_start(handle);
    EXPECT_EQ(handle->notify_thread, nullptr);
    // Restored so that TearDown logs off over the transport the handle was really opened with.
    handle->connection->transport = ZEP_TRANSPORT_SOCKET;

    // Kept aside because the handle needs its connection back for the logoff in TearDown.
    zep_connection *saved = handle->connection;
    handle->connection = nullptr;
    zep_notify_start(handle);
    EXPECT_EQ(handle->notify_thread, nullptr);
    handle->connection = saved;
}

TEST_F(Notify, PushedRepliesWriteTheHandlesSlots)
{
    PipeWriter agent(pipe());
    clienttest::register_all(handle, &recorder);
    ASSERT_TRUE(agent.connect());
    ASSERT_TRUE(agent.write(frame(1103, u32(33)) + frame(2060, u32(1))));
    // The 1103 frame makes no callback. The 2060 frame behind it does, and since frames are
    // handled in order, its arrival shows that the reply has been handled.
    ASSERT_TRUE(recorder.wait_for(1));
    // The notification thread is still running and writes these slots, so the result is read under
    // the handle's lock.
    zep_context_lock guard(handle);
    EXPECT_EQ(handle->result_int, 33);
}

}  // namespace
