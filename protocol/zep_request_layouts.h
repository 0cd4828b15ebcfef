// Field layouts of the requests sent to the agent: for each request, its
// packet type and the kinds of its fields in order. The hello, the client
// operations (through zep_call) and the standalone builders (through
// zep_pack_frame) all encode from these, so every request is written down
// once.
//
//   call.status_request<zep_request_get_channel_variable>(channel, zep_text(name));
//
// with_fields takes exactly the layout's fields, in order (a zep_u32 from any
// 32-bit integer, a zep_blob from zep_text, zep_wide_text or from bytes and a
// length), and hands the codec's tagged values, without PACK_END, to the
// callable.
#ifndef TRZEP_PROTOCOL_ZEP_REQUEST_LAYOUTS_H
#define TRZEP_PROTOCOL_ZEP_REQUEST_LAYOUTS_H

#include <array>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <tuple>
#include <utility>

#include "protocol/zep_packets.h"
#include "trzep/trl_pack.h"

// A PACK_U32 field; converts from signed and unsigned values alike.
struct zep_u32 {
    uint32_t value;
    constexpr zep_u32(uint32_t v) : value(v) {}  // implicit on purpose
};

// A PACK_BLOB field: `length` bytes at `bytes`.
struct zep_blob {
    const void *bytes;
    uint32_t length;
};

// A text as it travels: its bytes without the NUL.
inline zep_blob zep_text(const char *text)
{
    return {text, static_cast<uint32_t>(std::strlen(text))};
}

static_assert(sizeof(wchar_t) == 4, "wide texts travel as 4 bytes per character");

// A wide text as it travels: its characters in host order, without the
// terminator.
inline zep_blob zep_wide_text(const wchar_t *text)
{
    return {text, static_cast<uint32_t>(std::wcslen(text) * sizeof(wchar_t))};
}

enum class zep_field_kind { u32, blob };

namespace zep_layout_detail {

template <typename Field>
constexpr zep_field_kind kind_of();
template <>
constexpr zep_field_kind kind_of<zep_u32>() { return zep_field_kind::u32; }
template <>
constexpr zep_field_kind kind_of<zep_blob>() { return zep_field_kind::blob; }

inline std::tuple<int, uint32_t> tagged(zep_u32 field)
{
    return {PACK_U32, field.value};
}
inline std::tuple<int, const void *, uint32_t> tagged(zep_blob field)
{
    return {PACK_BLOB, field.bytes, field.length};
}

}  // namespace zep_layout_detail

template <uint32_t Type, typename... Fields>
struct zep_request_layout {
    static constexpr uint32_t type = Type;
    static constexpr std::array<zep_field_kind, sizeof...(Fields)> kinds{
        zep_layout_detail::kind_of<Fields>()...};

    template <typename Sink>
    static auto with_fields(Sink &&sink, Fields... fields)
    {
        return std::apply(std::forward<Sink>(sink),
                          std::tuple_cat(zep_layout_detail::tagged(fields)...));
    }
};

// The protocol id as it travels.
inline zep_blob zep_protocol_id()
{
    return {ZEP_PROTOCOL_ID.data(), static_cast<uint32_t>(ZEP_PROTOCOL_ID.size())};
}

// The hello that opens every connection: protocol id, protocol version, then
// the application's name, version, description and API version.
using zep_request_hello = zep_request_layout<ZEP_API_PACKET_TYPE_CS_HELLO, zep_blob, zep_u32,
                                             zep_blob, zep_blob, zep_blob, zep_blob>;

// Requests of the client operations.
using zep_request_check_now = zep_request_layout<ZEP_API_PACKET_TYPE_CS_CHECK_NOW>;
using zep_request_subscribe_for_update =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_SUBSCRIBE_FOR_UPDATE, zep_blob, zep_u32>;
using zep_request_unsubscribe_update =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_UNSUBSCRIBE_UPDATE, zep_blob>;
using zep_request_subscribe_for_update_with_flags =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_SUBSCRIBE_FOR_UPDATE_WITH_FLAGS, zep_blob, zep_u32,
                       zep_u32>;
