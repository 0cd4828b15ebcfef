// The byte exchange over the socket transport and the request engine, against
// a scripted agent: request bytes on the wire, replies in pieces, two frames
// at once, an agent that hangs up, and a handle without a connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/zep_connection.h"
#include "client/zep_dispatch.h"
#include "client/zep_request.h"
#include "client_fixture.h"
#include "trzep/trl_pack.h"

using clienttest::blob;
using clienttest::u32;
using testutil::frame;
using testutil::hex;
using testutil::PeerStep;
using testutil::ScriptedPeer;

namespace {

// The explicit count of 12 keeps the zero bytes, where a plain C string would end. The length word
// 0x14 is 20: 4 bytes of type, 4 of blob length and 12 of text. The type 0x5c is 92, the number
// stats_request() passes.
const std::string kStatsRequest = std::string("\x00\x00\x00\x14\x00\x00\x00\x5c\x00\x00\x00\x0c", 12) +
                                  "zepcommstate";
// Two frames of 12 bytes each, so offset 12 is the border that the cuts in the tests below are
// measured against.
const std::string kStatsReply = frame(1103, u32(12)) + frame(1000, u32(0));

class Transact : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("api.sock");
        ctx = zep_context_new();
        reply = trl_buffer_new();
    }
    void TearDown() override
    {
        // The context goes last because the connection and result_data are reached through it.
        // Closing also works here when a test has already closed the connection or never had one.
        trl_buffer_free(reply);
        zep_connection_close(ctx);
        std::free(ctx->result_data);
        zep_context_free(ctx);
    }
    bool connect() { return zep_connection_open(ctx, 0, ZEP_MODULE_OID, path.c_str()) == 1; }
    int stats_request()
    {
        return zep_request(ctx, reply, 92, PACK_BLOB, "zepcommstate", 12, PACK_END);
    }
    std::string unread() const
    {
        return std::string(reinterpret_cast<const char *>(trl_buffer_data(reply)), trl_buffer_length(reply));
    }

    testutil::TempDir dir;
    std::string path;
    zep_context *ctx = nullptr;
    trl_buffer *reply = nullptr;
};

TEST_F(Transact, StatisticsRequestRoundTrip)
{
    // The braces nest as connections, then the steps of one connection, then the fields of one
    // step. The peer must exist before connect(), since its constructor starts listening.
    ScriptedPeer peer(path, {{{kStatsRequest, {kStatsReply}}}});
    ASSERT_TRUE(connect());
    EXPECT_EQ(ctx->connection->transport, 0u);
    EXPECT_STREQ(ctx->connection->destination, ZEP_MODULE_OID);
    EXPECT_STREQ(ctx->connection->socket_path, path.c_str());
    ASSERT_EQ(stats_request(), 1);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(hex(peer.received()[0]), hex(kStatsRequest));
    // A value other than 0 is planted so that the check for 0 shows that dispatch wrote it. One
    // call handles both frames: 1103 sets result_int, 1000 sets status, and the buffer ends empty.
    ctx->status = 5;
    EXPECT_EQ(zep_dispatch_reply(ctx, reply), 1);
    EXPECT_EQ(ctx->result_int, 12);
    EXPECT_EQ(ctx->status, 0);
    EXPECT_EQ(trl_buffer_length(reply), 0u);
}

TEST_F(Transact, RequestsWithoutFieldsAndWithEveryFieldKind)
{
    const std::string check_now = std::string("\x00\x00\x00\x04\x00\x00\x00\x15", 8);
    const std::string subscribe = std::string("\x00\x00\x00\x0f\x00\x00\x00\x1e\x00\x00\x00\x03", 12) +
                                  "abc" + std::string(4, '\0');
    // The fields take 1 + 2 + 4 + 6 = 13 bytes, packed without padding, so the length word is 17.
    const std::string mixed = frame(7, std::string("\x12\x34\x56", 3) + u32(0x789ABCDE) + blob("xy"));
    ScriptedPeer peer(path, {{{check_now, {frame(1000, u32(0))}},
                              {subscribe, {frame(1000, u32(0))}},
                              {mixed, {frame(1000, u32(0))}}}});
    ASSERT_TRUE(connect());
    EXPECT_EQ(zep_request(ctx, reply, 21, PACK_END), 1);
    EXPECT_EQ(zep_request(ctx, reply, 30, PACK_BLOB, "abc", 3, PACK_U32, 0, PACK_END), 1);
    EXPECT_EQ(zep_request(ctx, reply, 7, PACK_U8, 0x12, PACK_U16, 0x3456, PACK_U32, 0x789ABCDE,
                          PACK_BLOB, "xy", 2, PACK_END),
              1);
    ASSERT_TRUE(peer.wait_done());
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(hex(got[0]), hex(check_now));
    EXPECT_EQ(hex(got[1]), hex(subscribe));
    EXPECT_EQ(hex(got[2]), hex(mixed));
}

