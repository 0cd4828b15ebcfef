// The reply dispatcher: each reply type's effect on the handle's slots, the
// notification callbacks, the walk over several frames, and bytes that are
// not frames at all.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client/zep_dispatch.h"
#include "client_fixture.h"

using clienttest::blob;
using clienttest::u32;
using testutil::frame;

namespace {

// One callback invocation as it was recorded. The numbers stand in the order the callback received
// them, and unused ones stay 0. The defaulted comparison includes user_data, so an expected list
// also checks that the registered pointer came back.
struct Call {
    std::string kind;
    int32_t a = 0, b = 0, c = 0;
    std::optional<std::string> text;
    void *user_data = nullptr;
    bool operator==(const Call &) const = default;
};

// The callbacks are plain functions with no access to the fixture, so they record through this
// pointer. It is valid only between SetUp() and TearDown(); a callback run outside that span would
// dereference null.
std::vector<Call> *calls = nullptr;
// Only the address matters: it is registered as user data and must reach each callback unchanged.
int user_data_token = 0;

void on_update(const char *name, int32_t value, void *ud)
{
    // A null name is recorded as nullopt, which keeps it apart from an empty string; building a
    // std::string from null would be undefined.
    calls->push_back({"update", value, 0, 0, name ? std::optional<std::string>(name) : std::nullopt, ud});
}
void on_variable(int32_t value, void *ud) { calls->push_back({"variable", value, 0, 0, std::nullopt, ud}); }
void on_progress(int32_t a, int32_t b, int32_t c, const char *text, void *ud)
{
    calls->push_back({"progress", a, b, c, text ? std::optional<std::string>(text) : std::nullopt, ud});
}

// A context with recognisable slot values, so "unchanged" can be seen.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls = &recorded;
        ctx = zep_context_new();
        // The numbers differ from one another and from the values the replies carry, so a write to
        // the wrong slot shows up. The text is heap-allocated because TearDown() passes whatever
        // the slot then holds to free().
        ctx->status = 77;
        ctx->result_int = 55;
        ctx->result_int2 = 66;
        ctx->result_data = strdup("old");
        ctx->result_len = 3;
    }
    void TearDown() override
    {
        // Both strings are reached through ctx, so they have to go before the context does. free()
        // accepts null, which covers a dropped result and a test that had no hello.
        std::free(ctx->result_data);
        std::free(ctx->server_text);
        zep_context_free(ctx);
        calls = nullptr;
    }
    // Kept out of SetUp() so that tests can also dispatch with no callback set.
    void register_callbacks()
    {
        ctx->update_callback = on_update;
        ctx->update_user_data = &user_data_token;
        ctx->variable_callback = on_variable;
        ctx->variable_user_data = &user_data_token;
        ctx->progress_callback = on_progress;
        ctx->progress_user_data = &user_data_token;
    }
    // Dispatches `bytes`; returns the result and leaves the unread rest.
    int dispatch(const std::string &bytes, uint64_t *left = nullptr)
    {
        // Each call gets a buffer of its own, so bytes left unread by one dispatch are never seen
        // by the next. What carries over between calls is the state in ctx.
        trl_buffer *b = clienttest::buffer_of(bytes);
        const int r = zep_dispatch_reply(ctx, b);
        if (left != nullptr)
            *left = trl_buffer_length(b);
        // The remaining length has to be read before this point, since it belongs to the buffer.
        trl_buffer_free(b);
        return r;
    }
    // The data slot as a value: nullopt for a null pointer, otherwise exactly result_len bytes.
    // Going by the length rather than the terminator keeps a zero byte inside the data, as in
    // "a\0b", visible to the comparison.
    std::optional<std::string> data() const
    {
        if (ctx->result_data == nullptr)
            return std::nullopt;
        return std::string(ctx->result_data, ctx->result_len);
    }

    zep_context *ctx = nullptr;
    std::vector<Call> recorded;
};

