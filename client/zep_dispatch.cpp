// The reply dispatcher: walks the whole frames at the front of a buffer and
// hands each to the handler of its packet type. Handlers decode their fields
// straight from the buffer, consuming them; the next frame is taken to start
// where a handler stopped reading.
#include "client/zep_dispatch.h"

#include <cstdlib>
#include <cstring>

#include "client/zep_log.h"
#include "protocol/zep_frame.h"
#include "protocol/zep_hello_reply.h"
#include "protocol/zep_packets.h"
#include "trzep/trl_alloc.h"
#include "trzep/trl_pack.h"

namespace {

using zep_reply_handler = int (*)(zep_context *, trl_buffer *);

// Turns received frames into values in the handle's slots or into callback calls.
// zep_dispatch_frames holds the handle's lock, reads each header and finds the handler in one
// table. Reply handlers leave status, integers, data or server details for the operation that
// reads them afterwards; notification handlers pass their fields to a registered callback and
// store nothing. Handlers return 1 for handled and 0 for failed, and the walk returns the value of
// the last one.
constexpr uint32_t ZEP_NO_VALUE = 0xFFFFFFFF;

// On failure the caller's start value stands, which is how several handlers supply a default for a
// missing field.
bool decode_u32(trl_buffer *reply, uint32_t *value)
{
    return trl_buffer_unpack(reply, PACK_U32, value, PACK_END) != 0;
}

// Takes ownership of `data` into the data slot. An empty answer is kept as an
// empty text, or dropped (slot absent, length 0).
enum class zep_empty { kept, dropped };

void store_data(zep_context *ctx, char *data, uint32_t length, zep_empty empty)
{
    // The old answer goes first, even when the new one is dropped, so an operation cannot pick up
    // the data of an earlier reply.
    std::free(ctx->result_data);
    if (length == 0 && empty == zep_empty::dropped) {
        std::free(data);
        data = nullptr;
    }
    ctx->result_data = data;
    ctx->result_len = length;
}

// Decodes one blob; false (nothing kept) when it is missing or its copy
// could not be made.
bool decode_blob(trl_buffer *reply, char **data, uint32_t *length)
{
    *data = nullptr;
    *length = 0;
    if (trl_buffer_unpack(reply, PACK_BLOB, data, length, PACK_END) != 0 && *data != nullptr)
        return true;
    // A block may exist although a later part of the decoding failed; free() accepts null when
    // there is none.
    std::free(*data);
    *data = nullptr;
    return false;
}

// The choice is a template argument because the table holds plain function pointers, which cannot
// carry an extra parameter.
template <zep_empty Empty>
int handle_data_reply(zep_context *ctx, trl_buffer *reply)
{
    char *data;
    uint32_t length;
    if (!decode_blob(reply, &data, &length))
        return 0;
    store_data(ctx, data, length, Empty);
    return 1;
}

int handle_status_reply(zep_context *ctx, trl_buffer *reply)
{
    uint32_t status = ZEP_NO_VALUE;
    // A missing word and 0xFFFFFFFF both leave ctx->status as it was. After a cleared start,
    // zep_call::status_result then gives TRZEP_INTERNAL_ERROR.
    if (!decode_u32(reply, &status) || status == ZEP_NO_VALUE)
        return 0;
    // A refusal also counts as handled here; zep_call::exchange tells it apart by the nonzero
    // status.
    ctx->status = static_cast<int32_t>(status);
    return 1;
}

int handle_hello_reply(zep_context *ctx, trl_buffer *reply)
{
    zep_hello_reply hello;
    const uint64_t used =
        zep_decode_hello_reply(trl_buffer_data(reply), trl_buffer_length(reply), &hello);
    // The bytes used are consumed even if the reply is rejected below, as the next frame is looked
    // for right after them.
    trl_buffer_consume(reply, used);
    if (used == 0 || !hello.our_protocol || hello.text == nullptr) {
        // The decoded text belongs to this function until it is stored, so the reject path
        // releases it.
        std::free(hello.text);
        return 0;
    }
    std::free(ctx->server_text);
    ctx->server_text = hello.text;
    ctx->server_version = hello.version;
    return 1;
}

int handle_latest_version_reply(zep_context *ctx, trl_buffer *reply)
{
    uint32_t value = ZEP_NO_VALUE;  // -1 when the field is missing
    // The result is ignored on purpose: a missing field is a handled reply whose result_int is -1,
    // the same value int_request gives on failure.
    decode_u32(reply, &value);
    ctx->result_int = static_cast<int32_t>(value);
    return 1;
}

int handle_channel_variable_reply(zep_context *ctx, trl_buffer *reply)
{
    uint32_t value = 0;
    char *data = nullptr;
    uint32_t length = 0;
    // Both fields must decode before a slot changes, so a partial reply cannot pair a new integer
    // with old data.
    if (trl_buffer_unpack(reply, PACK_U32, &value, PACK_BLOB, &data, &length, PACK_END) == 0 ||
        data == nullptr) {
        std::free(data);
        return 0;
    }
    ctx->result_int = static_cast<int32_t>(value);
    store_data(ctx, data, length, zep_empty::kept);
    return 1;
}

// Integer answers where the missing field and 0xFFFFFFFF both mean "none".
int handle_int_or_none_reply(zep_context *ctx, trl_buffer *reply)
{
    uint32_t value = ZEP_NO_VALUE;
    if (!decode_u32(reply, &value) || value == ZEP_NO_VALUE)
        return 0;
    ctx->result_int = static_cast<int32_t>(value);
    return 1;
}

int handle_installation_status_reply(zep_context *ctx, trl_buffer *reply)
{
    uint32_t first = 0;
    uint32_t second = 0;
    char *text = nullptr;
    uint32_t length = 0;
    if (trl_buffer_unpack(reply, PACK_U32, &first, PACK_U32, &second, PACK_BLOB, &text, &length,
                          PACK_END) == 0 ||
        text == nullptr) {
        std::free(text);
        return 0;
    }
    std::free(ctx->result_data);
    // Data after an embedded NUL is lost: the 5 bytes "ab", NUL, "cd" are stored as "ab" with
    // result_len 2. The decoded length is not used.
    ctx->result_data = xstrdup(text);  // up to the first NUL
    ctx->result_len = std::strlen(ctx->result_data);
    ctx->result_int = static_cast<int32_t>(first);
    ctx->result_int2 = static_cast<int32_t>(second);
    // The slot holds its own copy, so the decoded block is still this function's to release.
    std::free(text);
    return 1;
}

int handle_queue_upstream_reply(zep_context *ctx, trl_buffer *reply)
{
    uint32_t value = 0;
    // Only a missing field fails here; 0xFFFFFFFF is accepted and stored as -1, unlike in
    // handle_int_or_none_reply.
    if (!decode_u32(reply, &value))
        return 0;
    ctx->result_int = static_cast<int32_t>(value);
    return 1;
}

int handle_pending_messages_reply(zep_context *ctx, trl_buffer *reply)
{
    zep_log(6, "ZEP_API_PACKET_TYPE_SC_GET_PENDING_MESSAGES_REPLY handling begins\n");
    zep_log(6, "handle_get_pending_messages_reply\n");
    char *data;
    uint32_t length;
    if (!decode_blob(reply, &data, &length)) {
        zep_log(6, "msg_data == NULL_PTR (%d)\n", static_cast<int>(length));
        return 0;
    }
    zep_log(6, "data is %s\n", data);
    // An empty answer leaves a null data slot with length 0 and is still handled.
    store_data(ctx, data, length, zep_empty::dropped);
    return 1;
}

int handle_ack_message_reply(zep_context *ctx, trl_buffer *reply)
{
    uint32_t value = 0;  // 0 when the field is missing
    decode_u32(reply, &value);
    ctx->result_int = static_cast<int32_t>(value);
    return 1;
}

// Notifications call their callback even when their numbers do not decode;
// missing numbers are passed as 0.
int handle_update_notification(zep_context *ctx, trl_buffer *reply)
{
    char *text = nullptr;
    uint32_t length = 0;
    uint32_t value = 0;
    trl_buffer_unpack(reply, PACK_BLOB, &text, &length, PACK_U32, &value, PACK_END);
    // Without a text there is nothing to pass on, yet the frame counts as handled.
    if (text == nullptr)
        return 1;
    const auto number = static_cast<int32_t>(value);
    if (ctx->update_callback != nullptr) {
        zep_log(2, "handle_update_notification %s, %d", text, number);
        // The callback runs with the handle's lock held and may start operations on the same
        // thread. The text is freed right after it returns, so a callback that needs it later must
        // copy it.
        ctx->update_callback(text, number, ctx->update_user_data);
    } else {
        zep_log(2, "handle_update_notification: No callback specified");
    }
    std::free(text);
    return 1;
}

int handle_progress_notification(zep_context *ctx, trl_buffer *reply)
{
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t third = 0;
    trl_buffer_unpack(reply, PACK_U32, &first, PACK_U32, &second, PACK_U32, &third, PACK_END);
    // The first two numbers change places: words 1, 2, 3 on the wire reach the callback as 2, 1,
    // 3, with null where the text variant passes its text.
    if (ctx->progress_callback != nullptr)
        ctx->progress_callback(static_cast<int32_t>(second), static_cast<int32_t>(first),
                               static_cast<int32_t>(third), nullptr, ctx->progress_user_data);
    return 1;
}

int handle_progress_text_notification(zep_context *ctx, trl_buffer *reply)
{
    uint32_t first = 0;
    char *text = nullptr;
    uint32_t length = 0;
    trl_buffer_unpack(reply, PACK_U32, &first, PACK_BLOB, &text, &length, PACK_END);
    // The text may be null here, when the blob did not decode, so the callback has to allow for
    // that.
    if (ctx->progress_callback != nullptr)
        ctx->progress_callback(static_cast<int32_t>(first), 4, 0, text, ctx->progress_user_data);
    std::free(text);
    return 1;
}

int handle_channel_variable_notification(zep_context *ctx, trl_buffer *reply)
{
    uint32_t value = 0;
    decode_u32(reply, &value);
    if (ctx->variable_callback != nullptr)
        ctx->variable_callback(static_cast<int32_t>(value), ctx->variable_user_data);
    return 1;
}

int handle_debug_level_reply(zep_context *ctx, trl_buffer *reply)
{
    uint32_t level = ZEP_NO_VALUE;
    decode_u32(reply, &level);
    zep_log(0, "handle_debug_level_reply0 (new level %d)\n", static_cast<int>(level));
    zep_log(9, "handle_debug_level_reply9 (new level %d)\n", static_cast<int>(level));
    ctx->result_int = static_cast<int32_t>(level);
    // The level is stored before this range check: 120 stays in result_int, but the reply counts
    // as failed. A missing level is 0xFFFFFFFF and fails the same way.
    return level <= 99 ? 1 : 0;
}

struct zep_reply_entry {
    uint32_t type;
    zep_reply_handler handle;
};

// A new packet type needs a row here, as a type without one stops the walk. Both location replies
// share a handler because the bytes are stored undecoded; the character width matters only when
// they are copied out.
constexpr zep_reply_entry zep_reply_handlers[] = {
    {ZEP_API_PACKET_TYPE_SC_STATUS_REPLY, handle_status_reply},
    {ZEP_API_PACKET_TYPE_SC_HELLO_REPLY, handle_hello_reply},
    {ZEP_API_PACKET_TYPE_SC_GET_LATEST_UPDATE_VERSION_REPLY, handle_latest_version_reply},
    {ZEP_API_PACKET_TYPE_SC_GET_UPDATE_LOCATION_WCHAR_REPLY, handle_data_reply<zep_empty::kept>},
    {ZEP_API_PACKET_TYPE_SC_GET_UPDATE_LOCATION_REPLY, handle_data_reply<zep_empty::kept>},
    {ZEP_API_PACKET_TYPE_SC_GET_CHANNEL_VARIABLE_REPLY, handle_channel_variable_reply},
    {ZEP_API_PACKET_TYPE_SC_LOCK_UPDATE_REPLY, handle_int_or_none_reply},
    {ZEP_API_PACKET_TYPE_SC_GET_INSTALLATION_STATUS_REPLY, handle_installation_status_reply},
    {ZEP_API_PACKET_TYPE_SC_QUEUE_UPSTREAM_REPLY, handle_queue_upstream_reply},
    {ZEP_API_PACKET_TYPE_SC_GET_CONFIGURATION_INT_REPLY, handle_int_or_none_reply},
    {ZEP_API_PACKET_TYPE_SC_GET_CONFIGURATION_STRING_REPLY, handle_data_reply<zep_empty::dropped>},
    {ZEP_API_PACKET_TYPE_SC_GET_STATISTICS_INT_REPLY, handle_int_or_none_reply},
    {ZEP_API_PACKET_TYPE_SC_GET_AVAILABLE_UPDATES_REPLY, handle_data_reply<zep_empty::dropped>},
    {ZEP_API_PACKET_TYPE_SC_GET_CONFIGURATION_STRING2_REPLY, handle_data_reply<zep_empty::dropped>},
    {ZEP_API_PACKET_TYPE_SC_GET_PENDING_MESSAGES_REPLY, handle_pending_messages_reply},
    {ZEP_API_PACKET_TYPE_SC_GET_MESSAGE_BY_ID_REPLY, handle_data_reply<zep_empty::dropped>},
    {ZEP_API_PACKET_TYPE_SC_ACK_MESSAGE_BY_ID_REPLY, handle_ack_message_reply},
    {ZEP_API_PACKET_TYPE_SC_UPDATE_NOTIFICATION, handle_update_notification},
    {ZEP_API_PACKET_TYPE_SC_PROGRESS_NOTIFICATION, handle_progress_notification},
    {ZEP_API_PACKET_TYPE_SC_PROGRESS_TEXT_NOTIFICATION, handle_progress_text_notification},
    {ZEP_API_PACKET_TYPE_SC_CHANNEL_VARIABLE_CHANGE_NOTIFICATION,
     handle_channel_variable_notification},
    {ZEP_API_PACKET_TYPE_SC_DEBUG_LEVEL_REPLY, handle_debug_level_reply},
};

zep_reply_handler find_handler(uint32_t type)
{
    for (const zep_reply_entry &entry : zep_reply_handlers)
        if (entry.type == type)
            return entry.handle;
    return nullptr;
}

// True when the unread bytes start with a whole frame. The length word is
// taken as signed: the dispatcher's own, looser test; handlers never read
// beyond the buffer whatever it says.
bool frame_complete(trl_buffer *reply)
{
    const uint64_t have = trl_buffer_length(reply);
    // The length word alone is not enough; at least one byte must follow it.
    if (have <= 4)
        return false;
    const auto word = static_cast<int32_t>(zep_frame_length(trl_buffer_data(reply)));
    // The sum is made in 64 bits because a word near the top of the signed range would overflow 32
    // bits when 4 is added. A word of 8 needs 12 bytes: 11 wait, 12 pass.
    return int64_t{word} + 4 <= static_cast<int64_t>(have);
}

}  // namespace

