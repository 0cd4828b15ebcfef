// Packet types, status values and states of the update agent's API, seen
// from the agent's side. One table per fact; the simulator looks them up.
#ifndef ZEP_SIM_PROTOCOL_H
#define ZEP_SIM_PROTOCOL_H

#include <cstdint>
#include <string_view>

namespace sim {

inline constexpr std::string_view kProtocolId = "TRZEP-EXTAPI-3";
inline constexpr uint32_t kProtocolVersion = 3;
// What a "wrong protocol" refusal names instead.
inline constexpr std::string_view kOtherProtocolId = "TRZEP-EXTAPI-2";
inline constexpr std::string_view kServerText = "zep-agent-sim";

// Requests (client to agent).
enum class Request : uint32_t {
    hello = 10,
    check_now = 21,
    subscribe = 30,
    unsubscribe = 31,
    subscribe_with_flags = 32,
    register_update_notification = 40,
    unregister_update_notification = 41,
    get_latest_update_version = 52,
    get_update_location_wchar = 53,
    get_update_location = 55,
    get_channel_variable = 60,
    set_channel_variable = 61,
    register_channel_variable_change = 62,
    unregister_channel_variable_change = 63,
    lock_update = 72,
    unlock_update = 73,
    register_progress_notification = 80,
    unregister_progress_notification = 81,
    set_installation_status = 90,
    get_installation_status = 91,
    get_statistics_int = 92,
    get_configuration_int = 93,
    get_configuration_string = 94,
    get_available_updates = 95,
    get_configuration_string2 = 96,
    queue_upstream = 100,
    cancel_upstream = 101,
    queue_upstream_wchar = 102,
    register_for_messages = 110,
    get_pending_messages = 111,
    get_message_by_id = 112,
    ack_message_by_id = 113,
    unregister_for_messages = 114,
    set_debug_level = 2070,
};

// Replies and notifications (agent to client).
enum class Reply : uint32_t {
    status = 1000,
    hello = 1010,
    latest_update_version = 1052,
    update_location_wchar = 1053,
    update_location = 1055,
    channel_variable = 1060,
    lock_update = 1072,
    installation_status = 1091,
    queue_upstream = 1100,
    configuration_int = 1101,
    configuration_string = 1102,
    statistics_int = 1103,
    available_updates = 1104,
    configuration_string2 = 1105,
    pending_messages = 1111,
    message_by_id = 1112,
    ack_message_by_id = 1113,
    update_notification = 2010,
    progress_notification = 2020,
    progress_text_notification = 2021,
    channel_variable_change_notification = 2060,
    debug_level = 2070,
};

// Status values carried by a status reply.
enum Status : uint32_t {
    status_ok = 0,
    status_hello_refused = 0,   // in answer to a hello
    status_failed = 1,          // request type not served
    status_not_found = 5,       // names something the agent does not have
    status_hello_accepted = 11, // in answer to a hello
    status_invalid = 31,        // fields missing or not usable
};

// Communication states, as reported by "zepcommstate" and the monitor records.
enum CommState : int32_t {
    comm_connecting = 5,
    comm_downloading = 6,
    comm_download_completed = 7,
    comm_checked_no_downloads = 11,
    comm_checked_downloaded = 12,
    comm_check_failed = 13,
    comm_ready = 14,
};
inline constexpr int32_t kAppEnabled = 1;

// Monitor record kinds.
inline constexpr int32_t kRecordCompleted = 1;
inline constexpr int32_t kRecordState = 3;

}  // namespace sim

#endif
