// Time limits of a handle's exchanges, against agents that stay silent, send
// half a frame, trickle their answer or answer within the limit: what the
// failing operation returns and logs, that the connection is closed and not
// used again, the limits 0 and UINT32_MAX, the process-wide option and the
// hello's attempts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "late_peer.h"

using clienttest::hello_reply;
using clienttest::LogCapture;
using clienttest::statistics_reply;
using clienttest::statistics_request;
using latepeer::Answer;
using latepeer::LatePeer;
using latepeer::Script;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kName[] = "timeouts";
const Answer kHello = {{0ms, hello_reply()}};

// The answer `bytes` cut into pieces of `size` bytes, `gap` apart.
Answer trickle(const std::string &bytes, size_t size, std::chrono::milliseconds gap)
{
    Answer pieces;
    for (size_t at = 0; at < bytes.size(); at += size)
        pieces.push_back({gap, bytes.substr(at, size)});
    return pieces;
}

// What the log holds from the first line that starts with `from`.
std::string log_from(const std::string &log, const std::string &from)
{
    const size_t at = log.find(from);
    return at == std::string::npos ? "<no line " + from + ">" : log.substr(at);
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class TimeoutTest : public ::testing::Test {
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
        logoff();
        TRZEP_SetConfigOption("request_timeout_ms", "0", 1);
        clienttest::reset_settings();
    }
    int open() { return TRZEP_Initialize(kName, "1", "d", "1", &handle); }
    void logoff()
    {
        if (handle != nullptr)
            TRZEP_Logoff(handle);
        handle = nullptr;
        // Logoff forgets the socket options; the next handle here needs them.
        TRZEP_SetConfigOption("api_socket", path.c_str(), path.size());
    }
    int32_t statistics() { return TRZEP_GetStatisticsInt(handle, "zepcommstate"); }

    testutil::TempDir dir;
    std::string path;
    TRZEP_HANDLE handle = nullptr;
};

// How an agent fails to answer in time.
struct Unanswered {
    const char *name;
    Answer answer;
};

void PrintTo(const Unanswered &agent, std::ostream *out) { *out << agent.name; }

class Expiry : public TimeoutTest, public ::testing::WithParamInterface<Unanswered> {};

// The request fails as when the agent hangs up before answering, one more
// line says why, the connection is closed under a live handle, and nothing
// is sent on it again; a new handle works.
TEST_P(Expiry, FailsClosesAndSendsNothingMore)
{
    LatePeer peer(path, {{kHello, GetParam().answer}, {kHello, {{0ms, statistics_reply(7)}}}});
    ASSERT_TRUE(peer.listening());
    LogCapture log;
    ASSERT_EQ(open(), TRZEP_OK);
    ASSERT_EQ(TRZEP_SetRequestTimeout(handle, 400), TRZEP_OK);
    EXPECT_EQ(TRZEP_HasTimedOut(handle), 0);

    const auto start = Clock::now();
    EXPECT_EQ(statistics(), -1);
    EXPECT_GE(Clock::now() - start, 400ms);
    EXPECT_EQ(log_from(log.text(), "timeouts: requesting"),
              "timeouts: requesting statistics variable zepcommstate...\n"
              "Failed to read ZEP reply (110)\n"
              "ZEP did not answer within 400 ms: connection closed\n"
              "timeouts: error sending data to ZEP\n");
    EXPECT_EQ(TRZEP_HasTimedOut(handle), 1);
    EXPECT_TRUE(peer.wait_hangups(1, 5s)) << "the connection stays open";

    // Later requests fail at once, without a byte on the wire.
    EXPECT_EQ(statistics(), -1);
    EXPECT_EQ(TRZEP_CheckNow(handle), TRZEP_INTERNAL_ERROR);
    EXPECT_EQ(peer.frames().size(), 2u);
    EXPECT_EQ(count_of(log.text(), "Failed to"), 1u) << log.text();
    EXPECT_EQ(count_of(log.text(), "error sending data to ZEP"), 3u) << log.text();
    EXPECT_EQ(TRZEP_HasTimedOut(handle), 1);

    logoff();
    ASSERT_EQ(open(), TRZEP_OK);
    EXPECT_EQ(TRZEP_HasTimedOut(handle), 0);
    EXPECT_EQ(statistics(), 7);
    EXPECT_EQ(peer.connections(), 2);
}

const std::string kReply = statistics_reply(12);

INSTANTIATE_TEST_SUITE_P(
    Agents, Expiry,
    ::testing::Values(Unanswered{"Silent", {}},
                      Unanswered{"HalfFrame", {{0ms, kReply.substr(0, 6)}}},
                      Unanswered{"PartOfTheLengthWord", {{0ms, kReply.substr(0, 3)}}},
                      // Every piece within the limit of the one before, the
                      // whole frame only after it: the limit is the
                      // exchange's, not each receive's.
                      Unanswered{"Trickle", trickle(kReply, 2, 150ms)}),
    [](const auto &info) { return std::string(info.param.name); });

