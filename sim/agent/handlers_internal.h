// Shared pieces of the request handlers.
#ifndef ZEP_SIM_HANDLERS_INTERNAL_H
#define ZEP_SIM_HANDLERS_INTERNAL_H

#include <string>

#include "agent.h"
#include "codec.h"
#include "handlers.h"
#include "protocol.h"

namespace sim {

using Handler = std::string (*)(Agent &, SessionInfo &, FieldReader &);

// Each of these three returns a complete frame, header included, which a handler can return as it
// is. Handlers for data use status_frame for their failures, so a client must look at the reply's
// type before it reads the body.
std::string status_frame(uint32_t status);
std::string u32_frame(Reply type, uint32_t value);
std::string blob_frame(Reply type, const std::string &bytes);

// Hello, subscriptions, checks, locks, installation status, channel
// variables, the upstream queue, the debug level and registrations.
std::string on_hello(Agent &, SessionInfo &, FieldReader &);
// Takes no fields, and the reply does not say whether a new check began.
std::string on_check_now(Agent &, SessionInfo &, FieldReader &);
std::string on_subscribe(Agent &, SessionInfo &, FieldReader &);
// Expects one field more than on_subscribe, which stands for the same request with flags of 0.
std::string on_subscribe_with_flags(Agent &, SessionInfo &, FieldReader &);
std::string on_unsubscribe(Agent &, SessionInfo &, FieldReader &);
// The number in the reply is the one that on_unlock expects.
std::string on_lock(Agent &, SessionInfo &, FieldReader &);
std::string on_unlock(Agent &, SessionInfo &, FieldReader &);
// Stores under name and version, the same pair that on_get_install looks up.
std::string on_set_install(Agent &, SessionInfo &, FieldReader &);
std::string on_set_variable(Agent &, SessionInfo &, FieldReader &);
std::string on_queue_upstream(Agent &, SessionInfo &, FieldReader &);
// Differs from on_queue_upstream in one check: the name's length must be a multiple of 4 bytes.
std::string on_queue_upstream_wchar(Agent &, SessionInfo &, FieldReader &);
std::string on_cancel_upstream(Agent &, SessionInfo &, FieldReader &);
std::string on_set_debug_level(Agent &, SessionInfo &, FieldReader &);
// Registrations are recorded under the session's id, so an unregister must come from the same
// session and repeat the name or channel that was registered.
std::string on_register_update(Agent &, SessionInfo &, FieldReader &);
std::string on_unregister_update(Agent &, SessionInfo &, FieldReader &);
std::string on_register_variable(Agent &, SessionInfo &, FieldReader &);
std::string on_unregister_variable(Agent &, SessionInfo &, FieldReader &);
std::string on_register_progress(Agent &, SessionInfo &, FieldReader &);
std::string on_unregister_progress(Agent &, SessionInfo &, FieldReader &);
std::string on_register_messages(Agent &, SessionInfo &, FieldReader &);
std::string on_unregister_messages(Agent &, SessionInfo &, FieldReader &);

// Data answers: versions, locations, variables, installation status,
// statistics, configuration, available updates and the message queue.
std::string on_latest_version(Agent &, SessionInfo &, FieldReader &);
// Both location handlers build the same path; they differ in the width of its characters and the
// reply type.
std::string on_location(Agent &, SessionInfo &, FieldReader &);
std::string on_location_wchar(Agent &, SessionInfo &, FieldReader &);
std::string on_get_variable(Agent &, SessionInfo &, FieldReader &);
std::string on_get_install(Agent &, SessionInfo &, FieldReader &);
std::string on_statistics(Agent &, SessionInfo &, FieldReader &);
std::string on_config_int(Agent &, SessionInfo &, FieldReader &);
// The two string handlers read the same field and the same store; only the reply type differs.
std::string on_config_string(Agent &, SessionInfo &, FieldReader &);
std::string on_config_string2(Agent &, SessionInfo &, FieldReader &);
std::string on_available_updates(Agent &, SessionInfo &, FieldReader &);
std::string on_pending_messages(Agent &, SessionInfo &, FieldReader &);
std::string on_message_by_id(Agent &, SessionInfo &, FieldReader &);
std::string on_ack_message(Agent &, SessionInfo &, FieldReader &);

}  // namespace sim

#endif
