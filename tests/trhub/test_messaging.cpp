// Client handles on the management-agent transport, through the stand-in
// library, against a scripted agent and against zep-agent-sim.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "client/zep_connection.h"
#include "client/zep_context.h"
#include "client/zep_dispatch.h"
#include "client/zep_request.h"
#include "trhub/zep_trhub_bind.h"
#include "trhub/zep_trhub_msg.h"
#include "trhub/zep_trhub_pump.h"
#include "trhub_test_util.h"
#include "trzep/trl_buffer.h"
#include "trzep/trl_pack.h"
#include "trzep/trzep.h"

namespace {

using testutil::frame;
using trhub_test::blob;
using trhub_test::hello;
using trhub_test::hello_reply;
using trhub_test::library_loaded;
using trhub_test::log_text;
using trhub_test::run_scenario;
using trhub_test::u32;

// Start of every module name the client generates and the address in the expected traces and log
// lines. The session test's regular expression spells it out again with escaped dots, so a change
// has to be made in both places.
constexpr char AGENT_OID[] = "1.3.6.1.4.1.32473.42.20";

// A file that cannot be opened gives an empty string, so a missing trace shows up as a failed
// comparison and not as an error here.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Has to run before TRZEP_Initialize, which acts on the option. 1 forces the management agent; -1
// leaves the choice to the client.
void force_trhub(int32_t choice = 1)
{
    TRZEP_SetConfigOption("use_transport_trhub", &choice, sizeof choice);
}

// One statistics request ("zepcommstate") over the handle, dispatched.
void request_comm_state(zep_context *ctx)
{
    trl_buffer *reply = trl_buffer_new();
    ctx->status = 0;  // as the operations do
    // A value no scripted reply carries: if it is still -1 when printed, no reply was dispatched
    // into the handle.
    ctx->result_int = -1;
    // 12 is the length of "zepcommstate" without its terminator; name and length have to change
    // together. The packed bytes must equal request_92, which the session test compares with what
    // the agent received.
    const int sent = zep_request(ctx, reply, 92, PACK_BLOB, "zepcommstate", uint32_t(12), PACK_END);
    // The reply buffer is dispatched only after a successful request; a failed one prints "handled
    // 0" and leaves result_int and status as set above.
    const int handled = sent ? zep_dispatch_reply(ctx, reply) : 0;
    std::printf("request %d handled %d value %d status %d\n", sent, handled, ctx->result_int,
                ctx->status);
    trl_buffer_free(reply);
}

// Initialization, one request and logoff through the management agent.
int scenario_session()
{
    // Only the presence of TRZEP_TRHUB_AUTO counts, not its value.
    force_trhub(std::getenv("TRZEP_TRHUB_AUTO") ? -1 : 1);
    if (const char *path = std::getenv("TRZEP_TRHUB_API_SOCKET"))
        TRZEP_SetConfigOption("api_socket", path, uint32_t(std::strlen(path) + 1));
    // Stays null when initialization fails, which the next line of output shows as transport -1.
    TRZEP_HANDLE handle = nullptr;
    const int result = TRZEP_Initialize("trhubtest", "1.00", "test", "1.01", &handle);
    std::printf("init %d transport %d choice %d\n", result,
                handle != nullptr ? int(handle->connection->transport) : -1, use_trhub_transport);
    // A failed initialization is an expected outcome for some tests, so the child still exits with
    // 0 and the printed line carries the result.
    if (handle == nullptr)
        return 0;
    request_comm_state(handle);
    TRZEP_Logoff(handle);
    // Printed after the logoff, so 0 shows that the teardown also unloaded the library.
    std::printf("loaded %d\n", library_loaded() ? 1 : 0);
    return 0;
}

// The handle's open alone (bound library, no hello), for its failure rows.
int scenario_open()
{
    // The open needs a bound library. Exit status 1 keeps a failed binding apart from a failed
    // open, which is printed and exits with 0.
    if (zep_trhub_bind() != 1)
        return 1;
    zep_context *ctx = zep_context_new();
    const int opened = zep_connection_open(ctx, ZEP_TRANSPORT_TRHUB, ZEP_MODULE_OID, "unused");
    // Reports the connection and the library separately, because some failures of the open drop
    // only the connection while others unbind the library as well.
    std::printf("open %d connection %s bound %d loaded %d\n", opened,
                ctx->connection != nullptr ? "kept" : "none", zep_trhub_get() != nullptr ? 1 : 0,
                library_loaded() ? 1 : 0);
    if (ctx->connection != nullptr && std::getenv("TRZEP_TRHUB_REQUEST") != nullptr)
        request_comm_state(ctx);
    // Closing comes before unbinding, since unregistering the module and closing its policy are
    // calls into the library. Both also run after a failed open, when there may be no connection
    // or no bound library left.
    zep_connection_close(ctx);
    zep_trhub_unbind();
    zep_context_free(ctx);
    return 0;
}

int scenario_status_lines()
{
    // Nine codes with a name, then five without. The last, 0x184000001, has the same low 32 bits
    // as the first and must still come out as not known, so the lookup has to compare the full
    // 64-bit value.
    for (int64_t status : {int64_t(0x84000001), int64_t(0x84000003), int64_t(0x84000004),
                           int64_t(0x84000007), int64_t(0x84000008), int64_t(0x8400000A),
                           int64_t(0x8400000B), int64_t(0x8400000C), int64_t(0x8400000F),
                           int64_t(0x84000002), int64_t(0x4000000), int64_t(0), int64_t(-1),
                           int64_t(0x184000001)})
        zep_trhub_log_status(status);
    return 0;
}

// Needs no lock: in this scenario the callback runs on the main thread, from inside the pump
// callback that is called by hand.
struct pushed {
    int calls = 0;
    int value = 0;
};

// user_data must point to the pushed object stored in variable_user_data, which has to outlive the
// handle's use of it.
void on_variable(int32_t value, void *user_data)
{
    auto *seen = static_cast<pushed *>(user_data);
    ++seen->calls;
    seen->value = value;
}

// A timeout (0) and a poll error (-1) both give false. poll also counts a hang-up or an error on
// the descriptor as ready, so a loop around this needs a bound of its own.
bool wait_readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Runs the watcher callback while the pump's descriptor is readable, as a
// running event loop would; false when it never became readable.
bool pump_while_readable(TRZEP_HANDLE handle, int fd)
{
    if (!wait_readable(fd, 5000))
        return false;
    // Goes on until the descriptor has been quiet for 100 ms. The limit of 20 rounds is well above
    // the five records posted at most and ends the loop even if the descriptor stays readable.
    for (int i = 0; i < 20 && wait_readable(fd, 100); ++i)
        zep_trhub_message_pump_cb(1, fd, handle);
    return true;
}

// Writes records (length, message id, data) to the stand-in's control socket.
bool post_control(const std::string &records)
{
    // Without the variable fd stays -1 and the function gives false, as it does for a failed
    // connect.
    const char *path = std::getenv("TRHUB_STANDIN_CONTROL_SOCKET");
    int fd = path != nullptr ? testutil::unix_connect(path) : -1;
    if (fd < 0)
        return false;
    const bool written = testutil::write_all(fd, records.data(), records.size());
    close(fd);
    return written;
}

size_t trace_lines()
{
    const std::string trace = slurp(std::getenv("TRHUB_STANDIN_TRACE"));
    return size_t(std::count(trace.begin(), trace.end(), '\n'));
}

// Pushed messages processed without an event loop: the watcher callback is
// run by hand once the pump's descriptor is readable.
int scenario_pushed()
{
    force_trhub();
    TRZEP_HANDLE handle = nullptr;
    if (TRZEP_Initialize("trhubtest", "1.00", "test", "1.01", &handle) != TRZEP_OK)
        return 1;
    // Declared before the callback is installed and alive until after TRZEP_Logoff, as the handle
    // keeps a pointer to it.
    pushed seen;
    handle->variable_callback = on_variable;
    handle->variable_user_data = &seen;
    // Kept in a local because the pump callback is called with it once more after the session has
    // ended, when the connection's own field need not hold it any longer.
    const int fd = handle->connection->pump_fd;
    // Three such marker lines split the error output; the test cuts the log at them to look at the
    // pushed messages and the end of the session separately.
    std::fprintf(stderr, "--\n");
    // One record for each branch of the pump: a notification that sets the variable to 77, a
    // notification without data, a ping, a version query, and an id the pump has no name for,
    // which leaves just the "got event" line.
    const std::string records = frame(TRZEPM_EXTAPI3_NOTIFICATION, frame(2060, u32(77))) +
                                frame(TRZEPM_EXTAPI3_NOTIFICATION, "") +
                                frame(TRHUBM_PING, "") + frame(TRHUBM_GET_VERSION, "") +
                                frame(0x1234, "");
    // Each step that can fail has its own exit status, so the status in a failed assertion tells
    // how far the scenario came.
    if (!post_control(records))
        return 2;
    if (!pump_while_readable(handle, fd))
        return 3;
    std::fprintf(stderr, "--\n");
    std::printf("calls %d value %d\n", seen.calls, seen.value);

    // The agent ends the session: the library goes, requests fail untried.
    if (!post_control(frame(TRHUBM_END_SESSION, "") + frame(TRHUBM_PING, "")) ||
        !pump_while_readable(handle, fd))
        return 4;
    std::printf("after end: bound %d loaded %d\n", zep_trhub_get() != nullptr ? 1 : 0,
                library_loaded() ? 1 : 0);
    // Taken after the library has gone: the request and the hand-made pump callback below must
    // both return without adding a line, which gives the expected difference of 0.
    const size_t traced = trace_lines();
    request_comm_state(handle);
    zep_trhub_message_pump_cb(1, fd, handle);
    std::printf("library calls after end %zu\n", trace_lines() - traced);
    std::fprintf(stderr, "--\n");
    // The logoff must still work on a handle whose session the agent has ended; the test looks for
    // its closing line behind the third marker.
    TRZEP_Logoff(handle);
    return 0;
}

// The initializer runs before main, so a child started by run_scenario takes its scenario from
// here; the names must match those the tests pass. Strings defined further down may not be
// constructed yet at this point, so scenarios must not use them.
const int scenario_dispatch = trhub_test::run_scenario_if_asked({
    {"session", scenario_session},
    {"open", scenario_open},
    {"status_lines", scenario_status_lines},
    {"pushed", scenario_pushed},
});

// The trace of a session: the module name the client generated, and every
// library call with that name written as NAME.
std::pair<std::string, std::string> trace_with_name(const std::string &trace)
{
    std::smatch found;
    static const std::regex registered("TRHUBRegisterModule ([0-9.]+)\n");
    // Without a registration there is no name to replace: the name comes back empty and the trace
    // unchanged, and the test's match on the name then fails.
    if (!std::regex_search(trace, found, registered))
        return {"", trace};
    const std::string name = found[1];
    std::string out = trace;
    // Ends because the pattern asks for at least one character, so name is never empty, and
    // because "NAME" holds no digit or dot and cannot form a new match.
    for (size_t at; (at = out.find(name)) != std::string::npos;)
        out.replace(at, name.size(), "NAME");
    return {name, out};
}

// The bytes request_comm_state is expected to send; their size is also the length the trace shows
// for TRHUBSetMessageData.
const std::string request_92 = frame(92, blob("zepcommstate"));
const std::string ping_hex = "4000002";
// The hello and the statistics request both travel under this message id, so the same expected
// trace serves for either, with a different length.
const std::string request_hex = "202a0063";

// The calls of a successful open, in order: the module is registered before the pump starts, and a
// ping to the agent comes last. Two policies are created here but one is closed; the QrvClose in
// the logoff part of the trace balances the other.
std::string open_trace()
{
    return "TRHUBGetApiVersion\nTRHUBInitialize 256\nQrvInitialize\n"
           "QrvCreatePolicyOID NAME\nTRHUBRegisterModule NAME\n"
           "QrvGetPolicy 1.2.3.4.5.6.7.8.9.10\nTRHUBInitMessagePump\nTRHUBGetMessagePump\n"
           "TRHUBCreateMessage " + ping_hex + "\nQrvCreatePolicyOID " + AGENT_OID + "\n"
           "TRHUBSendMessage " + ping_hex + "\nQrvClose\nTRHUBDeleteMessage\n";
}

// One exchange with the agent. Each creates its own message and recipient policy and releases
// both, but only after the response has been read, since the response is fetched from the message.
std::string request_trace(size_t length)
{
    return "TRHUBCreateMessage " + request_hex + "\nQrvCreatePolicyOID " + AGENT_OID + "\n"
           "TRHUBSetMessageData " + std::to_string(length) + "\nTRHUBSendMessage " + request_hex +
           "\nTRHUBGetResponseDataSize\nTRHUBGetResponseDataBuffer\nQrvClose\nTRHUBDeleteMessage\n";
}

TEST(TrhubSession, InitializationRequestAndLogoffThroughTheManagementAgent)
{
    testutil::TempDir dir;
    const std::string agent_path = dir.file("api");
    const std::string trace = dir.file("trace");
    // Replies are given in order: the first answers the hello, the second the statistics request.
    // In the second, the 1103 frame carries the value 14 and the 1000 frame the status 0 that the
    // scenario prints.
    trhub_test::scripted_agent agent(agent_path,
                                     {hello_reply(), frame(1103, u32(14)) + frame(1000, u32(0))});
    // The module name holds the time in whole seconds, so it can only be checked against a range
    // taken around the child's run.
    const std::time_t before = std::time(nullptr);
    auto r = run_scenario("session", trhub_test::standin_dir(),
                          {"TRHUB_STANDIN_AGENT_SOCKET=" + agent_path, "TRHUB_STANDIN_TRACE=" + trace,
                           "TRZEP_TRHUB_LOG_LEVEL=0"});
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "init 0 transport 1 choice 1\nrequest 1 handled 1 value 14 status 0\nloaded 0\n");