int zep_dispatch_frames(zep_context *ctx, trl_buffer *reply, zep_dispatch_walk *walk)
{
    // The lock is recursive, so an operation that already holds it passes, while dispatch on
    // another thread waits.
    zep_context_lock guard(ctx);
    *walk = {0, false};
    // With no whole frame in the buffer this 0 is returned, so an empty reply counts as not
    // handled.
    int last = 0;
    while (frame_complete(reply)) {
        // Taken before the header is consumed, so the log line shows the size including its 8
        // bytes.
        const uint64_t unread = trl_buffer_length(reply);
        uint32_t length = 0;
        uint32_t type = 0;
        // A complete frame can still be too short for a header: 6 bytes with a length word of 2
        // pass the loop test but lack the type word. Otherwise each round consumes 8 bytes or
        // more, so the loop ends.
        if (trl_buffer_unpack(reply, PACK_U32, &length, PACK_U32, &type, PACK_END) == 0) {
            walk->stopped = true;
            return 0;
        }
        zep_log(2, "handle_reply for packet_type: %d (%d %d %d)\n", static_cast<int>(type),
                static_cast<int>(unread), static_cast<int>(length), 8);
        const zep_reply_handler handle = find_handler(type);
        if (handle == nullptr) {
            // The header is already consumed but the body is not, so the start of the next frame
            // is unknown and the rest stays unread.
            walk->stopped = true;
            return 0;
        }
        // A handler's 0 does not end the walk, and a later frame replaces it: results 0 then 1
        // return 1. The frame is counted either way.
        last = handle(ctx, reply);
        ++walk->frames;
    }
    return last;
}

// For callers that need only the result; the frame count and the stop mark are discarded.
int zep_dispatch_reply(zep_context *ctx, trl_buffer *reply)
{
    zep_dispatch_walk walk;
    return zep_dispatch_frames(ctx, reply, &walk);
}
