// The standalone parsers and the client's reply dispatcher read the same
// reply bytes to the same answer: each frame goes through both, and what a
// parser reports is compared with what the dispatcher leaves in a handle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "builders_test_util.h"
#include "client/zep_context.h"
#include "client/zep_dispatch.h"
#include "test_util.h"
#include "trzep/trl_buffer.h"
#include "trzep/zep_builders.h"

namespace {

using buildtest::data_of;
using testutil::frame;
using testutil::hex;

using testutil::blob;
using testutil::u32;

// Builds reply frames from a type number and packed fields, then runs the same bytes along two
// paths. `dispatch` feeds them to a fresh context and copies that context's slots into a `Slots`
// value, while the test calls the matching `zep_parse_*` function with plain output variables.
// Many checks ask only that both paths agree on acceptance, and values are compared once a reply
// is accepted. Progress calls reach the `Slots` value through `on_progress`, whose user pointer is
// the vector inside it.
struct Progress {
    int32_t first, second, third;
    std::optional<std::string> text;
    bool operator==(const Progress &) const = default;
};

// Copies the text during the call, so the record does not depend on how long the caller's pointer
// lives. A null text becomes `nullopt`, which stays distinct from an empty string when two records
// are compared.
void on_progress(int32_t first, int32_t second, int32_t third, const char *text, void *user)
{
    static_cast<std::vector<Progress> *>(user)->push_back(
        {first, second, third, text != nullptr ? std::optional<std::string>(text) : std::nullopt});
}

// What the dispatcher left in a handle whose status an operation has just
// cleared.
struct Slots {
    int handled;
    int32_t status;
    int32_t result_int;
    // Absent when the context held a null `result_data`, which is different from a present but
    // empty string.
    std::optional<std::string> data;
    uint64_t result_len;
    std::vector<Progress> progress;
};

// Uses a new context for every frame, so no slot value carries over from an earlier one.
// Everything a test needs is copied out before the context is freed.
Slots dispatch(const std::string &bytes)
{
    zep_context *ctx = zep_context_new();
    Slots slots{};
    ctx->status = 0;
    // None of the frames in these tests carries 55, so a result slot the dispatcher never wrote
    // shows up as a mismatch instead of passing as a plausible 0.
    ctx->result_int = 55;
    ctx->progress_callback = on_progress;
    ctx->progress_user_data = &slots.progress;
    trl_buffer *reply = trl_buffer_new();
    trl_buffer_append(reply, bytes.data(), bytes.size());
    slots.handled = zep_dispatch_reply(ctx, reply);
    trl_buffer_free(reply);
    slots.status = ctx->status;
    slots.result_int = ctx->result_int;
    // The copy goes by length, not up to a NUL, so bytes after an inner NUL are kept for the
    // comparisons.
    if (ctx->result_data != nullptr)
        slots.data = std::string(ctx->result_data, ctx->result_len);
    slots.result_len = ctx->result_len;
    std::free(ctx->result_data);
    zep_context_free(ctx);
    return slots;
}

// A text as the parsers hand it over: up to a NUL inside, zero-padded.
std::string up_to_nul(const std::string &text)
{
    // For the five bytes "ab\0cd", `strlen` gives 2, so "ab" is kept and the resize pads it to
    // "ab\0\0\0". The length stays 5, matching the size the parsers report.
    std::string out = text.substr(0, std::strlen(text.c_str()));
    out.resize(text.size(), '\0');
    return out;
}

TEST(ParseLikeDispatch, StatusReplies)
{
    for (const std::string &bytes :
         {frame(1000, u32(0)), frame(1000, u32(5)), frame(1000, u32(0xFFFFFFFF)), frame(1000, "")}) {
        SCOPED_TRACE(hex(bytes));
        const Slots slots = dispatch(bytes);
        // Both conditions count: a refusal code is left in `status`, as the frame with 31 in the
        // lock test shows, so `handled` alone does not mean success.
        const bool accepted = slots.handled == 1 && slots.status == 0;
        EXPECT_EQ(zep_parse_status_reply(nullptr, data_of(bytes), bytes.size()) == TRZEP_OK,
                  accepted);
    }
}

TEST(ParseLikeDispatch, QueueUpstreamAndLockReplies)
{
    for (uint32_t type : {1100u, 1072u}) {
        // The empty string makes a frame whose identifier is missing altogether, as opposed to one
        // that holds 0.
        for (const std::string &fields : {u32(42), u32(0), std::string()}) {
            const std::string bytes = frame(type, fields);
            SCOPED_TRACE(hex(bytes));
            const Slots slots = dispatch(bytes);
            int32_t identifier = 0;
            TRZEP_LOCK *lock = nullptr;
            const int result =
                type == 1100
                    ? zep_parse_queue_upstream_reply(nullptr, data_of(bytes), bytes.size(),
                                                     &identifier)
                    : zep_parse_lock_update_reply(nullptr, data_of(bytes), bytes.size(), "pkg", 1,
                                                  &lock);
            // Only agreement is required here: the test passes if both accept or both refuse the
            // frame.
            EXPECT_EQ(result == TRZEP_OK, slots.handled == 1);
            if (result == TRZEP_OK) {
                EXPECT_EQ(type == 1100 ? identifier : lock->lock_id, slots.result_int);
            }
            // The lock and its name are separate heap allocations owned by the caller. The name
            // must go first, because it is reached through the lock.
            if (lock != nullptr) {
                std::free(const_cast<char *>(lock->name));
                std::free(lock);
            }
        }
    }
    // An agent's "no lock", and a refusal by status, are refused by both.
    const std::string none = frame(1072, u32(0xFFFFFFFF));
    TRZEP_LOCK *lock = nullptr;
    EXPECT_EQ(dispatch(none).handled, 0);
    EXPECT_EQ(zep_parse_lock_update_reply(nullptr, data_of(none), none.size(), "pkg", 1, &lock),
              TRZEP_LOCK_ERROR);
    const std::string refused = frame(1000, u32(31));
    EXPECT_EQ(dispatch(refused).status, 31);
    EXPECT_EQ(zep_parse_lock_update_reply(nullptr, data_of(refused), refused.size(), "pkg", 1,
                                          &lock),
              TRZEP_LOCK_ERROR);
    // Neither refusal may hand out a lock; the pointer must still be null after both calls.
    EXPECT_EQ(lock, nullptr);
}

TEST(ParseLikeDispatch, ChannelVariableReplies)
{
    // The explicit length 3 keeps the "b"; built from the literal alone, the string would end at
    // the NUL.
    const std::string inner_nul("a\0b", 3);
    // The last entry has an attribute but no value. 0xFFFFFFFE checks that the attribute is read
    // as signed, giving -2 on both sides.
    for (const std::string &fields :
         {u32(3) + blob("hello"), u32(0) + blob(""), u32(0xFFFFFFFE) + blob(inner_nul), u32(3)}) {
        const std::string bytes = frame(1060, fields);
        SCOPED_TRACE(hex(bytes));
        const Slots slots = dispatch(bytes);
        int32_t attribute = 0;
        char value[64];
        // Goes in as the buffer's capacity and comes back as the value's length.
        uint64_t size = sizeof value;
        const int result = zep_parse_get_channel_variable_reply(nullptr, data_of(bytes),
                                                                bytes.size(), &attribute, value,
                                                                &size);
        // Has to be fatal, since the lines below read outputs that mean something only when both
        // sides accepted the reply.
        ASSERT_EQ(result == TRZEP_OK, slots.handled == 1);
        if (result != TRZEP_OK)
            continue;
        EXPECT_EQ(attribute, slots.result_int);
        EXPECT_EQ(size, slots.result_len);
        // The value is compared whole, without `up_to_nul`: "a\0b" must come back as three bytes.
        // `value()` throws if the slot is absent, so an empty value must still leave data present.
        EXPECT_EQ(hex(std::string(value, size)), hex(slots.data.value()));
    }
}

TEST(ParseLikeDispatch, LocationReplies)
{
    // Two 4-byte characters, "A" and "B", with the low byte first.
    const std::string wide("A\0\0\0B\0\0\0", 8);
    for (const std::string &text : {std::string("/opt/x"), std::string(), std::string("ab\0cd", 5), wide}) {
        for (uint32_t type : {1055u, 1053u}) {
            const std::string bytes = frame(type, blob(text));
            SCOPED_TRACE(hex(bytes));
            const Slots slots = dispatch(bytes);
            char buffer[64];
            // A non-zero fill proves that the zero padding after an inner NUL was written by the
            // parser and was not there already.
            std::memset(buffer, 0x55, sizeof buffer);
            // Wide locations count their capacity in 4-byte characters.
            uint64_t size = type == 1055 ? sizeof buffer : sizeof buffer / 4;
            const int result =
                type == 1055 ? zep_parse_get_update_location_reply(nullptr, data_of(bytes),
                                                                   bytes.size(), buffer, &size)
                             : zep_parse_get_update_location_wchar_reply(
                                   nullptr, data_of(bytes), bytes.size(), buffer, &size);
            ASSERT_EQ(result, TRZEP_OK);
            ASSERT_EQ(slots.handled, 1);
            ASSERT_TRUE(slots.data.has_value()) << "an empty location is kept";
            // Cutting at the first NUL would reduce the wide text to its "A", so only the narrow
            // form is cut.
            const std::string expected = type == 1055 ? up_to_nul(*slots.data) : *slots.data;
            // The span comes from the dispatcher's byte count, because `size` is given in
            // characters for the wide form.
            EXPECT_EQ(hex(std::string(buffer, slots.result_len)), hex(expected));
        }
    }
    // A frame with no text field at all, unlike the empty text above, is refused by both.
    const std::string missing = frame(1055, "");
    char buffer[8];
    uint64_t size = sizeof buffer;
    EXPECT_EQ(dispatch(missing).handled, 0);
    EXPECT_EQ(zep_parse_get_update_location_reply(nullptr, data_of(missing), missing.size(),
                                                  buffer, &size),
              TRZEP_ERROR);
}

// The integer operations return `result_int` when the reply was handled and
// -1 otherwise; a parser's value counts when it returns 0, and -1 otherwise.
TEST(ParseLikeDispatch, IntegerReplies)
{
    using IntParser = int (*)(zep_message_context *, const uint8_t *, uint64_t, int32_t *);
    const struct {
        uint32_t type;
        IntParser parse;
    } parsers[] = {
        {1103, zep_parse_get_statistics_int_reply},
        {1101, zep_parse_get_configuration_int_reply},
        {1052, zep_parse_get_latest_update_version_reply},
    };
    for (const auto &p : parsers) {
        // 0xFFFFFFFB reads as -5, a negative answer that must survive. 0xFFFFFFFF reads as -1, the
        // same number that stands for failure.
        for (const std::string &fields : {u32(12), u32(0xFFFFFFFB), u32(0xFFFFFFFF), std::string()}) {
            const std::string bytes = frame(p.type, fields);
            SCOPED_TRACE(hex(bytes));
            const Slots slots = dispatch(bytes);
            int32_t value = 0;
            const int result = p.parse(nullptr, data_of(bytes), bytes.size(), &value);
            // Both sides are folded into one number before comparing, so an answer of -1 and a
            // refused reply count as equal.
            EXPECT_EQ(result == TRZEP_OK ? value : -1, slots.handled == 1 ? slots.result_int : -1);
        }
    }
}

TEST(ParseLikeDispatch, ConfigurationStringReplies)
{
    using StringParser =
        int (*)(zep_message_context *, const uint8_t *, uint64_t, char *, uint64_t *);
    const struct {
        uint32_t type;
        StringParser parse;
    } parsers[] = {
        {1102, zep_parse_get_configuration_string_reply},
        {1105, zep_parse_get_configuration_string2_reply},
    };
    for (const auto &p : parsers) {
        for (const std::string &text : {std::string("value"), std::string(), std::string("ab\0cd", 5)}) {
            const std::string bytes = frame(p.type, blob(text));
            SCOPED_TRACE(hex(bytes));
            const Slots slots = dispatch(bytes);
            char buffer[64];
            uint64_t size = sizeof buffer;
            ASSERT_EQ(p.parse(nullptr, data_of(bytes), bytes.size(), buffer, &size), TRZEP_OK);
            ASSERT_EQ(slots.handled, 1);
            // The reported size covers the full text even when it holds a NUL: 5 for "ab\0cd",
            // though only "ab" is kept.
            EXPECT_EQ(size, slots.result_len);
            // An empty answer leaves the dispatcher's slot absent.
            EXPECT_EQ(hex(std::string(buffer, size)), hex(up_to_nul(slots.data.value_or(""))));
        }
    }
}

TEST(ParseLikeDispatch, ProgressNotificationsGiveTheCallbacksNumbers)
{
    for (const std::string &bytes :
         {frame(2020, u32(7) + u32(8) + u32(9)), frame(2021, u32(50) + blob("half")),
          frame(2021, u32(0xFFFFFFFF) + blob(""))}) {
        SCOPED_TRACE(hex(bytes));
        const Slots slots = dispatch(bytes);
        // Exactly one callback per frame; stopping here also keeps `front()` below from reading an
        // empty vector.
        ASSERT_EQ(slots.progress.size(), 1u);
        // Starts zeroed, so a number the parser leaves unwritten is compared as 0.
        Progress parsed{};
        char *text = nullptr;
        ASSERT_EQ(zep_parse_progress_notification(nullptr, data_of(bytes), bytes.size(),
                                                  &parsed.first, &parsed.second, &parsed.third,
                                                  &text, nullptr),
                  TRZEP_OK);
        // Null stays `nullopt`, so the parser and the callback must also agree on whether an empty
        // text is absent or present.
        if (text != nullptr)
            parsed.text = std::string(text);
        std::free(text);
        EXPECT_EQ(parsed, slots.progress.front());
        // Both frame types, 2020 and 2021, fall into the same class.
        EXPECT_EQ(zep_classify_notification(data_of(bytes), bytes.size()), 1);
    }
}

}  // namespace