// One input and the complete slot state expected after it. Slots the reply must not touch are
// listed with the values from SetUp(): 77, 55, 66, "old" and 3.
struct SlotCase {
    const char *name;
    std::string bytes;
    // The dispatcher's return value. When several frames are walked it reflects how the walk
    // ended: 0 if the last frame tried was refused, 1 if a handled frame is followed only by an
    // incomplete one.
    int result;
    int32_t status, result_int, result_int2;
    std::optional<std::string> data;  // nullopt: slot absent
    uint64_t result_len;
};

const std::optional<std::string> kOld = std::string("old");
const std::optional<std::string> kAbsent = std::nullopt;

// Two treatments of an empty blob are pinned here. Types 1053, 1055 and 1060 keep it as an empty
// string with length 0, while 1102, 1104, 1105, 1111 and 1112 replace the old data with null. A
// blob that is missing altogether gives 0 and leaves the old data in place.
std::vector<SlotCase> slot_cases()
{
    // Read as a signed number this is -1, which the status, lock id and integer replies treat like
    // a missing value: they return 0 and leave the slot alone.
    const std::string none = u32(0xFFFFFFFF);
    // A refusal does not always mean untouched slots: debug level 100 returns 0 yet stores 100,
    // and a missing level stores -1. Text handling differs too: 1091 cuts "te\0xt" to 2 bytes,
    // while 1112 keeps all 3 bytes of "a\0b". In the partial-frame row, 9 of the second frame's 12
    // bytes are present, so the first frame's status 0 stands and result_int stays 55.
    return {
        {"status 0", frame(1000, u32(0)), 1, 0, 55, 66, kOld, 3},
        {"status 31", frame(1000, u32(31)), 1, 31, 55, 66, kOld, 3},
        {"status missing", frame(1000, ""), 0, 77, 55, 66, kOld, 3},
        {"status none", frame(1000, none), 0, 77, 55, 66, kOld, 3},
        {"latest version", frame(1052, u32(12)), 1, 77, 12, 66, kOld, 3},
        {"latest version missing", frame(1052, ""), 1, 77, -1, 66, kOld, 3},
        {"location wchar empty kept", frame(1053, blob("")), 1, 77, 55, 66, std::string(), 0},
        {"location", frame(1055, blob("/srv/u")), 1, 77, 55, 66, std::string("/srv/u"), 6},
        {"location empty kept", frame(1055, blob("")), 1, 77, 55, 66, std::string(), 0},
        {"location missing", frame(1055, ""), 0, 77, 55, 66, kOld, 3},
        {"channel variable", frame(1060, u32(5) + blob("val")), 1, 77, 5, 66, std::string("val"), 3},
        {"channel variable empty kept", frame(1060, u32(5) + blob("")), 1, 77, 5, 66, std::string(), 0},
        {"channel variable no data", frame(1060, u32(5)), 0, 77, 55, 66, kOld, 3},
        {"lock id", frame(1072, u32(9)), 1, 77, 9, 66, kOld, 3},
        {"lock id none", frame(1072, none), 0, 77, 55, 66, kOld, 3},
        {"lock id missing", frame(1072, ""), 0, 77, 55, 66, kOld, 3},
        {"installation status cut at NUL",
         frame(1091, u32(1) + u32(2) + blob(std::string("te\0xt", 5))), 1, 77, 1, 2,
         std::string("te"), 2},
        {"installation status no text", frame(1091, u32(1) + u32(2)), 0, 77, 55, 66, kOld, 3},
        {"queue upstream id", frame(1100, u32(7)), 1, 77, 7, 66, kOld, 3},
        {"queue upstream missing", frame(1100, ""), 0, 77, 55, 66, kOld, 3},
        {"configuration int", frame(1101, u32(40)), 1, 77, 40, 66, kOld, 3},
        {"configuration int none", frame(1101, none), 0, 77, 55, 66, kOld, 3},
        {"configuration string", frame(1102, blob("abc")), 1, 77, 55, 66, std::string("abc"), 3},
        {"configuration string empty dropped", frame(1102, blob("")), 1, 77, 55, 66, kAbsent, 0},
        {"configuration string missing", frame(1102, ""), 0, 77, 55, 66, kOld, 3},
        {"statistics int", frame(1103, u32(12)), 1, 77, 12, 66, kOld, 3},
        {"statistics int none", frame(1103, none), 0, 77, 55, 66, kOld, 3},
        {"available updates empty dropped", frame(1104, blob("")), 1, 77, 55, 66, kAbsent, 0},
        {"configuration string2", frame(1105, blob("x")), 1, 77, 55, 66, std::string("x"), 1},
        {"configuration string2 empty dropped", frame(1105, blob("")), 1, 77, 55, 66, kAbsent, 0},
        {"pending messages", frame(1111, blob("m1;m2")), 1, 77, 55, 66, std::string("m1;m2"), 5},
        {"pending messages empty dropped", frame(1111, blob("")), 1, 77, 55, 66, kAbsent, 0},
        {"pending messages missing", frame(1111, ""), 0, 77, 55, 66, kOld, 3},
        {"message by id binary", frame(1112, blob(std::string("a\0b", 3))), 1, 77, 55, 66,
         std::string("a\0b", 3), 3},
        {"message by id empty dropped", frame(1112, blob("")), 1, 77, 55, 66, kAbsent, 0},
        {"ack", frame(1113, u32(5)), 1, 77, 5, 66, kOld, 3},
        {"ack missing is 0", frame(1113, ""), 1, 77, 0, 66, kOld, 3},
        {"debug level 99", frame(2070, u32(99)), 1, 77, 99, 66, kOld, 3},
        {"debug level 100", frame(2070, u32(100)), 0, 77, 100, 66, kOld, 3},
        {"debug level missing", frame(2070, ""), 0, 77, -1, 66, kOld, 3},
        {"no handler", frame(1200, u32(1)), 0, 77, 55, 66, kOld, 3},
        {"status then latest version", frame(1000, u32(0)) + frame(1052, u32(4)), 1, 0, 4, 66, kOld, 3},
        {"unhandled frame stops the walk",
         frame(1000, u32(0)) + frame(1200, "") + frame(1052, u32(4)), 0, 0, 55, 66, kOld, 3},
        {"exactly four bytes", u32(8), 0, 77, 55, 66, kOld, 3},
        {"length beyond the bytes", frame(1000, u32(0)).substr(0, 11), 0, 77, 55, 66, kOld, 3},
        {"handled frame then a partial one", frame(1000, u32(0)) + frame(1052, u32(4)).substr(0, 9),
         1, 0, 55, 66, kOld, 3},
    };
}