TEST_F(Transact, ReplyInPiecesIsReceivedUntilTheFirstFrameIsWhole)
{
    // Split before the fourth byte, inside the type, inside the field.
    ScriptedPeer peer(path, {{{kStatsRequest,
                               {kStatsReply.substr(0, 3), kStatsReply.substr(3, 3),
                                kStatsReply.substr(6, 4), kStatsReply.substr(10)}}}});
    ASSERT_TRUE(connect());
    ASSERT_EQ(stats_request(), 1);
    // The last piece holds the final 2 bytes of the first frame and all 12 of the second, so more
    // than 12 bytes may have arrived.
    EXPECT_GE(trl_buffer_length(reply), 12u);
    EXPECT_EQ(unread().substr(0, 12), kStatsReply.substr(0, 12));
}

TEST_F(Transact, OnlyTheFirstFrameIsWaitedFor)
{
    // The status frame comes long after the statistics frame: the exchange
    // ends with the first one, the second stays with the socket.
    ScriptedPeer peer(path, {{{kStatsRequest, {frame(1103, u32(3)), frame(1000, u32(0))}}}});
    ASSERT_TRUE(connect());
    ASSERT_EQ(stats_request(), 1);
    EXPECT_EQ(hex(unread()), hex(frame(1103, u32(3))));
    ASSERT_TRUE(peer.wait_done());
}

TEST_F(Transact, AgentHangingUpMidReply)
{
    clienttest::LogCapture log;
    ScriptedPeer peer(path, {{{kStatsRequest, {kStatsReply.substr(0, 7)}, true}}});
    ASSERT_TRUE(connect());
    EXPECT_EQ(stats_request(), 0);
    EXPECT_EQ(hex(unread()), hex(kStatsReply.substr(0, 7)));  // kept for the caller
    EXPECT_EQ(log.text(), "Failed to read ZEP reply (0)\n");
}

TEST_F(Transact, SendingToAnAgentThatHasGone)
{
    clienttest::LogCapture log;
    // An empty expectation is met without reading, so the peer closes straight after accepting.
    ScriptedPeer peer(path, {{{"", {}, true}}});
    ASSERT_TRUE(connect());
    // This can return just before the peer closes its end, so a request may still be sent and fail
    // only on the read.
    ASSERT_TRUE(peer.wait_done());
    // The peer's close may take a moment to reach this end.
    int result = 1;
    for (int i = 0; i < 100 && result == 1; ++i)
        result = stats_request();
    EXPECT_EQ(result, 0);
    const std::string text = log.text();
    // The message depends on when the close lands: 32 is EPIPE on the send, 104 is ECONNRESET on
    // the read, and 0 is a plain end of the stream.
    EXPECT_TRUE(text == "Failed to send ZEP message (32)\n" ||
                text == "Failed to read ZEP reply (104)\n" || text == "Failed to read ZEP reply (0)\n")
        << text;
}

TEST_F(Transact, ExchangeHandsOverBothFramesOfOneReply)
{
    const std::string two = frame(1000, u32(0)) + frame(1052, u32(9));
    ScriptedPeer peer(path, {{{"ping", {two}}}});
    ASSERT_TRUE(connect());
    void *bytes = nullptr;
    uint64_t length = 0;
    // The bytes go out as given, without a frame header. The reply comes back in a block that the
    // caller must free, here 24 bytes long.
    ASSERT_EQ(zep_exchange(ctx, "ping", 4, &bytes, &length), 1);
    ASSERT_TRUE(peer.wait_done());
    EXPECT_EQ(hex(std::string(static_cast<const char *>(bytes), length)), hex(two));
    std::free(bytes);
}

