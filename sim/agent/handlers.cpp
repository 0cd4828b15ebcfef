/*
 * Looks up a request's type in one table and hands the body to the function found there, whose
 * returned string is the reply. The names used in traces come from the same rows, so a type that
 * has a handler also has a name. The small frame builders here wrap a single value as a complete
 * reply and are shared by the handlers in other files.
 */
#include "handlers.h"

#include <algorithm>

#include "handlers_internal.h"

namespace sim {
namespace {

// A row ties a request's wire number to its trace name and to the function that answers it.
struct RequestKind {
    Request type;
    std::string_view name;
    Handler handle;
};

// Searched from the front, so the order of rows matters only if two share a type, and then the
// first wins. A new request needs a row here; without one it is answered with status_failed even
// if its handler exists.
constexpr RequestKind kRequests[] = {
    {Request::hello, "HELLO", on_hello},
    {Request::check_now, "CHECK_NOW", on_check_now},
    {Request::subscribe, "SUBSCRIBE_FOR_UPDATE", on_subscribe},
    {Request::unsubscribe, "UNSUBSCRIBE_UPDATE", on_unsubscribe},
    {Request::subscribe_with_flags, "SUBSCRIBE_FOR_UPDATE_WITH_FLAGS", on_subscribe_with_flags},
    {Request::register_update_notification, "REGISTER_FOR_UPDATE_NOTIFICATION", on_register_update},
    {Request::unregister_update_notification, "UNREGISTER_UPDATE_NOTIFICATION", on_unregister_update},
    {Request::get_latest_update_version, "GET_LATEST_UPDATE_VERSION", on_latest_version},
    {Request::get_update_location_wchar, "GET_UPDATE_LOCATION_WCHAR", on_location_wchar},
    {Request::get_update_location, "GET_UPDATE_LOCATION", on_location},
    {Request::get_channel_variable, "GET_CHANNEL_VARIABLE", on_get_variable},
    {Request::set_channel_variable, "SET_CHANNEL_VARIABLE", on_set_variable},
    {Request::register_channel_variable_change, "REGISTER_FOR_CHANNEL_VARIABLE_CHANGE", on_register_variable},
    {Request::unregister_channel_variable_change, "UNREGISTER_FOR_CHANNEL_VARIABLE_CHANGE",
     on_unregister_variable},
    {Request::lock_update, "LOCK_UPDATE", on_lock},
    {Request::unlock_update, "UNLOCK_UPDATE", on_unlock},
    {Request::register_progress_notification, "REGISTER_FOR_PROGRESS_NOTIFICATION", on_register_progress},
    {Request::unregister_progress_notification, "UNREGISTER_PROGRESS_NOTIFICATION", on_unregister_progress},
    {Request::set_installation_status, "SET_INSTALLATION_STATUS", on_set_install},
    {Request::get_installation_status, "GET_INSTALLATION_STATUS", on_get_install},
    {Request::get_statistics_int, "GET_STATISTICS_INT", on_statistics},
    {Request::get_configuration_int, "GET_CONFIGURATION_INT", on_config_int},
    {Request::get_configuration_string, "GET_CONFIGURATION_STRING", on_config_string},
    {Request::get_available_updates, "GET_AVAILABLE_UPDATES", on_available_updates},
    {Request::get_configuration_string2, "GET_CONFIGURATION_STRING2", on_config_string2},
    {Request::queue_upstream, "QUEUE_UPSTREAM", on_queue_upstream},
    {Request::cancel_upstream, "CANCEL_UPSTREAM", on_cancel_upstream},
    {Request::queue_upstream_wchar, "QUEUE_UPSTREAM_WCHAR", on_queue_upstream_wchar},
    {Request::register_for_messages, "REGISTER_FOR_MESSAGES", on_register_messages},
    {Request::get_pending_messages, "GET_PENDING_MESSAGES", on_pending_messages},
    {Request::get_message_by_id, "GET_MESSAGE_BY_ID", on_message_by_id},
    {Request::ack_message_by_id, "ACK_MESSAGE_BY_ID", on_ack_message},
    {Request::unregister_for_messages, "UNREGISTER_FOR_MESSAGES", on_unregister_messages},
    {Request::set_debug_level, "SET_DEBUG_LEVEL", on_set_debug_level},
};

// Takes the raw number, so a value outside Request can be looked up without a cast to the enum.
// The result points into the constant table and stays valid for the whole run, or is null when no
// row matches, which callers must test.
const RequestKind *find_kind(uint32_t type)
{
    const auto *kind = std::find_if(std::begin(kRequests), std::end(kRequests),
                                    [&](const RequestKind &k) { return uint32_t(k.type) == type; });
    return kind == std::end(kRequests) ? nullptr : kind;
}

}  // namespace

// The frame is 12 bytes: a length word of 8, the type and the status.
std::string status_frame(uint32_t status)
{
    return u32_frame(Reply::status, status);
}

std::string u32_frame(Reply type, uint32_t value)
{
    FieldWriter f;
    f.u32(value);
    return make_frame(uint32_t(type), f.bytes());
}

// The blob has its own length inside the body: 5 bytes of text make a 9-byte body, a length word
// of 13 and a 17-byte frame. An empty string still sends its zero length.
std::string blob_frame(Reply type, const std::string &bytes)
{
    FieldWriter f;
    f.blob(bytes);
    return make_frame(uint32_t(type), f.bytes());
}

std::string handle_request(Agent &agent, SessionInfo &session, uint32_t type, std::string_view body)
{
    const RequestKind *kind = find_kind(type);
    // The body is not parsed and the session is not changed, so an unknown type does not end the
    // connection by itself.
    if (kind == nullptr)
        return status_frame(status_failed);
    // The reader only views the body, so the bytes behind it must stay in place until the handler
    // returns.
    FieldReader fields(body);
    return kind->handle(agent, session, fields);
}

std::string_view request_name(uint32_t type)
{
    const RequestKind *kind = find_kind(type);
    return kind == nullptr ? "unknown" : kind->name;
}

}  // namespace sim