TEST_F(Dispatch, EachReplyTypeFillsItsSlots)
{
    for (const SlotCase &c : slot_cases()) {
        SCOPED_TRACE(c.name);
        // Every row needs a fresh context, or slots filled by one row would look like changes made
        // by the next. The first pass discards the context gtest's own SetUp() made, and the last
        // one is released by gtest's TearDown().
        TearDown();
        SetUp();
        EXPECT_EQ(dispatch(c.bytes), c.result);
        EXPECT_EQ(ctx->status, c.status);
        EXPECT_EQ(ctx->result_int, c.result_int);
        EXPECT_EQ(ctx->result_int2, c.result_int2);
        EXPECT_EQ(data(), c.data);
        EXPECT_EQ(ctx->result_len, c.result_len);
        // Data is followed by a terminator that result_len does not count: for the three bytes
        // "a\0b" it is at index 3. This also holds for an empty string, where it is at index 0.
        if (ctx->result_data != nullptr) {
            EXPECT_EQ(ctx->result_data[ctx->result_len], '\0');
        }
        EXPECT_TRUE(recorded.empty());
    }
}

TEST_F(Dispatch, HelloReplyKeepsServerTextOnlyForTheExactProtocolId)
{
    EXPECT_EQ(dispatch(clienttest::hello_reply()), 1);
    ASSERT_NE(ctx->server_text, nullptr);
    EXPECT_STREQ(ctx->server_text, "zep-agent");
    EXPECT_EQ(ctx->server_version, 3u);
    // A second accepted hello replaces the text (the first is released).
    EXPECT_EQ(dispatch(frame(1010, blob("TRZEP-EXTAPI-3") + u32(4) + blob("second"))), 1);
    EXPECT_STREQ(ctx->server_text, "second");
    EXPECT_EQ(ctx->server_version, 4u);

    // One character too long, one too short, and the right length in the wrong case: the
    // identifier has to match in length and case. A refused hello must not disturb the text
    // accepted earlier.
    for (const std::string id : {"TRZEP-EXTAPI-33", "TRZEP-EXTAPI-", "trzep-extapi-3"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(dispatch(clienttest::hello_reply(id)), 0);
        EXPECT_STREQ(ctx->server_text, "second");
    }
    // The version field here is readable and says 3, yet 4 stays stored: an incomplete hello must
    // not update the context halfway.
    EXPECT_EQ(dispatch(frame(1010, blob("TRZEP-EXTAPI-3") + u32(3))), 0);  // no text
    EXPECT_EQ(ctx->server_version, 4u);
}

TEST_F(Dispatch, ConsumesExactlyTheFieldsEachHandlerReads)
{
    // The status frame takes 12 bytes and 9 of the next frame's 12 follow. All 9 must remain, so
    // the walk may not consume even the length word of a frame that is not complete.
    uint64_t left = 0;
    const std::string partial = frame(1052, u32(4)).substr(0, 9);
    EXPECT_EQ(dispatch(frame(1000, u32(0)) + partial, &left), 1);
    EXPECT_EQ(left, partial.size());

    // A handler that cannot decode consumes nothing: its fields are read as
    // the next frame, here an incomplete one.
    EXPECT_EQ(dispatch(frame(1055, u32(100) + "abc"), &left), 0);
    // The 8 bytes of length word and type are gone, and the blob length 100 with "abc" remains,
    // which makes 4 + 3 = 7.
    EXPECT_EQ(left, 7u);
}

TEST_F(Dispatch, NotificationsCallTheirCallbacks)
{
    // All rows share one context, unlike in the slot test. The slot checks after the loop rely on
    // this, because they then cover every row at once.
    register_callbacks();
    void *ud = &user_data_token;
    // A handler that cannot decode all its fields consumes none of them; the
    // walk then reads those fields as the next frame, which ends it with 0
    // when they happen to look whole ("update without value").
    struct Row {
        // In "update without value" the callback still runs, with 0. The unread blob, length 4 and
        // "chan", then looks like a whole frame whose type is those four letters, so the result is
        // 0. In "progress text without text" only four bytes remain, too few for a frame, so the
        // result stays 1. Type 2021 reaches the same callback as 2020, with 4 as the second number
        // and 0 as the third.
        const char *name;
        std::string bytes;
        std::vector<Call> expected;
        int result = 1;
    } rows[] = {
        {"progress: first two numbers swapped", frame(2020, u32(7) + u32(8) + u32(9)),
         {{"progress", 8, 7, 9, std::nullopt, ud}}},
        {"progress: missing numbers are 0", frame(2020, u32(7) + u32(8)),
         {{"progress", 8, 7, 0, std::nullopt, ud}}},
        {"progress: no numbers", frame(2020, ""), {{"progress", 0, 0, 0, std::nullopt, ud}}},
        {"progress text", frame(2021, u32(5) + blob("fetching")),
         {{"progress", 5, 4, 0, std::string("fetching"), ud}}},
        {"progress text without text", frame(2021, u32(5)), {{"progress", 5, 4, 0, std::nullopt, ud}}},
        {"progress text without anything", frame(2021, ""), {{"progress", 0, 4, 0, std::nullopt, ud}}},
        {"channel variable", frame(2060, u32(0xFFFFFFFE)), {{"variable", -2, 0, 0, std::nullopt, ud}}},
        {"channel variable missing", frame(2060, ""), {{"variable", 0, 0, 0, std::nullopt, ud}}},
        {"update", frame(2010, blob("chan") + u32(3)), {{"update", 3, 0, 0, std::string("chan"), ud}}},
        {"update without value", frame(2010, blob("chan")),
         {{"update", 0, 0, 0, std::string("chan"), ud}}, 0},
        {"update without text", frame(2010, ""), {}},
        {"two notifications", frame(2060, u32(1)) + frame(2020, u32(1) + u32(2) + u32(3)),
         {{"variable", 1, 0, 0, std::nullopt, ud}, {"progress", 2, 1, 3, std::nullopt, ud}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        recorded.clear();
        EXPECT_EQ(dispatch(row.bytes), row.result);
        // Comparing the whole list also catches extra calls and a wrong order.
        EXPECT_EQ(recorded, row.expected);
    }
    EXPECT_EQ(ctx->status, 77);  // notifications touch no slot
    EXPECT_EQ(ctx->result_int, 55);
}

TEST_F(Dispatch, NotificationsWithoutCallbacksAreHandled)
{
    // A missing callback is not an error: the fields are decoded and the frame counts as handled,
    // so the result is 1.
    for (const std::string &bytes :
         {frame(2020, u32(1) + u32(2) + u32(3)), frame(2021, u32(1) + blob("t")), frame(2060, u32(1)),
          frame(2010, blob("chan") + u32(3))})
        EXPECT_EQ(dispatch(bytes), 1);
    EXPECT_TRUE(recorded.empty());
}

TEST_F(Dispatch, LogLines)
{
    clienttest::LogCapture log;
    register_callbacks();
    // The first number in the handle_reply line is the bytes in the buffer, the second the frame's
    // length word, which does not count itself. Here 12 + 18 = 30 bytes are waiting at first, with
    // length word 8 (type and value); after that frame 18 are left, with length word 14 (type,
    // blob length and 6 letters).
    dispatch(frame(1000, u32(0)) + frame(1111, blob("queued")));
    dispatch(frame(1111, ""));
    dispatch(frame(2070, u32(5)));
    dispatch(frame(2010, blob("chan") + u32(3)));
    // Removing the callback switches to the other update line. Neither update line ends in a
    // newline, so in the expected text the next line continues directly after "chan, 3".
    ctx->update_callback = nullptr;
    dispatch(frame(2010, blob("chan") + u32(3)));
    EXPECT_EQ(log.text(),
              "handle_reply for packet_type: 1000 (30 8 8)\n"
              "handle_reply for packet_type: 1111 (18 14 8)\n"
              "ZEP_API_PACKET_TYPE_SC_GET_PENDING_MESSAGES_REPLY handling begins\n"
              "handle_get_pending_messages_reply\n"
              "data is queued\n"
              "handle_reply for packet_type: 1111 (8 4 8)\n"
              "ZEP_API_PACKET_TYPE_SC_GET_PENDING_MESSAGES_REPLY handling begins\n"
              "handle_get_pending_messages_reply\n"
              "msg_data == NULL_PTR (0)\n"
              "handle_reply for packet_type: 2070 (12 8 8)\n"
              "handle_debug_level_reply0 (new level 5)\n"
              "handle_debug_level_reply9 (new level 5)\n"
              "handle_reply for packet_type: 2010 (20 16 8)\n"
              "handle_update_notification chan, 3"
              "handle_reply for packet_type: 2010 (20 16 8)\n"
              "handle_update_notification: No callback specified");
}

TEST_F(Dispatch, DebugLevelLinesFollowTheThreshold)
{
    clienttest::LogCapture log;
    // At this threshold the handle_reply and reply0 lines disappear and only reply9 remains, which
    // tells the levels of the two otherwise equal debug lines apart. The option value is passed
    // with its length, here 1.
    TRZEP_SetConfigOption("debug_level", "5", 1);
    dispatch(frame(2070, u32(5)));
    EXPECT_EQ(log.text(), "handle_debug_level_reply9 (new level 5)\n");
}

// Bytes that are not well-formed frames: the dispatcher must stay inside the
// buffer (AddressSanitizer watches), release what it decoded, and stop.
TEST_F(Dispatch, MalformedFrames)
{
    register_callbacks();
    // The length word only decides whether a frame is complete; it does not bound the fields. With
    // length 4, which covers just the type, the status after it is still read and the result is 1.
    // 0x7FFFFFFF is refused as incomplete, while 0x80000000 and 0xFFFFFFFF pass if type and value
    // follow, in line with a signed comparison. The update row gives 1 because its 6 unread bytes,
    // length 9 and "ab", form no whole frame.
    struct Row {
        const char *name;
        std::string bytes;
        int result;
    } rows[] = {
        {"empty", "", 0},
        {"one byte", "\x01", 0},
        {"length word 0, status follows", u32(0) + u32(1000) + u32(0), 1},
        {"length word 0, five bytes", u32(0) + std::string(1, '\0'), 0},
        {"length word 4, status follows", u32(4) + u32(1000) + u32(0), 1},
        {"length word 4, no type", u32(4) + std::string("\x00\x00\x03", 3), 0},
        {"length word 0x7FFFFFFF", u32(0x7FFFFFFF) + u32(1000) + u32(0), 0},
        {"length word 0xFFFFFFFF", u32(0xFFFFFFFF) + u32(1000) + u32(0), 1},
        {"length word 0xFFFFFFFF, nothing after", u32(0xFFFFFFFF) + std::string(1, '\0'), 0},
        {"length word 0x80000000", u32(0x80000000) + u32(1103) + u32(3), 1},
        {"blob length beyond the frame", frame(1102, u32(50) + "abc"), 0},
        {"blob length 0xFFFFFFFF", frame(1102, u32(0xFFFFFFFF)), 0},
        {"hello with a huge blob", frame(1010, u32(0x7FFFFFF0) + "TR"), 0},
        {"update text beyond the frame", frame(2010, u32(9) + "ab"), 1},
        // The callback runs; the undecoded fields are then read as a frame of
        // an unknown type.
        {"progress text with a huge length", frame(2021, u32(1) + u32(0xFFFFFFF0)), 0},
        {"truncated status", frame(1000, u32(0)).substr(0, 10), 0},
        {"unknown type 0", frame(0, ""), 0},
        {"unknown type 0xFFFFFFFF", frame(0xFFFFFFFF, u32(1)), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dispatch(row.bytes), row.result);
    }
}

// Random bytes, and random mutations of valid frames: nothing read outside the
// buffer, nothing leaked, the walk always ends.
TEST_F(Dispatch, SurvivesArbitraryBytes)
{
    // With callbacks set, damaged notifications also run through the code that hands decoded text
    // and numbers out.
    register_callbacks();
    // Starting from valid frames keeps most type words intact, so the damage reaches the field
    // decoding of the handlers; purely random bytes would nearly always stop at an unknown type.
    const std::string seeds[] = {
        frame(1000, u32(0)), frame(1010, blob("TRZEP-EXTAPI-3") + u32(3) + blob("t")),
        frame(1060, u32(1) + blob("v")), frame(1091, u32(1) + u32(2) + blob("t")),
        frame(1111, blob("m")), frame(2010, blob("c") + u32(1)), frame(2021, u32(1) + blob("t")),
        frame(2020, u32(1) + u32(2) + u32(3)), frame(2070, u32(1)),
    };
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        std::string bytes;
        // One to three frames, joined so that damage in one can shift where the next is taken to
        // begin.
        const int frames = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < frames; ++f)
            bytes += seeds[rng() % std::size(seeds)];
        // Zero to three bytes are overwritten, so some inputs stay valid. The emptiness checks
        // here and below keep the modulus from being zero.
        const int flips = static_cast<int>(rng() % 4);
        for (int k = 0; k < flips && !bytes.empty(); ++k)
            bytes[rng() % bytes.size()] = static_cast<char>(rng());
        // About a third of the inputs are also cut, to anything from 0 bytes to one less than the
        // full size, which ends them in the middle of a word, a blob or a header.
        if (rng() % 3 == 0 && !bytes.empty())
            bytes.resize(rng() % bytes.size());
        // The context is kept for all rounds, so handlers keep replacing data and server text left
        // by earlier ones; a buffer not released on the way would show as a leak.
        const int r = dispatch(bytes);
        ASSERT_TRUE(r == 0 || r == 1);
    }
}

}  // namespace
