// The request/reply engine against an agent that answers badly: a reply one
// byte at a time, split at every offset, two frames at once, length words 0,
// 4, 0x7FFFFFFF and 0xFFFFFFFF, a blob longer than its frame, unknown types,
// a reply of another type than asked, and a close halfway through a frame.
// Each case runs on a handle of its own; afterwards the handle either still
// works (a good exchange follows) or fails cleanly, and logoff releases it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "client_fixture.h"

using clienttest::blob;
using clienttest::statistics_reply;
using clienttest::statistics_request;
using clienttest::status_frame;
using clienttest::u32;
using testutil::frame;
using testutil::PeerStep;
using testutil::ScriptedPeer;

namespace {

const char kName[] = "hostile";

struct Case {
    std::string name;
    std::vector<std::string> pieces;  // written one after the other
    bool close = false;               // the agent hangs up after them
    int32_t value;                    // what the statistics request gives
};

// Shown by name in test listings.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases()
{
    // One frame: a reply of two frames is whole, for the client, once its
    // first frame is; bytes of it still on their way would be taken as the
    // start of the next reply (replies are matched by order only).
    const std::string one = frame(1103, u32(12));
    std::vector<Case> all;
    std::vector<std::string> bytes;
    for (char c : one)
        bytes.emplace_back(1, c);
    all.push_back({"one byte at a time", bytes, false, 12});
    for (size_t cut = 1; cut < one.size(); ++cut)
        all.push_back({"split at " + std::to_string(cut), {one.substr(0, cut), one.substr(cut)}, false, 12});
    const std::string good = statistics_reply(12);
    all.push_back({"two frames at once", {good}, false, 12});
    all.push_back({"reply and a stray notification at once", {good + frame(2060, u32(1))}, false, 12});
    // The length word only tells when a frame is whole; the handler reads
    // the fields that follow the header whatever it says.
    all.push_back({"length 0 alone", {u32(0)}, false, -1});
    all.push_back({"length 0 before a whole body", {u32(0) + u32(1103) + u32(7)}, false, 7});
    all.push_back({"length 4, field missing", {frame(1103, "")}, false, -1});
    all.push_back({"length 0x7FFFFFFF, then a close", {u32(0x7FFFFFFF) + u32(1103) + u32(5)}, true, -1});
    all.push_back({"length 0xFFFFFFFF, then a close", {u32(0xFFFFFFFF) + u32(1103) + u32(5)}, true, -1});
    all.push_back({"blob longer than its frame",
                   {u32(12) + u32(1102) + u32(256) + "abcd" + status_frame(0)}, false, -1});
    all.push_back({"unknown type first", {frame(1200, u32(12)) + status_frame(0)}, false, -1});
    all.push_back({"unknown type after the value", {frame(1103, u32(12)) + frame(1200, "")}, false, -1});
    // Operations look only at the dispatch's result and the slots, never at
    // the type of what came back: the slot keeps its earlier value (0).
    all.push_back({"another type than asked", {frame(1055, blob("/var/x")) + status_frame(0)}, false, 0});
    all.push_back({"a refusing status", {frame(1103, u32(12)) + status_frame(5)}, false, -1});
    all.push_back({"close halfway through a frame", {good.substr(0, 10)}, true, -1});
    all.push_back({"close before any byte", {}, true, -1});
    return all;
}

class HostileReplies : public clienttest::HandleTest<::testing::TestWithParam<Case>> {
protected:
    void initialize(const std::string &path)
    {
        const int32_t socket_only = 0;
        TRZEP_SetConfigOption("use_transport_trhub", &socket_only, sizeof socket_only);
        TRZEP_SetConfigOption("api_socket", path.c_str(), path.size());
        ASSERT_EQ(TRZEP_Initialize(kName, "1", "d", "1", &handle), TRZEP_OK);
    }
};

TEST_P(HostileReplies, SpecifiedResultAndTheHandleUsableOrCleanlyFailed)
{
    const Case &c = GetParam();
    const std::string path = dir.file("api.sock");
    const PeerStep hello{clienttest::hello_request(kName, "1", "d", "1"), {clienttest::hello_reply()}};
    const PeerStep bad{statistics_request(), c.pieces, c.close};
    const PeerStep good{statistics_request(), {statistics_reply(34)}};
    std::vector<PeerStep> script{hello, bad};
    if (!c.close)
        script.push_back(good);
    ScriptedPeer peer(path, {script});
    initialize(path);
    clienttest::LogCapture log;

    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), c.value);
    if (c.close) {
        // The agent is gone: every later request fails, without SIGPIPE.
        EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), -1);
        EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), -1);
        const std::string text = log.text();
        EXPECT_NE(text.find("Failed to read ZEP reply (0)\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Failed to send ZEP message (32)\n"), std::string::npos) << text;
    } else {
        EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), 34) << "the next exchange still works";
    }
    EXPECT_TRUE(peer.wait_done());
    EXPECT_EQ(TRZEP_Logoff(handle), 0);
    handle = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileReplies, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return testutil::identifier(info.param.name);
                         });

// A data reply whose blob runs past its frame leaves the data slot as it
// was; one of another type than asked fills it, and logoff releases it.
TEST(HostileRepliesSlots, DataSlotsOfBadAndStrayReplies)
{
    testutil::TempDir dir;
    const std::string path = dir.file("api.sock");
    const PeerStep hello{clienttest::hello_request(kName, "1", "d", "1"), {clienttest::hello_reply()}};
    ScriptedPeer peer(path, {{hello,
                              {statistics_request(), {u32(12) + u32(1102) + u32(256) + "abcd"}},
                              {statistics_request(), {frame(1102, blob("stray")) + status_frame(0)}}}});
    const int32_t socket_only = 0;
    TRZEP_SetConfigOption("use_transport_trhub", &socket_only, sizeof socket_only);
    TRZEP_SetConfigOption("api_socket", path.c_str(), path.size());
    TRZEP_HANDLE handle = nullptr;
    ASSERT_EQ(TRZEP_Initialize(kName, "1", "d", "1", &handle), TRZEP_OK);

    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), -1);
    EXPECT_EQ(handle->result_data, nullptr);
    EXPECT_EQ(TRZEP_GetStatisticsInt(handle, "zepcommstate"), 0);
    ASSERT_NE(handle->result_data, nullptr);
    EXPECT_STREQ(handle->result_data, "stray");
    EXPECT_EQ(handle->result_len, 5u);
    EXPECT_EQ(TRZEP_Logoff(handle), 0);  // releases the stray data
    hlog = nullptr;
    clienttest::reset_settings();
}

}  // namespace
