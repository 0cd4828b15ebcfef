// Opening and ending handles against a scripted agent on a real Unix socket:
// the hello on the wire, the three attempts with their pauses, the transport
// choice, the default paths and what a logoff forgets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/zep_open.h"
#include "client_fixture.h"

using clienttest::status_frame;
using clienttest::tool_hello;
using testutil::hex;
using testutil::PeerStep;
using testutil::ScriptedPeer;

namespace {

using Clock = std::chrono::steady_clock;

// Each test gets its own folder and socket path, so a scripted peer and the client meet at a place
// no other test uses. The options, the log destination and the transport choice are process-wide,
// which is why they are set up before and put back after each test.
class Init : public ::testing::Test {
protected:
    void SetUp() override
    {
        socket_path = dir.file("api.sock");
        TRZEP_SetConfigOption("api_socket", socket_path.c_str(), socket_path.size());
    }
    void TearDown() override
    {
        // A test that logs off by itself must set the handle to null afterwards, or the same
        // handle would be logged off a second time here.
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        clienttest::reset_settings();
        zep_log_close();
        // Closing the log leaves hlog at standard error; null is the state in which nothing is
        // written, so the next test starts silent.
        hlog = nullptr;
    }
    // The version, description and API version are fixed, and the peer compares the hello with
    // what tool_hello() builds. Changing a text here means changing it there too; only the name
    // varies between tests.
    int initialize(const std::string &name = "zepprogress")
    {
        return TRZEP_Initialize(name.c_str(), "1.00", "Trevanic Zepline Progress Monitor", "1.01",
                                &handle);
    }

