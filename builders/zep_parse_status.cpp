// Standalone parsers of the replies that carry a status, an upstream
// identifier or a lock identifier.
#include "trzep/zep_builders.h"

#include <cstdlib>
#include <cstring>

#include "builders/zep_parse_frame.h"
#include "protocol/zep_packets.h"
#include "trzep/trl_pack.h"

namespace {

// Decodes single reply frames held in plain byte arrays, with no use of the message context each
// parser is given. The status replies share one path, parse_status, which goes from the whole
// frame to the packet type to the first word after the 8-byte header. The upstream parser takes
// the same steps for its own packet type and hands out that word, while the lock parser turns the
// third word into a heap record for the caller. Nothing is kept between calls.
constexpr uint32_t ZEP_NO_LOCK = 0xFFFFFFFF;

// A frame that is not whole counts as a bad parameter, an unreadable header as an internal error,
// and a wrong type, a missing word or a refusal as TRZEP_ERROR.
int parse_status(const uint8_t *bytes, uint64_t count)
{
    if (!zep_frame_whole(bytes, count))
        return TRZEP_INVALID_PARAMETER;
    uint32_t type = 0;
    if (!zep_frame_header(bytes, count, &type))
        return TRZEP_INTERNAL_ERROR;
    if (type != ZEP_API_PACKET_TYPE_SC_STATUS_REPLY)
        return TRZEP_ERROR;
    uint32_t status = 0;
    // count - 8 is unsigned and would wrap below 8 bytes, so this must stay after the header
    // check. The return value matters because status starts at 0, which would otherwise read as
    // success.
    if (trl_unpack(bytes + 8, count - 8, PACK_U32, &status, PACK_END) == 0)
        return TRZEP_ERROR;
    // The agent's number is not passed on: 5 and 70 both become TRZEP_ERROR.
    return status == 0 ? TRZEP_OK : TRZEP_ERROR;
}

// Both blocks come from plain malloc so that the caller may release them
// with free(), and a failure is reported rather than fatal.
TRZEP_LOCK *new_lock(const char *name, int32_t version, int32_t lock_id)
{
    // The NUL is counted, so "abc" takes 4 bytes and the copy below brings its terminator along.
    const size_t length = std::strlen(name) + 1;
    auto *copy = static_cast<char *>(std::malloc(length));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, name, length);
    auto *lock = static_cast<TRZEP_LOCK *>(std::malloc(sizeof(TRZEP_LOCK)));
    if (lock == nullptr) {
        // The name was allocated first and nothing else points to it yet, so it has to go before
        // returning.
        std::free(copy);
        return nullptr;
    }
    // The record now owns the name: releasing a lock takes two calls to free(), the name first.
    lock->name = copy;
    lock->version = version;
    lock->lock_id = lock_id;
    return lock;
}

}  // namespace

extern "C" {

int zep_parse_status_reply(zep_message_context *, const uint8_t *bytes, uint64_t count)
{
    return parse_status(bytes, count);
}

int zep_parse_check_now_reply(zep_message_context *, const uint8_t *bytes, uint64_t count)
{
    return parse_status(bytes, count);
}

int zep_parse_register_for_progress_notification_reply(zep_message_context *,
                                                       const uint8_t *bytes, uint64_t count)
{
    return parse_status(bytes, count);
}

int zep_parse_unregister_progress_notification_reply(zep_message_context *, const uint8_t *bytes,
                                                     uint64_t count)
{
    return parse_status(bytes, count);
}

int zep_parse_register_for_channel_variable_change_reply(zep_message_context *,
                                                         const uint8_t *bytes, uint64_t count)
{
    return parse_status(bytes, count);
}

int zep_parse_unregister_for_channel_variable_change_reply(zep_message_context *,
                                                           const uint8_t *bytes, uint64_t count)
{
    return parse_status(bytes, count);
}

int zep_parse_set_channel_variable_reply(zep_message_context *, const uint8_t *bytes,
                                         uint64_t count)
{
    return parse_status(bytes, count);
}

int zep_parse_subscribe_for_update_reply(zep_message_context *, const uint8_t *bytes,
                                         uint64_t count)
{
    return parse_status(bytes, count);
}

int zep_parse_unsubscribe_update_reply(zep_message_context *, const uint8_t *bytes,
                                       uint64_t count)
{
    return parse_status(bytes, count);
}

int zep_parse_unlock_update_reply(zep_message_context *, const uint8_t *bytes, uint64_t count)
{
    return parse_status(bytes, count);
}

// The identifier is written only on TRZEP_OK; on each other result the caller's variable keeps its
// old value.
int zep_parse_queue_upstream_reply(zep_message_context *, const uint8_t *bytes, uint64_t count,
                                   int32_t *identifier)
{
    if (!zep_frame_whole(bytes, count) || identifier == nullptr)
        return TRZEP_INVALID_PARAMETER;
    uint32_t type = 0;
    if (!zep_frame_header(bytes, count, &type))
        return TRZEP_INTERNAL_ERROR;
    if (type != ZEP_API_PACKET_TYPE_SC_QUEUE_UPSTREAM_REPLY)
        return TRZEP_ERROR;
    uint32_t value = 0;
    if (trl_unpack(bytes + 8, count - 8, PACK_U32, &value, PACK_END) == 0)
        return TRZEP_ERROR;
    *identifier = static_cast<int32_t>(value);
    return TRZEP_OK;
}

// Neither the bytes nor their count is looked at, so the result says nothing about the agent's
// answer.
int zep_parse_unregister_progress_notification2_reply(zep_message_context *, const uint8_t *,
                                                      uint64_t)
{
    return TRZEP_OK;
}

// The frame is not tested for completeness: whatever carries a header and a
// third word is read. Only a lock reply makes a lock, though: an agent that
// refuses answers with a status frame, whose status is no lock id.
int zep_parse_lock_update_reply(zep_message_context *, const uint8_t *bytes, uint64_t count,
                                const char *name, int32_t version, TRZEP_LOCK **lock)
{
    if (name == nullptr || lock == nullptr)
        return TRZEP_INVALID_PARAMETER;
    uint32_t type = 0;
    // Starting from ZEP_NO_LOCK makes null bytes, or a reply without a third word, end in
    // TRZEP_LOCK_ERROR.
    uint32_t lock_id = ZEP_NO_LOCK;
    // The words are the length, which is skipped, the type and the lock id. The return value is
    // not needed because the start values above already mark a failed read.
    if (bytes != nullptr)
        trl_unpack(bytes, count, PACK_U32, nullptr, PACK_U32, &type, PACK_U32, &lock_id,
                   PACK_END);
    if (type != ZEP_API_PACKET_TYPE_SC_LOCK_UPDATE_REPLY || lock_id == ZEP_NO_LOCK)
        return TRZEP_LOCK_ERROR;
    TRZEP_LOCK *made = new_lock(name, version, static_cast<int32_t>(lock_id));
    // Out of memory leaves *lock untouched; only a complete record is ever handed over.
    if (made == nullptr)
        return TRZEP_INTERNAL_ERROR;
    *lock = made;
    return TRZEP_OK;
}

}  // extern "C"