// An answer that arrives in pieces and is whole before the limit is the
// answer, and the next exchange is still in step.
TEST_F(TimeoutTest, AnswerJustWithinTheLimit)
{
    LatePeer peer(path, {{kHello, {{250ms, kReply.substr(0, 5)}, {450ms, kReply.substr(5)}},
                          {{0ms, statistics_reply(13)}}}});
    LogCapture log;
    ASSERT_EQ(open(), TRZEP_OK);
    ASSERT_EQ(TRZEP_SetRequestTimeout(handle, 1500), TRZEP_OK);
    EXPECT_EQ(statistics(), 12);
    EXPECT_EQ(statistics(), 13);
    EXPECT_EQ(TRZEP_HasTimedOut(handle), 0);
    EXPECT_EQ(log.text().find("Failed to"), std::string::npos) << log.text();
    EXPECT_EQ(peer.hangups(), 0);
}

// 0 takes an earlier limit away, also one that a request already used; the
// largest limit does not wrap into one that has already passed.
TEST_F(TimeoutTest, LimitsZeroAndLargestWaitForALateAnswer)
{
    for (const uint32_t limit : {0u, UINT32_MAX}) {
        SCOPED_TRACE(limit);
        LatePeer peer(path, {{kHello, {{0ms, statistics_reply(11)}}, {{600ms, kReply}}}});
        ASSERT_EQ(open(), TRZEP_OK);
        ASSERT_EQ(TRZEP_SetRequestTimeout(handle, 300), TRZEP_OK);
        EXPECT_EQ(statistics(), 11);
        ASSERT_EQ(TRZEP_SetRequestTimeout(handle, limit), TRZEP_OK);
        EXPECT_EQ(statistics(), 12);
        EXPECT_EQ(TRZEP_HasTimedOut(handle), 0);
        logoff();
    }
}

TEST_F(TimeoutTest, NullHandle)
{
    EXPECT_EQ(TRZEP_SetRequestTimeout(nullptr, 100), TRZEP_NOT_INITIALIZED);
    EXPECT_EQ(TRZEP_SetRequestTimeout(nullptr, 0), TRZEP_NOT_INITIALIZED);
    EXPECT_EQ(TRZEP_HasTimedOut(nullptr), -TRZEP_NOT_INITIALIZED);
}

TEST_F(TimeoutTest, OptionValueIsReadAsLeadingDecimalNumber)
{
    const struct {
        const char *text;
        uint32_t limit;
    } rows[] = {
        {"250", 250}, {"0", 0}, {"abc", 0}, {"", 0}, {" 42ms", 42}, {"-5", 0},
        {"4294967295", UINT32_MAX}, {"99999999999", UINT32_MAX}, {"7", 7},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TRZEP_SetConfigOption("request_timeout_ms", row.text, 0), 1);
        EXPECT_EQ(config_request_timeout_ms, row.limit);
        zep_context *ctx = zep_context_new();
        EXPECT_EQ(ctx->request_timeout_ms.load(), row.limit);
        zep_context_free(ctx);
    }
    // A missing value changes nothing.
    EXPECT_EQ(TRZEP_SetConfigOption("request_timeout_ms", nullptr, 0), 1);
    EXPECT_EQ(config_request_timeout_ms, 7u);
}

// The option is the limit of handles opened after it, not of those opened
// before.
TEST_F(TimeoutTest, OptionAppliesToHandlesOpenedAfterIt)
{
    const Script late = {kHello, {{600ms, kReply}}};
    LatePeer peer(path, {late, late});
    ASSERT_EQ(open(), TRZEP_OK);
    TRZEP_HANDLE before = handle;
    ASSERT_EQ(TRZEP_SetConfigOption("request_timeout_ms", "300", 4), 1);
    EXPECT_EQ(statistics(), 12);
    EXPECT_EQ(TRZEP_HasTimedOut(before), 0);
    logoff();

    LogCapture log;  // a logoff sends the log back to standard error
    ASSERT_EQ(open(), TRZEP_OK);
    EXPECT_EQ(statistics(), -1);
    EXPECT_EQ(TRZEP_HasTimedOut(handle), 1);
    EXPECT_NE(log.text().find("ZEP did not answer within 300 ms: connection closed\n"),
              std::string::npos)
        << log.text();
}

// An unanswered hello is a failed attempt: three attempts, each bounded, with
// their two pauses, and no handle.
TEST_F(TimeoutTest, ExpiredHelloIsAFailedAttempt)
{
    LatePeer peer(path, {{{}}});
    LogCapture log;
    ASSERT_EQ(TRZEP_SetConfigOption("request_timeout_ms", "300", 4), 1);
    const auto start = Clock::now();
    EXPECT_EQ(open(), TRZEP_NOT_AVAILABLE);
    const auto took = Clock::now() - start;
    EXPECT_EQ(handle, nullptr);
    EXPECT_GE(took, 3 * 300ms + 2 * 1000ms);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(peer.connections(), 3);
    EXPECT_TRUE(peer.wait_hangups(3, 5s));
    EXPECT_EQ(count_of(log.text(), "Failed to read ZEP reply (110)\n"
                                   "ZEP did not answer within 300 ms: connection closed\n"),
              3u)
        << log.text();
}

}  // namespace