    // The agent saw the hello and the request, each as sent, on one connection.
    agent.stop();
    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(testutil::hex(requests[0]), testutil::hex(hello("trhubtest")));
    EXPECT_EQ(testutil::hex(requests[1]), testutil::hex(request_92));
    EXPECT_EQ(agent.connections(), 1);

    // The generated module name: the agent's address, the time, a random number.
    auto [name, calls] = trace_with_name(slurp(trace));
    std::smatch parts;
    // The first group is the time, checked below; the second is the random number, of which only
    // the form can be checked.
    ASSERT_TRUE(std::regex_match(name, parts, std::regex("1\\.3\\.6\\.1\\.4\\.1\\.32473\\.42\\.20\\.([0-9]+)\\.([0-9]+)")))
        << name;
    EXPECT_LE(name.size(), ZEP_TRHUB_MODULE_NAME_MAX);
    const long stamp = std::stol(parts[1]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // Two exchanges follow the open, the hello first and then the request, each with its own data
    // length. The logoff unregisters the module before the library is shut down.
    EXPECT_EQ(calls, open_trace() + request_trace(hello("trhubtest").size()) +
                         request_trace(request_92.size()) +
                         "TRHUBUnregisterModule\nQrvClose\nTRHUBUninitialize\n");

    const std::string log = log_text(r.err);
    // The first entry joins two messages because the "connecting" text is logged without a line
    // end, so the next message continues on the same line.
    const std::vector<std::string> expected = {
        ": connecting to TRHUB as " + name + "MMM QRV initialization " + name,
        "MMM TRHUB initialization complete",
        "trhubtest connects to ZEP",
        "trhubtest logs off from ZEP",
        "MMM Closing TRHUB thread",
    };
    // Only lines with these prefixes are compared, so other log output may change freely, while
    // these must keep their number and order.
    EXPECT_EQ(trhub_test::lines_starting(log, {": connecting", "MMM TRHUB", "trhubtest ", "MMM Closing"}),
              expected)
        << log;
}

TEST(TrhubSession, EndToEndAgainstTheSimulatedAgent)
{
    testutil::TempDir dir;
    const std::string agent_path = dir.file("api");
    testutil::Subprocess sim({testutil::bin("zep-agent-sim"), "--api", agent_path, "--pipe-dir", dir.path()});
    // The client must not start before the simulator's socket exists, or its first connection
    // would fail.
    ASSERT_TRUE(testutil::wait_for_path(agent_path));
    auto r = run_scenario("session", trhub_test::standin_dir(), {"TRHUB_STANDIN_AGENT_SOCKET=" + agent_path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The same output as with the scripted agent, but here 14 is the simulator's own answer.
    EXPECT_EQ(r.out, "init 0 transport 1 choice 1\nrequest 1 handled 1 value 14 status 0\nloaded 0\n");
}

TEST(TrhubSession, WithoutTheLibraryTheAutomaticChoiceFallsBackToTheSocket)
{
    testutil::TempDir dir;
    const std::string agent_path = dir.file("api");
    testutil::Subprocess sim({testutil::bin("zep-agent-sim"), "--api", agent_path, "--pipe-dir", dir.path()});
    ASSERT_TRUE(testutil::wait_for_path(agent_path));
    // An empty directory on the loader path, so that loading the library fails.
    testutil::TempDir empty;
    auto r = run_scenario("session", empty.path(),
                          {"TRZEP_TRHUB_AUTO=1", "TRZEP_TRHUB_API_SOCKET=" + agent_path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The automatic choice is settled to 0 by the failed load, and the request is then answered
    // over the socket just as it is over the library.
    EXPECT_EQ(r.out, "init 0 transport 0 choice 0\nrequest 1 handled 1 value 14 status 0\nloaded 0\n");
    EXPECT_NE(log_text(r.err).find("MMM Loading TRHUBAPI library failed, TRHUB support disabled\n"),
              std::string::npos);
}

TEST(TrhubSession, AForcedManagementAgentThatCannotBeBoundFailsInitialization)
{
    testutil::TempDir empty;
    struct row {
        std::string dir;
        std::vector<std::string> env;
        std::string binding_line;
    };
    // One row for each stage of the binding: loading the library, checking its version, resolving
    // its symbols and initializing it.
    const std::vector<row> rows = {
        {empty.path(), {}, "MMM Loading TRHUBAPI library failed, TRHUB support disabled\n"},
        {trhub_test::standin_dir(), {"TRHUB_STANDIN_API_VERSION=1"}, "MMM TRHUBAPI is of incompatible version\n"},
        {trhub_test::standin_missing_dir(), {}, "MMM Symbol resolution failure, disabling TRHUB support\n"},
        {trhub_test::standin_dir(), {"TRHUB_STANDIN_INIT_STATUS=1"}, "MMM TRHUBAPI initialization failed\n"},
    };
    for (const row &c : rows) {
        auto r = run_scenario("session", c.dir, c.env);
        ASSERT_EQ(r.status, 0) << r.err;
        // No handle, hence transport -1. The choice stays 1: a forced transport does not fall back
        // to the socket.
        EXPECT_EQ(r.out, "init 4 transport -1 choice 1\n") << c.binding_line;
        const std::string log = log_text(r.err);
        // Both lines as one text, so a match needs the binding failure directly followed by the
        // failed attempt. Exactly three matches show that initialization binds afresh on each of
        // its three attempts.
        const std::string attempt = c.binding_line + "TRZEP_Initialize: Could not connect to TRHUB\n";
        size_t count = 0;
        for (size_t at = 0; (at = log.find(attempt, at)) != std::string::npos; at += attempt.size())
            ++count;
        EXPECT_EQ(count, 3u) << log;
    }
}

struct open_row {
    const char *what;
    std::vector<std::string> env;
    std::string out;
    std::string log;  // the lines that must appear, in order
};

TEST(TrhubOpen, EachFailureOfTheOpenLogsAndEndsAsSpecified)
{
    testutil::TempDir dir;
    const std::string agent_path = dir.file("api");
    int listener = testutil::unix_listen(agent_path);  // the agent: connectable, silent
    ASSERT_GE(listener, 0);
    const std::string agent = "TRHUB_STANDIN_AGENT_SOCKET=" + agent_path;
    const std::string send_failed = std::string("could not send trhub message (open) to ") + AGENT_OID + "\n";
    // A failed probe or pump unbinds the library; a refused registration, a refused OID or a
    // failed ping drops only the connection. The refused OID ends in a dot because the module name
    // goes on after it, while the agent's own OID does not.
    const std::vector<open_row> rows = {
        {"opens", {agent}, "open 1 connection kept bound 1 loaded 1\n", "MMM TRHUB initialization complete\n"},
        {"probe gives 0", {agent, "TRHUB_STANDIN_PROBE_RESULT=0"}, "open 0 connection none bound 0 loaded 0\n",
         "MMM TRHUB communications failure\n"},
        {"probe gives -507", {agent, "TRHUB_STANDIN_PROBE_RESULT=-507"},
         "open 0 connection none bound 0 loaded 0\n", "MMM TRHUB communications failure\n"},
        {"registration refused", {agent, "TRHUB_STANDIN_REGISTER_STATUS=0x84000001"},
         "open 0 connection none bound 1 loaded 1\n",
         "MMM Module registration failed (84000001), disabling TRHUB support\n"},
        {"module OID refused", {agent, std::string("TRHUB_STANDIN_FAIL_OID=") + AGENT_OID + "."},
         "open 0 connection none bound 1 loaded 1\n", "MMM QRV initialization failed (QrvCreatePolicyOID)\n"},
        {"pump refused", {agent, "TRHUB_STANDIN_PUMP_STATUS=0x84000004"},
         "open 0 connection none bound 0 loaded 0\n",
         "MMM Message pump initialization failed, disabling TRHUB support\n"},
        {"ping status not known", {agent, "TRHUB_STANDIN_PING_STATUS=0x84000002"},
         "open 0 connection none bound 1 loaded 1\n", "TRHUBS_XXX not known\n" + send_failed},
        {"agent absent", {"TRHUB_STANDIN_AGENT_SOCKET=" + dir.file("nobody")},
         "open 0 connection none bound 1 loaded 1\n", "TRHUBS_RECIPIENT_NOT_REGISTERED\n" + send_failed},
    };
    for (const open_row &c : rows) {
        auto r = run_scenario("open", trhub_test::standin_dir(), c.env);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        // The expected lines are searched as one text, so they must follow each other directly;
        // other lines may come before or after.
        EXPECT_NE(log_text(r.err).find(c.log), std::string::npos) << c.what << "\n" << log_text(r.err);
    }
    // Stays open until the last row has run, because the rows that get as far as the ping need
    // something to connect to.
    close(listener);
}

TEST(TrhubRequest, ARequestThatCannotBeSentOrAnsweredFails)
{
    testutil::TempDir dir;
    const std::string agent_path = dir.file("api");
    int listener = testutil::unix_listen(agent_path);
    ASSERT_GE(listener, 0);
    const std::string agent = "TRHUB_STANDIN_AGENT_SOCKET=" + agent_path;
    // The first two statuses fail the send and log the code in lower-case hex with its name.
    // 0x4000000 counts as sent, so the failure comes later, when the response data is fetched.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"0x84000007", std::string("could not send trhub message to ") + AGENT_OID +
                           ", error 84000007\nTRHUBS_TRANSPORT_ERORR\n"},
        {"0x8400000C", std::string("could not send trhub message to ") + AGENT_OID +
                           ", error 8400000c\nTRHUBS_TIMEOUT\n"},
        // Sent, but no response data.
        {"0x4000000", "could not get trhub message response data"},
    };
    for (const auto &[status, lines] : rows) {
        auto r = run_scenario("open", trhub_test::standin_dir(),
                              {agent, "TRHUB_STANDIN_REQUEST_STATUS=" + status, "TRZEP_TRHUB_REQUEST=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The open succeeds in each row, so the forced status applies to requests and not to the
        // ping. Value -1 and status 0 are what request_comm_state had set beforehand.
        EXPECT_EQ(r.out, "open 1 connection kept bound 1 loaded 1\nrequest 0 handled 0 value -1 status 0\n");
        EXPECT_NE(log_text(r.err).find(lines), std::string::npos) << status << "\n" << log_text(r.err);
    }
    close(listener);
}

TEST(TrhubStatus, EachStatusHasItsLineAndOthersAreNotKnown)
{
    auto r = run_scenario("status_lines", trhub_test::standin_dir());
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares the whole log, so each code must give exactly one line, in the order of the
    // scenario's list.
    EXPECT_EQ(log_text(r.err),
              "TRHUBS_UNKNOWN_ERROR\nTRHUBS_INVALID_PARAMETER\nTRHUBS_OUT_OF_MEMORY\n"
              "TRHUBS_TRANSPORT_ERORR\nTRHUBS_CONNECTION_NOT_ESTABLISHED\n"
              "TRHUBS_SENDER_NOT_REGISTERED\nTRHUBS_RECIPIENT_NOT_REGISTERED\nTRHUBS_TIMEOUT\n"
              "TRHUBS_UNHANDLED_MESSAGE\nTRHUBS_XXX not known\nTRHUBS_XXX not known\n"
              "TRHUBS_XXX not known\nTRHUBS_XXX not known\nTRHUBS_XXX not known\n");
}

TEST(TrhubPump, PushedMessagesAndTheEndOfTheSession)
{
    testutil::TempDir dir;
    const std::string agent_path = dir.file("api");
    const std::string trace = dir.file("trace");
    // The second reply is there to be noticed: if the request after the end of the session still
    // reached the agent, the output would show value 1 and not -1.
    trhub_test::scripted_agent agent(agent_path, {hello_reply(), frame(1103, u32(1))});
    auto r = run_scenario("pushed", trhub_test::standin_dir(),
                          {"TRHUB_STANDIN_AGENT_SOCKET=" + agent_path, "TRHUB_STANDIN_TRACE=" + trace,
                           "TRHUB_STANDIN_CONTROL_SOCKET=" + dir.file("control"),
                           "TRZEP_TRHUB_LOG_LEVEL=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two notifications are posted but one call is counted, as the one without data must not reach
    // the callback.
    EXPECT_EQ(r.out, "calls 1 value 77\nafter end: bound 0 loaded 0\n"
                     "request 0 handled 0 value -1 status 0\nlibrary calls after end 0\n");

    // The log between the markers: the pushed messages, then the end.
    const std::string log = log_text(r.err);
    // 3 is the length of the marker "--\n", so each search starts behind the previous marker and
    // the pieces cut out below do not contain it.
    const size_t first = log.find("--\n"), second = log.find("--\n", first + 3),
                 third = log.find("--\n", second + 3);
    ASSERT_NE(third, std::string::npos) << log;
    std::string pushed = log.substr(first + 3, second - first - 3);
    // The dispatcher's own line between the pushed frame and its result.
    pushed = std::regex_replace(pushed, std::regex("handle_reply for packet_type[^\n]*\n"), "");
    EXPECT_EQ(pushed,
              "TRHUB thread: got event\nTRHUB thread: TRZEPM_EXTAPI3_NOTIFICATION\n"
              "TRZEPM_EXTAPI3_NOTIFICATION: handle_reply(ret = 1);\n"
              "TRHUB thread: got event\nTRHUB thread: TRZEPM_EXTAPI3_NOTIFICATION\n"
              "TRZEPM_EXTAPI3_NOTIFICATION: in_buffer_len = NULL\n"
              "TRHUB thread: got event\nTRHUB thread: TRHUBM_PING\n"
              "TRHUB thread: got event\nTRHUB thread: TRHUBM_GET_VERSION\n"
              "TRHUB thread: got event\n");
    // The ping queued behind the end of the session finds no library.
    EXPECT_EQ(log.substr(second + 3, third - second - 3),
              "TRHUB thread: got event\nTRHUB thread: TRHUBM_END_SESSION\nMMM Closing TRHUB thread\n");
    // The logoff after the third marker logs its closing line again, although the end of the
    // session has already logged one.
    EXPECT_NE(log.find("MMM Closing TRHUB thread\n", third), std::string::npos);
}

}  // namespace