using zep_request_register_for_update_notification =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_REGISTER_FOR_UPDATE_NOTIFICATION, zep_blob>;
using zep_request_unregister_update_notification =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_UNREGISTER_UPDATE_NOTIFICATION, zep_blob>;
using zep_request_get_latest_update_version =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_LATEST_UPDATE_VERSION, zep_blob>;
using zep_request_get_update_location_wchar =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_UPDATE_LOCATION_WCHAR, zep_blob, zep_u32>;
using zep_request_get_update_location =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_UPDATE_LOCATION, zep_blob, zep_u32>;
using zep_request_get_channel_variable =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_CHANNEL_VARIABLE, zep_u32, zep_blob>;
using zep_request_set_channel_variable =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_SET_CHANNEL_VARIABLE, zep_u32, zep_u32, zep_blob,
                       zep_blob>;
using zep_request_register_for_channel_variable_change =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_REGISTER_FOR_CHANNEL_VARIABLE_CHANGE, zep_u32>;
using zep_request_unregister_for_channel_variable_change =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_UNREGISTER_FOR_CHANNEL_VARIABLE_CHANGE, zep_u32>;
using zep_request_lock_update =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_LOCK_UPDATE, zep_blob, zep_u32, zep_u32>;
using zep_request_unlock_update = zep_request_layout<ZEP_API_PACKET_TYPE_CS_UNLOCK_UPDATE, zep_u32>;
// The operations send a 0 with the progress registrations...
using zep_request_register_for_progress_notification =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_REGISTER_FOR_PROGRESS_NOTIFICATION, zep_u32>;
using zep_request_unregister_progress_notification =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_UNREGISTER_PROGRESS_NOTIFICATION, zep_u32>;
// ...the standalone builders send them without a field.
using zep_request_register_for_progress_notification_bare =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_REGISTER_FOR_PROGRESS_NOTIFICATION>;
using zep_request_unregister_progress_notification_bare =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_UNREGISTER_PROGRESS_NOTIFICATION>;
using zep_request_set_installation_status =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_SET_INSTALLATION_STATUS, zep_blob, zep_u32, zep_u32,
                       zep_u32, zep_blob>;
using zep_request_get_installation_status =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_INSTALLATION_STATUS, zep_blob, zep_u32>;
using zep_request_get_statistics_int =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_STATISTICS_INT, zep_blob>;
using zep_request_get_configuration_int =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_CONFIGURATION_INT, zep_blob>;
using zep_request_get_configuration_string =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_CONFIGURATION_STRING, zep_blob>;
using zep_request_get_available_updates =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_AVAILABLE_UPDATES>;
using zep_request_get_configuration_string2 =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_CONFIGURATION_STRING2, zep_blob>;
using zep_request_queue_upstream =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_QUEUE_UPSTREAM, zep_blob, zep_u32, zep_u32, zep_blob>;
using zep_request_cancel_upstream =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_CANCEL_UPSTREAM, zep_u32>;
// The name as wide characters: 4 bytes each, host order, no terminator.
using zep_request_queue_upstream_wchar =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_QUEUE_UPSTREAM_WCHAR, zep_blob, zep_u32, zep_u32,
                       zep_blob>;
using zep_request_register_for_messages =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_REGISTER_FOR_MESSAGES, zep_blob>;
using zep_request_get_pending_messages =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_PENDING_MESSAGES>;
using zep_request_get_message_by_id =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_GET_MESSAGE_BY_ID, zep_blob>;
using zep_request_ack_message_by_id =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_ACK_MESSAGE_BY_ID, zep_blob>;
using zep_request_unregister_for_messages =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_UNREGISTER_FOR_MESSAGES>;
using zep_request_set_debug_level =
    zep_request_layout<ZEP_API_PACKET_TYPE_CS_SET_DEBUG_LEVEL, zep_u32>;

#endif
