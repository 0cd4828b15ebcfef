// Standalone parsers of integer replies and progress notifications, and the
// notification classifier.
#include "trzep/zep_builders.h"

#include "builders/zep_parse_frame.h"
#include "protocol/zep_packets.h"
#include "trzep/trl_pack.h"

namespace {

// Header and value are decoded in one pass, and the value is stored before
// the type is looked at.
int parse_int(uint32_t expected, const uint8_t *bytes, uint64_t count, int32_t *value)
{
    if (!zep_frame_whole(bytes, count))
        return TRZEP_ERROR;
    uint32_t type = 0;
    uint32_t decoded = 0;
    // The null place skips the length word. A frame too short for the value ends here as an
    // internal error, while a wrong type is reported below as TRZEP_ERROR.
    if (trl_unpack(bytes, count, PACK_U32, nullptr, PACK_U32, &type, PACK_U32, &decoded,
                   PACK_END) == 0)
        return TRZEP_INTERNAL_ERROR;
    if (value != nullptr)
        *value = static_cast<int32_t>(decoded);
    // A frame of another type has already overwritten *value by now, so callers must go by the
    // return code.
    return type == expected ? TRZEP_OK : TRZEP_ERROR;
}

// Signed places receive the codec's unsigned words as they are.
uint32_t *as_word(int32_t *place)
{
    // Signed and unsigned forms of one integer type may alias, so the cast is valid C++. A null
    // place stays null and its field is skipped.
    return reinterpret_cast<uint32_t *>(place);
}

struct zep_notification_kind {
    uint32_t type;
    int kind;
};

// Both progress types share kind 1 because zep_parse_progress_notification decodes either. Kind 0
// is taken: the classifier returns it when nothing matches.
constexpr zep_notification_kind ZEP_NOTIFICATION_KINDS[] = {
    {ZEP_API_PACKET_TYPE_SC_PROGRESS_NOTIFICATION, 1},
    {ZEP_API_PACKET_TYPE_SC_PROGRESS_TEXT_NOTIFICATION, 1},
    {ZEP_API_PACKET_TYPE_SC_CHANNEL_VARIABLE_CHANGE_NOTIFICATION, 2},
};

}  // namespace

extern "C" {

int zep_parse_get_statistics_int_reply(zep_message_context *, const uint8_t *bytes,
                                       uint64_t count, int32_t *value)
{
    return parse_int(ZEP_API_PACKET_TYPE_SC_GET_STATISTICS_INT_REPLY, bytes, count, value);
}

int zep_parse_get_configuration_int_reply(zep_message_context *, const uint8_t *bytes,
                                          uint64_t count, int32_t *value)
{
    return parse_int(ZEP_API_PACKET_TYPE_SC_GET_CONFIGURATION_INT_REPLY, bytes, count, value);
}

int zep_parse_get_latest_update_version_reply(zep_message_context *, const uint8_t *bytes,
                                              uint64_t count, int32_t *value)
{
    return parse_int(ZEP_API_PACKET_TYPE_SC_GET_LATEST_UPDATE_VERSION_REPLY, bytes, count, value);
}

// The numbers of a 2020 frame come out in the order the progress callback
// takes them: its second field first.
int zep_parse_progress_notification(zep_message_context *, const uint8_t *bytes, uint64_t count,
                                    int32_t *first, int32_t *second, int32_t *third, char **text,
                                    uint32_t *text_length)
{
    // Cleared before any check, so a failure or a frame without text leaves null and not a stale
    // pointer.
    if (text != nullptr)
        *text = nullptr;
    if (!zep_frame_whole(bytes, count))
        return TRZEP_ERROR;
    uint32_t type = 0;
    if (!zep_frame_header(bytes, count, &type))
        return TRZEP_ERROR;
    if (type == ZEP_API_PACKET_TYPE_SC_PROGRESS_NOTIFICATION) {
        // Fields 10, 20, 30 on the wire give *first = 20, *second = 10 and *third = 30.
        const uint64_t used =
            trl_unpack(bytes, count, PACK_U32, nullptr, PACK_U32, nullptr, PACK_U32, as_word(second),
                       PACK_U32, as_word(first), PACK_U32, as_word(third), PACK_END);
        // The whole frame must be used up; bytes left after the third number make it an error.
        return used == count ? TRZEP_OK : TRZEP_ERROR;
    }
    if (type == ZEP_API_PACKET_TYPE_SC_PROGRESS_TEXT_NOTIFICATION) {
        // A text frame carries just one number, so the other two places get fixed values, set even
        // if decoding then fails.
        if (second != nullptr)
            *second = 4;
        if (third != nullptr)
            *third = 0;
        uint8_t *copy = nullptr;
        // Without a text place the codec gets null for the blob, so no copy is made that nobody
        // would own.
        const uint64_t used = trl_unpack(bytes, count, PACK_U32, nullptr, PACK_U32, nullptr,
                                         PACK_U32, as_word(first), PACK_BLOB,
                                         text != nullptr ? &copy : nullptr, text_length, PACK_END);
        // Handed over before the result is checked, so the caller owns any copy, a malloc block,
        // even on an error.
        if (text != nullptr)
            *text = reinterpret_cast<char *>(copy);
        return used != 0 ? TRZEP_OK : TRZEP_ERROR;
    }
    return TRZEP_ERROR;
}

// Returns 0 both for a broken frame and for a type outside the table, so callers cannot tell the
// two apart.
int zep_classify_notification(const uint8_t *bytes, uint64_t count)
{
    uint32_t type = 0;
    if (!zep_frame_whole(bytes, count) || !zep_frame_header(bytes, count, &type))
        return 0;
    for (const zep_notification_kind &entry : ZEP_NOTIFICATION_KINDS) {
        if (entry.type == type)
            return entry.kind;
    }
    return 0;
}

}  // extern "C"