    testutil::TempDir dir;
    std::string socket_path;
    TRZEP_HANDLE handle = nullptr;
};

// Builds the script of one connection: a single step that expects the hello and sends the reply. A
// peer takes one such script per connection, so three of them in a row stand for three attempts.
std::vector<PeerStep> answer_hello(const std::string &reply, const std::string &hello = tool_hello())
{
    return {{hello, {reply}}};
}

TEST_F(Init, HelloOnTheWireAndAHandleWithItsRecords)
{
    ScriptedPeer peer(socket_path, {answer_hello(clienttest::hello_reply())});
    clienttest::LogCapture log;
    ASSERT_EQ(initialize(), TRZEP_OK);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(peer.wait_done());
    ASSERT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(hex(peer.received()[0]), hex(tool_hello()));

    EXPECT_STREQ(handle->app_name, "zepprogress");
    EXPECT_EQ(use_trhub_transport, 0);  // automatic, and no management agent here
    ASSERT_NE(handle->connection, nullptr);
    EXPECT_EQ(handle->connection->transport, ZEP_TRANSPORT_SOCKET);
    EXPECT_STREQ(handle->connection->destination, "1.3.6.1.4.1.32473.42.20");
    EXPECT_STREQ(handle->connection->socket_path, socket_path.c_str());
    EXPECT_STREQ(handle->api_socket_path, socket_path.c_str());
    EXPECT_STREQ(handle->zep_socket_path, "/var/opt/trevanic/trzep//run/trzep_socket");
    EXPECT_EQ(handle->status, 0);
    EXPECT_EQ(handle->notify_thread, nullptr);

    EXPECT_EQ(TRZEP_Logoff(handle), 0);
    handle = nullptr;
    EXPECT_EQ(config_api_socket, nullptr);
    EXPECT_EQ(config_zep_socket, nullptr);
    // The whole log is compared, order included, so one additional line anywhere in opening or
    // logoff fails the test.
    EXPECT_EQ(log.text(),
              "TRZEP_Initialize: not redirecting\n"
              "MMM Loading TRHUBAPI library failed, TRHUB support disabled\n"
              "zepprogress: connecting to ZEP...\n"
              "zepprogress connects to ZEP\n"
              "zepprogress logs off from ZEP\n"
              "MMM Closing TRHUB thread\n");
}

// The hello does not go by zep_status_to_result: that function turns 11 into an internal error and
// 0 into TRZEP_OK, while here 11 opens the handle and the next test has 0 refused.
TEST_F(Init, StatusElevenIsAWelcome)
{
    ScriptedPeer peer(socket_path, {answer_hello(status_frame(11))});
    EXPECT_EQ(initialize(), TRZEP_OK);
    EXPECT_NE(handle, nullptr);
}

TEST_F(Init, ThreeRefusalsTakeTwoPausesAndGiveNotAvailable)
{
    ScriptedPeer peer(socket_path, {answer_hello(status_frame(0)), answer_hello(status_frame(0)),
                                    answer_hello(status_frame(0))});
    handle = reinterpret_cast<TRZEP_HANDLE>(&peer);  // must be cleared
    const auto start = Clock::now();
    EXPECT_EQ(initialize(), TRZEP_NOT_AVAILABLE);
    const auto took = Clock::now() - start;
    EXPECT_EQ(handle, nullptr);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(peer.connections(), 3);
    for (const std::string &got : peer.received())
        EXPECT_EQ(hex(got), hex(tool_hello()));
    // Two pauses of about a second make 2 s, and a third one after the last refusal would make 3
    // s. The bounds of 1.9 s and 2.9 s therefore admit exactly two, with a little slack for the
    // clock.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(2900));
}

TEST_F(Init, EachKindOfRefusalAndALaterWelcome)
{
    // The peer reads the hello and hangs up without a byte, so the client's read gives 0. That is
    // the number in the log line looked for below.
    PeerStep close_silently{tool_hello(), {}, true};
    // One refusal of each kind, a hello reply with another text and then a silent close, uses up
    // two attempts; the third and last one is welcomed.
    ScriptedPeer peer(socket_path, {answer_hello(clienttest::hello_reply("TRZEP-EXTAPI-2")),
                                    {close_silently}, answer_hello(clienttest::hello_reply())});
    clienttest::LogCapture log;
    EXPECT_EQ(initialize(), TRZEP_OK);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(peer.connections(), 3);
    EXPECT_NE(log.text().find("Failed to read ZEP reply (0)\n"), std::string::npos);
}

TEST_F(Init, NothingListeningAndTheDefaultPaths)
{
    // Drops the api_socket that SetUp chose, so that initialization has to fill in the default
    // paths. The result relies on nothing listening at the default path of the machine running the
    // test.
    clienttest::reset_settings();
    clienttest::LogCapture log;
    EXPECT_EQ(initialize(), TRZEP_NOT_AVAILABLE);
    // A failed initialization leaves the defaults in the global options; it is logoff that clears
    // them, and no handle exists here to log off.
    EXPECT_STREQ(config_api_socket, "/var/opt/trevanic/trzep//run/api_socket_simplified");
    EXPECT_STREQ(config_zep_socket, "/var/opt/trevanic/trzep//run/trzep_socket");
    std::string expected = "TRZEP_Initialize: not redirecting\n";
    // The library line is expected once but the connect lines three times: 2 + 3 * 2 = 8 lines.
    // Later attempts do not try to load the library again.
    expected += "MMM Loading TRHUBAPI library failed, TRHUB support disabled\n";
    for (int i = 0; i < 3; ++i)
        expected += "zepprogress: connecting to ZEP...\nzepprogress: error connecting to ZEP\n";
    EXPECT_EQ(log.text(), expected);
}

// A missing argument is retried like a refused connection: it costs both pauses and ends as
// TRZEP_NOT_AVAILABLE. The invalid parameter code shows up only in the log, once per attempt.
TEST_F(Init, MissingTextsFailEveryAttempt)
{
    // This peer would welcome a client, so the zero connections checked below show that the
    // arguments are tested before the socket is touched.
    ScriptedPeer peer(socket_path, {answer_hello(clienttest::hello_reply())});
    clienttest::LogCapture log;
    const auto start = Clock::now();
    EXPECT_EQ(TRZEP_Initialize("zepprogress", nullptr, "d", "1.01", &handle), TRZEP_NOT_AVAILABLE);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_EQ(log.text(), "TRZEP_Initialize: not redirecting\n"
                          "MMM Loading TRHUBAPI library failed, TRHUB support disabled\n"
                          "TRZEP_Initialize: TRZEP_INVALID_PARAMETER\n"
                          "TRZEP_Initialize: TRZEP_INVALID_PARAMETER\n"
                          "TRZEP_Initialize: TRZEP_INVALID_PARAMETER\n");
}

// Calls the single attempt directly, which gives the precise result code that TRZEP_Initialize
// replaces, and without the pauses between attempts.
TEST_F(Init, OneAttemptRefusesEachMissingArgumentAndOverlongNames)
{
    TRZEP_SetConfigOption("trzep_socket", "/x", 2);
    // One byte more than the longest name accepted; the test after this one covers 255.
    const std::string n256(256, 'n');
    struct Row {
        const char *name;
        const char *texts[4];
        bool with_place;
    } rows[] = {
        {"no name", {nullptr, "v", "d", "a"}, true},
        {"no version", {"n", nullptr, "d", "a"}, true},
        {"no description", {"n", "v", nullptr, "a"}, true},
        {"no api version", {"n", "v", "d", nullptr}, true},
        {"no handle place", {"n", "v", "d", "a"}, false},
        {"256-byte name", {n256.c_str(), "v", "d", "a"}, true},
    };
    ScriptedPeer peer(socket_path, {});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as a non-null pointer that is never followed, so finding null afterwards proves
        // the attempt cleared it even when refusing. In the row without a handle place it is not
        // passed on and keeps this value, hence the condition on the check.
        TRZEP_HANDLE place = reinterpret_cast<TRZEP_HANDLE>(&peer);
        EXPECT_EQ(zep_initialize_attempt(row.texts[0], row.texts[1], row.texts[2], row.texts[3],
                                         row.with_place ? &place : nullptr),
                  TRZEP_INVALID_PARAMETER);
        if (row.with_place) {
            EXPECT_EQ(place, nullptr);
        }
    }
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(Init, A255ByteNameFits)
{
    const std::string name(255, 'n');
    ScriptedPeer peer(socket_path,
                      {answer_hello(clienttest::hello_reply(), tool_hello(name))});
    ASSERT_EQ(initialize(name), TRZEP_OK);
    // The conversion stops at the first null byte, so equality shows that all 255 bytes were kept
    // and that the terminator follows them directly.
    EXPECT_EQ(std::string(handle->app_name), name);
}

// With the option at 1 there is no falling back to the socket: the peer sees no connection and the
// setting stays 1. In automatic mode the same missing library ends with 0 and a socket connection.
TEST_F(Init, ForcedManagementAgentWithoutItsLibraryFails)
{
    const int32_t one = 1;
    TRZEP_SetConfigOption("use_transport_trhub", &one, 4);
    ScriptedPeer peer(socket_path, {});
    clienttest::LogCapture log;
    EXPECT_EQ(zep_initialize_attempt("n", "v", "d", "a", &handle), TRZEP_NOT_AVAILABLE);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(use_trhub_transport, 1);
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_EQ(log.text(), "MMM Loading TRHUBAPI library failed, TRHUB support disabled\n"
                          "TRZEP_Initialize: Could not connect to TRHUB\n");
}

TEST_F(Init, ForcedSocketTransportSkipsTheManagementAgent)
{
    const int32_t zero = 0;
    TRZEP_SetConfigOption("use_transport_trhub", &zero, 4);
    ScriptedPeer peer(socket_path, {answer_hello(clienttest::hello_reply())});
    TRZEP_SetConfigOption("trzep_socket", "/x", 2);  // initialization would default both
    clienttest::LogCapture log;
    ASSERT_EQ(zep_initialize_attempt("zepprogress", "1.00", "Trevanic Zepline Progress Monitor",
                                     "1.01", &handle),
              TRZEP_OK);
    // The line about loading the library is absent: with the option at 0 the load is not even
    // tried, unlike in automatic mode.
    EXPECT_EQ(log.text(), "zepprogress: connecting to ZEP...\nzepprogress connects to ZEP\n");
}

TEST_F(Init, LogoffForgetsThePathOptionsButNotTheTransport)
{
    ScriptedPeer peer(socket_path, {answer_hello(clienttest::hello_reply()),
                                    answer_hello(clienttest::hello_reply())});
    // A length of 0 does not empty the option; the handle below carries the full text.
    TRZEP_SetConfigOption("trzep_socket", "/tmp/main.sock", 0);
    TRZEP_SetConfigOption("notify_dir", "/tmp/pipes", 0);
    ASSERT_EQ(initialize(), TRZEP_OK);
    EXPECT_STREQ(handle->zep_socket_path, "/tmp/main.sock");
    EXPECT_STREQ(handle->notify_dir, "/tmp/pipes");
    TRZEP_Logoff(handle);
    handle = nullptr;
    EXPECT_EQ(config_api_socket, nullptr);
    EXPECT_EQ(config_zep_socket, nullptr);
    EXPECT_EQ(config_notify_dir, nullptr);
    // The transport settled on by the first handle outlives it, while the three path options above
    // are forgotten.
    EXPECT_EQ(use_trhub_transport, 0);
    EXPECT_EQ(hlog, stderr);
    // Logoff has pointed the log at standard error; null keeps the second initialization from
    // printing there.
    hlog = nullptr;

    // A second handle on the same agent needs the option again.
    TRZEP_SetConfigOption("api_socket", socket_path.c_str(), socket_path.size());
    ASSERT_EQ(initialize(), TRZEP_OK);
    // The default is back, so the path set for the first handle did not carry over to the second.
    EXPECT_STREQ(handle->zep_socket_path, "/var/opt/trevanic/trzep//run/trzep_socket");
    EXPECT_EQ(handle->notify_dir, nullptr);  // the agent's own folder
}

}  // namespace