// One request per row through a fresh scripted agent: what goes on the
// wire, how the agent answers, and what the engine and the dispatcher make
// of it.
TEST_F(Transact, ScriptedExchanges)
{
    enum class Req { stats, check_now, debug_level };
    // In the rows, -9 and -7 mark a status and result_int that nothing wrote. A refusal sets
    // status to 31 and leaves -7, while debug level 100 stores its value although dispatch returns
    // 0. In the three-piece row the second piece ends at byte 13, one byte into the status frame,
    // and dispatch still returns 1.
    struct Row {
        const char *name;
        Req request;
        std::string expected_request;
        std::vector<std::string> reply;
        bool close;
        int request_result, dispatch_result;
        int32_t status, result_int;
    } rows[] = {
        {"statistics", Req::stats, kStatsRequest, {kStatsReply}, false, 1, 1, 0, 12},
        // The first frame is whole after the second piece: the status frame,
        // still on its way, is not waited for.
        {"statistics in three pieces", Req::stats, kStatsRequest,
         {kStatsReply.substr(0, 2), kStatsReply.substr(2, 11), kStatsReply.substr(13)}, false, 1, 1, -9, 12},
        {"statistics refused", Req::stats, kStatsRequest, {frame(1000, u32(31))}, false, 1, 1, 31, -7},
        {"reply without handler", Req::stats, kStatsRequest, {frame(1200, u32(1))}, false, 1, 0, -9, -7},
        {"hang-up mid-frame", Req::stats, kStatsRequest, {kStatsReply.substr(0, 10)}, true, 0, 0, -9, -7},
        {"hang-up without reply", Req::stats, kStatsRequest, {}, true, 0, 0, -9, -7},
        {"check now", Req::check_now, frame(21, ""), {frame(1000, u32(0))}, false, 1, 1, 0, -7},
        {"debug level 100 is not handled", Req::debug_level, frame(2070, u32(100)),
         {frame(2070, u32(100))}, false, 1, 0, -9, 100},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The path can be reused because each row's peer is destroyed, and its socket file
        // unlinked, before the next row begins.
        const std::string sock = dir.file(std::string("row.sock"));
        ScriptedPeer peer(sock, {{{row.expected_request, row.reply, row.close}}});
        ASSERT_EQ(zep_connection_open(ctx, 0, ZEP_MODULE_OID, sock.c_str()), 1);
        trl_buffer *in = trl_buffer_new();
        ctx->status = -9;
        ctx->result_int = -7;
        int sent = 0;
        switch (row.request) {
        case Req::stats: sent = zep_request(ctx, in, 92, PACK_BLOB, "zepcommstate", 12, PACK_END); break;
        case Req::check_now: sent = zep_request(ctx, in, 21, PACK_END); break;
        case Req::debug_level: sent = zep_request(ctx, in, 2070, PACK_U32, 100, PACK_END); break;
        }
        EXPECT_EQ(sent, row.request_result);
        // Dispatch runs even after a failed request: 10 bytes of a 12-byte frame, or an empty
        // buffer, must give 0 and leave the planted values alone.
        EXPECT_EQ(zep_dispatch_reply(ctx, in), row.dispatch_result);
        EXPECT_EQ(ctx->status, row.status);
        EXPECT_EQ(ctx->result_int, row.result_int);
        ASSERT_TRUE(peer.wait_done());
        EXPECT_EQ(hex(peer.received()[0]), hex(row.expected_request));
        trl_buffer_free(in);
        zep_connection_close(ctx);
    }
}

TEST_F(Transact, NoConnection)
{
    clienttest::LogCapture log;
    // Both outputs start with junk so that the checks show they are cleared on failure.
    void *bytes = reinterpret_cast<void *>(1);
    uint64_t length = 7;
    EXPECT_EQ(zep_exchange(ctx, "ping", 4, &bytes, &length), 0);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(stats_request(), 0);
    EXPECT_EQ(log.text(), "");
}

TEST_F(Transact, NothingListening)
{
    // No peer was created, so nothing exists at the path. Closing a context whose open failed must
    // still report 1.
    EXPECT_FALSE(connect());
    EXPECT_EQ(ctx->connection, nullptr);
    EXPECT_EQ(zep_connection_close(ctx), 1);
}

TEST_F(Transact, CloseReleasesTheConnection)
{
    // One connection with no steps: the peer accepts it and waits for the hang-up, so this side is
    // the one that closes.
    ScriptedPeer peer(path, {{}});
    ASSERT_TRUE(connect());
    EXPECT_EQ(zep_connection_close(ctx), 1);
    EXPECT_EQ(ctx->connection, nullptr);
    EXPECT_EQ(stats_request(), 0);
}

}  // namespace
