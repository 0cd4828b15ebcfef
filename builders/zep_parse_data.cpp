// Standalone parsers of the replies that carry bytes for a caller's buffer:
// channel variables, update locations and configuration texts.
#include "trzep/zep_builders.h"

#include <cstring>

#include "builders/zep_parse_frame.h"
#include "protocol/zep_packets.h"
#include "trzep/trl_pack.h"

namespace {

// The wide location counts its capacity in wide characters of this many
// bytes, as TRZEP_GetUpdateLocationWchar does.
constexpr uint64_t ZEP_WIDE_CHAR_SIZE = 4;

enum class zep_location { text, wide };

// Capacity units that `bytes` bytes take: bytes, or wide characters with a
// partial one counted whole.
uint64_t units_of(zep_location kind, uint64_t bytes)
{
    switch (kind) {
    case zep_location::text:
        return bytes;
    case zep_location::wide:
        return (bytes + ZEP_WIDE_CHAR_SIZE - 1) / ZEP_WIDE_CHAR_SIZE;
    }
    return bytes;
}

// Copies a location that fits the `capacity` units of `buffer`. A wide one
// keeps its bytes as they are; a partial last character is completed with
// zeros, and a zero wide character follows when there is room for it.
void store_location(zep_location kind, void *buffer, uint64_t capacity, const uint8_t *data,
                    uint32_t length)
{
    switch (kind) {
    case zep_location::text:
        zep_copy_text(static_cast<char *>(buffer), capacity, data, length);
        return;
    case zep_location::wide: {
        std::memcpy(buffer, data, length);
        const uint64_t characters = units_of(kind, length);
        const uint64_t end = characters < capacity ? characters + 1 : characters;
        std::memset(static_cast<uint8_t *>(buffer) + length, 0, end * ZEP_WIDE_CHAR_SIZE - length);
        return;
    }
    }
}

// Without a buffer the caller learns the frame's size, which bounds the
// location's. Once a buffer is given the size place is only read.
int parse_location(zep_location kind, uint32_t expected, const uint8_t *bytes, uint64_t count,
                   void *buffer, uint64_t *size)
{
    if (!zep_frame_whole(bytes, count))
        return TRZEP_ERROR;
    if (size == nullptr)
        return TRZEP_INVALID_PARAMETER;
    if (buffer == nullptr) {
        *size = units_of(kind, uint64_t{zep_frame_length(bytes)} + 4);
        return TRZEP_BUFFER_TOO_SMALL;
    }
    uint32_t type = 0;
    if (!zep_frame_header(bytes, count, &type))
        return TRZEP_INTERNAL_ERROR;
    if (type != expected)
        return TRZEP_ERROR;
    uint8_t *data = nullptr;
    uint32_t length = 0;
    const bool decoded = trl_unpack(bytes + 8, count - 8, PACK_BLOB, &data, &length, PACK_END) != 0;
    const zep_blob_copy copy(data);
    if (!decoded)
        return TRZEP_ERROR;
    if (copy == nullptr)
        return TRZEP_INTERNAL_ERROR;
    if (units_of(kind, length) > *size)
        return TRZEP_BUFFER_TOO_SMALL;
    store_location(kind, buffer, *size, copy.get(), length);
    return TRZEP_OK;
}

// Header and text are decoded in one pass, so a missing text counts as a bad
// header.
int parse_configuration_string(uint32_t expected, const uint8_t *bytes, uint64_t count,
                               char *buffer, uint64_t *size)
{
    if (buffer == nullptr || size == nullptr)
        return TRZEP_INVALID_PARAMETER;
    if (!zep_frame_whole(bytes, count))
        return TRZEP_ERROR;
    uint32_t type = 0;
    uint8_t *data = nullptr;
    uint32_t length = 0;
    const bool decoded = trl_unpack(bytes, count, PACK_U32, nullptr, PACK_U32, &type, PACK_BLOB,
                                    &data, &length, PACK_END) != 0;
    const zep_blob_copy copy(data);
    if (!decoded || copy == nullptr)
        return TRZEP_INTERNAL_ERROR;
    if (type != expected)
        return TRZEP_ERROR;
    if (length > *size) {
        *size = length;
        return TRZEP_BUFFER_TOO_SMALL;
    }
    zep_copy_text(buffer, *size, copy.get(), length);
    *size = length;
    return TRZEP_OK;
}

}  // namespace

extern "C" {

int zep_parse_get_channel_variable_reply(zep_message_context *, const uint8_t *bytes,
                                         uint64_t count, int32_t *attribute, void *value,
                                         uint64_t *size)
{
    if (!zep_frame_whole(bytes, count) || attribute == nullptr || value == nullptr ||
        size == nullptr)
        return TRZEP_INVALID_PARAMETER;
    uint32_t type = 0;
    if (!zep_frame_header(bytes, count, &type))
        return TRZEP_INTERNAL_ERROR;
    if (type != ZEP_API_PACKET_TYPE_SC_GET_CHANNEL_VARIABLE_REPLY)
        return TRZEP_ERROR;
    uint32_t decoded_attribute = 0;
    uint8_t *data = nullptr;
    uint32_t length = 0;
    const bool decoded = trl_unpack(bytes + 8, count - 8, PACK_U32, &decoded_attribute, PACK_BLOB,
                                    &data, &length, PACK_END) != 0;
    const zep_blob_copy copy(data);
    if (!decoded)
        return TRZEP_ERROR;
    if (copy == nullptr)
        return TRZEP_INTERNAL_ERROR;
    if (length > *size) {
        *size = length;
        return TRZEP_BUFFER_TOO_SMALL;
    }
    std::memcpy(value, copy.get(), length);
    *size = length;
    *attribute = static_cast<int32_t>(decoded_attribute);
    return TRZEP_OK;
}

int zep_parse_get_update_location_reply(zep_message_context *, const uint8_t *bytes,
                                        uint64_t count, char *buffer, uint64_t *size)
{
    return parse_location(zep_location::text, ZEP_API_PACKET_TYPE_SC_GET_UPDATE_LOCATION_REPLY,
                          bytes, count, buffer, size);
}

int zep_parse_get_update_location_wchar_reply(zep_message_context *, const uint8_t *bytes,
                                              uint64_t count, void *buffer, uint64_t *size)
{
    return parse_location(zep_location::wide,
                          ZEP_API_PACKET_TYPE_SC_GET_UPDATE_LOCATION_WCHAR_REPLY, bytes, count,
                          buffer, size);
}

int zep_parse_get_configuration_string2_reply(zep_message_context *, const uint8_t *bytes,
                                              uint64_t count, char *buffer, uint64_t *size)
{
    return parse_configuration_string(ZEP_API_PACKET_TYPE_SC_GET_CONFIGURATION_STRING2_REPLY,
                                      bytes, count, buffer, size);
}

int zep_parse_get_configuration_string_reply(zep_message_context *, const uint8_t *bytes,
                                             uint64_t count, char *buffer, uint64_t *size)
{
    return parse_configuration_string(ZEP_API_PACKET_TYPE_SC_GET_CONFIGURATION_STRING_REPLY,
                                      bytes, count, buffer, size);
}

}  // extern "C"
